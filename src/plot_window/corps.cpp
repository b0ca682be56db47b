/*
 * Draws the inside of a plot window and its title bar. show_body paints the background, draws
 * either a hint or the content for the window's kind, then makes the whole area a drop target and
 * returns the index of a dropped channel for the caller to act on. body_hint alone decides whether
 * a window has enough channels or laps to be drawn. Most kinds go through kind_body, which in
 * compare mode turns the shared cursor into the recording's own time for the drawing and back
 * afterwards. The title bar's buttons only set flags on the window.
 */
#include "plot_window/corps.hpp"

#include <algorithm>
#include <cstring>

#include "draw/ui/icon_buttons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/frame.hpp"
#include "plot_window/instruments/instruments_ui.hpp"
#include "plot_window/instruments/table_ui.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/scheduling.hpp"
#include "plot_window/sources.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "plot_window/xy/xy_window.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace plot_window {

namespace {

// A function rather than a constant, so that sys::tr is asked for the text at each use and not
// once at start-up.
const char* hint_channels() {
    return sys::tr("Glissez des canaux ici (depuis le panneau Canaux).",
                   "Drop channels here (from the channel panel).");
}
const char* hint_table() {
    return sys::tr("Glissez des canaux ici (ou clic droit sur un canal du panneau).",
                   "Drop channels here (from the channel panel).");
}
const char* hint_xy() {
    return sys::tr("Choisissez les canaux X et Y (clic droit), ou glissez des canaux ici.",
                   "Choose the X and Y channels (right-click), or drop channels here.");
}

// A label centred in the remaining space of the current region.
// Wrapped to the body's width and centred; not shown at all where it would not fit whole.
void centred(std::string_view text, tarsk::Rgba colour) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Keeps 16 points of the width free, with a floor of 40 points: 200 points available wrap at
    // 184. In a body narrower than the floor, text that needs more than the width fails the fit
    // test below and is left out.
    const float wrap = std::max(avail.x - tarsk::pts(16), tarsk::pts(40));
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap);
    if (size.x <= avail.x && size.y <= avail.y) {
        const ImVec2 at{start.x + std::max((avail.x - size.x) * 0.5f, 0.0f),
                        start.y + std::max((avail.y - size.y) * 0.5f, 0.0f)};
        ImGui::SetCursorScreenPos(at);
        // The wrap position is in the window's own coordinates.
        ImGui::PushTextWrapPos(at.x - ImGui::GetWindowPos().x + std::min(wrap, size.x + 1.0f));
        tarsk::text_coloured(text, colour);
        ImGui::PopTextWrapPos();
    }
    // Back to the corner, then an item over all the remaining space, so the layout takes the same
    // room whether or not the text was drawn. The minimum of 1 keeps that item from being empty.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)});
}

// Kinds whose drawing is not built yet show their title in place of their content.
void placeholder(const PlotWindow& w) {
    centered_hint(plot_window::ouverture::shown_title(w.title));
}

