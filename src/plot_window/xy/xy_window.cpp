// X/Y window body: graph, density and percent modes, bands, scales, hover pick, box zoom,
// readout, context menu, keys and the best-fit coefficients window.
#include "plot_window/xy/xy_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "draw/ui/mono_text.hpp"
#include "draw/ui/plot.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "keys.hpp"
#include "paint.hpp"
#include "plot_window/editeurs.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/series.hpp"
#include "plot_window/time_graph/compare.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "plot_window/xy/best_fit.hpp"
#include "plot_window/xy/paint_slot.hpp"
#include "plot_window/xy/xy_picture.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace plot_window::xy {

namespace {

using sys::tr;
using tarsk::Rgba;

Rgba pal(std::size_t i) {
    return tarsk::theme::current_palette().colours[i];
}
ImU32 im(Rgba c) {
    return tarsk::to_imgui(c);
}
// The default `alpha` of 255 means the colour's own alpha; another value replaces it.
ImU32 im8(const Rgba8& c, std::uint8_t alpha = 255) {
    return IM_COL32(c[0], c[1], c[2], alpha == 255 ? c[3] : alpha);
}
ImU32 with_alpha(ImU32 c, std::uint8_t a) {
    return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a) << IM_COL32_A_SHIFT);
}
// Adds the window's id, so two X/Y windows do not share widget or popup state. The context menu is
// opened and drawn under the same string built here.
std::string sid(std::string_view salt, std::uint64_t id) {
    return std::string(salt) + std::to_string(id);
}

std::span<const double> series_of(const Curve& c, const Recording& rec) {
    return c.values(rec);
}

// Draws one curve's scale with its axis at `x`. The band's height in pixels goes to y_scale, then
// each tick value passes through band_y to the screen. Labels end 6 px left of `x` beside a 3 px
// tick. Only the y of to_screen is used, so its 0.0 is arbitrary.
void y_scale_at(ImDrawList* dl, const draw::plot::Plot& p, float x, Range r, Range band, Rgba colour) {
    const float y_lo = p.to_screen(0.0, band.first).y, y_hi = p.to_screen(0.0, band.second).y;
    const YScale s = y_scale(r.first, r.second, std::abs(y_lo - y_hi));
    for (const ScaleTick& t : s.ticks) {
        const float y = p.to_screen(0.0, band_y(t.value, band, r)).y;
        const ImVec2 sz = draw::measure(t.label, 11.0f);
        draw::plated(dl, {x - 6.0f - sz.x, y - sz.y * 0.5f}, t.label, colour, 11.0f,
                     draw::plot::Backdrop::window);
        dl->AddLine({x - 3.0f, y}, {x, y}, im(colour));
    }
}

void open_menu_on_secondary_click(PlotWindow& w, const draw::plot::Response& resp) {
    // Must run before `box_zoom_start` is cleared, as the travel is measured from it. A release
    // within 8 px on both axes counts as a click: (5, 3) opens the menu, (12, 0) does not.
    if (resp.drag_stopped && resp.drag_button == 1 && w.box_zoom_start) {
        const ImVec2 end = ImGui::GetIO().MousePos;
        if (std::abs(end.x - w.box_zoom_start->first) <= 8.0f &&
            std::abs(end.y - w.box_zoom_start->second) <= 8.0f)
            ImGui::OpenPopup(sid("xy_ctx", w.id).c_str());
    }
}

void draw_menu_popup(PlotWindow& w, const Recording& rec, Range x, std::optional<Rect> current) {
    // Called on every frame; BeginPopup is true only while the popup is open, and EndPopup may be
    // called only then.
    if (ImGui::BeginPopup(sid("xy_ctx", w.id).c_str())) {
        context_menu(w, rec, x, current);
        ImGui::EndPopup();
    }
}

}  // namespace

// Collects the keys into one `Keys` and leaves their meaning to apply_keys. A true result makes
// graph_hover ask for a repaint.
bool xy_keys(PlotWindow& w, const Rect& current, Range x_data) {
    using tarsk::input::Key;
    Keys k;
    k.home = take_plain_key(static_cast<int>(Key::Home));
    // On many keyboards + shares a key with =, so either one zooms in.
    k.zoom_in = take_plain_key(static_cast<int>(Key::Plus)) || take_plain_key(static_cast<int>(Key::Equals));
    k.zoom_out =
        take_plain_key(static_cast<int>(Key::Minus)) || take_plain_key(static_cast<int>(Key::KeypadSubtract));
    k.undo = take_ctrl_key(static_cast<int>(Key::Z));
    k.redo = take_ctrl_key(static_cast<int>(Key::Y));
    k.right = take_plain_key(static_cast<int>(Key::Right));
    k.left = take_plain_key(static_cast<int>(Key::Left));
    k.tab = take_plain_key(static_cast<int>(Key::Tab));
    k.hide = take_plain_key(static_cast<int>(Key::H));
    k.escape = take_plain_key(static_cast<int>(Key::Escape));
    return apply_keys(k, w, current, x_data);
}

