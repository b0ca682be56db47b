// Sound against picture in the program's real window (GLFW, OpenGL 3.3; under Xvfb, Mesa's
// software renderer) on the sample recording with three time graphs and the map, while a
// 1920×1080 30 fps clip plays at 1×: its picture is dark blue and turns white every 0.9 s, when its
// sound clicks, for four pictures (133 ms: a flash shorter than a window frame would show only
// when a frame happens to fall in it). Two watches outside the program's clock, each on a thread of
// its own against the steady clock: when each click instant was rendered, from the position the
// audio sink the player really plays on reports (`VELKOR_AUDIO_SINK`, else the default sink; the
// label names it), and when each flash reached the screen, from the window's pixels read from the
// X server. Counters over the clicks matched to a flash ("clicks", goal 25 or more): sound minus
// picture, "median_ms" (goal within ±20 ms), "abs_p95_ms" (goal 40 ms) and "abs_max_ms"; the
// window's frames a second ("frame_ms", "frame_p95_ms": the interval between its frames), the
// distinct pictures the pane drew a second ("pictures_fps"), the easing steps the window took
// ("easings") and whether it ended drawing every second picture ("half_rate"), where a
// flash's time goes ("shown_after_drawn_ms": its frame's drawing to the window system's return
// from showing it; "screen_after_shown_ms": from there to the pixels the watch reads), the
// picture's age the sound is played behind the clock ("age_ms", "age_span_ms" from its 5th to its
// 95th percentile over the run), each watch's sampling step, the sink watch's samples and the
// positions they span, and the load average. The plain reference beside it is the same watches on
// the sink alone, started by hand at a known instant of the steady clock: "ref_median_ms" is the
// sink watch's own error (its clicks heard against when they were due). Skipped without a display; run under
// `xvfb-run -a`.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/mod.hpp"
#include "clip_dir.hpp"
#include "gui/app_run.hpp"
#include "ratio.hpp"
#include "records/prefs.hpp"
#include "sound/sound.hpp"
#include "source_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "video/window.hpp"
#include "window_layouts.hpp"

// Last: Xlib's macros (None, Status…) would break the program's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// GLFW's X11 access, declared here: its own header wants the RandR headers.
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kVideoStart = 60.0;  // recording time of the clip's first picture
constexpr double kClipS = 34.0;
constexpr double kEveryS = 0.9;     // a flash and a click
constexpr double kPlayFromS = 1.0;  // video time the playback starts from
constexpr double kSettleS = 2.0;    // clicks in the first seconds of playing are left out

// Dark blue pictures, white from every 27th (0.9 s) for four; a 4 ms 1.5 kHz click at each start.
const fs::path& flash_clip() {
    static const bench::ClipDir dir("velkor-sync-bench");
    static const fs::path path = [] {
        const fs::path p = dir.path / "flash_click_1080p30.mp4";
        const std::string video = fmt::format(
            "color=c=0x203080:s=1920x1080:r=30:d={},drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
            "enable='lt(mod(n\\,27)\\,4)'",
            kClipS);
        const std::string audio = fmt::format(
            "aevalsrc='0.8*sin(2*PI*1500*t)*lt(mod(t+0.00001\\,0.9)\\,0.004)':s=48000:d={}", kClipS);
        auto r = sys::platform::run_program({"/usr/bin/ffmpeg",
                                             "-nostdin",
                                             "-v",
                                             "error",
                                             "-y",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             video,
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             audio,
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "veryfast",
                                             "-g",
                                             "30",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-c:a",
                                             "aac",
                                             "-b:a",
                                             "128k",
                                             "-shortest",
                                             "file:" + p.string()},
                                            {.timeout = std::chrono::milliseconds(600000)});
        return r && r->exit_code == 0 ? p : fs::path();
    }();
    return path;
}

double seconds_since(Clock::time_point t0, Clock::time_point t) {
    return std::chrono::duration<double>(t - t0).count();
}

// The element that renders: a sink inside the pipeline that is no bin (inside autoaudiosink, the
// sink it chose). A new reference, or null.
GstElement* rendering_sink(GstElement* pipeline) {
    GstElement* found = nullptr;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue v = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&v));
        if (GST_OBJECT_FLAG_IS_SET(e, GST_ELEMENT_FLAG_SINK) && !GST_IS_BIN(e))
            found = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    return found;
}

