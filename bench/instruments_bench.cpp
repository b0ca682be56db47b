// Instrument windows drawn headless on long recordings, beside a 16 ms frame budget (a ratio
// under 1 is within budget) and beside each frame's geometry written straight into a window: PSD
// while panning with the followed period, rainfall images, the G-G cloud, a 2 M-row table
// scrolled, four gauges × three filtered sources; the one-off PSD and
// rainfall computations, which run on a worker; and the 200 000-value table copy beside 100 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "draw/owned_texture.hpp"
#include "headless_frame.hpp"
#include "imgui.h"
#include "plot_window/instruments/gauges.hpp"
#include "plot_window/instruments/instruments_ui.hpp"
#include "plot_window/instruments/psd.hpp"
#include "plot_window/instruments/rainfall.hpp"
#include "plot_window/instruments/table.hpp"
#include "plot_window/instruments/table_ui.hpp"
#include "python_timed.hpp"
#include "ratio.hpp"

namespace {

using plot_window::Curve;
using plot_window::PlotWindow;

Recording long_recording(std::size_t n, double hz, int channels) {
    Recording rec;
    rec.time.resize(n);
    for (std::size_t i = 0; i < n; ++i) rec.time[i] = static_cast<double>(i) / hz;
    for (int c = 0; c < channels; ++c) {
        Channel ch;
        ch.name = "ch" + std::to_string(c);
        ch.values.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = rec.time[i];
            ch.values[i] = std::sin(t * (3.0 + c)) + 0.3 * std::sin(t * 41.0) +
                           static_cast<double>((i * 7919) % 97) / 500.0;
        }
        rec.channels.push_back(std::move(ch));
    }
    return rec;
}

PlotWindow window_of(WindowKind kind, const Recording& rec, std::vector<std::size_t> channels,
                     dsp::Filter f = {}) {
    PlotWindow w(1, "w", {}, YLayout{});
    w.kind = kind;
    for (std::size_t c : channels) {
        w.curves.push_back(Curve::make(c, {200, 80, 40, 255}));
        w.curves.back().filter = f;
        w.curves.back().refresh(rec);
    }
    return w;
}

class CopyTextures final : public draw::TextureRegistry {
  public:
    std::vector<std::uint8_t> last;
    std::uintptr_t create(int, int, std::span<const std::uint8_t> rgba) override {
        last.assign(rgba.begin(), rgba.end());  // stands for the upload's copy
        return 1;
    }
    void destroy(std::uintptr_t) override {}
};
CopyTextures g_textures;

struct Context {
    bench::HeadlessContext gui{{1600, 1000}};
    Context() { draw::set_texture_registry(&g_textures); }
    template <class Body>
    void frame(Body body) {
        gui.window_frame("##bench", {1600, 1000}, body);
    }
};
// Kept to the end of the process: the time-graph benchmark's context is torn down at exit too.
Context& context() {
    static Context* c = new Context;
    return *c;
}

// Frames of `body`, with their vertices and draw commands; or with `plain`, the plain reference:
// the geometry of a frame of `body` written straight into a window at every frame.
template <class Body>
void frames(benchmark::State& state, bool plain, Body body) {
    Context& c = context();
    // Twice untimed: what the first frames of a window compute and keep (the gauges' filtered
    // sources take the first two) is not a frame's cost.
    c.frame(body);
    c.frame(body);
    if (plain) {
        // The fullest of the frames drawn over half a second: a window whose results land from a
        // worker draws less until they do.
        bench::FrameGeometry g;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (int i = 0; i < 3 || std::chrono::steady_clock::now() < end; ++i) {
            c.frame(body);
            auto f = bench::FrameGeometry::of_last_frame();
            if (f.vertices.size() > g.vertices.size()) g = std::move(f);
        }
        return bench::geometry_frames(state, g, [&](auto b) { c.frame(b); });
    }
    bench::DrawCounts counts;
    for (auto _ : state) {
        c.frame(body);
        counts.add();
    }
    counts.report(state);
}

