// The folder's link file, the linked videos of an opened save file and the choice among them.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "folder/analyse_dossier.hpp"
#include "json/json.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"

namespace folder::analyse_dossier {
namespace {
// The array form of an element needs its first three positions, the object form only `fichier`.
struct PositionalElement : Element {};
}  // namespace
}  // namespace folder::analyse_dossier

template <>
struct json::Enum<folder::analyse_dossier::HeureSource> {
    static constexpr std::string_view name = "HeureSource";
    // The texts follow the order of the enumerators Gps, Camera and Fichier; a new source must
    // take the same place in both.
    static constexpr std::array<std::string_view, 3> names{"gps", "camera", "fichier"};
};

namespace folder::analyse_dossier {
namespace {
// `times`: the flags of the two times (required in the array form only).
constexpr auto element_fields(std::uint8_t times) {
    // The order of this tuple is also the order of the values in the array form, so moving a field
    // changes which arrays can be read.
    return std::tuple{
        json::field("fichier", &Element::fichier, json::required),
        json::field("debut_utc", &Element::debut_utc, times),
        json::field("fin_utc", &Element::fin_utc, times),
        json::field("heure", &Element::heure, json::omit_empty),
    };
}
}  // namespace
}  // namespace folder::analyse_dossier

template <>
struct json::Record<folder::analyse_dossier::Element> {
    static constexpr std::string_view name = "Element";
    static constexpr auto fields = folder::analyse_dossier::element_fields(json::none);
};

template <>
struct json::Record<folder::analyse_dossier::PositionalElement> {
    // Keeps the name "Element" so that both forms are described as the same record; only the flag
    // on the two times differs.
    static constexpr std::string_view name = "Element";
    static constexpr auto fields = folder::analyse_dossier::element_fields(json::required);
};

template <>
struct json::Codec<folder::analyse_dossier::Element> {
    static void write(Writer& w, const folder::analyse_dossier::Element& v) { write_record(w, v); }
    // The first character decides the form: '[' goes through PositionalElement, whose Record makes
    // both times required, and anything else is read with Element's own Record.
    static bool read(Reader& r, folder::analyse_dossier::Element& v) {
        char c;
        if (!r.peek(c)) return r.eof_value();
        if (c != '[') return read_record(r, v, "struct Element");
        folder::analyse_dossier::PositionalElement p;
        if (!read_record(r, p, "struct Element")) return false;
        // PositionalElement adds no member, so moving only its base part loses nothing. In the
        // array form the target is touched only after the whole element has been read.
        v = std::move(static_cast<folder::analyse_dossier::Element&>(p));
        return true;
    }
};

template <>
struct json::Record<folder::analyse_dossier::Lien> {
    using L = folder::analyse_dossier::Lien;
    static constexpr std::string_view name = "Lien";
    static constexpr auto fields = std::tuple{
        json::field("qrn", &L::qrn, json::required),
        json::field("video", &L::video, json::required),
    };
};

template <>
struct json::Record<folder::analyse_dossier::Correspondances> {
    using C = folder::analyse_dossier::Correspondances;
    static constexpr std::string_view name = "Correspondances";
    static constexpr auto fields = std::tuple{
        json::field("format", &C::format, json::required),
        json::field("qrn", &C::qrn, json::required),
        json::field("videos", &C::videos, json::required),
        json::field("liens", &C::liens, json::required),
    };
};

namespace folder::analyse_dossier {

std::string to_link_json(const Correspondances& c) {
    return json::to_pretty(c);
}

std::expected<Correspondances, std::string> correspondances_from_json(std::string_view text) {
    return json::from_json<Correspondances>(text);
}

std::expected<void, sys::Bilingual> save_correspondances(const Correspondances& c, const fs::path& folder) {
    auto written = sys::platform::write_file_atomic(folder / kLinkFileName, to_link_json(c));
    if (written) return {};
    return std::unexpected(sys::in_both([&] {
        // One argument list serves both languages, so the two patterns must keep their
        // placeholders in the same order.
        return fmt::format(fmt::runtime(sys::tr("Écriture de {} impossible : {}", "Cannot write {}: {}")),
                           kLinkFileName,
                           sys::platform::unnamed_failure(folder / kLinkFileName, written.error().now()));
    }));
}

bool is_bare_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length 3 is needed to search for the NUL too: built from the bare literal, the
    // view would stop before it and hold only the two separators. Names are later joined to the
    // folder, so one such as "a/b.mp4" would point below it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::expected<LinkFile, std::string> read_link_file(const fs::path& folder) {
    auto text = sys::platform::read_file(folder / kLinkFileName, kLinkFileMaxBytes);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = correspondances_from_json(*text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    LinkFile out;
    out.record.format = parsed->format;
    auto note = [&](const std::string& name) {
        out.notes.push_back(sys::in_both([&] {
            return fmt::format(fmt::runtime(sys::tr("« {} » ignoré : pas un simple nom de fichier",
                                                    "\u201c{}\u201d ignored: not a bare file name")),
                               name);
        }));
    };
    // The same test serves both lists; comparing the list's address selects the matching output.
    // Elements kept are moved out of the parsed record, which is not used as a whole afterwards.
    for (auto* list : {&parsed->qrn, &parsed->videos}) {
        auto& kept = list == &parsed->qrn ? out.record.qrn : out.record.videos;
        for (Element& e : *list) {
            if (is_bare_name(e.fichier))
                kept.push_back(std::move(e));
            else
                note(e.fichier);
        }
    }
    // The recording's name is tested first, so a link with two refused names gives one note, for
    // that name. A link is not matched against the elements kept above; linked_videos_for copes
    // with one whose video is not listed.
    for (Lien& l : parsed->liens) {
        if (!is_bare_name(l.qrn))
            note(l.qrn);
        else if (!is_bare_name(l.video))
            note(l.video);
        else
            out.record.liens.push_back(std::move(l));
    }
    return out;
}

bool link_file_exists(const fs::path& folder) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link counts as present even when its
    // target is gone. On an access error the status is unknown and the answer is false.
    return fs::exists(fs::symlink_status(folder / kLinkFileName, ec));
}

