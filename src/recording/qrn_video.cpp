/*
 * Finds the video that goes with a loaded save by looking in the folder of the save file.
 * find_linked_video picks one of two searches, by file name or by start time, and both end in
 * video_link_from_save, which turns the path found and the stored record into a VideoLink. Folder
 * and file status errors are taken through error codes, so an unreadable folder gives a "missing"
 * result and not an exception.
 */
#include "recording/qrn_video.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>

#include "brimo-mp4/movie.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"

namespace recording::qrn {

namespace fs = std::filesystem;

namespace {

// Cuts at either kind of separator, so a path stored on Windows also works elsewhere:
// "D:\day1\run.mp4" gives "run.mp4". A path ending in a separator gives an empty string, which the
// callers take as no name.
std::string last_component(std::string_view s) {
    const std::size_t cut = s.find_last_of("\\/");
    if (cut != std::string_view::npos) s = s.substr(cut + 1);
    return std::string(sys::base::trim(s));
}

// The extension without its dot, so ".MP4" becomes "mp4"; empty when the file has none.
std::string ext_lower(const fs::path& p) {
    const std::string e = p.extension().string();
    return e.empty() ? e : sys::binio::ascii_lower(e.substr(1));
}

// The error code overload makes a file whose status cannot be read count as not regular, where the
// other overload would throw.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

LinkedVideo by_name(const fs::path& folder, const std::string& name, std::optional<double> epoch,
                    const VideoLien* lien) {
    // The exact name wins before the folder is listed, so a file differing only in case cannot be
    // taken in its place.
    if (is_regular(folder / name))
        return LinkedVideoFound{video_link_from_save(epoch, (folder / name).string(), lien)};
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return LinkedVideoMissing{name};
    // Second try, ignoring ASCII case: "RUN.MP4" matches "run.mp4", while accented letters must
    // still match exactly. The first match in directory order is taken.
    const std::string wanted = sys::binio::ascii_lower(name);
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string file = it->path().filename().string();
        if (!sys::base::valid_utf8(file) || !is_regular(it->path())) continue;
        if (sys::binio::ascii_lower(file) == wanted)
            return LinkedVideoFound{video_link_from_save(epoch, it->path().string(), lien)};
    }
    return LinkedVideoMissing{name};
}

// Scores each video by how far its start lies from j, in seconds, and keeps the lowest. With j =
// 1000, a creation time of 1003 scores 3; if the file was last modified at 1120 and lasts 119 s,
// its start by that measure is 1001, so the score drops to 1.
LinkedVideo by_time(const fs::path& folder, double j, std::optional<double> epoch, const VideoLien* lien) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return LinkedVideoMissing{utc_text(j)};
    std::optional<std::pair<double, std::string>> best;
    for (; it != end; it.increment(ec)) {
        // An error while walking the folder ends the scan, and the best file so far still counts.
        if (ec) break;
        const fs::path p = it->path();
        const std::string e = ext_lower(p);
        if (e != "360" && e != "mov" && e != "mp4") continue;
        if (!sys::base::valid_utf8(p.filename().string()) || !is_regular(p)) continue;
        auto source = brimo_mp4::open_file(p);
        if (!source) continue;
        auto times = brimo_mp4::movie_times(**source);
        if (!times) continue;
        std::optional<double> score;
        // The creation time must fall within 5 s of j; otherwise the file can still qualify by its
        // modification time.
        if (times->creation_unix && std::abs(static_cast<double>(*times->creation_unix) - j) <= 5.0)
            score = std::abs(static_cast<double>(*times->creation_unix) - j);
        std::error_code tec;
        const auto mtime = fs::last_write_time(p, tec);
        if (!tec) {
            // The file clock's epoch is left to the implementation, so the time is converted to
            // the system clock before it is compared with UTC seconds.
            const double modified =
                std::chrono::duration<double>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                    .count();
            // The last write is taken as the end of filming, so subtracting the duration gives the
            // start. This estimate is allowed 10 s and replaces the creation score only when it is
            // closer.
            const double d = std::abs(modified - times->duration_s - j);
            if (d <= 10.0 && (!score || d < *score)) score = d;
        }
        if (!score) continue;
        const std::string text = p.string();
        // Equal scores go to the path that sorts first, which keeps the choice independent of
        // directory order.
        if (!best || *score < best->first || (*score == best->first && text < best->second))
            best = {{*score, text}};
    }
    if (!best) return LinkedVideoMissing{"tourn\u00e9e le " + utc_text(j)};
    return LinkedVideoFound{video_link_from_save(epoch, best->second, lien)};
}

}  // namespace

VideoLink video_link_from_save(std::optional<double> epoch_utc, const std::string& found_path,
                               const VideoLien* lien) {
    VideoLink l;
    l.epoch_utc = epoch_utc;
    l.path = found_path;
    // The stored time is the recording time at which the video starts, so its sign flips:
    // rec_time_s = 12.5 gives offset_s = -12.5, and recording time 12.5 falls on video time 0.
    l.offset_s = lien && lien->rec_time_s ? -*lien->rec_time_s : 0.0;
    // A stored flag wins, even when false; the ".360" extension decides only without one.
    l.spherical = lien && lien->spherical ? *lien->spherical : ext_lower(fs::path(found_path)) == "360";
    return l;
}

LinkedVideo find_linked_video(const LoadedSave& save, const std::string& save_path) {
    fs::path folder = fs::path(save_path).parent_path();
    // A bare file name has an empty parent path, which cannot be listed; "." stands for the
    // current folder.
    if (folder.empty()) folder = ".";
    const std::optional<double> epoch = save.recording.epoch_utc;
    const VideoLien* lien = save.video ? &*save.video : nullptr;
    if (lien) {
        const std::string name = last_component(lien->file);
        // A stored name settles the search: if that file is absent the result is "missing", with
        // no fallback to the source or the start time.
        if (!name.empty()) return by_name(folder, name, epoch, lien);
    }
    const std::string src = last_component(save.source);
    if (!src.empty()) {
        const std::string e = ext_lower(fs::path(src));
        // The recording's own source may be the video itself. No link record is passed in that
        // case, so the offset is 0 and the extension decides the spherical flag.
        if (e == "360" || e == "avi" || e == "lrv" || e == "mov" || e == "mp4")
            return by_name(folder, src, epoch, nullptr);
    }
    // Reached only when neither name could be used. A start time of 1.5e9 or less is not searched
    // for, and the result is then LinkedVideoNone.
    if (lien && lien->start_utc && *lien->start_utc > 1.5e9)
        return by_time(folder, *lien->start_utc, epoch, lien);
    return LinkedVideoNone{};
}

std::optional<VideoLien> video_link_for_save(const VideoLink& link,
                                             std::optional<double> recording_epoch_utc) {
    return video_link_for_save(link.path, link.offset_s, link.epoch_utc, link.spherical, recording_epoch_utc);
}

}  // namespace recording::qrn
