// Compare mode in the application: the compared files, the compare list, the deltas, the
// alignment and the compare panel.
#include "app/compare/comparaison.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "analysis/gps_accel.hpp"
#include "app/app_jobs.hpp"
#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "app/regles.hpp"
#include "app/widgets/petits_outils_ui.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "paint.hpp"
#include "plot_window/editeurs.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/scheduling.hpp"
#include "plot_window/time_graph/compare.hpp"
#include "system/i18n.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace app {

using sys::tr;

// Names come out in the order of `compare_files`, so position n here is the file that a
// CompareEntry with `file == n` points at.
std::vector<std::string> App::compared_file_names() const {
    std::vector<std::string> out;
    for (const ComparedFile& f : compare_files) out.push_back(f.label);
    return out;
}

// Gathers views, not copies, of the session, its laps and the compared files; the label is the one
// member that owns its text. The result must be used before `session`, `laps` or `compare_files`
// changes, so callers build a new one each time.
comparaison::Sources App::compare_sources() const {
    comparaison::Sources s;
    // With no recording open, the pointer is null and the label empty; compared files can still be
    // listed.
    s.current = session ? &*session : nullptr;
    s.current_label = session ? comparaison::file_label(session->source) : std::string();
    s.current_laps = laps;
    s.files = compare_files;
    return s;
}

void App::toggle_compared(const CompareKey& key) {
    // The palette's first eight colours are handed over as a span. The counter grows with each
    // addition and is taken modulo 8, so the ninth entry added gets the first colour again.
    // `offset_drag` goes in by reference because removing an entry shifts the index it holds.
    const auto& colours = tarsk::theme::current_palette().colours;
    comparaison::toggle_compared(compare_list, compare_colour_next, key,
                                 std::span<const tarsk::Rgba>(colours.data(), 8), offset_drag);
}

std::optional<DeltaRef> App::delta_reference() const {
    return comparaison::delta_reference(compare_list, delta_ref_mode, chosen_delta_ref, compare_sources());
}

// Overlays are rebuilt from the list on each call, with the dragged entry passed as the selected
// one. Without a ticked lap there is no delta reference, and the overlays are then built with none
// marked.
std::vector<plot_window::CompareOverlay> App::compare_overlays() const {
    if (!compare_mode || !session) return {};
    const std::optional<DeltaRef> ref = delta_reference();
    std::vector<plot_window::CompareOverlay> out = comparaison::build_overlays(
        true, compare_list, offset_drag, ref ? std::optional(ref->entry) : std::nullopt, compare_sources());
    // A compared graph on a distance axis places the cursor at a distance: every source is read
    // where it reached that distance.
    if (const plot_window::PlotWindow* g = distance_graph())
        plot_window::place_by_distance(out, *g->cursor_distance, g->overlay_maps);
    return out;
}

// Returns the first open window whose cursor is placed by distance, or null when there is none. A
// non-null result guarantees that `cursor_distance` holds a value, which `compare_overlays` relies
// on when it dereferences it. The pointer goes into `windows`, so it must not be kept across an
// insertion there.
const plot_window::PlotWindow* App::distance_graph() const {
    for (const plot_window::PlotWindow& w : windows)
        if (w.open && w.cursor_distance) return &w;
    return nullptr;
}

// Everything that refers to a compared file by index goes together with the files: list, drag
// target and pending video choice. A load still running loses its receiver here, so its result is
// not added later.
void App::reset_comparison() {
    compare_files.clear();
    compare_list.clear();
    compare_colour_next = 0;
    offset_drag.reset();
    compare_key.clear();
    pending_compare.reset();
    pending_compare_video_choice.reset();
}

