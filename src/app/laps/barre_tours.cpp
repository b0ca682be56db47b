// The lap bar: one card per lap above the status bar.
#include "app/laps/barre_tours.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/menus/barre_menus.hpp"
#include "app/mod.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "keys.hpp"
#include "paint.hpp"
#include "plot_window/sources.hpp"
#include "plot_window/time_graph/compare.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace app {

// Only compare mode without a laps view needs an overlay to define the axis; otherwise the laps
// and their selection are enough.
TimeAxis display_axis(const App& app) {
    const bool view = app.laps_view.has_value();
    if (view || !app.compare_mode || !app.session)
        return time_axis(app.laps, app.selected_laps, view, nullptr);
    // `current_overlay` gives a pointer into this vector, so it has to stay alive, unmoved, until
    // the other overload has used the pointer.
    const std::vector<plot_window::CompareOverlay> overlays = app.compare_overlays();
    return display_axis(app, overlays, plot_window::current_overlay(overlays, *app.session));
}

// `source` must be null or point into `overlays`: its index is found by subtracting the array's
// start, so a pointer to the third overlay gives 2. A null one leaves the axis built from the laps
// and selection.
TimeAxis display_axis(const App& app, std::span<const plot_window::CompareOverlay> overlays,
                      const plot_window::CompareOverlay* source) {
    TimeAxis a = time_axis(app.laps, app.selected_laps, false, source);
    if (source)
        if (const plot_window::PlotWindow* g = app.distance_graph())
            a.distance = plot_window::distance_crossing(overlays, g->overlay_maps,
                                                        static_cast<std::size_t>(source - overlays.data()));
    return a;
}

// Outside compare mode, or with no overlay, the span comes back unchanged. Otherwise a single
// overlay is chosen for the whole span, so both ends go through the same axis; nothing is returned
// when no overlay fits or either end has no display time.
std::optional<std::pair<double, double>> display_span(const App& app, double a, double b) {
    if (app.laps_view || !app.compare_mode || !app.session) return std::pair{a, b};
    const std::vector<plot_window::CompareOverlay> overlays = app.compare_overlays();
    if (overlays.empty()) return std::pair{a, b};
    const plot_window::CompareOverlay* source = plot_window::span_overlay(overlays, *app.session, a, b);
    if (!source) return std::nullopt;
    const TimeAxis axis = display_axis(app, overlays, source);
    const auto da = display_time(axis, a), db = display_time(axis, b);
    if (!da || !db) return std::nullopt;
    return std::pair{*da, *db};
}

}  // namespace app

namespace app::barres {

namespace {

using sys::tr;
using tarsk::Slot;
using tarsk::paint::TextRun;

constexpr int kKeyR = 82;  // GLFW code of R

tarsk::fonts::FontId mono(float size) {
    return {tarsk::fonts::MONOSPACE, size};
}
tarsk::fonts::FontId prop(float size) {
    return {tarsk::fonts::PROPORTIONAL, size};
}

void tooltip_text(std::string_view text) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
}

// The segmented choice of the menu bar on a copy of `current`; the option picked, if any.
std::optional<std::uint8_t> segmented_choice(const char* salt, std::uint8_t current,
                                             std::initializer_list<const char*> options) {
    // `value` is a copy that the control may edit, so the caller's setting changes only through
    // the returned option.
    std::vector<std::string_view> texts(options.begin(), options.end());
    std::uint8_t value = current;
    if (barre_menus::themed_frame(salt, value, texts)) return value;
    return std::nullopt;
}

// Changes y alone and keeps the x that `SameLine` has just set, so it must come after that call. A
// 16-pixel item in a 28-pixel row starts 6 pixels below the row's top.
void vertical_centre(float item_h, float row_h, float row_y) {
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_y + (row_h - item_h) * 0.5f));
}

