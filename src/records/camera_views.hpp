#pragma once
// The camera-view file beside a 360° video: the views chosen in it and the camera's mount angle.
#include <vector>

struct Regard {
    float lacet = 0.0f;    // yaw, degrees
    float tangage = 0.0f;  // pitch, degrees
    float champ = 0.0f;    // field of view, degrees
    friend bool operator==(const Regard&, const Regard&) = default;
};

struct Angles {
    std::vector<Regard> vues;
    float montage_deg = 0.0f;
    friend bool operator==(const Angles&, const Angles&) = default;
};
