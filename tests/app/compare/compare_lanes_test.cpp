// Compared laps in the video window, headless: files read for comparison bring the video that
// goes with them, one lane per compared lap that has one, each on its own lap at the cursor.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/compare/comparaison.hpp"
#include "app/file_chooser.hpp"
#include "app/home_fixture.hpp"
#include "app/mod.hpp"
#include "app/start_up.hpp"
#include "folder/analyse_dossier.hpp"
#include "recording/qrn.hpp"
#include "tarsk/harness.hpp"
#include "video/lanes.hpp"
#include "video/window.hpp"

namespace fs = std::filesystem;
using app::CompareKey;

namespace {

constexpr double kEpoch = 1.7e9;

// 0 to 8 s at 10 Hz with a speed channel, cut into two laps at 4 s by the app's settings.
Recording run(const fs::path& source, std::optional<double> epoch) {
    Recording rec;
    rec.source = source.string();
    rec.epoch_utc = epoch;
    Channel speed;
    speed.name = "speed";
    for (int i = 0; i <= 80; ++i) {
        rec.time.push_back(i * 0.1);
        speed.values.push_back(50.0 + i);
    }
    rec.channels.push_back(std::move(speed));
    return rec;
}

class CompareLanes : public app_test::HomeFixture {
  protected:
    void SetUp() override {
        HomeFixture::SetUp();
        a = std::make_unique<app::App>();
        ASSERT_TRUE(app_test::finish_start_up_open(*a, h));
        a->install_session(run(home_ / "run.csv", std::nullopt));
        a->lap_config.min_lap_s = 0.0;
        a->lap_config.manual = {4.0};
        a->compute_laps();
        ASSERT_EQ(a->laps.size(), 2u);
        a->show_video(VideoLink{std::nullopt, (home_ / "own.mp4").string(), 0.5, false});
        // Nothing is decoded here: every opening fails at once.
        a->video->opener =
            [](const fs::path&, std::uint32_t, double,
               std::optional<video::player::PictureBox>) -> video::window::Opener::result_type {
            return std::unexpected(sys::either("not here"));
        };
        a->compare_mode = true;
    }
    // Added through the compare worker, as "+ Add a file…" does.
    void add(const fs::path& path) {
        a->start_compare_add(path);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (a->poll_compare_add() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(a->pending_compare) << "the read never ended";
        ASSERT_FALSE(a->error_text) << *a->error_text;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) h.frame([&] { a->update(h.ctx()); });
    }
    const video::window::LaneDescriptor* lane(const std::vector<video::window::LaneDescriptor>& ds,
                                              const std::string& key) {
        for (const auto& d : ds)
            if (d.key == key) return &d;
        return nullptr;
    }

    tarsk_test::Harness h;
    std::unique_ptr<app::App> a;
};

}  // namespace

