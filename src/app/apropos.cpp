/*
 * Gathers what the about window shows and draws it. about_info assembles the version, description,
 * component licences and data services; about_window lays them out in a scrolling body, with the
 * video diagnostics between the description and the guide button. The caller owns the window state
 * and the info, learns of a click on the guide button through a flag, and gets back what the
 * startup checkbox reported.
 */
#include <algorithm>

#include "app/mod.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "tarsk.hpp"
#include "theme.hpp"
#include "video/diagnostics.hpp"
#include "widgets.hpp"

namespace app {

tarsk::AboutInfo about_info() {
    using sys::tr;
    tarsk::AboutInfo info;
    info.version = version_text();
    info.name = "Velkor";
    info.copyright = "\u00a9 2026 Quarn";
    info.website_label = "quarn.example";
    info.website_url = "https://quarn.example/";
    info.description = tr(
        "Visualiseur de télémétrie natif : CSV Quarn, Cosworth PDS, Pi Toolbox, WinTAX, MoTeC, GoPro, VBOX.",
        "Native telemetry viewer: Quarn CSV, Cosworth PDS, Pi Toolbox, WinTAX, MoTeC, GoPro, VBOX.");
    // The libraries the program links besides the framework's, and the separate program it runs.
    info.components = {
        {"Velkor", info.copyright, ""},
        {"Tarsk", info.copyright, ""},
        {"fmt", "MIT", tarsk::debian_copyright("libfmt9")},
        {"ICU", "Unicode-3.0", tarsk::debian_copyright("libicu72")},
        {"zlib", "Zlib", tarsk::debian_copyright("zlib1g")},
        {"libdeflate", "MIT", tarsk::debian_copyright("libdeflate0")},
        {"libcurl", "curl", tarsk::debian_copyright("libcurl4")},
        {"OpenSSL", "Apache-2.0", tarsk::debian_copyright("libssl3")},
        {tr("ffmpeg (programme séparé, s'il est installé)", "ffmpeg (separate program, when installed)"),
         "LGPL-2.1+, GPL-2+", tarsk::debian_copyright("ffmpeg")},
    };
    info.services = {
        {"Fonds de carte OpenStreetMap", "ODbL", ""},
        {"Tuiles MapTiler", "conditions MapTiler", ""},
        {"Imagerie Esri / ArcGIS", "conditions Esri", ""},
        {"Overpass API (données OSM)", "ODbL", ""},
        {"Télémétrie OpenF1", "données ouvertes", ""},
        {"Altitudes OpenTopoData", "selon le jeu de données", ""},
        {"Bases GNSS BKG, NOAA CORS, EPN", "données publiques", ""},
    };
    return info;
}

namespace {

void video_diagnostics_row(const video::decode::DiagnosticsRow& row) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    tarsk::text_coloured(row.label, tarsk::theme::current_visuals().weak_text);
    // Keeps the value on its label's line; a row flagged as a warning differs only in the colour
    // of its value.
    ImGui::SameLine();
    const tarsk::theme::FontChoice mono = tarsk::theme::text_style(tarsk::theme::TextStyle::Monospace);
    tarsk::text_in({mono.family, mono.size}, row.warning ? p[tarsk::Slot::warning] : p[tarsk::Slot::text],
                   row.value);
}

}  // namespace

void video_diagnostics_ui() {
    // Built afresh each time: a replaced ffmpeg shows at the next frame.
    const video::decode::Diagnostics d = video::decode::diagnostics(media::architecture_report());
    for (const video::decode::DiagnosticsRow& row : d.rows) video_diagnostics_row(row);
    // Leaves before the wrap position is pushed, so the push and pop below stay paired.
    if (!d.emulation_warning) return;
    ImGui::Dummy(ImVec2(0, tarsk::pts(4)));
    // Zero wraps the text at the window's right edge.
    ImGui::PushTextWrapPos(0);
    tarsk::text_coloured(video::decode::emulation_warning_text(),
                         tarsk::theme::current_palette()[tarsk::Slot::warning]);
    ImGui::PopTextWrapPos();
}

bool about_window(tarsk::AboutState& state, ImGuiContext*, const tarsk::AboutInfo& info, bool& open_guide) {
    using sys::tr;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Placed every frame with a pivot of one half, so the window stays centred when the main
    // window or its own height changes. A work area starting at 0 and 1280 wide puts the centre at
    // 640.
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A height of 0 lets ImGui fit the window to its content; only the width is fixed.
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(460), 0));
    // The part after ### alone identifies the window, so a translated title does not make it a new
    // one.
    const std::string title = std::string(tr("À propos de", "About")) + " Velkor###trelvo_about";
    bool changed = false;
    if (ImGui::Begin(title.c_str(), &state.open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
        const tarsk::Palette& p = tarsk::theme::current_palette();
        // The body takes the work height less 180 points, but at least 240. At one pixel per
        // point, a height of 900 gives 720, while 400 would give 220 and is raised to 240.
        ImGui::BeginChild("##about_body",
                          ImVec2(0, std::max(vp->WorkSize.y - tarsk::pts(180), tarsk::pts(240))));
        tarsk::text_in(tarsk::fonts::semibold(18), p[tarsk::Slot::accent], info.name);
        tarsk::text_in({tarsk::fonts::PROPORTIONAL, 11}, p[tarsk::Slot::text_weak], "v" + info.version);
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(info.description.c_str());
        ImGui::PopTextWrapPos();
        tarsk::horizontal_rule();
        video_diagnostics_ui();
        ImGui::Dummy(ImVec2(0, tarsk::pts(5)));
        // Only raises the flag, so a request already pending is not lost.
        if (tarsk::icon_text_button("circle-help", tr("Guide d'utilisation", "User guide")).clicked)
            open_guide = true;
        tarsk::horizontal_rule();
        tarsk::about_panel(state, info);
        // The body ends here so that the checkbox below stays in view while the rest scrolls.
        ImGui::EndChild();
        tarsk::horizontal_rule();
        changed = tarsk::about_startup_checkbox(state, {});
    }
    // End is due even when Begin returned false; in that case the checkbox is not drawn and the
    // function returns false.
    ImGui::End();
    return changed;
}

}  // namespace app