// The sink's position against the steady clock, sampled about every millisecond while it plays.
struct SinkWatch {
    struct Sample {
        Clock::time_point at;
        double pos_s;
    };
    std::vector<Sample> samples;
    double step_s = 0;  // mean sampling step
    std::atomic<bool> stop{false};
    std::thread thread;
    void start(GstElement* sink) {
        thread = std::thread([this, sink] {
            const auto t0 = Clock::now();
            long n = 0;
            while (!stop) {
                GstState state = GST_STATE_NULL;
                gst_element_get_state(sink, &state, nullptr, 0);
                gint64 pos = -1;
                if (state == GST_STATE_PLAYING && gst_element_query_position(sink, GST_FORMAT_TIME, &pos) &&
                    pos >= 0)
                    samples.push_back({Clock::now(), static_cast<double>(pos) / 1e9});
                ++n;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            step_s = n > 0 ? seconds_since(t0, Clock::now()) / n : NAN;
        });
    }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    // When media instant `t` was rendered: between two samples a millisecond or so apart that
    // straddle it while playing on (not a seek), interpolated.
    std::optional<Clock::time_point> heard(double t) const {
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const Sample& a = samples[i - 1];
            const Sample& b = samples[i];
            const double wall = seconds_since(a.at, b.at);
            const double moved = b.pos_s - a.pos_s;
            if (a.pos_s <= t && t < b.pos_s && moved <= wall + 0.02 && wall < 0.05) {
                const double f = moved > 0 ? (t - a.pos_s) / moved : 0.0;
                return a.at +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(f * wall));
            }
        }
        return std::nullopt;
    }
};

// The window's pixels on the X server: where the picture is (its dark blue found once), then a
// small patch at its middle read as fast as the server answers; each turn to white kept.
struct ScreenWatch {
    std::vector<Clock::time_point> flashes;
    double step_s = 0;
    std::string error;
    std::atomic<bool> stop{false};
    std::thread thread;
    void start(Window window) {
        thread = std::thread([this, window] {
            Display* d = XOpenDisplay(nullptr);
            if (!d) {
                error = "no X display for the watch";
                return;
            }
            int cx = -1, cy = -1;
            while (!stop && cx < 0) {
                XWindowAttributes wa{};
                if (XGetWindowAttributes(d, window, &wa) && wa.width > 0) {
                    if (XImage* img = XGetImage(d, window, 0, 0, wa.width, wa.height, AllPlanes, ZPixmap)) {
                        long sx = 0, sy = 0, count = 0;
                        for (int y = 0; y < wa.height; y += 2)
                            for (int x = 0; x < wa.width; x += 2) {
                                const unsigned long p = XGetPixel(img, x, y);
                                const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
                                if (std::abs(r - 0x20) < 20 && std::abs(g - 0x30) < 20 &&
                                    std::abs(b - 0x80) < 24)
                                    sx += x, sy += y, ++count;
                            }
                        XDestroyImage(img);
                        if (count > 2000)
                            cx = static_cast<int>(sx / count), cy = static_cast<int>(sy / count);
                    }
                }
                if (cx < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            const auto t0 = Clock::now();
            long n = 0;
            bool white = false;
            while (!stop) {
                if (XImage* img = XGetImage(d, window, cx - 4, cy - 4, 8, 8, AllPlanes, ZPixmap)) {
                    long sum = 0;
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) {
                            const unsigned long p = XGetPixel(img, x, y);
                            sum += ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
                        }
                    XDestroyImage(img);
                    const bool now_white = sum / (64 * 3) > 200;
                    if (now_white && !white) flashes.push_back(Clock::now());
                    white = now_white;
                }
                ++n;
            }
            step_s = n > 0 ? seconds_since(t0, Clock::now()) / n : NAN;
            XCloseDisplay(d);
        });
    }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

struct Gaps {
    std::vector<double> ms;
    double median() const {
        if (ms.empty()) return NAN;
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    }
    double abs_quantile(double q) const {
        if (ms.empty()) return NAN;
        std::vector<double> v;
        for (double g : ms) v.push_back(std::abs(g));
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(q * v.size())) - 1)];
    }
};