// Removing a file shifts every later file down by one, so each stored file index has to be
// dropped, lowered or left alone. An index out of range changes nothing.
void App::remove_compared_file(std::size_t i) {
    if (i >= compare_files.size()) return;
    // Goes from the back so that an erase does not move entries still to be visited. With i = 1
    // and entries on the current recording, file 1 and file 2: the last one becomes file 1 and is
    // not looked at again, the middle one is erased, and the first is kept.
    for (std::size_t k = compare_list.size(); k-- > 0;) {
        CompareEntry& e = compare_list[k];
        if (!e.file || *e.file < i) continue;
        if (*e.file > i) {
            --*e.file;
            continue;
        }
        compare_list.erase(compare_list.begin() + static_cast<std::ptrdiff_t>(k));
        // `offset_drag` is an index into the list, not a file index, so it follows each erased
        // entry: off when its own entry goes, one less when an earlier one does. A drag on entry 3
        // becomes 2 after entry 1 is erased.
        if (offset_drag && *offset_drag == k)
            offset_drag.reset();
        else if (offset_drag && *offset_drag > k)
            --*offset_drag;
    }
    // The chosen reference is a key with a file index of its own, so it needs the same shift. A
    // key on the current recording has no file index and stays as it is.
    if (chosen_delta_ref && chosen_delta_ref->file) {
        if (*chosen_delta_ref->file == i)
            chosen_delta_ref.reset();
        else if (*chosen_delta_ref->file > i)
            --*chosen_delta_ref->file;
    }
    // The video question still waiting for an answer also names its file by index.
    if (pending_compare_video_choice) {
        if (pending_compare_video_choice->first == i)
            pending_compare_video_choice.reset();
        else if (pending_compare_video_choice->first > i)
            --pending_compare_video_choice->first;
    }
    // The file goes last, once nothing in the list, the chosen reference or the pending choice
    // still refers to it.
    compare_files.erase(compare_files.begin() + static_cast<std::ptrdiff_t>(i));
    compare_key.clear();  // the file indices of the key no longer mean the same files
    compare_refresh();
}

void App::add_compared_file_dialog() {
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Open;
    req.filters = {{tr("Données et vidéos (CSV, PDS, MAT, ZIP, ZTX, QRN, 360, MP4, VBO)",
                       "Data and video (CSV, PDS, MAT, ZIP, ZTX, QRN, 360, MP4, VBO)"),
                    {"csv", "pds", "mat", "zip", "ztx", "qrn", "360", "mp4", "mov", "lrv", "vbo", "avi"}}};
    // Loading starts here when `ask_path` gives a path at once; the purpose passed along tells the
    // chooser that the path is meant for the comparison.
    if (auto chosen = ask_path(req, ChooserPurpose::Compare)) start_compare_add(std::move(*chosen));
}

// Starts reading the file in a job and returns without waiting; `poll_compare_add` collects the
// result. Storing the new load replaces any earlier one in `pending_compare`, so one load at most
// is followed at a time.
void App::start_compare_add(std::filesystem::path path) {
    std::error_code ec;
    // The path is made absolute and its "." and ".." parts are folded by text alone. If the
    // absolute path can't be worked out, the path is kept as given.
    if (std::filesystem::path abs = std::filesystem::absolute(path, ec); !ec) path = abs.lexically_normal();
    set_status(sys::in_both([&] {
        return fmt::format(fmt::runtime(tr("Chargement de « {} »…", "Loading \u201c{}\u201d…")),
                           comparaison::file_label(path.string()));
    }));
    status_warning = false;
    // The job captures its own copy of the path, since the original is moved into
    // `pending_compare` below. The second function turns a failure message of the job into an
    // error outcome, so both kinds of end reach the same handler.
    sys::jobs::Receiver<OpenOutcome> rx = sys::jobs::spawn<OpenOutcome>(
        [path](const sys::jobs::Sender<OpenOutcome>& tx) { tx.send(read_compared(path)); },
        [](sys::Bilingual what) { return OpenOutcome(std::unexpected(std::move(what))); });
    pending_compare = PendingCompare{std::move(path), std::move(rx)};
}

// Returns true while the job has not answered, and false when nothing is pending or when this call
// has just dealt with the answer.
bool App::poll_compare_add() {
    if (!pending_compare) return false;
    sys::jobs::Polled<OpenOutcome> polled = pending_compare->result.try_recv();
    if (std::holds_alternative<sys::jobs::Empty>(polled)) return true;
    // The pending load is taken out before its outcome is handled, so the state already reads as
    // idle when `finish_compare_add` runs. The loading message is cleared for success and failure
    // alike.
    PendingCompare done = std::move(*pending_compare);
    pending_compare.reset();
    status.reset();
    // An answer that is neither empty nor an outcome means the job ended without a result; it is
    // reported as an error that carries the path.
    if (auto* outcome = std::get_if<OpenOutcome>(&polled))
        finish_compare_add(done.path, std::move(*outcome));
    else
        finish_compare_add(done.path, std::unexpected(sys::either(done.path.string())));
    return false;
}

