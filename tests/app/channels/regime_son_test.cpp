// The engine speed from the video's sound in the frame: the debounced analysis key, the status
// texts, and RPM_VIDEO built from the track, rescaled with the cylinders and removed when off.
#include "app/channels/regime_son.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/start_up.hpp"
#include "recording/data.hpp"
#include "sound/spectre_son.hpp"
#include "system/jobs.hpp"
#include "video/window.hpp"

namespace {

using namespace std::chrono_literals;
using app::regime_son::Clock;
using app::regime_son::KeyStep;

Recording session_recording() {
    Recording rec;
    rec.source = "/runs/run.csv";
    for (int i = 0; i <= 100; ++i) rec.time.push_back(i * 0.1);
    Channel speed{.name = "speed"};
    speed.values.assign(rec.time.size(), 50.0);
    rec.channels = {speed};
    return rec;
}

struct FakeSound {
    std::optional<sys::jobs::Sender<sound::audio_pcm::PcmMessage>> pcm_tx;
    std::optional<sys::jobs::Sender<sound::spectre_son::FrequencyTrack>> track_tx;
    int pcm_started = 0, tracks_started = 0;
    sound::spectre_son::Workers make() {
        sound::spectre_son::Workers w;
        w.pcm = [this](const std::filesystem::path&) {
            ++pcm_started;
            auto [tx, rx] = sys::jobs::channel<sound::audio_pcm::PcmMessage>();
            pcm_tx.emplace(std::move(tx));
            return std::move(rx);
        };
        w.frequencies = [this](sound::spectre_son::FrequencyRequest) {
            ++tracks_started;
            auto [tx, rx] = sys::jobs::channel<sound::spectre_son::FrequencyTrack>();
            track_tx.emplace(std::move(tx));
            return std::move(rx);
        };
        return w;
    }
};

class EngineSpeedFromSound : public app_test::AppWindowFixture {
  protected:
    std::unique_ptr<app::App> app_with_video() {
        sys::set_language(sys::Lang::Fr);
        auto a = make_app();
        a->install_session(session_recording());
        VideoLink link;
        link.path = "/videos/run.mp4";
        link.offset_s = 2.0;  // video time = recording time + 2 s
        a->video = std::make_shared<video::window::VideoWindow>(link);
        a->video->views.clear();  // nothing to decode in these tests
        a->sound_analysis->workers = fake.make();
        return a;
    }
    // Hands the decoded sound and then the track to the app.
    void deliver(app::App& a, std::vector<double> video_times, std::vector<double> hz) {
        sound::audio_pcm::Pcm pcm;
        pcm.path = "/videos/run.mp4";
        pcm.samples.resize(100);
        ASSERT_TRUE(fake.pcm_tx);
        fake.pcm_tx->send(sound::audio_pcm::Done{pcm});
        frame(a);
        ASSERT_TRUE(fake.track_tx);
        fake.track_tx->send(sound::spectre_son::FrequencyTrack{std::move(video_times), std::move(hz)});
        frame(a);
    }
    static const Channel* rpm(const app::App& a) {
        for (const Channel& c : a.session->channels)
            if (c.name == "RPM_VIDEO" && c.is_virtual) return &c;
        return nullptr;
    }
    FakeSound fake;
};

}  // namespace

