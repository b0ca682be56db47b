#pragma once
// Processor pictures of 360° views: the rows shared among worker threads in 4-row chunks, the
// remap tables that store per output pixel where to sample, and the window's cache of tables and
// of recently asked views (a view earns a table when it is asked for again while still recent).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "video/v360/stitch.hpp"
#include "video/v360/video360.hpp"

namespace video::v360 {

// ---- Row chunks on worker threads -----------------------------------------------------------

inline constexpr std::uint32_t kChunkRows = 4;
inline constexpr unsigned kMaxRenderThreads = 8;

struct RowChunk {
    std::uint32_t first_row = 0;
    std::span<std::uint8_t> bytes;  // whole rows of the picture
};
using RowWorker = std::function<void(std::uint32_t first_row, std::span<std::uint8_t> bytes)>;

// The processors the system reports, at most 8; 1 when it does not tell.
unsigned render_threads(unsigned reported);
// The picture cut into chunks of 4 rows of `row_bytes` each; the last holds what remains.
std::vector<RowChunk> cut_chunks(std::span<std::uint8_t> picture, std::size_t row_bytes);
// Every chunk rendered on `threads` threads taking chunks in order. A chunk whose worker threw,
// or that no thread took, is rendered again on the calling thread.
void render_chunks_in_parallel(unsigned threads, std::span<RowChunk> chunks, const RowWorker& worker);
// The picture filled with 255, then its rows rendered: on the calling thread alone when
// `threads` ≤ 1, else in chunks.
void render_rows(std::vector<std::uint8_t>& picture, std::uint32_t width, unsigned threads,
                 const RowWorker& worker);

// ---- Views and their tables -----------------------------------------------------------------

// Everything a table depends on; floats compared as numbers (a NaN never matches).
struct ViewKey {
    std::optional<Quat> base;
    std::optional<video::stitch::SeamParams> seam;
    std::uint32_t frame_width = 0, frame_height = 0, face_size = 0, face_pitch = 0, first_x = 0;
    float yaw = 0, pitch = 0, fov = 0;
    std::uint32_t out_width = 0, out_height = 0;
    friend bool operator==(const ViewKey& a, const ViewKey& b);
};
// Drops every key equal to `key`, keeping the order of the others.
void remove_view_key(std::vector<ViewKey>& list, const ViewKey& key);

inline constexpr std::uint8_t kNoFace = 254, kPerFrame = 255;

// Where one output pixel samples: a stream number below 254 at (x, y), no face, or per frame.
struct RemapEntry {
    float x = 0, y = 0;
    std::uint8_t code = kNoFace;
};

struct ViewTable {
    std::vector<RemapEntry> entries;
    ViewKey key;
    std::uint32_t width = 0, height = 0;
    ViewRays rays;
};

inline constexpr std::size_t kMaxTables = 4, kMaxRecent = 8;

struct ViewCache {
    std::vector<ViewTable> tables;  // most recently used first
    std::vector<ViewKey> recent;    // asked for but not tabled, most recent first
};

// RGBA8, rows packed, alpha 255.
struct RgbaPicture {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// A channel value as a byte: clamped to [0, 1], rounded; NaN gives 0.
std::uint8_t channel_byte(float v);

// A thread count of 0 takes the processors the system reports.
RgbaPicture render_eac_view(ViewCache& cache, const EacLayout& layout, const Frames& frames, float yaw,
                            float pitch, float fov, std::uint32_t width, std::uint32_t height,
                            const std::optional<video::stitch::SeamCorrection>& seam,
                            const std::optional<Quat>& level, unsigned threads = 0);
// None when the first frame is missing or unusable.
std::optional<RgbaPicture> render_lrv_view(ViewCache& cache, const Frames& frames, float yaw, float pitch,
                                           float fov, std::uint32_t width, std::uint32_t height,
                                           const std::optional<Quat>& level, unsigned threads = 0);

// The two ways of an EAC picture, for the tests and the benchmark: every pixel from its ray, or
// through a table built for the view.
RgbaPicture render_eac_direct(const EacLayout& layout, const Frames& frames, const ViewRays& rays,
                              std::uint32_t width, std::uint32_t height,
                              const std::optional<video::stitch::SeamCorrection>& seam, unsigned threads);
ViewTable build_eac_table(const EacLayout& layout, const ViewKey& key, const ViewRays& rays,
                          const std::optional<video::stitch::SeamParams>& seams);
RgbaPicture render_through_table(const ViewTable& table, const EacLayout* layout, const Frames& frames,
                                 const std::optional<video::stitch::SeamCorrection>& seam, unsigned threads);

}  // namespace video::v360