const char* help_text() {
    return tr(
        "Clic : curseur au début du tour · Maj+clic : superposer le tour (comparaison) · clic droit ou R : "
        "en faire la référence · clic sur un secteur : y zoomer · ↑↓ : tour précédent / suivant\n\n"
        "Écarts et secteurs se lisent par rapport à la référence : vert plus rapide, rouge plus lent. En "
        "bleu, "
        "le meilleur secteur de la séance et le meilleur tour (★). Un tour incomplet — sortie, rentrée, "
        "départ "
        "arrêté — n'est comparé à rien.",
        "Click: cursor at the lap start · Shift+click: overlay the lap (comparison) · right-click or R: make "
        "it "
        "the reference · click a sector: zoom to it · ↑↓: previous / next lap\n\n"
        "Deltas and sectors read against the reference: green faster, red slower. In blue, the session's "
        "best "
        "sector and the best lap (★). A partial lap — out, in, standing start — is compared to nothing.");
}

void lap_bar_help() {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    tarsk::paint::Item it =
        tarsk::paint::add_item(ImGui::GetID("##lap_bar_help"), ImVec2(tarsk::pts(15), tarsk::pts(15)), false);
    if (it.visible)
        tarsk::icons::paint(tarsk::icons::icon("info", 15, p[Slot::text_weak]), it.min.x, it.min.y);
    if (it.hovered) tooltip_text(help_text());
}

// Writes the picked options straight into `req`. The cards drawn afterwards read
// `req.sector_mode`, so a new sector mode shows in the same frame; the card order was already
// computed in `f`, so a new order shows from the next one.
void lap_bar_header(const LapBarFrame& f, bool english, LapBarRequests& req) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    const float row_y = ImGui::GetCursorScreenPos().y;
    const float row_h = tarsk::pts(28);
    const float start_x = ImGui::GetCursorScreenPos().x;
    const float right = start_x + ImGui::GetContentRegionAvail().x;
    ImGui::BeginGroup();
    vertical_centre(tarsk::pts(13), row_h, row_y);
    tarsk::text_in(tarsk::fonts::semibold(13), p[Slot::text], tr("Tours", "Laps"));
    if (f.theoretical_best) {
        ImGui::SameLine();
        vertical_centre(tarsk::pts(16), row_h, row_y);
        const std::string text = std::string(tr("théorique ", "theoretical ")) +
                                 format_lap_time_localized(*f.theoretical_best, english);
        if (tarsk::badge(tarsk::BadgeKind::Accent, text, "star").hovered)
            tooltip_text(
                tr("Meilleur tour théorique : la somme des meilleurs secteurs, pris parmi les tours complets",
                   "Best theoretical lap: the sum of the best sectors, taken from complete laps"));
    }
    ImGui::SameLine();
    vertical_centre(tarsk::pts(18), row_h, row_y);
    tarsk::bar_separator();
    ImGui::SameLine();
    vertical_centre(tarsk::pts(11.5f), row_h, row_y);
    tarsk::text_in(prop(11.5f), p[Slot::text_weak], tr("Secteurs", "Splits"));
    ImGui::SameLine();
    vertical_centre(tarsk::pts(28), row_h, row_y);
    if (auto c = segmented_choice(
            "lap_bar_sector_mode", req.sector_mode,
            {tr("secteur à secteur", "split to split"), tr("départ à secteur", "start to split")}))
        req.sector_mode = *c;
    ImGui::SameLine();
    vertical_centre(tarsk::pts(18), row_h, row_y);
    tarsk::bar_separator();
    ImGui::SameLine();
    vertical_centre(tarsk::pts(11.5f), row_h, row_y);
    tarsk::text_in(prop(11.5f), p[Slot::text_weak], tr("Ordre", "Order"));
    ImGui::SameLine();
    vertical_centre(tarsk::pts(28), row_h, row_y);
    if (auto c = segmented_choice("lap_bar_order", req.lap_order,
                                  {tr("n° de tour", "lap order"), tr("plus rapide", "fastest first"),
                                   tr("plus lent", "slowest first")}))
        req.lap_order = *c;
    ImGui::SameLine();
    // Aligns the icon with the right edge, unless the controls already reach further; then it
    // follows them and does not cover them.
    const float help_x = std::max(ImGui::GetCursorScreenPos().x, right - tarsk::pts(15));
    ImGui::SetCursorScreenPos(ImVec2(help_x, row_y + (row_h - tarsk::pts(15)) * 0.5f));
    lap_bar_help();
    ImGui::EndGroup();
    // Puts the next row exactly `row_h` lower, whatever the centred items did to the layout
    // cursor. The empty item makes ImGui account for the moved cursor.
    ImGui::SetCursorScreenPos(ImVec2(start_x, row_y + row_h));
    ImGui::Dummy(ImVec2(0, 0));
}

