// The channel panel: the left side panel listing the current recording's channels.
#include "app/channels/panneau_canaux.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "app/channels/canaux_virtuels.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "app/widgets/petits_outils_ui.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "paint.hpp"
#include "plot_window/editeurs.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/scheduling.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"
#include "widgets/input.hpp"

namespace app {

// Applies queued edits to the session first, then to the laps view when there is one, and
// refreshes the curves in the main windows and in the panels' windows. Edits carry session channel
// indices, which must be translated before they reach the view. When a view exists, the touched
// indices of the session are replaced by those of the view, because the curves are then refreshed
// from the view. An empty list or no open session changes nothing.
void App::apply_channel_edits(std::vector<ChannelEdit> edits) {
    if (edits.empty() || !session) return;
    std::unordered_set<std::size_t> touched = apply_channel_edits_to(*session, edits);
    const Recording* shown = &*session;
    if (laps_view) {
        // The view holds copies of the channels: the same edits go to the copy of the same name.
        std::vector<ChannelEdit> mapped;
        for (const ChannelEdit& e : edits) {
            // The name is read through this index just below, so an index past the end has to be
            // skipped here already.
            if (e.channel >= session->channels.size()) continue;
            const std::string& name = session->channels[e.channel].name;
            std::optional<std::size_t> j;
            // The same position is tried first, so when several channels share a name the edit
            // stays on the one at that place; the search by name only serves when the two lists
            // differ in order.
            if (e.channel < laps_view->channels.size() && laps_view->channels[e.channel].name == name)
                j = e.channel;
            else
                j = recording::data::channel_index_exact(*laps_view, name);
            // A channel absent from the view keeps its edit in the session and is left out for the
            // view.
            if (!j) continue;
            ChannelEdit m = e;
            m.channel = *j;
            mapped.push_back(std::move(m));
        }
        // If no edit could be mapped this returns an empty set, and the refresh calls below then
        // do nothing.
        touched = apply_channel_edits_to(*laps_view, mapped);
        shown = &*laps_view;
    }
    refresh_touched_curves(windows, *shown, touched);
    for (Panel& p : panels) refresh_touched_curves(p.windows, *shown, touched);
}

}  // namespace app