namespace {

// One readout line: its text, colour, the Y curve it names (a click selects it) and whether it
// is struck through.
struct ReadoutRow {
    std::string text;
    Rgba8 colour;
    // None for the X rows, which therefore cannot be selected by a click.
    std::optional<std::size_t> curve;
    bool struck = false;
};

// A compared source read at the shared cursor: its time there, and X and each Y curve's value.
struct SourceReading {
    // Points into the window's overlays, so a reading is good for the current frame and is not
    // kept.
    const CompareOverlay* overlay = nullptr;
    double x = std::nan("");
    std::vector<std::optional<double>> ys;  // none: the source lacks the curve's channel
};

// Reads the compared sources at the cursor. A source without the X channel is left out, so the
// result can be shorter than the window's overlays, and `overlay` tells which source an entry
// belongs to.
std::vector<SourceReading> read_sources(const PlotWindow& w, const Recording& rec, double cursor) {
    std::vector<SourceReading> out;
    const Curve& xc = w.xy_x_curves.front();
    for (const CompareOverlay& ov : w.overlays) {
        const auto xo = overlay_series(rec, xc, ov);
        if (!xo) continue;
        SourceReading r;
        r.overlay = &ov;
        // The cursor is in the plotted recording's time; each source is read at its own matching
        // time.
        const double t = ov.map_time(cursor);
        r.x = value_at(xo->times, xo->values, t, xc.nan_bridge);
        for (const Curve& c : w.curves) {
            const auto yo = overlay_series(rec, c, ov);
            // One entry per Y curve, missing channels included, so index k stays the curve's
            // index.
            r.ys.push_back(yo ? std::optional(value_at(yo->times, yo->values, t, c.nan_bridge))
                              : std::nullopt);
        }
        out.push_back(std::move(r));
    }
    return out;
}

// The series of every visible Y curve, of the plotted recording or of each compared source
// (whose pairs `hold` keeps).
std::vector<LayerSource> graph_sources(const PlotWindow& w, const Recording& rec, std::span<const double> xs,
                                       const std::vector<std::span<const double>>& ys,
                                       const std::vector<std::size_t>& visible,
                                       const std::vector<Range>& bands, const std::vector<Range>& ranges,
                                       float radius, std::vector<SourcePairs>& hold) {
    // The layers hold spans, not copies. What they point to, namely `xs`, `ys` or the vectors in
    // `hold`, must outlive the returned list.
    std::vector<LayerSource> out;
    auto add = [&](std::span<const double> x, std::span<const double> y, std::size_t k, Rgba8 colour,
                   float line_w, bool sel) {
        LayerSource l;
        l.xs = x;
        l.ys = y;
        l.band = bands[k];
        l.range = ranges[k];
        l.style.colour = colour;
        l.style.markers = w.xy_points;
        // The same field carries the marker radius in scatter mode and the line width otherwise. A
        // selected series gets 1.5 px more radius, or a thicker line.
        l.style.width = w.xy_points ? radius + (sel ? 1.5f : 0.0f) : line_w;
        l.style.shape = w.xy_marker;
        l.style.filled = w.xy_point_filled;
        out.push_back(l);
    };
    if (w.overlays.empty()) {
        for (std::size_t k : visible) {
            const bool sel = w.selected_curve == k;
            add(xs, ys[k], k, w.curves[k].color, sel ? 2.6f : 1.2f, sel);
        }
        return out;
    }
    hold.reserve(w.overlays.size());
    for (const CompareOverlay& ov : w.overlays) {
        // overlay_pairs returns copies, and `hold` owns them while the layers are in use.
        hold.push_back(overlay_pairs(rec, w.xy_x_curves.front(), w.curves, ov));
        const SourcePairs& sp = hold.back();
        if (sp.xs.empty()) continue;
        // In compare mode the colour tells the sources apart, so all Y curves of one source share
        // its colour. An empty Y means the source lacks that channel.
        for (std::size_t k : visible)
            if (!sp.ys[k].empty()) add(sp.xs, sp.ys[k], k, ov.colour, ov.selected ? 2.4f : 1.4f, ov.selected);
    }
    return out;
}

// The pairs the worker paints from: a copy of X and of each visible Y curve's paired values,
// the window's while their data stay the same.
std::shared_ptr<const PaintData> paint_data(PlotWindow& w, const Recording& rec, std::span<const double> xs,
                                            const std::vector<std::span<const double>>& ys,
                                            const std::vector<std::size_t>& visible) {
    KeyBuilder key;
    const Curve& xc = w.xy_x_curves.front();
    // The array's address and length go into the key beside the stamp, so moved or resized data
    // also lead to a new copy.
    key.add(inst::data_stamp(rec, xc))
        .add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(xs.data())));
    key.add(static_cast<std::uint64_t>(xs.size()));
    for (std::size_t k : visible) {
        key.add(static_cast<std::uint64_t>(k)).add(inst::data_stamp(rec, w.curves[k]));
        key.add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(ys[k].data())));
        key.add(static_cast<std::uint64_t>(ys[k].size()));
    }
    if (w.xy_paint.data && w.xy_paint.data->key == key.k) return w.xy_paint.data;
    w.xy_paint.data.reset();  // the old copy's memory first
    auto d = std::make_shared<PaintData>();
    d->key = std::move(key.k);
    d->xs.assign(xs.begin(), xs.end());
    // Has a slot for every Y curve, but only the visible ones are filled. Indices from `visible`
    // therefore fit the copy as they fit the original.
    d->ys.resize(ys.size());
    for (std::size_t k : visible) d->ys[k].assign(ys[k].begin(), ys[k].end());
    // The window keeps one reference and the paint job another, so replacing the window's copy
    // does not pull the data from under a running paint.
    w.xy_paint.data = d;
    return d;
}

// A landed paint becomes the window's picture.
void take_painted(PlotWindow& w) {
    PaintSlot& ps = w.xy_paint;
    // The count of stored results changes when a paint lands, so each result is turned into a
    // texture once and other frames stop here.
    if (ps.slot.stores() == ps.uploaded) return;
    ps.uploaded = ps.slot.stores();
    PaintedImage* img = ps.slot.result();
    if (!img || img->width <= 0 || !ps.slot.key()) return;
    auto pic = std::make_shared<Picture>();
    // The picture keeps the key it was painted for, not the present one, which lets the caller see
    // whether it still fits the view.
    pic->key = *ps.slot.key();
    pic->texture = draw::OwnedTexture::create(img->width, img->height, img->rgba);
    pic->rect = img->rect;
    pic->view = img->view;
    pic->screen = img->screen;
    // The pixels are no longer needed once the texture has been made from them.
    img->rgba = {};
    // If the texture could not be created, the former picture stays on screen.
    if (pic->texture) w.xy_picture = std::move(pic);
}

using BuildSources = std::function<std::vector<LayerSource>(std::vector<SourcePairs>&, bool copied)>;