// A failed read shows its error and adds nothing. On success the parts of the outcome are moved
// into a new ComparedFile, and any earlier error text is cleared.
void App::finish_compare_add(const std::filesystem::path& path, OpenOutcome outcome) {
    if (!outcome) {
        set_error(
            sys::in_both([] { return tr("Comparaison :", "Comparison:"); }).append(outcome.error(), " "));
        return;
    }
    ComparedFile f;
    f.recording = std::move(outcome->recording);
    f.label = comparaison::file_label(path.string());
    f.meta = formats::filemeta::probe_file_meta(path.string());
    f.video = std::move(outcome->video);
    add_compared_file(std::move(f));
    error_text.reset();
    // Several videos paired with it by its folder's link file: the user says which.
    if (outcome->linked_videos.size() >= 2) {
        // The video found through the link, if there is one, is passed along with the candidates.
        // It stays empty when the link lookup gave any other result.
        std::optional<VideoLink> own;
        if (outcome->linked)
            if (const auto* found = std::get_if<recording::qrn::LinkedVideoFound>(&*outcome->linked))
                own = found->link;
        // The file has just been appended, so its index is the last one. `remove_compared_file`
        // keeps this index in step if files are removed before the user answers.
        pending_compare_video_choice = {
            compare_files.size() - 1,
            ::folder::analyse_dossier::make_video_choice(::folder::analyse_dossier::file_name_text(path),
                                                         std::move(outcome->linked_videos), std::move(own))};
    }
}

// The order matters: the channels are first prepared like those of the current recording, then
// distance is computed from the prepared channels, and laps are computed once the file is in the
// list. Without a session the preparation is skipped.
void App::add_compared_file(ComparedFile f) {
    if (session) comparaison::prepare_compared_recording(f.recording, *session);
    // A file that brings its own "distance" channel keeps it. Otherwise one is added in metres,
    // and if it can't be computed the file is still added without it.
    if (!recording::data::channel_index_exact(f.recording, "distance"))
        if (auto d = canaux_calcules::compute_distance(f.recording))
            recording::data::upsert_channel(f.recording, "distance", std::move(d->second),
                                            std::move(d->first), "m");
    compare_files.push_back(std::move(f));
    compute_laps();
}

void App::clear_comparison_deltas() {
    std::vector<Recording*> recs;
    for (ComparedFile& f : compare_files) recs.push_back(&f.recording);
    // The compared files first: the current recording's change re-matches the curves.
    (void)comparaison::remove_comparison_deltas(recs);
    if (!session) return;
    // The one-element array makes the current recording the first target, the one whose loss of a
    // channel sets the returned bool. That is how `change_channels` learns whether anything
    // changed.
    change_channels([&](Recording& rec) {
        Recording* one[] = {&rec};
        return comparaison::remove_comparison_deltas(one);
    });
}

// Brings the delta channels in line with the compare list. The work is skipped while the key text
// of all inputs is the same, so repeated calls cost little more than building that text.
void App::compare_refresh() {
    const comparaison::Sources src = compare_sources();
    std::string key =
        comparaison::compare_key_text(compare_mode && session, delta_ref_mode, compare_list, src);
    if (key == compare_key) return;
    // Stored before the work is done, so an early return or a refused channel is not tried again
    // until an input changes.
    compare_key = std::move(key);
    // With compare mode off or no lap ticked there is no reference, and deltas left from before
    // are removed.
    const std::optional<DeltaRef> ref = compare_mode ? delta_reference() : std::nullopt;
    if (!ref) {
        clear_comparison_deltas();
        return;
    }
    const CompareEntry& ref_entry = compare_list[ref->entry];
    // The reference's recording, copied: the writes below may move the channels it points into.
    const Recording* ref_source = comparaison::source_recording(src, ref_entry.file);
    if (!ref_source || !session) return;
    const Recording reference = *ref_source;
    // Picks the ticked laps of one source in list order, leaving out whole-file entries and lap
    // indices past the end. With entries (current, lap 2), (file 0, lap 1) and (current, whole),
    // the current recording gives lap 2 alone.
    auto compared_laps = [&](std::optional<std::size_t> file, std::span<const Lap> source_laps) {
        std::vector<Lap> out;
        for (const CompareEntry& e : compare_list)
            if (e.file == file && e.lap && *e.lap < source_laps.size()) out.push_back(source_laps[*e.lap]);
        return out;
    };
    comparaison::Refused refused;
    std::vector<comparaison::DeltaTarget> files;
    // Marks the files that have at least one entry, so each becomes a target once however many of
    // its laps are ticked. A file ticked only as a whole is a target with an empty list of
    // compared laps.
    std::vector<bool> named(compare_files.size(), false);
    for (const CompareEntry& e : compare_list)
        if (e.file && *e.file < compare_files.size()) named[*e.file] = true;
    for (std::size_t i = 0; i < compare_files.size(); ++i)
        if (named[i])
            files.push_back({&compare_files[i].recording, compare_files[i].laps,
                             compared_laps(i, compare_files[i].laps)});
    // The targets hold pointers and spans into `compare_files`, which must not grow or shrink
    // until this call returns.
    auto more = comparaison::compute_comparison_deltas(files, reference, ref->lap);
    refused.insert(refused.end(), more.begin(), more.end());
    // The current recording goes through `change_channels` as a target of its own, against the
    // same copied reference. Without laps it is not a target at all.
    if (!laps.empty()) {
        change_channels([&](Recording& rec) {
            comparaison::DeltaTarget t{&rec, laps, compared_laps(std::nullopt, laps)};
            auto r = comparaison::compute_comparison_deltas(std::span(&t, 1), reference, ref->lap);
            refused.insert(refused.end(), r.begin(), r.end());
            return true;
        });
    }
    rebuild_selected_laps_view();  // the curves' series follow the new values
    // Several recordings may refuse the same name, and `std::unique` drops only neighbours, hence
    // the sort first. "delta_t", "delta_gps", "delta_t" ends as « delta_gps », « delta_t ».
    if (!refused.empty()) {
        std::sort(refused.begin(), refused.end());
        refused.erase(std::unique(refused.begin(), refused.end()), refused.end());
        std::string names;
        for (const std::string& n : refused)
            names += (names.empty() ? "\u00ab " : ", \u00ab ") + n + " \u00bb";
        push_status(sys::in_both([&] {
                        return fmt::format(
                            fmt::runtime(tr(
                                "{} : le fichier a déjà un canal de ce nom, le canal calculé n'est pas créé.",
                                "{}: the file already has a channel of that name, the computed channel is "
                                "not created.")),
                            names);
                    }),
                    true);
    }
}

