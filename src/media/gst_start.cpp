/*
 * Prepares GStreamer for the process and brings pipelines to the paused state, turning failures
 * into texts for the user. setup_plugin_env has to run before init_gstreamer, because GStreamer
 * reads those variables as it starts, and init_gstreamer has to succeed before a pipeline is used.
 * Errors of a pipeline arrive by two ways: the ErrorSlot its callbacks write and the pipeline's
 * bus. The slot is asked first, and an error that start_pipeline takes from the bus is put into
 * it, so a failed start reports one cause.
 */
#include "media/gst_start.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <system_error>

#include "system/lang.hpp"
#include "system/platform.hpp"

namespace media {

// Chosen by the compiler's target, not by the machine: an i686 build running on an x86-64 system
// still says "i686".
std::string_view build_architecture_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#else
    return "unknown";
#endif
}

}  // namespace media

namespace media::gst {
namespace fs = std::filesystem;

std::optional<fs::path> local_plugin_dir(const fs::path& program_dir) {
    // An empty folder would turn the path below into a relative one, looked up in the current
    // directory.
    if (program_dir.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path plugins = program_dir / "gstreamer" / "plugins";
    // With the error code, a folder that cannot be examined counts as absent instead of throwing.
    if (!fs::is_directory(plugins, ec)) return std::nullopt;
    return plugins;
}

std::optional<fs::path> local_plugin_dir() {
    return local_plugin_dir(sys::platform::program_folder());
}

// The architecture is in the name so that builds for different processors, sharing one cache
// folder, do not read each other's plugin list.
std::string registry_file_name() {
    return fmt::format("gstreamer-registry-{}.bin", media::build_architecture_name());
}

void setup_plugin_env(const fs::path& program_dir) {
    const auto plugins = local_plugin_dir(program_dir);
    if (!plugins) return;
    sys::platform::set_env("GST_PLUGIN_SYSTEM_PATH_1_0", plugins->string());
    // These two variables add folders to the search; left set, they would bring in plugins from
    // outside the delivered folder.
    sys::platform::unset_env("GST_PLUGIN_PATH_1_0");
    sys::platform::unset_env("GST_PLUGIN_PATH");
    // The cache lives in this user's own folder; without one GStreamer keeps its default place.
    if (auto folder = sys::platform::cache_folder())
        sys::platform::set_env("GST_REGISTRY_1_0", (*folder / registry_file_name()).string());
    // Plugins are scanned in this process instead of in GStreamer's separate scanner program.
    sys::platform::set_env("GST_REGISTRY_FORK", "no");
}

void setup_plugin_env() {
    setup_plugin_env(sys::platform::program_folder());
}

// The static's initialiser runs once even when several threads arrive together; the others wait
// for it. A failure is kept too, so a later call does not try again. An empty optional means
// success.
std::expected<void, sys::Bilingual> init_gstreamer() {
    // Never destroyed: workers still starting a pipeline when the program ends read it.
    static const auto* failure = new std::optional<sys::Bilingual>([]() -> std::optional<sys::Bilingual> {
        GError* err = nullptr;
        if (gst_init_check(nullptr, nullptr, &err)) return std::nullopt;
        const std::string why = err && err->message ? err->message : "";
        if (err) g_error_free(err);
        return sys::in_both(
            [&] { return sys::tr("GStreamer ne démarre pas : ", "GStreamer does not start: ") + why; });
    }());
    if (*failure) return std::unexpected(**failure);
    return {};
}

void ErrorSlot::write(sys::Bilingual text) {
    std::lock_guard lock(m_);
    if (!text_) text_ = std::move(text);
}

// Gives a copy, so the caller holds nothing that a concurrent write could touch once the lock is
// released.
std::optional<sys::Bilingual> ErrorSlot::read() const {
    std::lock_guard lock(m_);
    return text_;
}

std::string message_text(GstMessage* error_message) {
    GError* err = nullptr;
    // The parsed error belongs to this function, hence the copy of its text before it is freed;
    // the message itself stays the caller's.
    gst_message_parse_error(error_message, &err, nullptr);
    std::string text = err && err->message ? err->message : "";
    if (err) g_error_free(err);
    return text;
}

std::optional<sys::Bilingual> pipeline_error(GstElement* pipeline, const ErrorSlot& slot) {
    if (auto t = slot.read()) return t;
    GstBus* bus = gst_element_get_bus(pipeline);
    if (!bus) return std::nullopt;
    // Does not wait, and drops the messages queued before the error. As the error is removed and
    // not stored in the slot, a second call would not find it again.
    GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!msg) return std::nullopt;
    std::string text = message_text(msg);
    gst_message_unref(msg);
    return sys::either(std::move(text));
}

std::string missing_factory(const char* name) {
    return fmt::format("Failed to find element factory with name '{}' for creating element", name);
}

namespace {
std::string element_name(GstElement* e) {
    gchar* n = gst_element_get_name(e);
    std::string s = n ? n : "";
    g_free(n);
    return s;
}
}  // namespace

std::expected<void, std::string> link_elements(GstElement* a, GstElement* b) {
    if (gst_element_link(a, b)) return {};
    return std::unexpected(
        fmt::format("Failed to link elements '{}' and '{}'", element_name(a), element_name(b)));
}

std::optional<std::int64_t> query_duration(GstElement* pipeline) {
    gint64 d = -1;
    // GStreamer may answer the query with -1 for an unknown duration, which counts as no answer
    // here.
    if (!gst_element_query_duration(pipeline, GST_FORMAT_TIME, &d) || d < 0) return std::nullopt;
    return d;
}

namespace {
sys::Bilingual start_failure(GstElement* pipeline, const ErrorSlot& slot) {
    // The error is read before the change to the null state, because a pipeline empties its bus on
    // the way down.
    auto text = pipeline_error(pipeline, slot);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (text) return std::move(*text);
    return sys::in_both([] { return sys::tr("le pipeline ne démarre pas", "the pipeline does not start"); });
}
}  // namespace

std::expected<void, sys::Bilingual> start_pipeline(GstElement* pipeline, ErrorSlot& slot,
                                                   std::chrono::milliseconds limit) {
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        return std::unexpected(start_failure(pipeline, slot));
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        GstState state = GST_STATE_NULL;
        // A change to paused usually goes on in other threads. Waiting in slices of 50 ms lets the
        // loop look at the slot, the bus and the deadline in between: an error posted after 120 ms
        // ends the start at about 150 ms, not after the whole limit.
        if (gst_element_get_state(pipeline, &state, nullptr, 50 * GST_MSECOND) == GST_STATE_CHANGE_FAILURE)
            break;
        if (state == GST_STATE_PAUSED) {
            if (bus) gst_object_unref(bus);
            return {};
        }
        if (slot.read()) break;
        // An error may wait behind the state messages of the preroll, which nobody else reads
        // yet: they are dropped on the way and the error is kept in the slot.
        if (bus) {
            if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
                slot.write(sys::either(message_text(msg)));
                gst_message_unref(msg);
                break;
            }
        }
        // Checked last, so even a limit of zero gives the pipeline one slice to get there.
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    if (bus) gst_object_unref(bus);
    return std::unexpected(start_failure(pipeline, slot));
}

}  // namespace media::gst