struct Measured {
    Gaps gaps;
    // Per flash: the frame whose clock first reached it and the frame that drew it, at their ends.
    std::vector<std::optional<Clock::time_point>> due, drawn;
    // Per flash: the end of the frame before the one that drew it; the frames the window system was
    // handed (built, shown), each once.
    std::vector<std::optional<Clock::time_point>> drawn_after;
    std::vector<tarsk::Presented> presents;
    Gaps screen_after_drawn, drawn_after_due, shown_after_drawn, screen_after_shown;
    // Per click kept: the flash's lateness behind its due frame, the drawing frame's handing to the
    // window system behind its drawing and the screen behind that handing, as printed; the window's frame
    // intervals and the picture's age while playing.
    std::vector<std::string> per_click;
    Gaps frame_ms, age_ms;
    std::optional<Clock::time_point> last_frame, last_before;
    int frames = 0;
    // The sink watch's samples while playing and the span of positions they cover, in seconds.
    std::size_t sink_samples = 0;
    double sink_span_s = 0;
    // Distinct pictures the pane drew while playing; the easing steps the window took and whether
    // it ended drawing every second picture only.
    int pictures = 0, easings = 0;
    bool half_rate = false;
    double last_picture = NAN;
    double seconds = 0, sink_step_s = 0, screen_step_s = 0;
    std::string sink_name, error;
};

