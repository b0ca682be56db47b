// The video's sound as a sink receives it, against the picture's clock: a clip of beeps of
// distinct pitches at known times played through an application sink that keeps to the
// pipeline clock and records when each buffer comes, while a loop stands in for the window's
// frames (paused, played from paused, a jump while paused, a jump while playing).
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/audio/gstaudiosink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "media/gst_start.hpp"
#include "sound/sound.hpp"
#include "sound/sound_clips.hpp"
#include "video/video_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0, Clock::time_point t) {
    return std::chrono::duration<double>(t - t0).count();
}

// Beep k starts at 1 + 0.5 k s, lasts 60 ms at 400 + 100 k Hz; 8 s of mono 48 kHz AAC beside a
// small picture.
constexpr double kFirstBeep = 1.0, kBeepStep = 0.5;
double beep_time(int k) {
    return kFirstBeep + kBeepStep * k;
}

std::filesystem::path beep_clip() {
    return soundfx::sound_clip(
        "beeps.mp4",
        "aevalsrc='0.8*sin(2*PI*(400+100*floor((t-1)/0.5))*t)*gte(t,1)*lt(mod(t-1,0.5),0.06)':s=48000:d=8",
        8.0, true);
}

// Samples (first channel) each stamped with the instant it is heard.
class HeardSamples {
  public:
    struct Onset {
        double at_s;  // since t0
        double pitch_hz;
    };
    // Onsets of sound louder than a third of full scale, 0.2 s apart at least, with their pitch
    // from the zero crossings of the next 30 ms of samples.
    std::vector<Onset> onsets(Clock::time_point t0) {
        std::lock_guard lock(m_);
        std::vector<Onset> out;
        for (std::size_t i = 0; i < x_.size(); ++i) {
            if (std::abs(x_[i]) < 0.33f) continue;
            const double at = since(t0, when_[i]);
            if (!out.empty() && at < out.back().at_s + 0.2) continue;
            // Counted over 30 ms of samples, whenever they came.
            const std::size_t n = static_cast<std::size_t>(0.03 * rate_);
            std::size_t crossings = 0;
            if (i + n < x_.size())
                for (std::size_t j = i + 1; j <= i + n; ++j)
                    if ((x_[j - 1] < 0) != (x_[j] < 0)) ++crossings;
            out.push_back({at, static_cast<double>(crossings) / 2.0 / 0.03});
        }
        return out;
    }
    void add(const float* x, std::size_t n, int rate, Clock::time_point first) {
        std::lock_guard lock(m_);
        rate_ = rate;
        for (std::size_t i = 0; i < n; ++i) {
            x_.push_back(x[i]);
            when_.push_back(first + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(static_cast<double>(i) / rate)));
        }
    }

  private:
    std::mutex m_;
    std::vector<float> x_;
    std::vector<Clock::time_point> when_;
    int rate_ = 48000;
};

// Every buffer the sink hands over, its samples stamped with the instant each one is due: the
// buffer's arrival plus its place in it.
class SinkRecorder {
  public:
    explicit SinkRecorder(GstAppSink* sink) : sink_(sink) {
        thread_ = std::thread([this] { run(); });
    }
    ~SinkRecorder() {
        stop_ = true;
        thread_.join();
    }
    std::vector<HeardSamples::Onset> onsets(Clock::time_point t0) { return heard_.onsets(t0); }

  private:
    void run() {
        while (!stop_) {
            GstSample* sample = gst_app_sink_try_pull_sample(sink_, 10 * GST_MSECOND);
            if (!sample) continue;
            const Clock::time_point arrived = Clock::now();
            keep(sample, arrived);
            gst_sample_unref(sample);
        }
    }
    void keep(GstSample* sample, Clock::time_point arrived) {
        GstCaps* caps = gst_sample_get_caps(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (!caps || !buffer || gst_caps_get_size(caps) == 0) return;
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        int rate = 0, channels = 1;
        gst_structure_get_int(s, "rate", &rate);
        gst_structure_get_int(s, "channels", &channels);
        const char* format = gst_structure_get_string(s, "format");
        const char* layout = gst_structure_get_string(s, "layout");
        if (rate <= 0 || channels <= 0 || !format) return;
        const bool f32 = std::string_view(format) == "F32LE", s16 = std::string_view(format) == "S16LE";
        if (!f32 && !s16) return;
        const bool planar = layout && std::string_view(layout) == "non-interleaved";
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        const std::size_t width = f32 ? 4 : 2, frames = map.size / width / static_cast<std::size_t>(channels);
        std::vector<float> x;
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t at = (planar ? i : i * static_cast<std::size_t>(channels)) * width;
            float v = 0.0f;
            if (f32) {
                std::memcpy(&v, map.data + at, 4);
            } else {
                std::int16_t q = 0;
                std::memcpy(&q, map.data + at, 2);
                v = static_cast<float>(q) / 32768.0f;
            }
            x.push_back(v);
        }
        gst_buffer_unmap(buffer, &map);
        heard_.add(x.data(), x.size(), rate, arrived);
    }