const Recording& hour_1k() {
    static const Recording r = long_recording(3'600'000, 1000.0, 1);
    return r;
}
const Recording& hour_100() {
    static const Recording r = long_recording(360'000, 100.0, 4);
    return r;
}

void psd_panning(benchmark::State& state, bool plain) {
    const Recording& rec = hour_1k();
    PlotWindow w = window_of(WindowKind::Psd, rec, {0});
    w.psd_nfft = 16384;
    double t = 100.0;
    frames(state, plain, [&] {
        t += 0.5;  // the linked time windows pan a 10-minute view
        w.followed_period = std::pair{t, t + 600.0};
        plot_window::spectre::psd_ui(w, rec);
    });
}
void BM_PsdFramePanning3600k(benchmark::State& state) {
    psd_panning(state, false);
}
BENCHMARK(BM_PsdFramePanning3600k)->Unit(benchmark::kMillisecond)->MinTime(1.0);
void BM_PsdGeometryOnly3600k(benchmark::State& state) {
    psd_panning(state, true);
}
BENCHMARK(BM_PsdGeometryOnly3600k)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_PsdFramePanning3600k, BM_FrameBudget16ms);
VELKOR_RATIO(BM_PsdFramePanning3600k, BM_PsdGeometryOnly3600k);

void BM_PsdCompute3600kN16384(benchmark::State& state) {
    const Recording& rec = hour_1k();
    for (auto _ : state)
        benchmark::DoNotOptimize(plot_window::spectre::psd_compute(rec.time, rec.channels[0].values, 1000.0,
                                                                   16384, PsdWindow::Hann));
}
BENCHMARK(BM_PsdCompute3600kN16384)->Unit(benchmark::kMillisecond)->MinTime(1.0);
VELKOR_RATIO(BM_PsdCompute3600kN16384, BM_FrameBudget16ms);

// The plain reference: scipy.signal.welch of the same samples with the same segments (Hann,
// half overlapping), timed inside Python (best of 3 per iteration).
void BM_PsdScipy3600kN16384(benchmark::State& state) {
    const std::string code =
        "import time,numpy as np\nfrom scipy import signal\n"
        "i=np.arange(3600000,dtype=np.int64);t=i.astype(np.float64)/1000.0\n"
        "x=np.sin(t*3.0)+0.3*np.sin(t*41.0)+((i*7919)%97).astype(np.float64)/500.0\n"
        "w=signal.windows.hann(16384,sym=True);best=1e9\n"
        "for _ in range(3):\n "
        "s=time.perf_counter();signal.welch(x,fs=1000.0,window=w,nperseg=16384,noverlap=8192,"
        "detrend='constant',scaling='density');best=min(best,time.perf_counter()-s)\nprint(best)";
    bench::python_timed(state, code, {}, "scipy is not available");
}
BENCHMARK(BM_PsdScipy3600kN16384)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
VELKOR_RATIO(BM_PsdCompute3600kN16384, BM_PsdScipy3600kN16384);

void BM_RainfallImageAndUpload3600kN4096(benchmark::State& state) {
    const Recording& rec = hour_1k();
    for (auto _ : state) {
        const auto img =
            plot_window::spectre::rain_image(rec.time, rec.channels[0].values, 1000.0, 4096, 80.0f);
        auto tex = draw::OwnedTexture::create(img.width, img.height, img.pixels);
        benchmark::DoNotOptimize(tex.id());
    }
}
BENCHMARK(BM_RainfallImageAndUpload3600kN4096)->Unit(benchmark::kMillisecond)->MinTime(1.0);
VELKOR_RATIO(BM_RainfallImageAndUpload3600kN4096, BM_FrameBudget16ms);

// The plain reference: scipy.signal.spectrogram of the same samples with the same frames (Hann,
// half overlapping), in decibels over an 80 dB span, each level looked up in a ramp of 1025
// colours into an RGBA picture, timed inside Python (best of 3 per iteration).
void BM_RainfallScipy3600kN4096(benchmark::State& state) {
    const std::string code =
        "import time,numpy as np\nfrom scipy import signal\n"
        "i=np.arange(3600000,dtype=np.int64);t=i.astype(np.float64)/1000.0\n"
        "x=np.sin(t*3.0)+0.3*np.sin(t*41.0)+((i*7919)%97).astype(np.float64)/500.0\n"
        "w=signal.windows.hann(4096,sym=True);ramp=np.random.default_rng(1).integers(0,256,(1025,4),dtype=np."
        "uint8)\n"
        "best=1e9\n"
        "for _ in range(3):\n s=time.perf_counter()\n "
        "f,c,p=signal.spectrogram(x,fs=1000.0,window=w,nperseg=4096,"
        "noverlap=2048,detrend='constant',scaling='density')\n"
        " p=p.astype(np.float32);db=10*np.log10(np.maximum(p,1e-30));top=db.max()\n"
        " k=np.rint(np.clip((db-(top-80))/80,0,1)*1024).astype(np.intp)\n"
        " img=np.ascontiguousarray(ramp[k[::-1]]);best=min(best,time.perf_counter()-s)\nprint(best)";
    bench::python_timed(state, code, {}, "scipy is not available");
}
BENCHMARK(BM_RainfallScipy3600kN4096)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
VELKOR_RATIO(BM_RainfallImageAndUpload3600kN4096, BM_RainfallScipy3600kN4096);

