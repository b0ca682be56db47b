#pragma once
// The link between a recording and a video file: where the video is and how its clock relates
// to the recording's.
#include <optional>
#include <string>

struct VideoLink {
    std::optional<double> epoch_utc;  // UTC of the recording's time 0
    std::string path;
    double offset_s = 0.0;  // video time = recording time + offset
    bool spherical = false;
    friend bool operator==(const VideoLink&, const VideoLink&) = default;
};

// The video time of recording time t, for a recording whose UTC origin is `recording_epoch`:
// the offset, plus the gap between the two origins when both are known.
inline double video_time_of(const VideoLink& link, double t, std::optional<double> recording_epoch) {
    const double shift = recording_epoch && link.epoch_utc ? *recording_epoch - *link.epoch_utc : 0.0;
    return t + link.offset_s + shift;
}
// The recording time of video time v: the inverse of video_time_of.
inline double recording_time_of(const VideoLink& link, double v, std::optional<double> recording_epoch) {
    const double shift = recording_epoch && link.epoch_utc ? *recording_epoch - *link.epoch_utc : 0.0;
    return v - link.offset_s - shift;
}
