// The fusion dock and its runs: each asked-for run goes to a worker with a copy of its inputs;
// the latest one's channels replace the recording's earlier fusion channels.
#include <fmt/format.h>

#include <algorithm>

#include "analysis/vchan.hpp"
#include "app/mod.hpp"
#include "fusion/filters.hpp"
#include "fusion/panel.hpp"
#include "fusion/run_job.hpp"
#include "fusion/ui/dock.hpp"
#include "plot_window/mod.hpp"
#include "tarsk.hpp"

namespace app {

namespace {

// Fixed Y ranges brought to the curves' full ranges after their channels changed: a fixed shared
// scale spans its curves (0 to 1 without curves), a fixed curve scale its own curve.
void refit_fixed_ranges(plot_window::PlotWindow& w) {
    if (w.y_layout.kind == YLayout::Kind::SharedFixed) {
        double lo = 0.0, hi = 1.0;
        for (std::size_t i = 0; i < w.curves.size(); ++i) {
            lo = i ? std::min(lo, w.curves[i].full_min) : w.curves[i].full_min;
            hi = i ? std::max(hi, w.curves[i].full_max) : w.curves[i].full_max;
        }
        w.y_layout = YLayout::shared_fixed(lo, hi);
    }
    for (plot_window::Curve& c : w.curves)
        if (c.y_mode.kind == CurveYMode::Kind::Fixed) c.y_mode = CurveYMode::fixed(c.full_min, c.full_max);
}

}  // namespace

void App::fusion_step(ImGuiContext* ctx) {
    if (session && fusion && fusion::window::show_dock(*fusion_panel, *session, *fusion)) request_fusion();
    if (poll_fusion()) tarsk::request_repaint(ctx, 100);
}

void App::request_fusion() {
    if (!session || !fusion) return;
    fusion_runner->request(*session, *fusion);
    fusion_session_serial = session_serial;
    fusion_panel->running = true;
    set_status(sys::in_both([] { return sys::tr("Fusion en cours…", "Fusion running…"); }));
    status_warning = false;
}

bool App::poll_fusion() {
    std::optional<fusion::RunOutcome> out = fusion_runner->poll();
    const bool busy = fusion_runner->busy();
    fusion_panel->running = busy;
    if (!out || !session || fusion_session_serial != session_serial) return busy;
    status.reset();
    if (out->error) {
        // The worker's own failure (memory…) as it came, after the program's words.
        set_error(sys::in_both([] { return sys::tr("Fusion :", "Fusion:"); }).append(*out->error, " "));
        fusion_panel->outcome = *error_both;
        fusion_panel->outcome_warning = true;
        return busy;
    }
    const sys::Bilingual outcome = sys::in_both([&] {
        return out->refusal
                   ? fusion::refusal_text(*out->refusal)
                   : fmt::format(fmt::runtime(sys::tr("Fusion terminée : {} canaux fused_* calculés.",
                                                      "Fusion done: {} fused_* channels computed.")),
                                 out->channels.size());
    });
    fusion_panel->outcome = outcome;
    fusion_panel->outcome_warning = out->refusal.has_value();
    // A refused run clears the earlier fusion channels: they belong to other settings.
    install_fused_channels(std::move(out->channels));
    push_status(outcome, fusion_panel->outcome_warning);
    return busy;
}

void App::install_fused_channels(std::vector<Channel> channels) {
    if (!session) return;
    change_channels([&](Recording& r) {
        recording::data::replace_fused_channels(r, std::move(channels));
        analysis::vchan::eval_virtual_channels(r);
        return true;
    });
    for (plot_window::PlotWindow& w : windows) refit_fixed_ranges(w);
}

}  // namespace app
