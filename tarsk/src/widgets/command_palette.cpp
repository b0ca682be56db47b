/*
 * Runs a searchable command list in an ImGui window, driven by a CommandPaletteState that the
 * caller keeps between frames. Each frame, show parses the query, filters the commands, applies
 * the navigation keys and then draws the search field, the grouped results and the key hints.
 * Results travel as indices into the caller's command span, and the chosen index is returned for
 * the caller to run. The keys are handled before drawing, so a moved selection shows in the same
 * frame, whereas text typed into the field affects the results from the next frame.
 */
#include "widgets/command_palette.hpp"

#include <algorithm>

#include "fonts.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "keys.hpp"
#include "paint.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace tarsk {

// Fills in only the three basic fields; group, secondary text, prefix and search_only keep their
// defaults until the caller sets them.
PaletteCommand PaletteCommand::make(std::string_view id, std::string_view icon, std::string_view label) {
    PaletteCommand c;
    c.id = std::string(id);
    c.icon = icon;
    c.label = std::string(label);
    return c;
}

namespace command_palette {

// The first character counts as a prefix only if some command uses it. With a command on '>', the
// query "> Open" gives prefix '>' and search "open"; with none, the whole "> open" is searched
// for.
ParsedQuery parse_query(std::string_view query, std::span<const PaletteCommand> commands) {
    ParsedQuery q;
    std::string_view t = sys::base::trim(query);
    // Decoding needs a non-empty, valid string; anything else falls through to a plain search.
    if (!t.empty() && sys::base::valid_utf8(t)) {
        std::size_t pos = 0;
        char32_t c = sys::base::decode_utf8(t, pos);
        // NO_PREFIX is excluded so that a typed character with that value cannot match commands
        // without a prefix.
        bool used = std::any_of(commands.begin(), commands.end(), [c](const PaletteCommand& cmd) {
            return cmd.prefix != NO_PREFIX && cmd.prefix == c;
        });
        if (used) {
            q.prefix = c;
            q.search = sys::base::lower(sys::base::trim(t.substr(pos)));
            return q;
        }
    }
    q.search = sys::base::lower(t);
    return q;
}

// Keeps the commands' order and returns their positions in the span. q.search must already be
// lower case, as parse_query leaves it, because only the command texts are lowered here.
std::vector<std::size_t> filter(const ParsedQuery& q, std::span<const PaletteCommand> commands) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const PaletteCommand& c = commands[i];
        if (q.prefix && c.prefix != *q.prefix) continue;
        // A search_only command stays hidden while the query is empty; typing text or its prefix
        // brings it up.
        if (c.search_only && q.search.empty() && !q.prefix) continue;
        if (!q.search.empty() && sys::base::lower(c.label).find(q.search) == std::string::npos &&
            sys::base::lower(c.secondary).find(q.search) == std::string::npos)
            continue;
        out.push_back(i);
    }
    return out;
}

// Lists each prefix once, in order of first appearance. If commands with the same prefix have
// different groups, the first one's group is the hint.
std::vector<std::pair<char32_t, std::string>> prefix_hints(std::span<const PaletteCommand> commands) {
    std::vector<std::pair<char32_t, std::string>> out;
    for (const auto& c : commands) {
        if (c.prefix == NO_PREFIX) continue;
        if (std::none_of(out.begin(), out.end(), [&](const auto& h) { return h.first == c.prefix; }))
            out.emplace_back(c.prefix, c.group);
    }
    return out;
}

namespace {
// Tells whether a cut at byte i keeps UTF-8 characters whole. Continuation bytes have the form
// 10xxxxxx: in "é", stored as C3 A9, offset 0 is a boundary and offset 1 is not. The end of the
// string also counts.
bool boundary(std::string_view s, std::size_t i) {
    return i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}
}  // namespace

// Returns the byte range of the first match in the label. For "Open file" and "FILE" the lowered
// texts match at 5, giving {5, 9}.
Highlight highlight(std::string_view label, std::string_view search) {
    std::string s = sys::base::lower(sys::base::trim(search));
    if (s.empty()) return {};
    std::string low = sys::base::lower(label);
    std::size_t p = low.find(s);
    if (p == std::string::npos) return {};
    std::size_t e = p + s.size();
    // The offsets come from the lowered copy but are used on the original label, and lowering may
    // change byte lengths. A range that runs past the label or splits a character is dropped, so
    // result_row can cut with substr.
    if (p > label.size() || e > label.size() || !boundary(label, p) || !boundary(label, e)) return {};
    return {p, e};
}

