// The rows and cell texts of the folder-analysis table.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "folder/analyse_dossier.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace folder::analyse_dossier {

namespace {

double to_millisecond(double t) {
    return std::round(t * 1000.0) / 1000.0;
}

// An absent element or an unknown start sorts after every finite time.
double start_key(const Element* e) {
    return e && e->debut_utc ? *e->debut_utc : std::numeric_limits<double>::infinity();
}

// An index out of range gives null, just like a missing one. The pointer holds only while the list
// is left unchanged.
const Element* recording_of(const Correspondances& c, const Ligne& row) {
    return row.qrn && *row.qrn < c.qrn.size() ? &c.qrn[*row.qrn] : nullptr;
}
const Element* video_of(const Correspondances& c, const Ligne& row) {
    return row.video && *row.video < c.videos.size() ? &c.videos[*row.video] : nullptr;
}

}  // namespace

// Refuses NaN, infinities and anything beyond about 260,000 years either side of 1970, so callers
// test here before converting to a date.
bool on_calendar(double t) {
    return std::isfinite(t) && std::abs(t) <= 8.2e12;
}

// One row for each link whose two files are listed, then one for each file left over, all sorted
// by time. Rows hold positions in the lists of c, so they must be rebuilt when those lists change.
std::vector<Ligne> build_table_rows(const Correspondances& c) {
    std::vector<Ligne> rows;
    std::vector<bool> qrn_used(c.qrn.size()), video_used(c.videos.size());
    auto index_of = [](const std::vector<Element>& list,
                       const std::string& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].fichier == name) return i;
        return std::nullopt;
    };
    for (const Lien& l : c.liens) {
        const auto q = index_of(c.qrn, l.qrn);
        const auto v = index_of(c.videos, l.video);
        // A link to a file no longer listed makes no row. Its other file is not marked as used, so
        // it gets a row of its own below.
        if (!q || !v) continue;
        rows.push_back({q, v});
        qrn_used[*q] = video_used[*v] = true;
    }
    for (std::size_t i = 0; i < c.qrn.size(); ++i)
        if (!qrn_used[i]) rows.push_back({i, std::nullopt});
    for (std::size_t i = 0; i < c.videos.size(); ++i)
        if (!video_used[i]) rows.push_back({std::nullopt, i});
    // The recording alone decides when there is one: if it has no start the row goes last, even if
    // its video is dated. This differs from row_start, which then turns to the video.
    auto first_key = [&](const Ligne& r) {
        if (const Element* q = recording_of(c, r)) return start_key(q);
        return start_key(video_of(c, r));
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const Ligne& a, const Ligne& b) {
        // A total order even with NaN, which a plain comparison would not give and which the sort
        // requires.
        const auto first = std::strong_order(first_key(a), first_key(b));
        if (first != 0) return first < 0;
        // A recording linked to several videos lists them by their own start.
        return std::strong_order(start_key(video_of(c, a)), start_key(video_of(c, b))) < 0;
    });
    return rows;
}

std::optional<double> row_start(const Correspondances& c, const Ligne& row) {
    if (const Element* q = recording_of(c, row); q && q->debut_utc) return q->debut_utc;
    if (const Element* v = video_of(c, row); v && v->debut_utc) return v->debut_utc;
    return std::nullopt;
}

std::string start_cell(const Correspondances& c, const Ligne& row) {
    const auto start = row_start(c, row);
    if (!start || !on_calendar(*start)) return "\u2014";
    return sys::base::format_utc(to_millisecond(*start));
}

// Rounded to the millisecond before the seconds are cut: 59.9996 becomes 60 and reads 00:01:00,
// not 00:00:59. dated_name rounds down instead, so the two can differ by a second.
std::string format_hms(double t) {
    if (!on_calendar(t)) return {};
    const sys::base::UtcTime u = sys::base::utc_from_unix(to_millisecond(t));
    return fmt::format("{:02}:{:02}:{:02}", u.hour, u.minute, u.second);
}

