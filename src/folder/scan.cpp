// Dating the files of a folder, pairing them, and the scan's worker and state.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "brimo-gpmf/gpmf.hpp"
#include "brimo-mp4/movie.hpp"
#include "folder/analyse_dossier.hpp"
#include "recording/qrn.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"
#include "system/refusal.hpp"

namespace folder::analyse_dossier {

namespace {

// Clocks before September 2001 are taken as never set.
constexpr double kClockSet = 1'000'000'000.0;

// A null flag means the scan cannot be cancelled. Relaxed order is enough, as no other data is
// read on the strength of this flag.
bool stop_asked(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

std::optional<double> modified_unix(const fs::path& path) {
    std::error_code ec;
    const auto mtime = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // The file clock's epoch depends on the platform, so the time is converted to the system clock
    // before seconds are counted from 1970.
    const auto sys = std::chrono::file_clock::to_sys(mtime);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

// The UTC instant of the first frame from the telemetry's locked GPS fixes (GPS9, else GPS5 with
// its chunks' UTC times), as the camera file's import takes it.
std::optional<double> gps_start(brimo_mp4::Mp4Movie movie) {
    // The movie is handed over for good, so the caller must have taken what it needs from it
    // beforehand.
    auto tel = brimo_gpmf::read_telemetry(std::move(movie));
    if (!tel) return std::nullopt;
    const auto fixes = tel->gps_fixes();
    if (!fixes) return std::nullopt;
    const auto start = brimo_gpmf::utc_origin(*fixes);
    // An origin at or before the threshold is dropped, which lets date_video fall back to its next
    // source.
    if (start && *start > kClockSet) return start;
    return std::nullopt;
}

}  // namespace

// Extensions are given without a dot and matched whatever their ASCII case: "clip.MP4" matches
// "mp4". A name ending in a lone dot, or an extension that is not valid UTF-8, matches nothing.
bool has_extension(const fs::path& path, std::initializer_list<std::string_view> extensions) {
    const std::string ext = path.extension().string();
    if (ext.size() < 2 || !sys::base::valid_utf8(ext)) return false;
    const std::string lower = sys::binio::ascii_lower(std::string_view(ext).substr(1));
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](std::string_view e) { return sys::binio::ascii_lower(e) == lower; });
}

std::string file_name_text(const fs::path& path) {
    return sys::binio::utf8_lossy(path.filename().string());
}

// A recording that cannot be read still gives an element, with its name and the reason as a note,
// so it stays in the list.
Element date_recording(const fs::path& path) {
    Element e;
    e.fichier = file_name_text(path);
    auto span = recording::qrn::read_stream(path.string());
    if (!span) {
        e.note = sys::base::refusal_in_both(std::move(span.error()),
                                            [&] { return recording::qrn::read_stream(path.string()); });
        return e;
    }
    // Both ends are set or neither, as an element with one end could not be paired.
    if (span->start_utc && span->end_utc) {
        e.debut_utc = span->start_utc;
        e.fin_utc = span->end_utc;
    }
    return e;
}

// The start comes from the first source that answers: GPS, then the creation time in the movie,
// then the file's modification time. The source used is kept in heure.
Element date_video(const fs::path& path) {
    Element e;
    e.fichier = file_name_text(path);
    auto movie = brimo_mp4::open(path);
    if (!movie) {
        e.note = sys::either(movie.error().text());
        return e;
    }
    // The duration counts ticks of the timescale: 90000 ticks at 30000 a second make 3 s. A zero
    // timescale gives a zero duration instead of a division by zero.
    const double duration =
        movie->timescale == 0 ? 0.0
                              : static_cast<double>(movie->duration) / static_cast<double>(movie->timescale);
    // Read now, because the movie is moved into gps_start below.
    std::optional<double> camera;
    if (movie->creation_unix && static_cast<double>(*movie->creation_unix) > kClockSet)
        camera = static_cast<double>(*movie->creation_unix);
    double start = 0.0;
    if (const auto gps = gps_start(std::move(*movie))) {
        start = *gps;
        e.heure = HeureSource::Gps;
    } else if (camera) {
        start = *camera;
        e.heure = HeureSource::Camera;
    } else if (const auto modified = modified_unix(path)) {
        // The modification time is taken as the end of the recording: a file modified at
        // 1700000060 that lasts 60 s starts at 1700000000.
        start = *modified - duration;
        e.heure = HeureSource::Fichier;
    } else {
        // With no source the video is returned undated: it is listed but never paired.
        return e;
    }
    e.debut_utc = start;
    e.fin_utc = start + duration;
    return e;
}

// Each recording is compared with each video, so either one may appear in several links. Elements
// lacking a start or an end are passed over.
std::vector<Lien> pair_elements(const std::vector<Element>& qrn, const std::vector<Element>& videos) {
    std::vector<Lien> out;
    for (const Element& r : qrn) {
        if (!r.debut_utc || !r.fin_utc) continue;
        for (const Element& v : videos) {
            if (!v.debut_utc || !v.fin_utc) continue;
            // The overlap must last: 0 to 10 and 10 to 20 only touch and make no link, and neither
            // does a video of zero duration.
            if (std::min(*r.fin_utc, *v.fin_utc) > std::max(*r.debut_utc, *v.debut_utc))
                out.push_back({r.fichier, v.fichier});
        }
    }
    return out;
}

// Runs on the worker's thread. When stopped early it returns what was dated so far, without links
// and without the format set, so the caller must check the flag before using or saving the result.
Correspondances analyse_folder(const fs::path& folder, const sys::jobs::Sender<AnalyseMsg>& tx,
                               const std::atomic<bool>* cancel) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Each entry has its own error code, so that one unreadable entry is skipped without
        // ending the listing. Subfolders are not entered.
        std::error_code fec;
        if (it->is_regular_file(fec) && !fec) files.push_back(it->path());
    }
    // All in one folder: the path order is the byte order of the names.
    std::stable_sort(files.begin(), files.end(),
                     [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    std::vector<fs::path> recordings, videos;
    for (const fs::path& p : files) {
        if (has_extension(p, {"qrn"}))
            recordings.push_back(p);
        else if (has_extension(p, {"mp4", "360", "mov"}))
            videos.push_back(p);
    }
    const std::uint64_t total = recordings.size() + videos.size();
    std::uint64_t done = 0;
    Correspondances c;
    // A scan nobody listens to any more stops at the next file.
    auto next = [&]() { return !stop_asked(cancel) && tx.send(Progress{++done, total}); };
    for (const fs::path& p : recordings) {
        if (stop_asked(cancel)) return c;
        c.qrn.push_back(date_recording(p));
        if (!next()) return c;
    }
    for (const fs::path& p : videos) {
        if (stop_asked(cancel)) return c;
        c.videos.push_back(date_video(p));
        if (!next()) return c;
    }
    // Pairing waits until both lists are complete, since a link may join any recording to any
    // video.
    c.liens = pair_elements(c.qrn, c.videos);
    c.format = 1;
    return c;
}

// ---- The job -----------------------------------------------------------------------------------

namespace {

// The flag is shared with the ScanJob and held by the worker too, so it outlives a job destroyed
// while the scan still runs.
sys::jobs::Receiver<AnalyseMsg> spawn_scan(fs::path folder, std::shared_ptr<std::atomic<bool>> cancel) {
    return sys::jobs::spawn<AnalyseMsg>(
        [folder = std::move(folder), cancel](const sys::jobs::Sender<AnalyseMsg>& tx) {
            Correspondances c = analyse_folder(folder, tx, cancel.get());
            // An abandoned scan writes nothing; a finished one writes its link file here.
            if (cancel->load()) return;
            // The message is made before the result is moved into Done, because finish_scan reads
            // that result.
            Message written = finish_scan(folder, c);
            tx.send(Done{std::move(c), std::move(written)});
        },
        [](sys::Bilingual what) { return AnalyseMsg(Failed{std::move(what)}); });
}

}  // namespace

// The worker receives a copy of cancel_, so the class has to declare cancel_ before rx_: members
// are initialised in the order of their declaration.
ScanJob::ScanJob(fs::path folder)
    : cancel_(std::make_shared<std::atomic<bool>>(false)), rx_(spawn_scan(std::move(folder), cancel_)) {}

// Takes messages from a given receiver. The flag made here is not shared with their sender, so
// cancelling does not reach it.
ScanJob::ScanJob(sys::jobs::Receiver<AnalyseMsg> rx)
    : cancel_(std::make_shared<std::atomic<bool>>(false)), rx_(std::move(rx)) {}

// The scan being replaced is told to stop first, or it would run on with nobody holding its flag.
// The self-assignment test keeps a job from cancelling itself.
ScanJob& ScanJob::operator=(ScanJob&& o) noexcept {
    if (this != &o) {
        cancel();
        cancel_ = std::move(o.cancel_);
        rx_ = std::move(o.rx_);
    }
    return *this;
}

ScanJob::~ScanJob() {
    cancel();
}

void ScanJob::cancel() {
    // The pointer is null once the job has been moved from; its destructor still comes through
    // here.
    if (cancel_) cancel_->store(true);
}

std::string progress_text(std::uint64_t done, std::uint64_t total) {
    return fmt::format(fmt::runtime(sys::tr("Analyse : {} / {} fichiers", "Analysing: {} / {} files")), done,
                       total);
}

// Writes the link file and words the outcome; the flag in the message marks an error. A folder
// with neither recordings nor videos gets a plain message and no link file.
Message finish_scan(const fs::path& folder, const Correspondances& result) {
    using sys::tr;
    if (result.qrn.empty() && result.videos.empty())
        return {{"Aucun fichier QRN ni vidéo dans ce dossier.", "No QRN file or video in this folder."},
                false};
    if (auto saved = save_correspondances(result, folder); !saved) return {std::move(saved.error()), true};
    return {sys::in_both([&] {
                return fmt::format(
                    fmt::runtime(tr("{} lien(s) enregistré(s) dans {} : à l'ouverture d'un de ces QRN, "
                                    "ses vidéos seront proposées.",
                                    "{} link(s) saved in {}: opening one of these QRN files will offer "
                                    "its videos.")),
                    result.liens.size(), kLinkFileName);
            }),
            false};
}

// Dropping the old job first cancels its scan, and its remaining messages can no longer reach the
// new state. The path is copied into folder before being moved into the new job.
void FolderAnalysisState::start(fs::path f) {
    job.reset();
    folder = f;
    result.reset();
    message.reset();
    done = total = 0;
    job.emplace(std::move(f));
}

// Takes every waiting message and returns once none is left, so it has to be called again while it
// returns true.
bool FolderAnalysisState::poll() {
    while (job) {
        sys::jobs::Polled<AnalyseMsg> polled = job->try_recv();
        if (std::holds_alternative<sys::jobs::Empty>(polled)) break;
        // The worker ended without a Done or Failed message: the job is closed and no message is
        // set.
        if (std::holds_alternative<sys::jobs::Disconnected>(polled)) {
            job.reset();
            break;
        }
        AnalyseMsg& msg = std::get<AnalyseMsg>(polled);
        if (const auto* p = std::get_if<Progress>(&msg)) {
            done = p->done;
            total = p->total;
        } else if (auto* d = std::get_if<Done>(&msg)) {
            // The message lives in the local polled, not in the job, so it can still be read after
            // the reset. With the job gone, the loop ends.
            job.reset();
            message = std::move(d->message);
            result = std::move(d->result);
        } else if (auto* f = std::get_if<Failed>(&msg)) {
            job.reset();
            message = Message{std::move(f->text), true};
        }
    }
    return running();
}

}  // namespace folder::analyse_dossier