namespace app::panneau_canaux {

namespace {

using sys::tr;

// What the user asked for while the tree was drawn. The drawing code only fills this in, and
// channel_panel carries it out once the tree is finished, so the recording, the pins and the
// folded groups stay unchanged while rows still refer to them. The two optional indices keep the
// last request of the frame, while the lists keep them all in order.
struct TreeRequests {
    std::optional<std::size_t> open;
    std::optional<std::size_t> formula;
    std::vector<ChannelEdit> edits;
    std::vector<std::string> pin_toggles;
    std::vector<std::string> collapse_toggles;
};

// Builds a font id from the theme's family and size for a style, so panel text follows the theme.
tarsk::fonts::FontId style_font(tarsk::theme::TextStyle s) {
    const tarsk::theme::FontChoice f = tarsk::theme::text_style(s);
    return {f.family, f.size};
}

// Halves the four components, alpha included, rounding to nearest: 255 gives 128, 109 gives 55 and
// 0 stays 0. An unpinned star is drawn with it.
tarsk::Rgba half(tarsk::Rgba c) {
    auto h = [](std::uint8_t v) { return static_cast<std::uint8_t>(v * 0.5 + 0.5); };
    return {h(c.r), h(c.g), h(c.b), h(c.a)};
}

void tooltip_text(std::string_view text) {
    tarsk::tooltip_text(text);
}

// The search field and the A→Z badge, the badge at the right end.
void channel_toolbar(std::string& search, bool& sort_az) {
    const char* badge = "A\u2192Z";
    // The badge is measured before anything is drawn, since the field to its left needs to know
    // how much room to leave.
    const float badge_w = tarsk::paint::measure({tarsk::fonts::medium(12.0f), badge, {}}).x + tarsk::pts(24);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float row_h = std::max(tarsk::pts(24), ImGui::GetFrameHeight());
    // The field fills the row up to the badge.
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    // The field takes its width from the window's content region, so the right limit is moved in
    // for that one call and put back afterwards. Without the restore, later items would see the
    // narrowed region.
    const float old_max = win->ContentRegionRect.Max.x;
    // With start.x 12, 300 available, a badge of 50 and spacing 8, the limit is 12 + 300 - 50 - 8
    // = 254. In a very narrow pane the first term still leaves the field 20 points.
    win->ContentRegionRect.Max.x = std::max(start.x + tarsk::pts(20), start.x + avail - badge_w - spacing);
    tarsk::widgets::InputFieldState state{search};
    tarsk::widgets::input_field(state, tr("Rechercher…", "Search…"), "channel_search");
    win->ContentRegionRect.Max.x = old_max;
    // The edited text goes back to the caller's string, so channel_panel filters with it in the
    // same frame.
    search = std::move(state.text);
    const float badge_h = tarsk::paint::measure({tarsk::fonts::medium(12.0f), badge, {}}).y + tarsk::pts(12);
    // Right-aligned and centred on the row's height; the max keeps the badge from starting left of
    // the row when the pane is narrower than the badge.
    ImGui::SetCursorScreenPos(
        ImVec2(std::max(start.x, start.x + avail - badge_w), start.y + (row_h - badge_h) * 0.5f));
    const tarsk::Response r = tarsk::toggle_badge(sort_az, badge);
    if (r.hovered)
        tooltip_text(tr("Trier par nom (A→Z) / ordre du fichier", "Sort by name (A→Z) / file order"));
    // The badge was placed by hand, so the cursor is set back to the left edge under the row. The
    // empty item after it makes Dear ImGui count the moved cursor in the window's content size.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + row_h));
    ImGui::Dummy(ImVec2(0, 0));
}

// A group or pinned header: one frameless button with its icon and text.
void channel_header(const ChannelTreeEntry& e, tarsk::Rgba muted, TreeRequests& req) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    const bool pinned = e.key == pinned_group_key;
    const std::string text = channel_header_text(e);
    const tarsk::paint::TextRun run{style_font(tarsk::theme::TextStyle::Body), text,
                                    tarsk::paint::body_text_colour()};
    const ImVec2 ts = tarsk::paint::measure(run);
    const float icon = tarsk::pts(12.5f);
    const float gap = tarsk::pts(5);
    const float h = std::max(ts.y, ImGui::GetTextLineHeight()) + tarsk::pts(4);
    tarsk::paint::Item it = tarsk::paint::add_item(tarsk::paint::make_id("channel_group", e.key),
                                                   ImVec2(icon + gap + ts.x, h), true);
    if (!it.visible) return;
    // The pinned section shows a star in place of a chevron because it does not fold:
    // channel_tree_entries always makes its header unfolded, and a press on it is ignored below.
    const char* icon_name = pinned ? "star" : e.collapsed ? "chevron-right" : "chevron-down";
    const float cy = (it.min.y + it.max.y) * 0.5f;
    tarsk::icons::paint(tarsk::icons::icon(icon_name, 12.5f, pinned ? p[tarsk::Slot::accent] : muted),
                        it.min.x, cy - icon * 0.5f);
    tarsk::paint::draw_text(ImGui::GetWindowDrawList(), ImVec2(it.min.x + icon + gap, cy - ts.y * 0.5f), run);
    if (it.pressed && !pinned) req.collapse_toggles.push_back(e.key);
}

// The row's context menu: filter, linearisation and, for a formula channel, its editor.
void channel_context_menu(const Channel& channel, const Recording& rec, std::size_t index,
                          TreeRequests& req) {
    // The channel's name heads the menu in small weak text, which tells the user which row the
    // menu belongs to.
    tarsk::text_in(style_font(tarsk::theme::TextStyle::Small), tarsk::theme::current_visuals().weak_text,
                   channel.name);
    // The recording is const here, so the menu's answer becomes a queued edit. Its `cal` stays
    // unset, which leaves the calibration as it is.
    if (auto f = plot_window::channel_filter_menu(rec, index)) {
        ChannelEdit e;
        e.channel = f->channel;
        e.filter = f->filter;
        req.edits.push_back(e);
    }
    if (auto l = plot_window::linearization_menu(rec, index)) {
        ChannelEdit e;
        e.channel = l->channel;
        // Reset stores a present but empty inner value, which removes the calibration; leaving
        // `cal` unset would mean no change at all. Other actions store the new calibration.
        e.cal = l->action == plot_window::LinearizationRequest::Action::Reset
                    ? std::optional<ChannelCal>{}
                    : std::optional<ChannelCal>{l->cal};
        req.edits.push_back(e);
    }
    if (channel.formula &&
        tarsk::menu_item("square-function", tr("Modifier la formule…", "Edit formula…")).clicked) {
        // Only the index is noted; channel_panel loads the formula into the form after the tree,
        // and the popup is closed at once.
        req.formula = index;
        ImGui::CloseCurrentPopup();
    }
}

// What the drag ghost shows: the line icon and the channel's name.
void drag_ghost(const Channel& channel) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    tarsk::icons::show(tarsk::icons::icon("chart-line", 14, p[tarsk::Slot::text_secondary]));
    ImGui::SameLine();
    tarsk::text_coloured(channel.name, tarsk::paint::body_text_colour());
}