// The painted points for this view and size: the window's picture when its key still holds.
// Otherwise, once an image is shown and there are many pairs, they are painted on a worker from
// copies and the shown image stays (drawn moved to the new view) until the latest view's lands;
// the first picture is painted now: into an image when there are many pairs, else kept as items.
const Picture& graph_picture(PlotWindow& w, KeyBuilder key, const BuildSources& build,
                             std::size_t plain_total, bool compare, const Rect& view, ImVec2 smin,
                             ImVec2 smax, float radius) {
    // The cheap path for a frame where nothing changed: no pairs are built or painted.
    if (w.xy_picture && w.xy_picture->key == key.k) {
        // Back on the shown view: a paint that lands meanwhile is for a view left since.
        if (w.xy_paint.slot.poll()) {
            // The slot and the count of uploaded results are reset together, because take_painted
            // compares one with the other.
            w.xy_paint.slot = {};
            w.xy_paint.uploaded = 0;
        }
        return *w.xy_picture;
    }
    // A finished paint is taken in before deciding anything: it may be for this very view, and
    // otherwise it is a newer base to move while the next one is painted.
    w.xy_paint.slot.poll();
    take_painted(w);
    if (w.xy_picture && w.xy_picture->key == key.k) return *w.xy_picture;
    const std::array<float, 4> screen{smin.x, smin.y, smax.x, smax.y};
    const int ox = static_cast<int>(std::floor(smin.x)), oy = static_cast<int>(std::floor(smin.y));
    // Whole pixels that cover a fractional rectangle: from 10.4 to 110.2 the canvas starts at 10
    // and is 101 px wide.
    const int width = std::max(1, static_cast<int>(std::ceil(smax.x)) - ox);
    const int height = std::max(1, static_cast<int>(std::ceil(smax.y)) - oy);
    const bool image_shown = w.xy_picture && w.xy_picture->texture;
    // The worker is used only when an image is there to show meanwhile. `plain_total` counts the
    // plotted recording's pairs and not the compared sources', so compare mode goes this way
    // whatever the count.
    if (image_shown && draw::texture_registry() && (compare || plain_total >= picture_min_points)) {
        w.xy_paint.slot.update(key.k, false, [&] {
            auto hold = std::make_shared<std::vector<SourcePairs>>();
            std::vector<LayerSource> sources = build(*hold, true);
            // The job takes everything by value. The layers' spans point into `hold` in compare
            // mode and into the window's copied data otherwise; holding both keeps them alive.
            // `keep` is read after `build`, which may have replaced that data.
            return [hold, keep = w.xy_paint.data, sources = std::move(sources), view, screen, ox, oy, width,
                    height] {
                const Canvas cv = paint_sources(sources, view, screen, {ox, oy}, width, height);
                PaintedImage img;
                img.width = width;
                img.height = height;
                img.rgba = cv.rgba();
                img.rect = {static_cast<float>(ox), static_cast<float>(oy), static_cast<float>(ox + width),
                            static_cast<float>(oy + height)};
                img.view = view;
                img.screen = screen;
                return img;
            };
        });
        // While a paint runs, another frame is asked for 16 ms ahead, so the result shows up
        // without any input.
        if (w.xy_paint.slot.busy()) tarsk::request_repaint(ImGui::GetCurrentContext(), 16);
        // This picture may belong to an earlier view; draw_graph_points compares the keys and
        // moves it.
        return *w.xy_picture;
    }
    w.xy_paint.slot = {};  // a paint still running is for a picture this one replaces
    w.xy_paint.uploaded = 0;
    auto pic = std::make_shared<Picture>();
    pic->key = std::move(key.k);
    std::vector<SourcePairs> hold;
    // Painted or thinned before this function returns, so the layers may point straight at the
    // live data.
    const std::vector<LayerSource> sources = build(hold, false);
    std::size_t total = 0;
    // Counts the real layers, compared sources included, so the choice between image and items
    // rests on what will be drawn.
    for (const LayerSource& l : sources) total += std::min(l.xs.size(), l.ys.size());
    if (total >= picture_min_points && draw::texture_registry()) {
        const Canvas cv = paint_sources(sources, view, screen, {ox, oy}, width, height);
        pic->texture = draw::OwnedTexture::create(width, height, cv.rgba());
        pic->rect = {static_cast<float>(ox), static_cast<float>(oy), static_cast<float>(ox + width),
                     static_cast<float>(oy + height)};
        pic->view = view;
        pic->screen = screen;
    }
    // Reached with few pairs, without a texture registry or when the texture failed. The thinned
    // points are kept, so later frames with the same key only draw them.
    if (!pic->texture)
        for (const LayerSource& l : sources) {
            PictureLayer item = l.style;
            item.pts =
                screen_pairs(l.xs, l.ys, l.band, l.range, view, screen, l.style.markers, radius + 2.0f);
            pic->items.push_back(std::move(item));
        }
    w.xy_picture = std::move(pic);
    return *w.xy_picture;
}

// Calls `build` only when the key differs from the cached one. The reference points into the
// window's cache and lasts until that is replaced.
const Grid& density(PlotWindow& w, KeyBuilder key, const std::function<Grid()>& build) {
    if (!w.xy_density || w.xy_density->key != key.k) {
        auto d = std::make_shared<DensityCache>();
        d->key = std::move(key.k);
        d->grid = build();
        w.xy_density = std::move(d);
    }
    return w.xy_density->grid;
}

Rgba rgba8(const Rgba8& c) {
    return Rgba{c[0], c[1], c[2], c[3]};
}

}  // namespace

