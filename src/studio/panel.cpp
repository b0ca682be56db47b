/*
 * Applies the panel's edits to StudioState and builds the strings shown for it, keeping no state
 * of its own. Element edits work on `elements` through the optional index `selection`, which is
 * checked against the list's size before use and then moved or cleared along with the list. Saved
 * layouts are separate copies in `enregistrees`, looked up by names_match on the trimmed name. Lap
 * data flows one way: session_info condenses laps and exclusions into a SessionInfo, which
 * ticked_laps_choice and export_summary turn into text. Translated texts take the language in
 * force at the call.
 */
#include "studio/panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "analysis/laps.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace studio {

using sys::tr;

std::string element_label(const records::studio::Contenu& c) {
    const bool en = sys::is_english();
    if (const auto* v = std::get_if<records::studio::ContenuVideo>(&c)) {
        // Rounding to an integer first turns 179.6 into 180 and keeps "-0" out of the label. The
        // saturating cast covers values beyond the integer's range, where a plain cast would be
        // undefined.
        const auto deg = sys::base::saturating_cast<std::int64_t>(std::round(static_cast<double>(v->lacet)));
        return fmt::format(fmt::runtime(en ? "Video view ({}°)" : "Vue vidéo ({}°)"), deg);
    }
    if (const auto* d = std::get_if<records::studio::ContenuCompteur>(&c)) {
        if (d->style == records::studio::StyleCompteur::Analogique)
            return fmt::format(fmt::runtime(en ? "Dial · {}" : "Cadran · {}"), d->canal);
        return fmt::format(fmt::runtime(en ? "Digits · {}" : "Chiffres · {}"), d->canal);
    }
    // The alternatives are tried one by one, so whatever is left at the final return is labelled
    // as the map. A new alternative needs its own test above it.
    if (std::holds_alternative<records::studio::ContenuGg>(c)) return en ? "G-G diagram" : "Diagramme G-G";
    return en ? "Track map" : "Plan du circuit";
}

records::studio::Element new_element(AddKind kind, const Recording* rec) {
    // A frame is x, y, width, height as fractions of the picture. This one is square in pixels at
    // 16:9: 0.2 × 1920 = 384 and 0.3555556 × 1080 = 384. It is centred across, as 0.4 + 0.2 / 2 =
    // 0.5.
    constexpr std::array<float, 4> square{0.4f, 0.32f, 0.2f, 0.3555556f};
    switch (kind) {
        case AddKind::View:
            return {{0.6f, 0.05f, 0.36f, 0.36f}, records::studio::ContenuVideo{180.0f, 0.0f, 90.0f}};
        case AddKind::Dial:
        case AddKind::Digits: {
            records::studio::ContenuCompteur c;
            // Starts on the recording's first channel; with no recording, or one without channels,
            // `canal` keeps its default value.
            if (rec && !rec->channels.empty()) c.canal = rec->channels.front().name;
            if (kind == AddKind::Dial) return {square, c};
            c.style = records::studio::StyleCompteur::Numerique;
            return {{0.42f, 0.82f, 0.16f, 0.13f}, c};
        }
        case AddKind::Gg: {
            // The default layout already knows which channels suit this recording, so its first
            // G-G element is reused. Only the content is taken, and the frame is replaced by the
            // square one. The fixed channel names serve when that layout has no such element.
            const records::studio::MiseEnPage page = recording::data::default_channels(rec);
            for (const auto& e : page.elements)
                if (std::holds_alternative<records::studio::ContenuGg>(e.contenu)) return {square, e.contenu};
            return {square, records::studio::ContenuGg{"gps_a_lat", "gps_a_long", 1.5}};
        }
        case AddKind::Map:
            break;
    }
    return {square, records::studio::ContenuPlan{}};
}

void add_element(StudioState& s, AddKind kind, const Recording* rec) {
    // Refuses once the list is full and leaves elements and selection as they were.
    // bibliotheque_from_json applies the same limit to files, so a layout grown past it could not
    // be read back.
    if (s.elements.size() >= kMaxElements) {
        s.export_message = ExportMessage::refusal(sys::in_both(too_many_elements_text));
        return;
    }
    s.elements.push_back(new_element(kind, rec));
    s.selection = s.elements.size() - 1;
}

// Front means a higher index. The selection moves with the element: with three elements, 1 becomes
// 2, and a further call returns false. Comparing index + 1 with the size also rejects an empty
// list and an index past the end.
bool move_front(StudioState& s) {
    if (!s.selection || *s.selection + 1 >= s.elements.size()) return false;
    std::swap(s.elements[*s.selection], s.elements[*s.selection + 1]);
    ++*s.selection;
    return true;
}