// Entry 0 is what the others are aligned onto, so it is never moved itself. On failure the entry
// keeps its offset and the reason is shown.
void App::align_compared(std::size_t i) {
    if (i == 0 || i >= compare_list.size()) return;
    // The alignment uses the channels currently shown in the time windows; without a session the
    // list of names stays empty.
    std::vector<std::string> names;
    if (session) names = comparaison::displayed_time_channels(windows, *session);
    const auto x = comparaison::align_entry(compare_list, i, compare_sources(), names);
    if (!x) {
        set_error(sys::in_both([&] { return comparaison::align_error_text(x.error()); }));
        return;
    }
    compare_list[i].offset = *x;
    error_text.reset();
}

// Carries out what the panel collected while it was drawn. The list is not changed during drawing
// because the rows use indices into it.
void App::apply_compare_requests(CompareRequests req) {
    for (const CompareKey& k : req.toggles) toggle_compared(k);
    // A NaN or infinite offset is ignored, as it would spread to every time computed from it.
    for (const auto& [i, offset] : req.offset_edits)
        if (i < compare_list.size() && std::isfinite(offset)) compare_list[i].offset = offset;
    // Picking a reference lap also switches the rule to Chosen; under the other two modes the pick
    // would not count.
    if (req.chosen_ref) {
        chosen_delta_ref = req.chosen_ref;
        delta_ref_mode = DeltaRefMode::Chosen;
    }
    if (req.drag_change) {
        // Switching off needs no index check, since it clears the target whatever it was.
        const auto [on, i] = *req.drag_change;
        if (!on)
            offset_drag.reset();
        else if (i < compare_list.size())
            offset_drag = i;
    }
    // Alignments come last, so they start from the offsets typed in the same frame.
    for (std::size_t i : req.align_requests) align_compared(i);
}

// Shows the delta channels as curves, using one window for them however often it is called.
void App::open_delta_window() {
    if (!session) return;
    std::vector<std::size_t> found;
    // Either channel may be missing; those found keep this order, which also decides their
    // colours. If only "delta_gps" exists, it takes the first colour.
    for (const char* name : {"delta_t", "delta_gps"})
        if (auto i = recording::data::channel_index_exact(*session, name)) found.push_back(*i);
    if (found.empty()) {
        set_error(sys::in_both([] {
            return tr("Pas encore d'écart calculé : cochez au moins un tour.",
                      "No delta computed yet: tick at least one lap.");
        }));
        return;
    }
    const auto colours = plot_window::series_colors();
    std::vector<plot_window::Curve> curves;
    for (std::size_t k = 0; k < found.size(); ++k) {
        curves.push_back(plot_window::Curve::make(found[k], colours[k % 8]));
        curves.back().refresh(*session);
    }
    const std::string title = tr("Écart au tour de référence", "Delta to reference lap");
    // The window is recognised by its shown title in the current language, closed windows
    // included. A match gets new curves and is opened again, so its earlier curves are replaced.
    for (plot_window::PlotWindow& w : windows)
        if (plot_window::ouverture::shown_title(w.title) == title) {
            w.curves = std::move(curves);
            w.open = true;
            return;
        }
    windows.emplace_back(next_window_id++, title, std::move(curves), YLayout{});
}

}  // namespace app

