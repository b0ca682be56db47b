// A camera MP4 opened as a data file in the real window: its channels fill the panel and its
// GPS track the map.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "camera_fixtures.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/open_now.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

// The clip is written first and opened once the window is running, then the map is opened and the
// frame buffer saved; the program's state is checked after the event loop has returned.
TEST(CameraWindow, OpenedCameraFileShowsChannelsAndTrack) {
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const gui_test::ShotHome shot_home("camera");
    const fs::path& home = shot_home.dir;
    const fs::path clip = home / "GX010001.MP4";
    camfx::write(clip.string(), camfx::gps9_camera_mp4(60));

    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    // Declared outside the creator because the frame function and after_render both refer to it,
    // and the checks at the end read it after run_native returns.
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    control.max_frames = 14;
    bool written = false;
    control.after_render = [&](int frame) {
        if (frame == 2) app_test::open_now(a, clip);  // what the File menu's open does with the chosen path
        // Two frames after the open; a map that is already there is kept.
        if (frame == 4 && !a->map) a->open_gps_map();
        // Eight frames after the map step, which leaves time for it to be drawn, and still within
        // the 14 frames allowed.
        if (frame != 12) return;
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        // Four bytes a pixel and no padding between rows: a row of 100 pixels takes 400 bytes.
        // stbi_write_png returns 0 on failure.
        written = stbi_write_png((out / "camera-file.png").c_str(), img.width, img.height, 4,
                                 img.pixels.data(), img.width * 4) != 0;
    };
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->session);
    EXPECT_FALSE(a->error_text.has_value());
    EXPECT_EQ(a->session->channels.front().name, "gps_lat");
    EXPECT_TRUE(a->map.has_value());
    EXPECT_TRUE(written);
}
