// The few words shown about a file before it is loaded: the first byte picks the extension,
// the rest is the file; the XML field readers also take the bytes split in three.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/filemeta.hpp"
#include "fuzz_support.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"

namespace {

void check_text(const std::string& s) {
    if (!sys::base::valid_utf8(s)) __builtin_trap();
}

void check_meta(const formats::filemeta::FileMeta& m) {
    for (const std::string* s : {&m.format, &m.driver, &m.run, &m.track, &m.car, &m.date}) check_text(*s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::string_view kExt[] = {"csv", "ld", "pds", "zip", "ztx", "mat", "qrn", "LD", "xyz"};
    const std::string_view ext = kExt[data[0] % std::size(kExt)];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_meta(formats::filemeta::probe_file_meta(fuzz::scratch_file("probe." + std::string(ext), bytes)));

    // The XML readers take the members' text, which their callers have checked is UTF-8.
    const std::string text = sys::binio::utf8_lossy(bytes);
    const std::string_view t = text;
    const std::size_t a = t.size() / 3, b = 2 * t.size() / 3;
    check_meta(formats::filemeta::read_xml_fields(sys::binio::utf8_lossy(t.substr(0, a)),
                                                  sys::binio::utf8_lossy(t.substr(a, b - a)),
                                                  sys::binio::utf8_lossy(t.substr(b))));
    check_text(formats::filemeta::xml_element_text(t, "DriverName"));
    check_text(formats::filemeta::named_data_value(t, "Run"));
    const std::size_t offset = data[0];
    const std::size_t width = size > 1 ? data[1] : 0;
    const std::string fixed =
        formats::filemeta::fixed_text(bytes, offset, width, formats::filemeta::TextEncoding::Latin1);
    check_text(fixed);
    if (fixed.size() > 2 * width) __builtin_trap();
    check_text(formats::filemeta::fixed_text(bytes, offset, width));
    return 0;
}
