/*
 * Draws small immediate-mode widgets by hand on the ImGui window draw list: menu rows, framed
 * buttons, badges, key hints, a dot and chips. A typical widget measures its text, gets an id from
 * a fixed salt and that text, submits one item of the computed size through paint::add_item,
 * paints only if the item is visible and returns a Response built from it. Measuring has to come
 * first because the item's size depends on it. Colours not passed in by the caller are read from
 * the current palette or visuals on each call, so a theme change shows at the next draw.
 */
#include "widgets.hpp"

#include <algorithm>

#include "icons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "paint.hpp"

namespace tarsk {

void tooltip_text(std::string_view text) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The toolkit keeps a popup this far from the screen's edges.
    const float margin = std::max(style.DisplaySafeAreaPadding.x, 4.0f);
    // What is left of the work area's width after the edge margin and the tooltip's own padding on
    // both sides: 300 pixels with margin 4 and padding 8 leave 300 - 2 * 12 = 276.
    const float room = vp->WorkSize.x - 2.0f * (margin + style.WindowPadding.x);
    // A 13-pixel font asks for 32 * 13 = 416, so in that 276-pixel room the text wraps at 276. The
    // lower bound of one font size keeps the width positive on a very narrow viewport.
    const float wrap = std::max(std::min(ImGui::GetFontSize() * 32.0f, room), ImGui::GetFontSize());
    ImGui::BeginTooltip();
    // The wrap position is window-local, so the cursor's offset turns the width into a position.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    // Passing the end pointer means the view needs no terminating zero, and percent signs are
    // drawn as they stand.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

namespace {
using paint::TextRun;

ImU32 col(Rgba c) {
    Rgba faded = c;
    faded.a = static_cast<std::uint8_t>(c.a * ImGui::GetStyle().Alpha);
    return to_imgui(faded);
}

// Applies the style's global alpha to text and icon colours. All four channels are scaled because
// the colour is premultiplied; at full alpha it is returned untouched, without a rounding step.
Rgba faded(Rgba c) {
    float a = ImGui::GetStyle().Alpha;
    return a >= 1.0f ? c : c.times(a);
}

// Here pos is the icon's top-left corner, so callers that centre an icon subtract half its size
// first.
void icon_at(std::string_view name, float size, Rgba tint, ImVec2 pos) {
    icons::paint(icons::icon(name, size, faded(tint)), pos.x, pos.y);
}

// Reads the item flags ImGui currently has in force, so widgets inside a BeginDisabled block see
// themselves as disabled. It needs a current context.
bool disabled_now() {
    return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

struct Margins {
    float l, r, t, b;
};

// A pill or frame around one row of icon and texts, drawn by hand.
struct RowPart {
    enum Kind { Icon, Text, Gap } kind;
    std::string_view icon;
    float icon_size = 0;
    Rgba tint;
    TextRun text;
    float gap = 0;
};

// Works in two passes: the first measures each part to get the item's size, the second draws the
// parts left to right from the same measurements. Gap and margins are in points. A 10-point icon
// and a text 40 wide, with gap 5 and side margins 7, give 10 + 5 + 40 + 14 = 69 at one pixel per
// point.
Response framed_row(ImGuiID id, const std::vector<RowPart>& parts, float gap, Margins m, float rounding,
                    Rgba fill, std::optional<Rgba> outline, bool clicks) {
    float w = 0, h = 0;
    std::vector<ImVec2> sizes;
    for (const auto& p : parts) {
        ImVec2 s = p.kind == RowPart::Icon   ? ImVec2(pts(p.icon_size), pts(p.icon_size))
                   : p.kind == RowPart::Text ? paint::measure(p.text)
                                             : ImVec2(pts(p.gap), 0);
        sizes.push_back(s);
        w += s.x;
        h = std::max(h, s.y);
    }
    // The gap goes between parts only; the check also keeps size() - 1 from wrapping around for an
    // empty list.
    if (parts.size() > 1) w += pts(gap) * static_cast<float>(parts.size() - 1);
    ImVec2 size(w + pts(m.l + m.r), h + pts(m.t + m.b));
    paint::Item it = paint::add_item(id, size, clicks, !disabled_now());
    if (!it.visible) return paint::response_of(it);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (!fill.transparent()) dl->AddRectFilled(it.min, it.max, col(fill), pts(rounding));
    if (outline && !outline->transparent())
        dl->AddRect(it.min, it.max, col(*outline), pts(rounding), 0, pts(1));
    float x = it.min.x + pts(m.l);
    // Parts are centred on the middle of the tallest one, inside the margins.
    const float cy = it.min.y + pts(m.t) + h * 0.5f;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& p = parts[i];
        if (p.kind == RowPart::Icon)
            icon_at(p.icon, p.icon_size, p.tint, ImVec2(x, cy - sizes[i].y * 0.5f));
        else if (p.kind == RowPart::Text) {
            // The run is copied because the parts are const and only the drawn colour is faded.
            TextRun r = p.text;
            r.colour = faded(r.colour);
            paint::draw_text(dl, ImVec2(x, cy - sizes[i].y * 0.5f), r);
        }
        x += sizes[i].x + pts(gap);
    }
    return paint::response_of(it, !disabled_now());
}

float body_size() {
    return theme::text_style(theme::TextStyle::Body).size;
}

// Shared body of plain and checkable menu rows. The row has an icon, a label and an optional
// right-hand part, which is a tick when check is set and right_text otherwise. A check row ignores
// colour and takes its tints from the checked state.
Response menu_entry(std::string_view salt, std::string_view icon, std::string_view label,
                    std::optional<std::string_view> right_text, bool check, bool checked,
                    std::optional<Rgba> colour) {
    const Palette& p = theme::current_palette();
    const ImGuiID id = paint::make_id(salt, label);
    // Hover is looked up by id before this frame's item exists; the remember_rect call below
    // records the rectangle under the same id.
    const bool hover = paint::hovered_last_frame(id);
    const Rgba fill = hover ? p[Slot::hover_bg] : TRANSPARENT;
    const Rgba icon_tint =
        check ? (checked ? p[Slot::accent] : p[Slot::text_weak]) : colour.value_or(p[Slot::text_weak]);
    const Rgba label_colour = check ? p[Slot::text] : colour.value_or(p[Slot::text]);
    TextRun label_run{{fonts::PROPORTIONAL, body_size()}, label, label_colour};
    TextRun short_run{fonts::mono_medium(11.0f), right_text.value_or(""), p[Slot::text_weak]};
    const ImVec2 ls = paint::measure(label_run);
    const ImVec2 ss = right_text ? paint::measure(short_run) : ImVec2(0, 0);
    // The tick's width is reserved even when unchecked, so toggling does not change the row's
    // natural width.
    const float mark_w = check ? pts(14) : ss.x;
    const bool has_right = check || right_text.has_value();
    // Left padding, icon and gap, then the label, then the space before the right-hand part, then
    // right padding. A label 80 wide with a shortcut 40 wide needs 30 + 80 + 44 + 40 + 6 = 200 at
    // one pixel per point.
    float natural = pts(6 + 14 + 10) + ls.x + (has_right ? pts(10 + 24 + 10) + mark_w : 0.0f) + pts(6);
    float row_h = std::max({pts(14), ls.y, ss.y});
    // The row fills the width on offer, which lines up the right-hand parts of rows in one menu.
    // The natural width is the minimum, so label and shortcut do not overlap.
    float width = std::max(natural, ImGui::GetContentRegionAvail().x);
    ImVec2 size(width, row_h + pts(3 + 3));
    paint::Item it = paint::add_item(id, size, true, !disabled_now());
    // Recorded before the visibility test, so clipped rows are remembered too.
    paint::remember_rect(id, it.min, it.max);
    if (!it.visible) return paint::response_of(it);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (!fill.transparent()) dl->AddRectFilled(it.min, it.max, col(fill), pts(4));
    const float cy = it.min.y + pts(3) + row_h * 0.5f;
    float x = it.min.x + pts(6);
    icon_at(icon, 14, icon_tint, ImVec2(x, cy - pts(7)));
    x += pts(14 + 10);
    label_run.colour = faded(label_run.colour);
    paint::draw_text(dl, ImVec2(x, cy - ls.y * 0.5f), label_run);
    const float right = it.max.x - pts(6);
    if (check) {
        if (checked) icon_at("check", 14, p[Slot::accent], ImVec2(right - pts(14), cy - pts(7)));
    } else if (right_text) {
        short_run.colour = faded(short_run.colour);
        paint::draw_text(dl, ImVec2(right - ss.x, cy - ss.y * 0.5f), short_run);
    }
    return paint::response_of(it, !disabled_now());
}
}  // namespace

std::pair<Rgba, Rgba> badge_colours(BadgeKind kind) {
    const Palette& p = theme::current_palette();
    switch (kind) {
        case BadgeKind::Neutral:
            return {p[Slot::text_weak], p[Slot::field_bg]};
        case BadgeKind::Accent:
            return {p[Slot::accent], p[Slot::accent_bg]};
        case BadgeKind::Success:
            return {p[Slot::success], p[Slot::success_bg]};
        case BadgeKind::Warning:
            return {p[Slot::warning], p[Slot::warning_bg]};
        case BadgeKind::Error:
            return {p[Slot::error], p[Slot::error_bg]};
    }
    // Reached only by a value outside the enumerators, which then looks like Neutral.
    return {p[Slot::text_weak], p[Slot::field_bg]};
}

Response menu_item(std::string_view icon, std::string_view label, std::optional<std::string_view> shortcut) {
    return menu_item_tinted(icon, label, shortcut, std::nullopt);
}

Response menu_item_tinted(std::string_view icon, std::string_view label,
                          std::optional<std::string_view> shortcut, std::optional<Rgba> colour) {
    // Plain and check rows use different salts, so the same label in both forms does not give
    // make_id the same input.
    return menu_entry("trelvo_menu_item", icon, label, shortcut, false, false, colour);
}

Response menu_check_item(std::string_view icon, std::string_view label, bool checked) {
    return menu_entry("trelvo_menu_check", icon, label, std::nullopt, true, checked, std::nullopt);
}

Response icon_button(std::string_view icon, Rgba tint) {
    const ImGuiID id = paint::make_id("trelvo_icon_button", icon);
    // At least 20 points, or the 13-point icon plus one vertical frame padding in total if that is
    // more.
    const float side = std::max(pts(20), pts(13) + 2 * ImGui::GetStyle().FramePadding.y * 0.5f);
    paint::Item it = paint::add_item(id, ImVec2(side, side), true, !disabled_now());
    if (it.visible) {
        const float c = pts(13) * 0.5f;
        ImVec2 mid((it.min.x + it.max.x) * 0.5f, (it.min.y + it.max.y) * 0.5f);
        icon_at(icon, 13, tint, ImVec2(mid.x - c, mid.y - c));
    }
    return paint::response_of(it, !disabled_now());
}

// Must stay in step with the layout in framed_button, which uses this size for its item. With
// frame padding 9 by 4, inner spacing 4, an icon and a text of 50 by 15, the width is 18 + 50 + 18
// = 86 and the height max(26, 23) = 26 at one pixel per point.
ImVec2 framed_button_size(const FramedButton& b) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 ts = paint::measure({b.font, b.text, {}});
    const float w = st.FramePadding.x * 2 + ts.x + (b.icon ? pts(14) + st.ItemInnerSpacing.x : 0.0f);
    return ImVec2(w, std::max(pts(b.min_height), ts.y + st.FramePadding.y * 2));
}

