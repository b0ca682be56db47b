/*
 * Draws the status bar in one of three forms: split-mode hints, reference-time hints, or the
 * normal state with the file, the cursor, errors, a running read and the status message. The two
 * hint forms replace the normal one entirely, the identity block on the right included. Everything
 * sits on one line, so each piece is joined to the one before by next(). status_bar narrows the
 * item spacing first, and the helpers that compute widths read that narrowed value.
 */
#include "app/menus/barre_etat.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "paint.hpp"
#include "plot_window/mod.hpp"
#include "system/jobs.hpp"
#include "system/progress.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"
#include "zoom.hpp"

namespace app::barres {

using sys::tr;
using tarsk::Slot;

namespace {

void icon(std::string_view name, tarsk::Rgba tint) {
    tarsk::icons::show(tarsk::icons::icon(name, 14.0f, tint));
}

void next() {
    ImGui::SameLine();
}

tarsk::fonts::FontId small_mono() {
    return {tarsk::fonts::MONOSPACE, 12.0f};
}

void hover_text(std::string_view text, const tarsk::Palette& p) {
    ImGui::BeginTooltip();
    tarsk::text_coloured(text, p[Slot::text]);
    ImGui::EndTooltip();
}

void split_mode_hints(const App& app, tarsk::Rgba highlight) {
    icon("scissors", highlight);
    next();
    tarsk::text_in(tarsk::fonts::semibold(13.0f), highlight, tr("Mode découpe", "Split mode"));
    // An explicit spacing replaces the style's own, so the style's is added back: with the bar's 4
    // points the gap is 12.
    ImGui::SameLine(0, tarsk::pts(8) + ImGui::GetStyle().ItemSpacing.x);
    tarsk::key_cap("L", tr("marquer une coupe", "mark a cut"));
    next();
    tarsk::key_cap(tr("Entrée", "Enter"), tr("valider", "confirm"));
    next();
    tarsk::key_cap(tr("Échap", "Esc"), tr("quitter", "quit"));
    if (!app.pending_cuts.empty()) {
        next();
        tarsk::bar_separator();
        next();
        tarsk::text_in(small_mono(), highlight,
                       std::to_string(app.pending_cuts.size()) + tr(" en attente", " pending"));
    }
}

void reference_hints(tarsk::Rgba highlight, const tarsk::Palette& p) {
    icon("crosshair", highlight);
    next();
    tarsk::text_in(tarsk::fonts::semibold(13.0f), highlight, tr("Temps de référence", "Reference time"));
    ImGui::SameLine(0, tarsk::pts(8) + ImGui::GetStyle().ItemSpacing.x);
    tarsk::text_coloured(
        tr("cliquez dans le graphe pour poser la référence", "click in the graph to set the reference"),
        p[Slot::text_secondary]);
    next();
    tarsk::key_cap(tr("Échap", "Esc"), tr("annuler", "cancel"));
}

// The whole status, which the bar cuts at the window's edge, wrapped to fit on the screen, then
// the hint.
void status_tooltip(const std::string& text, tarsk::Rgba colour, const tarsk::Palette& p) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float margin = std::max(style.DisplaySafeAreaPadding.x, 4.0f);
    const float room = ImGui::GetMainViewport()->WorkSize.x - 2.0f * (margin + style.WindowPadding.x);
    const tarsk::fonts::FontId font{tarsk::fonts::PROPORTIONAL, 13.0f};
    // At most 32 times the font size, less when the screen is narrower, and never below one font
    // size, so a tiny window cannot give a zero or negative width. At scale 1, a work area 300
    // wide with margin 4 and padding 8 leaves 276, which is below 416 and is used.
    const float width = std::max(std::min(tarsk::pts(13.0f * 32.0f), room), tarsk::pts(13.0f));
    ImGui::BeginTooltip();
    for (const std::string& line : tarsk::paint::wrap({font, text, colour}, width))
        tarsk::text_in(font, colour, line);
    tarsk::text_in(font, p[Slot::text_weak], tr("Cliquer pour masquer", "Click to dismiss"));
    ImGui::EndTooltip();
}

// The status message as a frameless button; true when clicked.
bool status_button(const std::string& text, bool warning, const tarsk::Palette& p) {
    const tarsk::Rgba colour = warning ? p[Slot::warning] : p[Slot::accent];
    ImGui::PushID("trelvo_status_message");
    // The icon and text are drawn first because their size is known only afterwards. The cursor
    // then goes back to this point and an invisible button of that size is laid over them, so the
    // whole message takes the click.
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::BeginGroup();
    icon(warning ? "triangle-alert" : "info", colour);
    next();
    tarsk::text_coloured(text, colour);
    ImGui::EndGroup();
    const ImVec2 size = ImGui::GetItemRectSize();
    ImGui::SetCursorPos(start);
    const bool clicked =
        ImGui::InvisibleButton("##dismiss", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    if (ImGui::IsItemHovered()) status_tooltip(text, colour, p);
    ImGui::PopID();
    return clicked;
}

// The file being read: its share done and the button that stops it.
void open_progress(App& app, const tarsk::Palette& p) {
    const sys::jobs::Progress& progress = *app.pending_open->progress;
    next();
    tarsk::bar_separator();
    next();
    // The share's bar and figure keep one width from the first frame to the last, with or without a
    // share, so the cancel button stays under the pointer that aims at it.
    const bool english = sys::is_english();
    const auto share_label = [english](int percent) {
        return english ? fmt::format("{}%", percent) : fmt::format("{} %", percent);
    };
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float bar_w = tarsk::pts(140);
    float label_w = 0;
    {
        tarsk::fonts::Scope f(small_mono());
        // Measured with "100", the widest figure, in the font the figure is drawn with.
        label_w = ImGui::CalcTextSize(share_label(100).c_str()).x;
    }
    const float start_x = ImGui::GetCursorPosX();
    // A reader that does not say what it expects shows no share.
    if (progress.total.load() > 0) {
        const double share = progress.share();
        // The empty overlay text stops ImGui from writing its own percentage on the bar.
        ImGui::ProgressBar(static_cast<float>(share), ImVec2(bar_w, ImGui::GetTextLineHeight()), "");
        next();
        // The cast cuts off the decimals, so a share of 0.999 shows 99 and 100 appears only at a
        // full share.
        tarsk::text_in(small_mono(), p[Slot::text_secondary], share_label(static_cast<int>(share * 100.0)));
        next();
    }
    // An absolute position, counted from start_x, so the button lands in the same place even when
    // the block above drew nothing.
    ImGui::SetCursorPosX(start_x + bar_w + spacing + label_w + spacing);
    ImGui::PushID("trelvo_open_cancel");
    // Cancelling may drop the pending read that the progress reference belongs to, so nothing
    // after this call may use it.
    if (tarsk::icon_text_button(std::nullopt, tr("Annuler", "Cancel")).clicked) app.cancel_pending_open();
    if (ImGui::IsItemHovered()) hover_text(tr("Arrêter la lecture (Échap)", "Stop reading (Esc)"), p);
    ImGui::PopID();
}

}  // namespace

void identity_frame(App& app, const tarsk::Palette& p) {
    const std::string label = identity_text();
    const tarsk::fonts::FontId font{tarsk::fonts::PROPORTIONAL, 12.0f};
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float label_w = tarsk::paint::measure({font, label, {}}).x;
    const float total = tarsk::pts(92) + spacing + tarsk::pts(9) + spacing + label_w;
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    // Aligned to the right edge, but never moved back over what is already drawn. With the edge at
    // 1200 and a total of 300 it starts at 900; if the bar's content already reaches 950, it
    // starts there and runs past the edge.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - total));
    const float h = std::max(ImGui::GetContentRegionAvail().y, ImGui::GetFrameHeight());
    if (ImGui::BeginChild("##trelvo_appearance_row", ImVec2(tarsk::pts(92), h), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground)) {
        if (tarsk::zoom::control(app.appearance)) app.persist_prefs();
    }
    ImGui::EndChild();
    next();
    tarsk::bar_separator();
    next();
    tarsk::text_in(font, p[Slot::text_weak], label);
}

void status_bar(App& app, tarsk::Rgba highlight, const tarsk::Palette& p, bool english) {
    // Stays in force for every helper called below and is undone by the PopStyleVar at the end,
    // which all three branches must reach.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(tarsk::pts(4), ImGui::GetStyle().ItemSpacing.y));
    const bool reference_pick = std::any_of(app.windows.begin(), app.windows.end(),
                                            [](const plot_window::PlotWindow& w) { return w.datum_pick; });
    // Split mode comes first: if a window is also waiting for a reference click, its hints stay
    // hidden until split mode ends.
    if (app.cut_mode) {
        split_mode_hints(app, highlight);
    } else if (reference_pick) {
        reference_hints(highlight, p);
    } else {
        if (!app.session) {
            tarsk::text_coloured(
                tr("Aucune donnée — Fichier → Ouvrir fichier…", "No data — File → Open file…"),
                p[Slot::text_weak]);
        } else {
            tarsk::status_dot(p[Slot::accent]);
            next();
            tarsk::text_coloured(source_file_name(app.session->source), p[Slot::text_secondary]);
            next();
            tarsk::text_in(small_mono(), p[Slot::text_weak], size_text(*app.session, english));
            next();
            tarsk::bar_separator();
            next();
            tarsk::text_in(small_mono(), highlight, cursor_text(app.cursor, english));
        }
        if (app.error_text) {
            next();
            tarsk::bar_separator();
            next();
            icon("triangle-alert", p[Slot::error]);
            next();
            tarsk::text_coloured(*app.error_text, p[Slot::error]);
        }
        if (app.pending_open) open_progress(app, p);
        if (app.status) {
            next();
            tarsk::bar_separator();
            next();
            // A warning read and dismissed is not said again by the next install.
            if (status_button(*app.status, app.status_warning, p)) {
                // The text was passed by reference to status_button, so the status may be cleared
                // only after that call has returned.
                app.status.reset();
                app.start_notes.clear();
            }
        }
        identity_frame(app, p);
    }
    ImGui::PopStyleVar();
}

}  // namespace app::barres