TEST_F(CompareLanes, ComparedFilesBringTheirVideosAndTheLanesFollowTheCursor) {
    // other.qrn recorded its video, which starts 1.5 s into the recording; plain.qrn has none;
    // card/paired.qrn is paired by its folder's link file with a video starting 2 s after it.
    recording::qrn::VideoLien lien;
    lien.file = "other.mp4";
    lien.rec_time_s = 1.5;
    ASSERT_TRUE(
        recording::qrn::save((home_ / "other.qrn").string(), run(home_ / "other.csv", kEpoch), {}, {}, lien));
    write(home_ / "other.mp4", "");
    ASSERT_TRUE(recording::qrn::save((home_ / "plain.qrn").string(), run(home_ / "plain.csv", kEpoch), {}, {},
                                     std::nullopt));
    const fs::path card = home_ / "card";
    fs::create_directories(card);
    ASSERT_TRUE(recording::qrn::save((card / "paired.qrn").string(), run(card / "paired.csv", kEpoch), {}, {},
                                     std::nullopt));
    write(card / "paired.mp4", "");
    folder::analyse_dossier::Correspondances c;
    c.qrn = {{"paired.qrn", kEpoch, kEpoch + 8, {}, {}}};
    c.videos = {{"paired.mp4", kEpoch + 2, kEpoch + 9, {}, folder::analyse_dossier::HeureSource::Camera}};
    c.liens = {{"paired.qrn", "paired.mp4"}};
    ASSERT_TRUE(folder::analyse_dossier::save_correspondances(c, card));

    add(home_ / "other.qrn");
    add(home_ / "plain.qrn");
    add(card / "paired.qrn");
    ASSERT_EQ(a->compare_files.size(), 3u);
    ASSERT_EQ(a->compare_files[0].laps.size(), 2u);
    EXPECT_FALSE(a->compare_files[1].video);
    a->toggle_compared(CompareKey{std::nullopt, 0});
    a->toggle_compared(CompareKey{0, 1});
    a->toggle_compared(CompareKey{1, 1});
    a->toggle_compared(CompareKey{2, std::nullopt});
    a->cursor = 1.0;

    std::vector<video::window::LaneDescriptor> ds = a->video_lanes();
    ASSERT_EQ(ds.size(), 3u) << "plain.qrn has no video, so no lane";
    const video::window::LaneDescriptor* own = lane(ds, "-:0");
    const video::window::LaneDescriptor* other = lane(ds, "0:1");
    const video::window::LaneDescriptor* paired = lane(ds, "2:-");
    ASSERT_TRUE(own && other && paired);
    EXPECT_EQ(own->link.path, (home_ / "own.mp4").string());
    EXPECT_EQ(own->label, "run.csv \u00b7 OUT");
    EXPECT_EQ(own->segment, std::optional(video::window::Segment{0.5, 4.5}));
    EXPECT_DOUBLE_EQ(own->wanted, 1.5);
    // other.qrn's lap 4–8 s, its video 1.5 s behind its data.
    EXPECT_EQ(other->link.path, (home_ / "other.mp4").string());
    EXPECT_EQ(other->label, "other.qrn \u00b7 IN");
    EXPECT_EQ(other->segment, std::optional(video::window::Segment{2.5, 6.5}));
    EXPECT_DOUBLE_EQ(other->wanted, 3.5);
    // The whole of paired.qrn: no lap span; its video's clock 2 s after the recording's.
    EXPECT_EQ(paired->link.path, (card / "paired.mp4").string());
    EXPECT_EQ(paired->label, "paired.qrn");
    EXPECT_FALSE(paired->segment);
    EXPECT_DOUBLE_EQ(paired->wanted, -1.0);
    EXPECT_NE(own->colour, other->colour);

    // The wanted times follow the cursor and each entry's time offset.
    a->cursor = 2.5;
    a->compare_list[1].offset = 0.25;
    ds = a->video_lanes();
    EXPECT_DOUBLE_EQ(lane(ds, "-:0")->wanted, 3.0);
    EXPECT_DOUBLE_EQ(lane(ds, "0:1")->wanted, 2.5 + 4.0 - 0.25 - 1.5);
    EXPECT_DOUBLE_EQ(lane(ds, "2:-")->wanted, 0.5);

    // Frame after frame the window holds one lane per descriptor under the same keys; an entry
    // unticked in front leaves the others' keys as they were.
    frames(2);
    ASSERT_EQ(a->video->lanes.size(), 3u);
    EXPECT_EQ(a->video->lanes[1].key, "0:1");
    EXPECT_EQ(a->video->lanes[1].link.path, (home_ / "other.mp4").string());
    EXPECT_DOUBLE_EQ(a->video->lanes[1].position, 4.75);
    a->toggle_compared(CompareKey{std::nullopt, 0});
    frames(1);
    ASSERT_EQ(a->video->lanes.size(), 2u);
    EXPECT_EQ(a->video->lanes[0].key, "0:1");
    EXPECT_EQ(a->video->lanes[1].key, "2:-");
    EXPECT_FALSE(a->error_text);

    // Saving the session, and the layout written at the end of each frame, keep the links.
    a->save_qrn_to(home_ / "saved.qrn");
    ASSERT_FALSE(a->error_text) << *a->error_text;
    frames(1);
    EXPECT_EQ(a->compare_files[0].video->path, (home_ / "other.mp4").string());
    ASSERT_EQ(a->video_lanes().size(), 2u);

    // Compare mode off: no lane.
    a->compare_mode = false;
    frames(1);
    EXPECT_TRUE(a->video->lanes.empty());
}

// The road a user takes, at 4 frames per second and without a dialog program: "+ Ajouter un
// fichier…", the program's own chooser, a double click on a save whose channels are not the
// session's. The file comes with its video, and its lap gets a lane.
TEST_F(CompareLanes, AFileAddedThroughTheChooserAtFourFramesPerSecondBringsItsVideo) {
    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        return std::unexpected(sys::either("no dialog"));
    });
    const fs::path runs = home_ / "runs";
    fs::create_directories(runs);
    Recording other = run(runs / "other.csv", kEpoch);
    other.channels[0].name = "rpm";
    recording::qrn::VideoLien lien;
    lien.file = "other.mp4";
    ASSERT_TRUE(recording::qrn::save((runs / "other.qrn").string(), other, {}, {}, lien));
    write(runs / "other.mp4", "");

    tarsk_test::Harness slow({}, {1400, 900}, 0.25f);
    auto body = [&] { a->update(slow.ctx()); };
    double t = slow.now();
    auto click_at = [&](float x, float y, int times) {
        slow.queue().mouse_move(x, y, t);
        for (int i = 0; i < times; ++i) {
            slow.queue().mouse_button(0, true, t + 0.1 * i + 0.01);
            slow.queue().mouse_button(0, false, t + 0.1 * i + 0.05);
        }
        t += 1.0;
        ASSERT_TRUE(slow.run_queue(body));
        slow.frames(2, body);
    };
    slow.frames(3, body);
    const auto* add_button = slow.find_text("+ Ajouter un fichier…");
    ASSERT_NE(add_button, nullptr);
    click_at(add_button->x + 3, add_button->y + 3, 1);
    ASSERT_TRUE(a->chooser) << "no dialog program: the program's own chooser";
    a->chooser->folder = runs.string();
    slow.frames(2, body);
    const auto* row = slow.find_text("  other.qrn");
    ASSERT_NE(row, nullptr);
    click_at(row->x + 10, row->y + 3, 2);
    EXPECT_FALSE(a->chooser);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (a->compare_files.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        slow.frames(1, body);
    }
    ASSERT_EQ(a->compare_files.size(), 1u) << a->error_text.value_or("");
    ASSERT_TRUE(a->compare_files[0].video);
    EXPECT_EQ(fs::path(a->compare_files[0].video->path), runs / "other.mp4");
    a->toggle_compared(CompareKey{0, 1});
    const auto ds = a->video_lanes();
    const video::window::LaneDescriptor* lap = lane(ds, "0:1");
    ASSERT_TRUE(lap);
    EXPECT_EQ(fs::path(lap->link.path), runs / "other.mp4");
    EXPECT_EQ(lap->label, "other.qrn \u00b7 IN");
}
