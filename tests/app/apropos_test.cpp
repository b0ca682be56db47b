// The About window's licence rows name what this build links and embeds, and where each licence
// is to be read on this system.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "about.hpp"
#include "app/home_fixture.hpp"
#include "app/mod.hpp"
#include "folder/analyse_dossier.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

TEST(About, LicenceRowsPointAtTextsThatExistHere) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    std::vector<tarsk::LicenceRow> rows = tarsk::framework_licence_rows();
    const tarsk::AboutInfo info = app::about_info();
    rows.insert(rows.end(), info.components.begin(), info.components.end());
    std::set<std::string> packages;
    std::size_t embedded = 0;
    const std::string doc = "/usr/share/doc/";
    for (const tarsk::LicenceRow& r : rows) {
        EXPECT_EQ(r.licence.find('\\'), std::string::npos) << r.name << ": " << r.licence;
        EXPECT_EQ(r.text_at.find('\\'), std::string::npos) << r.name << ": " << r.text_at;
        if (r.name == "Velkor" || r.name == "Tarsk") continue;
        if (r.text_at == tarsk::embedded_licence_note()) {
            ++embedded;
            continue;
        }
        ASSERT_TRUE(r.text_at.starts_with(doc) && r.text_at.ends_with("/copyright"))
            << r.name << ": " << r.text_at;
        packages.insert(r.text_at.substr(doc.size(), r.text_at.size() - doc.size() - 10));
        // ffmpeg is a separate program, present only when installed.
        if (r.text_at != tarsk::debian_copyright("ffmpeg")) {
            EXPECT_TRUE(std::filesystem::is_regular_file(r.text_at)) << r.name << ": " << r.text_at;
        }
    }
    EXPECT_EQ(embedded, 3u) << "Geist, Lucide and DejaVu travel inside the program";
    // Every library the program links has its row.
    for (const char* p :
         {"libimgui-dev", "libglfw3", "libfreetype6", "librsvg2-2", "libcairo2", "libstb0", "libx11-6",
          "libglvnd0", "libfmt9", "libicu72", "zlib1g", "libdeflate0", "libcurl4", "libssl3"})
        EXPECT_TRUE(packages.contains(p)) << p;
}

class AboutInFront : public app_test::HomeFixture {};

// A window that appears while the About box is open (the video of a save reopened at start, the
// vehicle profile here) is drawn under it; one the user brings forward afterwards is not held back.
TEST_F(AboutInFront, AWindowThatAppearsWhileTheAboutBoxIsOpenIsDrawnUnderIt) {
    app::App a;
    a.about.open = true;
    tarsk_test::Harness h({}, {1400, 900});
    auto body = [&] { a.update(h.ctx()); };
    h.frames(2, body);
    const ImGuiContext& g = *h.ctx();
    auto order = [&](const char* name) {
        for (int i = 0; i < g.Windows.Size; ++i)
            if (std::string(g.Windows[i]->Name).ends_with(name)) return i;
        return -1;
    };
    a.vehicle_profile_open = true;
    h.frame(body);
    ASSERT_GE(order("###vehicle_profile"), 0);
    ASSERT_GE(order("###trelvo_about"), 0);
    EXPECT_GT(order("###trelvo_about"), order("###vehicle_profile"));
    h.frame(body);
    EXPECT_GT(order("###trelvo_about"), order("###vehicle_profile"));
}

// The linked-video question of a save opened at start is asked above the About box, which would
// otherwise stand over it.
TEST_F(AboutInFront, TheLinkedVideoQuestionStaysAboveIt) {
    app::App a;
    a.about.open = true;
    tarsk_test::Harness h({}, {1400, 900});
    auto body = [&] { a.update(h.ctx()); };
    h.frames(2, body);
    const ImGuiContext& g = *h.ctx();
    auto order = [&](const char* name) {
        for (int i = 0; i < g.Windows.Size; ++i)
            if (std::string(g.Windows[i]->Name).ends_with(name)) return i;
        return -1;
    };
    a.pending_video_choice = folder::analyse_dossier::VideoChoice{"run1.qrn", {}, std::nullopt, std::nullopt};
    for (int i = 0; i < 3; ++i) {
        h.frame(body);
        ASSERT_GE(order("###choix_video_liee"), 0);
        ASSERT_GE(order("###trelvo_about"), 0);
        EXPECT_GT(order("###choix_video_liee"), order("###trelvo_about")) << "frame " << i;
    }
}
