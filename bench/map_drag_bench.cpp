// The GPS map dragged and wheeled on long tracks beside the sample's: an hour and two hours at 20
// fixes a second (72 000 and 144 000 fixes, an oval of 1.2 km driven lap after lap) and the
// sample's own track, each in a 1200 × 800 view without tiles. A frame is the window's work on
// the processor before the renderer's: the toolkit's frame holding the map, the damage tracker's
// pass over its draw data and, when something changed, the fills that change nothing left out
// and the draw data cut to the changed rectangles. A drag moves the view 6 px a frame round a
// circle; a wheel frame zooms half a step in or out about the pointer. Pointer moves that change
// nothing are timed as the cores 200 moves a second take (three frames each: the move's and the
// two the loop draws after any input). Printed: each long track's frame time over the sample's
// (goal within 1.5) and the frames a second ("fps", goal 60 or more).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "damage.hpp"
#include "formats/dispatch.hpp"
#include "headless_frame.hpp"
#include "imgui.h"
#include "map/map_window.hpp"
#include "map/slippy.hpp"
#include "map/ui/map_view.hpp"
#include "ratio.hpp"
#include "source_paths.hpp"
#include "track_fixture.hpp"

namespace {

namespace damage = tarsk::damage;

constexpr int kW = 1200, kH = 800;

struct MapScene {
    bench::HeadlessContext gui{{static_cast<float>(kW), static_cast<float>(kH)}};
    Recording rec;
    map::window::MapWindow map;
    damage::Tracker tracker;
    double cursor = 0;
    int tick = 0;

    explicit MapScene(Recording r) : rec(std::move(r)) {
        map = map::window::open_map(rec, 1);
        map.background = MapBackground::Aucun;
        cursor = rec.time.empty() ? 0.0 : rec.time[rec.time.size() / 2];
        for (int k = 0; k < 3; ++k) frame();
    }
    // One frame as the window makes it; whether anything is to be drawn.
    bool frame() {
        gui.window_frame("##map", {static_cast<float>(kW), static_cast<float>(kH)},
                         [&] { map::window::map_ui(map, rec, cursor); });
        ImDrawData* dd = ImGui::GetDrawData();
        const ImU32 clear = IM_COL32(30, 30, 30, 255);
        const damage::Frame f =
            tracker.update(*dd, kW, kH, clear, [](ImTextureID) { return std::optional<std::uint64_t>(1); });
        if (!f.full && f.rects.empty()) return false;
        const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        damage::SkippedFills skipped =
            damage::skip_unseen_fills(*dd, kW, kH, clear, {atlas.TexID, atlas.TexUvWhitePixel, nullptr},
                                      f.full ? std::vector<damage::Rect>{} : f.rects, true);
        if (!f.full) {
            damage::Inside inside(*dd, f.rects, kH);
            benchmark::DoNotOptimize(inside.data());
        }
        skipped.restore();
        return true;
    }
    void drag() {
        const double a = ++tick * 0.01;  // a circle of 600 px
        map::slippy::pan(map.view, 6.0 * std::cos(a), 6.0 * std::sin(a));
    }
    void wheel() {
        const std::array<float, 4> rect{0, 40, static_cast<float>(kW), static_cast<float>(kH - 40)};
        map::slippy::zoom_about(map.view, rect, kW * 0.55, kH * 0.45, (++tick % 2) ? 0.5 : -0.5);
    }
    void pointer_move() {
        const float x = 500.0f + static_cast<float>(++tick % 40) * 3.0f;
        ImGui::SetCurrentContext(gui.ctx);
        ImGui::GetIO().MousePos = {x, 420.0f};
    }
};

Recording sample() {
    const auto path = std::filesystem::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";
    auto r = formats::load_session_file(path.string());
    return r ? std::move(*r) : Recording{};
}

MapScene& scene(int which) {
    static std::unique_ptr<MapScene> scenes[3];
    if (!scenes[which])
        scenes[which] = std::make_unique<MapScene>(
            which == 0 ? sample() : fixture::oval_laps_20hz(which == 1 ? 72000 : 144000));
    return *scenes[which];
}

template <class Move>
void frames(benchmark::State& state, int which, Move move) {
    MapScene& s = scene(which);
    if (s.map.track.empty()) return state.SkipWithError("no track");
    bench::DrawCounts counts;
    std::size_t drawn = 0, walked = 0;
    for (auto _ : state) {
        move(s);
        drawn += s.frame();
        walked += s.tracker.triangles_walked();
        counts.add();
    }
    counts.report(state);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["drawn"] =
        static_cast<double>(drawn) / static_cast<double>(std::max<std::size_t>(state.iterations(), 1));
    state.counters["walked"] =
        static_cast<double>(walked) / static_cast<double>(std::max<std::size_t>(state.iterations(), 1));
    state.counters["fixes"] = static_cast<double>(s.map.track.points_lonlat.size());
}

void drag(benchmark::State& state, int which) {
    frames(state, which, [](MapScene& s) { s.drag(); });
}
void wheel(benchmark::State& state, int which) {
    frames(state, which, [](MapScene& s) { s.wheel(); });
}
// The cores of 200 moves a second, three frames each.
void still_pointer(benchmark::State& state, int which) {
    frames(state, which, [](MapScene& s) { s.pointer_move(); });
    state.counters["cores_200_moves"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 600.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MapDragSample(benchmark::State& s) {
    drag(s, 0);
}
void BM_MapDrag1h20Hz(benchmark::State& s) {
    drag(s, 1);
}
void BM_MapDrag2h20Hz(benchmark::State& s) {
    drag(s, 2);
}
void BM_MapWheelSample(benchmark::State& s) {
    wheel(s, 0);
}
void BM_MapWheel1h20Hz(benchmark::State& s) {
    wheel(s, 1);
}
void BM_MapWheel2h20Hz(benchmark::State& s) {
    wheel(s, 2);
}
void BM_MapPointerStillSample(benchmark::State& s) {
    still_pointer(s, 0);
}
void BM_MapPointerStill1h20Hz(benchmark::State& s) {
    still_pointer(s, 1);
}
void BM_MapPointerStill2h20Hz(benchmark::State& s) {
    still_pointer(s, 2);
}
BENCHMARK(BM_MapDragSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapDrag1h20Hz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapDrag2h20Hz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapWheelSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapWheel1h20Hz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapWheel2h20Hz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapPointerStillSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapPointerStill1h20Hz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapPointerStill2h20Hz)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_MapDrag1h20Hz, BM_MapDragSample);
VELKOR_RATIO(BM_MapDrag2h20Hz, BM_MapDragSample);
VELKOR_RATIO(BM_MapWheel1h20Hz, BM_MapWheelSample);
VELKOR_RATIO(BM_MapWheel2h20Hz, BM_MapWheelSample);
VELKOR_RATIO(BM_MapPointerStill1h20Hz, BM_MapPointerStillSample);
VELKOR_RATIO(BM_MapPointerStill2h20Hz, BM_MapPointerStillSample);

}  // namespace