TEST(EngineSpeedKey, DebouncedWhileTypingAndStartedAtOnceTheFirstTime) {
    const auto t0 = Clock::now();
    app::regime_son::Keys k;
    // The first analysis starts at once.
    EXPECT_EQ(app::regime_son::step_key(k, "a", true, false, true, t0), KeyStep::Restart);
    EXPECT_EQ(k.key, "a");
    // Unchanged with its channel in place: nothing; missing with nothing held: run again.
    EXPECT_EQ(app::regime_son::step_key(k, "a", false, false, true, t0), KeyStep::Nothing);
    EXPECT_EQ(app::regime_son::step_key(k, "a", true, false, true, t0), KeyStep::Rerun);
    EXPECT_EQ(app::regime_son::step_key(k, "a", true, true, true, t0), KeyStep::Nothing);
    EXPECT_EQ(app::regime_son::step_key(k, "a", true, false, false, t0), KeyStep::Nothing);
    k.failed = true;
    EXPECT_EQ(app::regime_son::step_key(k, "a", true, false, true, t0), KeyStep::Nothing);
    // Two changes within 0.3 s: one restart, 0.4 s after the last.
    EXPECT_EQ(app::regime_son::step_key(k, "b", true, false, true, t0), KeyStep::Wait);
    EXPECT_EQ(app::regime_son::step_key(k, "c", true, false, true, t0 + 300ms), KeyStep::Wait);
    EXPECT_EQ(app::regime_son::step_key(k, "c", true, false, true, t0 + 600ms), KeyStep::Wait);
    EXPECT_EQ(app::regime_son::step_key(k, "c", true, false, true, t0 + 700ms), KeyStep::Restart);
    EXPECT_EQ(k.key, "c");
    EXPECT_FALSE(k.pending_key);
    EXPECT_FALSE(k.failed);
    // The key's numbers in their plain form.
    AnalyseurConfig c;
    c.pics_min = 30.5;
    EXPECT_EQ(app::regime_son::analysis_key("/v/run.mp4", "/r/run.csv", c),
              "/v/run.mp4|/r/run.csv|2048|30.5|300|20");
    // Cylinders: 4 → ×30, 1 and 0 → ×120; NaN stays NaN.
    const auto v = app::regime_son::rpm_values({200.0, std::nan("")}, 4);
    EXPECT_EQ(v[0], 6000.0);
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_EQ(app::regime_son::rpm_values({200.0}, 1)[0], 24000.0);
    EXPECT_EQ(app::regime_son::rpm_values({200.0}, 0)[0], 24000.0);
}

TEST_F(EngineSpeedFromSound, TrackBecomesRpmVideoOnTheRecordingsTimeAndFollowsTheCylinders) {
    auto a = app_with_video();
    // An older computed channel goes, a logged one of an old name stays.
    a->change_channels([](Recording& r) {
        recording::data::upsert_channel(r, "regime_estime", {1.0}, std::vector<double>{0.0}, "");
        Channel logged{.name = "son_pic_hz"};
        logged.values.assign(r.time.size(), 1.0);
        r.channels.push_back(logged);
        return true;
    });
    a->analyser.estimer_regime = true;
    frame(*a);
    EXPECT_EQ(fake.pcm_started, 1);
    fake.pcm_tx->send(sound::audio_pcm::Progress{0.5f});
    frame(*a);
    EXPECT_EQ(a->status, "Estimation du régime : lecture de la bande son… 50 %");
    deliver(*a, {2.0, 2.05, 2.1}, {200.0, std::nan(""), 100.0});
    const Channel* c = rpm(*a);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->cal);
    EXPECT_EQ(c->cal->unit, "tr/min");
    ASSERT_TRUE(c->times);
    EXPECT_NEAR((*c->times)[0], 0.0, 1e-12);  // video 2 s is recording 0 s
    EXPECT_NEAR((*c->times)[2], 0.1, 1e-12);
    EXPECT_EQ(c->values[0], 6000.0);
    EXPECT_TRUE(std::isnan(c->values[1]));
    EXPECT_EQ(c->values[2], 3000.0);
    EXPECT_FALSE(recording::data::channel_index_exact(*a->session, "regime_estime"));
    EXPECT_TRUE(recording::data::channel_index_exact(*a->session, "son_pic_hz"));
    EXPECT_FALSE(a->status);
    // Two cylinders: every value doubles on the next frame, without a new analysis.
    a->analyser.cylindres = 2;
    frame(*a);
    c = rpm(*a);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->values[0], 12000.0);
    EXPECT_EQ(fake.tracks_started, 1);
    // Switched off: the channel goes; on again: a fresh analysis.
    a->analyser.estimer_regime = false;
    frame(*a);
    EXPECT_FALSE(rpm(*a));
    a->analyser.estimer_regime = true;
    frame(*a);
    EXPECT_EQ(fake.pcm_started, 1);  // the decoded sound is kept
    EXPECT_EQ(fake.tracks_started, 2);
}