// ---- The compare panel ----------------------------------------------------------------------

namespace app::comparaison {

namespace {

ImU32 im(tarsk::Rgba c) {
    return tarsk::to_imgui(c);
}

void hover_text(const char* text) {
    if (ImGui::IsItemHovered()) tarsk::tooltip_text(text);
}

// The row's tick box of an entry key.
bool ticked(const std::vector<CompareEntry>& list, const CompareKey& key, std::size_t& index) {
    // `index` is written only on a match, so callers must read it only after true. Toggling by key
    // keeps one entry per key, so the first match is the one.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].key() == key) {
            index = i;
            return true;
        }
    return false;
}

}  // namespace

// Writes the mode at once instead of through CompareRequests: it holds no index into the list, so
// changing it while drawing disturbs no row.
void delta_reference_ui(DeltaRefMode& mode) {
    ImGui::TextUnformatted(tr("Écarts vs", "Delta vs"));
    struct Choice {
        DeltaRefMode value;
        const char* text;
        const char* hover;
    };
    const Choice choices[] = {
        {DeltaRefMode::Fastest, tr("le plus rapide", "fastest"),
         tr("Écarts mesurés face au tour le plus rapide des sélections : où ai-je perdu ?",
            "Deltas measured against the fastest selected lap: where did I lose?")},
        {DeltaRefMode::First, tr("le premier", "first"),
         tr("Écarts mesurés face à la première sélection cochée : qu'ai-je changé depuis ?",
            "Deltas measured against the first ticked selection: what changed since?")},
        {DeltaRefMode::Chosen, tr("au choix", "chosen"),
         tr("Écarts mesurés face au tour que vous désignez : cliquez le « Δréf » de la sélection voulue, "
            "dans la liste ci-dessous.",
            "Deltas measured against the lap you designate: click the \u201c\u0394ref\u201d of the wanted "
            "selection, in the list below.")},
    };
    for (const Choice& c : choices) {
        ImGui::SameLine();
        ImGui::PushID(static_cast<int>(c.value));
        // The size is given because a selectable would otherwise fill the rest of the line and
        // leave no room for the next choice.
        if (ImGui::Selectable(c.text, mode == c.value, 0, ImGui::CalcTextSize(c.text))) mode = c.value;
        ImGui::PopID();
        hover_text(c.hover);
    }
}

// The side of the panel's icon buttons, taller than a tick box.
float offset_icon_side() {
    return std::max(tarsk::pts(20), tarsk::pts(13) + ImGui::GetStyle().FramePadding.y);
}

// Where the pieces of a ticked row's panel go after its tick box (the last item), laid out for the
// widest form the row can take (the crosshair and "Δréf"), so that a row takes the same room ticked
// or not: each piece on the current line while it fits in the window, else at the start of the
// next line, under the tick box's text when there is room there.
struct PanelLayout {
    std::vector<ImVec2> at;  // each piece's top left: dot, offset, drag button, crosshair or "réf", "Δréf"
    ImVec2 row_min{};
    float height = 0;  // the whole row's
};

// Shared by the layout and the drawing, so the measured width is that of the text really drawn.
const char* delta_ref_text() {
    return tr("\u0394r\u00e9f", "\u0394ref");
}

// Reads the rectangle of the last item, so it must be called straight after the tick box, before
// anything else is submitted.
PanelLayout panel_layout(bool lap) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const float side = offset_icon_side();
    const float limit = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // The fourth width is the larger of the icon and the "réf" text, so the first entry and the
    // later ones take the same room. The fifth piece exists for laps only, so `at[4]` must not be
    // read for a whole file.
    std::vector<float> widths{tarsk::pts(12), tarsk::pts(54), side,
                              std::max(side, ImGui::CalcTextSize(tr("réf", "ref")).x)};
    if (lap) widths.push_back(ImGui::CalcTextSize(delta_ref_text()).x);
    PanelLayout out;
    out.row_min = ImGui::GetItemRectMin();
    // A tick box is a square of the frame's height followed by the inner spacing, so this is where
    // its text begins.
    const float indent = ImGui::GetFrameHeight() + st.ItemInnerSpacing.x;
    float x = ImGui::GetItemRectMax().x, y = out.row_min.y;
    for (const float w : widths) {
        // Say the limit is 200, the box spans 10 to 100, the spacing is 8 by 4, the side 20 and
        // the indent 24. The dot lands at 108 and the offset at 128, ending at 182. The drag
        // button would end at 210, so it moves down 24 to x = 34, and the next piece follows at
        // 62. The row is then 44 high.
        if (x + st.ItemSpacing.x + w <= limit) {
            x += st.ItemSpacing.x;
        } else {
            y += side + st.ItemSpacing.y;
            x = out.row_min.x + (out.row_min.x + indent + w <= limit ? indent : 0.0f);
        }
        out.at.push_back({x, y});
        x += w;
    }
    out.height = y + side - out.row_min.y;
    return out;
}

