// Map tiles against a fake tile server on 127.0.0.1: the tile path and user agent, the disk
// cache under the home folder (and none without one), retries of a busy server, refused bodies.
#include "map/tiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "app/home_fixture.hpp"
#include "map/map_window.hpp"
#include "support/fake_http_server.hpp"
#include "support/scoped_env.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "stb/stb_image_write.h"
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using map::window::TileStore;
using test_support::FakeHttpServer;
using test_support::FakeReply;
using test_support::FakeRequest;

namespace {

// Has the signature stbi_write_png_to_func wants for its callback. ctx is the address of the
// string in png(), and appending keeps the bytes in order however many pieces the encoder hands
// over.
void append(void* ctx, void* data, int size) {
    auto* out = static_cast<std::string*>(ctx);
    out->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A square PNG of one colour.
std::string png(int side, std::uint8_t red) {
    // The cast comes first so the whole product is computed in size_t: 2048 a side needs
    // 12,582,912 bytes. Only every third byte is then set, leaving green and blue at 0.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(side) * side * 3, 0);
    for (std::size_t i = 0; i < px.size(); i += 3) px[i] = red;
    std::string out;
    stbi_write_png_to_func(append, &out, side, side, 3, px.data(), side * 3);
    return out;
}

// Each test builds its stores through the environment: the tile server's address goes in by
// VELKOR_OSM_TILES, the cache folder by HOME. host_ is made after the base set-up and dropped
// before the base tear-down, so the two undo their work in reverse order.
class MapTiles : public app_test::HomeFixture {
  protected:
    void SetUp() override {
        HomeFixture::SetUp();
        host_.emplace();
    }
    void TearDown() override {
        host_.reset();
        HomeFixture::TearDown();
    }
    // The variable must be set before osm_source() is called, and a test that changes HOME must do
    // so before calling this, because the options are built here too. Callers declare the server
    // first, so the store is destroyed before the server it talks to.
    std::unique_ptr<TileStore> store(const FakeHttpServer& server) {
        host_->set("VELKOR_OSM_TILES", server.base_url());
        return std::make_unique<TileStore>(map::window::osm_source(), map::window::map_http_options());
    }
    // Frames until the tile is in or has failed (5 s at most).
    static TileStore::Entry& settle(TileStore& s, map::slippy::TileId id, TileStore::Clock::time_point now) {
        // Two clocks are in play: `now` is the frozen time the store sees, while the 5 s limit
        // runs on real time. Waiting here therefore never moves the store closer to a retry.
        TileStore::Entry* e = &s.want(id, now);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            s.poll(now);
            // The entry is looked up afresh on each pass, so the loop does not rely on its address
            // surviving poll(). After a timeout neither ready nor retry_at is set, and the
            // caller's checks have to catch that.
            e = &s.want(id, now);
            // Settling a failed tile a second time counts on want() clearing the old retry_at once
            // it is due; a leftover value would end the loop before the new reply could arrive.
            if (e->ready || e->retry_at) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return *e;
    }
    std::optional<test_support::ScopedEnv> host_;
};

const map::slippy::TileId kTile = map::slippy::tile_of(0.8746, 47.1832, 16);

TEST_F(MapTiles, FirstViewDownloadsThenTheDiskCacheServesTheNextRun) {
    FakeHttpServer server([](const FakeRequest&) {
        return test_support::reply(200, png(256, 200), {{"Content-Type", "image/png"}});
    });
    {
        // This store lives only in the inner block, so the later hit through `again` cannot come
        // from its memory.
        auto s = store(server);
        const auto now = TileStore::Clock::now();
        TileStore::Entry& e = settle(*s, kTile, now);
        ASSERT_TRUE(e.ready);
        ASSERT_TRUE(e.image);
        EXPECT_EQ(e.width, 256);
        EXPECT_EQ(e.image->rgba[0], 200);
        // The PNG was written with three channels; the decoded image has four, with alpha filled
        // in as opaque.
        EXPECT_EQ(e.image->rgba[3], 255);
    }
    // Fatal on mismatch, since front() on an empty list would be undefined.
    ASSERT_EQ(server.request_count(), 1u);
    const FakeRequest r = server.requests().front();
    EXPECT_EQ(r.path, "/16/" + std::to_string(kTile.x) + "/" + std::to_string(kTile.y) + ".png");
    EXPECT_EQ(net::find_header(r.headers, "User-Agent").value_or(""), map::window::user_agent());
    // Seven characters up to the slash, four digits and a space make the 12 compared; build 987
    // must read as 0987.
    EXPECT_EQ(map::window::user_agent().substr(0, 12),
              "Velkor/" + std::string(VELKOR_BUILD_NUMBER < 1000 ? "0" : "") +
                  std::to_string(VELKOR_BUILD_NUMBER) + " ");
    const fs::path cached = home_ / ".velkor" / "tiles" / "velkor-tiles-1" / "osm" / "16" /
                            std::to_string(kTile.x) / (std::to_string(kTile.y) + ".tile");
    ASSERT_TRUE(fs::is_regular_file(cached));
    struct stat st {};
    ASSERT_EQ(::stat((home_ / ".velkor" / "tiles").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the owner alone may enter the
    // cache folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Same home, a new run: the tile comes from the disk without a request.
    auto again = store(server);
    EXPECT_TRUE(settle(*again, kTile, TileStore::Clock::now()).ready);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(MapTiles, WithoutAHomeTilesComeAndNothingIsWritten) {
    // Must come before store(), which builds the options. home_ still holds the path, so the last
    // check can look there for stray files.
    sys::platform::unset_env("HOME");
    FakeHttpServer server([](const FakeRequest&) { return test_support::reply(200, png(256, 10)); });
    EXPECT_FALSE(map::window::map_http_options().cache_dir);
    auto s = store(server);
    EXPECT_TRUE(settle(*s, kTile, TileStore::Clock::now()).ready);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(fs::exists(home_ / ".velkor"));
}

TEST_F(MapTiles, BusyServerIsAskedAgainLaterAndNeverCached) {
    // Atomic because the server answers while the test thread waits in settle(), so the handler
    // reads it from another thread.
    std::atomic<int> status{503};
    FakeHttpServer server([&](const FakeRequest&) {
        return status == 200 ? test_support::reply(200, png(256, 1)) : test_support::reply(status, "busy");
    });
    auto s = store(server);
    // Later times are offsets from t0 handed to the store, so the test crosses the retry delay
    // without really waiting for it.
    const auto t0 = TileStore::Clock::now();
    TileStore::Entry& failed = settle(*s, kTile, t0);
    EXPECT_FALSE(failed.ready);
    ASSERT_TRUE(failed.retry_at);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(fs::exists(home_ / ".velkor" / "tiles" / "velkor-tiles-1" / "osm"))
        << "an error body is no tile";
    // Not before its retry time; asked again after it.
    s->want(kTile, t0 + std::chrono::seconds(5));
    // Gives a request sent too early time to reach the server; without the pause the count could
    // still be 1 merely because it had not arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.request_count(), 1u);
    status = 200;
    // With no request at 5 s and one at 11 s, the retry time must lie between the two.
    EXPECT_TRUE(settle(*s, kTile, t0 + std::chrono::seconds(11)).ready);
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(MapTiles, OversizedOrBrokenBodiesAreRefused) {
    struct Case {
        const char* what;
        std::string body;
    };
    // The 2048 px picture is one flat colour and compresses far below 4 MiB, so its dimensions are
    // what is tested; the 'x' body is 5,242,880 bytes. In the last case offset 33 is just past the
    // 8-byte signature and the 25-byte header chunk, and the explicit length 12 is needed because
    // the literal starts with zero bytes.
    const Case cases[] = {
        {"2048 px a side", png(2048, 5)},
        {"not an image", "<html>nope</html>"},
        {"over 4 MiB", std::string(5u << 20, 'x')},
        // The decoder would copy that chunk to a buffer it has not made yet.
        {"image data starting with an empty chunk",
         png(256, 5).insert(33, std::string("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12))},
    };
    for (const Case& c : cases) {
        FakeHttpServer server([&](const FakeRequest&) { return test_support::reply(200, c.body); });
        auto s = store(server);
        TileStore::Entry& e = settle(*s, kTile, TileStore::Clock::now());
        EXPECT_FALSE(e.ready) << c.what;
        EXPECT_TRUE(e.retry_at) << c.what;
        // All cases ask for the same tile under the same home, so a body wrongly kept by one would
        // also be served from disk to the next.
        EXPECT_FALSE(fs::exists(home_ / ".velkor" / "tiles" / "velkor-tiles-1" / "osm" / "16")) << c.what;
    }
    EXPECT_TRUE(map::window::decode_tile(std::vector<std::uint8_t>{}) == std::nullopt);
}

TEST(TilePaths, NamesComeFromIntegersAndTheSourceId) {
    map::window::HttpOptions o;
    o.cache_dir = "/c";
    map::window::TileSourceSpec s = map::window::esri_source();
    // The id is given as zoom, x, y, but this source's address puts y before x: {3, 4, 5} ends in
    // 3/5/4. The cache path below keeps x first for the same tile, 3/4/5.
    EXPECT_EQ(map::window::tile_url(s, {3, 4, 5}).substr(s.base.size()),
              "/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/5/4");
    s.id = "../../etc";
    // Dots and slashes are gone from the id, leaving "etc", so the path stays below the cache
    // folder.
    EXPECT_EQ(map::window::tile_cache_path(o, s, {3, 4, 5}), fs::path("/c/etc/3/4/5.tile"));
    // Default options carry no cache folder, hence no path at all.
    EXPECT_FALSE(map::window::tile_cache_path({}, s, {3, 4, 5}));
}

}  // namespace

// A tile that cannot be had leaves the reason for the map to show, until a tile comes.
TEST_F(MapTiles, AFailureSaysWhyUntilATileComes) {
    std::atomic<int> status{503};
    FakeHttpServer server([&](const FakeRequest&) {
        return status == 200 ? test_support::reply(200, png(256, 1)) : test_support::reply(status, "busy");
    });
    auto s = store(server);
    EXPECT_FALSE(s->last_failure());
    const auto t0 = TileStore::Clock::now();
    EXPECT_FALSE(settle(*s, kTile, t0).ready);
    ASSERT_TRUE(s->last_failure());
    EXPECT_EQ(s->last_failure()->now(), "HTTP 503");
    status = 200;
    EXPECT_TRUE(settle(*s, kTile, t0 + std::chrono::seconds(11)).ready);
    // The successful tile has cleared the reason, not just the entry's own state.
    EXPECT_FALSE(s->last_failure());
    // Nothing listening (offline): the connection's own error.
    host_->set("VELKOR_OSM_TILES", test_support::kNoTiles);
    TileStore offline(map::window::osm_source(), map::window::map_http_options());
    const map::slippy::TileId elsewhere = map::slippy::tile_of(0.8746, 47.1832, 15);  // not in the disk cache
    EXPECT_FALSE(settle(offline, elsewhere, t0).ready);
    ASSERT_TRUE(offline.last_failure());
    EXPECT_FALSE(offline.last_failure()->empty());
    // No reply came, so there is no status to report, unlike the 503 above.
    EXPECT_FALSE(offline.last_failure()->now().starts_with("HTTP")) << offline.last_failure()->now();
}

// Why a tile failed, made while the interface is in French, reads in English after a switch
// and in French again: the client's words as much as the store's.
TEST_F(MapTiles, AFailureReadsInTheLanguageInForce) {
    struct Case {
        const char* what;
        std::function<FakeReply()> answer;  // none: nothing listens
        const char* fr;
        const char* en;
    };
    // The expected texts are fragments searched for in the message. Those ending in "(detail: "
    // stop there because what follows may vary.
    const std::vector<Case> cases = {
        {"reply cut short",
         [] {
             FakeReply r = test_support::reply(200, png(256, 3));
             r.cut_after = 10;
             return r;
         },
         "réponse interrompue", "reply cut short (detail: "},
        {"not an image", [] { return test_support::reply(200, "<html>busy</html>"); },
         "la réponse n'est pas une image", "the reply is not an image"},
        {"nothing listening", nullptr, "connexion impossible", "could not connect (detail: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FakeHttpServer> server;
        // An empty std::function tests false, so the nullptr case starts no server and takes the
        // address where nothing listens.
        if (c.answer) server.emplace([&](const FakeRequest&) { return c.answer(); });
        host_->set("VELKOR_OSM_TILES", server ? server->base_url() : std::string(test_support::kNoTiles));
        // Declared outside the French block so that the store and its recorded failure outlive the
        // language they were made in.
        std::optional<TileStore> s;
        {
            sys::ScopedLanguage fr(sys::Lang::Fr);
            s.emplace(map::window::osm_source(), map::window::map_http_options());
            EXPECT_FALSE(
                settle(*s, map::slippy::tile_of(0.8746, 47.1832, 14), TileStore::Clock::now()).ready);
        }
        ASSERT_TRUE(s->last_failure());
        // The second French pass shows that reading the message in English did not alter what was
        // stored.
        for (const sys::Lang lang : {sys::Lang::Fr, sys::Lang::En, sys::Lang::Fr}) {
            sys::ScopedLanguage in(lang);
            const std::string text = s->last_failure()->now();
            const bool en = lang == sys::Lang::En;
            EXPECT_NE(text.find(en ? c.en : c.fr), std::string::npos) << text;
            // The other language's fragment must be absent too, which catches a message that mixes
            // both.
            EXPECT_EQ(text.find(en ? c.fr : c.en), std::string::npos) << text;
        }
    }
}