// Heights of the card's text rows.
struct CardMetrics {
    float title, time, delta, grid_head, grid_values;
};
// A row's height depends on its font and not on its text, so a single "0" is measured for each.
// The delta row can hold either a monospace figure or a proportional label, hence the larger of
// the two.
CardMetrics card_metrics() {
    CardMetrics m;
    m.title = tarsk::pts(28);
    m.time = tarsk::paint::measure({tarsk::fonts::mono_medium(18), "0", {}}).y;
    m.delta = std::max(tarsk::paint::measure({tarsk::fonts::mono_medium(12.5f), "0", {}}).y,
                       tarsk::paint::measure({prop(11.5f), "0", {}}).y);
    m.grid_head = tarsk::paint::measure({mono(10.5f), "0", {}}).y;
    m.grid_values = tarsk::paint::measure({tarsk::fonts::mono_medium(12.5f), "0", {}}).y;
    return m;
}

// Any result other than faster or slower, such as a lap with nothing to compare to, falls back to
// the plain text colour.
tarsk::Rgba compare_colour(LapCompare c, const tarsk::Palette& p) {
    return c == LapCompare::Faster   ? p[Slot::positive]
           : c == LapCompare::Slower ? p[Slot::negative]
                                     : p[Slot::text];
}

// Sector column widths and the content width of a card.
std::vector<float> sector_widths(const LapBarLabel& lab) {
    // Values are measured in the 12.5 medium face that best sectors use, though the others are
    // drawn at 12, so a column keeps its width when its sector becomes the best one.
    std::vector<float> w;
    for (const SectorCell& s : lab.sectors) {
        const std::string head = "S" + std::to_string(s.number);
        w.push_back(std::max(tarsk::paint::measure({mono(10.5f), head, {}}).x,
                             tarsk::paint::measure({tarsk::fonts::mono_medium(12.5f), s.text, {}}).x));
    }
    return w;
}

// With one pixel per point, three 40-pixel columns and two 12-pixel gaps make 144, which the floor
// raises to 150; four columns make 196 and are kept. The result is rounded up to a whole pixel.
float content_width(const std::vector<float>& widths) {
    float sum = 0;
    for (float x : widths) sum += x;
    if (widths.size() > 1) sum += tarsk::pts(12) * static_cast<float>(widths.size() - 1);
    return std::ceil(std::max(sum, tarsk::pts(150)));
}

// At most one of the three is set when a card returns: a right click excludes a left one, and a
// sector zoom clears both.
struct CardResult {
    bool clicked = false;
    bool secondary = false;
    std::optional<std::pair<double, double>> sector_zoom;
};

