#pragma once
// The App's jobs on workers: the layout write, the elevation download and a compared file's read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "geodata/elevation.hpp"
#include "system/jobs.hpp"

namespace app {

// The layout write running on a worker, with its text; the App waits for it when it goes.
struct App::LayoutWrite {
    sys::jobs::BoundedReceiver<std::expected<void, sys::Bilingual>> result;
    std::string text;
    LayoutWrite(sys::jobs::BoundedReceiver<std::expected<void, sys::Bilingual>> rx, std::string t)
        : result(std::move(rx)), text(std::move(t)) {}
    LayoutWrite(const LayoutWrite&) = delete;
    LayoutWrite& operator=(const LayoutWrite&) = delete;
    ~LayoutWrite();
    // Waits for the worker's answer; a worker that ended without one gives a failure.
    std::expected<void, sys::Bilingual> wait();
};

// The running download, tagged with the session it started for.
struct App::ElevationJob {
    sys::jobs::Receiver<geodata::elevation::AltitudeResult> rx;
    std::uint64_t session_serial = 0;
};

// A compared file being read.
struct App::PendingCompare {
    std::filesystem::path path;
    sys::jobs::Receiver<OpenOutcome> result;
};

}  // namespace app