Response framed_button(const FramedButton& b) {
    const theme::Visuals& v = theme::current_visuals();
    const ImGuiStyle& st = ImGui::GetStyle();
    TextRun run{b.font, b.text, theme::current_palette()[Slot::text]};
    const ImVec2 ts = paint::measure(run);
    paint::Item it =
        paint::add_item(paint::make_id(b.salt, b.text), framed_button_size(b), true, !disabled_now());
    if (!it.visible) return paint::response_of(it);
    // Held wins over hovered, because a pressed button is normally also under the pointer.
    const theme::WidgetVisuals& wv = it.held ? v.active : it.hovered ? v.hovered : v.inactive;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (!wv.bg_fill.transparent()) dl->AddRectFilled(it.min, it.max, col(wv.bg_fill), pts(wv.rounding));
    dl->AddRect(it.min, it.max, col(wv.bg_stroke.colour), pts(wv.rounding), 0, pts(wv.bg_stroke.width));
    float x = it.min.x + st.FramePadding.x;
    const float cy = (it.min.y + it.max.y) * 0.5f;
    if (b.icon) {
        icon_at(*b.icon, 14, b.icon_tint, ImVec2(x, cy - pts(7)));
        x += pts(14) + st.ItemInnerSpacing.x;
    }
    run.colour = faded(run.colour);
    paint::draw_text(dl, ImVec2(x, cy - ts.y * 0.5f), run);
    return paint::response_of(it, !disabled_now());
}

