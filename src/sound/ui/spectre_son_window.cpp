/*
 * Draws the engine speed estimator's window with Dear ImGui: two rows of settings, then a spectrum
 * plot or a rainfall image at the source's video time. show_window brings the analyser in step
 * with the source before anything is drawn, and analyser_ui then chooses the body from the state
 * of the sound. The settings edit the configuration in place and come before the body, so a change
 * shows in the same frame. Spectra, levels and ridge come from sound::spectre_son, and the code
 * here turns them into plot items, pixels and labels. The rainfall texture outlives the frame in a
 * function-local static.
 */
#include "sound/ui/spectre_son_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "draw/heat_ramp.hpp"
#include "draw/owned_texture.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "draw/ui/painted_text_ui.hpp"
#include "draw/ui/plot.hpp"
#include "imgui.h"
#include "sound/fft_size.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace sound::spectre_son_ui {
namespace {

using sys::tr;
namespace fen = draw::fenetres;
namespace plot = draw::plot;

tarsk::Rgba palette_colour(std::size_t i) {
    return tarsk::theme::current_palette().colours[i];
}

void hover(const char* text) {
    fen::hover(text);
}

void settings_row_display(AnalyseurConfig& c) {
    // The explicit size keeps each choice as wide as its text; a Selectable of zero width would
    // fill the rest of the row and leave no room for the next item.
    if (ImGui::Selectable(tr("Spectre", "Spectrum"), c.mode == AnalyseurMode::Instantane, 0,
                          ImGui::CalcTextSize(tr("Spectre", "Spectrum"))))
        c.mode = AnalyseurMode::Instantane;
    ImGui::SameLine();
    if (ImGui::Selectable("Rainfall", c.mode == AnalyseurMode::Rainfall, 0, ImGui::CalcTextSize("Rainfall")))
        c.mode = AnalyseurMode::Rainfall;
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    const std::string fft = fmt::format("FFT {}", c.nfft);
    ImGui::SetNextItemWidth(tarsk::pts(96));
    // The identifier after ## stays fixed while the preview text changes with the size. EndCombo
    // may be called only when BeginCombo returned true.
    if (ImGui::BeginCombo("##analyseur_nfft", fft.c_str())) {
        fft_size_choices(c.nfft);
        ImGui::EndCombo();
    }
    // The tooltip's two figures are reciprocals: 1 / 0.093 s is about 10.8 Hz. Doubling the size
    // to 4096 doubles the time to about 186 ms and halves the spacing to about 5.4 Hz.
    hover(tr(
        "Taille de la FFT : plus grande, elle sépare mieux les fréquences mais moyenne sur plus de temps "
        "(2048 ≈ 93 ms, 11 Hz).",
        "FFT size: larger separates frequencies better but averages over more time (2048 ≈ 93 ms, 11 Hz)."));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(tarsk::pts(70));
    ImGui::DragFloat("##analyseur_plage", &c.plage_db, 1.0f, 30.0f, 120.0f, "%.0f dB",
                     ImGuiSliderFlags_AlwaysClamp);
    hover(tr("Dynamique affichée", "Displayed dynamic range"));
    // Reads the mode after the choices above may have changed it, so the depth setting appears in
    // the frame of the click.
    if (c.mode == AnalyseurMode::Rainfall) {
        ImGui::SameLine();
        const std::string depth = fmt::format("{:.0f} s", c.duree_s);
        ImGui::SetNextItemWidth(tarsk::pts(70));
        if (ImGui::BeginCombo("##analyseur_duree", depth.c_str())) {
            depth_choices(c.duree_s);
            ImGui::EndCombo();
        }
        hover(tr("Profondeur du rainfall", "Rainfall depth"));
    }
}

void settings_row_band(AnalyseurConfig& c) {
    fen::text(tr("Plage étudiée", "Studied range"));
    ImGui::SameLine();
    // The drags work on copies, and couple_band writes the pair back. Their ranges overlap, so low
    // can pass high for a moment, for example 400 against 300.
    double low = c.pics_min, high = c.pics_max;
    // DragScalar reads the limits through untyped pointers, so they must be double like the value;
    // integers here would be misread.
    const double lo_min = 5, lo_max = 5000, hi_min = 10, hi_max = 11000;
    ImGui::SetNextItemWidth(tarsk::pts(70));
    ImGui::DragScalar("##analyseur_bas", ImGuiDataType_Double, &low, 1.0f, &lo_min, &lo_max, "%.0f Hz",
                      ImGuiSliderFlags_AlwaysClamp);
    hover(tr("Bas de la bande de recherche des pics : au-dessus du grondement du vent et de la caisse.",
             "Low end of the peak search band: above the rumble of wind and body."));
    ImGui::SameLine();
    fen::text("\u2192");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(tarsk::pts(70));
    ImGui::DragScalar("##analyseur_haut", ImGuiDataType_Double, &high, 1.0f, &hi_min, &hi_max, "%.0f Hz",
                      ImGuiSliderFlags_AlwaysClamp);
    hover(tr("Haut de la bande de recherche des pics : là où s'arrête le son du moteur.",
             "High end of the peak search band: where the engine sound ends."));
    // Runs each frame, even when neither drag moved, and must come after both so that it sees the
    // final pair.
    sound::spectre_son::couple_band(c, low, high);
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    fen::text(tr("Saut max.", "Max. jump"));
    ImGui::SameLine();
    const double j_min = 1, j_max = 50;
    ImGui::SetNextItemWidth(tarsk::pts(70));
    ImGui::DragScalar("##analyseur_saut", ImGuiDataType_Double, &c.saut_max_pct, 0.5f, &j_min, &j_max,
                      "%.1f %%", ImGuiSliderFlags_AlwaysClamp);
    // The 50 ms in this text is kStep_s, so the two have to change together.
    hover(tr(
        "Écart maximal de la fréquence suivie d'un pas de 50 ms au suivant. Au-delà, c'est une autre "
        "harmonique : le suivi ne peut pas y sauter.",
        "Largest change of the tracked frequency from one 50 ms step to the next. Beyond it, it is another "
        "harmonic: tracking cannot jump to it."));
}

void spectrum_body(const sound::spectre_son::Pcm& pcm, const AnalyseurConfig& c, double x) {
    const auto view = sound::spectre_son::spectrum_view(pcm, c, x);
    if (!view) {
        outside_track_label();
        return;
    }
    fen::text(view->readout);
    // The displayed range becomes the negative lower end of the axis: 60 dB gives an axis from -60
    // to 0.
    spectrum_plot({view->points, c.pics_min, c.pics_max, -static_cast<double>(c.plage_db), view->spectrum,
                   view->bin_width, view->f0});
}

// The rainfall image, kept between frames and given the new pixels when they change.
struct RainTexture {
    draw::OwnedTexture texture;
    // The pixels last given to the texture, kept to tell whether the new ones differ.
    std::vector<std::uint8_t> pixels;
    int width = 0;
};
RainTexture& rain_texture() {
    static RainTexture t;
    return t;
}

// Makes four bytes per level in the same order as the levels, so row 0, the newest, is at the top.
// Every pixel comes out opaque because the blend with the background is done here.
std::vector<std::uint8_t> rain_pixels(const sound::spectre_son::RainfallView& v) {
    // The colour ramp in straight alpha, 1025 steps.
    static const auto ramp = [] {
        std::array<std::array<std::uint8_t, 4>, 1025> r{};
        // With 1025 entries both ends of the ramp have their own: level 0 is entry 0, 0.5 is entry
        // 512 and 1 is entry 1024.
        for (std::size_t k = 0; k <= 1024; ++k) {
            const auto c = draw::heat_color(static_cast<float>(k) / 1024.0f);
            // Divides the colour by its alpha, rounded to nearest: 64 at alpha 128 gives (16320 +
            // 64) / 128 = 128. The divisor is at least 1, so a fully transparent entry does not
            // divide by zero.
            for (std::size_t j = 0; j < 3; ++j)
                r[k][j] = static_cast<std::uint8_t>(
                    std::min(255, (c[j] * 255 + c[3] / 2) / std::max<int>(c[3], 1)));
            r[k][3] = c[3];
        }
        return r;
    }();
    std::vector<std::uint8_t> px(v.levels.size() * 4);
    for (std::size_t i = 0; i < v.levels.size(); ++i) {
        const float t = v.levels[i];
        std::uint8_t* p = px.data() + 4 * i;
        // NaN must be caught before the index is computed: clamp lets it through and lround has no
        // defined result for it.
        if (std::isnan(t)) {
            p[0] = 0x10, p[1] = 0x13, p[2] = 0x19, p[3] = 0xFF;
            continue;
        }
        const auto k = static_cast<std::size_t>(std::lround(std::clamp(t, 0.0f, 1.0f) * 1024.0f));
        // The ramp's colour over the dark background.
        const auto& c = ramp[k];
        const int a = c[3];
        const int bg[3] = {0x10, 0x13, 0x19};
        // Integer blend where 127 rounds to nearest: 255 at alpha 128 over 16 gives (32640 + 2032
        // + 127) / 255 = 136.
        for (int j = 0; j < 3; ++j)
            p[j] = static_cast<std::uint8_t>((c[j] * a + bg[j] * (255 - a) + 127) / 255);
        p[3] = 0xFF;
    }
    return px;
}

void rainfall_body(sound::spectre_son::Analyser& a, const sound::spectre_son::Pcm& pcm,
                   const AnalyseurConfig& c, double x) {
    draw::use_toolkit_textures();
    const sound::spectre_son::RainfallView v = sound::spectre_son::rainfall_view(a, pcm, c, x);
    RainTexture& tex = rain_texture();
    std::vector<std::uint8_t> px = rain_pixels(v);
    // A new texture is made only when there is none or the picture changed, so a still video costs
    // a comparison per frame. If no texture came out of the last attempt, the next frame tries
    // again.
    if (!tex.texture || tex.width != static_cast<int>(v.width) || px != tex.pixels) {
        tex.texture = draw::OwnedTexture::create(static_cast<int>(v.width),
                                                 static_cast<int>(sound::spectre_son::kRainRows), px);
        // The move comes last because the creation above still needs px.
        tex.pixels = std::move(px);
        tex.width = static_cast<int>(v.width);
    }
    ImVec2 avail = ImGui::GetContentRegionAvail();
    // The minimum of 80 × 60 leaves at least 42 × 44 for the image once the margins are taken off,
    // so w and h below stay positive even in a tiny window.
    avail.x = std::max(avail.x, 80.0f);
    avail.y = std::max(avail.y, 60.0f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    // Reserves the area in the layout, since what is drawn through the draw list takes up no space
    // by itself.
    ImGui::InvisibleButton("##analyseur_rainfall", avail, ImGuiButtonFlags_None);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Leaves 38 pixels on the left for the time labels and 16 below for the frequency labels.
    const ImVec2 i0(p0.x + 38.0f, p0.y), i1(p0.x + avail.x, p0.y + avail.y - 16.0f);
    if (tex.texture)
        dl->AddImage(reinterpret_cast<ImTextureID>(tex.texture.id()), i0, i1, ImVec2(0, 0), ImVec2(1, 1),
                     IM_COL32_WHITE);
    const float w = i1.x - i0.x, h = i1.y - i0.y;
    const float rows = static_cast<float>(sound::spectre_son::kRainRows);
    // Half a row's height, kept between 1.5 and 3 pixels: a height of 640 over 160 rows gives 2.
    const float radius = std::min(3.0f, std::max(1.5f, 0.5f * h / rows));
    const ImU32 dot = tarsk::to_imgui(palette_colour(47));
    for (std::size_t i = 0; i < v.ridge.size(); ++i) {
        const double f = v.ridge[i];
        // Rows without a frequency are NaN and get no dot, nor do those outside the displayed
        // band.
        if (!std::isfinite(f) || f < v.f_lo || f > v.f_hi) continue;
        const float px_x = i0.x + static_cast<float>((f - v.f_lo) / (v.f_hi - v.f_lo)) * w;
        // The added half puts the dot in the middle of its row: with rows 2 pixels high, row 0 is
        // marked 1 pixel below the top.
        const float px_y = i0.y + (static_cast<float>(i) + 0.5f) * h / rows;
        dl->AddCircleFilled(ImVec2(px_x, px_y), radius, dot);
    }
    const tarsk::Rgba text = tarsk::theme::current_palette()[tarsk::Slot::text];
    const auto font = draw::mono_font(10.0f);
    for (int j = 0; j <= 4; ++j) {
        const double f = v.f_lo + j * (v.f_hi - v.f_lo) / 4.0;
        // The outer labels are anchored inwards so that they do not stick out past the image's
        // sides. A band of 30 to 300 Hz is labelled at 30, 97.5, 165, 232.5 and 300 before
        // formatting.
        const auto anchor = j == 0 ? draw::LEFT_TOP : j == 4 ? draw::RIGHT_TOP : draw::CENTER_TOP;
        draw::painter_text_loc(dl, ImVec2(i0.x + static_cast<float>(j) * w / 4.0f, i1.y + 2.0f), anchor,
                               sound::spectre_son::rain_frequency_label(f), font, text);
    }
    for (std::size_t j = 0; j <= 2; ++j)
        draw::painter_text_loc(dl, ImVec2(i0.x - 4.0f, i0.y + static_cast<float>(j) * h / 2.0f),
                               draw::RIGHT_CENTER, sound::spectre_son::rain_time_label(j, c.duree_s), font,
                               text);
}

void analyser_ui(sound::spectre_son::Analyser& a, AnalyseurConfig& c, const std::optional<Source>& source) {
    settings_row_display(c);
    settings_row_band(c);
    if (const std::string note = sound::spectre_son::fft_size_note(c); !note.empty()) message_label(note);
    ImGui::Separator();
    // Tested after the settings, which therefore stay editable without a video.
    if (!source) {
        message_label(tr("Pas de vidéo dans cette séance.", "No video in this session."));
        return;
    }
    if (std::holds_alternative<sound::spectre_son::SoundNone>(a.sound)) {
        message_label("");
    } else if (const auto* d = std::get_if<sound::spectre_son::SoundDecoding>(&a.sound)) {
        decode_progress_bar(d->fraction);
    } else if (const auto* f = std::get_if<sound::spectre_son::SoundFailed>(&a.sound)) {
        message_label(std::string(tr("Son indisponible : ", "Sound unavailable: ")) + f->text.now());
    } else if (const auto* r = std::get_if<sound::spectre_son::SoundReady>(&a.sound)) {
        // The Pcm passed on belongs to a.sound, while rainfall_body also receives the analyser to
        // use its row cache; a.sound must not be replaced during that call.
        if (c.mode == AnalyseurMode::Instantane)
            spectrum_body(*r->pcm, c, source->video_time);
        else
            rainfall_body(a, *r->pcm, c, source->video_time);
    }
}

}  // namespace

void fft_size_choices(std::uint64_t& nfft) {
    // A size that is not in this list is left alone and shows no selected entry until the user
    // picks one.
    for (std::uint64_t n : {1024u, 2048u, 4096u, 8192u}) {
        const std::string label = fmt::format("FFT {}", n);
        if (ImGui::Selectable(label.c_str(), nfft == n)) nfft = n;
    }
}

void depth_choices(double& depth_s) {
    for (double d : {5.0, 10.0, 20.0, 30.0, 60.0}) {
        const std::string label = fmt::format("{:.0f} s", d);
        // Exact comparison works because these whole numbers are exact in a double.
        if (ImGui::Selectable(label.c_str(), depth_s == d)) depth_s = d;
    }
}

void spectrum_plot(const SpectrumPlotInput& in) {
    draw::plot::Flags flags;
    // The mouse gestures and automatic fit are off because the axes follow the band and range set
    // in the configuration.
    flags.drag_pan = false;
    flags.wheel_zoom = false;
    flags.box_zoom = false;
    flags.double_click_reset = false;
    flags.auto_fit_y = false;
    draw::plot::Plot p("##analyseur_spectre", ImVec2(-1, -1), flags);
    p.set_x_label("Hz");
    p.set_y_label("dB");
    p.set_x_bounds(in.x_min, in.x_max);
    p.set_y_bounds(in.y_min, 0.0);
    p.line(in.points, tarsk::to_imgui(palette_colour(42)), 1.5f);
    if (in.fundamental) {
        const double f0 = *in.fundamental;
        // The marker's height is read from the levels, not from the plotted points, which cover
        // only the band. With bins of 10.77 Hz, 100 Hz rounds to bin 9, which is levels[8].
        const std::pair<double, double> f[1] = {
            {f0, sound::spectre_son::level_at(in.levels, in.bin_width, f0)}};
        const tarsk::Rgba c = palette_colour(47);
        p.markers(f, MarkerShape::Circle, 5.0f, tarsk::to_imgui(c), true);
        // Scales all four channels, alpha included, so that harmonics look fainter than the
        // fundamental: 255 becomes 153.
        const auto pale = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 0.6)); };
        const tarsk::Rgba faded{pale(c.r), pale(c.g), pale(c.b), pale(c.a)};
        // Stops at the right edge of the plot: for 80 Hz and an end at 300 Hz only 160 and 240 Hz
        // are marked.
        const auto h = sound::spectre_son::harmonic_points(in.levels, in.bin_width, f0, in.x_max);
        p.markers(h, MarkerShape::Circle, 3.0f, tarsk::to_imgui(faded), true);
    }
    p.finish();
}