namespace {

fs::path folder_of(const fs::path& data_file) {
    fs::path folder = data_file.parent_path();
    // A path such as "run.qrn" has no parent part; "." stands for the current directory.
    return folder.empty() ? fs::path(".") : folder;
}

double start_or_last(const Element& e) {
    // Infinity places undated videos after every dated one without a special case in the sort.
    return e.debut_utc ? *e.debut_utc : std::numeric_limits<double>::infinity();
}

}  // namespace

std::vector<VideoLiee> linked_videos_for(const fs::path& data_file) {
    if (data_file.filename().empty()) return {};
    const fs::path folder = folder_of(data_file);
    auto file = read_link_file(folder);
    // A link file that is absent, too large or malformed simply means no linked video; the error
    // text is dropped.
    if (!file) return {};
    const std::string name = sys::binio::ascii_lower(file_name_text(data_file));
    // These pointers refer into the record held by file, which must stay alive and unchanged until
    // the results are copied out below.
    std::vector<const Element*> taken;
    for (const Lien& l : file->record.liens) {
        // Case is ignored for the recording, so "RUN1.QRN" finds a link to "run1.qrn", whereas the
        // link's video must match its element's name exactly.
        if (sys::binio::ascii_lower(l.qrn) != name) continue;
        const auto& vids = file->record.videos;
        auto v =
            std::find_if(vids.begin(), vids.end(), [&](const Element& e) { return e.fichier == l.video; });
        if (v != vids.end()) taken.push_back(&*v);
    }
    // Starts of 300, none and 100 come out as 100, 300, none; equal or undated ones keep the order
    // of the links.
    std::stable_sort(taken.begin(), taken.end(), [](const Element* a, const Element* b) {
        return start_or_last(*a) < start_or_last(*b);
    });
    std::vector<VideoLiee> out;
    for (const Element* e : taken) {
        const fs::path p = folder / e->fichier;
        std::error_code ec;
        // With the error_code overload a path that cannot be examined gives false, so that video
        // is left out instead of an exception being thrown.
        if (fs::is_regular_file(p, ec)) out.push_back({p.string(), *e});
    }
    return out;
}

// ---- The linked-video choice ------------------------------------------------------------------

VideoChoice make_video_choice(std::string name, std::vector<VideoLiee> candidates,
                              std::optional<VideoLink> previous) {
    VideoChoice c{std::move(name), std::move(candidates), std::nullopt, std::move(previous)};
    if (c.candidates.empty()) return c;
    // The first candidate is the fallback, which is the earliest one when the list comes from
    // linked_videos_for. The loop replaces it only if a candidate is the file of the previous
    // link.
    c.selection = 0;
    if (c.previous)
        for (std::size_t i = 0; i < c.candidates.size(); ++i)
            if (sys::base::same_path(c.candidates[i].path, c.previous->path)) {
                c.selection = i;
                break;
            }
    return c;
}

std::optional<VideoLink> chosen_link(const VideoChoice& choice) {
    // An index past the end is treated like no selection, so the access below stays in range.
    if (!choice.selection || *choice.selection >= choice.candidates.size()) return std::nullopt;
    const VideoLiee& v = choice.candidates[*choice.selection];
    // Returning the previous link whole keeps its stored offset and epoch; a link built anew would
    // put the offset back to 0.
    if (choice.previous && sys::base::same_path(choice.previous->path, v.path)) return choice.previous;
    VideoLink link;
    // The epoch stays empty for an undated video.
    link.epoch_utc = v.element.debut_utc;
    link.path = v.path;
    link.offset_s = 0.0;
    link.spherical = has_extension(v.path, {"360"});
    return link;
}

std::string choice_heading(const VideoChoice& choice) {
    return fmt::format(fmt::runtime(sys::tr("« {} » : vidéo(s) liée(s) par l'analyse du répertoire.",
                                            "\u201c{}\u201d: video(s) linked by the folder analysis.")),
                       choice.name);
}

std::string candidate_label(const VideoLiee& v) {
    return v.element.fichier + "   " + time_source_label(v.element);
}

}  // namespace folder::analyse_dossier
