// The 3D view in the real window on the sample run: every web host pointed at a fake server on
// the loopback address (map tiles, elevation grid, buildings), the view opened from its state as
// the Windows menu does, and the lap driven by playback, with screenshots along it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "analysis/laps.hpp"
#include "app/mod.hpp"
#include "app_shots.hpp"
#include "scene3d/view3d_state.hpp"
#include "support/fake_http_server.hpp"
#include "support/view3d_web.hpp"

namespace {

// Blocks beside the track: every 25th valid fix, 22 m to the right of the way the car goes.
std::string buildings_beside(const Recording& rec) {
    // Without both position channels the answer is a valid list with no buildings, so the caller
    // gets no block rather than an error.
    const auto lat = recording::data::channel_index_exact(rec, "gps_lat");
    const auto lon = recording::data::channel_index_exact(rec, "gps_lng");
    if (!lat || !lon) return R"({"elements":[]})";
    const auto& la = rec.channels[*lat].values;
    const auto& lo = rec.channels[*lon].values;
    // Metres per degree of latitude: the earth's radius times the radians in a degree, about
    // 111319.5. A degree of longitude is shorter by the cosine of the latitude, hence the factor c
    // below.
    constexpr double M = 6378137.0 * 0.017453292519943295;
    std::vector<std::size_t> fixes;
    // Indices are kept rather than positions, so both channels can be read at the same sample. A
    // latitude of exactly 0 counts as no fix.
    for (std::size_t i = 0; i < la.size() && i < lo.size(); ++i)
        if (std::isfinite(la[i]) && std::isfinite(lo[i]) && la[i] != 0) fixes.push_back(i);
    std::string out = R"({"version":0.6,"elements":[)";
    int n = 0;
    // Goes through fixes 200, 450, 700 and so on, leaving out 200 at either end. Adding to k
    // rather than subtracting from the unsigned size keeps a short recording from wrapping round,
    // and the bound also keeps k + 100 in range.
    for (std::size_t k = 200; k + 200 < fixes.size(); k += 250) {
        // The heading comes from the fix 100 further on.
        const std::size_t i = fixes[k], j = fixes[k + 100];
        const double c = std::cos(la[i] * 0.017453292519943295);
        double e = (lo[j] - lo[i]) * M * c, nn = (la[j] - la[i]) * M;
        const double len = std::hypot(e, nn);
        // A car that has moved less than a metre gives no usable heading, and the division below
        // could be by zero.
        if (len < 1) continue;
        e /= len, nn /= len;
        // Centre 22 m to the right, a 14 × 9 m block along the track.
        const double ce = 22 * nn, cn = -22 * e;
        // Offsets from the centre in metres, first along the heading, then to its right. Heading
        // north (e = 0, nn = 1) the centre lies 22 m east, and the corner (-7, -4.5) falls 17.5 m
        // east and 7 m south of the fix.
        const double corners[4][2] = {{-7, -4.5}, {7, -4.5}, {7, 4.5}, {-7, 4.5}};
        std::string geometry;
        // Five points for four corners: q = 4 repeats the first one, which closes the outline.
        for (int q = 0; q <= 4; ++q) {
            const auto& p = corners[q % 4];
            const double pe = ce + p[0] * e + p[1] * nn, pn = cn + p[0] * nn - p[1] * e;
            geometry += fmt::format("{}{{\"lat\":{:.8f},\"lon\":{:.8f}}}", q ? "," : "", la[i] + pn / M,
                                    lo[i] + pe / (M * c));
        }
        // Doubled braces print as single ones. The tags alternate, so the first block gives its
        // height in metres and the second its number of levels.
        out += fmt::format(
            "{}{{\"type\":\"way\",\"id\":{},\"geometry\":[{}],\"tags\":{{\"building\":\"yes\",{}}}}}",
            n ? "," : "", n + 1, geometry, n % 2 ? "\"building:levels\":\"3\"" : "\"height\":\"6 m\"");
        // Counts blocks written, not fixes visited, so a skipped fix leaves neither a stray comma
        // nor a gap in the ids.
        ++n;
    }
    return out + "]}";
}

// As many heights as latitudes asked for, rising 3 m every 100 m northwards.
std::string elevations(const std::string& path) {
    const auto at = path.find("latitude=");
    const auto end = path.find('&', at);
    if (at == std::string::npos) return "{}";
    // The 9 is the length of "latitude="; the list runs to the next parameter or, if there is
    // none, to the end of the path.
    std::string list = path.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
    std::string body = R"({"elevation":[)";
    std::size_t start = 0;
    for (int k = 0;; ++k) {
        // The commas between latitudes may come percent-encoded or plain; the encoded form is
        // looked for first.
        const std::size_t comma =
            list.find("%2C", start) != std::string::npos ? list.find("%2C", start) : list.find(',', start);
        const double v = std::atof(list.substr(start, comma - start).c_str());
        // Height depends on latitude alone: 100 m at 47.18, and about 103.34 m at 47.181, which is
        // 111.32 m further north.
        body += fmt::format("{}{:.2f}", k ? "," : "", 100.0 + (v - 47.18) * 111320.0 * 0.03);
        if (comma == std::string::npos) break;
        // Steps over three characters for an encoded comma, one for a plain comma.
        start = comma + (list.compare(comma, 3, "%2C") == 0 ? 3 : 1);
    }
    return body + "]}";
}

}  // namespace

