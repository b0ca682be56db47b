// Opening a data file by its name: the first byte picks the extension (so the dispatch, the
// zip → WinTAX/MAT choice and every reader behind it are reached), the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/dispatch.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::string_view kExt[] = {"csv", "ld",  "pds", "mat", "ztx",
                                                "zip", "qrn", "ZIP", "txt", ""};
    const std::string_view ext = kExt[data[0] % std::size(kExt)];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string name = ext.empty() ? std::string("session") : "session." + std::string(ext);
    const std::string path = fuzz::scratch_file(name, bytes);
    ImportResult r = formats::load_session_file(path);
    fuzz::check_import(r, bytes.size(), fuzz::kDeflateRatio);
    return 0;
}
