#pragma once
// Folder analysis: every save file and video of one folder dated in UTC, the recordings paired
// with the videos that overlap them, the folder's link file "correspondances.velkor.json", the
// rows of the result table and the renaming of the paired files. Window-free.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "recording/video_link.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace folder::analyse_dossier {

namespace fs = std::filesystem;

// ---- Records ---------------------------------------------------------------------------------

// Where a video's start comes from, in this order of preference.
enum class HeureSource : std::uint8_t { Gps, Camera, Fichier };

// One dated file. `debut_utc` and `fin_utc` are both present or both absent (Unix seconds); an
// element with a note has neither. The note stays in memory: the link file never holds it.
struct Element {
    std::string fichier;  // file name alone, bad UTF-8 replaced by U+FFFD
    std::optional<double> debut_utc;
    std::optional<double> fin_utc;
    std::optional<sys::Bilingual> note;  // read in the language in force
    std::optional<HeureSource> heure;    // videos only
    friend bool operator==(const Element&, const Element&) = default;
};

struct Lien {
    std::string qrn;    // the recording's `fichier`
    std::string video;  // the video's `fichier`
    friend bool operator==(const Lien&, const Lien&) = default;
};

struct Correspondances {
    std::vector<Element> qrn;
    std::vector<Element> videos;
    std::vector<Lien> liens;
    std::uint32_t format = 1;
    friend bool operator==(const Correspondances&, const Correspondances&) = default;
};

inline constexpr std::string_view kLinkFileName = "correspondances.velkor.json";
// A link file larger than this is not read.
inline constexpr std::size_t kLinkFileMaxBytes = std::size_t{16} << 20;

// ---- Dating and pairing -----------------------------------------------------------------------

// True when the path has an extension, valid UTF-8, equal to one of `extensions` (ASCII case
// ignored; given without the dot).
bool has_extension(const fs::path& path, std::initializer_list<std::string_view> extensions);
// The file name of a path as text, bad UTF-8 replaced by U+FFFD.
std::string file_name_text(const fs::path& path);

// A save file's UTC span from its header and metadata; the reader's text as note on failure.
Element date_recording(const fs::path& path);
// A video's start from its GPS fixes, else the camera's clock, else its file date taken as its
// end; its end is the start plus the movie's duration.
Element date_video(const fs::path& path);
// One link for every recording and video whose spans overlap (touching spans do not), recordings
// in order, then videos in order.
std::vector<Lien> pair_elements(const std::vector<Element>& qrn, const std::vector<Element>& videos);

// ---- The scan ---------------------------------------------------------------------------------

// A status line: information, or an error shown in the error colour.
struct Message {
    sys::Bilingual text;  // read in the language in force
    bool error = false;
    friend bool operator==(const Message&, const Message&) = default;
};

struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
struct Done {
    Correspondances result;
    // The link file's outcome: the worker writes it, the UI thread never waits on the write.
    Message message;
};
// The scan stopped on an error of its own (memory…): the text for the status line.
struct Failed {
    sys::Bilingual text;
};
using AnalyseMsg = std::variant<Progress, Done, Failed>;

// Lists the folder's regular files (no subfolder entered), dates the save files then the videos,
// sending Progress after each file, and pairs them. Sends no Done. When `cancel` becomes true
// (or the receiver is gone) it stops before the next file and gives what it has so far.
Correspondances analyse_folder(const fs::path& folder, const sys::jobs::Sender<AnalyseMsg>& tx,
                               const std::atomic<bool>* cancel = nullptr);

// A scan running on its own thread. Dropping it (or cancel()) abandons the scan: the worker stops
// at the next file and sends nothing more.
class ScanJob {
  public:
    explicit ScanJob(fs::path folder);
    // A scan whose messages come from `rx`, sent by a worker of the caller's.
    explicit ScanJob(sys::jobs::Receiver<AnalyseMsg> rx);
    ScanJob(ScanJob&&) noexcept = default;
    ScanJob& operator=(ScanJob&&) noexcept;
    ~ScanJob();
    void cancel();
    // The next waiting message, without blocking.
    sys::jobs::Polled<AnalyseMsg> try_recv() { return rx_.try_recv(); }

  private:
    std::shared_ptr<std::atomic<bool>> cancel_;
    sys::jobs::Receiver<AnalyseMsg> rx_;
};