// In compare mode the shared cursor and the followed period are lap-relative X: the windows that
// show the current recording alone read and move them through its overlay, by its shift, or at
// equal metres while a compared graph shows distance. A report row posts its recording's span,
// which the application takes to the display axis.
void kind_body(PlotWindow& w, const Recording& rec, double& cursor) {
    // Draws the kinds that show_body does not hand to the XY view or the flat time graph. `cursor`
    // is in display coordinates on entry and on exit; only `local` is in the recording's own time.
    const std::span<const CompareOverlay> overlays = w.overlays;
    const bool comparing = !overlays.empty();
    if (comparing && (w.kind == WindowKind::Gauge || w.kind == WindowKind::Value)) {
        // The sources map the lap-relative cursor; the value display's own digits read the
        // current recording at its time.
        std::vector<InstrumentSource> sources = compared_sources(overlays, rec);
        // Each source gets a function that ignores its argument and maps the cursor captured here,
        // because the argument it would receive is already in the current recording's time and
        // would be converted twice. The old function is moved into the new one before the
        // assignment, so it does not call itself.
        for (InstrumentSource& s : sources)
            s.map_time = [f = std::move(s.map_time), x = cursor](double) { return f(x); };
        const CompareOverlay* here = current_overlay(overlays, rec);
        // Constant, so these two displays read the cursor but cannot move it in compare mode.
        // Without an overlay for this recording the cursor is used as it is.
        const double local = here ? here->map_time(cursor) : cursor;
        if (w.kind == WindowKind::Gauge)
            instruments::gauge_ui(w, rec, local, sources);
        else
            instruments::value_ui(w, rec, local, sources);
        return;
    }
    // Reports get the untranslated cursor together with the overlays, and do so outside compare
    // mode too, with an empty overlay list.
    if (w.kind == WindowKind::DeltaReport || w.kind == WindowKind::CornerReport) {
        const std::vector<rapports::ReportOverlay> ro = rapports::report_overlays(overlays);
        if (w.kind == WindowKind::DeltaReport)
            rapports::delta_report_ui(w, rec, cursor, ro);
        else
            rapports::corner_report_ui(w, rec, cursor, ro);
        return;
    }
    const CompareOverlay* here = comparing ? current_overlay(overlays, rec) : nullptr;
    // Set only when this recording has an overlay and the window holds a crossing; it then
    // replaces the shift in both directions.
    const DistanceCrossing* by_distance = here ? w.crossing.get() : nullptr;
    // Reads `here` when there is no crossing, so it may be called only where `here` is not null.
    // With start 100 and offset 2, x = 5 gives 103.
    auto to_local = [&](double x) {
        return by_distance ? by_distance->to_source(x) : x + here->start - here->offset;
    };
    // Without a crossing the cursor goes through map_time, which can place it at the overlay's set
    // distance. The followed period below uses the plain shift instead, as a single distance
    // cannot place two ends.
    double local = by_distance ? to_local(cursor) : here ? here->map_time(cursor) : cursor;
    // Kept to tell after the drawing whether the window moved the cursor.
    const double shown = local;
    // The period is translated in the window itself because the drawing functions receive it
    // through w. This copy puts the display values back afterwards, otherwise they would be
    // shifted again on each frame.
    const auto followed = w.followed_period;
    if (comparing && w.followed_period) {
        if (here)
            w.followed_period =
                std::pair{to_local(w.followed_period->first), to_local(w.followed_period->second)};
        else
            w.followed_period.reset();
    }
    switch (w.kind) {
        case WindowKind::Table:
            table_hist::table_ui(w, rec, local);
            break;
        case WindowKind::Histogram:
            table_hist::histogram_ui(w, rec, local);
            break;
        case WindowKind::Psd:
            spectre::psd_ui(w, rec);
            break;
        case WindowKind::Rainfall:
            spectre::rainfall_ui(w, rec, local);
            break;
        case WindowKind::Gg:
            instruments::gg_ui(w, rec, local);
            break;
        case WindowKind::Bars:
            instruments::bars_ui(w, rec, local);
            break;
        // Reached only outside compare mode, as the compared case has returned above; hence the
        // empty list of sources.
        case WindowKind::Gauge:
            instruments::gauge_ui(w, rec, local, {});
            break;
        case WindowKind::Value:
            instruments::value_ui(w, rec, local, {});
            break;
        // Only the 3D form arrives here, since show_body sends a Time window without fx3d to
        // time_graph_ui.
        case WindowKind::Time:
            vues3d::stack3d_ui(w, rec, local);
            break;
        case WindowKind::Xyz:
            vues3d::xyz_ui(w, rec, local);
            break;
        case WindowKind::LapReport:
            rapports::lap_report_ui(w, rec);
            break;
        case WindowKind::SessionStats:
            rapports::session_stats_ui(w, rec);
            break;
        case WindowKind::Trend:
            rapports::trend_ui(w, rec);
            break;
        default:
            placeholder(w);
            break;
    }
    // Also discards any change the drawing made to the period, in compare mode or not.
    w.followed_period = followed;
    // Written back only when the drawing changed it. Converting there and back on each frame could
    // alter the last digits and make a resting cursor creep.
    if (local != shown)
        cursor = by_distance ? by_distance->to_display(local) : here ? here->to_x(local) : local;
}
}  // namespace

