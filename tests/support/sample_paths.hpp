#pragma once
// The committed sample recordings, and where the window tests write their screenshots.
#include <filesystem>

#include "source_paths.hpp"

namespace test_support {

inline const std::filesystem::path SAMPLES = std::filesystem::path(VELKOR_SOURCE_DIR) / "samples";
inline const std::filesystem::path SAMPLE = SAMPLES / "sample_run.csv";
inline const std::filesystem::path OUT = VELKOR_GUI_OUTPUT_DIR;

}  // namespace test_support
