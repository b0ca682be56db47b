// The headless decoding self-test: which GStreamer, which elements are missing, and whether each
// GStreamer mode gives a first picture, and how fast.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gst/gst.h>

#include <chrono>
#include <thread>

#include "media/discovery.hpp"
#include "system/base.hpp"
#include "system/platform.hpp"
#include "video/video_gst.hpp"

namespace video::gst {

// GStreamer must be initialised before the lookup, which is why `self_test` calls this only after
// `init_gstreamer` has succeeded. The result keeps the order of `names` and is empty when every
// element was found.
std::vector<std::string> missing_elements(const std::vector<std::string>& names) {
    std::vector<std::string> missing;
    for (const std::string& n : names) {
        // A factory that is found comes back with a reference owned by the caller, so it has to be
        // released even though only its existence matters here.
        GstElementFactory* f = gst_element_factory_find(n.c_str());
        if (f)
            gst_object_unref(f);
        else
            missing.push_back(n);
    }
    return missing;
}

namespace {

// Padded to `width` characters (not bytes).
std::string pad_chars(std::string_view text, std::size_t width) {
    // Counts the bytes that do not continue a UTF-8 character (continuation bytes are 10xxxxxx):
    // "é" takes two bytes but counts once, so the report's columns line up. Text already wider
    // than `width` is returned whole.
    std::size_t chars = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++chars;
    std::string out(text);
    if (chars < width) out.append(width - chars, ' ');
    return out;
}

// Polls a new decoder until it gives a picture, an error, its end or 20 s without either.
// `self_test` recognises success by the prefix "image ", so no failure text may begin with it.
std::string first_picture(const std::string& video, DecodeMode mode) {
    using clock = std::chrono::steady_clock;
    // Taken before the opening, so the reported delay includes starting the decoder as well as
    // decoding.
    const auto t0 = clock::now();
    auto decoder = open_decoder(video, 0, mode, std::nullopt, 1.0, 4);
    if (!decoder) return "échec \u2014 " + decoder.error().fr;
    while (true) {
        auto got = decoder->try_next_frame();
        const double elapsed = std::chrono::duration<double>(clock::now() - t0).count();
        // What was just fetched is examined before the end and the time limit, so a picture that
        // arrives at the last moment still counts.
        if (auto* f = std::get_if<VideoFrame>(&got))
            return fmt::format("image {}\u00d7{} \u00e0 {:.3f} s, en {:.2f} s", f->width, f->height,
                               f->time_s, elapsed);
        if (auto* e = std::get_if<sys::Bilingual>(&got)) return "échec \u2014 " + e->fr;
        if (decoder->ended()) return "aucune image";
        if (elapsed > 20.0) return "aucune image en 20 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

SelfTestResult self_test(const std::string& video) {
    SelfTestResult r;
    std::string& rep = r.report;
    rep += fmt::format("Velkor v{:04} \u2014 essai GStreamer ({})\n", VELKOR_BUILD_NUMBER,
                       media::build_architecture_name());
    rep += "fichier  : " + video + "\n";
    const auto plugins = media::gst::local_plugin_dir();
    rep += "greffons : " +
           (plugins ? "embarqués, " + plugins->string() : std::string("ceux du GStreamer installé")) + "\n";
    if (auto ok = media::gst::init_gstreamer(); !ok) {
        rep += "échec du démarrage : " + ok.error().fr + "\n";
    } else {
        gchar* version = gst_version_string();
        rep += std::string("version  : ") + (version ? version : "") + "\n";
        g_free(version);
        const auto missing = missing_elements(
            {"qtdemux", "h264parse", "h265parse", "d3d12h265dec", "d3d11h265dec", "avdec_h265",
             "d3d12convert", "d3d11convert", "videoflip", "videoconvertscale", "appsink", "aacparse",
             "avdec_aac", "audioconvert", "audioresample", "autoaudiosink"});
        rep += "éléments : " +
               (missing.empty() ? std::string("tous présents")
                                : "absents : " + fmt::format("{}", fmt::join(missing, ", "))) +
               "\n";
        for (DecodeMode mode : {DecodeMode::GstDirect3d11, DecodeMode::GstDirect3d12, DecodeMode::GstCpu}) {
            const std::string outcome = first_picture(video, mode);
            // One mode that shows a picture is enough for status 0; a later mode that fails does
            // not undo it.
            if (outcome.starts_with("image ")) r.status = 0;
            rep += pad_chars(video::decode::display_name(mode), 26) + " " + outcome + "\n";
        }
    }
    // The saved copy is optional: without a cache folder, or when the write fails, `report_path`
    // stays unset and the caller still gets the whole report.
    if (auto folder = sys::platform::cache_folder()) {
        const auto path = *folder / "Velkor-essai-video.txt";
        if (sys::platform::write_file_atomic(path, rep, true)) r.report_path = path;
    }
    return r;
}

}  // namespace video::gst