Response icon_text_button(std::optional<std::string_view> icon, std::string_view text) {
    const Palette& p = theme::current_palette();
    // The icon takes the normal text colour, and min_height keeps its default because the
    // initialiser leaves it out.
    return framed_button({"trelvo_icon_text_button",
                          icon,
                          text,
                          {fonts::PROPORTIONAL, theme::text_style(theme::TextStyle::Button).size},
                          p[Slot::text]});
}

Response badge(BadgeKind kind, std::string_view text, std::optional<std::string_view> icon) {
    auto [fg, bg] = badge_colours(kind);
    return badge_colored(text, icon, fg, bg);
}

Response badge_colored(std::string_view text, std::optional<std::string_view> icon, Rgba text_colour,
                       Rgba fill) {
    std::vector<RowPart> parts;
    // The optional icon goes first and shares the text's colour; without it the row has one part
    // and no gap.
    if (icon) parts.push_back({RowPart::Icon, *icon, 10, text_colour, {}, 0});
    parts.push_back({RowPart::Text, {}, 0, {}, TextRun{{fonts::PROPORTIONAL, 11.5f}, text, text_colour}, 0});
    const ImGuiID id = paint::make_id("trelvo_badge", text);
    return framed_row(id, parts, 5, {7, 7, 1, 1}, 9, fill, std::nullopt, false);
}

