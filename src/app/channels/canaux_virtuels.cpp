/*
 * Draws the virtual-channel editor with Dear ImGui and turns clicks into calls on the form and on
 * the save and delete actions. Each frame goes from the window to its body, which gets the channel
 * indices from analysis::vchan, draws the formula rows and computed buttons, applies a clicked
 * edit or delete, then draws the editor, its buttons and the insertable channels. The text fields
 * write straight into the VirtualChannelForm, so typed text lasts from one frame to the next.
 * Deletes and saves report a change through the return values.
 */
#include "app/channels/canaux_virtuels.hpp"

#include <optional>
#include <vector>

#include "analysis/vchan.hpp"
#include "app/channels/vchan_widgets.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace app::vchan {

namespace w = widgets;
using tarsk::pts;
using tarsk::theme::TextStyle;

namespace {

constexpr tarsk::Rgba error_colour{226, 93, 93, 255};

// Clicks are only noted in `edit` and `remove`: acting on them inside the loop could shift the
// channels while `formulas` still holds the old indices.
void formula_rows(const Recording& rec, const std::vector<std::size_t>& formulas,
                  std::optional<std::size_t>& edit, std::optional<std::size_t>& remove) {
    const tarsk::Rgba tint = w::icon_tint();
    tarsk::text_in(w::style_font(TextStyle::Small), w::strong_colour(),
                   sys::tr("À formule (éditables)", "Formula (editable)"));
    for (std::size_t k : formulas) {
        const Channel& c = rec.channels[k];
        // The buttons have the same names on every row, so the channel index is what keeps their
        // ImGui ids apart.
        ImGui::PushID(static_cast<int>(k));
        const tarsk::Response del = w::icon_button("trash-2", tint);
        w::tooltip(del, sys::tr("Supprimer", "Delete"));
        if (del.clicked) remove = k;
        ImGui::SameLine();
        const tarsk::Response ed = w::icon_button("pencil", tint);
        w::tooltip(ed, sys::tr("Modifier", "Edit"));
        if (ed.clicked) edit = k;
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        tarsk::text_coloured(channel_label(c), w::strong_colour());
        ImGui::SameLine();
        tarsk::text_in(w::style_font(TextStyle::Monospace), w::weak_colour(), "= " + c.formula.value_or(""));
        ImGui::PopID();
    }
}

void computed_buttons(VirtualChannelForm& form, const Recording& rec,
                      const std::vector<std::size_t>& computed) {
    ImGui::Dummy(ImVec2(0, pts(4)));
    tarsk::text_in(w::style_font(TextStyle::Small), w::strong_colour(),
                   sys::tr("Calculés (fusion, distance, recalage… — lecture seule)",
                           "Computed (fusion, distance, recal… — read-only)"));
    const auto font = w::style_font(TextStyle::Small);
    bool first = true;
    for (std::size_t k : computed) {
        const std::string label = channel_label(rec.channels[k]);
        // The width is measured with the label and font used for drawing, so the button wraps to a
        // new line exactly when it would not fit.
        w::wrap_before(first, w::button_size(label, font, false).x);
        first = false;
        ImGui::PushID(static_cast<int>(k));
        const tarsk::Response r = w::text_button("vchan_computed", std::nullopt, label, font, w::icon_tint());
        ImGui::PopID();
        w::tooltip(r, sys::tr("Cliquer pour insérer dans la formule", "Click to insert into the formula"));
        // Inserts the plain channel name, not the label, whose prefix and unit are for display
        // only.
        if (r.clicked) form.insert_channel_ref(rec.channels[k].name);
    }
}

void editor(VirtualChannelForm& form) {
    // EndTable may only be called when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("vchan_form", 2)) return;
    ImGui::TableSetupColumn("##vchan_form_label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("##vchan_form_field", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    tarsk::text_coloured(sys::tr("Nom", "Name"), tarsk::paint::body_text_colour());
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputText("##vchan_name", &form.name);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    tarsk::text_coloured(sys::tr("Unité", "Unit"), tarsk::paint::body_text_colour());
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(pts(80));
    ImGui::InputText("##vchan_unit", &form.unit);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    tarsk::text_coloured(sys::tr("Formule", "Formula"), tarsk::paint::body_text_colour());
    ImGui::TableSetColumnIndex(1);
    {
        // The monospace font covers the height computation as well as the field, so the two lines
        // are measured in the font they are typed in. With a line height of 16 and a vertical
        // padding of 3, the field is 38 high.
        tarsk::fonts::Scope mono(w::style_font(TextStyle::Monospace));
        const float h = ImGui::GetTextLineHeight() * 2 + ImGui::GetStyle().FramePadding.y * 2;
        ImGui::InputTextMultiline("##vchan_formula", &form.formula, ImVec2(-1.0f, h));
    }
    ImGui::EndTable();
}

void available_channels(VirtualChannelForm& form, const Recording& rec) {
    // ImGui takes the id from the part after "###", so the header stays open or closed when the
    // language changes its visible text.
    const std::string header = std::string(sys::tr("Canaux disponibles (cliquer pour insérer)",
                                                   "Available channels (click to insert)")) +
                               "###vchan_available";
    if (!ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) return;
    w::search_row(form.channel_search, sys::tr("Filtrer…", "Filter…"), "##vchan_channel_search");
    // The query is lower-cased here because matching_channel_names lower-cases only the channel
    // names.
    const std::vector<std::string> names =
        matching_channel_names(rec.channels, sys::base::lower(sys::base::trim(form.channel_search)));
    if (names.empty()) {
        tarsk::text_coloured(sys::tr("Aucun canal.", "No channel."), w::weak_colour());
        return;
    }
    const auto font = w::style_font(TextStyle::Monospace);
    std::vector<float> widths;
    float item_h = 0;
    for (const auto& n : names) {
        const ImVec2 s = w::button_size(n, font, false);
        widths.push_back(s.x);
        item_h = std::max(item_h, s.y);
    }
    // Leaves room for a scrollbar: without it, one that appears would narrow the rows and make
    // them wrap more than was counted.
    const float avail = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize;
    // The list is as high as its rows up to a cap, beyond which it scrolls. With pts at scale 1,
    // rows of 60 give 62 and rows of 200 give 140.
    const float height = std::min(pts(140), w::wrapped_height(widths, item_h, avail) + pts(2));
    if (ImGui::BeginChild("##vchan_available_list", ImVec2(0, height))) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            w::wrap_before(i == 0, widths[i]);
            // The position serves as id, since two channels may bear the same name.
            ImGui::PushID(static_cast<int>(i));
            if (w::text_button("vchan_available", std::nullopt, names[i], font, w::icon_tint()).clicked)
                form.insert_channel_ref(names[i]);
            ImGui::PopID();
        }
    }
    // Unlike EndTable, EndChild must be called whatever BeginChild returned.
    ImGui::EndChild();
}

}  // namespace

