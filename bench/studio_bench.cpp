// The studio's overlays of the default layout (speed dial, engine-speed display, G-G, track map)
// drawn 1000 times at spread instants of a one-hour 100 Hz recording into a recording painter,
// beside the same primitives replayed into the painter without computing them ("per_drawing" is
// the cost of one drawing of the layout, goal well under 1 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>

#include "ratio.hpp"
#include "recording/data.hpp"
#include "studio/canvas.hpp"
#include "studio/overlay.hpp"

namespace {

// Builds a synthetic recording and a layout once each, behind function-local statics, then times
// two loops that fill a RecordingPainter. The first loop goes from an instant to an overlay
// context and on to paint operations for each element. The second captures the operations of one
// such drawing and feeds them back through the painter's calls. Both benchmarks fetch the layout
// before their timed loop, so building the data stays out of the measured time.
constexpr int kDrawings = 1000;
constexpr double kHz = 100.0, kSeconds = 3600.0;

// One hour at 100 Hz: GPS at 10 Hz (NaN between fixes), speed, engine speed and accelerations.
const Recording& hour() {
    // Built on the first call and kept until exit, so the address handed to the overlay code stays
    // the same for every drawing.
    static const Recording rec = [] {
        Recording r;
        r.source = "bench-hour.csv";
        const auto n = static_cast<std::size_t>(kSeconds * kHz);
        r.time.resize(n);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The three GPS vectors start as NaN and only get values at fixes; the other three start
        // at zero and are written at every sample.
        std::vector<double> lat(n, nan), lng(n, nan), speed(n, nan), rpm(n), glat(n), glon(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kHz;
            r.time[i] = t;
            const double a = t * 2.0 * M_PI / 90.0;  // a 90 s lap
            // One sample in ten carries a fix: with 360,000 samples that gives 36,000 fixes, at
            // 0.0 s, 0.1 s, 0.2 s and so on.
            if (i % 10 == 0) {
                lat[i] = 47.18 + 0.004 * std::sin(a);
                lng[i] = 0.87 + 0.006 * std::cos(a);
                speed[i] = 120.0 + 60.0 * std::sin(3 * a);
            }
            rpm[i] = 8000.0 + 3000.0 * std::sin(5 * a);
            glat[i] = 1.2 * std::sin(2 * a);
            glon[i] = 0.8 * std::cos(3 * a);
        }
        // Takes the vector by value so that the callers can move theirs in; the sources must not
        // be read after these calls.
        auto ch = [&](const char* name, std::vector<double> v) {
            Channel c;
            c.name = name;
            c.values = std::move(v);
            r.channels.push_back(std::move(c));
        };
        ch("gps_lat", std::move(lat));
        ch("gps_lng", std::move(lng));
        ch("gps_speed_kmh", std::move(speed));
        ch("rpm", std::move(rpm));
        ch("gps_a_lat", std::move(glat));
        ch("gps_a_long", std::move(glon));
        return r;
    }();
    return rec;
}

struct Layout {
    studio::StudioState state;
    studio::Rect picture{{0, 0}, {1600, 900}};
    Layout() {
        const records::studio::MiseEnPage page = recording::data::default_channels(&hour());
        // The elements are in place before build_overlay_data receives the state.
        state.elements = page.elements;
        studio::build_overlay_data(state, &hour());
    }
    void draw(studio::Painter& p, double t) const {
        // One context per drawing, shared by all the elements, so its cost counts once per instant
        // and not once per element.
        const studio::OverlayContext ctx = studio::context_of(state.overlay, &hour(), t);
        for (const auto& e : state.elements) {
            const studio::Rect r = studio::element_rect(picture, e.cadre);
            // The clip lives until the end of the loop body, so each element is drawn under its
            // own clip, cut to the part of its rectangle inside the picture.
            const studio::ClipScope clip(p, r.intersect(picture));
            studio::draw_overlays(p, r, e.contenu, ctx);
        }
    }
};

const Layout& layout() {
    static const Layout l;
    return l;
}

void per_drawing(benchmark::State& state) {
    // The count is multiplied by the iterations and divided by the time, then inverted, which
    // gives seconds per drawing. An iteration of 500 ms makes 1000 / 0.5 = 2000 drawings per
    // second, shown as 0.0005 s.
    state.counters["per_drawing"] = benchmark::Counter(
        kDrawings, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StudioOverlaysDefaultLayout(benchmark::State& state) {
    const Layout& l = layout();
    studio::RecordingPainter p;
    for (auto _ : state) {
        for (int k = 0; k < kDrawings; ++k) {
            // Without the clear, operations would pile up from one drawing to the next.
            p.clear();
            // Instants are 3.6 s apart, from 1.332 s (k = 0) to 3597.732 s (k = 999), all inside
            // the recording. The 0.37 offset puts them between samples: 1.332 s is position 133.2,
            // after the fix at 130.
            l.draw(p, (k + 0.37) * kSeconds / kDrawings);
            benchmark::DoNotOptimize(p.ops().data());
        }
    }
    per_drawing(state);
}
BENCHMARK(BM_StudioOverlaysDefaultLayout)->Unit(benchmark::kMillisecond);

// The same primitives, recorded once, handed to the painter again: what the drawing costs
// without computing anything.
void BM_StudioOverlaysReplayOnly(benchmark::State& state) {
    studio::RecordingPainter recorded;
    layout().draw(recorded, 1800.37);
    // The operations are held apart from the painter being timed, so clearing p leaves the list
    // being replayed intact.
    const std::vector<studio::PaintOp> ops = recorded.ops();
    studio::RecordingPainter p;
    using K = studio::PaintOp::Kind;
    for (auto _ : state) {
        for (int k = 0; k < kDrawings; ++k) {
            p.clear();
            for (const auto& o : ops) {
                // Each case rebuilds the call from the fields its kind uses: points[0] and
                // points[1] make a line's ends or a rectangle, and points[0] alone a circle's
                // centre or a text's position. A new kind needs its own case here, or the replay
                // would leave it out.
                switch (o.kind) {
                    case K::Line:
                        p.line(o.points[0], o.points[1], o.width, o.colour);
                        break;
                    case K::Polyline:
                        p.polyline(o.points, o.width, o.colour);
                        break;
                    case K::CircleFilled:
                        p.circle_filled(o.points[0], o.radius, o.colour);
                        break;
                    case K::CircleStroke:
                        p.circle_stroke(o.points[0], o.radius, o.width, o.colour);
                        break;
                    case K::RectFilled:
                        p.rect_filled({o.points[0], o.points[1]}, o.rounding, o.colour);
                        break;
                    case K::RectStroke:
                        p.rect_stroke({o.points[0], o.points[1]}, o.rounding, o.width, o.colour);
                        break;
                    case K::Text:
                        p.text(o.points[0], o.anchor, o.text, o.font, o.colour);
                        break;
                    case K::Image:
                        p.image(o.texture, {o.points[0], o.points[1]}, o.uv0, o.uv1, o.colour);
                        break;
                    case K::PushClip:
                        p.push_clip({o.points[0], o.points[1]});
                        break;
                    case K::PopClip:
                        p.pop_clip();
                        break;
                }
            }
            benchmark::DoNotOptimize(p.ops().data());
        }
    }
    per_drawing(state);
}
BENCHMARK(BM_StudioOverlaysReplayOnly)->Unit(benchmark::kMillisecond);

// Both sides make kDrawings drawings per iteration, so their times compare directly.
VELKOR_RATIO(BM_StudioOverlaysDefaultLayout, BM_StudioOverlaysReplayOnly);

}  // namespace
