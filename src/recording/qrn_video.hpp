#pragma once
// The video that belongs to a loaded save file, looked for in the save file's folder.
#include <optional>
#include <string>
#include <variant>

#include "recording/qrn.hpp"
#include "recording/video_link.hpp"

namespace recording::qrn {

struct LinkedVideoFound {
    VideoLink link;
};
struct LinkedVideoMissing {
    std::string description;  // the file name looked for, or "tournée le <UTC date>"
};
struct LinkedVideoNone {};
using LinkedVideo = std::variant<LinkedVideoFound, LinkedVideoMissing, LinkedVideoNone>;

VideoLink video_link_from_save(std::optional<double> epoch_utc, const std::string& found_path,
                               const VideoLien* lien);
LinkedVideo find_linked_video(const LoadedSave& save, const std::string& save_path);
// The record a save stores for `link` on a recording whose UTC origin is `recording_epoch_utc`.
std::optional<VideoLien> video_link_for_save(const VideoLink& link,
                                             std::optional<double> recording_epoch_utc);

}  // namespace recording::qrn