    GstAppSink* sink_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    HeardSamples heard_;
};

GstAppSink* app_sink_of(sound::video_son::SoundPlayer& player) {
    GstElement* pipeline = player.pipeline ? player.pipeline->element() : nullptr;
    if (!pipeline) return nullptr;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GstAppSink* found = nullptr;
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        if (GST_IS_APP_SINK(e)) found = GST_APP_SINK(e);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// The window's frames at 60 a second: the picture's time moves with the wall clock while
// playing, and the sound is kept in step once per frame. Keeps where the picture was when.
struct Frames {
    sound::video_son::SoundPlayer& player;
    Clock::time_point t0 = Clock::now();
    struct Span {
        double from_s, to_s;  // since t0
        double picture_s;     // the picture's time at from_s
        bool playing;
    };
    std::vector<Span> spans;
    void run(bool playing, double picture_s, double seconds) {
        const double from = since(t0, Clock::now());
        while (true) {
            const double now = since(t0, Clock::now());
            if (now - from >= seconds) break;
            sound::video_son::sync_sound(player, playing, playing ? picture_s + (now - from) : picture_s);
            ASSERT_FALSE(player.error) << *player.error;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        spans.push_back({from, since(t0, Clock::now()), picture_s, playing});
    }
    // The picture's time at `at_s`, when the picture was playing then.
    std::optional<double> picture_at(double at_s) const {
        for (const Span& s : spans)
            if (s.playing && at_s >= s.from_s && at_s < s.to_s) return s.picture_s + (at_s - s.from_s);
        return std::nullopt;
    }
};

// A sound card of the test's own behind an audio sink, the kind every real sink is (a ring of
// samples it writes where their times fall): it plays each segment in real time, from the first
// write on, and keeps when each sample is heard there. It keeps to the pipeline's clock, as the
// position of a sound server's sink follows the pipeline's base time.
struct PacedSink {
    GstAudioSink parent;
    // On the steady clock: when the next sample written plays; 0 when stopped. The element resets it
    // from another thread than the one that writes (a reset ends a write that waits).
    std::atomic<gint64> next_ns;
};
struct PacedSinkClass {
    GstAudioSinkClass parent_class;
};
HeardSamples* g_paced_heard = nullptr;
std::mutex g_paced_mutex;

G_DEFINE_TYPE(PacedSink, paced_sink, GST_TYPE_AUDIO_SINK)

gint64 steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

gint paced_write(GstAudioSink* sink, gpointer data, guint length) {
    auto* p = reinterpret_cast<PacedSink*>(sink);
    const std::size_t n = length / sizeof(float);
    const gint64 now = steady_ns();
    // Written again after a stop (a pause), the card starts at once; a late write is heard at the
    // card's own pace.
    if (const gint64 next = p->next_ns.load(); next == 0 || now - next > 100'000'000) p->next_ns = now;
    {
        std::lock_guard lock(g_paced_mutex);
        if (g_paced_heard)
            g_paced_heard->add(static_cast<const float*>(data), n, 48000,
                               Clock::time_point(std::chrono::nanoseconds(p->next_ns.load())));
    }
    p->next_ns += static_cast<gint64>(n) * 1'000'000'000 / 48000;
    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(p->next_ns.load())));
    return static_cast<gint>(length);
}

void paced_reset(GstAudioSink* sink) {
    reinterpret_cast<PacedSink*>(sink)->next_ns = 0;
}

void paced_sink_class_init(PacedSinkClass* k) {
    static GstStaticPadTemplate pad = GST_STATIC_PAD_TEMPLATE(
        "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
        GST_STATIC_CAPS("audio/x-raw, format=(string)F32LE, layout=(string)interleaved, rate=(int)48000, "
                        "channels=(int)1"));
    GstElementClass* e = GST_ELEMENT_CLASS(k);
    gst_element_class_set_static_metadata(e, "Paced sink", "Sink/Audio", "Plays in real time", "tests");
    gst_element_class_add_static_pad_template(e, &pad);
    GstAudioSinkClass* a = GST_AUDIO_SINK_CLASS(k);
    a->open = [](GstAudioSink*) -> gboolean { return TRUE; };
    a->prepare = [](GstAudioSink*, GstAudioRingBufferSpec*) -> gboolean { return TRUE; };
    a->unprepare = [](GstAudioSink*) -> gboolean { return TRUE; };
    a->close = [](GstAudioSink*) -> gboolean { return TRUE; };
    a->write = paced_write;
    a->delay = [](GstAudioSink*) -> guint { return 0; };
    a->reset = paced_reset;
}

void paced_sink_init(PacedSink* p) {
    p->next_ns = 0;
    g_object_set(p, "provide-clock", FALSE, nullptr);
}

}  // namespace