// One channel row; the name label is the last item when it returns. True when the name was
// shortened to fit.
bool channel_row(bool pinned, const Channel& channel, std::string_view unit, double rate,
                 std::string_view kind_icon, tarsk::Rgba muted, std::vector<std::string>& pin_toggles) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    const float row_h = ImGui::GetFrameHeight();
    // Pin star.
    const float star = tarsk::pts(12);
    // The star is shorter than the row, so it is pushed down to the middle: a row of 22 and a star
    // of 12 give a shift of 5.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - star) * 0.5f);
    tarsk::paint::Item pin = tarsk::paint::add_item(ImGui::GetID("##pin"), ImVec2(star, star), true);
    if (pin.visible)
        tarsk::icons::paint(tarsk::icons::icon("star", 12, pinned ? p[tarsk::Slot::accent] : half(muted)),
                            pin.min.x, pin.min.y);
    if (pin.hovered) tooltip_text(tr("Épingler / désépingler", "Pin / unpin"));
    // Pins are kept by name, not by index, so channels sharing a name are pinned and unpinned
    // together.
    if (pin.pressed) pin_toggles.push_back(channel.name);
    ImGui::SameLine();
    // SameLine returns to the height where the star began, so the same shift is taken off again;
    // otherwise the rest of the row would sit too low.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - (row_h - star) * 0.5f);
    // Rate and unit; a narrow pane drops them first, so the name keeps its room.
    const std::string cell = channel_rate_unit_text(rate, unit);
    const tarsk::paint::TextRun run{style_font(tarsk::theme::TextStyle::Monospace), cell, muted};
    const ImVec2 cs = tarsk::paint::measure(run);
    // The minimum width lines up the cells of successive rows unless a text is wider than 64
    // points.
    const float cell_w = std::max(tarsk::pts(64), cs.x);
    const float icon = tarsk::pts(14);  // the kind icon after the cell
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Example in points: 240 available, a cell of 64, an icon of 14 and two gaps of 8 leave 146
    // for the name, so the cell is shown. With 140 available only 46 would remain, under the limit
    // of 56, and the cell is left out.
    const float name_room = ImGui::GetContentRegionAvail().x - cell_w - icon - 2 * spacing;
    if (name_room >= tarsk::pts(56)) {
        tarsk::paint::Item c = tarsk::paint::add_item(ImGui::GetID("##rate"), ImVec2(cell_w, row_h), false);
        if (c.visible)
            tarsk::paint::draw_text(ImGui::GetWindowDrawList(),
                                    ImVec2(c.min.x + (cell_w - cs.x) * 0.5f, c.min.y + (row_h - cs.y) * 0.5f),
                                    run);
        ImGui::SameLine();
    }
    // Kind icon.
    tarsk::paint::Item k = tarsk::paint::add_item(ImGui::GetID("##kind"), ImVec2(icon, row_h), false);
    if (k.visible)
        tarsk::icons::paint(tarsk::icons::icon(kind_icon, 14, muted), k.min.x,
                            k.min.y + (row_h - icon) * 0.5f);
    ImGui::SameLine();
    // The name: senses clicks and drags.
    // A name too long for the pane ends in "…"; the tooltip gives it whole.
    tarsk::paint::TextRun name{style_font(tarsk::theme::TextStyle::Body), channel.name,
                               tarsk::paint::body_text_colour()};
    // The lower bound of 1 keeps the width given to elide positive even when the icons have used
    // up the row.
    const std::string shown = tarsk::paint::elide(name, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
    name.text = shown;
    const ImVec2 ns = tarsk::paint::measure(name);
    // The name's item reaches the row's right edge: the whole row past the pin takes clicks.
    tarsk::paint::Item n =
        tarsk::paint::add_item(ImGui::GetID("##name"),
                               ImVec2(std::max({ns.x, ImGui::GetContentRegionAvail().x, 1.0f}), row_h), true);
    if (n.visible)
        tarsk::paint::draw_text(ImGui::GetWindowDrawList(), ImVec2(n.min.x, n.min.y + (row_h - ns.y) * 0.5f),
                                name);
    // Testing `held` as well keeps the hand cursor during a drag, when the mouse has already left
    // the label.
    if (n.hovered || n.held) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return shown.size() != channel.name.size();
}

