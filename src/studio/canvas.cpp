/*
 * Maps frames stored as fractions of the picture to screen rectangles, and turns one frame of
 * input into edits of the StudioState. canvas_interact fixes the order: press notes in s.drag what
 * was grabbed, drag moves it in that frame and later ones, then stop, click, wheel and Delete
 * follow. The selection and the drag are indices into s.elements, so a stored one is checked
 * against the size before use.
 */
#include "studio/canvas.hpp"

#include <algorithm>
#include <cmath>

namespace studio {

// A 1000 × 1000 area gives 1000 × 562.5. The floor of 1 on the height avoids a division by zero.
Rect picture_rect(const Rect& area) {
    constexpr float ratio = 16.0f / 9.0f;
    const float W = area.width(), H = area.height();
    float w, h;
    if (W / std::max(H, 1.0f) > ratio) {
        w = H * ratio, h = H;
    } else {
        w = W, h = W / ratio;
    }
    const Vec2 c = area.centre();
    return {{c.x - w * 0.5f, c.y - h * 0.5f}, {c.x + w * 0.5f, c.y + h * 0.5f}};
}

Rect element_rect(const Rect& picture, const std::array<float, 4>& cadre) {
    const float pw = picture.width(), ph = picture.height();
    const Vec2 a{picture.min.x + cadre[0] * pw, picture.min.y + cadre[1] * ph};
    return {a, {a.x + cadre[2] * pw, a.y + cadre[3] * ph}};
}

std::optional<std::size_t> topmost_at(const StudioState& s, const Rect& picture, Vec2 p) {
    for (std::size_t i = s.elements.size(); i-- > 0;)
        if (element_rect(picture, s.elements[i].cadre).contains(p)) return i;
    return std::nullopt;
}

Rect handle_rect(const Rect& r) {
    return {{r.max.x - kHandle, r.max.y - kHandle}, r.max};
}

std::size_t video_ordinal(const std::vector<records::studio::Element>& elements, std::size_t index) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < index && i < elements.size(); ++i)
        if (std::holds_alternative<records::studio::ContenuVideo>(elements[i].contenu)) ++n;
    return n;
}

std::vector<std::array<float, 3>> video_views(const std::vector<records::studio::Element>& elements) {
    std::vector<std::array<float, 3>> out;
    for (const auto& e : elements)
        if (const auto* v = std::get_if<records::studio::ContenuVideo>(&e.contenu))
            out.push_back({v->lacet, v->tangage, v->champ});
    return out;
}

namespace {
bool selected_exists(const StudioState& s) {
    return s.selection && *s.selection < s.elements.size();
}

// The handle is tested before the elements, so the selected one can be resized even where another
// covers its corner. A primary press on nothing clears the selection; a secondary press that hits
// no 360° video leaves it alone.
void press(StudioState& s, const Rect& picture, bool video_360, const CanvasInput& in) {
    const Vec2 at = in.press_origin ? *in.press_origin : in.pointer.value_or(Vec2{});
    Drag d;
    d.press = {at.x, at.y};
    if (in.secondary) {
        const auto top = topmost_at(s, picture, at);
        if (video_360 && top &&
            std::holds_alternative<records::studio::ContenuVideo>(s.elements[*top].contenu)) {
            s.selection = top;
            d.kind = DragKind::Orient;
            d.index = *top;
        }
    } else if (selected_exists(s) &&
               handle_rect(element_rect(picture, s.elements[*s.selection].cadre)).contains(at)) {
        d.kind = DragKind::Resize;
        d.index = *s.selection;
    } else if (const auto top = topmost_at(s, picture, at)) {
        s.selection = top;
        d.kind = DragKind::Move;
        d.index = *top;
    } else {
        s.selection.reset();
    }
    // drag() works from this copy of the frame as it was at the press.
    if (d.kind != DragKind::None) d.cadre = s.elements[d.index].cadre;
    s.drag = d;
}

void drag(StudioState& s, const Rect& picture, const CanvasInput& in) {
    Drag& d = s.drag;
    if (d.kind == DragKind::None || d.index >= s.elements.size() || !in.pointer) return;
    records::studio::Element& e = s.elements[d.index];
    if (d.kind == DragKind::Orient) {
        auto* v = std::get_if<records::studio::ContenuVideo>(&e.contenu);
        if (!v) return;
        const float width = e.cadre[2] * picture.width();
        // Degrees per point: a 90° view drawn 900 points wide turns 0.1° for each point of
        // movement.
        const float k = v->champ / std::max(width, 1.0f);
        // Wraps to ±180°: 184 + 540 = 724, whose remainder 4 gives −176.
        v->lacet = std::fmod(v->lacet - in.delta.x * k + 540.0f, 360.0f) - 180.0f;
        v->tangage = std::clamp(v->tangage + in.delta.y * k, -89.0f, 89.0f);
        return;
    }
    // Restarts from the frame at the press and applies the whole movement, so clamping in one
    // frame leaves no error in the next.
    e.cadre = d.cadre;
    const float dx = (in.pointer->x - d.press[0]) / picture.width();
    const float dy = (in.pointer->y - d.press[1]) / picture.height();
    if (d.kind == DragKind::Move) {
        e.cadre[0] += dx, e.cadre[1] += dy;
    } else {
        e.cadre[2] += dx, e.cadre[3] += dy;
    }
    clamp_cadre(e);
}
}  // namespace

void canvas_interact(StudioState& s, const Rect& picture, bool video_360, const CanvasInput& in) {
    // drag() divides by these sizes; the negated tests also turn NaN away.
    if (!(picture.width() > 0.0f) || !(picture.height() > 0.0f)) return;
    if (in.drag_started) press(s, picture, video_360, in);
    if (in.dragging || in.drag_started) drag(s, picture, in);
    if (in.drag_stopped) s.drag.kind = DragKind::None;
    if (in.clicked && in.pointer) s.selection = topmost_at(s, picture, *in.pointer);

    if (video_360 && in.hovered && in.pointer && in.scroll_y != 0.0f)
        if (const auto top = topmost_at(s, picture, *in.pointer))
            if (auto* v = std::get_if<records::studio::ContenuVideo>(&s.elements[*top].contenu))
                v->champ = std::clamp(v->champ - 0.05f * in.scroll_y, 30.0f, 140.0f);

    // Delete removes the selected element, unless a text field is being typed in.
    if (in.delete_pressed && in.hovered && !in.text_focus) {
        // The selection is cleared even if its index is stale. The drag ends too, since after the
        // erase its index could mean another element.
        const auto sel = std::exchange(s.selection, std::nullopt);
        if (sel && *sel < s.elements.size()) {
            s.elements.erase(s.elements.begin() + static_cast<std::ptrdiff_t>(*sel));
            s.drag.kind = DragKind::None;
        }
    }
}

}  // namespace studio