void message_label(std::string_view text) {
    fen::weak(text);
}

void outside_track_label() {
    fen::weak(tr("Hors de la piste son.", "Outside the sound track."));
}

void decode_progress_bar(float fraction) {
    const std::string text = sound::spectre_son::decode_progress_text(fraction);
    ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(-1, 0), text.c_str());
    tarsk::paint::record_text(text, tarsk::paint::body_text_colour(), ImGui::GetItemRectMin());
    // Decoding advances on another thread without any user input, so a further frame is requested
    // to take its messages and move the bar.
    tarsk::request_repaint(ImGui::GetCurrentContext(), 100);
}

void show_window(sound::spectre_son::Analyser& a, AnalyseurConfig& config, ImGuiContext*,
                 const std::optional<Source>& source) {
    // While the window is closed nothing below runs, including the refresh of the sound.
    if (!config.open) return;
    a.refresh(source ? std::optional(source->path) : std::nullopt);
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(520), tarsk::pts(320)), ImGuiCond_FirstUseEver);
    bool open = true;
    // ImGui takes the window's identity from ### onwards, so its position and size survive a
    // change of language.
    const std::string title =
        std::string(tr("Estimateur de régime", "Engine speed estimator")) + "###analyseur_spectre_son";
    // Begin returns false when the window is collapsed and the contents are then skipped, but End
    // is required in both cases.
    if (ImGui::Begin(title.c_str(), &open)) analyser_ui(a, config, source);
    ImGui::End();
    // Begin clears open when the user clicks the close button; the configuration is told after the
    // frame's drawing is complete.
    if (!open) config.open = false;
}

}  // namespace sound::spectre_son_ui