// What follows a finished scan: the link file written in `folder` when the result lists a file,
// and the status line ("{} lien(s) enregistré(s) dans {} : …", the write's error, or "Aucun
// fichier QRN ni vidéo dans ce dossier.").
Message finish_scan(const fs::path& folder, const Correspondances& result);
// "Analyse : {} / {} fichiers" / "Analysing: {} / {} files".
std::string progress_text(std::uint64_t done, std::uint64_t total);

// The analysis as the application keeps it; everything survives closing the window.
struct FolderAnalysisState {
    std::optional<fs::path> folder;
    std::optional<ScanJob> job;  // the running scan
    std::optional<Correspondances> result;
    std::optional<Message> message;
    std::uint64_t done = 0, total = 0;

    // Starts a scan of `f`: the folder is stored, a running scan abandoned, the result and the
    // message dropped, the progress reset.
    void start(fs::path f);
    bool running() const { return job.has_value(); }
    // Takes every waiting message. Done: the worker's status line (finish_scan) and the result
    // stored, the job dropped. True while a scan still runs (ask for a repaint in 100 ms).
    bool poll();
};

// ---- The link file ----------------------------------------------------------------------------

// Pretty JSON, keys format, qrn, videos, liens; `heure` only when set; no final newline.
std::string to_link_json(const Correspondances& c);
// The strict reader of the record (nesting limit, every key required, trailing text refused).
std::expected<Correspondances, std::string> correspondances_from_json(std::string_view text);

// Writes folder / "correspondances.velkor.json" atomically (temporary file renamed over it).
// Error: "Écriture de {} impossible : {}" / "Cannot write {}: {}".
std::expected<void, sys::Bilingual> save_correspondances(const Correspondances& c, const fs::path& folder);

// True for a bare file name: not empty, no '/' or '\\', not "." or "..", no NUL.
bool is_bare_name(std::string_view name);
struct LinkFile {
    Correspondances record;
    std::vector<sys::Bilingual> notes;  // entries left out because their name was not a bare name
};
// Reads folder / "correspondances.velkor.json" (at most 16 MiB). Entries and links naming
// anything but a bare file name are left out, each with a note.
std::expected<LinkFile, std::string> read_link_file(const fs::path& folder);
bool link_file_exists(const fs::path& folder);

// One linked video offered when a save file is opened.
struct VideoLiee {
    std::string path;  // the link file's folder joined with the video's `fichier`
    Element element;
    friend bool operator==(const VideoLiee&, const VideoLiee&) = default;
};
// The videos the folder's link file pairs with this save file (its name compared ignoring ASCII
// case), earliest first, undated last, only those that exist now as regular files. Never fails.
std::vector<VideoLiee> linked_videos_for(const fs::path& data_file);

// ---- The result table -------------------------------------------------------------------------

// One row: a recording, a video, or both (indices into `qrn` and `videos`).
struct Ligne {
    std::optional<std::size_t> qrn;
    std::optional<std::size_t> video;
    friend bool operator==(const Ligne&, const Ligne&) = default;
};
// One row per link, then per lone recording, then per lone video; sorted stably by the
// recording's start (else the video's), then the video's start, undated last.
std::vector<Ligne> build_table_rows(const Correspondances& c);
// The row's start: the dated recording's, else the dated video's.
std::optional<double> row_start(const Correspondances& c, const Ligne& row);
// "%Y-%m-%d %H:%M:%S" of the row's start rounded to the millisecond, or "—".
std::string start_cell(const Correspondances& c, const Ligne& row);
// Whether UTC seconds lie within the dates the texts can show (about ±260 000 years).
bool on_calendar(double t);
// "%H:%M:%S" of UTC seconds rounded to the millisecond; empty off the calendar.
std::string format_hms(double t);
// "{} → {} · {}" (start, end, duration) or "sans heure", then " · " and the time source's label.
std::string time_source_label(const Element& e);
// "GPS de la vidéo", "horloge de la caméra", "date du fichier".
std::string heure_label(HeureSource h);

enum class Mode : std::uint8_t { MemeNom, NomDate };
struct Renommage {
    Ligne ligne;
    Mode mode = Mode::MemeNom;
    friend bool operator==(const Renommage&, const Renommage&) = default;
};
// Tooltip of "Même nom" when the button applies (a recording and a video whose stems differ).
std::optional<std::string> same_name_tooltip(const Correspondances& c, const Ligne& row);
// Tooltip of "Nom daté" when the button applies (the row has a start with a dated name).
std::optional<std::string> dated_name_tooltip(const Correspondances& c, const Ligne& row);