// Walks the entries in order, draws a header or a row for each and turns clicks, double clicks,
// drags and menu choices into requests. The item tests after channel_row apply to the last item
// submitted, so they depend on that function ending with the name label; an item added after it
// would take over the tooltip, the drag and the menu.
void channel_tree(const std::vector<ChannelTreeEntry>& entries, const Recording& rec,
                  const std::set<std::string>& pins, const std::map<std::string, std::string>& glossary,
                  tarsk::Rgba muted, TreeRequests& req) {
    // Rows are identified by their channel's name (a header by its group), not by their place, so
    // an open menu or a drag stays on its channel when the list changes under it.
    std::map<std::string_view, int> seen;
    for (const ChannelTreeEntry& e : entries) {
        if (e.kind == ChannelTreeEntry::Kind::Header) {
            // The override id is used as given, without mixing in the ids of the enclosing window.
            // Each push here has its PopID before the loop goes on.
            ImGui::PushOverrideID(tarsk::paint::make_id("channel_header", e.key));
            channel_header(e, muted, req);
            ImGui::PopID();
            continue;
        }
        // This skip comes before the row's id is pushed, so the id stack stays balanced.
        if (e.channel >= rec.channels.size()) continue;
        const Channel& ch = rec.channels[e.channel];
        // A name met again (two sources' channels) takes the next id after the earlier one's.
        const int repeat = seen[ch.name]++;
        ImGuiID id = tarsk::paint::make_id("channel_row", ch.name);
        // Two channels called Speed get repeat 0 and 1: the first keeps the plain id, the second
        // hashes 1 into it. With equal ids their menus and drags would be confused.
        if (repeat > 0) id = ImHashData(&repeat, sizeof repeat, id);
        ImGui::PushOverrideID(id);
        // A channel without calibration has no unit, and its cell then shows the rate alone.
        const std::string_view unit = ch.cal ? std::string_view(ch.cal->unit) : std::string_view();
        // Taken before the row moves the cursor. The 12 points must equal the star's size in
        // channel_row, so that quick clicks on the pin do not also open the channel.
        const float row_left =
            ImGui::GetCursorScreenPos().x + tarsk::pts(12) + ImGui::GetStyle().ItemSpacing.x;
        const bool elided =
            channel_row(pins.contains(ch.name), ch, unit, recording::data::channel_rate_hz(rec, ch),
                        channel_kind_icon(ch), muted, req.pin_toggles);
        // Interactions on the name label (the last item).
        if (ImGui::IsItemHovered()) {
            auto tip = channel_tooltip(glossary, ch.name);
            // A shortened name comes first, followed by the glossary text on a new line if there
            // is one. A name shown whole gets a tooltip only when the glossary has an entry for
            // it.
            if (elided) tip = tip ? ch.name + "\n" + *tip : ch.name;
            if (tip) tooltip_text(*tip);
        }
        // A double click anywhere on the row past the pin opens it, rate and icon included.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) &&
            ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
            ImGui::IsMouseHoveringRect({row_left, ImGui::GetItemRectMin().y}, ImGui::GetItemRectMax(), false))
            req.open = e.channel;
        // The source attaches to the name label. Dear ImGui's own preview is turned off because
        // the ghost is drawn below in a tooltip placed beside the mouse.
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
            const std::size_t index = e.channel;
            // Dear ImGui copies the payload bytes, so the address of a local variable is enough.
            // Drop targets must read it back as a size_t.
            ImGui::SetDragDropPayload(plot_window::channel_payload, &index, sizeof index);
            const ImVec2 m = ImGui::GetIO().MousePos;
            // Without a usable mouse position the ghost is skipped, but the drag goes on.
            if (ImGui::IsMousePosValid(&m)) {
                ImGui::SetNextWindowPos(ImVec2(m.x + tarsk::pts(12), m.y + tarsk::pts(4)));
                ImGui::BeginTooltip();
                drag_ghost(ch);
                ImGui::EndTooltip();
            }
            ImGui::EndDragDropSource();
        }
        // The popup's name is hashed with the row's id, so the same text gives each row a menu of
        // its own.
        if (ImGui::BeginPopupContextItem("##channel_menu")) {
            channel_context_menu(ch, rec, e.channel, req);
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
}

// erase returns the number of keys removed: 1 means the key was there and is now gone, 0 means it
// has to be added.
void toggle(std::set<std::string>& set, const std::string& key) {
    if (!set.erase(key)) set.insert(key);
}

}  // namespace

