/*
 * Draws text placed by an anchor, and messages centred in the space left in a window. The anchored
 * functions localise the numbers first, then measure, so the returned rectangle fits the text as
 * shown.
 */
#include <algorithm>

#include "paint.hpp"
#include "plot_window/painted_text_ui.hpp"
#include "system/i18n.hpp"
#include "tarsk.hpp"

namespace plot_window {

TextRect painter_text_loc(ImDrawList* dl, ImVec2 pos, Anchor anchor, std::string text,
                          tarsk::fonts::FontId font, tarsk::Rgba colour) {
    const std::string shown = i18n::localize_number_text(std::move(text));
    const tarsk::paint::TextRun run{font, shown, colour};
    const ImVec2 size = shown.empty() ? ImVec2{0.0f, 0.0f} : tarsk::paint::measure(run);
    const TextRect r = anchored_rect(pos.x, pos.y, size.x, size.y, anchor);
    // With a null draw list nothing is painted, but the rectangle is still returned, so a caller
    // can measure first.
    if (!shown.empty() && dl) tarsk::paint::draw_text(dl, {r.x0, r.y0}, run);
    return r;
}

TextRect painter_text_loc_str(ImDrawList* dl, ImVec2 pos, Anchor anchor, std::string_view text,
                              tarsk::fonts::FontId font, tarsk::Rgba colour) {
    return painter_text_loc(dl, pos, anchor, std::string(text), font, colour);
}

void centered_message(std::string_view text) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Eight pixels stay free on each side: 300 available wraps at 284.
    const float wrap = std::max(avail.x - 16.0f, 40.0f);
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap);
    const ImVec2 at{start.x + std::max((avail.x - size.x) * 0.5f, 0.0f),
                    start.y + std::max((avail.y - size.y) * 0.5f, 0.0f)};
    ImGui::SetCursorScreenPos(at);
    ImGui::PushTextWrapPos(at.x + std::min(wrap, size.x + 1.0f));
    tarsk::text_coloured(text, tarsk::theme::current_palette()[tarsk::Slot::text]);
    ImGui::PopTextWrapPos();
    // Back to the start, so that the dummy claims the whole area and not just what lies below the
    // text.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)});
}

}  // namespace plot_window
