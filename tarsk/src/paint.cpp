/*
 * Measures, shortens, breaks and draws text runs, and gives widgets their ids, layout rectangles
 * and hover state on top of ImGui. Shortening and wrapping both rest on the same measurement,
 * letter spacing included. Hover is answered from rectangles remembered per context and id, in a
 * table entry that turns over at its first access in a new frame. That table and the capture list
 * are shared by the whole process, while ids, items and hover tests work on the current context
 * and window.
 */
#include "paint.hpp"

#include <unicode/unistr.h>

#include <map>
#include <vector>

#include "imgui_internal.h"
#include "system/base.hpp"

namespace tarsk::paint {

// The innermost id on the window's stack seeds the salt's hash, whose result seeds the text's, so
// the same salt and text under another pushed id normally give another id. The id is kept alive
// here too, because ImGui drops an active id that nothing mentions during a frame.
ImGuiID make_id(std::string_view salt, std::string_view text) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImGuiID seed = w->IDStack.back();
    ImGuiID s = ImHashData(salt.data(), salt.size(), seed);
    ImGuiID id = ImHashData(text.data(), text.size(), s);
    ImGui::KeepAliveID(id);
    return id;
}

ImVec2 measure(const TextRun& run) {
    auto [font, scale] = fonts::resolve(run.font);
    // Without a font the size is zero, so elide() then returns its text whole for a width of 0 or
    // more.
    if (!font) return {0, 0};
    const float px = font->FontSize * scale;
    const char* b = run.text.data();
    const char* e = b + run.text.size();
    ImVec2 s = font->CalcTextSizeA(px, FLT_MAX, 0.0f, b, e);
    if (run.letter_spacing != 0.0f && !run.text.empty()) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. "héllo" has 6
        // bytes but 5 characters, so 4 gaps are added: none follows the last character.
        std::size_t n = 0;
        for (std::size_t i = 0; i < run.text.size(); ++i)
            if ((static_cast<unsigned char>(run.text[i]) & 0xC0) != 0x80) ++n;
        s.x += pts(run.letter_spacing) * static_cast<float>(n - 1);
    }
    s.y = px;
    return s;
}

std::string elide(const TextRun& run, float width) {
    if (measure(run).x <= width) return std::string(run.text);
    // Character starts, then the longest prefix that fits with the ellipsis (by bisection).
    std::vector<std::size_t> starts;
    // decode_utf8 moves i past the character it reads, which is what advances this loop.
    for (std::size_t i = 0; i < run.text.size();) {
        starts.push_back(i);
        sys::base::decode_utf8(run.text, i);
    }
    auto with_ellipsis = [&](std::size_t chars) {
        const std::size_t bytes = chars < starts.size() ? starts[chars] : run.text.size();
        return std::string(run.text.substr(0, bytes)) + "\u2026";
    };
    // Neither bound is measured. The whole text already failed without the ellipsis, and zero
    // characters is the fallback, so a very narrow width gives the ellipsis alone. With 10
    // characters of which 6 fit, mid runs 5, 7, 6 and lo ends at 6.
    std::size_t lo = 0, hi = starts.size();  // lo characters fit; hi do not
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::string s = with_ellipsis(mid);
        // The copy keeps the run's font and spacing; its text is a view into s, which must live
        // until the measurement is done.
        TextRun r = run;
        r.text = s;
        (measure(r).x <= width ? lo : hi) = mid;
    }
    return with_ellipsis(lo);
}

