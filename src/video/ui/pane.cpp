/*
 * Draws one view of the video window and carries its clicks back to the window. On each frame
 * show_pane lays out the transport bar, then the seek row, then one of three contents: the grid of
 * compared laps, the picture, or a message. Opening and closing a view are only returned as an
 * action for the caller. Textures live in the Gpu structure, by view and by view and lap, and are
 * uploaded again only when the shown instant or size changes; they go through release_picture so
 * that the renderer forgets them too. The cursor is shared by reference, so a seek here can move
 * it for the caller.
 */
#include "video/ui/pane.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "draw/ui/fenetre_outils.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "keys.hpp"
#include "media/discovery.hpp"
#include "native_frames.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "video/engine.hpp"
#include "video/ui/menus.hpp"
#include "widgets.hpp"

namespace video::ui {
namespace {

using sys::tr;
using tarsk::Slot;
using video::window::PaneAction;
using video::window::VideoWindow;
namespace fen = draw::fenetres;

tarsk::Rgba colour(Slot s) {
    return tarsk::theme::current_palette()[s];
}

// Draws the highlight for a state that is on and returns a click only when enabled. Both flags are
// passed by value, so each push meets its pop even if the caller's state changes.
bool icon_toggle(const char* icon, bool on, bool enabled, const char* hover) {
    if (!enabled) ImGui::BeginDisabled();
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const tarsk::Response r = tarsk::icon_button(icon, colour(Slot::text_secondary));
    if (on) ImGui::PopStyleColor();
    if (!enabled) ImGui::EndDisabled();
    fen::hover(hover);
    return r.clicked && enabled;
}

// The camera mount angle of a 360° video: the rotation icon, the angle when not upright.
void mount_button(VideoWindow& w) {
    const tarsk::Rgba tint = colour(Slot::text_secondary);
    // A tolerance rather than equality, so that a tiny remainder still counts as upright and shows
    // the bare icon.
    const bool turned = std::abs(w.mount_deg) >= 0.001f;
    const std::string angle = sys::i18n::localize_number_text(sys::base::fixed(w.mount_deg, 0)) + "°";
    const tarsk::Response r =
        turned ? tarsk::icon_text_button("rotate-cw", angle) : tarsk::icon_button("rotate-cw", tint);
    if (r.clicked) ImGui::OpenPopup("video_mount");
    fen::hover(tr(
        "Faire pivoter l'image d'un quart de tour : à utiliser quand la caméra a filmé à l'envers ou sur le "
        "côté. C'est une propriété de l'enregistrement — le réglage vaut pour toutes les vues, et se garde "
        "avec la disposition. Le redressement de l'horizon s'applique ensuite, et retrouve ainsi son sens "
        "même sur un film tête en bas.",
        "Turn the picture by a quarter: use it when the camera filmed upside down or on its side. This is a "
        "property of the recording — the setting applies to every view and is kept with the layout. "
        "Horizon levelling is applied after it, and so works again even on a film shot upside down."));
    if (ImGui::BeginPopup("video_mount")) {
        // The menu edits a copy, so a click on the angle already set changes nothing and does not
        // mark the views stale.
        float edited = w.mount_deg;
        mount_menu(edited);
        if (std::abs(edited - w.mount_deg) > 0.001f) {
            w.mount_deg = edited;
            w.mark_views_stale();
        }
        ImGui::EndPopup();
    }
}

// `line` wrapped at the top of the picture between `lo` and `hi` on a dark band, `detail` (the
// decoder's own words) in its hover text; the layout cursor is left where it was.
void error_over_picture(const std::string& line, const std::string& detail, ImVec2 lo, ImVec2 hi) {
    const ImVec2 back = ImGui::GetCursorPos();
    const float pad = tarsk::pts(6);
    // On a very narrow picture the difference would be zero or negative, which ImGui takes as no
    // wrapping at all, hence the floor of 40.
    const float wrap = std::max(hi.x - lo.x - 2.0f * pad, 40.0f);
    const ImVec2 ts = ImGui::CalcTextSize(line.c_str(), nullptr, false, wrap);
    // The band follows the height of the wrapped text but stops at the picture's bottom edge.
    const ImVec2 band_hi(hi.x, std::min(hi.y, lo.y + ts.y + 2.0f * pad));
    // Added before the text because a draw list paints in the order of its calls; the other way
    // round the band would cover the words.
    ImGui::GetWindowDrawList()->AddRectFilled(lo, band_hi, IM_COL32(0, 0, 0, 190));
    ImGui::SetCursorScreenPos(ImVec2(lo.x + pad, lo.y + pad));
    // Read after the move above: the wrap limit is in window coordinates, while the move was made
    // in screen coordinates.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    tarsk::text_coloured(line, colour(Slot::negative));
    ImGui::PopTextWrapPos();
    if (ImGui::IsMouseHoveringRect(lo, band_hi)) {
        ImGui::BeginTooltip();
        // The text comes from the decoder, so it is printed unformatted: a percent sign in it must
        // not be read as a format.
        ImGui::TextUnformatted(detail.c_str(), detail.c_str() + detail.size());
        ImGui::EndTooltip();
    }
    ImGui::SetCursorPos(back);
}

// The decoding summary, whose menu is the playback engine panel; the panel's choices applied
// after it. Then the eased notice.
void decoding_menu(VideoWindow& w) {
    const auto status = w.player ? std::optional(w.player->status()) : std::nullopt;
    const std::optional<std::string> mode = status ? status->mode : std::nullopt;
    const video::monitor::MonitorSnapshot monitor = video::monitor::snapshot();
    const std::optional<video::monitor::ProbedAdapter> adapter =
        mode ? video::monitor::decoding_adapter(monitor.adapters, *mode) : std::nullopt;
    // Worked out on the first call and kept for the life of the program. It holds only the
    // architecture, not a sentence, so the wording can still follow a change of language.
    static const video::window::EmulationNotice notice =
        video::window::emulation_notice(media::architecture_report());
    // The label changes with the mode and the skipped count, which is why the button below gets a
    // fixed id of its own.
    const std::string label = video::window::decoding_summary(
        mode, adapter, w.decode_cap, w.player ? w.player->skipped() : 0, notice.architecture.has_value());
    if (fen::text_button("##video_engine", label)) ImGui::OpenPopup("video_engine");
    fen::hover(tr("Accélération retenue et finesse de décodage — cliquer pour la régler",
                  "Acceleration in use and decoding detail — click to adjust"));
    if (ImGui::BeginPopup("video_engine")) {
        // Filled again from the window on each frame the pop-up is open, so the panel shows the
        // state in force and not an old choice.
        EngineChoices c{std::uint8_t(video::decode::use_gstreamer_backend() ? 1 : 0), std::uint8_t(w.quality),
                        std::uint8_t(w.lane_detail)};
        engine_panel(c, adapter, w, notice);
        // Runs on each frame while the panel is open, not just after a click, so it mostly
        // receives the values already in force.
        video::window::apply_engine_choices(w, static_cast<VideoQuality>(c.quality), c.engine == 1,
                                            static_cast<LaneDetail>(c.lane_detail));
        ImGui::EndPopup();
    }
    // Easing belongs to the automatic setting; with a quality chosen by hand the notice stays
    // hidden even if the flag is still set.
    if (w.eased && w.quality == VideoQuality::Auto) {
        ImGui::SameLine();
        fen::text_palette(tr("↓ allégé", "↓ eased"), 42);
        fen::hover(
            tr("La lecture ne suivait pas : le décodage a été allégé d'un palier pour rester fluide. Choisir "
               "« Maximale » force la pleine résolution.",
               "Playback could not keep up: decoding was eased by one step to stay fluid. Choosing "
               "“Maximum” forces full resolution."));
    }
}

// Play, pause, link, the mount angle, speed, the frame time, the decoding summary and the view
// buttons.
void transport_bar(VideoWindow& w, const Recording& rec, double& cursor, const video::window::VideoView& view,
                   bool playing, PaneAction& action) {
    // Play and pause call the same toggle. They are enabled in turn, from the playing argument, so
    // one click can only reach one of them.
    if (icon_toggle("play", false, !playing,
                    tr("Lecture (temps réel) — entraîne le curseur, donc toutes les fenêtres",
                       "Play (real time) — drives the cursor, hence every window")))
        video::window::toggle_play(w, rec, cursor);
    ImGui::SameLine();
    if (icon_toggle("pause", false, playing, tr("Pause", "Pause")))
        video::window::toggle_play(w, rec, cursor);
    ImGui::SameLine();
    const char* link_hover =
        w.linked
            ? tr("Lié : la vidéo, la carte, les courbes et la vue 3D montrent le même instant. En lecture, "
                 "la "
                 "cadence est celle du temps réel : si le décodeur prend du retard, des images sont sautées "
                 "plutôt que la lecture ralentie. Cliquer pour délier — la vidéo avancera alors sur sa "
                 "propre "
                 "horloge, et promener la souris sur une courbe ne la fera plus sauter.",
                 "Linked: video, map, plots and 3D view all show the same instant. While playing the pace is "
                 "real time: if the decoder falls behind, frames are dropped rather than playback slowed "
                 "down. Click to unlink — the video then runs on its own clock, and moving the mouse over a "
                 "plot no longer makes it jump.")
            : tr("Délié : en lecture, la vidéo mène et entraîne le curseur ; le survol d'une courbe ne la "
                 "dérange plus. À l'arrêt, elle se replace au curseur. Cliquer pour la relier.",
                 "Unlinked: while playing the video leads and drives the cursor; hovering a plot no longer "
                 "disturbs it. When paused it returns to the cursor. Click to link it again.");
    if (icon_toggle("link", w.linked, true, link_hover)) video::window::toggle_link(w, rec, cursor);
    ImGui::SameLine();
    if (w.link.spherical) {
        mount_button(w);
        ImGui::SameLine();
    }
    // With compared laps there is no sound button, and the rest of the bar moves up in its place.
    if (w.lanes.empty()) {
        // An error counts only while the sound is on. This also guards the text below, which reads
        // the error only when failed is true.
        const bool failed = w.sound_on && w.sound_error;
        const std::string hover =
            failed ? std::string(tr("Son indisponible : ", "Sound unavailable: ")) + w.sound_error->now()
            : w.sound_on
                ? std::string(tr(
                      "Son activé : il joue pendant la lecture, à vitesse normale. Cliquer pour le couper.",
                      "Sound on: it plays during playback, at normal speed. Click to mute it."))
                : std::string(tr("Son coupé. Cliquer pour entendre la vidéo pendant la lecture.",
                                 "Sound off. Click to hear the video during playback."));
        if (w.sound_on)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        const tarsk::Response r =
            tarsk::icon_button("audio-waveform", colour(failed ? Slot::negative : Slot::text_secondary));
        // The push and this pop both test sound_on, so the click that flips it has to be handled
        // after them; flipping it in between would leave ImGui's style stack unbalanced.
        if (w.sound_on) ImGui::PopStyleColor();
        fen::hover(hover.c_str());
        if (r.clicked) {
            w.sound_on = !w.sound_on;
            // Drops the previous failure with either click, so that switching the sound on again
            // does not start out in the error colour.
            w.sound_error.reset();
        }
        ImGui::SameLine();
    }
    ImGui::SetNextItemWidth(tarsk::pts(56));
    const std::string speed = "×" + sys::base::plain_number(w.speed);
    ImGui::PushID(static_cast<int>(view.view_id));
    if (ImGui::BeginCombo("##video_speed", speed.c_str())) {
        for (double s : {0.25, 0.5, 1.0, 2.0, 4.0}) {
            const std::string label = "×" + sys::base::plain_number(s);
            // The five speeds are exact in binary, so equality is reliable. Another speed would
            // still be shown in the closed box, with no entry highlighted.
            if (ImGui::Selectable(label.c_str(), s == w.speed)) w.speed = s;
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    fen::hover(tr("Vitesse de lecture", "Playback speed"));
    // The time of the picture this frame draws below (it comes in after the bar is laid out); with
    // lanes, the first lane's picture on the laps' own time, the cursor's.
    const auto* shown = w.shown();
    const double on_show = shown && !shown->frames.empty() ? shown->time_s : view.texture_time;
    // NaN stands for no time to show: the test below then leaves the readout out instead of
    // printing a false instant.
    const double frame_time =
        w.lanes.empty() ? on_show : video::window::lane_frame_time(w.lanes, cursor).value_or(NAN);
    if (std::isfinite(frame_time)) {
        ImGui::SameLine();
        fen::text(video::window::frame_time_text(frame_time));
    }
    ImGui::SameLine();
    decoding_menu(w);
    // The view buttons at the right end.
    const float side = std::max(tarsk::pts(20), tarsk::pts(13) + ImGui::GetStyle().FramePadding.y);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Two buttons for a 360° film, open and close, and only close otherwise. With a side of 20 and
    // a spacing of 8 this is 56 or 28.
    const float room = (w.link.spherical ? 2 : 1) * (side + spacing);
    // Aligns the buttons to the right edge, but never to the left of what the bar has already
    // drawn, so in a narrow pane they follow it instead of covering it.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - room));
    if (w.link.spherical) {
        if (tarsk::icon_button("plus", colour(Slot::text_secondary)).clicked) action = PaneAction::OpenView;
        fen::hover(tr("Ouvrir une vue de plus, sous un autre angle — le décodage reste partagé",
                      "Open one more view, at another angle — decoding stays shared"));
        ImGui::SameLine();
    }
    // Only noted here: the view is still being drawn, so removing it is left to the caller once
    // the pane is finished.
    if (tarsk::icon_button("x", colour(Slot::text_secondary)).clicked) action = PaneAction::CloseView;
    fen::hover(tr("Fermer cette vue", "Close this view"));
}

// −5 s, the slider, +5 s and the readout; the requested position, written by the row.
double seek_row(double position, double length) {
    // Stays equal to the position unless a control is used, which is how the caller tells a
    // request from an idle frame.
    double requested = position;
    const std::string back =
        fmt::format(fmt::runtime(tr("Reculer de {} s dans la vidéo", "Back {} s in the video")), 5);
    const std::string fwd =
        fmt::format(fmt::runtime(tr("Avancer de {} s dans la vidéo", "Forward {} s in the video")), 5);
    // The condition turns false at the very start of the film, where there is nothing to go back
    // to; the forward button does the same at the end.
    if (fen::button("\u22125 s###video_back", position > 0.0)) requested = position - 5.0;
    fen::hover(back.c_str());
    ImGui::SameLine();
    const std::string readout = video::window::seek_readout(position, length);
    const float readout_w = ImGui::CalcTextSize(readout.c_str()).x;
    const float fwd_w = ImGui::CalcTextSize("+5 s").x + ImGui::GetStyle().FramePadding.x * 2;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The slider takes what the readout, the forward button and two gaps leave, less 8 pixels.
    // With 600 available, a readout of 100, a button of 40 and a spacing of 8, it gets 436. The
    // floor of 24 keeps it usable in a narrow pane.
    const float slider_w =
        std::max(ImGui::GetContentRegionAvail().x - readout_w - fwd_w - 2 * spacing - 8.0f, 24.0f);
    ImGui::SetNextItemWidth(slider_w);
    double v = requested;
    const double lo = 0.0, hi = length;
    // The empty format hides the slider's own number, since the readout beside it already gives
    // the time. The slider edits a copy, and only a real change becomes a request.
    if (ImGui::SliderScalar("##video_slider", ImGuiDataType_Double, &v, &lo, &hi, "")) requested = v;
    fen::hover(tr("Déplacer la vidéo à la main — le curseur des courbes, de la carte et de la vue 3D suit.",
                  "Move the video by hand — the cursor of the plots, map and 3D view follows."));
    ImGui::SameLine();
    if (fen::button("+5 s###video_forward", length > position)) requested = position + 5.0;
    fen::hover(fwd.c_str());
    ImGui::SameLine();
    fen::text(readout);
    fen::hover(tr("Instant montré, sur la durée du film", "Instant shown, out of the film's length"));
    return requested;
}

// ImGui takes an opaque handle, so the OpenGL texture name is widened to pointer size before the
// cast.
ImTextureID texture_of(const PanePicture& p) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(p.target.colour));
}

// The packed colour has red in its top byte and alpha in its lowest: 0xFF8000FF gives red 255,
// green 128, blue 0, alpha 255. IM_COL32 puts them into ImGui's own order.
ImU32 lane_colour(std::uint32_t rgba) {
    return IM_COL32(rgba >> 24 & 0xff, rgba >> 16 & 0xff, rgba >> 8 & 0xff, rgba & 0xff);
}

// One tile per compared lap: its dot and label above its picture.
void lane_grid(VideoWindow& w, Gpu& gpu, std::uint64_t view_id, ImVec2 area) {
    // One shape serves all tiles: 16:9 for a 360° film, otherwise that of the first lap with a
    // decoded picture of valid size. Until such a picture arrives, the grid is laid out as 16:9.
    float aspect = 16.0f / 9.0f;
    if (!w.link.spherical)
        for (const video::window::VideoLane& l : w.lanes)
            if (l.player && l.player->current() && !l.player->current()->frames.empty()) {
                const auto& f = l.player->current()->frames.front();
                if (f.width > 0 && f.height > 0) {
                    aspect = static_cast<float>(f.width) / static_cast<float>(f.height);
                    break;
                }
            }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Reserves the area in the layout, as the tiles are painted straight onto the draw list and
    // take no room. The floor of 1 is there because ImGui refuses an item of zero size.
    ImGui::InvisibleButton("video_lanes", ImVec2(std::max(area.x, 1.0f), std::max(area.y, 1.0f)));
    const video::window::Grid g = video::window::choose_grid(w.lanes.size(), area.x, area.y, aspect);
    // Frees the textures of laps that have gone, for this view only. Erasing gives back the next
    // position, so the loop advances by itself only when it keeps an entry; each picture is
    // released before its entry disappears.
    for (auto it = gpu.lanes.begin(); it != gpu.lanes.end();)
        if (it->first.first == view_id && it->first.second >= w.lanes.size()) {
            release_picture(it->second.first);
            it = gpu.lanes.erase(it);
        } else {
            ++it;
        }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t k = 0; k < w.lanes.size(); ++k) {
        const video::window::VideoLane& l = w.lanes[k];
        // An existing entry is kept as it is; a new one starts with a NaN time, meaning that
        // nothing has been uploaded yet.
        auto& [picture, time] =
            gpu.lanes.try_emplace({view_id, k}, PanePicture{}, std::numeric_limits<double>::quiet_NaN())
                .first->second;
        if (l.player && l.player->current() && !l.player->current()->frames.empty() && gl_renderer()) {
            const auto& shown = *l.player->current();
            // The test is written as a negation on purpose: a comparison with NaN is false, so a
            // new entry uploads its first picture, which a plain "greater than" would never do.
            // The time is stored only after a successful upload, so a failed one is tried again on
            // the next frame.
            if (!(std::abs(shown.time_s - time) <= 1e-9) && upload_frame(gpu, picture, shown.frames.front()))
                time = shown.time_s;
        }
        const video::window::TilePlace t =
            video::window::tile_place(g, w.lanes.size(), k, area.x, area.y, aspect);
        // This corner is that of the picture's tile; the dot and the label sit 8 pixels above it,
        // outside the tile.
        const ImVec2 p0(origin.x + t.x, origin.y + t.y), p1(p0.x + t.width, p0.y + t.height);
        const ImU32 c = lane_colour(l.colour);
        dl->AddCircleFilled(ImVec2(p0.x + 5, p0.y - 8), 4.5f, c);
        const std::string label = video::window::lane_label(l, w.playing);
        // Receives the same text, place and colour as the AddText call after it, so a change to
        // the label's position has to be made in both.
        tarsk::paint::record_text(label,
                                  tarsk::Rgba{std::uint8_t(l.colour >> 24), std::uint8_t(l.colour >> 16),
                                              std::uint8_t(l.colour >> 8), std::uint8_t(l.colour)},
                                  ImVec2(p0.x + 14, p0.y - 8 - ImGui::GetTextLineHeight() / 2));
        dl->AddText(ImVec2(p0.x + 14, p0.y - 8 - ImGui::GetTextLineHeight() / 2), c, label.c_str());
        if (picture.target.colour && std::isfinite(time)) {
            const float tw = static_cast<float>(picture.width), th = static_cast<float>(picture.height);
            // The smaller ratio shows the whole picture: a 1600 × 900 picture in a 400 × 300 tile
            // takes 0.25 and becomes 400 × 225, centred.
            float s = std::min(t.width / tw, t.height / th);
            if (std::isnan(s)) s = t.width / tw;
            s = std::max(s, 0.01f);
            const ImVec2 mid((p0.x + p1.x) / 2, (p0.y + p1.y) / 2);
            // The texture's v coordinate runs from 1 at the top to 0 at the bottom, which turns
            // the picture over: OpenGL counts rows from the bottom, ImGui from the top.
            dl->AddImage(texture_of(picture), ImVec2(mid.x - tw * s / 2, mid.y - th * s / 2),
                         ImVec2(mid.x + tw * s / 2, mid.y + th * s / 2), ImVec2(0, 1), ImVec2(1, 0));
        } else {
            // Without a picture the tile tells how far the lap has come: an opening error first,
            // then decoding once a player exists, and opening before that.
            const std::string text = l.open_error ? l.open_error->now()
                                     : l.player   ? std::string(tr("Décodage…", "Decoding…"))
                                                  : std::string(tr("Ouverture…", "Opening…"));
            const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
            dl->AddText(ImVec2((p0.x + p1.x - ts.x) / 2, (p0.y + p1.y - ts.y) / 2),
                        ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
        }
    }
}

}  // namespace

// The name is null until a backend sets it. Uploads are made only under this test, since they need
// OpenGL; with another renderer the panes keep showing their message.
bool gl_renderer() {
    const char* name = ImGui::GetIO().BackendRendererName;
    return name && std::strstr(name, "opengl");
}

// Needs the OpenGL context to be still current. The pictures go one by one through release_picture
// before the maps are cleared, because clearing alone would not tell the renderer that their
// textures are gone.
void Gpu::release() {
    for (auto& [id, p] : pictures) release_picture(p);
    pictures.clear();
    for (auto& [key, lane] : lanes) release_picture(lane.first);
    lanes.clear();
    view360.release();
    converter.release();
}

bool upload_frame(Gpu& gpu, PanePicture& p, const video::decode::VideoFrame& f) {
    // Conversion may put a new texture in place of the old one, for instance at another size. The
    // old name is kept so that the renderer can be told to forget it, as OpenGL may give the same
    // number to another texture later. On failure nothing is announced.
    const GLuint before = p.target.colour;
    if (!draw::nv12_gl::convert(gpu.converter, p, f)) return false;
    if (before && before != p.target.colour) tarsk::native_texture_forgotten(before);
    tarsk::native_texture_changed(p.target.colour);
    return true;
}

// The name is handed over before the release, while the target still holds it.
void release_picture(PanePicture& p) {
    tarsk::native_texture_forgotten(p.target.colour);
    p.release();
}

// Returns what the user asked of the view, or Nothing, also when the id no longer matches a view.
// The caller passes the same Gpu on each frame, as it keeps the uploaded pictures from one to the
// next.
PaneAction show_pane(VideoWindow& w, Gpu& gpu, const Recording& rec, double& cursor, std::uint64_t view_id) {
    PaneAction action = PaneAction::Nothing;
    video::window::VideoView* view = w.view(view_id);
    if (!view) return action;
    // Two ids are pushed, and each return below has to pop both. The view's id keeps the controls
    // of several panes apart.
    ImGui::PushID("video_pane");
    ImGui::PushID(static_cast<int>(view_id));
    // Taken once before the bar: a click on play changes the window's state at once, and a pause
    // button reading that new state would already be enabled in the same frame.
    const bool playing = w.playing;
    transport_bar(w, rec, cursor, *view, playing, action);
    // Looked up again because the bar works on the whole window, and a pointer into its list of
    // views does not survive a change to that list.
    view = w.view(view_id);
    // Seek row, when the length is known: with lanes, the cursor over the longest compared lap.
    if (!w.lanes.empty()) {
        if (const std::optional<double> d = video::window::lanes_length(w.lanes); d && *d > 0.0) {
            // With laps the cursor is itself the position. It is clamped for the slider only: a
            // cursor at 130 over a longest lap of 120 shows 120 and is left alone until a control
            // is used.
            const double p0 = std::min(std::max(cursor, 0.0), *d);
            const double p = seek_row(p0, *d);
            if (std::abs(p - p0) > 1e-9) cursor = p;
        }
    } else if (const std::optional<double> d = w.duration(); d && *d > 0.0) {
        // Linked or paused, the film follows the cursor, converted to its own time; unlinked and
        // playing, it runs on its own position.
        double p0 = w.linked || !w.playing ? w.video_time(cursor, rec.epoch_utc) : w.position_s;
        p0 = std::min(std::max(p0, 0.0), *d);
        const double p = seek_row(p0, *d);
        // Compared with the clamped value, so a cursor beyond the film does not cause a seek by
        // itself.
        if (std::abs(p - p0) > 1e-9) video::window::seek_to(w, rec, cursor, p);
    }
    // Space toggles playback while the pointer is over the pane.
    const ImVec2 lo = ImGui::GetWindowPos();
    const ImVec2 hi(lo.x + ImGui::GetWindowSize().x, lo.y + ImGui::GetWindowSize().y);
    // The order matters: the key is consumed last, so it is taken only when the pointer is over
    // this pane and no text field is being typed into.
    if (!ImGui::GetIO().WantTextInput && ImGui::IsMouseHoveringRect(lo, hi, true) &&
        tarsk::input::consume_key(0, static_cast<tarsk::input::Key>(32)))
        video::window::toggle_play(w, rec, cursor);
    // A film that could not be opened has no picture to lay out, so the message ends the pane
    // here.
    if (w.open_error) {
        ImGui::PushTextWrapPos(0.0f);  // at the pane's edge
        tarsk::text_coloured(w.open_error->now(), colour(Slot::negative));
        ImGui::PopTextWrapPos();
        ImGui::PopID();
        ImGui::PopID();
        return action;
    }
    ImVec2 area = ImGui::GetContentRegionAvail();
    // Sets aside a little over two lines for the cursor warning drawn under the picture, which
    // would otherwise be pushed out of the pane.
    const float warn_h = w.outside_cursor ? ImGui::GetTextLineHeightWithSpacing() * 2.2f : 0.0f;
    area.y = std::max(area.y - warn_h, 16.0f);
    view->render_px = {static_cast<std::uint32_t>(std::max(area.x, 16.0f)),
                       static_cast<std::uint32_t>(std::max(area.y, 16.0f))};
    // The flat picture's room in the framebuffer's pixels: what the video is decoded to fit.
    const ImVec2 px_scale = ImGui::GetIO().DisplayFramebufferScale;
    // At a framebuffer scale of 2, an area of 800 × 450 asks for 1600 × 900. A scale below 1, or
    // still at 0, counts as 1, so the request never falls under the layout size.
    view->picture_px = {
        sys::base::saturating_cast<std::uint32_t>(std::max(area.x, 16.0f) * std::max(px_scale.x, 1.0f)),
        sys::base::saturating_cast<std::uint32_t>(std::max(area.y, 16.0f) * std::max(px_scale.y, 1.0f))};
    // The grid uses the whole area, and the notes drawn after the single picture do not apply to
    // it.
    if (!w.lanes.empty()) {
        lane_grid(w, gpu, view_id, area);
        ImGui::PopID();
        ImGui::PopID();
        return action;
    }
    // The picture of the frame on show, uploaded once per new frame.
    const double drawn_before = view->texture_time;
    // A flat film never calls the 360° renderer. The subtraction gives the view's index and relies
    // on the pointer lying inside the window's list. When the renderer returns false, the flat
    // path below takes over.
    const bool drawn360 =
        w.link.spherical &&
        show_360_view(w, gpu.view360, *view, static_cast<std::size_t>(view - w.views.data()), area);
    // Creates an empty entry the first time a view is drawn; its target has no texture, so the
    // message is shown until an upload succeeds.
    PanePicture& picture = gpu.pictures[view_id];
    if (const auto* shown = w.shown(); !drawn360 && shown && !shown->frames.empty() && gl_renderer()) {
        // A new instant, or the same one decoded at another size (the video reopened for the pane).
        const video::decode::VideoFrame& f = shown->frames.front();
        const bool resized =
            static_cast<int>(f.width) != picture.width || static_cast<int>(f.height) != picture.height;
        // As in the lap grid, the negated comparison lets a NaN time count as new. Time and angles
        // are stored only once the upload has worked, so a failure is tried again.
        if ((!(std::abs(shown->time_s - view->texture_time) <= 1e-9) || resized) &&
            upload_frame(gpu, picture, f)) {
            view->texture_time = shown->time_s;
            view->drawn_angles = {view->yaw, view->pitch, view->fov};
        }
    }
    // A playing film's new picture reaches the screen with the frame that draws it.
    if (w.playing && std::isfinite(view->texture_time) && !(view->texture_time == drawn_before))
        tarsk::native_show_at_once();
    // Left empty on purpose: the 360° view has already filled the area, and this branch keeps both
    // the flat picture and the message from being drawn over it.
    if (drawn360) {
    } else if (picture.target.colour && std::isfinite(view->texture_time)) {
        const float tw = static_cast<float>(picture.width), th = static_cast<float>(picture.height);
        // The whole picture fits: 1920 × 1080 in an area of 1000 × 500 is limited by its height,
        // scaled by about 0.463 to 889 × 500, and moved right by about 56.
        float s = std::min(area.x / tw, area.y / th);
        if (std::isnan(s)) s = area.x / tw;
        s = std::max(s, 0.01f);
        const ImVec2 size(tw * s, th * s);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (area.x - size.x) * 0.5f));
        ImGui::Image(texture_of(picture), size, ImVec2(0, 1), ImVec2(1, 0));
        // The player failed after this picture: why, over it.
        if (const auto status = w.player ? std::optional(w.player->status()) : std::nullopt;
            status && status->error) {
            const auto* shown = w.shown();
            // The rectangle asked of ImGui is that of the last item, so this has to come straight
            // after the image, before anything else is laid out.
            error_over_picture(video::window::playback_stopped_text(
                                   w.link.path, shown ? std::optional(shown->time_s) : std::nullopt),
                               status->error->now(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        }
    } else {
        const auto status = w.player ? std::optional(w.player->status()) : std::nullopt;
        const std::optional<sys::Bilingual> error = status ? status->error : std::nullopt;
        // A shader that failed to build comes before the player's own state, since no decoded
        // frame could be shown without it.
        const std::string label = gpu.converter.failed
                                      ? std::string(tr("Le nuanceur vidéo n'a pu être construit.",
                                                       "The video shader could not be built."))
                                      : video::window::decoding_label(error);
        // Centred, wrapped at the pane's width when longer.
        const ImVec2 ts = ImGui::CalcTextSize(label.c_str(), nullptr, false, std::max(area.x, 40.0f));
        const ImVec2 at = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (area.x - ts.x) * 0.5f),
                                   at.y + std::max(0.0f, (area.y - ts.y) * 0.5f)));
        // Wraps at the width just measured, so the lines break where the centring assumed they
        // would.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(ts.x, 1.0f));
        if (error || gpu.converter.failed)
            tarsk::text_coloured(label, colour(Slot::negative));
        else
            fen::text(label);
        ImGui::PopTextWrapPos();
        // Moves to the bottom of the area whatever the message's height, so the notes below keep
        // the place they have under a picture.
        ImGui::SetCursorPos(ImVec2(at.x, at.y + area.y));
    }
    if (w.player && w.player->equirectangular_flat) fen::text(video::window::flat_equirectangular_note());
    if (w.outside_cursor) {
        const std::vector<std::string> lines = video::window::cursor_outside_warning(w.outside_by_s);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The icon leads the first line alone; the following ones start at the left edge.
            if (i == 0) {
                tarsk::icons::show(tarsk::icons::icon("triangle-alert", 14.0f, colour(Slot::negative)));
                ImGui::SameLine();
            }
            tarsk::text_coloured(lines[i], colour(Slot::negative));
        }
    }
    ImGui::PopID();
    ImGui::PopID();
    return action;
}

}  // namespace video::ui