// Draws the heading, the search row and the tree, then carries out the requests the tree gathered.
// The toolbar comes before the search so that typing and sorting take effect in the same frame.
// Without a session only the heading, the hint and a note are shown.
void channel_panel(App& app) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    const tarsk::Rgba muted = p[tarsk::Slot::text_weak];
    tarsk::section_heading(tr("Canaux", "Channels"));
    tarsk::text_in(style_font(tarsk::theme::TextStyle::Small), muted,
                   tr("Double-clic : ouvrir · Glisser sur une fenêtre : ajouter",
                      "Double-click: open · Drag onto a window: add"));
    ImGui::Dummy(ImVec2(0, tarsk::pts(4)));
    if (app.session) channel_toolbar(app.channel_search, app.channel_sort_az);
    tarsk::horizontal_rule();
    if (!app.session) {
        tarsk::note_label(
            tr("Ouvrez un fichier pour lister les canaux.", "Open a file to list the channels."));
        return;
    }
    const Recording& rec = *app.session;
    // Names are copied in channel order, so the positions search_channels returns are also indices
    // into the recording's channels.
    std::vector<std::string> names;
    names.reserve(rec.channels.size());
    for (const Channel& c : rec.channels) names.push_back(c.name);
    const std::vector<std::size_t> matches = search_channels(names, app.channel_search, app.channel_sort_az);
    // There is no return here: the entries are simply empty and the tree area below is still
    // opened and closed.
    if (matches.empty()) {
        ImGui::Dummy(ImVec2(0, tarsk::pts(4)));
        tarsk::note_label(tr("Aucun canal ne correspond.", "No channel matches."));
    }
    const std::vector<ChannelTreeEntry> entries =
        channel_tree_entries(matches, rec, app.pins, app.collapsed_channel_groups);
    TreeRequests req;
    // A size of zero fills the space left in the pane. EndChild must follow whatever BeginChild
    // returns.
    ImGui::BeginChild("##channel_tree", ImVec2(0, 0), false);
    channel_tree(entries, rec, app.pins, app.glossary, muted, req);
    ImGui::EndChild();

    // The form and the graph are served before the edits are applied, so they read the recording
    // as the tree showed it.
    if (req.formula) app.virtual_channel_form->load_channel(*app.session, *req.formula);
    if (req.open) {
        const Recording* shown = app.laps_view ? &*app.laps_view : &*app.session;
        const auto colours = plot_window::series_colors();
        plot_window::ouverture::open_time_graph_for({shown, app.windows, app.next_window_id, colours},
                                                    *req.open);
    }
    app.apply_channel_edits(std::move(req.edits));
    // The lists hold copies of the names and keys, so changing the sets here cannot invalidate
    // what is being read.
    for (const std::string& name : req.pin_toggles) toggle(app.pins, name);
    for (const std::string& key : req.collapse_toggles) toggle(app.collapsed_channel_groups, key);
}

// The requests are taken out of the windows before the session is checked, so none stays behind to
// be applied to a recording opened later.
void collect_window_calibrations(App& app) {
    std::vector<ChannelEdit> edits = take_calibration_requests(app.windows);
    if (app.session) app.apply_channel_edits(std::move(edits));
}

void list_pane(App& app, float default_width) {
    ImGuiViewport* vp = ImGui::GetMainViewport();
    // The lower limit is 96, or the default width when that is smaller, so the default itself is
    // always allowed.
    const float min_w = std::min(96.0f, default_width);
    // Written as a negation so that NaN is caught too. With a default of 240, stored widths of 50
    // or NaN become 240, while 300 is kept.
    if (!(app.list_pane_width >= min_w)) app.list_pane_width = std::max(default_width, min_w);
    // The stored width is unscaled; pts turns it into the current interface scale for each frame.
    const float width = tarsk::pts(app.list_pane_width);
    const tarsk::Palette& p = tarsk::theme::current_palette();
    // Background and padding are read when the window begins, so both are popped right after that
    // and do not reach what is drawn inside.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, tarsk::to_imgui(p[tarsk::Slot::panel_bg]));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(tarsk::pts(12), tarsk::pts(10)));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    // The side bar takes its width out of the viewport's work area, so windows laid out in that
    // area leave room for it.
    const bool shown = ImGui::BeginViewportSideBar("trelvo_list_pane", vp, ImGuiDir_Left, width, flags);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (shown) {
        channel_panel(app);
        // The right edge resizes the pane.
        side_panel_resize_edge("##list_pane_resize", true, app.list_pane_width, min_w);
    }
    // Dear ImGui requires End even when the begin call returned false, so it stays outside the
    // test.
    ImGui::End();
}

}  // namespace app::panneau_canaux
