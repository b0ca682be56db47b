/*
 * Refreshes the decimated curves of open windows ahead of drawing, and builds new plot windows
 * with their titles, colours and curves. The refresh collects pointers to the stale windows, then
 * splits them among threads so that no window is touched by two of them, and joins before it
 * returns. The openers go through one append step that takes the next id, builds the title and
 * adds the window to the application's list. Titles are stored in the language current at creation
 * and translated again by shown_title.
 */
#include <algorithm>
#include <system_error>
#include <thread>

#include "plot_window/scheduling.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace plot_window {

using plot_window::PlotWindow;

// The pointers refer to elements of `windows`, so they hold only until that vector grows, shrinks
// or is reordered.
std::vector<PlotWindow*> stale_plot_windows(std::vector<PlotWindow>& windows, const Recording& rec) {
    std::vector<PlotWindow*> out;
    for (PlotWindow& w : windows)
        if (w.open && w.decimation_stale(rec)) out.push_back(&w);
    return out;
}

namespace {

// An exception leaving a thread's function would end the program through std::terminate, so
// nothing may escape from here.
void worker_guarded(PlotWindow& w, const Recording& rec) noexcept {
    try {
        plot_window::decimation_worker(w, rec);
    } catch (...) {
        // Out of memory: the curves left without points are found stale again next frame.
    }
}

}  // namespace

DecimationStepReport display_decimation_step(std::vector<PlotWindow>& windows, const Recording* laps_view,
                                             const Recording* session, bool compare_mode) {
    DecimationStepReport report;
    if (compare_mode) return report;
    const Recording* rec = laps_view ? laps_view : session;
    if (!rec) return report;
    const auto stale = stale_plot_windows(windows, *rec);
    report.windows = stale.size();
    if (stale.empty()) return report;
    // A lone window is not worth starting a thread; report.threads stays 0 in that case.
    if (stale.size() == 1) {
        worker_guarded(*stale.front(), *rec);
        return report;
    }
    // At most one thread per processor; each window belongs to exactly one of them.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when the number is unknown, which is counted as one
    // processor. No more threads than stale windows are started, so each has work.
    const std::size_t count = std::min(stale.size(), cores);
    // Share k takes windows k, k + count, k + 2·count and so on: with 5 windows and 2 threads,
    // share 0 does 0, 2 and 4, share 1 does 1 and 3. The shares are disjoint and the recording is
    // only read, hence no lock.
    auto share = [&stale, rec, count](std::size_t k) {
        for (std::size_t i = k; i < stale.size(); i += count) worker_guarded(*stale[i], *rec);
    };
    // Declared after `stale` and `share`, so even on an early exit the threads are joined before
    // the data they refer to is destroyed.
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        try {
            // The count rises only after a successful start, so shares done on the calling thread
            // are not reported as threads.
            threads.emplace_back(share, k);
            ++report.threads;
        } catch (const std::system_error&) {
            share(k);  // no thread to be had: done here
        }
    }
    threads.clear();  // joins
    return report;
}

}  // namespace plot_window

