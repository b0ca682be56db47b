#pragma once
// A small recording for window tests: `seconds` at 10 Hz, one channel "speed" counting the
// samples (0, 1, 2 …), its source named `source`.
#include <string>
#include <utility>

#include "recording/data.hpp"

namespace test_support {

inline Recording speed_ramp(std::string source, int seconds) {
    Recording rec;
    rec.source = std::move(source);
    Channel speed;
    speed.name = "speed";
    for (int i = 0; i <= seconds * 10; ++i) {
        rec.time.push_back(i * 0.1);
        speed.values.push_back(i);
    }
    rec.channels.push_back(std::move(speed));
    return rec;
}

}  // namespace test_support
