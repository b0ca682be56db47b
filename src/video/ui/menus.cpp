/*
 * Draws the contents of the transport bar's two pop-ups, anew on each frame while they are open.
 * The caller opens the pop-up and hands over the values; a click writes the new value straight
 * back through the reference, and the caller then compares or applies it. The window itself is
 * only read here, so a choice has no effect on playback until the caller passes it on.
 */
#include "video/ui/menus.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "draw/ui/fenetre_outils.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace video::ui {
namespace {

using sys::tr;
namespace fen = draw::fenetres;
// Indices into the theme's colours: the first for lines that merely inform, the second for
// warnings.
constexpr std::size_t kInfo = 40;
constexpr std::size_t kError = 47;

// A selectable entry bound to `value`: highlighted when it holds `mine`, setting it when clicked.
void choice(const std::string& label, std::uint8_t& value, std::uint8_t mine) {
    // The id keeps apart entries of one group. Value 0 exists in several groups, so the caller
    // also has to push an id per group.
    ImGui::PushID(mine);
    const std::string id = label + "##choice";
    // The entries of a group share one variable, so setting it also takes the highlight away from
    // the previous entry.
    if (fen::selectable(id.c_str(), value == mine)) value = mine;
    ImGui::PopID();
}

void warning_line(std::string_view text) {
    const tarsk::Rgba red = tarsk::theme::current_palette().colours[kError];
    tarsk::icons::show(tarsk::icons::icon("triangle-alert", 14.0f, red));
    ImGui::SameLine();
    // The wrap position is measured from the window's left edge, so it starts from the cursor,
    // which already stands to the right of the icon; the text gets 420 points of its own.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + tarsk::pts(420));
    tarsk::text_coloured(text, red);
    ImGui::PopTextWrapPos();
}

// A pop-up grows to fit its contents, so without a wrap limit a long paragraph would stretch it
// into one very wide line.
void wrapped(std::string_view text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + tarsk::pts(440));
    fen::text(text);
    ImGui::PopTextWrapPos();
}

}  // namespace

