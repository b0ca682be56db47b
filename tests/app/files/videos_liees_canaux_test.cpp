// The camera channels of a save's linked video: channels added after the open keep their units
// through a layout and a save, and the save's own video and its channels come together or not
// at all.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "app/start_up.hpp"
#include "folder/analyse_dossier.hpp"
#include "folder/folder_fixture.hpp"
#include "recording/qrn.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "video/window.hpp"

namespace fs = std::filesystem;
namespace ad = folder::analyse_dossier;

namespace {

using test_support::SAMPLE;

class LinkedVideoChannels : public app_test::AppWindowFixture {
  protected:
    // The track day without clips, its run1.qrn naming the GPS camera file as its own video.
    fs::path folder_with_own_video() {
        const fs::path dir = home_ / "day";
        folderfx::build_track_day(dir, false);
        auto rec = recording::data::parse_logger_csv(folderfx::logger_csv(folderfx::kDay3, 300), "run1.csv");
        EXPECT_TRUE(rec);
        const auto own = recording::qrn::video_link_for_save((dir / "GX010123.MP4").string(), 0.0,
                                                             std::nullopt, false, rec->epoch_utc);
        EXPECT_TRUE(recording::qrn::save((dir / "run1.qrn").string(), *rec, {}, {}, own, 1));
        return dir;
    }
    // The link file as an analysis of `dir` would write it, run1 paired with the camera or not.
    static void write_links(const fs::path& dir, bool paired) {
        ad::Correspondances c;
        c.qrn = {{"run1.qrn", folderfx::kDay3, folderfx::kDay3 + 300, {}, {}}};
        c.videos = {{"GX010123.MP4", folderfx::kDay3 + 120, folderfx::kDay3 + 124, {}, ad::HeureSource::Gps}};
        if (paired) c.liens = {{"run1.qrn", "GX010123.MP4"}};
        ASSERT_TRUE(ad::save_correspondances(c, dir));
    }
    // A logger file whose track is in a local frame (pos_x/pos_y in metres), for a circuit to place.
    fs::path track_frame_csv() {
        const fs::path p = home_ / "frame.csv";
        std::string text = "time,pos_x,pos_y\n";
        for (int i = 0; i < 50; ++i)
            text += fmt::format("2024-06-15 13:05:{:02}.000,{},{}\n", i, 10 * i, i % 7);
        write(p, text);
        return p;
    }
    static std::vector<const Channel*> camera_channels(const Recording& r) {
        std::vector<const Channel*> out;
        for (const Channel& c : r.channels)
            if (c.name.starts_with("GoPro:")) out.push_back(&c);
        return out;
    }
    static bool video_opened(const app::App& a) {
        return a.status && a.status->find("vidéo associée : « GX010123.MP4 »") != std::string::npos;
    }
    // Confirms the "Vidéo liée" window, after picking the choice drawn as `label` when given.
    bool confirm_choice(app::App& a, std::optional<std::string> label = std::nullopt) {
        frame(a);
        frame(a);
        if (label && !click(a, *label)) return false;
        return click(a, "Valider") && !a.pending_video_choice;
    }
};

// name → "scale offset unit" of the named channels that have a calibration.
std::map<std::string, std::string> calibrations(const Recording& r, const std::vector<std::string>& names) {
    std::map<std::string, std::string> out;
    for (const Channel& c : r.channels)
        if (c.cal && std::find(names.begin(), names.end(), c.name) != names.end())
            out.emplace(c.name, fmt::format("{} {} {}", c.cal->scale, c.cal->offset, c.cal->unit));
    return out;
}

bool in_layout(const LayoutConfig& l, const std::string& name) {
    return std::any_of(l.channel_cals.begin(), l.channel_cals.end(),
                       [&](const ChannelCalConfig& c) { return c.channel == name; });
}

}  // namespace