// The four widths to store after a frame: none while a pointer button is held, when the report
// does not hold four widths, or when none differs from the stored one by more than 0.5.
std::optional<std::array<float, 4>> widths_to_store(std::span<const float> reported,
                                                    const std::array<float, 4>& stored, bool pointer_held);

// Room kept for the table while its window is only being measured: the four columns and the
// three gaps between them wide, 200 high.
std::array<float, 2> table_reservation(const std::array<float, 4>& widths, float item_spacing_x);

// Where a window first opens: its default size, cut to the work area, at `offset` from the area's
// top-left corner, or nearer to it when the size needs the room.
struct FirstPlacement {
    std::array<float, 2> pos{};
    std::array<float, 2> size{};
};
FirstPlacement first_placement(std::array<float, 2> size, std::array<float, 2> area_pos,
                               std::array<float, 2> area_size, float offset);

// ---- Renaming ---------------------------------------------------------------------------------

// "%Y-%m-%d_%Hh%Mm%S" of ⌊t⌋; none off the calendar.
std::optional<std::string> dated_name(double t);
// The name without its last extension, and the extension (text after the last dot, case kept).
std::string stem_of(std::string_view name);
std::string extension_of(std::string_view name);
// "GL" and the six digits of a camera stem "G?dddddd"; none for any other stem.
std::optional<std::string> proxy_stem(std::string_view stem);

struct Move {
    std::string from, to;  // file names in the folder
    std::string owner;     // the file whose set this move belongs to (itself or a companion's file)
    friend bool operator==(const Move&, const Move&) = default;
};
// The moves of one file: the file itself first, then its companions (proxy "lrv", thumbnail
// "thm", the "<name>.velkor.json" sidecar) when asked for. The file's target takes a "_2", "_3"…
// suffix while the name is taken; a companion's target that exists refuses the whole plan.
// Empty when the stem is already the file's.
// Its refusals, as those below, are kept in both languages.
std::expected<std::vector<Move>, sys::Bilingual> plan_rename(const fs::path& folder,
                                                             const std::string& old_name,
                                                             const std::string& new_stem, bool companions);
// Carries the moves out in order without replacing anything; when one fails the ones done are
// undone and the error is "« {} » non renommé (fichier ouvert ?) : {}".
std::expected<void, sys::Bilingual> apply_moves(const fs::path& folder, const std::vector<Move>& moves);
// plan_rename then apply_moves: the file's name after the call.
std::expected<std::string, sys::Bilingual> rename_file(const fs::path& folder, const std::string& old_name,
                                                       const std::string& new_stem, bool companions);
// Every element and link holding `old_name` takes `new_name`.
void set_new_name(Correspondances& c, const std::string& old_name, const std::string& new_name);

struct RenameOutcome {
    std::vector<std::pair<std::string, std::string>> renamed;  // (old, new) file names
    Message message;
};
// Carries out a request on the analysed folder: the recording (dated mode only) then the video
// with its companions, all planned before anything moves, so that either every file of the
// request moves or none does; then the record is updated and the link file written again.
// None when the request does nothing (no recording for "Même nom", no start for "Nom daté").
std::optional<RenameOutcome> carry_out(const fs::path& folder, Correspondances& c, const Renommage& request);

// ---- The linked-video choice ------------------------------------------------------------------

struct VideoChoice {
    std::string name;  // the opened file's name
    std::vector<VideoLiee> candidates;
    std::optional<std::size_t> selection;  // none: "Aucune vidéo"
    std::optional<VideoLink> previous;     // the link the save recorded
};
// The choice, preselecting the candidate whose path is the save's own video, else the first.
VideoChoice make_video_choice(std::string name, std::vector<VideoLiee> candidates,
                              std::optional<VideoLink> previous);
// The link to open for the confirmed selection: the save's own link when it names the same
// file, else a new one (the candidate's start as epoch, offset 0, 360° from the extension).
std::optional<VideoLink> chosen_link(const VideoChoice& choice);
// "« {} » : vidéo(s) liée(s) par l'analyse du répertoire." with the opened file's name.
std::string choice_heading(const VideoChoice& choice);
// A candidate's radio label: its file name, three spaces and its time line.
std::string candidate_label(const VideoLiee& v);

}  // namespace folder::analyse_dossier