Measured run_window() {
    Measured m;
    gui_test::TempHome home("bench-sync");
    const fs::path sample = fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>(sample);
        a->about.open = false;
        return [&](ImGuiContext* c) { a->update(c); };
    };
    SinkWatch sink_watch;
    ScreenWatch screen_watch;
    m.due.resize(static_cast<std::size_t>(kClipS / kEveryS) + 1);
    m.drawn.resize(m.due.size());
    m.drawn_after.resize(m.due.size());
    GstElement* sink = nullptr;
    bool ready = false, playing = false;
    Clock::time_point begin = Clock::now(), play_at;
    // No frame or time limit: the loop sleeps as the program asks, as it does for a user.
    tarsk::RunControl control;
    control.stop = [&] {
        const auto now = Clock::now();
        const bool over = !playing ? seconds_since(begin, now) > 120.0
                                   : seconds_since(play_at, now) > kClipS - kPlayFromS - 1.5 ||
                                         (a && a->video && !a->video->playing) ||
                                         seconds_since(begin, now) > 300.0;
        // The window's pixels are read no more once it is to close.
        if (over) screen_watch.finish();
        return over;
    };
    control.after_render = [&](int) {
        // Until Play, frames on and on; then the program's own requests alone.
        if (!playing) tarsk::request_repaint(ImGui::GetCurrentContext(), 1);
        if (!a || !a->session) return;
        if (!ready) {
            if (auto layout = layout_config_from_json(bench::kThreeGraphsAndMap)) a->apply_layout(*layout);
            a->show_video(VideoLink{std::nullopt, flash_clip().string(), -kVideoStart, false});
            if (a->video) a->video->sound_on = true;
            a->cursor = kVideoStart + kPlayFromS;
            ready = true;
            return;
        }
        if (!a->video || a->video->views.empty()) return;
        video::window::VideoWindow& w = *a->video;
        if (playing) {
            ++m.frames;
            const auto now = Clock::now();
            if (const auto p = tarsk::last_present();
                p && (m.presents.empty() || m.presents.back().built != p->built))
                m.presents.push_back(*p);
            if (m.last_frame) m.frame_ms.ms.push_back(1000.0 * seconds_since(*m.last_frame, now));
            m.last_frame = now;
            m.age_ms.ms.push_back(1000.0 * w.picture_age.seconds());
            const auto flash = [](double t) {
                return static_cast<std::size_t>(std::floor(t / kEveryS + 1e-6));
            };
            if (const std::size_t k = flash(w.position_s); k < m.due.size() && !m.due[k]) m.due[k] = now;
            const double shown = w.views.front().texture_time;
            if (std::isfinite(shown) && shown != m.last_picture) ++m.pictures, m.last_picture = shown;
            m.easings = static_cast<int>(w.easing_count);
            m.half_rate = w.half_rate;
            if (std::isfinite(shown) && std::abs(shown - flash(shown) * kEveryS) < 1e-3 &&
                flash(shown) < m.drawn.size() && !m.drawn[flash(shown)]) {
                m.drawn[flash(shown)] = now;
                m.drawn_after[flash(shown)] = m.last_before;
            }
            m.last_before = now;
            return;
        }
        // Once the picture is on show and the sound waits pre-rolled, the watches start, then Play.
        if (!std::isfinite(w.views.front().texture_time) || !w.sound || !w.sound->pipeline) return;
        GstElement* pipeline = w.sound->pipeline->element();
        if (!pipeline) return;
        if (!sink) {
            sink = rendering_sink(pipeline);
            if (!sink) return;
            if (GstElementFactory* f = gst_element_get_factory(sink)) m.sink_name = GST_OBJECT_NAME(f);
            sink_watch.start(sink);
            screen_watch.start(glfwGetX11Window(glfwGetCurrentContext()));
        }
        if (!sound::video_son::sound_ready(*w.sound, w.position_s)) return;
        video::window::toggle_play(w, *a->session, a->cursor);
        playing = true;
        play_at = Clock::now();
    };
    // The renderer's threads as the program has them.
    tarsk::limit_software_renderer_threads();
    auto result = tarsk::run_native(gui_test::app_window_options(1600, 1000), creator, control);
    sink_watch.finish();
    screen_watch.finish();
    m.seconds = playing ? seconds_since(play_at, Clock::now()) : 0.0;
    if (!result)
        m.error = result.error();
    else if (!playing)
        m.error =
            a && a->video
                ? a->video->open_error.value_or(sys::either("the sound or the picture never came")).now()
                : "no video";
    else if (!screen_watch.error.empty())
        m.error = screen_watch.error;
    m.sink_step_s = sink_watch.step_s;
    m.sink_samples = sink_watch.samples.size();
    if (!sink_watch.samples.empty())
        m.sink_span_s = sink_watch.samples.back().pos_s - sink_watch.samples.front().pos_s;
    m.screen_step_s = screen_watch.step_s;
    if (sink) gst_object_unref(sink);
    a.reset();
    // Each click heard after the first seconds, against the flash nearest it.
    for (int k = 1; k * kEveryS < kClipS; ++k) {
        const double t = k * kEveryS;
        if (t < kPlayFromS + kSettleS) continue;
        const auto h = sink_watch.heard(t);
        if (!h) continue;
        std::optional<double> best;
        std::optional<Clock::time_point> seen;
        for (const Clock::time_point f : screen_watch.flashes) {
            const double g = 1000.0 * seconds_since(f, *h);
            if (std::abs(g) < 400.0 && (!best || std::abs(g) < std::abs(*best))) best = g, seen = f;
        }
        if (best) m.gaps.ms.push_back(*best);
        const auto& drawn = m.drawn[static_cast<std::size_t>(k)];
        const auto& due = m.due[static_cast<std::size_t>(k)];
        if (seen && drawn) m.screen_after_drawn.ms.push_back(1000.0 * seconds_since(*drawn, *seen));
        if (drawn && due) m.drawn_after_due.ms.push_back(1000.0 * seconds_since(*due, *drawn));
        // The drawing frame as the window system was handed it: built after the frame before it.
        std::optional<Clock::time_point> handed;
        if (drawn && m.drawn_after[static_cast<std::size_t>(k)])
            for (const tarsk::Presented& p : m.presents)
                if (p.built > *m.drawn_after[static_cast<std::size_t>(k)] && p.built <= *drawn) {
                    handed = p.shown;
                    break;
                }
        if (handed && drawn) m.shown_after_drawn.ms.push_back(1000.0 * seconds_since(*drawn, *handed));
        if (handed && seen) m.screen_after_shown.ms.push_back(1000.0 * seconds_since(*handed, *seen));
        const auto ms_or_nan = [](const auto& a, const auto& b) {
            return a && b ? 1000.0 * seconds_since(*a, *b) : NAN;
        };
        if (best)
            m.per_click.push_back(fmt::format("{:.0f}/{:.0f}/{:.0f}/{:.0f}", *best, ms_or_nan(due, drawn),
                                              ms_or_nan(drawn, handed), ms_or_nan(handed, seen)));
    }
    return m;
}

