// The 3D Render window through App::update with scripted input: opened from the Windows menu,
// a model imported through the file dialog, its rows, a load failure shown, "Sol 3D" and the
// georeference written once the edit has settled.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "analysis/laps.hpp"
#include "app/mod.hpp"
#include "app/start_up.hpp"
#include "app/workspace/espace.hpp"
#include "imgui_internal.h"
#include "scene3d/georef.hpp"
#include "scene3d/render_state.hpp"
#include "system/platform.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;

namespace {

Recording gps_recording() {
    Recording r;
    r.source = "run.csv";
    Channel lat, lng, speed;
    lat.name = "gps_lat", lng.name = "gps_lng", speed.name = "gps_speed_kmh";
    for (int i = 0; i < 200; ++i) {
        r.time.push_back(i * 0.1);
        lat.values.push_back(45 + i * 1e-5);
        lng.values.push_back(5);
        speed.values.push_back(40);
    }
    r.channels = {lat, lng, speed};
    return r;
}

std::string splat_bytes(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        const float f[6] = {static_cast<float>(i), 0, 0, 0.5f, 0.5f, 0.5f};
        char rec[32];
        std::memcpy(rec, f, 24);
        const unsigned char tail[8] = {200, 200, 200, 255, 255, 128, 128, 128};
        std::memcpy(rec + 24, tail, 8);
        out.append(rec, 32);
    }
    return out;
}

class Render3dWindowTest : public app_test::AppInputFixture {
  protected:
    Render3dWindowTest() : AppInputFixture({1400, 900}) {}
    void SetUp() override {
        HomeFixture::SetUp();
        answer_dialogs();
    }
    // The GPS recording installed and the window open, drawn twice.
    std::unique_ptr<app::App> with_window_open() {
        auto a = std::make_unique<app::App>();
        a->about.open = false;
        a->install_session(gps_recording());
        a->render3d->open = true;
        frame(*a);
        frame(*a);
        return a;
    }
    // Frames until the window has no loader pending.
    void settle(app::App& a) {
        for (int i = 0; i < 300 && (a.render3d->splat_rx || a.render3d->mesh_rx); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            frame(a);
        }
        frame(a);
    }
};

}  // namespace

TEST_F(Render3dWindowTest, OpenImportPlaceAndFail) {
    auto a = std::make_unique<app::App>();
    a->about.open = false;
    a->install_session(gps_recording());
    frame(*a);
    ASSERT_TRUE(click_text(*a, "Fenêtres"));
    frame(*a);
    ASSERT_TRUE(click_text(*a, "3D Render…"));
    frame(*a);
    frame(*a);
    EXPECT_TRUE(a->render3d->open);
    EXPECT_TRUE(
        shown("Importez un environnement 3D — .ply (3DGS), .splat, ou .obj texturé — puis placez-le "
              "géographiquement : la trace GPS et la voiture (curseur) se rejouent dedans."));
    EXPECT_FALSE(shown("Géoréf"));
    EXPECT_TRUE(shown("00:00,00"));
    EXPECT_TRUE(shown("00:19,90"));
    // The track and its car: the overlay's speed reads the channel.
    EXPECT_FALSE(a->render3d->track.smooth_p.empty());
    EXPECT_TRUE(a->render3d->car_pos);
    EXPECT_TRUE(shown("40"));
    EXPECT_TRUE(shown("glisser : orbite — Maj/droit : déplacer — molette : distance"));

    // Import through the dialog: one filter over the three extensions.
    const fs::path model = home_ / "scan" / "site.splat";
    fs::create_directories(model.parent_path());
    std::ofstream(model, std::ios::binary) << splat_bytes(4000);
    answer = std::optional<fs::path>(model);
    ASSERT_TRUE(click_text(*a, "Importer…"));
    ASSERT_FALSE(asked.empty());
    ASSERT_EQ(asked.back().filters.size(), 1u);
    EXPECT_EQ(asked.back().filters[0].name, "Modèle 3D");
    EXPECT_EQ(asked.back().filters[0].extensions, (std::vector<std::string>{"ply", "splat", "obj"}));
    settle(*a);
    ASSERT_TRUE(a->render3d->scene) << (a->render3d->error ? a->render3d->error->now() : std::string());
    EXPECT_TRUE(shown("Géoréf"));
    EXPECT_TRUE(shown("Poser sur la trace"));
    EXPECT_TRUE(shown("4 k / 4 k"));
    EXPECT_TRUE(shown("metadata.xml…"));
    EXPECT_FALSE(
        shown("Importez un environnement 3D — .ply (3DGS), .splat, ou .obj texturé — puis placez-le "
              "géographiquement : la trace GPS et la voiture (curseur) se rejouent dedans."));
    EXPECT_EQ(a->render3d->georef.lat, 45);  // the track's first fix
    // The CPU path (no GPU renderer here) draws the splats once an order has come.
    for (int i = 0; i < 20 && a->render3d->cpu_order.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        frame(*a);
    }
    EXPECT_EQ(a->render3d->cpu_order.size(), 4000u);
    EXPECT_TRUE(a->render3d->splat_gpu_unavailable);

    // The ground grid comes from its worker; "Sol 3D" off and on again asks for a new one.
    for (int i = 0; i < 300 && !a->render3d->ground_grid; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frame(*a);
    }
    ASSERT_TRUE(a->render3d->ground_grid);
    ASSERT_TRUE(click_text(*a, "Sol 3D"));
    EXPECT_FALSE(a->render3d->ground);
    frame(*a);
    ASSERT_TRUE(click_text(*a, "Sol 3D"));
    EXPECT_TRUE(a->render3d->ground);

    // "Poser sur la trace" after a move: back on the first fix, written once settled.
    a->render3d->georef.lat = 45.001;
    frame(*a);
    ASSERT_TRUE(click_text(*a, "Poser sur la trace"));
    EXPECT_EQ(a->render3d->georef.lat, 45);
    for (int i = 0; i < 40 && a->render3d->georef_save_pending; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        frame(*a);
    }
    const auto saved = scene3d::splat_window::load_georef(model);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->lat, 45);

    // A corrupt file: its text on the error line, the loaded scene kept.
    const fs::path bad = home_ / "bad.ply";
    std::ofstream(bad, std::ios::binary) << "ply\nformat ascii 1.0\n";
    answer = std::optional<fs::path>(bad);
    ASSERT_TRUE(click_text(*a, "Importer…"));
    settle(*a);
    ASSERT_TRUE(a->render3d->error);
    EXPECT_TRUE(shown(a->render3d->error->now()));
    EXPECT_TRUE(a->render3d->scene);
    // Closing the window keeps the model.
    a->render3d->open = false;
    frame(*a);
    EXPECT_TRUE(a->render3d->scene);
}

