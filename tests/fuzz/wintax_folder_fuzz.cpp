// A WinTAX run folder made of the input's files: RunLapHeader.xml first, then each "@@ name"
// line starts another file (e.g. "@@ Lap_1/cableData.ztx" holding a segment archive).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/filemeta.hpp"
#include "formats/wintax.hpp"
#include "fuzz_support.hpp"
#include "system/base.hpp"

// Writes the split files into a fresh folder, imports that folder as a run, then probes its
// metadata and traps on any text that is not valid UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path run = fuzz::fresh_folder("run");
    for (const auto& [name, body] : fuzz::split_files(bytes, "RunLapHeader.xml")) {
        // The name comes from the input, and `run / name` with an absolute name would drop run
        // altogether.
        if (!fuzz::safe_relative(name)) continue;
        const std::filesystem::path p = run / name;
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        // Names can clash: "a/b" makes a folder of "a", so a later file "a" is skipped instead of
        // written.
        if (ec || std::filesystem::is_directory(p, ec)) continue;
        fuzz::write_file(p, body);
    }
    ImportResult r = formats::wintax::read_wintax_run(run.string());
    fuzz::check_import(r, size, fuzz::kDeflateRatio);
    const formats::filemeta::FileMeta m = formats::filemeta::probe_file_meta(run.string());
    for (const std::string* s : {&m.format, &m.driver, &m.run, &m.track, &m.car, &m.date})
        if (!sys::base::valid_utf8(*s)) __builtin_trap();
    return 0;
}
