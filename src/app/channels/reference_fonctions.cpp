/*
 * Draws a searchable window of function descriptions for virtual channels, in French or English.
 * The window function owns the frame, the search row and the scrolling list, and passes the
 * normalised query to the content function, which shows the matching entries under their section
 * titles. The open flag and the search text live in the form, so they last from one frame to the
 * next.
 */
#include "app/channels/reference_fonctions.hpp"

#include "app/channels/vchan_widgets.hpp"
#include "imgui.h"
#include "system/lang.hpp"

namespace app::vchan {

namespace w = widgets;
using tarsk::pts;
using tarsk::theme::TextStyle;

void function_reference_ui(std::string_view lower_query, tarsk::Rgba syntax_colour) {
    const auto& sections = reference_sections();
    const auto matches = match_reference(lower_query);
    const tarsk::fonts::FontId mono = w::style_font(TextStyle::Monospace);
    const tarsk::fonts::FontId syntax_font = tarsk::fonts::mono_medium(mono.size);
    const tarsk::fonts::FontId small = w::style_font(TextStyle::Small);
    // Zero wraps text at the right edge of the window; the pop at the end must match it.
    ImGui::PushTextWrapPos(0.0f);
    for (const ReferenceMatch& m : matches) {
        // Matches hold positions, not copies, so they are valid only for the section list they
        // were made from.
        const ReferenceSection& s = sections[m.section];
        ImGui::Dummy(ImVec2(0, pts(8)));
        tarsk::text_in(tarsk::fonts::medium(14.0f), w::strong_colour(),
                       sys::is_english() ? s.title_en : s.title_fr);
        ImGui::Separator();
        for (std::size_t e : m.entries) {
            const ReferenceEntry& entry = s.entries[e];
            tarsk::text_in(syntax_font, syntax_colour, entry.syntax);
            tarsk::text_in(small, tarsk::paint::body_text_colour(), sys::is_english() ? entry.en : entry.fr);
            if (!entry.example.empty())
                tarsk::text_in(mono, w::weak_colour(), std::string("\u2192 ") + std::string(entry.example));
            ImGui::Dummy(ImVec2(0, pts(6)));
        }
    }
    if (matches.empty()) tarsk::text_coloured(sys::tr("Aucun résultat.", "No results."), w::weak_colour());
    ImGui::PopTextWrapPos();
}

void show_function_reference_window(VirtualChannelForm& form, ImGuiContext* ctx) {
    if (!form.reference_open) return;
    // When a context is given it must be made current before the first ImGui call below.
    if (ctx) ImGui::SetCurrentContext(ctx);
    ImGui::SetNextWindowSize(ImVec2(pts(560), pts(560)), ImGuiCond_FirstUseEver);
    // Dear ImGui takes the id from the part starting at "###", so the window keeps its place and
    // size when the language changes the visible title.
    const std::string title = std::string(sys::tr("Canaux virtuels — référence des fonctions",
                                                  "Virtual channels — function reference")) +
                              "###vchan_reference";
    // Passing the flag gives the window a close button that clears it, and the next call then
    // returns at once.
    if (ImGui::Begin(title.c_str(), &form.reference_open)) {
        w::search_row(form.reference_search, sys::tr("Rechercher (nom, mot-clé)…", "Search (name, keyword)…"),
                      "##vchan_reference_search");
        ImGui::Separator();
        if (ImGui::BeginChild("##vchan_reference_list", ImVec2(0, 0)))
            function_reference_ui(reference_query(form.reference_search), tarsk::Rgba{109, 168, 242, 255});
        // EndChild and End are called whatever the begin calls returned, as Dear ImGui requires.
        ImGui::EndChild();
    }
    ImGui::End();
}

}  // namespace app::vchan
