#pragma once
// The rows the About window shows about the program's and ffmpeg's architectures, and whether
// the emulation warning follows them. Texts in the current language.
#include <string>
#include <vector>

#include "media/discovery.hpp"

namespace video::decode {

struct DiagnosticsRow {
    std::string label;
    std::string value;
    bool warning = false;
};

struct Diagnostics {
    std::vector<DiagnosticsRow> rows;  // "Application :" then "ffmpeg :"
    bool emulation_warning = false;
};
Diagnostics diagnostics(const media::ArchitectureReport& report);

// The paragraph shown under the rows when `emulation_warning` is set.
const char* emulation_warning_text();

}  // namespace video::decode