namespace {

// What the steps of one frame of the body share: the X curve's samples, every Y curve paired
// with its instants, the ranges, bands and values at the cursor.
struct XyFrame {
    PlotWindow& w;
    const Recording& rec;
    const Curve& xc;
    std::span<const double> xs, x_times;
    // `ys`, `ranges` and `y_now` have one entry per Y curve, hidden ones included, and `bands` is
    // indexed the same way. A curve index therefore fits them all, while a position in the visible
    // list does not.
    std::vector<std::span<const double>> ys;
    bool compare = false;
    std::vector<Range> bands, ranges;
    Range xr;
    double x_now = 0;
    std::vector<double> y_now;
    std::vector<SourceReading> sources;
    bool decoration = false;
    std::string x_label;
    float radius = 2.0f;
    bool auto_zoom = false;
    ImDrawList* dl = nullptr;
    ImVec2 body_min, body_max;
};

// The points, painted again only when the data, the view, the size or a style changed; the fit
// lines and the marks of the values at the cursor; the lane lines.
void draw_graph_points(const XyFrame& f, draw::plot::Plot& p, const std::vector<std::size_t>& visible) {
    PlotWindow& w = f.w;
    const Recording& rec = f.rec;
    const draw::plot::Bounds b = p.bounds();
    const Rect view{b.x0, b.x1, b.y0, b.y1};
    const ImVec2 smin = p.min(), smax = p.max();
    // The key gathers what the painted points depend on: view, plot rectangle, marker style, data,
    // colours, selection, bands, ranges and compared sources. A new setting that changes how the
    // points look has to be added here, or an old picture stays on screen.
    KeyBuilder key;
    key.add(b.x0).add(b.x1).add(b.y0).add(b.y1);
    key.add(static_cast<double>(smin.x)).add(static_cast<double>(smin.y));
    key.add(static_cast<double>(smax.x)).add(static_cast<double>(smax.y));
    key.add(static_cast<std::uint64_t>(w.xy_points)).add(static_cast<std::uint64_t>(w.xy_marker));
    key.add(static_cast<double>(f.radius)).add(static_cast<std::uint64_t>(w.xy_point_filled));
    key.add(inst::data_stamp(rec, f.xc));
    for (std::size_t k : visible) {
        const Curve& c = w.curves[k];
        key.add(static_cast<std::uint64_t>(k)).add(inst::data_stamp(rec, c)).add(c.color);
        // Selection counts because a selected curve is painted thicker.
        key.add(static_cast<std::uint64_t>(w.selected_curve == k));
        key.add(f.bands[k].first).add(f.bands[k].second).add(f.ranges[k].first).add(f.ranges[k].second);
    }
    for (const CompareOverlay& ov : w.overlays) key.add(ov);
    std::size_t plain_total = 0;
    for (std::size_t k : visible) plain_total += std::min(f.xs.size(), f.ys[k].size());
    // Copied before the key is moved away, as it is compared with the returned picture's key
    // below.
    const std::vector<std::uint64_t> wanted = key.k;
    const Picture& pic = graph_picture(
        w, std::move(key),
        [&](std::vector<SourcePairs>& hold, bool copied) {
            // Compared sources already come as copies from overlay_pairs, so they need no second
            // one for the worker.
            if (!copied || f.compare)
                return graph_sources(w, rec, f.xs, f.ys, visible, f.bands, f.ranges, f.radius, hold);
            // The worker reads copies: the recording may change while it paints.
            const std::shared_ptr<const PaintData> d = paint_data(w, rec, f.xs, f.ys, visible);
            // These spans view the copy held in the window's paint state, which the job takes a
            // reference to right after this callback returns.
            std::vector<std::span<const double>> copies(d->ys.begin(), d->ys.end());
            return graph_sources(w, rec, d->xs, copies, visible, f.bands, f.ranges, f.radius, hold);
        },
        plain_total, f.compare, view, smin, smax, f.radius);
    if (pic.texture) {
        // An image of another view while the latest is painted: moved to where it lies now.
        const std::array<float, 4> r = pic.key == wanted ? pic.rect
                                                         : moved_rect(pic.rect, pic.view, pic.screen, view,
                                                                      {smin.x, smin.y, smax.x, smax.y});
        p.image(reinterpret_cast<ImTextureID>(pic.texture.id()), {r[0], r[1]}, {r[2], r[3]});
    } else {
        for (const PictureLayer& l : pic.items) {
            if (l.markers)
                p.markers(l.pts, l.shape, l.width, im8(l.colour), l.filled);
            else
                p.line(l.pts, im8(l.colour), l.width);
        }
    }
    for (std::size_t k : visible) {
        const Curve& c = w.curves[k];
        // Fits and cursor marks are drawn on every frame over the picture, so moving the cursor
        // does not cause a repaint of the points.
        if (c.fit_cache) {
            const auto fit = fit_curve_points(c.fit_cache->second, {b.x0, b.x1}, f.bands[k], f.ranges[k]);
            // Three quarters of the curve's alpha: 255 becomes 191.
            p.dashed_line(fit, im8(c.color, static_cast<std::uint8_t>(c.color[3] * 3 / 4)), 2.0f, 8.0f);
        }
        auto mark = [&](double x, double y) {
            // At a gap the value is NaN and no mark is drawn.
            if (!std::isfinite(x) || !std::isfinite(y)) return;
            const std::pair<double, double> at{x, band_y(y, f.bands[k], f.ranges[k])};
            p.markers(std::span(&at, 1), MarkerShape::Circle, 5.0f, im(pal(42)), true);
        };
        // In compare mode the marks come from the sources' readings instead of the plotted
        // recording.
        if (!f.compare) mark(f.x_now, f.y_now[k]);
        for (const SourceReading& s : f.sources)
            if (s.ys[k]) mark(s.x, *s.ys[k]);
    }
    // Three lanes get lines at 1/3 and 2/3, since the vertical axis of this plot runs from 0 to 1
    // over all bands.
    if (w.y_layout.kind == YLayout::Kind::Lanes && w.curves.size() > 1)
        for (std::size_t i = 1; i < w.curves.size(); ++i)
            p.hline(static_cast<double>(i) / static_cast<double>(w.curves.size()), im(pal(44)), 1.0f);
}

// The scales in the column left of the plot: side by side, or all on the axis.
void draw_graph_scales(const XyFrame& f, const draw::plot::Plot& p, const std::vector<std::size_t>& visible,
                       float col) {
    const PlotWindow& w = f.w;
    ImDrawList* dl = f.dl;
    const ImVec2 pmin = p.min(), pmax = p.max();
    const float axis_x = f.body_min.x + col + 1.0f;
    dl->AddLine({axis_x, pmin.y}, {axis_x, pmax.y}, im(pal(43)));
    // In the Lanes layout the scales stand above each other and can share the axis. Overlaid or
    // manual bands may cover the same heights, so there each visible curve gets a column of its
    // own.
    const bool own_columns =
        w.y_layout.kind == YLayout::Kind::Overlay || w.y_layout.kind == YLayout::Kind::Manual;
    // The clip reaches 9 px past the plot above and below, which leaves room for labels centred on
    // its edges.
    dl->PushClipRect({f.body_min.x, pmin.y - 9.0f}, {axis_x + 1.0f, pmax.y + 9.0f}, true);
    for (std::size_t v = 0; v < visible.size(); ++v) {
        const std::size_t k = visible[v];
        // With a column of 84 px and two visible curves, the scales stand at 40 and 80 px from the
        // left edge.
        const float x = own_columns ? f.body_min.x + static_cast<float>(v + 1) * (col - 4.0f) /
                                                         static_cast<float>(visible.size())
                                    : axis_x;
        y_scale_at(dl, p, x, f.ranges[k], f.bands[k], rgba8(w.curves[k].color));
    }
    dl->PopClipRect();
}

// Box zoom with the secondary button (a click without a drag opens the menu); true while a box
// is drawn.
bool graph_box_zoom(const XyFrame& f, const draw::plot::Plot& p, const draw::plot::Response& resp,
                    const Rect& current) {
    PlotWindow& w = f.w;
    // The start is kept in the window because the drag lasts over several frames.
    if (resp.drag_started && resp.drag_button == 1 && resp.pointer)
        w.box_zoom_start = std::pair{resp.pointer->x, resp.pointer->y};
    const bool boxing = resp.dragging && resp.drag_button == 1 && w.box_zoom_start;
    if (boxing && resp.pointer) {
        const ImVec2 a{w.box_zoom_start->first, w.box_zoom_start->second}, e = *resp.pointer;
        const ImVec2 lo{std::min(a.x, e.x), std::min(a.y, e.y)}, hi{std::max(a.x, e.x), std::max(a.y, e.y)};
        f.dl->AddRectFilled(lo, hi, with_alpha(im(pal(42)), 16));
        f.dl->AddRect(lo, hi, im(pal(42)));
    }
    if (resp.drag_stopped && resp.drag_button == 1) {
        // The click test needs the start point, so it comes before the exchange that clears it.
        open_menu_on_secondary_click(w, resp);
        // Cleared on every release, also when the pointer has no valid position, so no old corner
        // is left for the next drag.
        const auto start = std::exchange(w.box_zoom_start, std::nullopt);
        const ImVec2 end = ImGui::GetIO().MousePos;
        if (start && ImGui::IsMousePosValid()) {
            const auto a = p.to_plot({start->first, start->second});
            const auto e = p.to_plot(end);
            // finish_box gets the box both in pixels and in plot units, with the corners in drag
            // order and not sorted.
            if (finish_box(w, current, {start->first, end.x, start->second, end.y},
                           {a.first, e.first, a.second, e.second}))
                tarsk::request_repaint(ImGui::GetCurrentContext());
        }
    }
    return boxing;
}

// Hover: keys, crosshair and pick (on the plotted recording's pairs), which moves the cursor to
// the picked pair's instant.
void graph_hover(const XyFrame& f, const draw::plot::Plot& p, const draw::plot::Response& resp,
                 const Rect& current, const std::vector<std::size_t>& visible, bool boxing, double& cursor) {
    PlotWindow& w = f.w;
    if (!resp.hovered) return;
    // Skipped while a text field has the keyboard, so typing an h there does not hide a curve.
    if (!ImGui::GetIO().WantTextInput && xy_keys(w, current, f.xr))
        tarsk::request_repaint(ImGui::GetCurrentContext());
    const ImVec2 pmin = p.min(), pmax = p.max();
    const ImVec2 m = ImGui::GetIO().MousePos;
    // The keys above work over the whole plot item, while crosshair and pick need the pointer
    // inside the plot rectangle and no box being drawn.
    if (boxing || m.x < pmin.x || m.x > pmax.x || m.y < pmin.y || m.y > pmax.y) return;
    const ImU32 cross = with_alpha(im(pal(42)), 110);
    f.dl->AddLine({m.x, pmin.y}, {m.x, pmax.y}, cross);
    f.dl->AddLine({pmin.x, m.y}, {pmax.x, m.y}, cross);
    double best = 1e300;
    std::optional<std::pair<std::size_t, ImVec2>> hit;
    // In compare mode the list is empty, so nothing is picked and the cursor stays.
    for (std::size_t k : f.compare ? std::vector<std::size_t>{} : visible) {
        const std::size_t n = std::min(f.xs.size(), f.ys[k].size());
        // Limits the work per frame: 150,000 pairs are read with step 2, so 75,000 are tested. The
        // integer division keeps the count below 120,000 per curve.
        const std::size_t step = std::max<std::size_t>(1, n / 60000);
        for (std::size_t i = 0; i < n; i += step) {
            if (!std::isfinite(f.xs[i]) || !std::isfinite(f.ys[k][i])) continue;
            // Distances are measured in pixels, after the band mapping, so the nearest pair is the
            // one that looks nearest on screen.
            const ImVec2 s = p.to_screen(f.xs[i], band_y(f.ys[k][i], f.bands[k], f.ranges[k]));
            const double d = std::hypot(s.x - m.x, s.y - m.y);
            if (d < best) best = d, hit = std::pair{i, s};
        }
    }
    // A pair is picked within 26 px of the pointer.
    if (hit && best < 26.0) {
        f.dl->AddCircle(hit->second, 7.0f, IM_COL32_WHITE, 0, 1.6f);
        // The tolerance stops a resting pointer from asking for repaints without end once the
        // cursor is on the picked instant. A NaN time fails the test and leaves the cursor alone.
        if (hit->first < f.x_times.size() && std::abs(f.x_times[hit->first] - cursor) > 1e-9) {
            cursor = f.x_times[hit->first];
            tarsk::request_repaint(ImGui::GetCurrentContext());
        }
    }
}

// Readout: the X curve, then every Y curve; in compare mode the same once per source. A click on
// a Y curve's line selects it.
void graph_readouts(const XyFrame& f, const draw::plot::Plot& p, const draw::plot::Response& resp) {
    PlotWindow& w = f.w;
    const Recording& rec = f.rec;
    ImDrawList* dl = f.dl;
    const ImVec2 pmin = p.min(), pmax = p.max();
    // The lines are gathered first, because the plate corners of each one depend on its place in
    // the stack and on how many there are.
    std::vector<ReadoutRow> rows;
    auto fit_of = [](const Curve& c) {
        return c.fit_cache ? std::optional(c.fit_cache->first) : std::nullopt;
    };
    // Struck through when hidden, or when another curve is shown alone.
    auto struck = [&](std::size_t k) { return w.curves[k].hidden || (w.solo_curve && *w.solo_curve != k); };
    if (!f.compare) {
        rows.push_back(
            {readout_line(f.x_label, f.x_now, std::nullopt, false), f.xc.color, std::nullopt, false});
        for (std::size_t k = 0; k < w.curves.size(); ++k) {
            const Curve& c = w.curves[k];
            rows.push_back({readout_line(curve_label(rec, c), f.y_now[k], fit_of(c), w.selected_curve == k),
                            c.color, k, struck(k)});
        }
    }
    // Empty outside compare mode, so the lines of the plotted recording and those of the sources
    // do not appear together.
    for (const SourceReading& s : f.sources) {
        rows.push_back({readout_line(overlay_line_name(f.x_label, *s.overlay), s.x, std::nullopt, false),
                        s.overlay->colour, std::nullopt, false});
        for (std::size_t k = 0; k < w.curves.size(); ++k)
            if (s.ys[k])
                rows.push_back({readout_line(overlay_line_name(curve_label(rec, w.curves[k]), *s.overlay),
                                             *s.ys[k], fit_of(w.curves[k]), w.selected_curve == k),
                                s.overlay->colour, k, struck(k)});
    }
    float y = pmin.y + 6.0f;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ReadoutRow& row = rows[i];
        const ImVec2 sz = draw::measure(row.text, 12.5f);
        // The lines end 8 px from the plot's right edge and are stacked downwards.
        const float x = pmax.x - 8.0f - sz.x;
        const Rgba colour =
            draw::plot::legible(rgba8(row.colour), draw::plot::backdrop_colour(draw::plot::Backdrop::plot));
        draw::plated(dl, {x, y}, row.text, colour, 12.5f, draw::plot::Backdrop::plot,
                     draw::plot::stacked_plate_corners(i, rows.size()));
        if (row.curve) {
            const std::size_t k = *row.curve;
            // The line lies over the plot, which takes the press: its click is tested here.
            const ImRect r({x, y}, {x + sz.x, y + sz.y});
            if (resp.clicked[0] && r.Contains(ImGui::GetIO().MousePos)) {
                // A second click on the same line clears the selection. The points are already
                // drawn by now, so their thickness follows in the next frame.
                if (w.selected_curve == k)
                    w.selected_curve.reset();
                else
                    w.selected_curve = k;
            }
            if (row.struck) dl->AddLine({x, y + sz.y * 0.5f}, {x + sz.x, y + sz.y * 0.5f}, im(colour));
            if (w.selected_curve == k) dl->AddLine({x, y + sz.y}, {x + sz.x, y + sz.y}, im(colour));
        }
        y += draw::plot::stacked_plate_step(y, sz.y);
    }
    const char* hint = tr("clic droit : options — ←/→ : canal unique — cadre : glisser droit",
                          "right-click: options — ←/→: single channel — box: right-drag");
    draw::plated(dl, {pmin.x + 8.0f, pmax.y - 6.0f - draw::measure(hint, 11.0f).y}, hint,
                 Rgba{0x5D, 0x66, 0x75, 255}, 11.0f);
}