TEST_F(LinkedVideoChannels, ChannelsAddedAfterTheOpenKeepTheirUnitsThroughALayoutAndASave) {
    // Two roads that add channels to an open recording: the camera confirmed in the "Vidéo liée"
    // window, and a computed-channel command. A layout saved before they came names none of them.
    struct Case {
        const char* what;
        fs::path file;
        std::function<void(app::App&)> add;
    };
    const fs::path dir = home_ / "day";
    folderfx::build_track_day(dir, false);
    write_links(dir, true);
    const std::vector<Case> cases{
        {"camera", dir / "run1.qrn",
         [&](app::App& a) {
             ASSERT_TRUE(a.pending_video_choice);
             ASSERT_TRUE(confirm_choice(a));
         }},
        {"vehicle dynamics", SAMPLE, [](app::App& a) { a.add_vehicle_dynamics_channels(); }},
        {"circuit placement", track_frame_csv(),
         [](app::App& a) {
             a.circuits.circuits.push_back(
                 Circuit{"Placé", {0, 1, 0, 1}, std::nullopt, {}, GeoTransform{45.0, 5.0, 0.0, 1.0}});
             a.use_circuit(a.circuits.circuits.size() - 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto a = make_app();
        app_test::open_now(a, k.file);
        ASSERT_TRUE(a->session) << a->error_text.value_or("");
        std::vector<std::string> before;
        for (const Channel& c : a->session->channels) before.push_back(c.name);
        const fs::path layout = home_ / "before.json";
        a->save_layout_to(layout);
        k.add(*a);
        std::vector<std::string> added;
        for (const Channel& c : a->session->channels)
            if (std::find(before.begin(), before.end(), c.name) == before.end()) added.push_back(c.name);
        const std::map<std::string, std::string> cals = calibrations(*a->session, added);
        ASSERT_FALSE(cals.empty()) << "the added channels carry units";

        a->load_layout_from(layout);
        EXPECT_FALSE(a->error_text) << *a->error_text;
        EXPECT_EQ(calibrations(*a->session, added), cals) << "after the layout";
        // The units they came with are theirs, not the user's: the layout does not carry them.
        const LayoutConfig l = a->layout_config();
        for (const auto& [name, cal] : cals) EXPECT_FALSE(in_layout(l, name)) << name;

        const fs::path saved = home_ / "saved.qrn";
        a->save_qrn_to(saved);
        ASSERT_FALSE(a->error_text) << *a->error_text;
        auto back = recording::qrn::load_file(saved.string());
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(calibrations(back->recording, added), cals) << "after a save";

        // A unit the user changes on such a channel still travels with the layout.
        const std::string first = cals.begin()->first;
        for (Channel& c : a->session->channels)
            if (c.name == first) c.cal = ChannelCal{2.0, 1.0, "user"};
        EXPECT_TRUE(in_layout(a->layout_config(), first));
        a->load_layout_from(layout);
        EXPECT_EQ(calibrations(*a->session, added), cals) << "the layout gives back the unit as it came";
    }
}

TEST_F(LinkedVideoChannels, TheSavesOwnVideoAndItsChannelsComeTogether) {
    // The save names the camera file as its video. Without a link file both come; a link file
    // that does not pair the save, or a "no video" choice, gives neither; choosing it gives both.
    enum class Choice { NotOffered, NoVideo, OwnVideo };
    struct Case {
        const char* what;
        std::optional<bool> link_file_pairs;  // none: no link file
        Choice choice;
        bool video;
    };
    const Case cases[] = {
        {"no link file", std::nullopt, Choice::NotOffered, true},
        {"link file without a pair", false, Choice::NotOffered, false},
        {"paired, no video chosen", true, Choice::NoVideo, false},
        {"paired, its own video chosen", true, Choice::OwnVideo, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const fs::path dir = folder_with_own_video();
        if (k.link_file_pairs) write_links(dir, *k.link_file_pairs);
        auto a = make_app();
        app_test::open_now(a, dir / "run1.qrn");
        ASSERT_TRUE(a->session) << a->error_text.value_or("");
        ASSERT_EQ(a->pending_video_choice.has_value(), k.choice != Choice::NotOffered);
        if (k.choice != Choice::NotOffered) {
            EXPECT_TRUE(camera_channels(*a->session).empty()) << "nothing before the choice";
            ASSERT_EQ(a->pending_video_choice->candidates.size(), 1u);
            const std::string label = k.choice == Choice::NoVideo
                                          ? std::string("Aucune vidéo")
                                          : ad::candidate_label(a->pending_video_choice->candidates[0]);
            ASSERT_TRUE(confirm_choice(*a, label));
        }
        EXPECT_EQ(video_opened(*a), k.video) << a->status.value_or("");
        const auto camera = camera_channels(*a->session);
        EXPECT_EQ(!camera.empty(), k.video) << camera.size() << " camera channels";
        if (k.video) {
            ASSERT_TRUE(a->status);
            EXPECT_NE(a->status->find(std::to_string(camera.size()) + " canaux de la GoPro"),
                      std::string::npos)
                << *a->status;
        }
        fs::remove_all(dir);
    }
}

// A video window brought back by a layout, rather than by a link or an import, is drawn too.
TEST_F(LinkedVideoChannels, AVideoWindowBroughtBackByALayoutIsDrawn) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session) << a->error_text.value_or("");
    ASSERT_FALSE(a->video);
    const fs::path clip = home_ / "clip.mp4";
    write(clip, "not a film");
    LayoutConfig l = a->layout_config();
    VideoConfig v;
    v.path = clip.string();
    v.open = true;
    l.video = v;
    a->apply_layout(l);
    ASSERT_TRUE(a->video);
    for (int i = 0; i < 3; ++i) frame(*a);
    ASSERT_TRUE(a->video);
    EXPECT_EQ(a->video->views.size(), 1u);
}