// The sector grid; a clicked value gives its sector's span.
std::optional<std::pair<double, double>> lap_sectors_grid(std::size_t lap, const LapBarLabel& lab,
                                                          const std::vector<float>& widths, ImVec2 at,
                                                          const CardMetrics& m) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    std::optional<std::pair<double, double>> out;
    // The lap is pushed as an ID scope and the column index inside it, so the same sector on two
    // cards never shares an ID.
    ImGui::PushID(static_cast<int>(tarsk::paint::make_id("secteurs_tour", std::to_string(lap))));
    float x = at.x;
    for (std::size_t k = 0; k < lab.sectors.size(); ++k) {
        const SectorCell& s = lab.sectors[k];
        const std::string head = "S" + std::to_string(s.number);
        tarsk::paint::draw_text(dl, ImVec2(x, at.y), {mono(10.5f), head, p[Slot::text_weak]});
        const float vy = at.y + m.grid_head;
        const TextRun run = s.best ? TextRun{tarsk::fonts::mono_medium(12.5f), s.text, p[Slot::accent]}
                                   : TextRun{mono(12), s.text, compare_colour(s.compare, p)};
        const ImRect bb(ImVec2(x, vy), ImVec2(x + widths[k], vy + m.grid_values));
        ImGui::PushID(static_cast<int>(k));
        const ImGuiID id = ImGui::GetID("##sector_value");
        ImGui::PopID();
        // Only the hit area is registered, with no `ItemSize`, so the grid leaves the layout
        // cursor alone. A clipped value takes no input.
        if (ImGui::ItemAdd(bb, id)) {
            bool hovered = false, held = false;
            // The span is in recording time; `apply_lap_bar_requests` converts it to display time
            // before zooming.
            if (ImGui::ButtonBehavior(bb, id, &hovered, &held)) out = std::make_pair(s.start, s.end);
            if (hovered) {
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                tooltip_text(s.best
                                 ? tr("Meilleur secteur de la séance · cliquer pour y zoomer",
                                      "Best sector of the session · click to zoom to it")
                                 : tr("Cliquer pour zoomer sur ce secteur", "Click to zoom to this sector"));
            }
        }
        tarsk::paint::draw_text(dl, bb.Min, run);
        // The same 12-point gap is counted in `content_width`; changing one without the other
        // would make the grid overflow the card or fall short of its edge.
        x += widths[k] + tarsk::pts(12);
    }
    ImGui::PopID();
    return out;
}