// Graph mode: every Y curve against the X curve in its band.
void xy_graph(XyFrame& f, double& cursor) {
    PlotWindow& w = f.w;
    const float col = scale_column(w);
    // Leaves at least 60 px for the plot where the body allows it and does not start left of the
    // body. With a 50 px column the plot starts at 54 in a 300 px body, but at 40 in a 100 px one.
    const float left = std::max(f.body_min.x, std::min(f.body_min.x + col + 4.0f, f.body_max.x - 60.0f));
    ImGui::SetCursorScreenPos({left, f.body_min.y});
    draw::plot::Flags fl;
    // The plot's vertical axis is the 0 to 1 band space, which means nothing to a reader, so it is
    // hidden and draw_graph_scales draws each curve's own scale. Box zoom is off because
    // graph_box_zoom handles it.
    fl.y_axis = false;
    fl.wheel_zoom = false;
    fl.box_zoom = false;
    fl.auto_fit_y = false;
    fl.double_click_reset = false;
    fl.x_grid = fl.y_grid = !f.decoration;
    draw::plot::Plot p(sid("xy_plot", w.id), {f.body_max.x - left, f.body_max.y - f.body_min.y}, fl);
    p.set_x_label(f.x_label);
    p.set_x_formatter(default_tick_label);
    const draw::plot::Response resp = p.response();
    // The first frame shows the whole X range and the bands with a margin of 0.02 above and below,
    // unless a view is already waiting.
    if (!w.drawn) {
        w.drawn = true;
        if (!w.pending_bounds) w.pending_bounds = Rect{f.xr.first, f.xr.second, -0.02, 1.02};
    }
    // A waiting view is applied once and takes precedence over auto-zoom.
    if (const auto pb = std::exchange(w.pending_bounds, std::nullopt)) {
        p.set_x_bounds((*pb)[0], (*pb)[1]);
        p.set_y_bounds((*pb)[2], (*pb)[3]);
    } else if (f.auto_zoom) {
        p.set_x_bounds(f.xr.first, f.xr.second);
        p.set_y_bounds(-0.02, 1.02);
    } else {
        p.set_y_bounds(p.bounds().y0, p.bounds().y1);  // kept; panning moves it
    }
    const auto visible = visible_curve_indices(w);
    draw_graph_points(f, p, visible);
    // The view is read after the plot is finished; the box zoom, the keys and the menu then all
    // work from that one `current`.
    p.finish();
    const draw::plot::Bounds shown = p.bounds();
    const Rect current{shown.x0, shown.x1, shown.y0, shown.y1};
    draw_graph_scales(f, p, visible, col);
    const bool boxing = graph_box_zoom(f, p, resp, current);
    graph_hover(f, p, resp, current, visible, boxing, cursor);
    graph_readouts(f, p, resp);
    // Drawn last: the menu can add, remove or change curves, and the references and spans in `f`
    // are not read after it.
    draw_menu_popup(w, f.rec, f.xr, current);
}