// The part of a new rainfall image left to the UI thread once the worker has made it: its upload.
void BM_RainfallUploadOnly3600kN4096(benchmark::State& state) {
    const Recording& rec = hour_1k();
    (void)context();
    const auto img = plot_window::spectre::rain_image(rec.time, rec.channels[0].values, 1000.0, 4096, 80.0f);
    for (auto _ : state) {
        auto tex = draw::OwnedTexture::create(img.width, img.height, img.pixels);
        benchmark::DoNotOptimize(tex.id());
    }
    state.counters["pixels"] = static_cast<double>(img.width) * img.height;
}
BENCHMARK(BM_RainfallUploadOnly3600kN4096)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_RainfallUploadOnly3600kN4096, BM_FrameBudget16ms);

// The plain reference of the upload here (the registry copies the pixels): the same pixels
// copied into a fresh buffer.
void BM_RainfallPixelsCopyOnly3600kN4096(benchmark::State& state) {
    const Recording& rec = hour_1k();
    const auto img = plot_window::spectre::rain_image(rec.time, rec.channels[0].values, 1000.0, 4096, 80.0f);
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(img.pixels.begin(), img.pixels.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["pixels"] = static_cast<double>(img.width) * img.height;
}
BENCHMARK(BM_RainfallPixelsCopyOnly3600kN4096)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_RainfallUploadOnly3600kN4096, BM_RainfallPixelsCopyOnly3600kN4096);

void rainfall(benchmark::State& state, bool plain) {
    const Recording& rec = hour_1k();
    PlotWindow w = window_of(WindowKind::Rainfall, rec, {0});
    w.rain_nfft = 4096;
    Context& c = context();
    double cursor = 10.0;
    while (!w.inst.rain.empty() ? w.inst.rain[0].slot.result() == nullptr : true)
        c.frame([&] { plot_window::spectre::rainfall_ui(w, rec, cursor); });
    frames(state, plain, [&] {
        cursor += 0.1;
        plot_window::spectre::rainfall_ui(w, rec, cursor);
    });
}
void BM_RainfallFrame3600k(benchmark::State& state) {
    rainfall(state, false);
}
BENCHMARK(BM_RainfallFrame3600k)->Unit(benchmark::kMillisecond);
void BM_RainfallGeometryOnly3600k(benchmark::State& state) {
    rainfall(state, true);
}
BENCHMARK(BM_RainfallGeometryOnly3600k)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_RainfallFrame3600k, BM_FrameBudget16ms);
VELKOR_RATIO(BM_RainfallFrame3600k, BM_RainfallGeometryOnly3600k);

void gg_cloud(benchmark::State& state, bool plain) {
    static const Recording rec = long_recording(40'000, 100.0, 2);
    PlotWindow w = window_of(WindowKind::Gg, rec, {0, 1});
    double cursor = 100.0;
    frames(state, plain, [&] {
        cursor += 0.01;
        plot_window::instruments::gg_ui(w, rec, cursor);
    });
}
void BM_GgCloudFrame40k(benchmark::State& state) {
    gg_cloud(state, false);
}
BENCHMARK(BM_GgCloudFrame40k)->Unit(benchmark::kMillisecond);
void BM_GgCloudGeometryOnly40k(benchmark::State& state) {
    gg_cloud(state, true);
}
BENCHMARK(BM_GgCloudGeometryOnly40k)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_GgCloudFrame40k, BM_FrameBudget16ms);
VELKOR_RATIO(BM_GgCloudFrame40k, BM_GgCloudGeometryOnly40k);