// Text to show in place of the content, or nothing when the window can be drawn. Kinds without a
// case, such as Time, are drawn even with no curve.
std::optional<std::string_view> body_hint(const PlotWindow& w) {
    const bool none = w.curves.empty();
    switch (w.kind) {
        case WindowKind::Histogram:
        case WindowKind::Psd:
        case WindowKind::Rainfall:
            if (none) return hint_channels();
            break;
        case WindowKind::Table:
            if (none) return hint_table();
            break;
        case WindowKind::Xy:
            // With X curves listed apart, one entry in `curves` is enough; without them two are
            // needed. One curve and no X curve gives the hint, one of each does not.
            if ((w.xy_x_curves.empty() && w.curves.size() < 2) || (!w.xy_x_curves.empty() && none))
                return hint_xy();
            break;
        case WindowKind::Gg:
            if (w.curves.size() < 2)
                return sys::tr("Déposez 2 canaux : latéral (X) puis longitudinal (Y) — ex. acc_y, acc_x.",
                               "Drop 2 channels: lateral (X) then longitudinal (Y) — e.g. acc_y, acc_x.");
            break;
        case WindowKind::Bars:
            if (none)
                return sys::tr("Glissez des canaux ici : une barre par canal (valeur au curseur).",
                               "Drop channels here: one bar per channel (value at cursor).");
            break;
        case WindowKind::Gauge:
            if (none)
                return sys::tr("Glissez des canaux ici : un cadran par canal (valeur au curseur).",
                               "Drop channels here: one gauge per channel (value at cursor).");
            break;
        case WindowKind::Value:
            if (none)
                return sys::tr("Glissez des canaux ici : valeur au curseur en gros chiffres.",
                               "Drop channels here: value at cursor in big digits.");
            break;
        case WindowKind::Trend:
            if (none)
                return sys::tr("Glissez des canaux ici : une statistique par lap, tracée par lap.",
                               "Drop channels here: one statistic per lap, plotted per lap.");
            // Tested after the channels, so an empty window asks for those first. One channel and
            // a single lap brings this second hint.
            if (w.lap_count < 2)
                return sys::tr("Définissez des laps (Séance → Laps…) : la tendance trace une valeur par lap.",
                               "Define laps (Session → Laps…): the trend plots one value per lap.");
            break;
        default:
            break;
    }
    return std::nullopt;
}

void drop_hint_channels() {
    centred(hint_channels(), tarsk::theme::current_palette()[tarsk::Slot::text]);
}
void drop_hint_table() {
    centred(hint_table(), tarsk::theme::current_palette()[tarsk::Slot::text]);
}
void drop_hint_xy() {
    centred(hint_xy(), tarsk::theme::current_palette()[tarsk::Slot::text]);
}
// The weaker text colour sets this hint apart from the drop hints above, which use the full one.
void centered_hint(std::string_view text) {
    centred(text, tarsk::theme::current_visuals().weak_text);
}

// Returns a channel index only on the frame where a channel is released over the body, and nothing
// otherwise. The window's curves are not changed here by a drop.
std::optional<std::size_t> show_body(PlotWindow& w, const Recording& rec, double& cursor) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Measured before anything is drawn, since the content moves the layout cursor. The same
    // rectangle serves for the background and the drop target, and is at least 1 pixel each way.
    const ImRect area(start, {start.x + std::max(avail.x, 1.0f), start.y + std::max(avail.y, 1.0f)});

    // The zone's paint follows what is dragged: brighter over the body when it is a channel,
    // dimmed while something else is dragged.
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    const bool dragging = payload != nullptr;
    const bool is_channel = dragging && payload->IsDataType(channel_payload);
    // A test on the rectangle alone: during a drag the dragged item stays active, and ImGui by
    // default reports no hover for other items.
    const bool over = ImGui::IsMouseHoveringRect(area.Min, area.Max);
    const tarsk::theme::Visuals& v = tarsk::theme::current_visuals();
    const tarsk::theme::WidgetVisuals& wv = dragging && is_channel && over ? v.active : v.inactive;
    tarsk::Rgba fill = wv.bg_fill, stroke = wv.bg_stroke.colour;
    if (dragging && !is_channel) {
        const float k = ImGui::GetStyle().DisabledAlpha;
        fill = fill.times(k);
        stroke = stroke.times(k);
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Painted ahead of the content so that it lies beneath it.
    dl->AddRectFilled(area.Min, area.Max, tarsk::to_imgui(fill));
    if (wv.bg_stroke.width > 0)
        dl->AddRect(area.Min, area.Max, tarsk::to_imgui(stroke), 0.0f, 0, wv.bg_stroke.width);

    ImGui::BeginGroup();
    if (w.kind == WindowKind::Xy) {
        // Empty, the body still takes the secondary click for the menu that picks the channels.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (body_hint(w)) {
            drop_hint_xy();
            // The hint has used up the whole region. Going back to its corner lets the XY view
            // take the same area, on top of the hint.
            ImGui::SetCursorScreenPos(at);
        }
        xy::xy_ui(w, rec, cursor);
    } else if (auto hint = body_hint(w)) {
        if (w.kind == WindowKind::Histogram || w.kind == WindowKind::Psd || w.kind == WindowKind::Rainfall)
            drop_hint_channels();
        else if (w.kind == WindowKind::Table)
            drop_hint_table();
        else if (w.kind == WindowKind::Xy)
            drop_hint_xy();
        else
            centered_hint(*hint);
    } else if (w.kind == WindowKind::Time && !w.fx3d) {
        // Takes the cursor as it is, in compare mode too: its axis is the display axis, so nothing
        // is converted.
        time_graph_ui(w, rec, cursor);
    } else {
        kind_body(w, rec, cursor);
    }
    ImGui::EndGroup();

    std::optional<std::size_t> dropped;
    // The window's id keeps the zones apart, for instance "drop_zone/3", even when two windows
    // share a title.
    const ImGuiID zone = ImGui::GetID(("drop_zone/" + std::to_string(w.id)).c_str());
    // The custom form is used because the area is a bare rectangle and not an ImGui item. It
    // returns true only during a drag over that area, and EndDragDropTarget may be called only
    // then.
    if (ImGui::BeginDragDropTargetCustom(area, zone)) {
        // ImGui hands the payload over on release, not while it hovers, so a drop is reported
        // once. The size is checked before the bytes are read as an index.
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(channel_payload);
            p && p->DataSize == sizeof(std::size_t)) {
            std::size_t channel = 0;
            // The payload is raw bytes with no promised alignment for a size_t, so it is copied
            // out instead of being read through a cast pointer.
            std::memcpy(&channel, p->Data, sizeof channel);
            dropped = channel;
        }
        ImGui::EndDragDropTarget();
    }
    return dropped;
}

