// The two sound pipelines: filesrc ! qtdemux, the first sound pad into a bin that plays it on an
// audio sink, or that decodes it to 22 050 Hz mono S16 for an application sink.
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <new>
#include <utility>

#include "lang.hpp"
#include "sound/audio_pcm.hpp"
#include "sound/pcm_room.hpp"
#include "sound/sound.hpp"
#include "video/video_gst.hpp"

namespace video_son {
namespace {

// What the demuxer has shown of its pads, shared with its streaming threads.
struct PadWatch {
    std::atomic<bool> audio{false};     // "audio_0" was added
    std::atomic<bool> no_more{false};   // every pad was added
};

struct PadLink {
    GWeakRef target;
    std::shared_ptr<PadWatch> watch;
};

void free_link(gpointer data, GClosure*) {
    auto* l = static_cast<PadLink*>(data);
    g_weak_ref_clear(&l->target);
    delete l;
}

void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
    auto* l = static_cast<PadLink*>(data);
    gchar* name = gst_pad_get_name(pad);
    const bool first_sound = name && std::string_view(name) == "audio_0";
    g_free(name);
    if (!first_sound) return;
    if (l->watch) l->watch->audio = true;
    auto* target = static_cast<GstElement*>(g_weak_ref_get(&l->target));
    if (!target) return;
    if (GstPad* sink = gst_element_get_static_pad(target, "sink")) {
        if (!gst_pad_is_linked(sink)) (void)gst_pad_link(pad, sink);
        gst_object_unref(sink);
    }
    gst_object_unref(target);
}

void on_no_more_pads(GstElement*, gpointer data) {
    static_cast<PadWatch*>(data)->no_more = true;
}

void link_watched(GstElement* demux, GstElement* target, std::shared_ptr<PadWatch> watch) {
    auto* l = new PadLink{{}, std::move(watch)};
    g_weak_ref_init(&l->target, target);
    g_signal_connect_data(demux, "pad-added", G_CALLBACK(on_pad_added), l, free_link, GConnectFlags(0));
    if (l->watch)
        g_signal_connect_data(demux, "no-more-pads", G_CALLBACK(on_no_more_pads), l->watch.get(), nullptr,
                              GConnectFlags(0));
}

// A pipeline whose demuxer feeds the first sound track into the bin of `description`.
struct Built {
    GstElement* pipeline = nullptr;  // owned
    GstElement* bin = nullptr;       // borrowed from the pipeline
    std::shared_ptr<PadWatch> watch;
};

std::expected<Built, std::string> build(const std::filesystem::path& path, const std::string& description) {
    if (auto ok = video_gst::init_gstreamer(); !ok) return std::unexpected(ok.error());
    Built b;
    b.pipeline = gst_pipeline_new(nullptr);
    auto fail = [&](std::string text) -> std::expected<Built, std::string> {
        gst_element_set_state(b.pipeline, GST_STATE_NULL);
        gst_object_unref(b.pipeline);
        return std::unexpected(std::move(text));
    };
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    if (!src) return fail(video_gst::missing_factory("filesrc"));
    g_object_set(src, "location", path.c_str(), nullptr);
    GstElement* demux = gst_element_factory_make("qtdemux", nullptr);
    if (!demux) {
        gst_object_unref(src);
        return fail(video_gst::missing_factory("qtdemux"));
    }
    GError* err = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &err);
    if (!bin) {
        std::string text = err && err->message ? err->message : "";
        if (err) g_error_free(err);
        gst_object_unref(src);
        gst_object_unref(demux);
        return fail(text);
    }
    if (err) g_error_free(err);
    gst_object_ref_sink(src);
    gst_object_ref_sink(demux);
    gst_object_ref_sink(bin);
    const bool added = gst_bin_add(GST_BIN(b.pipeline), src) && gst_bin_add(GST_BIN(b.pipeline), demux) &&
                       gst_bin_add(GST_BIN(b.pipeline), bin);
    gst_object_unref(src);
    gst_object_unref(demux);
    gst_object_unref(bin);
    if (!added) return fail("Failed to add elements");
    if (auto linked = video_gst::link_elements(src, demux); !linked) return fail(linked.error());
    b.watch = std::make_shared<PadWatch>();
    link_watched(demux, bin, b.watch);
    b.bin = bin;
    return b;
}

// A bus error, or, once the demuxer showed every pad without a sound one, the no-sound text.
std::optional<std::string> pipeline_trouble(GstElement* pipeline, const PadWatch& watch) {
    GstBus* bus = gst_element_get_bus(pipeline);
    std::optional<std::string> text;
    if (bus) {
        if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            text = video_gst::message_text(msg);
            gst_message_unref(msg);
        }
        gst_object_unref(bus);
    }
    // A video without sound ends in a not-linked flow error: it is told as what it is.
    if (!watch.audio && (text || watch.no_more)) return audio_pcm::no_sound_text();
    return text;
}