bool move_back(StudioState& s) {
    // Unlike in move_front, the test for the first position says nothing about the upper end, so
    // an index past the end needs its own check.
    if (!s.selection || *s.selection == 0 || *s.selection >= s.elements.size()) return false;
    std::swap(s.elements[*s.selection], s.elements[*s.selection - 1]);
    --*s.selection;
    return true;
}

bool remove_selected(StudioState& s) {
    // The selection is cleared before the checks, so it ends up empty even when the index was out
    // of range and false is returned.
    const auto sel = std::exchange(s.selection, std::nullopt);
    if (!sel || *sel >= s.elements.size()) return false;
    s.elements.erase(s.elements.begin() + static_cast<std::ptrdiff_t>(*sel));
    return true;
}

// Folding works on single bytes, so accented letters stay case-sensitive: "Été" and "été" differ
// here and can be saved side by side. Saving, replacing and deleting all rely on this one
// comparison.
bool names_match(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string trimmed_name(const StudioState& s) {
    return std::string(sys::base::trim(s.save_name));
}

bool can_save(const StudioState& s) {
    return !trimmed_name(s).empty();
}

bool can_delete(const StudioState& s) {
    const std::string name = trimmed_name(s);
    if (name.empty()) return false;
    return std::any_of(s.enregistrees.begin(), s.enregistrees.end(),
                       [&](const records::studio::MiseEnPage& m) { return names_match(m.nom, name); });
}

void save_layout_named(StudioState& s) {
    const std::string name = trimmed_name(s);
    if (name.empty()) return;
    records::studio::MiseEnPage page{name, s.elements};
    auto it = std::find_if(s.enregistrees.begin(), s.enregistrees.end(),
                           [&](const records::studio::MiseEnPage& m) { return names_match(m.nom, name); });
    // Replacing takes the whole new page, name included: saving as "Wet" over "wet" also changes
    // the spelling kept.
    if (it != s.enregistrees.end())
        *it = std::move(page);
    else
        s.enregistrees.push_back(std::move(page));
    if (s.enregistrees.size() > 1) {
        std::vector<std::pair<std::string, records::studio::MiseEnPage>> keyed;
        keyed.reserve(s.enregistrees.size());
        // Lower-cased names are computed once per layout rather than at each comparison.
        // std::move(m) is only a cast here; the layout is moved inside emplace_back, after `lower`
        // has read the name.
        for (auto& m : s.enregistrees) keyed.emplace_back(sys::base::lower(m.nom), std::move(m));
        // "Beta" and "alpha" sort as alpha, Beta, where plain byte order would put the capital
        // first. Names with equal keys, such as "Été" and "été", keep their relative order.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        s.enregistrees.clear();
        for (auto& [k, m] : keyed) s.enregistrees.push_back(std::move(m));
    }
}

void remove_saved_layouts(std::vector<records::studio::MiseEnPage>& list, std::string_view name) {
    std::erase_if(list, [&](const records::studio::MiseEnPage& m) { return names_match(m.nom, name); });
}

// Copies the layout, so later edits leave the saved one alone until save_layout_named runs.
// Filling `save_name` makes the next save replace this same entry. An index out of range changes
// nothing.
void load_saved(StudioState& s, std::size_t index) {
    if (index >= s.enregistrees.size()) return;
    const records::studio::MiseEnPage& m = s.enregistrees[index];
    s.save_name = m.nom;
    s.nom = m.nom;
    s.elements = m.elements;
    s.selection.reset();
}

// `save_name` is left as typed; only the layout, its name and the selection change.
void load_default(StudioState& s, const Recording* rec) {
    records::studio::MiseEnPage page = recording::data::default_channels(rec);
    s.nom = std::move(page.nom);
    s.elements = std::move(page.elements);
    s.selection.reset();
}

std::string filter_key(std::string_view filter) {
    return sys::base::lower(sys::base::trim(filter));
}

// Only the name is lower-cased here, so `key` must come from filter_key: " RPM " becomes "rpm" and
// finds "Engine_RPM", whereas a raw "RPM" would match nothing. An empty key lists every channel.
bool channel_listed(std::string_view name, std::string_view key) {
    return key.empty() || sys::base::lower(name).find(key) != std::string::npos;
}

bool gpmf_ticked(const std::vector<std::string>& chosen, std::string_view name) {
    return std::find(chosen.begin(), chosen.end(), name) != chosen.end();
}

void gpmf_toggle(std::vector<std::string>& chosen, std::string_view name, bool ticked) {
    if (ticked) {
        // The check keeps a repeated tick from adding the name twice.
        if (!gpmf_ticked(chosen, name)) chosen.emplace_back(name);
    } else {
        std::erase(chosen, name);
    }
}

std::string gpmf_title(std::size_t n) {
    return fmt::format(fmt::runtime(sys::is_english() ? "Quarn data added to the telemetry ({})"
                                                      : "Données Quarn ajoutées à la télémétrie ({})"),
                       n);
}

SessionInfo session_info(std::span<const Lap> laps, const std::set<std::size_t>& excluded, bool has_video) {
    SessionInfo info;
    info.has_video = has_video;
    const auto ticked = collect_not_excluded(laps, excluded);
    if (!ticked.empty()) {
        double start = ticked.front()->start, end = ticked.front()->end;
        // The span runs from the earliest start to the latest end, unticked laps in between
        // included. With laps 0–60, 60–125 and 125–190 and the middle one excluded, the result is
        // 2 laps and 190 s, not 125.
        for (const Lap* l : ticked) start = std::min(start, l->start), end = std::max(end, l->end);
        // A span that is empty or reversed leaves `ticked` unset, which the texts then show as no
        // lap ticked.
        if (start < end) info.ticked = std::pair{ticked.size(), end - start};
    }
    // Excluded laps are listed too, so the list keeps the indexes that `excluded` refers to.
    for (const Lap& l : laps)
        info.laps.push_back({analysis::laps::lap_label(l, laps.size()), l.end - l.start});
    return info;
}

// `excluded_laps` holds positions in the lap list, which mean nothing once the list has another
// length.
void follow_lap_count(StudioState& s, std::size_t laps) {
    if (s.lap_count != laps) {
        s.lap_count = laps;
        s.excluded_laps.clear();
    }
}

std::string definition_text(Definition d) {
    const DefinitionInfo i = definition_info(d);
    return fmt::format("{} ({}×{})", i.name, i.width, i.height);
}

std::string codec_text(Codec c) {
    return c == Codec::H264 ? "H.264" : "HEVC (H.265)";
}

std::string encoder_text(Encodeur e) {
    return e == Encodeur::Carte ? tr("Carte graphique", "Graphics card") : tr("Processeur", "Processor");
}

std::string card_fallback_text(Codec c) {
    return fmt::format(fmt::runtime(tr("aucun encodeur matériel ici : processeur ({})",
                                       "no hardware encoder here: processor ({})")),
                       c == Codec::Hevc ? "libx265" : "libx264");
}

std::string ticked_laps_choice(const SessionInfo& info) {
    const bool en = sys::is_english();
    if (!info.ticked) return en ? "Ticked laps (none)" : "Tours cochés (aucun)";
    return fmt::format(fmt::runtime(en ? "Ticked laps ({}), first to last: {}"
                                       : "Tours cochés ({}), du premier au dernier : {}"),
                       info.ticked->first, analysis::laps::format_lap_time(info.ticked->second));
}

std::string export_summary(const ReglagesExport& r, const SessionInfo& info) {
    const bool en = sys::is_english();
    std::string range;
    // A lap range without any laps falls through to the whole video; "no lap ticked" is kept for a
    // session that has laps.
    if (r.plage == Plage::Tours && !info.laps.empty()) {
        range = info.ticked
                    ? fmt::format(fmt::runtime(en ? "{} lap(s), {}" : "{} tour(s), {}"), info.ticked->first,
                                  analysis::laps::format_lap_time(info.ticked->second))
                    : std::string(en ? "no lap ticked" : "aucun tour coché");
    } else {
        range = en ? "whole video" : "film entier";
    }
    // `card_encoder` is optional: while unset it does not equal false, so the card is still named
    // until its absence is known.
    const bool fallback = r.encodeur == Encodeur::Carte && info.card_encoder == false;
    return fmt::format("{} · {} · {} · {}", definition_text(r.definition), codec_text(r.codec),
                       fallback ? card_fallback_text(r.codec) : encoder_text(r.encodeur), range);
}

std::string progress_text(std::uint64_t done, std::uint64_t total, std::optional<double> elapsed_s) {
    const double rate = elapsed_s && *elapsed_s > 0.0 ? static_cast<double>(done) / *elapsed_s : 0.0;
    // The counts are unsigned, so subtracting when `done` exceeds `total` would wrap to a huge
    // number.
    const double left_frames = done > total ? 0.0 : static_cast<double>(total - done);
    // Example: 300 of 1500 frames in 20 s is 15 fps, and 1200 / 15 leaves 80 s, shown as 1:20.000.
    // Without a positive elapsed time both rate and time left read zero instead of dividing by
    // zero.
    const double left = rate > 0.0 ? left_frames / rate : 0.0;
    return fmt::format(fmt::runtime(sys::is_english() ? "Export: {} / {} frames · {:.1f} fps · {} left"
                                                      : "Export : {} / {} images · {:.1f} i/s · reste {}"),
                       done, total, rate, analysis::laps::format_lap_time(left));
}

float progress_fraction(std::uint64_t done, std::uint64_t total) {
    // A total of zero would give 0/0; the bar stays empty instead. The cap below holds it at full
    // when `done` passes `total`.
    if (total == 0) return 0.0f;
    return static_cast<float>(std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
}

}  // namespace studio
