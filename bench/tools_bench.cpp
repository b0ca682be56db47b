// The merge of two 1 h × 100 Hz × 40-channel recordings against a 1 s budget, one frame of the
// glossary window with 2 000 names against 1 ms, and an unchanged frame's layout auto-save with
// 500 glossary entries and 200 calibrations against 0.5 ms ("of_budget" is the fraction used).
// The merge is also timed against the tightest copy of both recordings' samples into fresh
// buffers, the least a merge writing new channels does (ratio printed).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/channels/alias_glossaire.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/mod.hpp"
#include "headless_frame.hpp"
#include "imgui.h"
#include "ratio.hpp"
#include "records/prefs.hpp"
#include "sample_copy.hpp"
#include "system/platform.hpp"

namespace {

namespace fs = std::filesystem;

void use_private_home() {
    static const bool done = [] {
        const fs::path h = fs::temp_directory_path() / "velkor-bench-tools-home";
        fs::create_directories(h);
        sys::platform::set_env("HOME", h.string());
        sys::platform::unset_env("USERPROFILE");
        return true;
    }();
    (void)done;
}

using bench::budget;

Recording hour_at_100hz(const std::string& source, double epoch) {
    Recording r;
    r.source = source;
    r.epoch_utc = epoch;
    const std::size_t n = 360000;
    r.time.resize(n);
    for (std::size_t i = 0; i < n; ++i) r.time[i] = static_cast<double>(i) * 0.01;
    for (int c = 0; c < 40; ++c) {
        Channel ch;
        ch.name = "ch_" + std::to_string(c);
        ch.values.assign(n, static_cast<double>(c));
        r.channels.push_back(std::move(ch));
    }
    return r;
}

void BM_MergeTwoHours(benchmark::State& state) {
    const Recording a = hour_at_100hz("/d/logger.csv", 1.7e9);
    const Recording b = hour_at_100hz("/d/box.vbo", 1.7e9 + 12.5);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<app::fusion_fichiers::MergeInput> in;
        in.push_back({a, "logger", 0.0});
        in.push_back({b, "box", 0.0});
        state.ResumeTiming();
        auto m = app::fusion_fichiers::merge_sources(std::move(in));
        benchmark::DoNotOptimize(m);
        state.PauseTiming();
        m = std::unexpected(sys::Bilingual{});  // freed outside the measure
        state.ResumeTiming();
    }
    budget(state, 1.0);
}
BENCHMARK(BM_MergeTwoHours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainCopyTwoHours(benchmark::State& state) {
    const Recording a = hour_at_100hz("/d/logger.csv", 1.7e9);
    const Recording b = hour_at_100hz("/d/box.vbo", 1.7e9 + 12.5);
    auto from = bench::sample_buffers(a);
    const auto more = bench::sample_buffers(b);
    from.insert(from.end(), more.begin(), more.end());
    for (auto _ : state) {
        std::vector<std::vector<double>> to;
        bench::copy_samples(from, to, true);
        benchmark::DoNotOptimize(to);
        state.PauseTiming();
        to = {};  // freed outside the measure
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainCopyTwoHours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
VELKOR_RATIO(BM_MergeTwoHours, BM_PlainCopyTwoHours);

void BM_GlossaryFrame2000Names(benchmark::State& state) {
    use_private_home();
    bench::HeadlessContext ui({1200, 800});
    app::App a;
    a.about.open = false;
    Recording r;
    r.source = "names.csv";
    r.time = {0.0, 1.0};
    for (int i = 0; i < 2000; ++i) {
        Channel c;
        c.name = "channel_" + std::to_string(i);
        c.values = {0.0, 1.0};
        r.channels.push_back(std::move(c));
        if (i % 4 == 0) a.glossary[r.channels.back().name] = "description " + std::to_string(i);
    }
    a.session = std::move(r);
    const auto frame = [&] {
        ui.window_frame("glossary", {560, 460}, [&] {
            app::glossaire::glossary_help_ui(a, &*a.session, a.glossary, a.glossary_search);
        });
    };
    for (int i = 0; i < 3; ++i) frame();
    for (auto _ : state) frame();
    budget(state, 1e-3);
}
BENCHMARK(BM_GlossaryFrame2000Names)->Unit(benchmark::kMicrosecond);

// The plain reference: the same 2 000 names and their descriptions as rows of plain text in the
// same window, only the visible ones laid out.
void BM_PlainListFrame2000Names(benchmark::State& state) {
    std::vector<std::string> rows;
    for (int i = 0; i < 2000; ++i)
        rows.push_back("channel_" + std::to_string(i) +
                       (i % 4 == 0 ? "  description " + std::to_string(i) : ""));
    bench::HeadlessContext ui({1200, 800});
    const auto frame = [&] {
        ui.window_frame("list", {560, 460}, [&] {
            ImGuiListClipper clip;
            clip.Begin(static_cast<int>(rows.size()));
            while (clip.Step())
                for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i)
                    ImGui::TextUnformatted(rows[static_cast<std::size_t>(i)].c_str());
        });
    };
    for (int i = 0; i < 3; ++i) frame();
    for (auto _ : state) frame();
}
BENCHMARK(BM_PlainListFrame2000Names)->Unit(benchmark::kMicrosecond);
VELKOR_RATIO(BM_GlossaryFrame2000Names, BM_PlainListFrame2000Names);

// A session of 200 calibrated channels and a glossary of 500 entries.
void with_calibrations_and_glossary(app::App& a) {
    Recording r;
    r.source = "cal.csv";
    r.time = {0.0, 1.0};
    for (int i = 0; i < 200; ++i) {
        Channel c;
        c.name = "cal_" + std::to_string(i);
        c.values = {0.0, 1.0};
        r.channels.push_back(std::move(c));
    }
    a.install_session(std::move(r));
    for (Channel& c : a.session->channels) c.cal = ChannelCal{2.0, 1.0, "bar"};
    for (int i = 0; i < 500; ++i)
        a.glossary["name_" + std::to_string(i)] = "a plain description " + std::to_string(i);
}

void BM_AutoSaveUnchangedWithGlossary(benchmark::State& state) {
    use_private_home();
    app::App a;
    with_calibrations_and_glossary(a);
    // The first text is written on the writer's thread: its end is waited for, so that the
    // frames timed below find the layout unchanged.
    a.auto_save_layout();
    a.wait_for_layout_write();
    const fs::path file = records::prefs::layout_path();
    const auto written = fs::last_write_time(file);
    auto now = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto _ : state) {
        auto wait = a.auto_save_layout(now);
        benchmark::DoNotOptimize(wait);
    }
    if (fs::last_write_time(file) != written || !a.pending_layout_text.empty())
        state.SkipWithError("an unchanged layout was written again");
    budget(state, 0.5e-3);
}
BENCHMARK(BM_AutoSaveUnchangedWithGlossary)->Unit(benchmark::kMicrosecond);

// The plain reference: the layout text of the same application copied into a fresh string and
// compared with the one last written, the least that finds it unchanged.
void BM_LayoutTextCompareOnly(benchmark::State& state) {
    use_private_home();
    app::App a;
    with_calibrations_and_glossary(a);
    std::string last;
    a.layout_config().serialize_compact(last);
    const std::string text = last;
    for (auto _ : state) {
        std::string fresh(text);
        benchmark::DoNotOptimize(fresh == last);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LayoutTextCompareOnly)->Unit(benchmark::kMicrosecond);
VELKOR_RATIO(BM_AutoSaveUnchangedWithGlossary, BM_LayoutTextCompareOnly);

}  // namespace
