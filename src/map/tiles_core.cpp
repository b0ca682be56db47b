/*
 * Supplies map tiles to the drawing without making it wait for disk or network. want() queues a
 * missing tile, the worker in run() tries from_disk() and then fetch(), and poll() moves the
 * results into the entries. The mutex m_ guards what both threads touch: the queue, the finished
 * list, the counters, the stop flag and the request language. The entries, the frame number and
 * the last failure are used without the worker, so poll(), want() and end_frame() belong on one
 * thread, in that order within a frame.
 */
#include <algorithm>
#include <cstring>
#include <system_error>

#include "map/map_window.hpp"
#include "map/tiles.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/png_check.hpp"

#if __has_include("net/http.hpp")
#include "net/http.hpp"
#define VELKOR_TILES_NET 1
#endif

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include "stb/stb_image.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace map::window {

namespace {

std::string host(const char* env_var, std::string_view fallback) {
#ifdef VELKOR_TILES_NET
    return net::host_setting(env_var, fallback);
#else
    auto v = sys::platform::env(env_var);
    return v && !v->empty() ? *v : std::string(fallback);
#endif
}

// The source paths begin with a slash, so one left on the base would be doubled in the URL.
std::string trimmed_base(std::string b) {
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

// Creates the folder and its missing parents, each owner-only.
bool make_private_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    // A folder found here keeps its permissions; the recursion stops at the first existing parent.
    if (std::filesystem::is_directory(dir, ec)) return true;
    if (dir.has_parent_path() && dir.parent_path() != dir && !make_private_dirs(dir.parent_path()))
        return false;
    // create_directory also returns false when someone else made the folder since the first check,
    // which the second test accepts.
    if (!std::filesystem::create_directory(dir, ec) && !std::filesystem::is_directory(dir, ec)) return false;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return true;
}

}  // namespace

TileSourceSpec osm_source() {
    TileSourceSpec s;
    s.id = "osm";
    s.base = trimmed_base(host("VELKOR_OSM_TILES", "https://tile.openstreetmap.org"));
    s.path = "/{z}/{x}/{y}.png";
    s.attribution = "OpenStreetMap contributors";
    s.link = "https://www.openstreetmap.org/copyright";
    return s;
}

TileSourceSpec esri_source() {
    TileSourceSpec s;
    s.id = "esri";
    s.base = trimmed_base(host("VELKOR_ESRI_TILES", "https://server.arcgisonline.com"));
    // The row comes before the column here, unlike the OpenStreetMap path; tile_url fills the
    // markers by name, so their order is free.
    s.path = "/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}";
    s.attribution = "Esri, Maxar, Earthstar Geographics, and the GIS User Community";
    s.link = "https://www.esri.com";
    return s;
}

HttpOptions map_http_options() {
    HttpOptions o;
    const std::string ua = user_agent();
    // A line break or other control character could corrupt the request header, so such a user
    // agent is left empty.
    if (std::none_of(ua.begin(), ua.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        o.user_agent = ua;
    auto home = sys::platform::home_dir();
    if (!home) return o;
    const std::filesystem::path dir = *home / ".velkor" / "tiles" / "velkor-tiles-1";
    if (make_private_dirs(dir)) o.cache_dir = dir;
    return o;
}

std::string tile_url(const TileSourceSpec& s, map::slippy::TileId t) {
    std::string path = s.path;
    // Replaces the first occurrence of a marker: z=3, x=4, y=2 turns the OpenStreetMap path into
    // /3/4/2.png.
    auto put = [&](std::string_view key, int v) {
        const auto at = path.find(key);
        if (at != std::string::npos) path.replace(at, key.size(), std::to_string(v));
    };
    put("{z}", t.z);
    put("{x}", t.x);
    put("{y}", t.y);
    return s.base + path;
}

std::optional<std::filesystem::path> tile_cache_path(const HttpOptions& o, const TileSourceSpec& s,
                                                     map::slippy::TileId t) {
    if (!o.cache_dir) return std::nullopt;
    // Only the id's letters and digits reach the path.
    std::string id;
    for (char c : s.id)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
    // An id with nothing usable still gets a folder of its own level, so the zoom folders do not
    // land directly in the cache root.
    if (id.empty()) id = "tiles";
    return *o.cache_dir / id / std::to_string(t.z) / std::to_string(t.x) / (std::to_string(t.y) + ".tile");
}

namespace {
// A wanted size of 0 accepts whatever size the header gives, up to max_tile_side.
std::optional<TileImage> decode_checked(const std::vector<std::uint8_t>& bytes, int want_w, int want_h) {
    // The lower bound makes the signature bytes below readable, and the upper one keeps the length
    // within an int.
    if (bytes.size() < 4 || bytes.size() > max_tile_bytes || !sys::png::decodable(bytes)) return std::nullopt;
    // PNG or JPEG only, of the decoder's formats.
    const bool png_or_jpeg = (bytes[0] == 0x89 && bytes[1] == 'P') || (bytes[0] == 0xff && bytes[1] == 0xd8);
    if (!png_or_jpeg) return std::nullopt;
    int w = 0, h = 0, n = 0;
    const int len = static_cast<int>(bytes.size());
    // The dimensions come from the header first, so the RGBA pixels asked for stay within 1024 ×
    // 1024 × 4 bytes, or 4 MiB.
    if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &n)) return std::nullopt;
    if (w <= 0 || h <= 0 || w > max_tile_side || h > max_tile_side) return std::nullopt;
    if (want_w > 0 && (w != want_w || h != want_h)) return std::nullopt;
    // The last argument forces four channels, whatever count the file has; `n` still receives the
    // file's own.
    stbi_uc* px = stbi_load_from_memory(bytes.data(), len, &w, &h, &n, 4);
    if (!px) return std::nullopt;
    TileImage img;
    img.width = w, img.height = h;
    img.rgba.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(px);
    // Decoding wrote w and h again, so the match is tested on the final values as well.
    if (want_w > 0 && (w != want_w || h != want_h)) return std::nullopt;
    return img;
}
}  // namespace

