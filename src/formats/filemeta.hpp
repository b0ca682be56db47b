#pragma once
// A few words about a data file (or a WinTAX run folder) without loading its channels.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace formats::filemeta {

struct FileMeta {
    std::string format;
    std::string driver;
    std::string run;
    std::string track;
    std::string car;
    std::string date;

    static FileMeta with_format(std::string label) {
        FileMeta m;
        m.format = std::move(label);
        return m;
    }
    friend bool operator==(const FileMeta&, const FileMeta&) = default;
};

enum class TextEncoding { Utf8, Latin1 };

FileMeta probe_file_meta(const std::string& path);
FileMeta read_xml_fields(std::string_view run_lap_header, std::string_view session, std::string_view car);
std::string xml_element_text(std::string_view text, std::string_view tag);
std::string named_data_value(std::string_view text, std::string_view name);
std::optional<std::string> read_file_head(const std::string& path, std::size_t limit);
// A fixed-width text field: up to its first NUL, decoded, trimmed; empty past the bytes read.
std::string fixed_text(std::string_view bytes, std::size_t offset, std::size_t width,
                       TextEncoding encoding = TextEncoding::Utf8);

}  // namespace formats::filemeta