// Acts on the given context, or on the current one if ctx is null, and puts the previous context
// back afterwards.
void toggle_on_shortcut(CommandPaletteState& state, ImGuiContext* ctx) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (ctx) ImGui::SetCurrentContext(ctx);
    if (input::consume_key(input::COMMAND, input::Key::K)) {
        if (state.open) {
            state.open = false;
        } else {
            // Opening starts afresh with an empty query and the first row selected; closing leaves
            // both as they were.
            state.open = true;
            state.query.clear();
            state.selected = 0;
        }
    }
    ImGui::SetCurrentContext(previous);
}

namespace {
std::string utf8_of(char32_t c) {
    std::string s;
    sys::base::append_utf8(s, c);
    return s;
}

// Moves the cursor without submitting an item, so ImGui adds no item spacing of its own.
void space(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pts(points));
}

// Texts laid out left to right on one line, drawn by hand; returns the line's size.
struct Piece {
    paint::TextRun run;
    float gap_after = 0;  // points
};
// Measures all pieces first, since each is centred on the tallest. The texts behind the runs must
// stay alive until this returns.
void text_line(const std::vector<Piece>& pieces) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float x = 0, h = 0;
    std::vector<ImVec2> sizes;
    for (const auto& p : pieces) {
        sizes.push_back(paint::measure(p.run));
        h = std::max(h, sizes.back().y);
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        paint::draw_text(dl, ImVec2(pos.x + x, pos.y + (h - sizes[i].y) * 0.5f), pieces[i].run);
        x += sizes[i].x + pts(pieces[i].gap_after);
    }
    // Drawing on the draw list takes up no layout space, so a dummy item reserves it. The width
    // includes the last gap: pieces 20 and 30 wide with gaps 4 and 16 take 70.
    ImGui::Dummy(ImVec2(x, h));
}

// The keys of this frame: the selection moved, a command run with Enter; false when Esc closed
// the palette.
bool handle_keys(CommandPaletteState& state, const std::vector<std::size_t>& matches,
                 std::optional<std::size_t>& chosen) {
    using input::Key;
    const std::size_t count = matches.size();
    const bool down = input::consume_key(input::NONE, Key::Down);
    const bool up = input::consume_key(input::NONE, Key::Up);
    const bool enter =
        input::consume_key(input::NONE, Key::Enter) || input::consume_key(input::NONE, Key::KeypadEnter);
    // Escape is acted on before the others, so an Enter in the same frame chooses nothing.
    const bool escape = input::consume_key(input::NONE, Key::Escape);
    if (escape) {
        state.open = false;
        return false;
    }
    if (down && count > 0) state.selected = std::min(state.selected + 1, count - 1);
    if (up && state.selected > 0) --state.selected;
    // The matches may have shrunk since the last frame: a selection of 7 with 3 matches left
    // becomes 2, and with none it becomes 0.
    state.selected = count == 0 ? 0 : std::min(state.selected, count - 1);
    // With no matches the test 0 < 0 fails, so Enter does nothing. The value stored is the
    // command's index, not its row.
    if (enter && state.selected < count) chosen = matches[state.selected];
    return true;
}

// The search field, its icon and the count of results.
void search_row(CommandPaletteState& state, std::size_t count, float width, const Palette& p) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float field_h = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (field_h - pts(15)) * 0.5f));
    icons::show(icons::icon("search", 15, p[Slot::accent]));
    const float field_x = row.x + pts(15 + 8);
    // The last 90 points of the row are left for the result count: a width of 560 gives a field of
    // 560 - 23 - 90 = 447 points.
    const float field_w = width - pts(15 + 8) - pts(90);
    ImGui::SetCursorScreenPos(ImVec2(field_x, row.y));
    const ImGuiID field_id = ImGui::GetID("##trelvo_palette_query");
    // Focus is asked for again whenever the field is not active, so typing still reaches it after
    // a click on a row. The id must be built from the same label as the input below.
    if (ImGui::GetActiveID() != field_id) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(field_w);
    // An edit changes the result list, so the selection returns to the first row.
    if (ImGui::InputTextWithHint("##trelvo_palette_query",
                                 sys::tr("Rechercher une commande…", "Search for a command…"), &state.query))
        state.selected = 0;
    {
        std::string n = std::to_string(count);
        std::string text = sys::is_english() ? n + " result(s)" : n + " résultat(s)";
        paint::TextRun run{fonts::mono_medium(11.0f), text, p[Slot::text_weak]};
        ImVec2 ts = paint::measure(run);
        paint::draw_text(ImGui::GetWindowDrawList(),
                         ImVec2(row.x + width - ts.x, row.y + (field_h - ts.y) * 0.5f), run);
    }
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + field_h));
    // ImGui needs an item after the cursor has been moved by hand for the window's extent to
    // include it.
    ImGui::Dummy(ImVec2(width, 0));
}

