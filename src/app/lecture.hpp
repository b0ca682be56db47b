#pragma once
// A file read on a worker: what it brings, and its reading.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/choix_fichier.hpp"
#include "app/mod.hpp"
#include "folder/analyse_dossier.hpp"
#include "recording/qrn_video.hpp"
#include "recording/video_link.hpp"
#include "system/jobs.hpp"
#include "system/progress.hpp"

namespace app {

// Extras a compact save brings with its recording.
struct SaveExtras {
    std::optional<LapConfig> laps;
    std::vector<AliasConfig> aliases;
    std::optional<recording::qrn::VideoLien> video;
};

// A file read on any thread from a copy of its path: its recording, and for a save file what it
// brings besides and what was found of its video.
struct OpenedFile {
    Recording recording;
    std::optional<SaveExtras> extras;
    std::optional<recording::qrn::LinkedVideo> linked;
    // How many channels of the save's own camera video were merged in; they keep their calibrations.
    std::size_t camera_channels = 0;
    // A save file's videos paired by a folder analysis, and whether its folder has a link file.
    std::vector<::folder::analyse_dossier::VideoLiee> linked_videos;
    bool link_file = false;
    // The video that goes with the file: a camera's own or a GPS box's, as read; for a file read
    // to be compared, else the one its save or its folder's link file names.
    std::optional<VideoLink> video;
};
// The road says what the file is read for: an open, a camera import, a merge window's source.
OpenOutcome read_path(const std::filesystem::path& path,
                      choix_fichier::OpenRoad road = choix_fichier::OpenRoad::Open);
// As read_path, with the video a compared file carries: its one paired video, else the save's own
// when no link file decides; with several paired, none until the user chose (`linked_videos`).
OpenOutcome read_compared(const std::filesystem::path& path);

// A file being read by a worker (every open, camera import and merge source goes this road): its
// answer, the progress the status bar shows and the user's cancel goes to, and what it is read for.
struct PendingOpen {
    std::filesystem::path path;
    sys::jobs::Receiver<OpenOutcome> result;
    std::shared_ptr<sys::jobs::Progress> progress;
    choix_fichier::OpenRoad road = choix_fichier::OpenRoad::Open;
    // The status before the read, which an import or a merge source leaves as it was once read.
    std::optional<sys::Bilingual> status_before;
    bool status_warning_before = false;

    PendingOpen(std::filesystem::path p, sys::jobs::Receiver<OpenOutcome> rx,
                std::shared_ptr<sys::jobs::Progress> pr,
                choix_fichier::OpenRoad r = choix_fichier::OpenRoad::Open)
        : path(std::move(p)), result(std::move(rx)), progress(std::move(pr)), road(r) {}
    PendingOpen(PendingOpen&&) noexcept = default;
    PendingOpen& operator=(PendingOpen&&) noexcept = default;
    // A read given up (replaced, cancelled, or its application gone) stops.
    ~PendingOpen() {
        if (progress) progress->cancelled = true;
    }
};

}  // namespace app
