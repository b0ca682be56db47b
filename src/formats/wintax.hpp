#pragma once
// WinTAX runs: a .ztx file, a .zip run archive holding RunLapHeader.xml, or a run folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "formats/zip.hpp"
#include "recording/data.hpp"

namespace formats::wintax {

struct RunFolder {
    std::filesystem::path folder;
};
struct RunArchive {
    formats::zip::Archive archive;  // a held buffer stays the caller's
    std::string prefix;             // name of the header member without "RunLapHeader.xml"
    // A copy cut before its directory: the members it holds whole, read from their local headers.
    std::shared_ptr<const std::vector<formats::zip::ZipEntry>> whole;
};
using RunSource = std::variant<RunFolder, RunArchive>;

struct WintaxSegment {
    std::string name;
    std::string lap_marker;
    double crono_time = 0.0;
    double start_time = 0.0;
    double start_time_ns = 0.0;
    std::uint64_t lap_size = 0;
    std::uint32_t abs = 0;
    std::uint32_t lap = 0;
    std::uint32_t free_count_start = 0;
    std::uint32_t free_count_end = 0;
    bool present = false;
};

struct ChannelAccumulator {
    struct Series {
        std::string name;
        std::vector<double> times;
        std::vector<double> values;
    };
    std::vector<Series> channels;
    std::unordered_map<std::string, std::size_t> index;
    // Samples that may still be decoded (sys::binio::sample_budget of the run's bytes).
    std::uint64_t budget = UINT64_MAX;
    // Seconds of the segments still to read after the current one, and the samples that may
    // still be set aside for them when a channel's vectors are first sized.
    double seconds_after = 0.0;
    std::uint64_t reserve_pool = 0;
    Series& get(const std::string& name);
};

// (key, value) pairs of a <Lap> block, in file order.
using LapFields = std::vector<std::pair<std::string, std::string>>;

ImportResult read_wintax_run(const std::string& path);
ImportResult parse_wintax_ztx(std::string_view bytes, const std::string& path);
bool zip_has_run_lap_header(const formats::zip::Archive& archive);
ImportResult read_wintax_zip(const formats::zip::Archive& archive, const std::string& path);
ImportResult read_wintax_laps(const RunSource& source, const std::string& path);
std::optional<std::string> read_dltable(std::string_view segment_archive, const WintaxSegment& segment,
                                        double time_offset, ChannelAccumulator& acc);
ImportResult build_recording(const std::string& path, ChannelAccumulator&& acc, double end_time,
                             std::optional<double> utc_hint, std::vector<sys::Bilingual> notes);
// Bytes of a member of the run; nullopt when it is not there; or an error text.
std::expected<std::optional<std::string>, std::string> open_segment_member(const RunSource& source,
                                                                           std::string_view relative_name);
std::optional<double> lap_field_f64(const LapFields& fields, std::string_view key);

// The <Lap> blocks of a RunLapHeader.xml text: each block's fields and its trimmed <Path>.
struct LapBlock {
    LapFields fields;
    std::optional<std::string> path;
};
std::vector<LapBlock> scan_lap_blocks(std::string_view text);

// Text of the first member whose name, with '\' as '/' and ASCII letters lower-cased, ends with
// `suffix`; nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_member_any_separator(const std::vector<formats::zip::ZipEntry>& entries,
                                                     const formats::zip::Archive& archive,
                                                     std::string_view suffix);

}  // namespace formats::wintax