// Computes the card's full size first, draws the content, then registers the click area and paints
// the background. `sectors_present` tells a card without sectors to reserve the grid's height
// anyway.
CardResult lap_card(std::size_t lap, const LapBarLabel& lab, bool selected,
                    std::optional<tarsk::Rgba> highlight, bool sectors_present) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    const CardMetrics m = card_metrics();
    const std::vector<float> widths = sector_widths(lab);
    const float cw = content_width(widths);
    const float gap = tarsk::pts(2);
    float ch = m.title + gap + m.time + gap + m.delta;
    // Rounds to the nearest 1/32 of a pixel: 27.30 becomes 874/32, that is 27.3125.
    const float grid_h = std::round((m.grid_head + m.grid_values) * 32.0f) / 32.0f;
    const bool grid_space = !lab.sectors.empty() || sectors_present;
    // These terms must match the steps `y` takes when the grid is drawn below: a gap and 3 points,
    // the 1-point line, then 2 points. Otherwise the grid would not fit the card's frame.
    if (grid_space) ch += gap + tarsk::pts(3) + tarsk::pts(1) + tarsk::pts(2) + grid_h;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The padding is 12 points on the left, 10 on the right and 7 above and below, so a 150-point
    // content gives a 172-point card.
    const ImVec2 size(cw + tarsk::pts(12 + 10), ch + tarsk::pts(7 + 7));
    const ImRect bb(origin, ImVec2(origin.x + size.x, origin.y + size.y));
    const ImVec2 co(origin.x + tarsk::pts(12), origin.y + tarsk::pts(7));
    const float right = co.x + cw;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The background depends on the hover state, known only once the click area is registered
    // after the content. Content therefore goes to channel 1 and the background later to channel
    // 0, which ends up beneath it.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    CardResult out;

    // Title row: "TOUR n" or a mono badge; the REF badge and the best lap's star at the right.
    float y = co.y;
    if (lab.timed) {
        const std::string title = std::string(tr("TOUR ", "LAP ")) + lab.label;
        const TextRun run{tarsk::fonts::medium(11), title, p[Slot::text_secondary]};
        tarsk::paint::draw_text(dl, ImVec2(co.x, y + (m.title - tarsk::paint::measure(run).y) * 0.5f), run);
    } else {
        // The badge is placed at the layout cursor, unlike text drawn at explicit coordinates, so
        // the cursor is moved here and put back at `origin` before the card registers its own
        // area.
        ImGui::SetCursorScreenPos(ImVec2(co.x, y + (m.title - tarsk::pts(16)) * 0.5f));
        tarsk::badge_mono(lab.label);
    }
    // `bx` moves leftwards as items are added. With a 34-point REF badge the star starts 51 points
    // from the right edge (34 + 4 + 13); without the badge it starts 13 points from it.
    float bx = right;
    if (lab.delta.kind == LapDelta::Kind::Reference) {
        const char* ref = tr("RÉF", "REF");
        // The badge's width is worked out before it is drawn because its left edge follows from
        // it: the text plus 14 points.
        const float w = tarsk::paint::measure({prop(11.5f), ref, {}}).x + tarsk::pts(14);
        bx -= w;
        ImGui::SetCursorScreenPos(ImVec2(bx, y + (m.title - tarsk::pts(16)) * 0.5f));
        tarsk::badge(tarsk::BadgeKind::Accent, ref);
        bx -= tarsk::pts(4);
    }
    if (lab.best_lap) {
        bx -= tarsk::pts(13);
        tarsk::icons::paint(tarsk::icons::icon("star", 13, p[Slot::accent]), bx,
                            y + (m.title - tarsk::pts(13)) * 0.5f);
    }
    y += m.title + gap;

    // Lap time.
    const tarsk::Rgba time_colour = lab.best_lap ? p[Slot::accent]
                                    : lab.full   ? p[Slot::text]
                                                 : p[Slot::text_secondary];
    tarsk::paint::draw_text(dl, ImVec2(co.x, y), {tarsk::fonts::mono_medium(18), lab.time, time_colour});
    y += m.time + gap;

    // Delta and top speed.
    if (lab.delta.kind == LapDelta::Kind::Text) {
        tarsk::paint::draw_text(
            dl, ImVec2(co.x, y),
            {tarsk::fonts::mono_medium(12.5f), lab.delta.text, compare_colour(lab.delta.compare, p)});
    } else {
        // Every kind not tested before the last branch is labelled as a standing start, so a new
        // `LapDelta::Kind` needs its own case here.
        const char* text = lab.delta.kind == LapDelta::Kind::Reference ? tr("référence", "reference")
                           : lab.delta.kind == LapDelta::Kind::OutLap  ? tr("tour de sortie", "out lap")
                           : lab.delta.kind == LapDelta::Kind::InLap   ? tr("tour de rentrée", "in lap")
                                                                     : tr("départ arrêté", "standing start");
        tarsk::paint::draw_text(dl, ImVec2(co.x, y), {prop(11.5f), text, p[Slot::text_weak]});
    }
    // Shares the delta's row, aligned to the right edge by subtracting its measured width.
    if (lab.top_speed) {
        const TextRun run{mono(11), *lab.top_speed, p[Slot::text_weak]};
        tarsk::paint::draw_text(dl, ImVec2(right - tarsk::paint::measure(run).x, y), run);
    }
    y += m.delta;

    // Sector grid, or the same height left empty so that the cards line up.
    if (grid_space) {
        y += gap + tarsk::pts(3);
        dl->AddLine(ImVec2(co.x, y + 0.5f), ImVec2(right, y + 0.5f), tarsk::to_imgui(p[Slot::separator]),
                    tarsk::pts(1));
        y += tarsk::pts(1) + tarsk::pts(2);
        // Must run before the card's own button: ImGui gives the hover to the first item that
        // claims it, so a sector value under the pointer wins over the card that surrounds it.
        if (!lab.sectors.empty()) out.sector_zoom = lap_sectors_grid(lap, lab, widths, ImVec2(co.x, y), m);
    }

    // The card itself: one clickable area under its content.
    ImGui::SetCursorScreenPos(origin);
    ImGui::ItemSize(bb);
    // The ID comes from the lap's index and not from its place in the row, so it stays with the
    // lap when the order changes.
    const ImGuiID id = tarsk::paint::make_id("carte_tour", std::to_string(lap));
    bool hovered = false;
    if (ImGui::ItemAdd(bb, id)) {
        // Either button acts on the release of a press begun on the card, so the release of a
        // press consumed by a menu above it does nothing here.
        bool held = false;
        const bool pressed = ImGui::ButtonBehavior(
            bb, id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
        // `ButtonBehavior` does not say which button was used; a right release in this frame
        // identifies it, and any other press counts as a left click.
        out.secondary = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
        out.clicked = pressed && !out.secondary;
    }
    dl->ChannelsSetCurrent(0);
    const float r = tarsk::pts(6);
    if (selected) {
        dl->AddRectFilled(bb.Min, bb.Max, tarsk::to_imgui(p[Slot::accent_bg]), r);
        dl->AddRect(bb.Min, bb.Max, tarsk::to_imgui(p[Slot::accent]), r, 0, tarsk::pts(1.5f));
    } else {
        dl->AddRectFilled(bb.Min, bb.Max, tarsk::to_imgui(lab.full ? p[Slot::window_bg] : p[Slot::field_bg]),
                          r);
        dl->AddRect(bb.Min, bb.Max, tarsk::to_imgui(hovered ? p[Slot::border_hover] : p[Slot::border]), r, 0,
                    tarsk::pts(1));
    }
    // The merge has to come before the next card, since a draw list's channels cannot be split
    // twice at once. The highlight strip is drawn after it and so lies over the background.
    dl->ChannelsMerge();
    if (highlight)
        dl->AddRectFilled(ImVec2(bb.Min.x + tarsk::pts(1), bb.Min.y + tarsk::pts(7)),
                          ImVec2(bb.Min.x + tarsk::pts(4.5f), bb.Max.y - tarsk::pts(7)),
                          tarsk::to_imgui(*highlight), tarsk::pts(2));
    // A click that zooms to a sector must not also select the lap or change the reference.
    if (out.sector_zoom) out.clicked = out.secondary = false;
    return out;
}