namespace plot_window::ouverture {

using plot_window::Curve;
using plot_window::PlotWindow;

// shown_title looks for this same separator; changing it in one place only would stop titles from
// being translated.
std::string window_title(std::string_view base, std::uint64_t id) {
    std::string t(base);
    t += " \u2014 #";
    t += std::to_string(id);
    return t;
}

namespace {

// The names the program gives its windows, French then English.
constexpr std::pair<std::string_view, std::string_view> WINDOW_NAMES[] = {
    {"Graphe temporel", "Time graph"},
    {"Table numérique", "Numeric table"},
    {"Histogramme", "Histogram"},
    {"Analyse PSD", "PSD analysis"},
    {"Diagramme G-G", "G-G diagram"},
    {"Rapport de laps", "Lap report"},
    {"Rapport par virage", "Corner report"},
    {"Rapport d'écart", "Delta report"},
    {"Bilan de session", "Session summary"},
    {"Tendance", "Trend"},
    {"Jauges", "Gauges"},
    {"Valeurs", "Values"},
    {"Écart au tour de référence", "Delta to reference lap"},
};

}  // namespace

// The name must be followed by nothing or by the id separator. This keeps "Histogramme" from being
// taken for "Histogram" plus "me", and leaves a title such as "Trend of speed" as it is. "Time
// graph — #3" becomes "Graphe temporel — #3" in French.
std::string shown_title(std::string_view title) {
    for (const auto& [fr, en] : WINDOW_NAMES)
        for (const std::string_view name : {fr, en}) {
            if (!title.starts_with(name)) continue;
            const std::string_view rest = title.substr(name.size());
            if (!rest.empty() && !rest.starts_with(" \u2014 #")) continue;
            std::string out(sys::tr(fr.data(), en.data()));  // literals: NUL-terminated
            out += rest;
            return out;
        }
    return std::string(title);
}

namespace {

// Colours repeat once the palette runs out: with 5 colours, index 6 gives the second. An empty
// palette gives white, which also avoids a modulo by zero.
plot_window::Rgba8 series_color(const OpenContext& ctx, std::size_t i) {
    if (ctx.series_colors.empty()) return {255, 255, 255, 255};
    return ctx.series_colors[i % ctx.series_colors.size()];
}

// The id counter moves on only after the window is in the list, so a failed insertion uses up no
// id. Adding may reallocate the list and invalidate pointers to its windows.
void append(OpenContext& ctx, WindowKind kind, std::string_view base, std::vector<Curve> curves,
            YLayout layout) {
    const std::uint64_t id = ctx.next_window_id;
    PlotWindow w(id, window_title(base, id), std::move(curves), layout);
    w.kind = kind;
    ctx.windows.push_back(std::move(w));
    ctx.next_window_id = id + 1;
}

// A null result marks a kind that open_window does not create.
const char* base_text(WindowKind kind) {
    switch (kind) {
        case WindowKind::Time:
            return sys::tr("Graphe temporel", "Time graph");
        case WindowKind::Xy:
            return "X/Y";
        case WindowKind::Table:
            return sys::tr("Table numérique", "Numeric table");
        case WindowKind::Histogram:
            return sys::tr("Histogramme", "Histogram");
        case WindowKind::Psd:
            return sys::tr("Analyse PSD", "PSD analysis");
        case WindowKind::Rainfall:
            return "Rainfall";
        case WindowKind::Xyz:
            return "XYZ 3D";
        case WindowKind::Gg:
            return sys::tr("Diagramme G-G", "G-G diagram");
        default:
            return nullptr;
    }
}

}  // namespace

void open_window(OpenContext ctx, WindowKind kind) {
    if (!ctx.recording) return;
    const char* base = base_text(kind);
    if (!base) return;
    std::vector<Curve> curves;
    if (kind == WindowKind::Gg) {
        const auto y = recording::data::channel_index(*ctx.recording, "acc_y");
        const auto x = recording::data::channel_index(*ctx.recording, "acc_x");
        // Both channels or neither: with one missing the window still opens, without curves. acc_y
        // comes first and takes the first colour.
        if (y && x) {
            curves.push_back(Curve::make(*y, series_color(ctx, 0)));
            curves.push_back(Curve::make(*x, series_color(ctx, 1)));
            for (Curve& c : curves) c.refresh(*ctx.recording);
        }
    }
    append(ctx, kind, base, std::move(curves), YLayout{YLayout::Kind::Overlay});
}

void open_time_window(OpenContext ctx) {
    open_window(ctx, WindowKind::Time);
}
void open_xy_window(OpenContext ctx) {
    open_window(ctx, WindowKind::Xy);
}
void open_gg_window(OpenContext ctx) {
    open_window(ctx, WindowKind::Gg);
}

// The curve is refreshed before full_min and full_max are read, and the layout is built from them
// before the curve is moved into the new window.
void open_time_graph_for(OpenContext ctx, std::size_t channel) {
    if (!ctx.recording || channel >= ctx.recording->channels.size()) return;
    Curve c = Curve::make(channel, series_color(ctx, 0));
    c.refresh(*ctx.recording);
    const YLayout layout = YLayout::shared_fixed(c.full_min, c.full_max);
    const std::string name = ctx.recording->channels[channel].name;
    append(ctx, WindowKind::Time, name, {std::move(c)}, layout);
}

}  // namespace plot_window::ouverture
