// The circuit thumbnail window.
#include "map/minimap.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "imgui.h"
#include "imgui_internal.h"
#include "paint.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace map::minimap {

namespace {

// The track and the cars in the rest of the window; true when the area was clicked.
bool body(const State& s, bool halo, const std::vector<map::window::GhostCar>& cars) {
    // The area is kept at least 40 by 30 pixels, because ImGui rejects an invisible button of zero
    // size and the window may have no room left. The button covers the whole area, so a click
    // counts even when there is no track to draw.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size{std::max(avail.x, 40.0f), std::max(avail.y, 30.0f)};
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##thumb_area", size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    if (s.points.empty()) {
        const char* text = sys::tr("Pas de trace GPS", "No GPS track");
        const tarsk::paint::TextRun run{tarsk::fonts::medium(11.0f), text, tarsk::paint::body_text_colour()};
        const ImVec2 ts = tarsk::paint::measure(run);
        tarsk::paint::draw_text(dl, {min.x + (size.x - ts.x) / 2, min.y + (size.y - ts.y) / 2}, run);
        return clicked;
    }
    // The bounds start inverted so that the first point sets them. fmin and fmax pass over a NaN
    // operand, so points without a position do not spoil the bounds; if no latitude is usable, la0
    // stays infinite and nothing is drawn.
    double la0 = INFINITY, la1 = -INFINITY, lo0 = INFINITY, lo1 = -INFINITY;
    for (const auto& [la, lo] : s.points) {
        la0 = std::fmin(la0, la), la1 = std::fmax(la1, la), lo0 = std::fmin(lo0, lo),
        lo1 = std::fmax(lo1, lo);
    }
    if (!std::isfinite(la0)) return clicked;
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees k is 0.5. The
    // floor keeps the later division away from zero near the poles.
    const double k = std::max(std::cos((la0 + la1) / 2 * std::numbers::pi / 180), 1e-6);
    const double iw = size.x - 16, ih = size.y - 16;
    // One scale serves both axes, so the circuit keeps its shape, and the tighter axis decides.
    // With 204 by 144 usable pixels, 0.01 degrees of latitude and 0.02 of longitude at 60 degrees
    // north, the choice is between 14400 and 20400 pixels per degree; 14400 fits both.
    const double sc = std::min(ih / std::max(la1 - la0, 1e-9), iw / std::max((lo1 - lo0) * k, 1e-9));
    const double cx = min.x + size.x / 2, cy = min.y + size.y / 2;
    // Puts the middle of the bounds at the middle of the area. Screen y grows downwards, so
    // latitude is subtracted to keep north up. The cars use the same projection, which is what
    // places them on the line.
    auto at = [&](double la, double lo) {
        return ImVec2{static_cast<float>(cx + (lo * k - (lo0 + lo1) / 2 * k) * sc),
                      static_cast<float>(cy - (la - (la0 + la1) / 2) * sc)};
    };
    std::vector<std::array<float, 2>> raw;
    raw.reserve(s.points.size());
    for (const auto& [la, lo] : s.points) {
        const ImVec2 p = at(la, lo);
        raw.push_back({p.x, p.y});
    }
    std::vector<ImVec2> pts;
    // Thinning comes after projection, so it works on pixel positions at the current size and not
    // on degrees.
    for (const auto& p : map::window::thin_polyline(raw, 1.0f)) pts.push_back({p[0], p[1]});
    // The halo must come before the line: at 5 pixels wide under 2, it leaves a 1.5 pixel rim that
    // keeps the track readable when the window has almost no background.
    if (halo)
        dl->AddPolyline(pts.data(), static_cast<int>(pts.size()),
                        pal.dark ? IM_COL32(0, 0, 0, 190) : IM_COL32(200, 200, 200, 200), 0, 5.0f);
    dl->AddPolyline(pts.data(), static_cast<int>(pts.size()),
                    pal.dark ? IM_COL32(0xe1, 0xe1, 0xe1, 255) : IM_COL32(0x28, 0x28, 0x28, 255), 0, 2.0f);
    for (const map::window::GhostCar& c : cars) {
        const ImVec2 p = at(c.position.first, c.position.second);
        const ImU32 fill = IM_COL32(c.color[0], c.color[1], c.color[2], c.color[3]);
        dl->AddCircleFilled(p, 5.5f, fill, 16);
        dl->AddCircle(p, 5.5f, IM_COL32(255, 255, 255, 255), 16, 1.5f);
        // The heading is in radians clockwise from north: 0 draws the 10 pixel line straight up,
        // pi/2 draws it to the right.
        if (c.heading)
            dl->AddLine(p,
                        {p.x + 10 * static_cast<float>(std::sin(*c.heading)),
                         p.y - 10 * static_cast<float>(std::cos(*c.heading))},
                        fill, 2.0f);
    }
    return clicked;
}

}  // namespace