// Draws the cards in the order `f` gives and turns their results into requests. `app` is const
// here, so nothing changes while the cards are being drawn.
void lap_cards(const App& app, const LapBarFrame& f, bool english, LapBarRequests& req) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    // The cursor's lap is marked outside compare mode only.
    const double cursor_rec = app.compare_mode ? NAN : recording_time(display_axis(app), app.cursor);
    bool first = true;
    for (std::size_t i : f.order) {
        if (i >= app.laps.size()) continue;
        if (!first) ImGui::SameLine(0, tarsk::pts(8));
        first = false;
        const Lap& lap = app.laps[i];
        const LapBarLabel lab = lap_bar_label(i, app.laps, app.lap_split_times, app.lap_top_speeds,
                                              f.reference, f.best_sectors, req.sector_mode == 1, english);
        std::optional<tarsk::Rgba> highlight;
        if (!app.compare_mode) {
            // Both bounds are inclusive: a cursor exactly where one lap ends and the next begins
            // marks both cards.
            if (cursor_rec >= lap.start && cursor_rec <= lap.end) highlight = p[Slot::cursor];
        } else if (const CompareEntry* e = comparaison::compared_lap(app.compare_list, i)) {
            highlight = e->colour;
        }
        const CardResult r = lap_card(i, lab, i == app.lap_bar_selection, highlight, f.sectors_present);
        if (r.sector_zoom) {
            req.sector_zoom = r.sector_zoom;
            continue;
        }
        if (r.clicked) {
            if (ImGui::GetIO().KeyShift)
                req.shift_clicked = i;
            else
                req.clicked = i;
        }
        // Kept as an index only; the reference lap changes in `apply_lap_bar_requests`, once the
        // window is finished.
        if (r.secondary) req.secondary_clicked = i;
    }
}