// Greedy filling: a word joins the current line while the joined text still fits, otherwise it
// starts the next one. If "aa bb" fits and "aa bb cc" does not, the lines are "aa bb" and "cc". An
// empty or all-space text gives no lines.
std::vector<std::string> wrap(const TextRun& run, float width) {
    const auto fits = [&](std::string_view t) {
        TextRun r = run;
        r.text = t;
        return measure(r).x <= width;
    };
    std::vector<std::string> lines;
    std::string line;
    std::string_view rest = run.text;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        // Leading, trailing and repeated spaces yield empty words; skipping them leaves single
        // spaces between words.
        if (word.empty()) continue;
        const std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (fits(joined)) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        line = std::string(word);
        if (!fits(line)) {  // a word wider than a line has one of its own, cut
            TextRun w = run;
            w.text = word;
            lines.push_back(elide(w, width));
            // Left empty so that the next word starts a new line instead of joining the cut one.
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

namespace {
std::vector<DrawnText>* g_capture = nullptr;
}

// The list stays the caller's and is only pointed to: it must outlive the capture, which a null
// sink ends.
void set_text_capture(std::vector<DrawnText>* sink) {
    g_capture = sink;
}

void record_text(std::string_view text, Rgba colour, ImVec2 pos) {
    if (g_capture) g_capture->push_back({std::string(text), colour, pos.x, pos.y});
}

void draw_text(ImDrawList* dl, ImVec2 pos, const TextRun& run) {
    if (run.text.empty()) return;
    // Recorded before the font is checked, so a run whose font is not found is still captured,
    // with size 0.
    if (g_capture) {
        const ImVec2 size = measure(run);
        g_capture->push_back({std::string(run.text), run.colour, pos.x, pos.y, size.x, size.y});
    }
    auto [font, scale] = fonts::resolve(run.font);
    if (!font) return;
    const float px = font->FontSize * scale;
    const ImU32 col = to_imgui(run.colour);
    if (run.letter_spacing == 0.0f) {
        dl->AddText(font, px, pos, col, run.text.data(), run.text.data() + run.text.size());
        return;
    }
    // ImGui has no letter spacing, so each character is drawn by itself and pos, a local copy,
    // moves on by its width plus the spacing.
    std::size_t i = 0;
    while (i < run.text.size()) {
        std::size_t start = i;
        sys::base::decode_utf8(run.text, i);
        const char* b = run.text.data() + start;
        const char* e = run.text.data() + i;
        dl->AddText(font, px, pos, col, b, e);
        pos.x += font->CalcTextSizeA(px, FLT_MAX, 0.0f, b, e).x + pts(run.letter_spacing);
    }
}

namespace {
// The rectangles of one id: those of the frame it was last touched in, and those of the frame just
// before.
struct Rects {
    int frame = -1;
    std::vector<ImRect> now, previous;
};
std::map<std::pair<ImGuiContext*, ImGuiID>, Rects>& rect_table() {
    static std::map<std::pair<ImGuiContext*, ImGuiID>, Rects> t;
    return t;
}
Rects& rects_of(ImGuiID id) {
    auto& table = rect_table();
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    const int frame = ImGui::GetFrameCount();
    // Now and then, forget the ids that were not drawn in the last two frames.
    static int last_prune = 0;
    // last_prune is shared by all contexts while each counts its own frames, so a count below it
    // also triggers a pass. Only the current context's entries are compared, for the same reason.
    // At frame 1000 those last touched before frame 998 go.
    if (frame - last_prune > 300 || frame < last_prune) {
        last_prune = frame;
        std::erase_if(table,
                      [&](const auto& e) { return e.first.first == ctx && e.second.frame < frame - 2; });
    }
    Rects& r = table[{ctx, id}];
    if (r.frame != frame) {
        // Only the directly preceding frame counts: rectangles stored in frame 10 are the previous
        // ones in frame 11, but an id next touched in frame 12 starts with none.
        r.previous = r.frame == frame - 1 ? std::move(r.now) : std::vector<ImRect>{};
        r.now.clear();
        r.frame = frame;
    }
    return r;
}
}  // namespace

// Entries are keyed by the context's address, so a later context at the same address would
// otherwise inherit them.
void forget_context(ImGuiContext* ctx) {
    std::erase_if(rect_table(), [&](const auto& e) { return e.first.first == ctx; });
}

bool hovered_last_frame(ImGuiID id) {
    Rects& r = rects_of(id);
    // The flag keeps the hover while another item is active, for instance during a drag.
    if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) return false;
    for (const ImRect& rect : r.previous)
        if (ImGui::IsMouseHoveringRect(rect.Min, rect.Max)) return true;
    return false;
}

void remember_rect(ImGuiID id, ImVec2 min, ImVec2 max) {
    rects_of(id).now.push_back(ImRect(min, max));
}

Item add_item(ImGuiID id, ImVec2 size, bool clicks, bool enabled) {
    Item it;
    it.id = id;
    it.min = ImGui::GetCursorScreenPos();
    it.max = ImVec2(it.min.x + size.x, it.min.y + size.y);
    ImRect bb(it.min, it.max);
    // The layout cursor advances even for an item that ItemAdd then finds clipped, so scrolling
    // does not shift what follows. A clipped item returns with its hovered, held and pressed flags
    // false.
    ImGui::ItemSize(bb);
    it.visible = ImGui::ItemAdd(bb, id);
    if (!it.visible) return it;
    if (clicks && enabled) {
        it.pressed = ImGui::ButtonBehavior(bb, id, &it.hovered, &it.held);
    } else {
        // A disabled or hover-only item never reports a press. IsItemHovered reads the last item
        // added, hence its place after ItemAdd.
        it.hovered = ImGui::IsItemHovered();
    }
    return it;
}

Response response_of(const Item& item, bool enabled) {
    Response r;
    r.id = item.id;
    r.min_x = item.min.x, r.min_y = item.min.y, r.max_x = item.max.x, r.max_y = item.max.y;
    r.hovered = item.hovered;
    r.clicked = item.pressed;
    r.enabled = enabled;
    return r;
}

Rgba body_text_colour() {
    return theme::current_palette()[Slot::text];
}

// Goes through UTF-16 for Unicode case mapping under ICU's default locale; the length may change,
// as "straße" becomes "STRASSE".
std::string upper(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toUpper();
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace tarsk::paint
