#pragma once
// Merging several recordings onto one timeline, the merge window's sources, and the prompt for a
// file that shares no instant with the open one.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/gopro_vbo_import.hpp"
#include "recording/data.hpp"
#include "system/base.hpp"

struct ImGuiContext;

namespace app {
struct App;
}

namespace app::fusion_fichiers {

// Prefix of a secondary source's channels ("GoPro" in "GoPro:speed"): trimmed, without ':'.
inline std::string source_prefix(std::string_view label) {
    std::string p(sys::base::trim(label));
    for (char& c : p)
        if (c == ':') c = '_';
    return p.empty() ? std::string("source") : p;
}

// A file waiting in the merge window.
struct MergeSource {
    Recording recording;
    std::string prefix;
    std::string file_name;
    double offset_s = 0.0;
};

// One recording given to the merge: the base first.
struct MergeInput {
    Recording recording;
    std::string prefix;
    double offset_s = 0.0;
};

struct Merged {
    Recording recording;
    std::vector<sys::Bilingual> notes;
};

// Every channel on one timeline: on the UTC clocks when at least one input has one, else by the
// manual offsets. The base's channels keep their names, the others take "prefix:". A channel
// whose time and value counts differ keeps the pairs of the shorter count, with a note. The
// inputs are consumed only when the merge succeeds.
std::expected<Merged, sys::Bilingual> merge_sources(std::vector<MergeInput>&& inputs);

// The stem of a path as a prefix (`fallback` when it has none that is valid text).
std::string stem_prefix(const std::string& path, std::string_view fallback);
// A VBOX log by its extension, in any letter case.
bool is_vbo_name(const std::string& path);
// The entry of a recording read for the merge: its prefix from the stem of `path` (`fallback`
// when it has none that is valid text), its name `name`.
MergeSource merge_source(Recording rec, const std::string& path, const std::string& name,
                         std::string_view fallback);
// The file name of a path as shown (`fallback` when it has none that is valid text).
std::string shown_file_name(const std::string& path, std::string_view fallback);
// The entry of a file read for the merge.
inline MergeSource source_of_file(Recording rec, const std::string& path) {
    return merge_source(std::move(rec), path, shown_file_name(path, "source"), "source");
}

// The UTC gap of a source against the base, with the time-zone correction offered when the gap
// is within 180 s of a whole number (≥ 1) of quarter hours.
struct UtcGap {
    double gap_s = 0.0;
    std::optional<double> correction_h;
};
std::optional<UtcGap> utc_gap(std::optional<double> base_origin, std::optional<double> source_origin);
// A number of hours with its sign always shown, shortest decimals, C form: +1, -0.25, +5.5.
std::string signed_hours(double h);

// Shifts a source's clock: its UTC origin and its `gps_unix` values move by `hours`.
inline void shift_clock(Recording& rec, double hours) {
    formats::gopro_vbo_import::shift_recording_clock(rec, hours);
}

// A file whose UTC span shares no instant with the open recording's (touching spans count).
struct DisjointImport {
    formats::gopro_vbo_import::ImportedTelemetry import;
    std::pair<double, double> session_span;
    std::pair<double, double> video_span;
    std::string session_name;
    std::string video_name;
    double gap_s = 0.0;
    double suggested_hours = 0.0;
    bool is_vbox = false;
    bool remember_offset = false;
};
// None when the spans overlap or either recording lacks a usable UTC clock or time base; the
// caller puts the import in.
std::optional<DisjointImport> disjoint_check(const Recording& session, const Recording& imported,
                                             const std::string& path);

// The merge window and the prompt, drawn while their flags say so; their requests are carried
// out right after them.
void merge_window(App& app, ImGuiContext* ctx);
void disjoint_window(App& app, ImGuiContext* ctx);

// What the merge window's requests do, in this order, once it is drawn.
struct MergeRequests {
    std::optional<std::size_t> remove;
    std::optional<std::pair<std::size_t, double>> clock;  // source, hours
    bool add = false;
    bool merge = false;
    bool close = false;
};
void apply_merge_requests(App& app, const MergeRequests& req);
// A file added to the merge: read on the worker (App::start_background_open), then listed by
// take_merge_read.
void add_merge_file(App& app, const std::string& path);
// The file read for the merge: listed (or held by the prompt when it shares no instant with the
// open recording); a read failure goes to the error slot.
void take_merge_read(App& app, const std::string& path, std::expected<Recording, sys::Bilingual> read);
// An import offered to the open recording: held by the prompt when their UTC spans share no
// instant, else installed (listed for the merge when a recording is open).
void offer_import(App& app, formats::gopro_vbo_import::ImportedTelemetry import, const std::string& path,
                  const std::string& name);
// The merge of the open recording with the listed sources; the list is emptied only on success.
void run_merge(App& app);

// The prompt's three ways out.
enum class DisjointChoice { None, CorrectAndMerge, LoadInstead, Keep };
void apply_disjoint_choice(App& app, DisjointChoice choice);

}  // namespace app::fusion_fichiers