TEST(View3dWindow, LapDrivenOverTiledGroundWithBuildingsScreenshots) {
    gui_test::ShotHome home("view3d-window");
    const std::string grass = view3d_test::png_checker(256, 32, {96, 140, 72}, {118, 160, 88});
    const std::string field = view3d_test::png_checker(256, 64, {170, 150, 104}, {150, 132, 92});
    // Guards the buildings answer and the three counters, which the server's handler shares with
    // the frame callback and the closing checks.
    std::mutex m;
    std::string buildings = R"({"elements":[]})";
    int tile_requests = 0, building_requests = 0, elevation_requests = 0;
    test_support::FakeHttpServer server([&](const test_support::FakeRequest& r) {
        std::lock_guard lock(m);
        if (r.path.starts_with("/api/interpreter")) {
            ++building_requests;
            return test_support::reply(200, buildings, {{"Content-Type", "application/json"}});
        }
        if (r.path.starts_with("/v1/elevation")) {
            ++elevation_requests;
            return test_support::reply(200, elevations(r.path), {{"Content-Type", "application/json"}});
        }
        ++tile_requests;
        // The choice hangs on the path alone, so a tile asked for twice in a run gets the same
        // picture both times.
        const bool odd = std::hash<std::string>{}(r.path) % 3 == 0;
        return test_support::reply(200, odd ? field : grass, {{"Content-Type", "image/png"}});
    });
    // Declared after the server because it needs its address, and so destroyed before it.
    view3d_test::Hosts hosts(server.base_url());

    double lap_start = 0, lap_end = 0, last_cursor = 0;
    // shots counts the stages passed and steers the script; written adds up what shoot returned,
    // so a failed picture shows in the closing check without holding up the lap.
    int opened_at = -1, shots = 0, written = 0;
    bool loaded = false;
    std::size_t building_count = 0;
    std::string errors;
    std::chrono::steady_clock::time_point opened_time;
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped, gui_test::sample_app,
        [&](int frame, app::App& a) {
            if (!a.session) return;
            if (opened_at < 0) {
                {
                    // The answer must be in place before the view opens below, or the first
                    // request could get the empty list. The block lets go of the lock at once.
                    std::lock_guard lock(m);
                    buildings = buildings_beside(*a.session);
                }
                // The lap: the second one when there are laps, else the middle of the run.
                if (a.laps.size() >= 2) {
                    lap_start = a.laps[1].start, lap_end = a.laps[1].end;
                } else {
                    lap_start = a.session->time.front() + 60, lap_end = lap_start + 90;
                }
                a.cursor = lap_start;
                a.view3d->open = true;  // what the Windows menu's "Vue 3D…" does
                opened_at = frame;
                opened_time = std::chrono::steady_clock::now();
                return;
            }
            scene3d::Scene3dWindow& v = *a.view3d;
            // The frames go on while the workers run; these waits only give them time.
            if (!loaded) {
                // Loading is over only when ground, buildings and relief are all there and no
                // worker is running.
                if (v.ground_texture && v.buildings && v.heightmap && !scene3d::worker_running(v)) {
                    loaded = true;
                    building_count = v.buildings->buildings.size();
                } else if (std::chrono::steady_clock::now() - opened_time < std::chrono::seconds(120)) {
                    // After 120 s this wait is given up and the lap goes on with loaded still
                    // false, so the check after the run reports it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return;
                }
            }
            if (shots == 0) {
                written += gui_test::shoot("view3d-lap-start.png");
                ++shots;
                v.speed = 6;
                v.playing = true;
                last_cursor = a.cursor;
                return;
            }
            // Real time passes between frames, so playback moves the car along the lap; at a
            // third and two thirds of it playback pauses until the ground around the car came.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            // Share of the lap done: for a lap from 100 s to 190 s, a cursor at 130 s gives 0.333,
            // just past the first mark.
            const double done = (a.cursor - lap_start) / (lap_end - lap_start);
            const double mark = shots == 1 ? 0.33 : 0.66;
            if (shots < 3 && done > mark) {
                // With playback paused the cursor stays past the mark, so later frames come back
                // here until the ground texture's origin is within 40 m of the car and the workers
                // rest.
                v.playing = false;
                const auto car = scene3d::position_at(v, *a.session, a.cursor);
                const bool ground_here =
                    car && v.ground_texture && scene3d::distance_m(v.ground_origin, *car) < 40;
                if (ground_here && !scene3d::worker_running(v)) {
                    written +=
                        gui_test::shoot(shots == 1 ? "view3d-lap-third.png" : "view3d-lap-two-thirds.png");
                    ++shots;
                    v.playing = true;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                }
            }
            // A standing error is added again in each frame that gets here; the check only asks
            // that the text is empty.
            if (v.ground_error) errors += "ground: " + v.ground_error->now() + "\n";
            if (v.relief_error) errors += "relief: " + v.relief_error->now() + "\n";
            if (v.buildings_error) errors += "buildings: " + v.buildings_error->now() + "\n";
            // Kept outside the callback because the stop condition is not handed the app.
            last_cursor = a.cursor;
        },
        [&] { return shots >= 3 && last_cursor > lap_start + 0.75 * (lap_end - lap_start); });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(loaded);
    EXPECT_GT(building_count, 3u);
    EXPECT_EQ(errors, "");
    EXPECT_GT(last_cursor, lap_start + 0.7 * (lap_end - lap_start));
    EXPECT_GE(written, 3);
    // The server is still alive here, so its counters are read under the lock.
    std::lock_guard lock(m);
    EXPECT_GE(tile_requests, 9);
    EXPECT_GE(building_requests, 1);
    EXPECT_GE(elevation_requests, 3);
}