void lap_bar_body(const App& app, const LapBarFrame& f, LapBarRequests& req) {
    const bool english = sys::is_english();
    lap_bar_header(f, english, req);
    ImGui::Dummy(ImVec2(0, tarsk::pts(5)));
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##cards_height");
    // The child window needs its height before its cards are laid out, so it uses the one measured
    // in the previous frame, or 110 points the first time.
    const float stored = storage->GetFloat(key, tarsk::pts(110));
    // Room for the horizontal scrollbar is added even when it is hidden: cards measured at 120
    // pixels with a 14-pixel scrollbar give 134, and the height does not jump when the bar
    // appears.
    const float h = stored + ImGui::GetStyle().ScrollbarSize;
    if (ImGui::BeginChild("##lap_cards", ImVec2(0, h), false, ImGuiWindowFlags_HorizontalScrollbar)) {
        const float top = ImGui::GetCursorPosY();
        lap_cards(app, f, english, req);
        // Stored without the scrollbar's size, which is added on reading; storing the sum would
        // make the row grow each frame. The 20-point floor keeps some height when no card was
        // drawn.
        storage->SetFloat(key, std::max(ImGui::GetCursorPosY() - top, tarsk::pts(20)));
    }
    // ImGui requires `EndChild` whatever `BeginChild` returned.
    ImGui::EndChild();
}

void zoom_time_windows(std::vector<plot_window::PlotWindow>& windows, double a, double b) {
    // Written as a negation so that a NaN bound is refused along with an empty or reversed span.
    if (!(a < b)) return;
    for (plot_window::PlotWindow& w : windows) {
        if (w.kind != WindowKind::Time) continue;
        // The current range is saved before the new one is requested, so undoing the zoom returns
        // to what was shown.
        w.push_zoom_undo(w.x_range);
        w.pending_time_range = std::make_pair(a, b);
    }
}

}  // namespace