// The layout cursor under the row, whatever was drawn in it.
void end_row(const PanelLayout& l) {
    // Going back to the row's start and reserving its full height makes the next row begin at the
    // same place whether pieces were drawn or not.
    ImGui::SetCursorScreenPos(l.row_min);
    ImGui::Dummy({0, l.height});
}

// Draws one ticked row's pieces at the places worked out by `panel_layout`. The entry itself is
// const here; each click or edit is added to `req` with the entry's index or key.
void time_offset_panel(std::size_t i, const std::vector<CompareEntry>& list, std::optional<std::size_t> drag,
                       const std::optional<CompareKey>& chosen, CompareRequests& req) {
    const CompareEntry& e = list[i];
    const tarsk::Palette& p = tarsk::theme::current_palette();
    const PanelLayout l = panel_layout(e.lap.has_value());
    ImGui::PushID(static_cast<int>(i));
    ImGui::SetCursorScreenPos(l.at[0]);
    {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float s = tarsk::pts(12), h = ImGui::GetFrameHeight();
        ImGui::Dummy({s, h});
        ImGui::GetWindowDrawList()->AddCircleFilled({at.x + s * 0.5f, at.y + h * 0.5f}, tarsk::pts(5),
                                                    im(e.colour));
    }
    // The field edits a copy; the list gets the new value when the requests are applied.
    double offset = e.offset;
    ImGui::SetCursorScreenPos(l.at[1]);
    // Shown localised; a typed number may use either decimal separator.
    if (draw::drag_number("cmp_offset" + std::to_string(i), offset,
                          {0.01, std::nullopt, std::nullopt, " s", 54.0f}) &&
        std::isfinite(offset))
        req.offset_edits.emplace_back(i, offset);
    hover_text(tr("Décalage temporel de cette sélection (tous canaux)",
                  "Time offset of this selection (all channels)"));
    // False when nothing is being dragged, as an empty optional equals no index. A click then asks
    // for the opposite state, so the same button starts and stops the drag.
    const bool dragging = drag == i;
    ImGui::SetCursorScreenPos(l.at[2]);
    if (tarsk::icon_button("move-horizontal",
                           dragging ? p[tarsk::Slot::accent] : p[tarsk::Slot::text_secondary])
            .clicked)
        req.drag_change = std::pair{!dragging, i};
    hover_text(tr("Décaler à la souris : glisser horizontalement dans une fenêtre temps",
                  "Offset with the mouse: drag horizontally in a time window"));
    ImGui::SetCursorScreenPos(l.at[3]);
    // The first entry is the one the others are aligned onto, so it shows a label where the others
    // have the button.
    if (i >= 1) {
        if (tarsk::icon_button("crosshair", p[tarsk::Slot::text_secondary]).clicked)
            req.align_requests.push_back(i);
        hover_text(tr("Recalage automatique (moindres carrés) sur la référence, d'après les canaux affichés",
                      "Automatic least-squares alignment onto the reference, using the displayed channels"));
    } else {
        tarsk::text_coloured(tr("réf", "ref"), e.colour);
        hover_text(tr("Référence du recalage (1ʳᵉ sélection cochée)",
                      "Alignment reference (first checked selection)"));
    }
    // The same condition was given to `panel_layout`, which is what makes the fifth place exist. A
    // whole file can't be picked as delta reference.
    if (e.lap) {
        ImGui::SetCursorScreenPos(l.at[4]);
        const bool is_ref = chosen && *chosen == e.key();
        if (draw::fenetres::selectable(delta_ref_text(), is_ref)) req.chosen_ref = e.key();
        hover_text(
            is_ref
                ? tr("Référence des écarts : son delta vaut zéro, les autres se mesurent par rapport à elle.",
                     "Delta reference: its own delta reads zero, the others are measured against it.")
                : tr("Prendre ce tour comme référence des écarts.", "Take this lap as the delta reference."));
    }
    ImGui::PopID();
    end_row(l);
}