GstState gst_state(PlayState s) {
    switch (s) {
        case PlayState::Ready:
            return GST_STATE_READY;
        case PlayState::Paused:
            return GST_STATE_PAUSED;
        case PlayState::Playing:
            return GST_STATE_PLAYING;
        default:
            return GST_STATE_NULL;
    }
}

PlayState play_state(GstState s) {
    switch (s) {
        case GST_STATE_READY:
            return PlayState::Ready;
        case GST_STATE_PAUSED:
            return PlayState::Paused;
        case GST_STATE_PLAYING:
            return PlayState::Playing;
        default:
            return PlayState::Null;
    }
}

class GstSoundPipeline final : public SoundPipeline {
  public:
    GstSoundPipeline(GstElement* p, std::shared_ptr<PadWatch> w) : p_(p), watch_(std::move(w)) {}
    ~GstSoundPipeline() override {
        gst_element_set_state(p_, GST_STATE_NULL);
        gst_object_unref(p_);
    }
    std::optional<std::string> pop_error() override { return pipeline_trouble(p_, *watch_); }
    States states() override {
        GstState cur = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
        const GstStateChangeReturn r = gst_element_get_state(p_, &cur, &pending, 0);
        return {play_state(cur), r == GST_STATE_CHANGE_ASYNC || pending != GST_STATE_VOID_PENDING,
                r == GST_STATE_CHANGE_FAILURE};
    }
    std::optional<std::int64_t> position_ns() override {
        gint64 pos = -1;
        if (!gst_element_query_position(p_, GST_FORMAT_TIME, &pos) || pos < 0) return std::nullopt;
        return pos;
    }
    void seek_ns(std::int64_t ns) override {
        own_times();
        gst_element_seek_simple(p_, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ns);
    }
    void request(PlayState s) override {
        own_times();
        gst_element_set_state(p_, gst_state(s));
    }
    // The flushing seek put the running time at 0: its instant on the pipeline's clock is set
    // here, instead of the pipeline taking the instant the state changes.
    void play_in(std::int64_t delay_ns) override {
        if (GstClock* clock = gst_pipeline_get_pipeline_clock(GST_PIPELINE(p_))) {
            const auto now = static_cast<std::int64_t>(gst_clock_get_time(clock));
            gst_object_unref(clock);
            if (now + delay_ns > 0) {
                gst_element_set_start_time(p_, GST_CLOCK_TIME_NONE);
                gst_element_set_base_time(p_, static_cast<GstClockTime>(now + delay_ns));
                timed_ = true;
            }
        }
        gst_element_set_state(p_, GST_STATE_PLAYING);
    }
    GstElement* element() override { return p_; }

    bool shift_ns(std::int64_t delta_ns) override {
        // Each element syncs on its own base time.
        const auto move = [delta_ns](GstElement* e) {
            const auto base = static_cast<std::int64_t>(gst_element_get_base_time(e));
            gst_element_set_base_time(e, static_cast<GstClockTime>(std::max<std::int64_t>(base + delta_ns, 0)));
        };
        move(p_);
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(p_));
        GValue v = G_VALUE_INIT;
        while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
            move(GST_ELEMENT(g_value_get_object(&v)));
            g_value_reset(&v);
        }
        g_value_unset(&v);
        gst_iterator_free(it);
        return true;
    }

  private:
    // After a timed start, the pipeline keeps its running time again across pauses and seeks.
    void own_times() {
        if (std::exchange(timed_, false)) gst_element_set_start_time(p_, 0);
    }
    GstElement* p_;
    std::shared_ptr<PadWatch> watch_;
    bool timed_ = false;
};

}  // namespace

void link_audio_pad(GstElement* demux, GstElement* target) {
    link_watched(demux, target, nullptr);
}

std::expected<SoundPlayer, std::string> open_sound(const std::filesystem::path& path, const std::string& sink) {
    const std::string chosen = valid_sink_name(sink) ? sink : std::string("autoaudiosink");
    auto b = build(path, "queue ! aacparse ! avdec_aac ! audioconvert ! audioresample ! " + chosen + " name=sortie");
    if (!b) return std::unexpected(b.error());
    // Rendered on the clock, whatever the sink's own default (fakesink renders as fast as it is fed,
    // and its position then runs ahead of what is heard).
    if (GstElement* out = gst_bin_get_by_name(GST_BIN(b->bin), "sortie")) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(out), "sync")) g_object_set(out, "sync", TRUE, nullptr);
        gst_object_unref(out);
    }
    if (gst_element_set_state(b->pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(b->pipeline, GST_STATE_NULL);
        gst_object_unref(b->pipeline);
        return std::unexpected(std::string(tarsk::tr("le son ne démarre pas", "sound does not start")));
    }
    return SoundPlayer(std::make_unique<GstSoundPipeline>(b->pipeline, b->watch));
}

}  // namespace video_son