// The workers' failures made while the interface is in French, drawn over the view in English
// once Affichage → Langue → English is chosen: every service answers with what its reader
// refuses.
TEST(View3dWindow, FailuresMadeInFrenchDrawnInEnglishAfterTheSwitch) {
    gui_test::ShotHome home("view3d-failures");
    test_support::FakeHttpServer server([](const test_support::FakeRequest& r) {
        // The status is 200, so the failure has to come from reading the body.
        if (r.path.starts_with("/api/interpreter") || r.path.starts_with("/v1/elevation"))
            return test_support::reply(200, "<html>busy</html>", {{"Content-Type", "text/html"}});
        return test_support::reply(200, "not a picture", {{"Content-Type", "image/png"}});
    });
    view3d_test::Hosts hosts(server.base_url());
    int opened_at = -1, switched_at = -1, written = 0;
    std::chrono::steady_clock::time_point opened_time;
    std::string french, english;
    // Relief, buildings, ground: the expected texts below rely on this order. The text is made
    // anew at each call, so the same stored errors read differently after the switch.
    const auto lines = [](const scene3d::Scene3dWindow& v) {
        std::string out;
        for (const auto& e : {v.relief_error, v.buildings_error, v.ground_error})
            if (e) out += e->now() + "\n";
        return out;
    };
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped, gui_test::sample_app,
        [&](int frame, app::App& a) {
            if (!a.session) return;
            scene3d::Scene3dWindow& v = *a.view3d;
            if (opened_at < 0) {
                // Set before the view opens, so that the failures arise while French is the
                // language.
                a.lang = sys::Lang::Fr;
                a.cursor = a.session->time.front() + 60;
                v.open = true;
                opened_at = frame;
                opened_time = std::chrono::steady_clock::now();
                return;
            }
            if (switched_at < 0) {
                const bool failed =
                    v.relief_error && v.buildings_error && v.ground_error && !scene3d::worker_running(v);
                // If the three failures are not all there after 120 s, the script goes on with
                // what it has; with none at all, the stop condition's second half ends the run.
                if (!failed && std::chrono::steady_clock::now() - opened_time < std::chrono::seconds(120)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return;
                }
                french = lines(v);
                written += gui_test::shoot("view3d-failures-french.png");
                a.lang = sys::Lang::En;  // what Affichage → Langue → English does
                switched_at = frame;
                return;
            }
            // Leaves a full frame between the switch and the picture: switched in frame 50, read
            // in frame 52.
            if (frame >= switched_at + 2) {
                english = lines(v);
                written += gui_test::shoot("view3d-failures-english.png");
            }
        },
        [&] { return !english.empty() || (switched_at >= 0 && french.empty()); });
    ASSERT_TRUE(ran);
    // Only the program's own words change with the language; the parser's reason is the same in
    // both texts.
    EXPECT_EQ(
        french,
        "Réponse illisible : expected value at line 1 column 1\nréponse illisible : expected value at line 1 "
        "column 1\naucune tuile carto\n");
    EXPECT_EQ(english,
              "Unreadable response: expected value at line 1 column 1\nunreadable response: expected value "
              "at line 1 "
              "column 1\nno map tile\n");
    EXPECT_EQ(written, 2);
}