// The spans and the metadata pointer look into the App's own data, so rows are built anew each
// frame and must not outlive a change to the file list.
struct FileRow {
    std::optional<std::size_t> file;
    std::string label;
    std::span<const Lap> laps;
    const formats::filemeta::FileMeta* meta = nullptr;
};

void files_table_ui(const FileRow& row, const App& app, CompareRequests& req) {
    std::size_t index = 0;
    const CompareKey whole{row.file, std::nullopt};
    // The tick box works on this local copy; a click only queues the key.
    bool on = ticked(app.compare_list, whole, index);
    // The section above is titled with the file's name: this row ticks the file as a whole.
    if (draw::fenetres::checkbox(tr("Fichier entier###whole", "Whole file###whole"), &on))
        req.toggles.push_back(whole);
    // Asks the list again instead of trusting `on`, which a click has just flipped. A newly ticked
    // row has no entry or index yet, so its panel appears in the next frame.
    if (ticked(app.compare_list, whole, index))
        time_offset_panel(index, app.compare_list, app.offset_drag, app.chosen_delta_ref, req);
    else
        end_row(panel_layout(false));
    if (row.meta) {
        const std::string summary = metadata_summary(*row.meta);
        if (!summary.empty()) {
            ImGui::TextDisabled("%s", summary.c_str());
            if (ImGui::IsItemHovered()) tarsk::tooltip_text(metadata_tooltip(*row.meta));
        }
    }
    if (row.laps.empty()) {
        ImGui::TextDisabled("%s", tr("(pas de tours — Séance → Laps)", "(no laps — Session → Laps)"));
        return;
    }
    for (std::size_t l = 0; l < row.laps.size(); ++l) {
        const CompareKey key{row.file, l};
        bool lap_on = ticked(app.compare_list, key, index);
        // Laps may have the same text, so the lap number keeps their tick boxes apart.
        ImGui::PushID(static_cast<int>(l));
        const std::string text = lap_tick_text(row.laps[l], row.laps.size()) + "##lap";
        if (draw::fenetres::checkbox(text.c_str(), &lap_on)) req.toggles.push_back(key);
        ImGui::PopID();
        if (ticked(app.compare_list, key, index))
            time_offset_panel(index, app.compare_list, app.offset_drag, app.chosen_delta_ref, req);
        else
            end_row(panel_layout(true));
    }
}

void file_list_ui(std::span<const FileRow> rows, App& app, CompareRequests& req) {
    // The removal waits until all rows are drawn, as their lap spans and metadata pointers look
    // into the list that it shortens.
    std::optional<std::size_t> remove;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const FileRow& row = rows[r];
        const std::string id = "cmp_file" + (row.file ? std::to_string(*row.file) : std::string("current"));
        ImGui::PushID(id.c_str());
        ImGui::SetNextItemOpen(true, ImGuiCond_Once);
        // ImGui takes the identity from the part after "###", so the section keeps its open state
        // whatever the label says; the pushed id tells the files apart.
        const std::string title = row.label + "###section";
        // Taken before the header is submitted, because the header moves the cursor and the
        // recorded text needs its starting place.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        tarsk::paint::record_text(
            row.label, tarsk::paint::body_text_colour(),
            {at.x + ImGui::GetTreeNodeToLabelSpacing(), at.y + ImGui::GetStyle().FramePadding.y});
        const bool open = ImGui::CollapsingHeader(title.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        if (row.file) {
            ImGui::SameLine(ImGui::GetContentRegionMax().x - tarsk::pts(20));
            if (tarsk::icon_button("x", tarsk::theme::current_palette()[tarsk::Slot::text_secondary]).clicked)
                remove = *row.file;
            hover_text(tr("Retirer ce fichier de la comparaison", "Remove this file from the comparison"));
        }
        if (open) files_table_ui(row, app, req);
        ImGui::PopID();
    }
    if (tarsk::icon_text_button(std::nullopt, tr("+ Ajouter un fichier…", "+ Add a file…")).clicked)
        app.add_compared_file_dialog();
    // Empties the list at once but keeps the compared files loaded. The drag target goes too,
    // since no entry is left for its index.
    if (!app.compare_list.empty() &&
        tarsk::icon_text_button(std::nullopt, tr("Tout décocher", "Untick all")).clicked) {
        app.compare_list.clear();
        app.offset_drag.reset();
    }
    // After the rows, which point into the file list.
    if (remove) {
        app.remove_compared_file(*remove);
        req = CompareRequests{};  // its indices were taken before the removal
    }
}

