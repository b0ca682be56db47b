#pragma once
// The compact save file (.qrn): a 16-byte header, the zlib-compressed JSON metadata, then one
// zlib blob for an explicit dataset time list and one per channel.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recording/data.hpp"
#include "recording/qrn_meta.hpp"
#include "records/channel_records.hpp"
#include "records/lap_config.hpp"
#include "system/lang.hpp"

namespace recording::qrn {

// A recording read from a save file, with what the application restores besides it.
struct LoadedSave {
    Recording recording;
    std::optional<LapConfig> laps;
    std::optional<VideoLien> video;
    std::vector<AliasConfig> aliases;
    std::string source;  // the source label stored in the file
};

// UTC of the first and last dataset sample (both or neither) and the video link.
struct SaveSpan {
    std::optional<double> start_utc;
    std::optional<double> end_utc;
    std::optional<VideoLien> video;
};

// --- reading ---------------------------------------------------------------------------------

std::expected<LoadedSave, std::string> load_file(const std::string& path);
// The same from bytes already in memory; `path` becomes the recording's source.
std::expected<LoadedSave, std::string> load_bytes(std::string_view file, const std::string& path);
// Header and metadata only (and the dataset time blob when the times are explicit).
std::expected<SaveSpan, std::string> read_stream(const std::string& path);
// The metadata as UTF-8 text, not parsed.
std::expected<std::string, std::string> read_metadata_text(const std::string& path);
// "%Y-%m-%d %H:%M:%S UTC" of UTC seconds (fractions dropped), or the plain number off the calendar.
std::string utc_text(double unix_seconds);

// Steps of the readers.
std::expected<std::uint32_t, std::string> check_header(std::string_view leading);
struct MetadataBytes {
    std::string json;
    std::size_t end = 0;  // offset just past the compressed metadata
};
// Metadata declared to inflate past `most_inflated` bytes is refused before it is inflated.
std::expected<MetadataBytes, std::string> read_metadata(std::string_view leading,
                                                        std::uint64_t most_inflated = UINT64_MAX);
// What the metadata of a save of `file_size` bytes that declares `blobs` data blobs may inflate
// to: its channels' entries and an allowance for its laps, aliases and texts.
std::uint64_t metadata_allowance(std::uint64_t file_size, std::uint64_t blobs);
// One blob at `cursor`, which moves past it.
std::expected<std::string, std::string> read_blob(std::string_view file, std::size_t& cursor);
std::vector<double> expand_segments(const std::vector<TimeSegment>& segments);
std::optional<double> recording_epoch(const Meta& meta, std::optional<double> first_time);
std::vector<double> f64_from_le_bytes(std::string_view bytes);

// --- writing ---------------------------------------------------------------------------------

// Writes the recording, its lap settings, aliases and video link (temporary file renamed over
// `path`). `max_threads` 0 uses every processor; the bytes do not depend on it. A failure is in
// both languages.
std::expected<void, sys::Bilingual> save(const std::string& path, const Recording& rec, const LapConfig& laps,
                                         const std::vector<AliasConfig>& aliases,
                                         const std::optional<VideoLien>& video, unsigned max_threads = 0);
// The file's bytes, as `save` writes them.
std::expected<std::string, std::string> encode(const Recording& rec, const LapConfig& laps,
                                               const std::vector<AliasConfig>& aliases,
                                               const std::optional<VideoLien>& video,
                                               unsigned max_threads = 0);

// Runs of constant step when 20 × runs ≤ 4 × N and every start and step is finite, else Array.
TimeAxis detect_segments(std::span<const double> times);
// Integer codes on a regular grid when every value reads back from it as the same double, or, on a
// grid of decimal steps, as the same number at its decimal places (a value parsed from a text of
// those places prints as that text again); else F32 when exact, else F64.
ValEnc choose_encoding(std::span<const double> values);
// Compresses every blob (zlib, level 6, or stored blocks where that saves less than a fifth) on up
// to `max_threads` threads (0: every processor), in contiguous chunks; empty on failure.
std::optional<std::vector<std::string>> save_threads(const std::vector<std::string>& raw,
                                                     unsigned max_threads = 0);
// One thread's work: `raw[i]` compressed into `out[i]`; false on failure.
bool compress_chunk(std::span<const std::string> raw, std::span<std::string> out);

// The link stored for the current video: the file name of `video_path`, and where the video
// starts on the recording's time base.
std::optional<VideoLien> video_link_for_save(std::string_view video_path, double offset_s,
                                             std::optional<double> video_epoch_utc, bool spherical,
                                             std::optional<double> recording_epoch_utc);
}  // namespace recording::qrn
