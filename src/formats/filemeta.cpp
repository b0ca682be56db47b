/*
 * Describes a data file in a few text fields, reading no more of it than its kind needs. A run
 * folder and a zip holding a run header give three XML texts that share one path into the fields;
 * some kinds are judged from a bounded head of the file, others from the extension alone. Errors
 * are not reported: a file whose head or archive cannot be read gets its upper-cased extension as
 * the format and leaves the other fields empty, and a folder without its header gives an empty
 * description.
 */
#include "formats/filemeta.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "formats/wintax.hpp"
#include "formats/zip.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"

namespace formats::filemeta {

namespace {

namespace fs = std::filesystem;

// Bytes outside a to z pass unchanged, so UTF-8 text stays valid.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Whole file as UTF-8 text; empty when it cannot be read or is not UTF-8.
std::string read_text(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return {};
    auto b = sys::binio::read_file(p);
    if (!b || !sys::base::valid_utf8(*b)) return {};
    return std::move(*b);
}

FileMeta pds_rule(const std::string& path, const FileMeta& fallback) {
    auto head = read_file_head(path, 64);
    if (!head) return fallback;
    FileMeta m = FileMeta::with_format("Cosworth PDS");
    const std::string_view b = *head;
    // The last word read starts at 34 and ends at 36, hence the limit. A shorter head keeps the
    // format label and has no date.
    if (b.size() >= 36) {
        // The word at 28 is passed over. Year, month and day must all be in range before a date is
        // written, so arbitrary bytes mostly leave it empty.
        const unsigned y = sys::binio::le16(b, 24), mo = sys::binio::le16(b, 26), d = sys::binio::le16(b, 30);
        if (y >= 2000 && y <= 2100 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31)
            m.date = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", y, mo, d, sys::binio::le16(b, 32),
                                 sys::binio::le16(b, 34));
    }
    return m;
}

// The date is the first field of the second line, the first line being taken as column names. A
// head with no line break still counts as CSV, without a date.
FileMeta csv_rule(const std::string& path, const FileMeta& fallback) {
    auto head = read_file_head(path, 4096);
    if (!head) return fallback;
    FileMeta m = FileMeta::with_format("CSV");
    const std::string text = sys::binio::utf8_lossy(*head);
    const std::size_t nl = text.find('\n');
    if (nl == std::string::npos) return m;
    std::string_view line = std::string_view(text).substr(nl + 1);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view field = sys::base::trim(line.substr(0, line.find(',')));
    // The size test comes first: it is what makes reading field[4] valid.
    if (field.size() > 9 && field[4] == '-') {
        std::size_t pos = 0;
        // Counts characters, not bytes, so a multi-byte character is not split. "2024-05-01
        // 12:30:45" is cut to "2024-05-01 12:30".
        for (int k = 0; k < 16 && pos < field.size(); ++k) sys::base::decode_utf8(field, pos);
        m.date = std::string(field.substr(0, pos));
    }
    return m;
}

FileMeta motec_rule(const std::string& path, const FileMeta& fallback) {
    // The furthest field read ends at 1508 + 64 = 1572, inside this limit.
    auto head = read_file_head(path, 1600);
    // Past 483 bytes the driver, car, track and date fields are whole. The run field may still lie
    // beyond a short head, and fixed_text then gives it as empty.
    if (!head || head->size() <= 483 || sys::binio::le32(*head, 0) != 64) return fallback;
    const std::string_view b = *head;
    constexpr auto L = TextEncoding::Latin1;
    FileMeta m = FileMeta::with_format("MoTeC");
    m.driver = fixed_text(b, 158, 64, L);
    m.car = fixed_text(b, 222, 64, L);
    m.track = fixed_text(b, 350, 64, L);
    m.run = fixed_text(b, 1508, 64, L);
    // Trimming the joined pair drops the separating space when either half is empty.
    m.date = std::string(
        sys::base::trim(fmt::format("{} {}", fixed_text(b, 94, 16, L), fixed_text(b, 126, 16, L))));
    return m;
}

}  // namespace

std::optional<std::string> read_file_head(const std::string& path, std::size_t limit) {
    return sys::binio::read_head(path, limit);
}

std::string fixed_text(std::string_view bytes, std::size_t offset, std::size_t width, TextEncoding encoding) {
    // substr throws for an offset past the end, so this test must come first; a width running past
    // the end is merely clipped.
    if (offset >= bytes.size()) return {};
    const std::string_view f = sys::binio::until_nul(bytes.substr(offset, width));
    const std::string text =
        encoding == TextEncoding::Latin1 ? sys::binio::latin1_to_utf8(f) : sys::binio::utf8_lossy(f);
    return std::string(sys::base::trim(text));
}

