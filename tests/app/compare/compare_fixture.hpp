#pragma once
// Compare mode headless: the sample installed with its gate laps, windows made from channel names
// and frames drawn by App::update.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/home_fixture.hpp"
#include "app/mod.hpp"
#include "app/start_up.hpp"
#include "plot_window/mod.hpp"
#include "recording/data.hpp"
#include "source_paths.hpp"
#include "tarsk/harness.hpp"

namespace app_test {

class CompareFixture : public HomeFixture {
  protected:
    void SetUp() override {
        HomeFixture::SetUp();
        ASSERT_TRUE(install_with_gate_laps(
            a, h, std::filesystem::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv"));
        ASSERT_EQ(a->laps.size(), 5u);
    }
    // A window of the session's channels `names`, added last.
    plot_window::PlotWindow& add_window(const std::vector<std::string>& names, const std::string& title) {
        std::vector<plot_window::Curve> curves;
        for (const std::string& n : names) {
            curves.push_back(plot_window::Curve::make(*recording::data::channel_index_exact(*a->session, n),
                                                      {200, 100, 50, 255}));
            curves.back().refresh(*a->session);
        }
        a->windows.emplace_back(a->next_window_id++, title, std::move(curves), YLayout{});
        return a->windows.back();
    }
    void frames(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([&] { a->update(h.ctx()); });
    }

    tarsk_test::Harness h;
    std::unique_ptr<app::App> a;
};

}  // namespace app_test