// `form.editing` selects the buttons: absent, a save adds a channel; present, it updates that one.
// "New" only empties the editor, so it reports no change to the recording.
bool save_form(VirtualChannelForm& form, Recording& rec) {
    const auto font = w::style_font(TextStyle::Button);
    bool changed = false;
    if (!form.editing) {
        if (w::text_button("vchan_save", "plus", sys::tr("Ajouter", "Add"), font, w::icon_tint()).clicked)
            changed = save_virtual_channel(form, rec);
    } else {
        if (w::text_button("vchan_save", "check", sys::tr("Mettre à jour", "Update"), font, w::icon_tint())
                .clicked)
            changed = save_virtual_channel(form, rec);
        ImGui::SameLine();
        if (w::text_button("vchan_new", std::nullopt, sys::tr("Nouveau", "New"), font, w::icon_tint())
                .clicked)
            form.reset();
    }
    return changed;
}

bool virtual_channels_ui(VirtualChannelForm& form, Recording& rec) {
    bool changed = false;
    // These indices hold only until a channel is deleted below; nothing uses them after that.
    const auto formulas = analysis::vchan::formula_channel_indices(rec);
    const auto computed = analysis::vchan::computed_channel_indices(rec);
    std::optional<std::size_t> edit, remove;
    if (!formulas.empty()) formula_rows(rec, formulas, edit, remove);
    if (formulas.empty() && computed.empty())
        tarsk::text_coloured(sys::tr("Aucun canal virtuel pour l'instant.", "No virtual channel yet."),
                             w::weak_colour());
    if (!computed.empty()) computed_buttons(form, rec, computed);
    // Loading comes before deleting because a deletion shifts the later indices: after channel 2
    // goes, the old index 5 would name another channel.
    if (edit) form.load_channel(rec, *edit);
    // The call stands left of `||` so that it runs whatever `changed` already holds.
    if (remove) changed = delete_virtual_channel(form, rec, *remove) || changed;

    ImGui::Separator();
    editor(form);
    // Drawn before the buttons, so an error raised by a click on save shows from the next frame
    // on.
    if (form.error) tarsk::text_coloured(form.error->now(), error_colour);
    // With the operands swapped, a deletion in this frame would skip save_form and its buttons
    // would not be drawn.
    changed = save_form(form, rec) || changed;
    if (w::text_button("vchan_reference", "book-open",
                       sys::tr("Référence complète des fonctions…", "Full function reference…"),
                       w::style_font(TextStyle::Button), w::icon_tint())
            .clicked)
        form.reference_open = true;
    ImGui::PushTextWrapPos(0.0f);
    tarsk::text_in(
        w::style_font(TextStyle::Small), w::weak_colour(),
        sys::tr("Canaux : nom exact, ou [nom] si espaces/symboles. Constantes : pi, e, g, time.",
                "Channels: exact name, or [name] if it has spaces/symbols. Constants: pi, e, g, time."));
    ImGui::PopTextWrapPos();
    available_channels(form, rec);
    return changed;
}

bool show_virtual_channels_window(VirtualChannelForm& form, ImGuiContext* ctx, Recording& rec) {
    if (!form.open) return false;
    // The context must be current before the ImGui calls below; a null one keeps whichever is
    // current.
    if (ctx) ImGui::SetCurrentContext(ctx);
    ImGui::SetNextWindowSize(ImVec2(pts(460), pts(420)), ImGuiCond_FirstUseEver);
    const std::string title = std::string(sys::tr("Canaux virtuels", "Virtual channels")) + "###vchan_window";
    bool changed = false;
    // The close button clears `form.open`, which stops the drawing from the next frame; the
    // editor's text is kept. A collapsed window skips the body and reports no change.
    if (ImGui::Begin(title.c_str(), &form.open)) changed = virtual_channels_ui(form, rec);
    // End must match Begin even when Begin returned false.
    ImGui::End();
    return changed;
}

}  // namespace app::vchan
