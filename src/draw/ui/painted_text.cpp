/*
 * Localises the text before measuring it, so the rectangle that is anchored, painted into and
 * returned fits the string actually shown.
 */
#include <algorithm>

#include "draw/ui/painted_text_ui.hpp"
#include "paint.hpp"
#include "system/i18n.hpp"
#include "tarsk.hpp"

namespace draw {

TextRect painter_text_loc(ImDrawList* dl, ImVec2 pos, Anchor anchor, std::string text,
                          tarsk::fonts::FontId font, tarsk::Rgba colour) {
    const std::string shown = sys::i18n::localize_number_text(std::move(text));
    const tarsk::paint::TextRun run{font, shown, colour};
    // An empty text is not measured: its height is zero too, not a line's.
    const ImVec2 size = shown.empty() ? ImVec2{0.0f, 0.0f} : tarsk::paint::measure(run);
    const TextRect r = anchored_rect(pos.x, pos.y, size.x, size.y, anchor);
    // With a null `dl` nothing is painted, yet the rectangle is still returned.
    if (!shown.empty() && dl) tarsk::paint::draw_text(dl, {r.x0, r.y0}, run);
    return r;
}

TextRect painter_text_loc_str(ImDrawList* dl, ImVec2 pos, Anchor anchor, std::string_view text,
                              tarsk::fonts::FontId font, tarsk::Rgba colour) {
    return painter_text_loc(dl, pos, anchor, std::string(text), font, colour);
}

}  // namespace draw
