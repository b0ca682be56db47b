#pragma once
// MP4 container: the movie header's creation time and duration.
#include <filesystem>
#include <optional>
#include <string_view>

namespace brimo_mp4 {

struct MvhdTimes {
    std::optional<double> creation_utc;  // Unix seconds; absent when the header stores 0
    double duration_s = 0.0;
};

// Walks the top-level boxes to moov/mvhd; none when the file holds no readable movie header.
std::optional<MvhdTimes> read_mvhd_times(std::string_view bytes_head_or_file);
std::optional<MvhdTimes> read_mvhd_times_path(const std::filesystem::path& path);

}  // namespace brimo_mp4
