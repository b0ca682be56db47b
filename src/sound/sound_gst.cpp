// The sound pipeline: filesrc ! qtdemux, the first sound pad into a bin that plays it on an audio
// sink.
#include <gst/gst.h>

#include <atomic>
#include <new>
#include <utility>

#include "media/gst_start.hpp"
#include "sound/audio_pcm.hpp"
#include "sound/sound.hpp"
#include "system/lang.hpp"

namespace sound::video_son {
namespace {

// What the demuxer has shown of its pads, shared with its streaming threads.
struct PadWatch {
    std::atomic<bool> audio{false};    // "audio_0" was added
    std::atomic<bool> no_more{false};  // every pad was added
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

std::expected<Built, sys::Bilingual> build(const std::filesystem::path& path,
                                           const std::string& description) {
    if (auto ok = media::gst::init_gstreamer(); !ok) return std::unexpected(ok.error());
    Built b;
    b.pipeline = gst_pipeline_new(nullptr);
    // GStreamer's own texts read the same in both languages.
    auto fail = [&](std::string text) -> std::expected<Built, sys::Bilingual> {
        gst_element_set_state(b.pipeline, GST_STATE_NULL);
        gst_object_unref(b.pipeline);
        return std::unexpected(sys::either(std::move(text)));
    };
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    if (!src) return fail(media::gst::missing_factory("filesrc"));
    g_object_set(src, "location", path.c_str(), nullptr);
    GstElement* demux = gst_element_factory_make("qtdemux", nullptr);
    if (!demux) {
        gst_object_unref(src);
        return fail(media::gst::missing_factory("qtdemux"));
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
    if (auto linked = media::gst::link_elements(src, demux); !linked) return fail(linked.error());
    b.watch = std::make_shared<PadWatch>();
    link_watched(demux, bin, b.watch);
    b.bin = bin;
    return b;
}

// A bus error, or, once the demuxer showed every pad without a sound one, the no-sound text.
std::optional<sys::Bilingual> pipeline_trouble(GstElement* pipeline, const PadWatch& watch) {
    GstBus* bus = gst_element_get_bus(pipeline);
    std::optional<std::string> text;
    if (bus) {
        if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            text = media::gst::message_text(msg);
            gst_message_unref(msg);
        }
        gst_object_unref(bus);
    }
    // A video without sound ends in a not-linked flow error: it is told as what it is.
    if (!watch.audio && (text || watch.no_more)) return sys::in_both(sound::audio_pcm::no_sound_text);
    if (!text) return std::nullopt;
    return sys::either(std::move(*text));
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
    std::optional<sys::Bilingual> pop_error() override { return pipeline_trouble(p_, *watch_); }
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
        gst_element_seek_simple(p_, GST_FORMAT_TIME,
                                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ns);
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
            gst_element_set_base_time(e,
                                      static_cast<GstClockTime>(std::max<std::int64_t>(base + delta_ns, 0)));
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

// An audio sink keeps writing its samples one after the other until their times stray from that
// by more than its alignment threshold (40 ms) for its discontinuity wait (a second): a shift of
// the sound's times would move its position at once and what is heard a second later, or never.
// Held to a few milliseconds at once, the sound is heard where its position says.
constexpr guint64 kAlignNs = 5'000'000;

void heard_where_timed(GstElement* e) {
    GObjectClass* c = G_OBJECT_GET_CLASS(e);
    if (g_object_class_find_property(c, "alignment-threshold") &&
        g_object_class_find_property(c, "discont-wait"))
        g_object_set(e, "alignment-threshold", kAlignNs, "discont-wait", guint64{0}, nullptr);
}

void on_deep_element_added(GstBin*, GstBin*, GstElement* e, gpointer) {
    heard_where_timed(e);
}

}  // namespace

void link_audio_pad(GstElement* demux, GstElement* target) {
    link_watched(demux, target, nullptr);
}

std::expected<SoundPlayer, sys::Bilingual> open_sound(const std::filesystem::path& path,
                                                      const std::string& sink) {
    const std::string chosen = valid_sink_name(sink) ? sink : std::string("autoaudiosink");
    auto b = build(
        path, "queue ! aacparse ! avdec_aac ! audioconvert ! audioresample ! " + chosen + " name=sortie");
    if (!b) return std::unexpected(b.error());
    // Rendered on the clock, whatever the sink's own default (fakesink renders as fast as it is fed,
    // and its position then runs ahead of what is heard).
    if (GstElement* out = gst_bin_get_by_name(GST_BIN(b->bin), "sortie")) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(out), "sync"))
            g_object_set(out, "sync", TRUE, nullptr);
        heard_where_timed(out);
        gst_object_unref(out);
    }
    // The sink autoaudiosink chooses is made as it starts.
    g_signal_connect(b->pipeline, "deep-element-added", G_CALLBACK(on_deep_element_added), nullptr);
    if (gst_element_set_state(b->pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(b->pipeline, GST_STATE_NULL);
        gst_object_unref(b->pipeline);
        return std::unexpected(
            sys::in_both([] { return sys::tr("le son ne démarre pas", "sound does not start"); }));
    }
    return SoundPlayer(std::make_unique<GstSoundPipeline>(b->pipeline, b->watch));
}

}  // namespace sound::video_son