void window_ui(App& app) {
    ImGui::Dummy({0, tarsk::pts(4)});
    ImGui::TextUnformatted(tr("Comparaison", "Comparison"));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled(
        "%s", tr("Cochez des fichiers ou des tours : chacun est tracé dans sa couleur, aligné au départ.",
                 "Tick files or laps: each is drawn in its own colour, aligned at start."));
    ImGui::PopTextWrapPos();
    delta_reference_ui(app.delta_ref_mode);
    // True for any channel of that name, including one the file brought itself. The note further
    // down asks more: the channel must also be virtual.
    const bool has_delta = app.session && recording::data::channel_index_exact(*app.session, "delta_t");
    ImGui::BeginDisabled(!has_delta);
    const bool show = tarsk::icon_text_button("chart-line", tr("Voir les écarts", "Show the deltas")).clicked;
    ImGui::EndDisabled();
    // ImGui does not report a disabled item as hovered without this flag, and the hint is most
    // useful while the button can't be used.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tarsk::tooltip_text(
            tr("Ouvre une fenêtre sur « delta_t » et « delta_gps » : une courbe par sélection, dans sa "
               "couleur, la référence à zéro.",
               "Opens a window on delta_t and delta_gps: one curve per selection, in its colour, the "
               "reference at zero."));
    bool computed = false;
    if (app.session)
        for (const Channel& c : app.session->channels)
            computed = computed || (c.name == "delta_t" && c.is_virtual);
    const char* up_to_date = tr(
        "Canaux “delta_t” et “delta_gps” à jour : ajoutez-les à une fenêtre pour lire l'écart, en secondes.",
        "Channels delta_t and delta_gps are up to date: add them to a window to read the gap, in seconds.");
    const char* tick_one = tr("Cochez au moins un tour : les écarts se calculent alors tout seuls.",
                              "Tick at least one lap: the deltas are then computed on their own.");
    // As tall as the longer of the two notes, so ticking the first lap moves no row of the list.
    const ImVec2 note_at = ImGui::GetCursorScreenPos();
    // Kept at 1 or more because ImGui reads a zero or negative wrap width differently from a real
    // one.
    const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float note_h = std::max(ImGui::CalcTextSize(up_to_date, nullptr, false, wrap).y,
                                  ImGui::CalcTextSize(tick_one, nullptr, false, wrap).y);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("%s", computed ? up_to_date : tick_one);
    ImGui::PopTextWrapPos();
    // The cursor has already moved past the spacing that follows an item, so that is taken off to
    // get the text's own height. If the notes need 32 and 16 and the shorter is drawn, the cursor
    // goes down 16 more.
    const float drawn = ImGui::GetCursorScreenPos().y - note_at.y - ImGui::GetStyle().ItemSpacing.y;
    if (drawn < note_h) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (note_h - drawn));
    ImGui::Separator();
    std::vector<FileRow> rows;
    rows.push_back({std::nullopt, app.session ? file_label(app.session->source) : std::string(), app.laps,
                    &app.file_meta});
    // The index stored in the row is the one used in entry keys, so rows follow the order of
    // `compare_files`.
    for (std::size_t i = 0; i < app.compare_files.size(); ++i)
        rows.push_back(
            {i, app.compare_files[i].label, app.compare_files[i].laps, &app.compare_files[i].meta});
    CompareRequests req;
    if (ImGui::BeginChild("##compare_list", {0, 0}, false)) file_list_ui(rows, app, req);
    ImGui::EndChild();
    // The drawing is over and the rows are no longer read, so the list may change from here on.
    app.apply_compare_requests(std::move(req));
    // The click was noted above but acts last, so the window is opened on the state left by this
    // frame's requests.
    if (show) app.open_delta_window();
}

void panel(App& app) {
    if (!app.compare_mode || !app.session) return;
    ImGuiViewport* vp = ImGui::GetMainViewport();
    const tarsk::Palette& p = tarsk::theme::current_palette();
    // The colour and padding are popped right after the window begins, so they shape this window
    // and do not reach the child windows and popups inside it.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im(p[tarsk::Slot::panel_bg]));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(tarsk::pts(10), tarsk::pts(8)));
    const bool shown = ImGui::BeginViewportSideBar(
        "compare_tree", vp, ImGuiDir_Right, tarsk::pts(app.compare_panel_width),
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (shown) {
        window_ui(app);
        side_panel_resize_edge("##compare_resize", false, app.compare_panel_width, 96.0f);
    }
    // ImGui needs the matching end call even when the window reports that its content is not
    // shown.
    ImGui::End();
}

}  // namespace app::comparaison