// Must be called between BeginPopup and EndPopup, since it closes the current pop-up after a copy.
// Without an adapter the "decoded by" block is left out.
void engine_panel(EngineChoices& c, const std::optional<video::monitor::ProbedAdapter>& adapter,
                  const video::window::VideoWindow& w, const video::window::EmulationNotice& notice) {
    tarsk::strong_label(tr("Moteur de lecture", "Playback engine"));
    ImGui::PushID("engine");
    choice("ffmpeg", c.engine, 0);
    choice("GStreamer", c.engine, 1);
    ImGui::PopID();
    ImGui::Separator();
    if (adapter) {
        fen::text_palette(
            fmt::format(fmt::runtime(tr("Décodé par {}", "Decoded by {}")), adapter->description), kInfo);
        // The same vendor id that vendor_name calls "logiciel". The adapter exists, yet the
        // processor does the work, hence a warning under its name.
        if (adapter->vendor == 0x1414)
            warning_line(tr("C'est le pilote de rendu logiciel de Windows : aucune carte ne décode.",
                            "This is Windows' software renderer: no card is decoding."));
        ImGui::Separator();
    }
    tarsk::strong_label(tr("Finesse de décodage", "Decoding detail"));
    ImGui::PushID("quality");
    choice(tr("Automatique", "Automatic"), c.quality, 0);
    // The numbers 0 to 3 are cast to VideoQuality by the caller, so they must follow that
    // enumeration. The sizes are only label text: 4096, then half at each step.
    choice(fmt::format("{} — {} px", tr("Maximale", "Maximum"), 4096), c.quality, 1);
    choice(fmt::format("{} — {} px", tr("Équilibrée", "Balanced"), 2048), c.quality, 2);
    choice(fmt::format("{} — {} px", tr("Fluide", "Smooth"), 1024), c.quality, 3);
    ImGui::PopID();
    ImGui::Separator();
    tarsk::strong_label(tr("Pistes comparées", "Compared laps"));
    ImGui::PushID("lanes");
    // These values are cast to LaneDetail in the same way, so an entry may move in the list but
    // must keep its number.
    choice(tr("Automatique : légère dès deux tours", "Automatic: light from two laps"), c.lane_detail, 0);
    choice(tr("Pleine définition", "Full definition"), c.lane_detail, 1);
    choice(tr("Légère (.LRV)", "Light (.LRV)"), c.lane_detail, 2);
    ImGui::PopID();
    if (!w.lanes.empty()) {
        // Lanes without a player yet are in the total but cannot count as .LRV, so the second
        // figure may rise while laps open.
        const auto lrv = std::count_if(w.lanes.begin(), w.lanes.end(), [](const video::window::VideoLane& l) {
            return l.player && l.player->lrv_360;
        });
        fen::text_palette(
            fmt::format(fmt::runtime(tr("En ce moment : {} piste(s), dont {} lue(s) dans le .LRV.",
                                        "Right now: {} lap(s), {} of them read from the .LRV.")),
                        w.lanes.size(), lrv),
            kInfo);
    }
    wrapped(tr(
        "Comparer des tours d'une 360 décode une sphère entière par tour : le décodeur matériel en tient "
        "deux. "
        "La caméra enregistre à côté un .LRV — ses deux objectifs sur une seule petite image — qui se décode "
        "onze fois plus vite : six tours y tiennent la cadence, un peu moins nets.",
        "Comparing laps of a 360 decodes a whole sphere per lap: the hardware decoder holds two. The camera "
        "also records a .LRV — its two lenses on a single small picture — that decodes eleven times faster: "
        "six laps keep the pace there, a little less sharp."));
    ImGui::Separator();
    // The presence of an architecture is what marks a notice, for an emulated program and a
    // foreign ffmpeg alike.
    if (notice.architecture) {
        warning_line(video::window::emulation_text(notice));
        ImGui::Separator();
    }
    if (w.gpu_view_used)
        fen::text_palette(tr("Vue calculée sur la carte graphique", "View computed on the GPU"), kInfo);
    else
        fen::text_palette(tr("Vue calculée sur le processeur — la carte n'a pas pris la main",
                             "View computed on the CPU — the GPU did not take over"),
                          kError);
    fen::text(
        fmt::format(fmt::runtime(tr("{} images par seconde à l'écran", "{} frames per second on screen")),
                    sys::i18n::localize_number_text(sys::base::fixed(w.shown_fps, 0))));
    const tarsk::Rgba tint = tarsk::theme::current_palette()[tarsk::Slot::text_secondary];
    tarsk::icons::show(tarsk::icons::icon("copy", 14.0f, tint));
    ImGui::SameLine();
    // ImGui takes the id from what follows the three hashes, so the button remains the same one
    // when the language changes its label.
    if (fen::button(tr("Copier le relevé###video_report", "Copy the report###video_report"))) {
        // The report is built on the click alone, because gathering it probes processes and would
        // be wasted work on every frame.
        ImGui::SetClipboardText(video::window::decode_report(w).c_str());
        ImGui::CloseCurrentPopup();
    }
    fen::hover(tr(
        "Copie tout ce qui décide de la fluidité : où la vue se calcule, l'accélération retenue, la finesse, "
        "la cadence à l'écran et les images sautées. À coller tel quel dans un message.",
        "Copies everything that decides fluidity: where the view is computed, the acceleration in use, the "
        "detail, the on-screen rate and the dropped frames. Paste it as is into a message."));
    wrapped(tr(
        "Décoder en pleine résolution fait traverser le bus à 16 Mo par image sur une 360. Une carte "
        "graphique "
        "dédiée peut ne pas suivre : réduire avant le transfert divise la charge par quatre à chaque palier, "
        "au "
        "prix de la netteté quand on zoome.",
        "Decoding at full resolution sends 16 MB per frame across the bus on a 360. A discrete graphics card "
        "may not keep up: shrinking before the transfer quarters the load at each step, at the cost of "
        "sharpness when zoomed in."));
}

// Writes the angle directly and reports no change; the caller keeps the old value to compare.
void mount_menu(float& mount_deg) {
    tarsk::strong_label(tr("Caméra montée de travers", "Camera mounted askew"));
    // These four angles are exact in a float, so plain equality works for values set here. An
    // angle that is none of the four highlights no entry.
    for (const float a : {0.0f, 90.0f, 180.0f, 270.0f}) {
        const char* name = a == 0.0f     ? tr("Droite", "Upright")
                           : a == 90.0f  ? tr("Quart de tour à droite", "Quarter turn right")
                           : a == 180.0f ? tr("À l'envers", "Upside down")
                                         : tr("Quart de tour à gauche", "Quarter turn left");
        // The angle after the two hashes is an id that ImGui does not display, so entries stay
        // distinct whatever their translated names.
        const std::string label =
            fmt::format("{} — {}°##mount{}", name, sys::i18n::localize_number_text(sys::base::fixed(a, 0)),
                        static_cast<int>(a));
        if (fen::selectable(label.c_str(), mount_deg == a)) mount_deg = a;
    }
}

}  // namespace video::ui