// The height of the whole list: its rows and its group headers.
float list_height(const std::vector<std::size_t>& matches, std::span<const PaletteCommand> commands,
                  float row_h, float header_line, float line_body) {
    // Must add up the same spacing and header rule as result_list, or the child window will not
    // fit its content. Rows of 26 and headers of 13, with two rows in one group and one in the
    // next, give 17 + 52 + 23 + 26 = 118 at one pixel per point.
    float total = 0;
    const std::string* last = nullptr;
    bool any = false;
    for (std::size_t k : matches) {
        const auto& g = commands[k].group;
        // A command without a group neither gets a header nor resets the last one, so the groups
        // A, none, A show a single header. Testing any first avoids reading a null pointer.
        if (!g.empty() && (!any || *last != g)) {
            total += pts(any ? 8 : 2) + header_line + pts(2);
            any = true;
            last = &g;
        }
        total += row_h;
    }
    if (matches.empty()) total = pts(8) + line_body;
    return total;
}

// One result: its icon, its label with the match highlighted, its secondary text.
void result_row(const PaletteCommand& c, bool selected, const ParsedQuery& q, const paint::Item& it,
                ImDrawList* dl, float body, const Palette& p) {
    if (selected) dl->AddRectFilled(it.min, it.max, to_imgui(p[Slot::hover_bg]));
    const float cy = (it.min.y + it.max.y) * 0.5f;
    float x = it.min.x + pts(10);
    icons::paint(icons::icon(c.icon, 14, selected ? p[Slot::accent] : p[Slot::text_weak]), x, cy - pts(7));
    x += pts(14 + 9);
    const Highlight h = highlight(c.label, q.search);
    std::string_view label = c.label;
    auto draw = [&](std::string_view part, Rgba colour) {
        paint::TextRun run{{fonts::PROPORTIONAL, body}, part, colour};
        ImVec2 s = paint::measure(run);
        paint::draw_text(dl, ImVec2(x, cy - s.y * 0.5f), run);
        x += s.x;
    };
    // A match found only in the secondary text leaves the range empty, and the label is then drawn
    // in one colour. Otherwise draw moves x along, so the three parts join up.
    if (h.end > h.begin) {
        draw(label.substr(0, h.begin), p[Slot::text]);
        draw(label.substr(h.begin, h.end - h.begin), p[Slot::accent]);
        draw(label.substr(h.end), p[Slot::text]);
    } else {
        draw(label, p[Slot::text]);
    }
    if (!c.secondary.empty()) {
        paint::TextRun run{fonts::mono_medium(11.0f), c.secondary, p[Slot::text_weak]};
        ImVec2 s = paint::measure(run);
        paint::draw_text(dl, ImVec2(it.max.x - pts(10) - s.x, cy - s.y * 0.5f), run);
    }
    // Drawn last so that the accent bar lies on top of the row's background.
    if (selected) dl->AddRectFilled(it.min, ImVec2(it.min.x + pts(2), it.max.y), to_imgui(p[Slot::accent]));
}