// Turns a rectangle given by its corners into the stored position and size, plus the gaps to the
// right and bottom edges of the area. For {700, 500, 920, 660} in {0, 0, 1000, 700} the size is
// 220 by 160 and the anchor {80, 40}.
void request_placement(State& s, std::array<float, 4> rect, std::array<float, 4> area) {
    const float w = rect[2] - rect[0], h = rect[3] - rect[1];
    // The negated comparisons also reject NaN, which a plain `w <= 0` would let through.
    if (!(w > 0.0f) || !(h > 0.0f) || !std::isfinite(w) || !std::isfinite(h)) return;
    s.rect = std::array<float, 4>{rect[0], rect[1], w, h};
    s.anchor = std::array<float, 2>{std::max(area[2] - rect[2], 0.0f), std::max(area[3] - rect[3], 0.0f)};
    s.size_pending = true;
}

void show_circuit_thumbnail(State& s, MinimapConfig& cfg, const Recording* rec, const std::string& lat,
                            const std::string& lng, const std::vector<map::window::GhostCar>& cars,
                            std::array<float, 4> area, Clock::time_point now) {
    if (!cfg.open) return;
    refresh_points(s, rec, lat, lng);
    const bool header = !cfg.transparent || s.frame_shown;
    // Taken once, before drawing: the header, the halo and the meaning of a click must agree for
    // the whole frame, while the state itself changes only at the end.
    const bool hidden_at_start = cfg.transparent && !s.frame_shown;
    const float aw = area[2] - area[0], ah = area[3] - area[1];
    const ImVec2 dflt{std::clamp(aw - 24, 80.0f, 220.0f), std::clamp(ah - 24, 60.0f, 160.0f)};
    const ImGuiIO& io = ImGui::GetIO();
    const bool held = io.MouseDown[0] || io.MouseDown[1];
    const ImVec2 wsize = s.rect ? ImVec2{(*s.rect)[2], (*s.rect)[3]} : ImVec2{220, 160};
    const std::array<float, 2> anchor = s.anchor.value_or(std::array<float, 2>{12, 12});
    // The window follows the bottom right corner of the area, except while a button is held, when
    // forcing the position would fight a drag or resize. With the default size and anchor in a
    // 1000 by 700 area at the origin, it lands at (768, 528).
    if (!held)
        ImGui::SetNextWindowPos({std::max(area[0], area[2] - anchor[0] - wsize.x),
                                 std::max(area[1], area[3] - anchor[1] - wsize.y)});
    // A requested size is applied once, then the user may resize freely. Otherwise the default
    // counts only for a window that ImGui has no size for yet.
    if (std::exchange(s.size_pending, false) && s.rect)
        ImGui::SetNextWindowSize({(*s.rect)[2], (*s.rect)[3]});
    else
        ImGui::SetNextWindowSize(dflt, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints({80, 60}, {std::max(aw, 80.0f), std::max(ah, 60.0f)});
    // Both transparent branches push exactly one colour, but only the hidden one pushes a style
    // variable, hence the count.
    int pushed = 0;
    if (cfg.transparent) {
        if (s.frame_shown) {
            ImVec4 b = ImGui::GetStyleColorVec4(ImGuiCol_Border);
            b.w *= 0.35f;
            ImGui::PushStyleColor(ImGuiCol_Border, b);
        } else {
            ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(6, 6, 6, 6));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
            ++pushed;
        }
    }
    // ImGui takes the identity from the part after ###, so changing the language keeps the same
    // window, while another salt makes a new one.
    const std::string id = std::string(sys::tr("Miniature circuit", "Circuit thumbnail")) +
                           "###miniature_circuit" + std::to_string(s.id_salt);
    bool close = false, flip = false, hide = false, clicked = false;
    if (ImGui::Begin(id.c_str(), nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        if (header) {
            const ImVec2 row = ImGui::GetCursorScreenPos();
            const float h = ImGui::GetFrameHeight();
            float right = row.x + ImGui::GetContentRegionAvail().x;
            const tarsk::Rgba tint = tarsk::theme::current_palette().colours[20];
            // Buttons are laid out from right to left, each call moving `right` by one frame
            // height. The order of the calls is therefore the order on screen, starting at the
            // right edge.
            auto button = [&](const char* icon, const char* hover) {
                right -= h;
                ImGui::SetCursorScreenPos({right, row.y});
                ImGui::PushID(icon);
                const bool c = tarsk::icon_button(icon, tint).clicked;
                ImGui::PopID();
                if (ImGui::IsItemHovered()) tarsk::tooltip_text(hover);
                return c;
            };
            close = button("x", sys::tr("Fermer la miniature", "Close the thumbnail"));
            flip = button("eye-off",
                          sys::tr("Fond transparent : seule la trace se voit, par-dessus le reste. Un clic "
                                  "sur la miniature fait revenir le cadre.",
                                  "Transparent background: only the track shows, above everything else. "
                                  "A click on the thumbnail brings the frame back."));
            if (cfg.transparent) hide = button("check", sys::tr("Masquer le cadre", "Hide the frame"));
            ImGui::SetCursorScreenPos({row.x, row.y + (h - ImGui::GetTextLineHeight()) / 2});
            tarsk::text_coloured(sys::tr("Miniature circuit", "Circuit thumbnail"),
                                 tarsk::paint::body_text_colour());
            // The buttons and the title moved the cursor freely, so it is set below the row before
            // the body measures its remaining space.
            ImGui::SetCursorScreenPos({row.x, row.y + h + ImGui::GetStyle().ItemSpacing.y});
        }
        clicked = body(s, hidden_at_start, cars);
        const ImGuiWindow* w = ImGui::GetCurrentWindow();
        s.rect = std::array<float, 4>{w->Pos.x, w->Pos.y, w->Size.x, w->Size.y};
        // Only a press over this window moves the anchor; a resize of the area alone must not. The
        // flag still counts the window as hovered while one of its items, such as the resize grip,
        // is active.
        if (held && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
            s.anchor = std::array<float, 2>{std::max(area[2] - w->Pos.x - w->Size.x, 0.0f),
                                            std::max(area[3] - w->Pos.y - w->Size.y, 0.0f)};
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) s.reveal_at = now;
    }
    ImGui::End();
    // Relies on cfg.transparent being the same as at the push, which is why the buttons take
    // effect only below.
    if (cfg.transparent) {
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(pushed);
    }
    if (s.rect) cfg.rect = s.rect;
    if (close) cfg.open = false;
    // Turning transparency on leaves the frame visible at first, so its buttons stay within reach;
    // turning it off clears the flag.
    if (flip) {
        cfg.transparent = !cfg.transparent;
        s.frame_shown = cfg.transparent;
        s.reveal_at = now;
    }
    if (hide) s.frame_shown = false;
    // A click on the track matters only if the frame was hidden when this frame began.
    if (clicked && hidden_at_start) {
        s.frame_shown = true;
        s.reveal_at = now;
    }
    if (auto wait = frame_timer(s, cfg.transparent, now))
        tarsk::request_repaint(ImGui::GetCurrentContext(), *wait);
}

}  // namespace map::minimap
