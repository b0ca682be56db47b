#pragma once
// VBOX GPS logger text logs (.vbo): sections, columns, time base, GPS fixes, lap lines and the
// video recorded alongside.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimo-gpmf/gpmf.hpp"

namespace brimo_vbo {

using brimo_gpmf::GpsFix;

struct VboChannel {
    std::string name, long_name, unit;
    std::vector<double> values;
};

struct VboLapLine {
    std::string name;
    double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
};

struct VboVideoLink {
    std::string prefix, extension;
    std::vector<std::uint32_t> file_index;
    std::vector<double> avitime_s;
};

struct VboLog {
    std::string path;
    std::string first_line;
    std::vector<std::string> comments;
    std::vector<VboChannel> channels;
    std::vector<double> rel_time, time_of_day;
    std::vector<GpsFix> fixes;
    std::vector<VboLapLine> lap_lines;
    std::optional<VboVideoLink> avi;
    // The file ended inside its last row, which is left out.
    bool last_row_cut = false;

    // The video files named by the link, in order of first appearance.
    std::vector<std::string> video_file_names() const;
    // The first video file, when it is a bare file name that exists beside the log.
    std::optional<std::filesystem::path> video_path() const;
    // Video time minus log time at the first row with a video time.
    std::optional<double> video_offset() const;
};

struct VboError {
    enum class Kind : std::uint8_t {
        Io,
        NoDataSection,
        NoColumnNames,
        NoUsableRows,
        TooLarge,
        ShortRows,
        TooManyColumns
    };
    Kind kind = Kind::Io;
    std::string io;           // the system's text
    std::size_t columns = 0;  // the columns named (TooManyColumns)
    std::string text() const;
};

// Columns a log may name: far beyond a logger's channels, each one a channel of the recording.
// A log naming more is refused once its names are counted, before any column is made.
inline constexpr std::size_t kMaxColumns = std::size_t{1} << 17;

// Files above this size are refused; so is a table of more cells than `kCellsPerByte` per byte
// (plus `kFreeCells`): a whole row costs at least two bytes a cell, so only rows far shorter than
// the columns named reach it, each missing cell held as NaN.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kCellsPerByte = 1;
inline constexpr std::uint64_t kFreeCells = 4096;

std::expected<VboLog, VboError> open(const std::filesystem::path& path);
std::expected<VboLog, VboError> parse(std::string_view text, std::string path);
std::string guess_unit(std::string_view column_name);
std::optional<VboLapLine> parse_lap_line(std::string_view line);

}  // namespace brimo_vbo