void lap_bar_keys(App& app) {
    using tarsk::input::Key;
    // Not while a text field has the keyboard, nor while the file chooser or a menu or popup is
    // open (they take the keys).
    if (ImGui::GetIO().WantTextInput || app.laps.empty() || app.chooser ||
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return;
    const std::size_t n = app.laps.size();
    // Key repeat is on for the arrows, so holding one walks through the laps; it is off for R,
    // which acts once per press.
    const bool down = ImGui::IsKeyPressed(tarsk::input::key_code(Key::Down), true);
    const bool up = ImGui::IsKeyPressed(tarsk::input::key_code(Key::Up), true);
    // Steps through lap indices, not through the displayed order. With 5 laps, Down on index 4
    // stays at 4 but still sends the cursor back to that lap's start.
    if (down) app.lap_bar_selection = std::min(app.lap_bar_selection + 1, n - 1);
    if (up && app.lap_bar_selection > 0) --app.lap_bar_selection;
    // The selection may still be out of range if the laps have become fewer: with 3 laps and a
    // selection of 7, Up gives 6 and the cursor is left alone. `lap_bar_step` then brings the
    // selection back to 2.
    if ((down || up) && app.lap_bar_selection < n) {
        if (auto t = display_time(display_axis(app), app.laps[app.lap_bar_selection].start))
            app.move_cursor_next_frame(*t);
    }
    if (ImGui::IsKeyPressed(kKeyR, false)) app.reference_lap = std::min(app.lap_bar_selection, n - 1);
}

// Runs after the window is closed. Both modes are written back each time, which changes nothing if
// the header was not touched, because `req` started from the app's own values.
void apply_lap_bar_requests(App& app, const LapBarRequests& req) {
    app.sector_mode = req.sector_mode;
    app.lap_order = req.lap_order;
    // Built only when a request needs it, as compare mode has to assemble the overlays, and before
    // a shift-click below can switch that mode.
    const TimeAxis axis = req.sector_zoom || req.clicked ? display_axis(app) : TimeAxis{};
    if (req.sector_zoom) {
        // A sector without a valid time moves nothing.
        const auto a = display_time(axis, req.sector_zoom->first);
        const auto b = display_time(axis, req.sector_zoom->second);
        if (a && b) {
            zoom_time_windows(app.windows, *a, *b);
            app.move_cursor_next_frame(*a);
        }
    }
    // The selection moves even when the lap's start has no display time; only the cursor then
    // stays where it was.
    if (req.clicked && *req.clicked < app.laps.size()) {
        app.lap_bar_selection = *req.clicked;
        if (auto t = display_time(axis, app.laps[*req.clicked].start)) app.move_cursor_next_frame(*t);
    }
    if (req.secondary_clicked && *req.secondary_clicked < app.laps.size())
        app.reference_lap = *req.secondary_clicked;
    // Shift+click turns compare mode on if needed, then adds or removes the lap. The laps view is
    // rebuilt here only when this click switched the mode on.
    if (req.shift_clicked && *req.shift_clicked < app.laps.size()) {
        const bool was = app.compare_mode;
        app.compare_mode = true;
        app.toggle_compared(CompareKey{std::nullopt, *req.shift_clicked});
        if (!was) app.rebuild_selected_laps_view();
    }
}

// One frame of the bar: compute the frame data, handle keys, draw, then apply the requests.
// Drawing only fills `req`, so the laps and settings stay the same from the first card to the
// last.
void lap_bar_step(App& app, ImGuiContext*) {
    if (!app.show_lap_bar || app.laps.empty()) return;
    // Computed before the keys are read, so a reference set with R shows on the cards from the
    // next frame.
    const LapBarFrame f = lap_bar_frame(app.laps, app.lap_split_times, app.reference_lap, app.lap_order);
    lap_bar_keys(app);
    // Needed after the keys because the laps may have changed since the last frame; the early
    // return guarantees at least one lap, so the subtraction cannot wrap.
    app.lap_bar_selection = std::min(app.lap_bar_selection, app.laps.size() - 1);

    LapBarRequests req;
    req.sector_mode = app.sector_mode;
    req.lap_order = app.lap_order;
    const tarsk::Palette& p = tarsk::theme::current_palette();
    ImGuiViewport* vp = ImGui::GetMainViewport();
    // The side bar's height must be given before its content exists, so it comes from the previous
    // frame's measurement, or 170 points at first.
    const float height =
        std::max(tarsk::pts(app.lap_bar_height > 0 ? app.lap_bar_height : 170.0f), tarsk::pts(20));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, tarsk::to_imgui(p[Slot::panel_bg]));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(tarsk::pts(8), tarsk::pts(6)));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    const bool shown = ImGui::BeginViewportSideBar("lap_bar", vp, ImGuiDir_Down, height, flags);
    // Popped right after the window begins, so the padding and background apply to the bar and not
    // to the child window or tooltips opened inside it.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (shown) {
        const float top = ImGui::GetCursorPosY();
        lap_bar_body(app, f, req);
        const float used = ImGui::GetCursorPosY() - top + ImGui::GetStyle().WindowPadding.y * 2;
        // Kept in points, by dividing by the pixels in one point, so the height still holds if the
        // scale changes. A hidden bar keeps its last value.
        app.lap_bar_height = std::max(used / tarsk::pts(1), 20.0f);
    }
    // `End` is called even when the window is not shown, as ImGui requires.
    ImGui::End();
    apply_lap_bar_requests(app, req);
}

}  // namespace app::barres
