// The rainfall window's body: one spectrogram image per curve in stacked bands, the shared cursor
// across them, click to move it, and the menu.
#include "plot_window/instruments/rainfall.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "draw/ui/painted_text_ui.hpp"
#include "imgui.h"
#include "plot_window/editeurs.hpp"
#include "plot_window/instruments/instrument_body.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/instruments/instrument_menus.hpp"
#include "plot_window/instruments/instruments_ui.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace plot_window::spectre {

namespace {

using inst::im;
using inst::pal;
using inst::rgba;
using sys::tr;

void rainfall_settings_menu(PlotWindow& w, const Recording& rec) {
    inst::weak_caption(tr("Rainfall (spectrogramme)", "Rainfall (spectrogram)"));
    // The part after ### alone forms the ImGui ID, so the menu stays open when the length in its
    // label changes.
    if (ImGui::BeginMenu((std::string(tr("Longueur FFT", "FFT length")) + " : " +
                          std::to_string(w.rain_nfft) + "###rainfft")
                             .c_str())) {
        for (std::size_t n : {128u, 256u, 512u, 1024u, 2048u})
            if (ImGui::Selectable(std::to_string(n).c_str(), w.rain_nfft == n)) w.rain_nfft = n;
        ImGui::EndMenu();
    }
    ImGui::TextUnformatted(tr("plage dynamique", "dynamic range"));
    ImGui::SameLine();
    // The drag works on a double copy that is already limited, and the result is limited again
    // before it is stored. Without an edit the stored value is left as it was.
    double db = rain_span_used(w.rain_db);
    if (draw::drag_number("rain_db" + std::to_string(w.id), db, {1.0, 20.0, 140.0, " dB"}))
        w.rain_db = rain_span_used(static_cast<float>(db));
    ImGui::Checkbox(tr("Suivre le zoom des fenêtres temps", "Follow time-window zoom"), &w.rain_follow);
    inst::curves_section(w, rec, {false, true});
}

}  // namespace

// Works in two passes over the curves: the first brings each cached image and texture up to date,
// the second paints the bands from them. Clicks are handled after painting, so a moved cursor
// shows in the next frame.
void rainfall_ui(PlotWindow& w, const Recording& rec, double& cursor) {
    draw::use_toolkit_textures();
    const auto span = rain_span(rec, inst::followed(w, w.rain_follow));
    const std::size_t nfft = rain_nfft_used(w.rain_nfft);
    const float span_db = rain_span_used(w.rain_db);
    auto& cache = w.inst.rain;
    // Cache entries are paired with curves by index, so the size must match before either loop
    // runs.
    cache.resize(w.curves.size());
    bool waiting = false;
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const Curve& c = w.curves[i];
        const auto ts = inst::times(rec, c);
        const auto vs = inst::values(rec, c);
        // Holds what the image depends on. The displayed time span is left out because zooming
        // only changes where the finished image is placed.
        const RainKey key{c.channel, nfft, span_db, vs.size(), inst::data_stamp(rec, c)};
        // A curve may name a channel that the recording does not have; the rate is then 0 and the
        // channel list is not indexed.
        const double rate = c.channel < rec.channels.size()
                                ? recording::data::channel_rate_hz(rec, rec.channels[c.channel])
                                : 0.0;
        RainEntry& e = cache[i];
        // Series of up to 200,000 samples ask to be computed within the frame. The inner lambda
        // owns copies of the samples because a worker may run it after this frame's spans are
        // gone; the outer one captures by reference and must be called before the loop step ends.
        e.slot.update(key, vs.size() <= rain_inline_samples, [&] {
            return
                [t = std::vector<double>(ts.begin(), ts.end()), v = std::vector<double>(vs.begin(), vs.end()),
                 rate, nfft, span_db] { return rain_image(t, v, rate, nfft, span_db); };
        });
        waiting = waiting || e.slot.busy();
        // The store count tells a new result from one already uploaded, so a texture is made once
        // per result rather than once per frame.
        if (e.slot.stores() != e.uploaded) {
            const RainImage* img = e.slot.result();
            e.texture.reset();
            if (img && img->width > 0)
                e.texture = draw::OwnedTexture::create(img->width, img->height, img->pixels);
            // Recorded for an empty result too, otherwise the same empty image would be examined
            // again in each frame.
            e.uploaded = e.slot.stores();
        }
    }
    // Without this, a finished image could stay unseen until some input caused a new frame.
    if (waiting) tarsk::request_repaint(ImGui::GetCurrentContext(), 50);

    const inst::Surface s = inst::begin_surface("rain_bg", w.id);
    s.dl->AddRectFilled({s.l, s.t}, {s.r, s.b}, IM_COL32(0x10, 0x13, 0x19, 255));
    // With no curves this divides by zero, but the height is then unused because the loop below
    // does not run.
    const float h = s.h() / static_cast<float>(w.curves.size());
    for (std::size_t j = 0; j < w.curves.size(); ++j) {
        const RainEntry& e = cache[j];
        const RainImage* img = e.slot.result();
        const float y0 = s.t + static_cast<float>(j) * h, y1 = y0 + h;
        if (!e.texture || !img) {
            const char* text =
                e.slot.busy() ? "\u2026"
                              : tr("Série trop courte / cadence inconnue", "Series too short / unknown rate");
            draw::painter_text_loc_str(s.dl, {(s.l + s.r) * 0.5f, (y0 + y1) * 0.5f}, draw::CENTER_CENTER,
                                       text, draw::mono_font(11.0f), pal(40));
        } else {
            // The image covers its whole series, so its edges may lie outside the surface. For
            // times 0 to 100, a span of 10 to 20 and a surface from 0 that is 500 wide, they fall
            // at -500 and 4500.
            const float x0 = rain_x(img->t_first, span, s.l, s.w()),
                        x1 = rain_x(img->t_last, span, s.l, s.w());
            s.dl->AddImage(reinterpret_cast<ImTextureID>(e.texture.id()), {x0, y0}, {x1, y1});
            draw::painter_text_loc(s.dl, {s.l + 6, y0 + 18}, draw::LEFT_TOP, rain_top_label(img->rate),
                                   draw::mono_font(11.0f), pal(40));
            draw::painter_text_loc_str(s.dl, {s.l + 6, y1 - 4}, draw::LEFT_BOTTOM, "0 Hz",
                                       draw::mono_font(11.0f), pal(40));
        }
        // Drawn after the image so that the curve's name stays on top of it.
        draw::painter_text_loc_str(s.dl, {s.l + 6, y0 + 3}, draw::LEFT_TOP, curve_label(rec, w.curves[j]),
                                   draw::mono_font(12.0f), rgba(w.curves[j].color));
        if (j + 1 < w.curves.size()) s.dl->AddLine({s.l, y1}, {s.r, y1}, im(pal(44)), 1.0f);
    }
    // A cursor outside the followed period is held at the nearer edge, so its line stays on the
    // surface.
    const float cx = rain_x(std::clamp(cursor, span.first, span.second), span, s.l, s.w());
    s.dl->AddLine({cx, s.t}, {cx, s.b}, im(pal(42)), 1.4f);
    inst::end_surface(s);
    if (s.clicked_left) {
        // The click time uses the same span and surface as the drawing, so the line lands under
        // the pointer.
        cursor = rain_click_time(s.pointer.x, span, s.l, s.w());
        tarsk::request_repaint(ImGui::GetCurrentContext());
    }
    if (inst::begin_body_menu("rain_menu", w.id, s.clicked_right)) {
        rainfall_settings_menu(w, rec);
        ImGui::EndPopup();
    }
}

}  // namespace plot_window::spectre