// The window stays inside the area the frame gives its floating windows, and replays on the
// recording's own times: in compare mode on lap 2 the display cursor at 0 is the lap's start.
TEST_F(Render3dWindowTest, KeptInsideTheAreaAndOnTheRecordingsTimes) {
    auto a = with_window_open();
    ImGuiWindow* win = ImGui::FindWindowByName("3D Render###splat_window");
    ASSERT_TRUE(win);
    win->Pos = ImVec2(-300, -200);
    win->Size = ImVec2(5000, 4000);
    win->SizeFull = win->Size;
    frame(*a);
    frame(*a);
    const app::espace::Rect area = app::espace::central_rect();
    EXPECT_GE(win->Pos.x, area.x);
    EXPECT_GE(win->Pos.y, area.y);
    EXPECT_LE(win->Pos.x + win->Size.x, area.x + area.w + 0.5f);
    EXPECT_LE(win->Pos.y + win->Size.y, area.y + area.h + 0.5f);

    a->cursor = 0;
    frame(*a);
    EXPECT_TRUE(shown("00:00,00"));
    a->laps = {{1, 0.0, 12.0}, {2, 12.0, 19.9}};
    a->compare_mode = true;
    a->toggle_compared(app::CompareKey{std::nullopt, 1});
    frame(*a);
    frame(*a);
    EXPECT_EQ(a->cursor, 0);
    EXPECT_TRUE(shown("00:12,00")) << "the window's time row reads the recording's time";
    // Played for a moment: the shared cursor moves by what the replay advanced, shift removed.
    a->render3d->playing = true;
    frame(*a);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    frame(*a);
    a->render3d->playing = false;
    frame(*a);  // the replay's move of the cursor is taken as the next frame starts
    EXPECT_GT(a->cursor, 0.1);
    EXPECT_LT(a->cursor, 5.0);
}

// At four frames a second the overlay's counter reads about 4 img/s, what was measured, not a
// floor of 10.
class Render3dCounter : public app_test::HomeFixture {};

TEST_F(Render3dCounter, TheFrameCounterShowsTheRateMeasured) {
    app::App a;
    a.about.open = false;
    a.install_session(gps_recording());
    tarsk_test::Harness h({}, {1400, 900}, 0.25f);
    a.render3d->open = true;
    for (int i = 0; i < 80; ++i) h.frame([&] { a.update(h.ctx()); });
    EXPECT_NEAR(a.render3d->fps, 4.0, 0.3);
}

// Replaying, every frame shows one instant: the 3D Render window's time and the status bar's.
TEST_F(Render3dWindowTest, ReplayingTheWindowAndTheStatusBarShowOneInstant) {
    auto a = with_window_open();
    a->cursor = 2.0;
    a->render3d->playing = true;
    const auto seconds = [](std::string s) {
        std::replace(s.begin(), s.end(), ',', '.');
        return s;
    };
    int compared = 0;
    for (int k = 0; k < 8; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        frame(*a);
        std::optional<double> status, window;
        for (const tarsk::paint::DrawnText& t : h.texts()) {
            if (t.text.starts_with("t = ")) status = std::stod(seconds(t.text.substr(4)));
            // "mm:ss,cc": the cursor's time, drawn before the replay's end.
            if (!window && t.text.size() == 8 && t.text[2] == ':' && t.text[5] == ',')
                window = std::stoi(t.text.substr(0, 2)) * 60.0 + std::stod(seconds(t.text.substr(3)));
        }
        ASSERT_TRUE(status && window) << "frame " << k;
        EXPECT_NEAR(*window, *status, 0.0051) << "frame " << k;
        ++compared;
    }
    a->render3d->playing = false;
    EXPECT_EQ(compared, 8);
    EXPECT_GT(a->cursor, 2.2) << "the replay ran";
}
