// An allocation refused anywhere while a recording is installed leaves the current recording,
// its windows and its laps whole, and says so.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/alloc_fault.hpp"
#include "app/compare/comparaison.hpp"
#include "app/home_fixture.hpp"
#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "json/json.hpp"
#include "plot_window/mod.hpp"
#include "recording/data.hpp"
#include "records/prefs_json.hpp"
#include "support/open_now.hpp"

namespace {

namespace fs = std::filesystem;

// A run of laps around a small loop, GPS on its own 10 Hz times with NaN rows, speed at 50 Hz.
Recording loop_run(const fs::path& source, double speed_scale) {
    Recording r;
    r.source = source.string();
    const int n = 3000;
    for (int i = 0; i < n; ++i) r.time.push_back(i * 0.02);
    Channel speed;
    speed.name = "speed";
    for (int i = 0; i < n; ++i) speed.values.push_back(speed_scale * (100 + 20 * std::sin(i * 0.01)));
    Channel lat, lng;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    std::vector<double> t;
    for (int i = 0; i < n / 5; ++i) {
        const double a = i * 0.1 / 10.0 * 2 * M_PI;  // one loop every 10 s
        t.push_back(i * 0.1);
        lat.values.push_back(i % 17 == 5 ? NAN : 45.0 + 0.001 * std::cos(a));
        lng.values.push_back(7.0 + 0.0014 * std::sin(a));
    }
    lat.times = t;
    lng.times = t;
    r.channels = {speed, lat, lng};
    return r;
}

// Values compared bit for bit, so that NaN rows compare equal.
std::vector<std::uint64_t> bits(const std::vector<double>& v) {
    std::vector<std::uint64_t> out;
    for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
}

struct Seen {
    std::string source;
    std::vector<std::uint64_t> time;
    std::vector<std::string> names;
    std::vector<std::vector<std::uint64_t>> values, times;
    std::vector<std::uint64_t> window_ids;
    std::vector<std::size_t> curve_channels;
    std::vector<std::string> panel_names;
    std::size_t laps = 0;
    double cursor = 0.0;
    std::vector<std::vector<double>> splits;
    friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(const app::App& a) {
    Seen s;
    if (a.session) {
        s.source = a.session->source;
        s.time = bits(a.session->time);
        for (const Channel& c : a.session->channels) {
            s.names.push_back(c.name);
            s.values.push_back(bits(c.values));
            s.times.push_back(c.times ? bits(*c.times) : std::vector<std::uint64_t>{});
        }
    }
    for (const auto& w : a.windows) {
        s.window_ids.push_back(w.id);
        for (const auto& c : w.curves) s.curve_channels.push_back(c.channel);
    }
    for (const auto& p : a.panels) s.panel_names.push_back(p.name);
    s.laps = a.laps.size();
    s.cursor = a.cursor;
    s.splits = a.lap_split_times;
    return s;
}

// A gate across the loop's start.
app::SaveExtras gate_laps() {
    app::SaveExtras e;
    e.laps = LapConfig{};
    e.laps->gate = GateConfig{{45.0005, 7.0}, {45.0015, 7.0}};
    return e;
}

class InstallFailure : public app_test::HomeFixture {};

TEST_F(InstallFailure, EveryRefusedAllocationKeepsTheCurrentRecordingWhole) {
    app::App a;
    a.about.open = false;
    const app::SaveExtras extras = gate_laps();
    a.install_session(loop_run(home_ / "first.csv", 1.0), &extras);
    ASSERT_TRUE(a.session);
    ASSERT_GE(a.laps.size(), 3u) << "the loop gives laps";
    plot_window::PlotWindow w(a.next_window_id++, "speed", {}, {});
    w.curves.emplace_back();
    w.curves.back().channel = *recording::data::channel_index_exact(*a.session, "speed");
    a.windows.push_back(std::move(w));
    a.cursor = 7.5;
    const Seen before = seen(a);

    // Every early failure point, then ever sparser ones until the install gets through.
    std::size_t failures = 0;
    bool installed = false;
    for (std::size_t n = 0; !installed; n = n < 400 ? n + 1 : n + n / 8) {
        Recording next = loop_run(home_ / "second.csv", 2.0);
        alloc_fault::fail_after(n);
        a.install_session(std::move(next), &extras);
        alloc_fault::disarm();
        // A refusal after the install is complete (handing the old recording to a worker that
        // frees it) falls back to freeing it here: the install stands.
        if (!alloc_fault::fired() ||
            (!a.error_text && a.session && a.session->source == (home_ / "second.csv").string())) {
            installed = true;
            break;
        }
        ++failures;
        ASSERT_TRUE(a.error_text) << "failure at allocation " << n;
        EXPECT_NE(a.error_text->find("second.csv"), std::string::npos) << *a.error_text;
        EXPECT_NE(a.error_text->find("moire insuffisante"), std::string::npos) << *a.error_text;
        const Seen now = seen(a);
        ASSERT_EQ(now.source, before.source) << "failure at allocation " << n;
        ASSERT_EQ(now.names, before.names) << n;
        ASSERT_TRUE(now.time == before.time && now.values == before.values && now.times == before.times)
            << "samples changed by a failure at allocation " << n;
        EXPECT_EQ(now.window_ids, before.window_ids) << n;
        EXPECT_EQ(now.curve_channels, before.curve_channels) << n;
        EXPECT_EQ(now.panel_names, before.panel_names) << n;
        EXPECT_EQ(now.laps, before.laps) << n;
        EXPECT_EQ(now.cursor, before.cursor) << n;
        ASSERT_TRUE(now.splits == before.splits) << n;
        a.error_text.reset();
    }
    EXPECT_GT(failures, 100u) << "every allocation of the install was refused once";
    ASSERT_TRUE(installed);
    EXPECT_EQ(a.session->source, (home_ / "second.csv").string());
    EXPECT_FALSE(a.error_text);
    EXPECT_GE(a.laps.size(), 3u);
}

// What a user sees of a session: the recording, the layout and every window in it, the laps and
// the lap bar's picks, the compare list and its files and the deltas.
struct Whole {
    Seen seen;
    std::string layout;
    std::vector<std::pair<double, double>> laps;
    std::optional<std::size_t> reference_lap;
    std::size_t lap_bar_selection = 0;
    std::vector<std::size_t> selected_laps;
    bool compare_mode = false;
    std::vector<std::string> compared_labels;
    std::vector<std::size_t> compared_channels, compared_laps;
    std::vector<app::CompareEntry> compare_list;
    std::optional<app::CompareKey> chosen_delta_ref;
    std::string compare_key;
    std::uint64_t session_serial = 0;
    std::optional<std::string> last_file;
    std::string file_format;
    friend bool operator==(const Whole&, const Whole&) = default;
};

Whole whole(const app::App& a) {
    Whole w;
    w.seen = seen(a);
    w.layout = json::to_compact(a.layout_config());
    for (const Lap& l : a.laps) w.laps.emplace_back(l.start, l.end);
    w.reference_lap = a.reference_lap;
    w.lap_bar_selection = a.lap_bar_selection;
    w.selected_laps = a.selected_laps;
    w.compare_mode = a.compare_mode;
    for (const app::ComparedFile& f : a.compare_files) {
        w.compared_labels.push_back(f.label);
        w.compared_channels.push_back(f.recording.channels.size());
        w.compared_laps.push_back(f.laps.size());
    }
    w.compare_list = a.compare_list;
    w.chosen_delta_ref = a.chosen_delta_ref;
    w.compare_key = a.compare_key;
    w.session_serial = a.session_serial;
    w.last_file = a.last_file;
    w.file_format = a.file_meta.format;
    return w;
}

}  // namespace

// A refused open, by the reader or half-way through the install, leaves the session as it was:
// the recording, its laps and the lap bar's reference, the compared files and their deltas.
TEST_F(InstallFailure, ARefusedOpenLeavesTheWholeSessionAsItWas) {
    app::App a;
    a.about.open = false;
    const app::SaveExtras extras = gate_laps();
    a.install_session(loop_run(home_ / "first.csv", 1.0), &extras);
    ASSERT_GE(a.laps.size(), 3u);
    app::ComparedFile other;
    other.recording = loop_run(home_ / "other.csv", 1.1);
    other.label = "other.csv";
    a.add_compared_file(std::move(other));
    a.compare_mode = true;
    a.toggle_compared({std::nullopt, 1});
    a.toggle_compared({0, 1});
    a.compare_refresh();
    ASSERT_EQ(a.compare_files.size(), 1u);
    ASSERT_TRUE(recording::data::channel_index_exact(*a.session, "delta_t")) << "the deltas were computed";
    a.reference_lap = 2;
    a.lap_bar_selection = 2;
    a.last_file = (home_ / "first.csv").string();
    plot_window::PlotWindow w(a.next_window_id++, "speed", {}, {});
    w.curves.emplace_back();
    w.curves.back().channel = *recording::data::channel_index_exact(*a.session, "speed");
    a.windows.push_back(std::move(w));
    const Whole before = whole(a);

    // A file of random bytes named like a MoTeC log.
    std::mt19937 gen(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(gen());
    write(home_ / "random.ld", noise);
    app_test::open_now(a, home_ / "random.ld");
    EXPECT_TRUE(a.error_text);
    EXPECT_TRUE(whole(a) == before) << "changed by a refused read";

    // Refused half-way through the install, at a few places.
    for (std::size_t n : {0u, 40u, 400u, 2000u, 6000u}) {
        a.error_text.reset();
        Recording next = loop_run(home_ / "second.csv", 2.0);
        alloc_fault::fail_after(n);
        a.install_session(std::move(next), &extras);
        alloc_fault::disarm();
        if (!alloc_fault::fired()) break;
        EXPECT_TRUE(a.error_text) << n;
        const Whole now = whole(a);
        EXPECT_EQ(now.compared_labels, before.compared_labels) << n;
        EXPECT_EQ(now.compare_list, before.compare_list) << n;
        EXPECT_EQ(now.compare_key, before.compare_key) << n;
        EXPECT_EQ(now.session_serial, before.session_serial) << n;
        EXPECT_EQ(now.layout, before.layout) << n;
        EXPECT_TRUE(now == before) << "changed by a failure at allocation " << n;
    }
}
