#pragma once
// Web map tiles: the two sources, the download options (disk cache, user agent), and a tile
// store that downloads and decodes tiles on a worker thread, keeps them in a memory cache and
// a disk cache, and hands them to the drawing as images. Window-free.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "map/slippy.hpp"
#include "system/lang.hpp"

namespace map::window {

struct TileSourceSpec {
    std::string id;    // names the cache folder: "osm", "esri"
    std::string base;  // scheme and host, no trailing slash
    // Path with {z}, {x} and {y}.
    std::string path;
    int max_zoom = 19;
    std::string attribution;
    std::string link;
};
// Hosts from VELKOR_OSM_TILES and VELKOR_ESRI_TILES when set (tests), else the public servers.
TileSourceSpec osm_source();
TileSourceSpec esri_source();

struct HttpOptions {
    std::optional<std::filesystem::path> cache_dir;
    std::string user_agent;
};
// "<home>/.velkor/tiles/<layer>" created owner-only; no cache without a home folder or when it
// cannot be created.
HttpOptions map_http_options();

std::string tile_url(const TileSourceSpec& s, map::slippy::TileId t);
// "<cache>/<source>/<z>/<x>/<y>.tile": made of integers and the source id alone.
std::optional<std::filesystem::path> tile_cache_path(const HttpOptions& o, const TileSourceSpec& s,
                                                     map::slippy::TileId t);

inline constexpr std::size_t max_tile_bytes = 4u << 20;
inline constexpr int max_tile_side = 1024;

struct TileImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};
// PNG or JPEG bytes as RGBA; none when not an image or larger than max_tile_side a side.
std::optional<TileImage> decode_tile(const std::vector<std::uint8_t>& bytes);
// The same for a tile of exactly `width` × `height`, its size read from its header before decoding.
std::optional<TileImage> decode_tile_of_size(const std::vector<std::uint8_t>& bytes, int width, int height);

class TileStore {
  public:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        std::optional<TileImage> image;  // dropped once uploaded as a texture
        std::uint64_t texture = 0;       // the drawing's texture, 0 for none
        int width = 0, height = 0;
        bool ready = false;                         // an image came (it may be uploaded already)
        std::optional<Clock::time_point> retry_at;  // failed: asked again from then on
        bool queued = false;
        std::uint64_t last_wanted = 0;
    };

    TileStore(TileSourceSpec spec, HttpOptions options);
    ~TileStore();
    TileStore(const TileStore&) = delete;
    TileStore& operator=(const TileStore&) = delete;

    const TileSourceSpec& spec() const { return spec_; }
    // Takes what the worker finished; once per frame before `want`.
    void poll(Clock::time_point now = Clock::now());
    // The tile's entry; a tile not in yet (or whose retry time came) is asked for.
    Entry& want(map::slippy::TileId id, Clock::time_point now = Clock::now());
    // Ends a frame: tiles beyond `keep` that were not wanted lately are dropped, their textures
    // released; queued tiles not wanted this frame are no longer fetched.
    void end_frame(std::size_t keep = 384);
    void set_texture_release(std::function<void(std::uint64_t)> release) { release_ = std::move(release); }
    // Requests sent to the server so far, and whether work is waiting or running.
    std::size_t requests() const;
    bool busy() const;
    // Why the last tile that failed could not be fetched ("HTTP 503", the connection's error…);
    // none once a tile came after it. In both languages, read in the one in force.
    const std::optional<sys::Bilingual>& last_failure() const { return last_failure_; }

  private:
    struct Done {
        map::slippy::TileId id;
        std::optional<TileImage> image;
        std::optional<int> retry_after_s;  // failed
        sys::Bilingual error;              // failed: why
    };
    void run();
    std::optional<TileImage> from_disk(map::slippy::TileId id) const;
    Done fetch(map::slippy::TileId id);

    TileSourceSpec spec_;
    HttpOptions options_;
    std::map<map::slippy::TileId, Entry> entries_;
    std::uint64_t frame_ = 1;
    std::function<void(std::uint64_t)> release_;
    std::optional<sys::Bilingual> last_failure_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<map::slippy::TileId> queue_;  // newest first
    std::vector<Done> done_;
    std::size_t requests_ = 0;
    int running_ = 0;
    bool stop_ = false;
    sys::Lang request_language_ = sys::Lang::Fr;  // the asking thread's, for the failures' texts
    std::thread worker_;
};

}  // namespace map::window