std::string heure_label(HeureSource h) {
    using sys::tr;
    switch (h) {
        case HeureSource::Gps:
            return tr("GPS de la vidéo", "video GPS");
        case HeureSource::Camera:
            return tr("horloge de la caméra", "camera clock");
        case HeureSource::Fichier:
            return tr("date du fichier", "file date");
    }
    return {};
}

std::string time_source_label(const Element& e) {
    std::string out;
    // Both ends are needed to show times and a duration. The source follows when there is one,
    // which date_recording never sets.
    if (e.debut_utc && e.fin_utc)
        out = fmt::format("{} \u2192 {} \u00b7 {}", format_hms(*e.debut_utc), format_hms(*e.fin_utc),
                          sys::base::format_duration(*e.fin_utc - *e.debut_utc));
    else
        out = sys::tr("sans heure", "no time");
    if (e.heure) out += " \u00b7 " + heure_label(*e.heure);
    return out;
}

// No text when the row lacks a recording or a video, or when both stems already match, the case in
// which plan_rename has nothing to move. The name shown is the one asked for; the rename may add a
// number if it is taken.
std::optional<std::string> same_name_tooltip(const Correspondances& c, const Ligne& row) {
    const Element* q = recording_of(c, row);
    const Element* v = video_of(c, row);
    if (!q || !v) return std::nullopt;
    const std::string stem = stem_of(q->fichier);
    if (stem == stem_of(v->fichier)) return std::nullopt;
    return fmt::format(fmt::runtime(sys::tr("La vidéo prend le nom de l'enregistrement : « {} »",
                                            "The video takes the recording's name: \u201c{}\u201d")),
                       stem);
}

// Takes the same start and the same dated_name as carry_out, so the tooltip announces the stem the
// rename will ask for.
std::optional<std::string> dated_name_tooltip(const Correspondances& c, const Ligne& row) {
    const auto start = row_start(c, row);
    if (!start) return std::nullopt;
    const auto name = dated_name(*start);
    if (!name) return std::nullopt;
    return fmt::format(
        fmt::runtime(sys::tr("Renomme en « {} » (date et heure UTC de début), extension gardée",
                             "Renames to \u201c{}\u201d (UTC start date and time), extension kept")),
        *name);
}

// Nothing is stored while the pointer is held, so a drag is kept only once finished. A lone
// missing or non-finite width rejects all four.
std::optional<std::array<float, 4>> widths_to_store(std::span<const float> reported,
                                                    const std::array<float, 4>& stored, bool pointer_held) {
    if (pointer_held || reported.size() != 4) return std::nullopt;
    bool changed = false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!std::isfinite(reported[i])) return std::nullopt;
        // Against a stored 100, a reported 100.4 is ignored and 100.6 is stored as 101. Since a
        // rounded value lies within half a unit of the reported one, the same widths are not
        // stored again next time.
        if (std::abs(reported[i] - stored[i]) > 0.5f) changed = true;
    }
    if (!changed) return std::nullopt;
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = std::round(reported[i]);
    return out;
}

// Four columns have three gaps: widths of 100, 80, 60 and 120 with a spacing of 8 give 384.
std::array<float, 2> table_reservation(const std::array<float, 4>& widths, float item_spacing_x) {
    float sum = 0.0f;
    for (float w : widths) sum += w;
    return {3.0f * item_spacing_x + sum, 200.0f};
}

// The offset must not be negative, as the clamp needs its bounds in order.
FirstPlacement first_placement(std::array<float, 2> size, std::array<float, 2> area_pos,
                               std::array<float, 2> area_size, float offset) {
    FirstPlacement out;
    for (std::size_t k = 0; k < 2; ++k) {
        const float room = std::max(area_size[k], 0.0f);
        out.size[k] = std::min(size[k], room);
        // The shift is limited to the space left: in an area of 500 with an offset of 40, a size
        // of 480 moves by 20, and a size of 600 is cut to 500 and does not move.
        out.pos[k] = area_pos[k] + std::clamp(room - out.size[k], 0.0f, offset);
    }
    return out;
}

}  // namespace folder::analyse_dossier
