// The sample as a phone logs it, one GPS fix a second: the G-G on the GPS accelerations and the
// corner report drawn under a virtual X server and kept as a picture.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/laps.hpp"
#include "app/mod.hpp"
#include "app_shots.hpp"
#include "plot_window/reports/rapport_virages.hpp"
#include "recording/data.hpp"

namespace {

// The sample's rows with every GPS cell blanked but on each tenth fix (its 10 Hz fixes to 1 Hz).
std::string one_hertz_csv(const std::filesystem::path& sample) {
    std::ifstream in(sample, std::ios::binary);
    std::string line, out;
    std::getline(in, line);
    out = line + "\n";
    std::size_t fixes = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
        while (cells.size() < 17) cells.emplace_back();
        // Columns 8 … 15: gps_lat … gps_hdop.
        if (!cells[8].empty() && fixes++ % 10 != 0)
            for (std::size_t k = 8; k <= 15; ++k) cells[k].clear();
        for (std::size_t k = 0; k < cells.size(); ++k) out += (k ? "," : "") + cells[k];
        out += "\n";
    }
    return out;
}

}  // namespace

TEST(OneHertzWindow, GgOfTheGpsAccelerationsAndTheCornerReportShowValues) {
    const gui_test::ShotHome home("1hz");
    const auto path = home.dir / "sample_1hz.csv";
    {
        std::ofstream f(path, std::ios::binary);
        f << one_hertz_csv(gui_test::sample_path());
    }
    std::size_t finite_pairs = 0, fixes = 0;
    bool shot = false;
    std::shared_ptr<const plot_window::rapports::CornerCache> corners;
    const bool ran = gui_test::run_app(
        16,
        [&] {
            auto a = std::make_unique<app::App>(path);
            a->about.open = false;
            while (a->poll_pending_open()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return a;
        },
        [&](int frame, app::App& a) {
            if (!a.session) return;
            const Recording& rec = *a.session;
            if (frame == 2) {
                a.layout_mode = LayoutMode::Tiles;
                LapConfig cfg;
                cfg.gate = GateConfig{{47.18331336, 0.87456914}, {47.18311464, 0.87469286}};
                a.laps = analysis::laps::compute_laps(rec, cfg, "gps_lat", "gps_lng");
                a.cursor = 160.0;
                gui_test::open_windows(
                    a, rec, {{WindowKind::Gg, {"gps_a_lat", "gps_a_long"}}, {WindowKind::CornerReport, {}}});
            }
            if (frame == 12) {
                shot = gui_test::shoot("one-hertz-gg-and-corners.png");
                const auto lat = recording::data::channel_index_exact(rec, "gps_a_lat");
                const auto lon = recording::data::channel_index_exact(rec, "gps_a_long");
                if (lat && lon)
                    for (std::size_t k = 0; k < rec.channels[*lat].values.size(); ++k)
                        finite_pairs += std::isfinite(rec.channels[*lat].values[k]) &&
                                        k < rec.channels[*lon].values.size() &&
                                        std::isfinite(rec.channels[*lon].values[k]);
                if (auto i = recording::data::channel_index_exact(rec, "gps_lat"))
                    for (double v : rec.channels[*i].values) fixes += std::isfinite(v);
                if (a.windows.size() >= 2) corners = a.windows[1].corner_cache;
            }
        });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(shot);
    // One fix a second over the 384 s run, and both accelerations (a G-G point) at nearly
    // every one of them.
    EXPECT_NEAR(static_cast<double>(fixes), 384.0, 5.0);
    EXPECT_GT(finite_pairs, fixes * 95 / 100);
    ASSERT_TRUE(corners);
    EXPECT_GE(plot_window::rapports::corner_count(corners->rows), 7u);
}
