// The windows "Alias de canaux" and "Glossaire des canaux". Channel names and descriptions are
// outside text: drawn as plain text, never as a label or an id.
#include "app/channels/alias_glossaire.hpp"

#include <fmt/format.h>

#include "app/mod.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "plot_window/editeurs.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "widgets.hpp"

namespace app::alias {

using sys::tr;

namespace {

// The head row of an entry: remove, target name and whether the recording has it.
void entry_ui(const Recording& rec, AliasConfig& entry, std::size_t i, std::optional<std::size_t>& remove,
              bool& changed) {
    // The removal is only noted here. Erasing at once would shift the list while aliases_ui is
    // still walking it and about to draw this entry's candidates.
    if (draw::fenetres::button("\u00d7##remove_entry")) remove = i;
    draw::fenetres::hover(tr("Retirer l'entrée", "Remove entry"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(tarsk::pts(130));
    if (ImGui::InputText("##target", &entry.target)) changed = true;
    // Trimmed for the lookup only: the field keeps what was typed. A blank target gets no state
    // beside it.
    const std::string_view target = sys::base::trim(entry.target);
    if (target.empty()) return;
    ImGui::SameLine();
    // "Resolved" means that the recording holds a channel of exactly this name, whatever put it
    // there.
    if (recording::data::channel_index_exact(rec, target))
        draw::fenetres::text_palette(tr("résolu", "resolved"), 42);
    else
        draw::fenetres::weak(tr("— non résolu", "— unresolved"));
}

// The candidates of an entry: channel, slope, offset and remove, then "+ equivalent channel".
void add_candidate_ui(const Recording& rec, AliasConfig& entry, std::optional<std::size_t>& remove,
                      bool& changed) {
    for (std::size_t j = 0; j < entry.candidates.size(); ++j) {
        AliasCandidate& c = entry.candidates[j];
        // The index scopes the ids, so the fixed "##pick" and "##remove_candidate" stay distinct
        // from one candidate to the next.
        ImGui::PushID(static_cast<int>(j));
        if (draw::fenetres::button("\u00d7##remove_candidate")) remove = j;
        ImGui::SameLine();
        // Used twice: the picker receives it as the current choice, and its absence marks the name
        // as missing further down.
        const std::optional<std::size_t> current = recording::data::channel_index_exact(rec, c.channel);
        if (draw::fenetres::text_button("##pick", c.channel.empty()
                                                      ? tr("(choisir un canal…)", "(pick a channel…)")
                                                      : std::string_view(c.channel)))
            ImGui::OpenPopup("pick_popup");
        if (ImGui::BeginPopup("pick_popup")) {
            if (auto picked = draw::channel_picker(rec, current)) {
                // The name is stored and not the index, which holds for this recording only.
                c.channel = rec.channels[*picked].name;
                changed = true;
            }
            ImGui::EndPopup();
        }
        // A candidate without a channel is not called missing: its button already shows the prompt
        // to pick one.
        if (!c.channel.empty() && !current) {
            ImGui::SameLine();
            draw::fenetres::weak(tr("(absent)", "(missing)"));
        }
        ImGui::SameLine();
        if (plot_window::slope_row(c.scale)) changed = true;
        ImGui::SameLine();
        if (plot_window::offset_row(c.offset)) changed = true;
        ImGui::PopID();
    }
    // A new candidate starts as the identity: with slope 1 and offset 0, a source value of 12.5
    // stays 12.5. `changed` is left alone, since a candidate without a channel provides nothing
    // yet.
    if (draw::fenetres::button(
            tr("+ canal équivalent###add_candidate", "+ equivalent channel###add_candidate")))
        entry.candidates.push_back({"", 1.0, 0.0});
}

}  // namespace

void aliases_ui(const Recording* rec, std::vector<AliasConfig>& aliases, bool& changed) {
    if (!rec) {
        draw::fenetres::text(tr("Ouvrez d'abord un fichier.", "Open a file first."));
        return;
    }
    draw::fenetres::weak(
        tr("Si le canal cible n'existe pas dans le fichier, le premier équivalent présent est copié sous "
           "ce nom (valeur = pente × source + offset). gps_lat/gps_lng alimentent la carte GPS, "
           "acc_y/acc_x le diagramme G-G.",
           "If the target channel is missing from the file, the first matching equivalent is copied "
           "under that name (value = slope × source + offset). gps_lat/gps_lng feed the GPS map, "
           "acc_y/acc_x the G-G diagram."));
    ImGui::Separator();
    // Declared outside the loop because the entry is erased only once all the entries are drawn.
    std::optional<std::size_t> remove_entry;
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        entry_ui(*rec, aliases[i], i, remove_entry, changed);
        std::optional<std::size_t> remove_candidate;
        ImGui::PushID("alias_cands");
        ImGui::Indent();
        add_candidate_ui(*rec, aliases[i], remove_candidate, changed);
        ImGui::Unindent();
        ImGui::PopID();
        // Erased after this entry's candidates are drawn. With A, B, C and a click on B, index 1
        // goes and C takes its place in the next frame.
        if (remove_candidate && *remove_candidate < aliases[i].candidates.size()) {
            aliases[i].candidates.erase(aliases[i].candidates.begin() +
                                        static_cast<std::ptrdiff_t>(*remove_candidate));
            changed = true;
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    // Safe to shift the list here: no reference or index from the loop is used any more.
    if (remove_entry && *remove_entry < aliases.size()) {
        aliases.erase(aliases.begin() + static_cast<std::ptrdiff_t>(*remove_entry));
        changed = true;
    }
    // An empty entry does not set `changed` either; the first edit of its target does.
    if (draw::fenetres::button(tr("+ Ajouter une entrée###add_entry", "+ Add an entry###add_entry")))
        aliases.push_back(AliasConfig{});
}

void aliases_window(App& app, ImGuiContext* ctx) {
    (void)ctx;
    if (!app.aliases_open) return;
    // `open` goes to Begin, whose close button clears it, and is copied back to the app after End.
    bool open = true, changed = false;
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(560), tarsk::pts(420)), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(tr("Alias de canaux###channel_aliases", "Channel aliases###channel_aliases"), &open))
        aliases_ui(app.session ? &*app.session : nullptr, app.aliases, changed);
    ImGui::End();
    app.aliases_open = open;
    // Most of the cost lies below, so frames without an edit stop here.
    if (!changed) return;
    // Re-applied through the channel change, which re-attaches every panel's curves by name.
    app.apply_aliases();
    // After the aliases, so that the laps are computed with the channels these have just supplied.
    app.compute_laps();
}

}  // namespace app::alias

namespace app::glossaire {

using sys::tr;

namespace {

// The request shared by export and import. Both filter on JSON files, but only a save proposes a
// file name.
sys::platform::DialogRequest json_dialog(sys::platform::DialogRequest::Kind kind) {
    sys::platform::DialogRequest d;
    d.kind = kind;
    d.filters = {{"JSON", {"json"}}};
    if (kind == sys::platform::DialogRequest::Kind::Save) d.file_name = "glossaire.json";
    return d;
}

// Search field, export and import.
void glossary_ui(App& app, std::string& search) {
    // The field edits `search` in place, and glossary_help_ui builds its list afterwards, so
    // typing filters the rows in the same frame.
    ImGui::SetNextItemWidth(tarsk::pts(200));
    ImGui::InputTextWithHint("##glossary_search", tr("Rechercher…", "Search…"), &search);
    ImGui::SameLine();
    // The dialog of the system or the program's own chooser, the replace question before an export
    // onto a file that exists, as every save.
    if (draw::fenetres::button(tr("Exporter JSON…###glossary_export", "Export JSON…###glossary_export")))
        if (auto chosen = app.ask_path(json_dialog(sys::platform::DialogRequest::Kind::Save),
                                       ChooserPurpose::GlossaryExport))
            export_chosen(app, *chosen);
    ImGui::SameLine();
    // When ask_path returns no path, nothing is imported in this frame.
    if (draw::fenetres::button(tr("Importer JSON…###glossary_import", "Import JSON…###glossary_import")))
        if (auto chosen = app.ask_path(json_dialog(sys::platform::DialogRequest::Kind::Open),
                                       ChooserPurpose::GlossaryImport))
            import_chosen(app, *chosen);
}

// One name and its description field.
void glossary_row_ui(std::map<std::string, std::string>& glossary, const std::string& name) {
    // Taken before the Dummy moves the cursor on, since the name is painted over the space that
    // the Dummy reserves.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A fixed width for the name, so the description fields line up in one column however long the
    // names are.
    ImGui::Dummy(ImVec2(tarsk::pts(230), tarsk::pts(18)));
    // Long names are cut at 226 points of the 230, which leaves a gap of 4 before the field.
    ImGui::PushClipRect(at, ImVec2(at.x + tarsk::pts(226), at.y + tarsk::pts(18)), true);
    // Centres the line in the row: 18 pixels high with 14-pixel text puts it 2 pixels down.
    const ImVec2 text_at(at.x, at.y + (tarsk::pts(18) - ImGui::GetTextLineHeight()) * 0.5f);
    // The draw list takes plain characters, so a "##" inside a channel name is painted and not
    // read as the start of an id.
    ImGui::GetWindowDrawList()->AddText(text_at, ImGui::GetColorU32(ImGuiCol_Text), name.data(),
                                        name.data() + name.size());
    tarsk::paint::record_text(name, tarsk::paint::body_text_colour(), text_at);
    ImGui::PopClipRect();
    ImGui::SameLine();
    // Looked up with find, because operator[] would add an empty entry for each name that is
    // merely displayed.
    auto it = glossary.find(name);
    std::string text = it == glossary.end() ? std::string() : it->second;
    ImGui::SetNextItemWidth(-1.0f);
    // The field works on a copy, written back only in a frame where it changed. Blanking it
    // removes the entry, so a name known from the glossary alone leaves the list in the next
    // frame.
    if (ImGui::InputTextWithHint("##description", "description…", &text))
        set_description(glossary, name, std::move(text));
}

}  // namespace

void export_chosen(App& app, const std::filesystem::path& target) {
    if (auto done = export_glossary(target, app.glossary); !done) app.set_error(std::move(done.error()));
}

// The entry count of a successful import is not used; only the failure text goes further.
void import_chosen(App& app, const std::filesystem::path& source) {
    if (auto done = import_glossary(source, app.glossary); !done) app.set_error(std::move(done.error()));
}

void glossary_help_ui(App& app, const Recording* rec, std::map<std::string, std::string>& glossary,
                      std::string& search) {
    glossary_ui(app, search);
    draw::fenetres::weak(tr("La description s'affiche en infobulle au survol d'un canal.",
                            "The description shows as a tooltip when hovering a channel."));
    ImGui::Separator();
    // Built after the search field and the import buttons have run, so their effects show at once.
    // The list holds copies of the names, so rows stay valid when set_description erases an entry
    // while they are drawn.
    const std::vector<std::string> names = glossary_names(rec, glossary, search);
    // The rows scroll in a child of their own, so the search field and the buttons stay in place.
    ImGui::BeginChild("##glossary_rows", ImVec2(0, 0), false);
    // The clipper derives the visible rows from this one height, so every row must take exactly
    // that much. At 26 pixels a row, a list scrolled down by 260 has 10 rows above the visible
    // part.
    const float row_h = tarsk::pts(22) + ImGui::GetStyle().ItemSpacing.y;
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(names.size()), row_h);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            ImGui::PushID(i);
            const float y0 = ImGui::GetCursorPosY();
            glossary_row_ui(glossary, names[static_cast<std::size_t>(i)]);
            // Puts the cursor exactly one row below the start, whatever height the widgets took;
            // otherwise the rows would drift from the clipper's positions.
            ImGui::SetCursorPosY(y0 + row_h);
            ImGui::PopID();
        }
    }
    clipper.End();
    ImGui::EndChild();
}

// Edits go straight into app.glossary, so nothing has to be applied after End. With no session the
// recording is null and the described names alone are listed.
void glossary_window(App& app, ImGuiContext* ctx) {
    (void)ctx;
    if (!app.glossary_open) return;
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(560), tarsk::pts(460)), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(tr("Glossaire des canaux###channel_glossary", "Channel glossary###channel_glossary"),
                     &open))
        glossary_help_ui(app, app.session ? &*app.session : nullptr, app.glossary, app.glossary_search);
    ImGui::End();
    app.glossary_open = open;
}

}  // namespace app::glossaire