Response badge_mono(std::string_view text) {
    const Palette& p = theme::current_palette();
    std::vector<RowPart> parts{{RowPart::Text,
                                {},
                                0,
                                {},
                                TextRun{fonts::mono_medium(10.5f), text, p[Slot::text_secondary], 0.4f},
                                0}};
    const ImGuiID id = paint::make_id("trelvo_badge_mono", text);
    return framed_row(id, parts, 0, {5, 5, 1, 1}, 4, TRANSPARENT, p[Slot::border], false);
}

Response key_cap(std::string_view key, std::string_view description) {
    const Palette& p = theme::current_palette();
    std::vector<RowPart> parts{
        {RowPart::Text, {}, 0, {}, TextRun{fonts::mono_medium(11.0f), key, p[Slot::accent]}, 0},
        {RowPart::Text, {}, 0, {}, TextRun{fonts::mono_medium(11.0f), description, p[Slot::text_weak]}, 0}};
    // The id depends on the key alone, so a change of description, such as another language, keeps
    // it.
    const ImGuiID id = paint::make_id("trelvo_key_cap", key);
    return framed_row(id, parts, 5, {7, 7, 1, 1}, 4, p[Slot::field_bg], std::nullopt, false);
}

Response status_dot(Rgba colour) {
    const ImGuiID id = ImGui::GetID("##trelvo_status_dot");
    paint::Item it = paint::add_item(id, ImVec2(pts(10), pts(10)), false);
    // A dot 8 points across in a 10-point item leaves one point free on each side.
    if (it.visible)
        ImGui::GetWindowDrawList()->AddCircleFilled(
            ImVec2((it.min.x + it.max.x) * 0.5f, (it.min.y + it.max.y) * 0.5f), pts(4), col(colour), 16);
    return paint::response_of(it);
}

// Only Plain and Primary react to hovering. Primary gives fill and outline the same colour, while
// a transparent colour tells chip to skip that shape.
ChipColours chip_colours(ChipStyle style, bool hovered) {
    const Palette& p = theme::current_palette();
    switch (style) {
        case ChipStyle::Selected:
            return {p[Slot::accent_bg], p[Slot::accent], p[Slot::accent]};
        case ChipStyle::Plain:
            return {hovered ? p[Slot::hover_bg] : TRANSPARENT, TRANSPARENT,
                    hovered ? p[Slot::text] : p[Slot::text_secondary]};
        case ChipStyle::Primary: {
            Rgba f = hovered ? p[Slot::accent_hover] : p[Slot::accent];
            return {f, f, p[Slot::on_accent]};
        }
        case ChipStyle::Disabled:
            return {TRANSPARENT, TRANSPARENT, p[Slot::text_faint]};
    }
    return {};
}

Response chip(std::string_view text, ChipStyle style) {
    // The colour is left empty because measuring comes before the hover state is known; it is
    // filled in below.
    TextRun run{fonts::medium(12.0f), text, {}};
    const ImVec2 ts = paint::measure(run);
    const ImGuiID id = paint::make_id("trelvo_chip", text);
    const bool clicks = style != ChipStyle::Disabled;
    // The padding is 12 points on each side and 6 above and below, so a 40 by 15 text gives a 64
    // by 27 chip at one pixel per point.
    paint::Item it = paint::add_item(id, ImVec2(ts.x + pts(24), ts.y + pts(12)), clicks, !disabled_now());
    if (it.visible) {
        ChipColours c = chip_colours(style, it.hovered);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (!c.fill.transparent()) dl->AddRectFilled(it.min, it.max, col(c.fill), pts(4));
        if (!c.outline.transparent()) dl->AddRect(it.min, it.max, col(c.outline), pts(4), 0, pts(1));
        run.colour = faded(c.text);
        if (!text.empty())
            paint::draw_text(
                dl, ImVec2((it.min.x + it.max.x - ts.x) * 0.5f, (it.min.y + it.max.y - ts.y) * 0.5f), run);
        if (it.hovered && clicks) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    Response r = paint::response_of(it, clicks);
    // A disabled chip must not report a click, since toggle_badge and other callers act on this
    // flag.
    if (!clicks) r.clicked = false;
    return r;
}

Response toggle_badge(bool& value, std::string_view text) {
    // The chip is drawn with the old value, so a click changes its look at the next draw.
    Response r = chip(text, value ? ChipStyle::Selected : ChipStyle::Plain);
    if (r.clicked) {
        value = !value;
        r.changed = true;
    }
    return r;
}

}  // namespace tarsk