void title_bar_label(const std::string& title) {
    tarsk::text_in(tarsk::fonts::medium(14.0f), tarsk::theme::current_palette()[tarsk::Slot::plot_text],
                   title);
}

// The buttons are placed from the right edge inwards and the title takes what is left, so their
// widths have to be used up before the title is clipped.
void title_bar_controls(PlotWindow& w) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float row_h = ImGui::GetFrameHeight();
    // Follows the style's control height within 16 to 22 points: a style asking for 30 gets 22.
    const float side =
        tarsk::pts(std::clamp(tarsk::theme::current_style().interact_min_height, 16.0f, 22.0f));
    float x = row.x + ImGui::GetContentRegionAvail().x;
    const float y = row.y + (row_h - side) * 0.5f;
    // Moves x left by the width, puts the next item there, then leaves the item gap. From a right
    // edge at 300 with 20-wide buttons and a gap of 8, the first starts at 280 and the second at
    // 252.
    auto place = [&](float width) {
        x -= width;
        ImGui::SetCursorScreenPos({x, y});
        x -= style.ItemSpacing.x;
    };
    place(side);
    if (draw::close_button().clicked) w.open = false;
    // IsItemHovered speaks of the last item submitted, so each tooltip test has to follow its own
    // button directly.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", sys::tr("Fermer", "Close"));
    place(side);
    if (draw::maximize_button().clicked) w.maximize_request = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", sys::tr("Agrandir au maximum", "Maximize"));
    if (w.kind == WindowKind::Xy) {
        const char* label = "Auto-zoom";
        // The width must be known before the button exists, so it is worked out as ImGui does for
        // an auto-sized button: the label plus the padding on both sides.
        place(ImGui::CalcTextSize(label).x + style.FramePadding.x * 2);
        if (ImGui::Button(label)) w.auto_zoom_request = true;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", sys::tr("Recadrer sur l'étendue des données", "Fit to the data extent"));
    }
    // The title in the width left, clipped.
    ImGui::SetCursorScreenPos({row.x, row.y + (row_h - tarsk::pts(14) * 1.2f) * 0.5f});
    // x already lies one gap left of the last button. In a window narrower than its buttons it
    // falls before the row's start, and the maximum then gives an empty clip rectangle instead of
    // an inverted one.
    ImGui::PushClipRect(row, {std::max(x, row.x), row.y + row_h}, true);
    title_bar_label(plot_window::ouverture::shown_title(w.title));
    ImGui::PopClipRect();
    // The placements above left the layout cursor inside the bar; this puts it at the left edge
    // just beneath, where the next content begins.
    ImGui::SetCursorScreenPos({row.x, row.y + row_h});
}

}  // namespace plot_window
