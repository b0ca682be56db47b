#pragma once
// GStreamer: the process environment that points it at delivered plugins, its one-time start,
// and pipeline start-up with one error text.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "system/lang.hpp"

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace media {
// This build's architecture name ("x86_64").
std::string_view build_architecture_name();
}  // namespace media

namespace media::gst {

// "gstreamer/plugins" beside the executable, when that folder exists.
std::optional<std::filesystem::path> local_plugin_dir(const std::filesystem::path& program_dir);
std::optional<std::filesystem::path> local_plugin_dir();

// "gstreamer-registry-<build architecture>.bin".
std::string registry_file_name();
// With a delivered plugin folder: GStreamer reads only those plugins and keeps its registry in
// this user's private cache folder. Without one the environment is left as it is. Start-up only.
void setup_plugin_env(const std::filesystem::path& program_dir);
void setup_plugin_env();

// GStreamer started once per process; every later call gives the first outcome again, in both
// languages.
std::expected<void, sys::Bilingual> init_gstreamer();

// The first error of a pipeline, written by its callbacks and threads: the first text wins.
class ErrorSlot {
  public:
    void write(sys::Bilingual text);
    std::optional<sys::Bilingual> read() const;

  private:
    mutable std::mutex m_;
    std::optional<sys::Bilingual> text_;
};

// The slot's text, else the first error message waiting on the pipeline's bus (taken off it).
std::optional<sys::Bilingual> pipeline_error(GstElement* pipeline, const ErrorSlot& slot);
// The text of a bus error message (without its debug details).
std::string message_text(GstMessage* error_message);
// "Failed to find element factory with name '…' for creating element".
std::string missing_factory(const char* name);
// Links two elements, or the text naming them.
std::expected<void, std::string> link_elements(GstElement* a, GstElement* b);
// The pipeline's duration in nanoseconds when it knows it in time format.
std::optional<std::int64_t> query_duration(GstElement* pipeline);
// Brings the pipeline to paused within about 20 s; on failure it is left in the null state.
std::expected<void, sys::Bilingual> start_pipeline(
    GstElement* pipeline, ErrorSlot& slot, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace media::gst