// A cell's number in Percent mode: where it is drawn, its box with its plate, its cell.
struct CellNumber {
    // The box is used to test for overlaps, while `at` is where the text itself is drawn.
    ImRect box;
    std::size_t c = 0, r = 0;
    std::string text;
    ImVec2 at;
};
// The cursor's circle, its cell and the label giving that cell's share.
struct CursorMark {
    ImVec2 s;
    std::pair<std::size_t, std::size_t> cell;
    std::string text;
    ImVec2 at;
    ImRect box;
};

// Rounds outwards to whole pixels and adds 3 px at the sides and 1 px above and below. Text of 20
// × 10 at (10.4, 5.2) gives a box from (7, 4) to (34, 17).
ImRect plate_box(ImVec2 at, ImVec2 sz) {
    return {{std::floor(at.x) - 3.0f, std::floor(at.y) - 1.0f},
            {std::ceil(at.x + sz.x) + 3.0f, std::ceil(at.y + sz.y) + 1.0f}};
}

// Where the cursor's label goes beside its circle at `s`: 10 px right and up, unless it hides
// another cell's number there or leaves the plot; then the first other corner around the circle
// that does neither, else the one hiding fewest numbers. Its own cell's number may lie under it.
ImVec2 cursor_label_at(ImVec2 s, ImVec2 sz, std::span<const CellNumber> numbers,
                       std::pair<std::size_t, std::size_t> own, ImRect plot) {
    // Listed in order of preference, as a tie keeps the earlier corner.
    const ImVec2 corners[] = {{s.x + 10.0f, s.y - 10.0f - sz.y},
                              {s.x - 10.0f - sz.x, s.y - 10.0f - sz.y},
                              {s.x + 10.0f, s.y + 10.0f},
                              {s.x - 10.0f - sz.x, s.y + 10.0f}};
    ImVec2 best = corners[0];
    std::size_t fewest = SIZE_MAX;
    for (const ImVec2& at : corners) {
        const ImRect box = plate_box(at, sz);
        // Leaving the plot costs 1 and each hidden number 2, so a corner that sticks out beats one
        // that covers a single number.
        std::size_t cost = plot.Contains(box) ? 0 : 1;
        for (const CellNumber& k : numbers)
            if ((k.c != own.first || k.r != own.second) && k.box.Overlaps(box)) cost += 2;
        if (cost < fewest) fewest = cost, best = at;
        // A corner without any cost cannot be beaten, so the search ends.
        if (cost == 0) break;
    }
    return best;
}

// The cursor's own cell gives its number way to the cursor's circle and label, which states it.
bool gives_way(const CellNumber& k, const CursorMark& m) {
    if (k.c != m.cell.first || k.r != m.cell.second) return false;
    // The circle is drawn with radius 6 and a 2 px line, so it reaches 7 px from its centre.
    const ImRect circle({m.s.x - 7.0f, m.s.y - 7.0f}, {m.s.x + 7.0f, m.s.y + 7.0f});
    return k.box.Overlaps(m.box) || k.box.Overlaps(circle);
}