namespace audio_pcm {
namespace {

// A buffer's time on the media's clock: its timestamp through its segment, which carries the
// file's edit list (the encoder's priming samples are cut off before a timestamp past zero).
double media_time_s(GstSample* sample, GstBuffer* buffer) {
    if (!GST_BUFFER_PTS_IS_VALID(buffer)) return 0.0;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (const GstSegment* seg = gst_sample_get_segment(sample); seg && seg->format == GST_FORMAT_TIME) {
        guint64 stream = 0;
        const int sign = gst_segment_to_stream_time_full(seg, GST_FORMAT_TIME, pts, &stream);
        if (sign > 0) return static_cast<double>(stream) / 1e9;
        if (sign < 0) return -static_cast<double>(stream) / 1e9;
    }
    return static_cast<double>(pts) / 1e9;
}

}  // namespace

std::expected<Pcm, std::string> decode_pcm(const std::filesystem::path& path, const jobs::Sender<PcmMessage>& progress) {
    auto b = video_son::build(path, fmt::format("queue ! aacparse ! avdec_aac ! audioconvert ! audioresample ! "
                                                "audio/x-raw,format=S16LE,channels=1,rate={} ! "
                                                "appsink name=sortie sync=false",
                                                kRate));
    if (!b) return std::unexpected(b.error());
    GstElement* pipeline = b->pipeline;
    auto finish = [&] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    };
    GstElement* found = gst_bin_get_by_name(GST_BIN(b->bin), "sortie");
    if (!found || !GST_IS_APP_SINK(found)) {
        if (found) gst_object_unref(found);
        finish();
        return std::unexpected(std::string("appsink introuvable"));
    }
    GstAppSink* sink = GST_APP_SINK(found);
    // The decoder runs ahead of this loop by a few buffers only.
    gst_app_sink_set_max_buffers(sink, 64);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_object_unref(found);
        finish();
        return std::unexpected(std::string(tarsk::tr("le son ne se décode pas", "the sound does not decode")));
    }
    Pcm pcm;
    pcm.path = path;
    ProgressGate gate;
    std::optional<double> duration;
    bool seen = false;
    std::optional<std::string> failed;
    try {
        // The bus is looked at every 64 buffers, and whenever the sink has nothing: a track holds
        // hundreds of thousands of buffers.
        std::size_t since_bus = 64;
        while (true) {
            if (since_bus >= 64) {
                since_bus = 0;
                if (auto t = video_son::pipeline_trouble(pipeline, *b->watch)) {
                    failed = std::move(*t);
                    break;
                }
            }
            GstSample* sample = gst_app_sink_try_pull_sample(sink, 200 * GST_MSECOND);
            if (!sample) {
                since_bus = 64;
                if (gst_app_sink_is_eos(sink)) {
                    if (auto t = video_son::pipeline_trouble(pipeline, *b->watch)) failed = std::move(*t);
                    break;
                }
                continue;
            }
            ++since_bus;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (!buffer) {
                gst_sample_unref(sample);
                continue;
            }
            if (!seen) {
                seen = true;
                pcm.start_s = media_time_s(sample, buffer);
            }
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                try {
                    append_s16le(pcm.samples, {map.data, map.size});
                } catch (...) {
                    gst_buffer_unmap(buffer, &map);
                    gst_sample_unref(sample);
                    throw;
                }
                gst_buffer_unmap(buffer, &map);
                if (!duration)
                    if (auto d = video_gst::query_duration(pipeline)) {
                        duration = static_cast<double>(*d) / 1e9;
                        std::error_code ec;
                        const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
                        if (!ec) pcm.samples.reserve(reserve_for(*duration, bytes));
                    }
                if (duration)
                    if (auto p = gate.step(pcm.samples.size(), *duration)) (void)progress.send(Progress{*p});
            }
            gst_sample_unref(sample);
        }
    } catch (const std::bad_alloc&) {
        failed = jobs::out_of_memory_text();
    } catch (const std::length_error&) {
        failed = jobs::out_of_memory_text();
    }
    gst_object_unref(found);
    finish();
    if (failed) return std::unexpected(std::move(*failed));
    if (pcm.samples.empty()) return std::unexpected(no_sound_text());
    if (!seen) pcm.start_s = 0.0;
    return pcm;
}

}  // namespace audio_pcm