std::optional<TileImage> decode_tile(const std::vector<std::uint8_t>& bytes) {
    return decode_checked(bytes, 0, 0);
}

std::optional<TileImage> decode_tile_of_size(const std::vector<std::uint8_t>& bytes, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    return decode_checked(bytes, width, height);
}

// ---- store ------------------------------------------------------------------------------

TileStore::TileStore(TileSourceSpec spec, HttpOptions options)
    : spec_(std::move(spec)), options_(std::move(options)) {
    // Started in the body, when the members that run() uses are already built.
    worker_ = std::thread([this] { run(); });
}

TileStore::~TileStore() {
    {
        // Setting the flag under the lock keeps the worker from missing it between testing its
        // condition and going to sleep.
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    // Waits for the tile in progress; those still queued are abandoned. The entries' textures are
    // released after that.
    if (worker_.joinable()) worker_.join();
    if (release_)
        for (auto& [id, e] : entries_)
            if (e.texture) release_(e.texture);
}

std::size_t TileStore::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

bool TileStore::busy() const {
    std::lock_guard lock(m_);
    // Results not yet polled count as work, so a caller redrawing while busy also picks up the
    // last tile.
    return !queue_.empty() || running_ > 0 || !done_.empty();
}

void TileStore::poll(Clock::time_point now) {
    std::vector<Done> done;
    {
        std::lock_guard lock(m_);
        // Swapping holds the lock briefly, and the worker can go on while the results are handled.
        done.swap(done_);
    }
    for (Done& d : done) {
        auto it = entries_.find(d.id);
        if (it == entries_.end()) continue;
        Entry& e = it->second;
        e.queued = false;
        if (d.image) {
            e.width = d.image->width, e.height = d.image->height;
            e.image = std::move(d.image);
            e.ready = true;
            e.retry_at.reset();
            last_failure_.reset();
        } else {
            // The delay runs from this poll, not from the moment the fetch failed.
            e.retry_at = now + std::chrono::seconds(d.retry_after_s.value_or(10));
            last_failure_ = d.error.empty()
                                ? sys::in_both([] { return sys::tr("erreur inconnue", "unknown error"); })
                                : d.error;
        }
    }
}

TileStore::Entry& TileStore::want(map::slippy::TileId id, Clock::time_point now) {
    // Creates the entry on first use. Map references survive other insertions, so the result holds
    // until the entry is evicted.
    Entry& e = entries_[id];
    e.last_wanted = frame_;
    // `ready` stays set after the image is handed over as a texture, so an uploaded tile is not
    // asked for again.
    const bool due = !e.ready && !e.queued && (!e.retry_at || now >= *e.retry_at);
    if (due) {
        e.queued = true;
        e.retry_at.reset();
        {
            std::lock_guard lock(m_);
            // The worker takes from the front, so the latest request is served first.
            queue_.push_front(id);
            request_language_ = sys::current_language();
        }
        cv_.notify_one();
    }
    return e;
}

void TileStore::end_frame(std::size_t keep) {
    {
        // Tiles no longer in view are not fetched; they are asked again when they come back.
        std::lock_guard lock(m_);
        // Clearing `queued` lets want() ask again later. A tile the worker has already taken is no
        // longer in this queue and runs to its end.
        std::erase_if(queue_, [&](const map::slippy::TileId& id) {
            auto it = entries_.find(id);
            if (it == entries_.end() || it->second.last_wanted == frame_) return false;
            it->second.queued = false;
            return true;
        });
    }
    if (entries_.size() > keep) {
        std::vector<std::pair<std::uint64_t, map::slippy::TileId>> order;
        // Entries still queued are spared because poll() will look them up, and those of this
        // frame because they are in use. The limit can therefore be exceeded: with 400 entries,
        // 390 of them wanted now, at least 390 remain.
        for (const auto& [id, e] : entries_)
            if (!e.queued && e.last_wanted != frame_) order.push_back({e.last_wanted, id});
        // Sorting by the last frame wanted evicts the longest unused first.
        std::sort(order.begin(), order.end());
        for (std::size_t i = 0; i < order.size() && entries_.size() > keep; ++i) {
            auto it = entries_.find(order[i].second);
            if (it->second.texture && release_) release_(it->second.texture);
            entries_.erase(it);
        }
    }
    // Comes last, since both passes above compare against the frame that is ending.
    ++frame_;
}

std::optional<TileImage> TileStore::from_disk(map::slippy::TileId id) const {
    auto path = tile_cache_path(options_, spec_, id);
    if (!path) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    auto text = sys::platform::read_file(*path, max_tile_bytes);
    if (!text) return std::nullopt;
    // Cached bytes pass the same checks as downloaded ones; a file that fails them counts as
    // absent, and the tile is fetched again.
    return decode_tile(std::vector<std::uint8_t>(text->begin(), text->end()));
}

TileStore::Done TileStore::fetch(map::slippy::TileId id) {
    // Starts as a failure with a 60 s wait, which stands when networking is not built in; the
    // paths below replace what differs.
    Done d{id, std::nullopt, 60,
           sys::tr("cette version ne télécharge pas de tuiles", "this build downloads no tiles")};
#ifdef VELKOR_TILES_NET
    {
        std::lock_guard lock(m_);
        ++requests_;
    }
    net::FetchOptions fo;
    fo.max_body = max_tile_bytes;
    fo.timeout_s = 20;
    fo.connect_timeout_s = 10;
    fo.user_agent = options_.user_agent;
    net::HttpRequest req = net::http_get(tile_url(spec_, id));
    auto r = net::fetch(req, fo);
    if (!r) {
        d.retry_after_s = 10;
        d.error = r.error();
        return d;
    }
    if (!r->ok || r->status != 200) {
        // A server busy now is asked again soon; a missing tile much later.
        d.retry_after_s = r->status == 404 ? 600 : 10;
        d.error = sys::either("HTTP " + std::to_string(r->status));
        // The server's own delay replaces both defaults, 600 s for a 404 and 10 s otherwise.
        if (net::find_header(r->headers, "Retry-After"))
            d.retry_after_s = static_cast<int>(net::retry_wait_seconds(r->headers, 0));
        return d;
    }
    auto img = decode_tile(r->body);
    if (!img) {
        d.error = sys::in_both(
            [] { return sys::tr("la réponse n'est pas une image", "the reply is not an image"); });
        return d;
    }
    // Written after decoding succeeded, so a reply that is not an image does not enter the cache.
    // A failed write is ignored: the tile is still shown.
    if (auto path = tile_cache_path(options_, spec_, id); path && make_private_dirs(path->parent_path())) {
        (void)sys::platform::write_file_atomic(
            *path, std::string_view(reinterpret_cast<const char*>(r->body.data()), r->body.size()));
    }
    d.image = std::move(img);
    d.retry_after_s.reset();
    d.error = {};
#endif
    return d;
}

void TileStore::run() {
    for (;;) {
        map::slippy::TileId id;
        sys::Lang lang;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            // Tested before the queue, so stopping does not wait for the remaining tiles.
            if (stop_) return;
            id = queue_.front();
            queue_.pop_front();
            lang = request_language_;
            // Raised under the same lock as the pop, so busy() sees the tile either queued or
            // running.
            ++running_;
        }
        // Failure texts built on this thread follow the language of the thread that asked.
        const sys::ThreadLanguage keep(lang);
        Done d{id, std::nullopt, 10};
        try {
            if (auto img = from_disk(id)) {
                d.image = std::move(img);
                d.retry_after_s.reset();
            } else {
                d = fetch(id);
            }
        } catch (...) {
            // An exception leaving the thread would end the program. Reporting a failure instead
            // also lets poll() clear `queued`, without which the tile could not be retried.
            d = Done{id, std::nullopt, 10, sys::tr("mémoire insuffisante", "out of memory")};
        }
        std::lock_guard lock(m_);
        // The count drops and the result appears under one lock, leaving no moment when busy()
        // would report idle too early.
        --running_;
        done_.push_back(std::move(d));
    }
}

}  // namespace map::window