// Smooth and Percent: the X curve against the first Y curve only (every source's pairs together
// in compare mode), as a density grid.
void xy_density(const XyFrame& fr) {
    PlotWindow& w = fr.w;
    const Recording& rec = fr.rec;
    const Curve& xc = fr.xc;
    const Range xr = fr.xr;
    const bool compare = fr.compare;
    const auto& xs = fr.xs;
    const auto& ys = fr.ys;
    ImDrawList* dl = fr.dl;
    const ImVec2 body_min = fr.body_min, body_max = fr.body_max;
    const bool smooth = w.xy_mode == XyMode::Smooth;
    // Smooth uses 48 × 36 small coloured cells; Percent uses 12 × 9, which leaves room for a
    // number in each.
    const std::size_t cols = smooth ? 48 : 12, rows = smooth ? 36 : 9;
    const Curve& yc = w.curves.front();
    const Range yr = fr.ranges.front();
    // The view is not in this key: the grid covers the data's ranges, so panning and zooming reuse
    // the counts.
    KeyBuilder key;
    key.add(xr.first).add(xr.second).add(yr.first).add(yr.second);
    key.add(static_cast<std::uint64_t>(cols)).add(static_cast<std::uint64_t>(rows));
    key.add(inst::data_stamp(rec, xc)).add(inst::data_stamp(rec, yc));
    for (const CompareOverlay& ov : w.overlays) key.add(ov);
    const Grid& g = density(w, std::move(key), [&] {
        if (!compare) return density_grid(xs, ys.front(), xr, yr, cols, rows);
        std::vector<double> px, py;
        for (const CompareOverlay& ov : w.overlays) {
            // Asked for the first Y curve alone, so its values are in `ys[0]`. A source lacking
            // either channel adds nothing.
            const SourcePairs sp = overlay_pairs(rec, xc, std::span(&yc, 1), ov);
            if (sp.xs.empty() || sp.ys[0].empty()) continue;
            px.insert(px.end(), sp.xs.begin(), sp.xs.end());
            py.insert(py.end(), sp.ys[0].begin(), sp.ys[0].end());
        }
        return density_grid(px, py, xr, yr, cols, rows);
    });
    ImGui::SetCursorScreenPos(body_min);
    draw::plot::Flags f;
    // Unlike in Graph mode, the plot's own wheel and box zoom are used here, since both axes show
    // real values.
    f.wheel_zoom = true;
    f.box_zoom = true;
    f.auto_fit_y = false;
    f.x_grid = f.y_grid = !fr.decoration;
    f.axis_titles = false;  // over the cells
    draw::plot::Plot p(sid("xy_dens", w.id), {body_max.x - body_min.x, body_max.y - body_min.y}, f);
    p.set_x_label(fr.x_label);
    p.set_x_formatter(default_tick_label);
    p.set_y_formatter(default_tick_label);
    const draw::plot::Response resp = p.response();
    // The view covers the grid's extent at first and on auto-zoom.
    if (!w.drawn || fr.auto_zoom) {
        w.drawn = true;
        p.set_x_bounds(xr.first, xr.second);
        p.set_y_bounds(yr.first, yr.second);
    }
    p.finish();
    const ImVec2 pmin = p.min(), pmax = p.max();
    // The tiny lower limit keeps the cell size above zero for an empty range. A range of 0 to 6
    // over 12 columns gives cells 0.5 wide.
    const double dx = std::max(xr.second - xr.first, 2.220446049250313e-16) / static_cast<double>(cols);
    const double dy = std::max(yr.second - yr.first, 2.220446049250313e-16) / static_cast<double>(rows);
    dl->PushClipRect(pmin, pmax, true);
    std::vector<CellNumber> numbers;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            // The top left corner takes the upper value of the row, as row 0 is at the bottom
            // while pixels count downwards.
            const ImVec2 a = p.to_screen(xr.first + c * dx, yr.first + (r + 1) * dy);
            const ImVec2 e = p.to_screen(xr.first + (c + 1) * dx, yr.first + r * dy);
            // Cells wholly outside the plot are skipped, so their numbers do not count against a
            // place for the cursor's label.
            if (e.x < pmin.x || a.x > pmax.x || e.y < pmin.y || a.y > pmax.y) continue;
            const std::uint32_t n = g.at(c, r);
            if (!smooth) {
                dl->AddRect(a, e, im(pal(44)));
                // Empty cells keep their outline but get no number. Otherwise 5 pairs out of 200
                // read as 2.5.
                if (n == 0) continue;
                std::string t = sys::i18n::localize_number_text(sys::base::fixed(100.0 * n / g.total, 1));
                const ImVec2 sz = draw::measure(t, 10.5f);
                const ImVec2 at{(a.x + e.x - sz.x) * 0.5f, (a.y + e.y - sz.y) * 0.5f};
                // The numbers are collected and not drawn yet, because the cursor's label is
                // placed around them and may displace one.
                numbers.push_back({plate_box(at, sz), c, r, std::move(t), at});
            } else if (n > 0) {
                // The square root lifts sparse cells: a quarter of the peak count gets the colour
                // for 0.5 instead of 0.25.
                const Rgba8 colour =
                    density_colour(std::min(1.0, std::sqrt(static_cast<double>(n) / g.peak)));
                dl->AddRectFilled(a, e, IM_COL32(colour[0], colour[1], colour[2], colour[3]));
            }
        }
    // The cursor: the plotted recording's, or the selected (else first) source's.
    double cx = fr.x_now, cy = fr.y_now.front();
    if (compare) {
        // Starts from NaN so that the first source with an X value is taken; the selected one then
        // replaces it. If neither gives finite values, no cursor is drawn.
        cx = cy = std::nan("");
        for (const SourceReading& s : fr.sources)
            if (std::isnan(cx) || s.overlay->selected) cx = s.x, cy = s.ys.front().value_or(std::nan(""));
    }
    std::optional<CursorMark> mark;
    if (std::isfinite(cx) && std::isfinite(cy)) {
        const ImVec2 s = p.to_screen(cx, cy);
        const auto cell = g.cell_of(cx, cy, xr, yr);
        std::string t = "(" +
                        sys::i18n::localize_number_text(
                            sys::base::fixed(100.0 * g.at(cell.first, cell.second) / g.total, 1)) +
                        " %)";
        const ImVec2 sz = draw::measure(t, 12.0f);
        const ImVec2 at = cursor_label_at(s, sz, numbers, cell, {pmin, pmax});
        mark = CursorMark{s, cell, std::move(t), at, plate_box(at, sz)};
    }
    // Drawn after all cells, so that a neighbour's outline does not cross a number.
    for (const CellNumber& k : numbers)
        if (!mark || !gives_way(k, *mark)) draw::plated(dl, k.at, k.text, pal(41), 10.5f);
    if (mark) {
        dl->AddCircle(mark->s, 6.0f, IM_COL32_WHITE, 0, 2.0f);
        draw::plated(dl, mark->at, mark->text, pal(42), 12.0f);
    }
    const std::string yl = curve_label(rec, yc);
    draw::plated(dl, {pmin.x + 6.0f, pmin.y + 4.0f}, yl, rgba8(yc.color), 12.0f);
    p.draw_axis_titles();
    dl->PopClipRect();
    // The secondary button is the plot's box zoom here; a click without a drag opens the menu.
    if (resp.drag_started && resp.drag_button == 1 && resp.pointer)
        w.box_zoom_start = std::pair{resp.pointer->x, resp.pointer->y};
    if (resp.drag_stopped && resp.drag_button == 1) {
        // Only tests for a click, as the plot does the zooming itself. The start must still be set
        // here and is cleared right after.
        open_menu_on_secondary_click(w, resp);
        w.box_zoom_start.reset();
    }
    // No view is passed, so the menu has no Zoom entry in these modes.
    draw_menu_popup(w, rec, xr, std::nullopt);
}

}  // namespace