// The sink watch alone: the same sound pipeline started by hand at a known instant; its clicks
// heard against when they were due from that instant.
Gaps sink_watch_alone() {
    Gaps g;
    auto player = sound::video_son::open_sound(flash_clip());
    if (!player) return g;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until && player->pipeline->states().pending)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    GstElement* sink = rendering_sink(player->pipeline->element());
    if (!sink) return g;
    SinkWatch watch;
    watch.start(sink);
    player->pipeline->seek_ns(0);
    while (Clock::now() < until && player->pipeline->states().pending)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto started = Clock::now();
    player->pipeline->request(sound::video_son::PlayState::Playing);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    watch.finish();
    for (int k = 1; k * kEveryS < 5.5; ++k)
        if (const auto h = watch.heard(k * kEveryS))
            g.ms.push_back(1000.0 * (seconds_since(started, *h) - k * kEveryS));
    gst_object_unref(sink);
    return g;
}

void BM_SoundMinusPicture_Window1080p30(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no display (run under xvfb-run -a)");
    if (flash_clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    for (auto _ : state) {
        const Gaps ref = sink_watch_alone();
        const Measured m = run_window();
        if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
        state.SetIterationTime(m.seconds);
        state.SetLabel("sink " + m.sink_name);
        state.counters["clicks"] = static_cast<double>(m.gaps.ms.size());
        state.counters["median_ms"] = m.gaps.median();
        state.counters["abs_p95_ms"] = m.gaps.abs_quantile(0.95);
        state.counters["abs_max_ms"] = m.gaps.abs_quantile(1.0);
        state.counters["ui_fps"] = m.seconds > 0 ? m.frames / m.seconds : NAN;
        state.counters["pictures_fps"] = m.seconds > 0 ? m.pictures / m.seconds : NAN;
        state.counters["easings"] = m.easings;
        state.counters["half_rate"] = m.half_rate ? 1 : 0;
        state.counters["sink_step_ms"] = 1000.0 * m.sink_step_s;
        state.counters["sink_samples"] = static_cast<double>(m.sink_samples);
        state.counters["sink_span_s"] = m.sink_span_s;
        state.counters["screen_step_ms"] = 1000.0 * m.screen_step_s;
        // Where a flash's time goes: from the frame whose clock reached it to the frame that drew
        // it, and from that frame's end to the X server's pixels.
        state.counters["drawn_after_due_ms"] = m.drawn_after_due.median();
        state.counters["screen_after_drawn_ms"] = m.screen_after_drawn.median();
        // That last split at the frame's handing to the window system.
        state.counters["shown_after_drawn_ms"] = m.shown_after_drawn.median();
        state.counters["screen_after_shown_ms"] = m.screen_after_shown.median();
        state.counters["frame_ms"] = m.frame_ms.median();
        state.counters["frame_p95_ms"] = m.frame_ms.abs_quantile(0.95);
        state.counters["age_ms"] = m.age_ms.median();
        state.counters["age_span_ms"] = m.age_ms.abs_quantile(0.95) - m.age_ms.abs_quantile(0.05);
        state.counters["ref_median_ms"] = ref.median();
        state.counters["ref_clicks"] = static_cast<double>(ref.ms.size());
        state.counters["load1"] = bench::load_average();
        std::string all;
        for (double g : m.gaps.ms) all += fmt::format("{:.0f} ", g);
        fmt::print(stderr, "sound minus picture, ms: {}\n", all);
        all.clear();
        for (const std::string& c : m.per_click) all += c + " ";
        fmt::print(stderr, "per click, sound-picture/drawn-due/shown-drawn/screen-shown ms: {}\n", all);
    }
}

}  // namespace

BENCHMARK(BM_SoundMinusPicture_Window1080p30)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