void table_scroll(benchmark::State& state, bool plain) {
    const Recording& rec = hour_1k();
    PlotWindow w = window_of(WindowKind::Table, rec, {0, 0, 0});
    w.table_hz = 1000.0;
    double cursor = 0.0;
    frames(state, plain, [&] {
        cursor += 7.3;  // the table follows the cursor to a new row every frame
        if (cursor > 1999.0) cursor = 0.0;
        plot_window::table_hist::table_ui(w, rec, cursor);
    });
}
void BM_TableScroll2MRows(benchmark::State& state) {
    table_scroll(state, false);
}
BENCHMARK(BM_TableScroll2MRows)->Unit(benchmark::kMillisecond);
void BM_TableGeometryOnly2MRows(benchmark::State& state) {
    table_scroll(state, true);
}
BENCHMARK(BM_TableGeometryOnly2MRows)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_TableScroll2MRows, BM_FrameBudget16ms);
VELKOR_RATIO(BM_TableScroll2MRows, BM_TableGeometryOnly2MRows);

void BM_TableCopy200kValues(benchmark::State& state) {
    const Recording& rec = hour_100();
    const PlotWindow w = window_of(WindowKind::Table, rec, {0, 1});
    const auto g = plot_window::table_hist::table_grid(rec, 100.0, 0.0);
    for (auto _ : state) benchmark::DoNotOptimize(plot_window::table_hist::table_copy(rec, w.curves, g));
}
BENCHMARK(BM_TableCopy200kValues)->Unit(benchmark::kMillisecond);

void BM_CopyBudget100ms(benchmark::State& state) {
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < end) {
        }
    }
}
BENCHMARK(BM_CopyBudget100ms)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_TableCopy200kValues, BM_CopyBudget100ms);

// The plain reference: as many rows as the copy holds, each its time and the two channels'
// samples at that row printed with three decimals, tab-separated, into one text.
void BM_PlainRowsText200kValues(benchmark::State& state) {
    const Recording& rec = hour_100();
    const PlotWindow w = window_of(WindowKind::Table, rec, {0, 1});
    const auto g = plot_window::table_hist::table_grid(rec, 100.0, 0.0);
    const std::size_t rows = plot_window::table_hist::table_copy(rec, w.curves, g).lines;
    const auto& a = rec.channels[0].values;
    const auto& b = rec.channels[1].values;
    for (auto _ : state) {
        std::string text;
        for (std::size_t r = 0; r < rows && r < a.size() && r < b.size(); ++r)
            fmt::format_to(std::back_inserter(text), "{:.3f}\t{:.3f}\t{:.3f}\n", g.time(r), a[r], b[r]);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PlainRowsText200kValues)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_TableCopy200kValues, BM_PlainRowsText200kValues);

void gauges(benchmark::State& state, bool plain) {
    const Recording& rec = hour_100();
    static const Recording b = long_recording(360'000, 100.0, 4), d = long_recording(360'000, 100.0, 4);
    PlotWindow w = window_of(WindowKind::Gauge, rec, {0, 1, 2, 3}, dsp::Filter::low_pass(2.0));
    const std::vector<plot_window::InstrumentSource> sources{
        {"A", &rec, 0, 3600, {200, 0, 0, 255}, true, true, {}},
        {"B", &b, 0, 3600, {0, 200, 0, 255}, false, false, [](double t) { return t + 1.0; }},
        {"C", &d, 0, 3600, {0, 0, 200, 255}, false, false, [](double t) { return t - 1.0; }}};
    double cursor = 100.0;
    frames(state, plain, [&] {
        cursor += 0.01;
        plot_window::instruments::gauge_ui(w, rec, cursor, sources);
    });
}
void BM_Gauges4x3LowPassFrame(benchmark::State& state) {
    gauges(state, false);
}
BENCHMARK(BM_Gauges4x3LowPassFrame)->Unit(benchmark::kMillisecond);
void BM_GaugesGeometryOnly4x3(benchmark::State& state) {
    gauges(state, true);
}
BENCHMARK(BM_GaugesGeometryOnly4x3)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_Gauges4x3LowPassFrame, BM_FrameBudget16ms);
VELKOR_RATIO(BM_Gauges4x3LowPassFrame, BM_GaugesGeometryOnly4x3);

}  // namespace
