// Renaming the files of the analysed folder: dated names, companions, moves that never replace.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "folder/analyse_dossier.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace folder::analyse_dossier {

namespace {

// Only ASCII letters are folded: "LRV" equals "lrv", while accented letters of different case stay
// different.
bool iequal(std::string_view a, std::string_view b) {
    return sys::binio::ascii_lower(a) == sys::binio::ascii_lower(b);
}

// Anything whose metadata can be read counts as taken (a dangling link too).
bool name_taken(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    // A path whose status cannot be read counts as free, so this only guides the choice of a name;
    // the refusal to replace a file rests on the move itself.
    return !ec && st.type() != fs::file_type::not_found;
}

// The refusals, in both languages: the reason read in each inside the sentence.
sys::Bilingual not_renamed(const std::string& name, const sys::Bilingual& why) {
    return sys::in_both([&] {
        return fmt::format(fmt::runtime(sys::tr("« {} » non renommé (fichier ouvert ?) : {}",
                                                "\u201c{}\u201d not renamed (file in use?): {}")),
                           name, why.now());
    });
}

sys::Bilingual already_exists(const std::string& name) {
    return sys::in_both([&] {
        return fmt::format(fmt::runtime(sys::tr("« {} » existe déjà", "\u201c{}\u201d already exists")),
                           name);
    });
}

sys::Bilingual system_reason(int err) {
    return sys::in_both([err] { return sys::base::errno_text(err); });
}

// Sorted, so that a plan does not depend on the order in which the directory lists its entries. If
// the folder cannot be read, the names gathered so far are returned, none at worst, and no error
// is reported.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Whole seconds are kept by rounding down: 1700000000.9 gives 2023-11-14_22h13m20. The letters h
// and m stand where a clock would have colons, which Windows refuses in file names. An instant off
// the calendar has no name.
std::optional<std::string> dated_name(double t) {
    if (!on_calendar(t)) return std::nullopt;
    const sys::base::UtcTime u = sys::base::utc_from_unix(std::floor(t));
    return fmt::format("{:04}-{:02}-{:02}_{:02}h{:02}m{:02}", u.year, u.month, u.day, u.hour, u.minute,
                       u.second);
}

// Only the last extension goes: "a.mp4.velkor.json" gives "a.mp4.velkor".
std::string stem_of(std::string_view name) {
    return fs::path(name).stem().string();
}

// Returned without its dot and in its own case. Both "clip" and "clip." give an empty text.
std::string extension_of(std::string_view name) {
    const std::string e = fs::path(name).extension().string();
    return e.empty() ? e : e.substr(1);
}

// An eight-byte stem made of G, one more character and six digits gives the stem under which its
// proxy is looked for: "GX010123" gives "GL010123". The capital G is required.
std::optional<std::string> proxy_stem(std::string_view stem) {
    if (stem.size() != 8 || stem[0] != 'G') return std::nullopt;
    for (std::size_t i = 2; i < 8; ++i)
        if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
    // The loop starts at the third byte, so the second is checked here: it may be any ASCII
    // character, but not a byte of a longer UTF-8 sequence.
    if (static_cast<unsigned char>(stem[1]) >= 0x80) return std::nullopt;
    return "GL" + std::string(stem.substr(2));
}

// Works out the moves and touches nothing on disk. The named file comes first in the result, and
// rename_file and carry_out read its new name from there. Its companions follow, all owned by it
// so that a refusal names the main file. An empty list means the stem is already right.
std::expected<std::vector<Move>, sys::Bilingual> plan_rename(const fs::path& folder,
                                                             const std::string& old_name,
                                                             const std::string& new_stem, bool companions) {
    const std::string old_stem = stem_of(old_name);
    // Without this early return the file would find its own name taken and be renamed with "_2".
    if (old_stem == new_stem) return std::vector<Move>{};
    // Both names are joined to the folder below, so they are checked before any path is built.
    // Either one failing is reported as EINVAL.
    if (!is_bare_name(old_name) || !is_bare_name(new_stem))
        return std::unexpected(not_renamed(old_name, system_reason(EINVAL)));
    const std::string ext = extension_of(old_name);
    auto with_ext = [&](const std::string& s) { return ext.empty() ? s : fmt::format("{}.{}", s, ext); };
    std::string target = with_ext(new_stem);
    // With "run.mp4" taken, "run_2.mp4" is tried, then "run_3.mp4", until a name is free.
    for (unsigned n = 2; name_taken(folder / target); ++n)
        target = with_ext(fmt::format("{}_{}", new_stem, n));
    std::vector<Move> moves{{old_name, target, old_name}};
    if (!companions) return moves;
    // Companions follow the name really chosen, number included: beside "run_2.mp4", "clip.LRV"
    // becomes "run_2.LRV".
    const std::string target_stem = stem_of(target);
    const auto gl = proxy_stem(old_stem);
    for (const std::string& name : folder_names(folder)) {
        if (name == old_name) continue;
        // For "GX010123.MP4", the LRV and THM files may carry its stem or the stem "GL010123", and
        // keep their extension as written. The JSON companion is found by the full name, extension
        // included, and follows the full new name.
        const std::string e = extension_of(name), s = stem_of(name);
        std::string to;
        if ((iequal(e, "lrv") || iequal(e, "thm")) && (iequal(s, old_stem) || (gl && iequal(s, *gl))))
            to = fmt::format("{}.{}", target_stem, e);
        else if (iequal(name, old_name + ".velkor.json"))
            to = target + ".velkor.json";
        else
            continue;
        // A companion that already bears the wanted name must be skipped here, or the test below
        // would find it in its own way and refuse the whole plan.
        if (to == name) continue;
        // Two companions can lead to one name: "GX010123.LRV" and "GL010123.LRV" both become
        // "run.LRV". The disk does not show that clash yet, so the plan is searched too. A
        // companion never gets a number of its own; the whole plan is refused.
        const bool planned =
            std::any_of(moves.begin(), moves.end(), [&](const Move& m) { return m.to == to; });
        if (planned || name_taken(folder / to))
            return std::unexpected(not_renamed(old_name, already_exists(to)));
        moves.push_back({name, to, old_name});
    }
    return moves;
}

std::expected<void, sys::Bilingual> apply_moves(const fs::path& folder, const std::vector<Move>& moves) {
    // If moves 0 and 1 succeed and move 2 fails, 1 is undone, then 0. Going backwards frees each
    // name before an earlier move may need it.
    for (std::size_t i = 0; i < moves.size(); ++i) {
        auto moved = sys::platform::rename_no_replace(folder / moves[i].from, folder / moves[i].to);
        if (moved) continue;
        // Put back what already moved, latest first.
        for (std::size_t j = i; j-- > 0;)
            (void)sys::platform::rename_no_replace(folder / moves[j].to, folder / moves[j].from);
        // The error is held by the failed move's own result, so the moves back do not change it as
        // they could change errno.
        const int err = moved.error();
        // The plan saw this name free, but a file may have taken it since; the message then names
        // that file instead of giving the system's text.
        if (err == EEXIST) return std::unexpected(not_renamed(moves[i].owner, already_exists(moves[i].to)));
        return std::unexpected(not_renamed(moves[i].owner, system_reason(err)));
    }
    return {};
}

// Returns the name the file ends up with, which may carry a number, or the old name when nothing
// had to move.
std::expected<std::string, sys::Bilingual> rename_file(const fs::path& folder, const std::string& old_name,
                                                       const std::string& new_stem, bool companions) {
    auto plan = plan_rename(folder, old_name, new_stem, companions);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (plan->empty()) return old_name;
    if (auto done = apply_moves(folder, *plan); !done) return std::unexpected(std::move(done.error()));
    return plan->front().to;
}

// Links refer to files by name, so the lists and the links must change together; otherwise
// build_table_rows would no longer find the two ends of a link.
void set_new_name(Correspondances& c, const std::string& old_name, const std::string& new_name) {
    for (auto* list : {&c.qrn, &c.videos})
        for (Element& e : *list)
            if (e.fichier == old_name) e.fichier = new_name;
    for (Lien& l : c.liens) {
        if (l.qrn == old_name) l.qrn = new_name;
        if (l.video == old_name) l.video = new_name;
    }
}

// Gives nothing, with no file touched, when the request does not fit the lists: an index out of
// range, no recording to take the name from, or no usable start. Otherwise the outcome carries a
// message, be it success or refusal.
std::optional<RenameOutcome> carry_out(const fs::path& folder, Correspondances& c, const Renommage& request) {
    const Ligne& row = request.ligne;
    if (row.qrn && *row.qrn >= c.qrn.size()) return std::nullopt;
    if (row.video && *row.video >= c.videos.size()) return std::nullopt;
    std::string stem;
    if (request.mode == Mode::MemeNom) {
        if (!row.qrn) return std::nullopt;
        stem = stem_of(c.qrn[*row.qrn].fichier);
    } else {
        // Both files of the row take their stem from the same instant, the recording's if it has
        // one, so they end up with matching names.
        const auto start = row_start(c, row);
        const auto name = start ? dated_name(*start) : std::nullopt;
        if (!name) return std::nullopt;
        stem = *name;
    }
    std::vector<std::pair<std::string, bool>> files;  // name, with companions
    // In the same-name mode the recording is the model and stays put. Only a video brings
    // companions along.
    if (request.mode == Mode::NomDate && row.qrn) files.emplace_back(c.qrn[*row.qrn].fichier, false);
    if (row.video) files.emplace_back(c.videos[*row.video].fichier, true);

    RenameOutcome out;
    std::optional<sys::Bilingual> failure;
    // Every move is planned before any is made: the request moves all its files or none.
    std::vector<Move> moves;
    // Kept apart from the outcome until the moves are done, so that a failure reports no file as
    // renamed.
    std::vector<std::pair<std::string, std::string>> planned;
    for (const auto& [name, companions] : files) {
        auto plan = plan_rename(folder, name, stem, companions);
        if (!plan) {
            failure = std::move(plan.error());
            break;
        }
        if (plan->empty()) continue;
        // Each plan looked at the disk before any move, so a name claimed by both plans can only
        // be noticed here.
        for (const Move& m : *plan)
            if (std::any_of(moves.begin(), moves.end(), [&](const Move& o) { return o.to == m.to; }))
                failure = not_renamed(name, already_exists(m.to));
        if (failure) break;
        planned.emplace_back(name, plan->front().to);
        moves.insert(moves.end(), plan->begin(), plan->end());
    }
    if (!failure) {
        if (auto done = apply_moves(folder, moves); done)
            out.renamed = std::move(planned);
        else
            failure = std::move(done.error());
    }
    // After a failure this list is empty, and the names in the lists stay those on disk.
    for (const auto& [from, to] : out.renamed) set_new_name(c, from, to);
    auto saved = save_correspondances(c, folder);
    // A failed rename takes precedence over a failed save. When only the save fails, the message
    // is an error but the files do bear their new names, and the outcome still lists them.
    if (failure) {
        out.message = {std::move(*failure), true};
    } else if (!saved) {
        out.message = {std::move(saved.error()), true};
    } else if (!out.renamed.empty()) {
        std::string text;
        for (const auto& [from, to] : out.renamed) {
            if (!text.empty()) text += " \u00b7 ";
            text += fmt::format("{} \u2192 {}", from, to);
        }
        out.message = {sys::either(std::move(text)), false};
    } else {
        out.message = {{"Déjà à ce nom.", "Already named so."}, false};
    }
    return out;
}

}  // namespace folder::analyse_dossier