// The list of results under their group headers; a clicked row is chosen.
void result_list(CommandPaletteState& state, const std::vector<std::size_t>& matches,
                 std::span<const PaletteCommand> commands, const ParsedQuery& q, float width,
                 const Palette& p, std::optional<std::size_t>& chosen) {
    const float body = theme::text_style(theme::TextStyle::Body).size;
    const float line_body = paint::measure({{fonts::PROPORTIONAL, body}, "Ag", {}}).y;
    const float row_h = pts(5 + 5) + std::max(pts(14), line_body);
    const float header_line = paint::measure({fonts::mono_medium(10.5f), "AG", {}}).y;
    const float total = list_height(matches, commands, row_h, header_line, line_body);
    // The list grows with its content up to 320 points and scrolls beyond that, with one extra
    // pixel of height.
    const float list_h = std::min(total, pts(320)) + 1.0f;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // Without vertical item spacing the rows stack exactly, as list_height assumes.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    if (ImGui::BeginChild("trelvo_palette_results", ImVec2(width, list_h), false)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (matches.empty()) {
            space(8);
            paint::TextRun run{
                {fonts::PROPORTIONAL, body}, sys::tr("Aucun résultat.", "No results."), p[Slot::text]};
            text_line({{run, 0}});
        }
        const std::string* last_group = nullptr;
        bool any_header = false;
        // Taken inside the child window, so a scroll bar that uses up layout width narrows the
        // rows.
        const float row_w = ImGui::GetContentRegionAvail().x;
        for (std::size_t n = 0; n < matches.size(); ++n) {
            const std::size_t k = matches[n];
            const PaletteCommand& c = commands[k];
            if (!c.group.empty() && (!any_header || *last_group != c.group)) {
                space(any_header ? 8 : 2);
                ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pts(10));
                // The piece only refers to this string, so it needs a name that outlives the
                // text_line call.
                std::string up_text = paint::upper(c.group);
                text_line({{{fonts::mono_medium(10.5f), up_text, p[Slot::text_weak]}, 0}});
                space(2);
                any_header = true;
                last_group = &c.group;
            }
            const bool selected = n == state.selected;
            // The row's id comes from the command's id, so commands shown together need distinct
            // ids.
            const ImGuiID id = paint::make_id("trelvo_palette_row", c.id);
            paint::Item it = paint::add_item(id, ImVec2(row_w, row_h), true);
            // Centres the item just added. It comes before the visibility test because a selected
            // row outside the view is the one that needs scrolling to.
            if (selected) ImGui::SetScrollHereY(0.5f);
            // A click overrides a choice made with Enter in the same frame.
            if (it.pressed) chosen = k;
            if (!it.visible) continue;
            result_row(c, selected, q, it, dl, body, p);
        }
    }
    // ImGui requires EndChild whatever BeginChild returned, and both style variables are popped
    // after it.
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
}

// The keys and what they do, then each prefix and the group it narrows to.
void key_hints(const std::vector<std::pair<char32_t, std::string>>& hints, const Palette& p) {
    std::vector<Piece> pieces;
    std::vector<std::string> keep;  // texts of prefix hints, alive until drawn
    keep.reserve(hints.size() * 2);
    auto hint = [&](std::string_view key, std::string_view what) {
        pieces.push_back({{fonts::mono_medium(11.0f), key, p[Slot::accent]}, 4});
        pieces.push_back({{fonts::mono_medium(11.0f), what, p[Slot::text_weak]}, 16});
    };
    hint("\u2191\u2193", sys::tr("parcourir", "browse"));
    hint(sys::tr("Entrée", "Enter"), sys::tr("exécuter", "run"));
    hint(sys::tr("Échap", "Esc"), sys::tr("fermer", "close"));
    for (const auto& [prefix, group] : hints) {
        keep.push_back(utf8_of(prefix));
        keep.push_back(sys::base::lower(group));
    }
    // The views are taken only once keep is full, because a growing vector could move short
    // strings and leave them dangling. Entry 2 * i is the prefix and 2 * i + 1 its group.
    for (std::size_t i = 0; i < hints.size(); ++i) hint(keep[2 * i], keep[2 * i + 1]);
    text_line(pieces);
}
}  // namespace

std::optional<std::size_t> show(CommandPaletteState& state, ImGuiContext* ctx,
                                std::span<const PaletteCommand> commands) {
    if (!state.open) return std::nullopt;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (ctx) ImGui::SetCurrentContext(ctx);
    const ParsedQuery q = parse_query(state.query, commands);
    const std::vector<std::size_t> matches = filter(q, commands);
    const auto hints = prefix_hints(commands);
    std::optional<std::size_t> chosen;
    // Escape ends the frame without drawing, so the caller's context has to be restored on this
    // path as well.
    if (!handle_keys(state, matches, chosen)) {
        ImGui::SetCurrentContext(previous);
        return std::nullopt;
    }

    const Palette& p = theme::current_palette();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot (0.5, 0) places the window's top centre at this point, so it stays centred and
    // grows downwards.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + pts(90)),
                            ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    const float width = pts(560);
    // Fixes the content width only; a height of 0 leaves it to the automatic resize.
    ImGui::SetNextWindowContentSize(ImVec2(width, 0));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("trelvo_command_palette", nullptr, flags)) {
        search_row(state, matches.size(), width, p);
        space(6);
        ImGui::Separator();
        result_list(state, matches, commands, q, width, p, chosen);
        space(4);
        ImGui::Separator();
        space(2);
        key_hints(hints, p);
    }
    // End has to match Begin even when Begin returns false.
    ImGui::End();
    // Enter and a click both close the palette here, after the window has been completed.
    if (chosen) state.open = false;
    ImGui::SetCurrentContext(previous);
    return chosen;
}

}  // namespace command_palette
}  // namespace tarsk