TEST(SoundPlaybackHeard, ASoundMovedWhilePlayingIsHeardWhereItWasMovedOnAnAudioSink) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    ASSERT_TRUE(media::gst::init_gstreamer());
    ASSERT_TRUE(gst_element_register(nullptr, "velkorpaced", GST_RANK_NONE, paced_sink_get_type()));
    // The picture jumps ahead of the playing sound by less than an audio sink's own alignment
    // threshold (40 ms): the link moves the sound's times (three frames' strays above 10 ms), and
    // the beeps after it must be heard with the picture at once, not where they were. Strays up to
    // 10 ms are left alone, and on a busy machine a frame reads the sound's place a few ms after
    // the picture's time it was given: within 20 ms, where unmoved they would be 30 and 50 ms off.
    for (const double jump : {0.030, 0.050}) {
        HeardSamples heard;
        {
            std::lock_guard lock(g_paced_mutex);
            g_paced_heard = &heard;
        }
        auto opened = sound::video_son::open_sound(beep_clip(), "velkorpaced");
        ASSERT_TRUE(opened) << opened.error();
        Frames f{*opened};
        f.run(false, 0.0, 0.6);
        f.run(true, 0.0, 1.3);
        f.run(true, 1.3 + jump, 1.9);
        opened->stop();
        {
            std::lock_guard lock(g_paced_mutex);
            g_paced_heard = nullptr;
        }
        std::string log;
        int after = 0;
        for (const HeardSamples::Onset& o : heard.onsets(f.t0)) {
            const int k = static_cast<int>(std::lround((o.pitch_hz - 400.0) / 100.0));
            const std::optional<double> picture = f.picture_at(o.at_s);
            log += fmt::format("  heard {:.3f} s, {:.0f} Hz (beep {}), picture at {}\n", o.at_s, o.pitch_hz,
                               k, picture ? fmt::format("{:.3f} s", *picture) : std::string("paused"));
            if (k < 2 || !picture) continue;  // before the jump
            ++after;
            EXPECT_LT(std::abs(*picture - beep_time(k)), 0.020) << "beep " << k << ", jump " << jump << "\n"
                                                                << log;
        }
        EXPECT_EQ(after, 3) << "jump " << jump << "\n" << log;
    }
}

TEST(SoundPlaybackHeard, BeepsComeWithThePictureFromPausedAfterJumpsAndWhilePlaying) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    auto opened = sound::video_son::open_sound(beep_clip(), "appsink");
    ASSERT_TRUE(opened) << opened.error();
    GstAppSink* sink = app_sink_of(*opened);
    ASSERT_TRUE(sink);
    SinkRecorder recorder(sink);
    Frames f{*opened};
    // The window shows the first picture for a moment, then Play; pause at 2.8 s, a jump to
    // 4.0 s, Play; at 5.8 s a jump to 6.2 s while playing.
    f.run(false, 0.0, 0.6);
    f.run(true, 0.0, 2.8);
    f.run(false, 2.8, 0.2);
    f.run(false, 4.0, 0.4);
    f.run(true, 4.0, 1.8);
    f.run(true, 6.2, 1.2);
    f.run(false, 7.4, 0.2);
    // Each beep the picture passed while playing, heard once, with the pitch that names it.
    std::vector<int> expected;
    for (int k = 0; beep_time(k) < 7.4; ++k) {
        const double t = beep_time(k);
        if ((t > 0.1 && t < 2.7) || (t > 4.1 && t < 5.7) || (t > 6.3 && t < 7.3)) expected.push_back(k);
    }
    ASSERT_EQ(expected, (std::vector<int>{0, 1, 2, 3, 7, 8, 9, 11, 12}));
    std::map<int, double> late;  // beep → how late it was heard after the picture passed its time
    std::string log;
    for (const HeardSamples::Onset& o : recorder.onsets(f.t0)) {
        const int k = static_cast<int>(std::lround((o.pitch_hz - 400.0) / 100.0));
        const std::optional<double> picture = f.picture_at(o.at_s);
        log += fmt::format("  heard {:.3f} s, {:.0f} Hz (beep {}), picture at {}\n", o.at_s, o.pitch_hz, k,
                           picture ? fmt::format("{:.3f} s", *picture) : std::string("paused"));
        if (std::abs(o.pitch_hz - (400.0 + 100.0 * k)) > 30.0 || !picture) continue;
        EXPECT_FALSE(late.count(k)) << "beep " << k << " heard twice\n" << log;
        late[k] = *picture - beep_time(k);
    }
    std::vector<double> offsets;
    for (int k : expected) {
        ASSERT_TRUE(late.count(k)) << "beep " << k << " at " << beep_time(k) << " s never heard\n" << log;
        offsets.push_back(std::abs(late[k]));
        EXPECT_LT(std::abs(late[k]), 0.12) << "beep " << k << "\n" << log;
    }
    std::sort(offsets.begin(), offsets.end());
    const double median = offsets[offsets.size() / 2];
    EXPECT_LE(median, 0.045) << log;
    RecordProperty("median_ms", fmt::format("{:.1f}", median * 1000.0));
    RecordProperty("max_ms", fmt::format("{:.1f}", offsets.back() * 1000.0));
    std::cout << log
              << fmt::format("|sound − picture|: median {:.1f} ms, max {:.1f} ms\n", median * 1000.0,
                             offsets.back() * 1000.0);
}