// Prepares one frame: pairs every Y curve with the X instants, refreshes the fits on those pairs,
// then works out bands, ranges and cursor values before handing over to the current mode. The
// order matters, since fits need the pairs and drawing reads the cached fits.
void xy_ui(PlotWindow& w, const Recording& rec, double& cursor) {
    draw::use_toolkit_textures();
    // A mode change fits the view as auto-zoom does: each mode keeps a view of its own.
    const bool mode_changed = w.xy_drawn_mode && *w.xy_drawn_mode != w.xy_mode;
    // Updated after the comparison above. On the very first frame there is no former mode, so
    // nothing counts as a change.
    w.xy_drawn_mode = w.xy_mode;
    // The exchange stands first so that a waiting request is used up even when the mode has
    // changed too.
    const bool auto_zoom = std::exchange(w.auto_zoom_request, false) || mode_changed;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 body_min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The body is at least 1 px wide and 40 px high, so the plot gets a positive size in a nearly
    // closed window.
    const ImVec2 body_max{body_min.x + std::max(avail.x, 1.0f), body_min.y + std::max(avail.y, 40.0f)};

    if (!normalise_x_slot(w)) {
        // Nothing to plot: the whole body takes the secondary click for the menu.
        ImGui::InvisibleButton(
            sid("xy_empty", w.id).c_str(),
            {std::max(body_max.x - body_min.x, 1.0f), std::max(body_max.y - body_min.y, 1.0f)},
            ImGuiButtonFlags_MouseButtonRight);
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup(sid("xy_ctx", w.id).c_str());
        // The menu stays reachable here, as it is where an X channel can be chosen. The 0 to 1
        // range is a filler: without a view, the Zoom submenu that would read it is absent.
        draw_menu_popup(w, rec, {0.0, 1.0}, std::nullopt);
        return;
    }
    const Curve& xc = w.xy_x_curves.front();
    XyFrame f{w, rec, xc};
    f.xs = series_of(xc, rec);
    f.x_times = xc.times(rec);
    // Every Y curve paired with the X curve's instants.
    w.xy_pairs.resize(w.curves.size());
    // The caches go by position. After a removal a slot may hold another curve's pairs, which
    // paired_values notices when the stamps differ and then rebuilds.
    for (std::size_t k = 0; k < w.curves.size(); ++k)
        f.ys.push_back(paired_values(rec, xc, w.curves[k], w.xy_pairs[k]));
    for (std::size_t k = 0; k < w.curves.size(); ++k) refresh_fit(w.curves[k], f.xs, f.ys[k]);
    const bool compare = f.compare = !w.overlays.empty();
    f.bands = xy_bands(w);
    // In compare mode each range holds every source.
    auto range_of = [&](const Curve& c) {
        // If the sources yield no range for this curve, the plotted recording's own range is used.
        if (compare)
            if (const auto r = compare_curve_range(rec, c, w.overlays))
                return widen_flat(r->first, r->second);
        return curve_range(c, rec);
    };
    for (const Curve& c : w.curves) f.ranges.push_back(range_of(c));
    f.xr = range_of(xc);
    // Values at the shared cursor, each channel read at that time on its own samples (through the
    // missing values of a column logged sparsely).
    f.x_now = value_at(f.x_times, f.xs, cursor, xc.nan_bridge);
    for (const Curve& c : w.curves)
        f.y_now.push_back(value_at(c.times(rec), c.values(rec), cursor, c.nan_bridge));
    if (compare) f.sources = read_sources(w, rec, cursor);
    f.decoration = tarsk::theme::has_background_decoration();
    if (f.decoration) tarsk::theme::paint_background(dl, body_min, body_max);
    f.x_label = curve_label(rec, xc);
    // Limits the stored radius to 0.5 to 20 px for drawing, without changing the setting; a value
    // that is not finite counts as 2.
    f.radius = std::clamp(std::isfinite(w.xy_point_radius) ? w.xy_point_radius : 2.0f, 0.5f, 20.0f);
    f.auto_zoom = auto_zoom;
    f.dl = dl;
    f.body_min = body_min;
    f.body_max = body_max;
    if (w.xy_mode == XyMode::Graph)
        xy_graph(f, cursor);
    else
        xy_density(f);
    // Called after either mode, so the coefficients window stays open when the mode changes.
    best_fit_window(w, rec);
}

void best_fit_window(PlotWindow& w, const Recording& rec) {
    if (!w.show_fit_window) return;
    // Dear ImGui hides what follows ## but uses it in the window's identity, so each X/Y window
    // has its own coefficients window.
    const std::string title = "Best Fit \u2014 coefficients##xy_fit_wnd" + std::to_string(w.id);
    ImGui::SetNextWindowSize({460, 0}, ImGuiCond_FirstUseEver);
    bool open = true, copy = false;
    if (ImGui::Begin(title.c_str(), &open)) {
        bool any = false;
        for (const Curve& c : w.curves) {
            // A curve whose fit is off, or has given no result, has no cache and is left out.
            if (!c.fit_cache) continue;
            any = true;
            const std::string head = best_fit_heading(rec, c);
            tarsk::text_coloured(head, Rgba{c.color[0], c.color[1], c.color[2], c.color[3]});
            const std::string poly = format_fit(c.fit_cache->second);
            tarsk::text_in(draw::mono(13.0f), pal(41), poly);
            ImGui::Dummy({0.0f, 4.0f});
        }
        if (any) {
            ImGui::Separator();
            copy = tarsk::icon_text_button(std::nullopt, tr("Copier", "Copy")).clicked;
        } else {
            ImGui::TextUnformatted(tr("Aucun canal avec Best Fit actif (menu de la courbe).",
                                      "No channel with Best Fit enabled (curve menu)."));
        }
    }
    // Dear ImGui requires End after every Begin, also when Begin returned false for a collapsed
    // window.
    ImGui::End();
    // The title bar's close button sets `open` to false, which also unticks the entry in the
    // context menu.
    w.show_fit_window = open;
    if (copy) ImGui::SetClipboardText(best_fit_copy_text(rec, w.curves).c_str());
}

}  // namespace plot_window::xy
