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