TEST_F(EngineSpeedFromSound, ALoggedChannelOfTheNameStaysAndFailuresAreNotRetried) {
    auto a = app_with_video();
    a->change_channels([](Recording& r) {
        Channel logged{.name = "RPM_VIDEO"};
        logged.values.assign(r.time.size(), 4242.0);
        r.channels.push_back(logged);
        return true;
    });
    a->analyser.estimer_regime = true;
    frame(*a);
    deliver(*a, {2.0}, {200.0});
    const auto i = recording::data::channel_index_exact(*a->session, "RPM_VIDEO");
    ASSERT_TRUE(i);
    EXPECT_EQ(a->session->channels[*i].values[0], 4242.0);
    EXPECT_FALSE(rpm(*a));
    frame(*a);
    EXPECT_EQ(fake.tracks_started, 1);
    // Turning the estimate off leaves the logged channel alone.
    a->analyser.estimer_regime = false;
    frame(*a);
    EXPECT_TRUE(recording::data::channel_index_exact(*a->session, "RPM_VIDEO"));

    // A failing sound: the error slot says so once and the analysis is not started again.
    auto b = app_with_video();
    b->analyser.estimer_regime = true;
    frame(*b);
    fake.pcm_tx->send(sound::audio_pcm::Failed{sys::in_both(sound::audio_pcm::no_sound_text)});
    frame(*b);
    EXPECT_EQ(b->error_text, "Analyse du son impossible : pas de son dans cette vidéo");
    EXPECT_FALSE(b->status);
    b->error_text.reset();
    frame(*b);
    frame(*b);
    EXPECT_FALSE(b->error_text);
    EXPECT_TRUE(b->sound_analysis->idle());
    // A new key (another FFT size) is tried once it stayed for the debounce; the sound of the
    // same video is not decoded again, so its failure comes back at once.
    b->analyser.nfft = 4096;
    frame(*b);
    EXPECT_FALSE(b->error_text);
    std::this_thread::sleep_for(450ms);
    frame(*b);
    EXPECT_EQ(b->error_text, "Analyse du son impossible : pas de son dans cette vidéo");
    EXPECT_EQ(fake.pcm_started, 2);  // one per app
}

TEST_F(EngineSpeedFromSound, EstimatorWindowFollowsTheSoundWithAndWithoutVideo) {
    auto a = app_with_video();
    a->analyser.open = true;
    frame(*a);
    EXPECT_EQ(fake.pcm_started, 1);  // the window decodes the sound even with the estimate off
    fake.pcm_tx->send(sound::audio_pcm::Progress{0.456f});
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("Décodage du son… 46 %"));
    // A tone of 100 Hz and its harmonics: the comb's readout at the cursor.
    sound::audio_pcm::Pcm pcm;
    pcm.path = "/videos/run.mp4";
    for (int i = 0; i < 22050 * 4; ++i) {
        double v = 0.0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2.0 * M_PI * 100.0 * h * i / 22050.0) / h;
        pcm.samples.push_back(static_cast<std::int16_t>(v * 4000.0));
    }
    fake.pcm_tx->send(sound::audio_pcm::Done{pcm});
    a->cursor = 0.0;  // video time 2 s
    frame(*a);
    frame(*a);
    const tarsk::paint::DrawnText* readout = nullptr;
    for (const auto& t : h.texts())
        if (t.text.starts_with("Peigne harmonique à cet instant : ")) readout = &t;
    ASSERT_TRUE(readout);
    EXPECT_NE(readout->text.find("tr/min"), std::string::npos);
    EXPECT_TRUE(shown("Hz") && shown("dB")) << "the spectrum's axis titles";
    // Outside the track; then the rainfall; then no video.
    a->cursor = 9.0;  // video time 11 s, past the 4 s of sound
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("Hors de la piste son."));
    a->analyser.mode = AnalyseurMode::Rainfall;
    a->cursor = 1.0;
    frame(*a);
    frame(*a);
    EXPECT_EQ(a->sound_analysis->spectrum_cache.size(), 160u);
    a->video.reset();
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("Pas de vidéo dans cette séance."));
    EXPECT_TRUE(a->analyser.open);
}