// Finds the first element written exactly as <tag>, without attributes. The opening '<' is part of
// the search, so "Name" does not match inside <DriverName>. A missing opening or closing tag gives
// an empty text, and the content is returned as written, with no entity decoding.
std::string xml_element_text(std::string_view text, std::string_view tag) {
    const std::string open = fmt::format("<{}>", tag), close = fmt::format("</{}>", tag);
    const std::size_t a = text.find(open);
    if (a == std::string_view::npos) return {};
    const std::size_t from = a + open.size();
    const std::size_t b = text.find(close, from);
    if (b == std::string_view::npos) return {};
    return std::string(sys::base::trim(text.substr(from, b - from)));
}

// Reads a value stored beside its name: with <Name>Run</Name> <Data>12</Data>, asking for "Run"
// gives "12". Only white space may stand between the two elements; anything else gives an empty
// text.
std::string named_data_value(std::string_view text, std::string_view name) {
    const std::string key = fmt::format("<Name>{}</Name>", name);
    const std::size_t a = text.find(key);
    if (a == std::string_view::npos) return {};
    std::string_view rest = sys::base::trim(text.substr(a + key.size()));
    if (!rest.starts_with("<Data>")) return {};
    rest.remove_prefix(6);
    const std::size_t e = rest.find("</Data>");
    if (e == std::string_view::npos) return {};
    return std::string(sys::base::trim(rest.substr(0, e)));
}

FileMeta read_xml_fields(std::string_view header, std::string_view session, std::string_view car) {
    FileMeta m = FileMeta::with_format("WinTAX");
    m.track = xml_element_text(session, "Track");
    m.car = xml_element_text(car, "Name");
    m.driver = xml_element_text(car, "DriverName");
    const std::string r = named_data_value(header, "Run");
    const std::string s = xml_element_text(session, "Name");
    // Run "3" with session "Q1" gives "Run 3 — Q1"; without a session name it gives "Run 3", and
    // without a run number the session name stands alone, possibly empty.
    if (!r.empty() && !s.empty())
        m.run = fmt::format("Run {} — {}", r, s);
    else if (!r.empty())
        m.run = fmt::format("Run {}", r);
    else
        m.run = s;
    m.date = named_data_value(header, "LapDate");
    return m;
}

FileMeta probe_file_meta(const std::string& path) {
    std::error_code ec;
    const fs::path p(path);
    if (fs::is_directory(p, ec)) {
        // The header file decides whether a folder is a run folder. The other two texts may be
        // missing and then leave their fields empty.
        const fs::file_status st = fs::status(p / "RunLapHeader.xml", ec);
        if (ec || !fs::exists(st)) return {};
        return read_xml_fields(read_text(p / "RunLapHeader.xml"), read_text(p / "Session.xml"),
                               read_text(p / "Car.xml"));
    }
    const std::string name = p.filename().string();
    // Only a regular file is read: a FIFO or a device would block or never end.
    const bool regular = fs::is_regular_file(p, ec);
    std::string ext;
    // The last dot counts, and a leading one does not: "a.b.csv" gives "csv", ".csv" gives no
    // extension.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && name != ".." && sys::base::valid_utf8(name))
        ext = name.substr(dot + 1);
    ext = sys::binio::ascii_lower(ext);
    const FileMeta fallback = FileMeta::with_format(ascii_upper(ext));
    if (!regular) return fallback;
    if (ext == "zip") {
        auto archive = formats::zip::Archive::open(p.string());
        if (!archive) return fallback;
        auto dir = formats::zip::read_central_directory(*archive);
        if (!dir) return fallback;
        // Both WinTAX and Pi Toolbox data come as zip files; the run header member tells them
        // apart.
        if (!formats::wintax::zip_has_run_lap_header(*archive)) return FileMeta::with_format("Pi Toolbox");
        // A member that cannot be read becomes an empty text, so its fields stay empty while the
        // others are still filled.
        auto member = [&](std::string_view suffix) {
            return formats::wintax::read_member_any_separator(*dir, *archive, suffix).value_or(std::string());
        };
        return read_xml_fields(member("runlapheader.xml"), member("session.xml"), member("car.xml"));
    }
    if (ext == "ztx") return FileMeta::with_format("WinTAX");
    if (ext == "pds") return pds_rule(path, fallback);
    if (ext == "mat") return FileMeta::with_format("Pi Toolbox");
    if (ext == "csv") return csv_rule(path, fallback);
    if (ext == "qrn") return FileMeta::with_format("QRN");
    if (ext == "ld") return motec_rule(path, fallback);
    return fallback;
}

}  // namespace formats::filemeta
