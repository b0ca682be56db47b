// The engine-speed estimate from a sound track: the log grid, the harmonic comb, the
// jump-limited ridge with its refinement, a synthetic engine sweep, the estimator's jobs and the
// rainfall's row cache.
#include "sound/spectre_son.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <thread>

#include "sound/fft_size.hpp"
#include "support/nan.hpp"
#include "system/lang.hpp"
#include "video/video_fixture.hpp"

using namespace sound::spectre_son;
using sound::audio_pcm::Pcm;

namespace {

using test_support::kNaN;

// An engine-like sound: firing frequency f(t), harmonics 1 … 6 at 1/h, a little noise.
Pcm engine_sound(double seconds, const std::function<double(double)>& f, double noise = 0.01,
                 double amp = 0.3) {
    Pcm p;
    p.path = "engine.mp4";
    const std::size_t n = static_cast<std::size_t>(seconds * 22050.0);
    p.samples.resize(n);
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0.0, noise);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 22050.0;
        phase += 2.0 * std::numbers::pi * f(t) / 22050.0;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
        v = amp * v / 2.45 + g(rng);
        p.samples[i] = static_cast<std::int16_t>(std::clamp(std::lround(v * 32767.0), -32768L, 32767L));
    }
    return p;
}

CombRows rows_of(const std::vector<std::vector<float>>& rows, std::size_t width) {
    CombRows r;
    r.width = width;
    for (const auto& row : rows) {
        if (row.empty()) {
            r.push_absent();
            continue;
        }
        auto out = r.push_row();
        std::copy(row.begin(), row.end(), out.begin());
    }
    return r;
}

}  // namespace

TEST(SoundEstimateGrid, LogGridJumpsAndPenalties) {
    // Defaults: 30 … 300 Hz gives 232 frequencies about 1 % apart.
    const FrequencyGrid d = frequency_grid(30.0, 300.0);
    ASSERT_EQ(d.freqs.size(), 232u);
    EXPECT_DOUBLE_EQ(d.freqs.front(), 30.0);
    EXPECT_NEAR(d.freqs.back(), 300.0, 1e-9);
    EXPECT_NEAR(d.delta, 0.009968, 1e-6);
    EXPECT_EQ(max_jump_steps(d.delta, 0.2), 18u);
    // Below 1 Hz counts as 1; a top at or below 1.01 × the bottom gives three frequencies.
    const FrequencyGrid low = frequency_grid(0.2, 0.5);
    ASSERT_EQ(low.freqs.size(), 3u);
    EXPECT_DOUBLE_EQ(low.freqs.front(), 1.0);
    EXPECT_NEAR(low.freqs.back(), 1.01, 1e-12);
    EXPECT_EQ(frequency_grid(40.0, kNaN).freqs.size(), 3u);
    EXPECT_EQ(frequency_grid(5.0, 11000.0).freqs.size(), 771u);
    EXPECT_EQ(frequency_grid(1.0, 5000.0).freqs.size(), 800u);  // capped
    // Jump limits: never below one step, a negative jump counts as 0.
    EXPECT_EQ(max_jump_steps(0.00997, 0.01), 1u);
    EXPECT_EQ(max_jump_steps(0.00997, -0.3), 1u);
    // A move by 5 % costs 20, staying costs nothing, costs grow with the square.
    const double step = std::log(1.05) / 2.0;
    const std::vector<float> pen = penalty_table(step, 20.0, 4);
    ASSERT_EQ(pen.size(), 5u);
    EXPECT_EQ(pen[0], 0.0f);
    EXPECT_NEAR(pen[2], 20.0f, 1e-4);
    EXPECT_NEAR(pen[4], 80.0f, 1e-3);
}

TEST(SoundEstimateComb, ScoresAboveTheMedianWithSoftSaturation) {
    // A flat spectrum with peaks at 100, 200 and 300 Hz (bin width 10 Hz, index k is (k+1)·10 Hz).
    std::vector<float> S(100, -60.0f);
    S[9] = S[19] = S[29] = 0.0f;  // 60 dB above the floor
    const std::vector<double> grid{50.0, 100.0, 150.0};
    const std::vector<float> s = log_bins_from_spectrum(S, 10.0, grid);
    const double r = std::pow(10.0, 3.0) - 1.0;
    const double sat = 1000.0 * r / (r + 1000.0);
    // 100 Hz: harmonics 1, 2, 3 on peaks; 50 Hz: its 2nd, 4th and 6th; 150 Hz: its 2nd.
    EXPECT_NEAR(s[1], sat * (1.0 + 0.5 + 1.0 / 3.0), 1e-2);
    EXPECT_NEAR(s[0], sat * (0.5 + 0.25 + 1.0 / 6.0), 1e-2);
    EXPECT_NEAR(s[2], sat * 0.5, 1e-2);
    // Nothing above the median: zeros; an empty spectrum or grid: zeros.
    EXPECT_EQ(log_bins_from_spectrum(std::vector<float>(64, -20.0f), 10.0, grid),
              std::vector<float>(3, 0.0f));
    EXPECT_EQ(log_bins_from_spectrum({}, 10.0, grid), std::vector<float>(3, 0.0f));
    // A harmonic that falls in the last bin gives nothing: 1000 Hz in a spectrum of 100 bins.
    std::vector<float> T(100, -60.0f);
    T[99] = T[98] = 0.0f;
    EXPECT_EQ(log_bins_from_spectrum(T, 10.0, std::vector<double>{1000.0})[0], 0.0f);
    // A NaN bin beside a peak: the other bin is taken.
    std::vector<float> U(100, -60.0f);
    U[9] = std::nanf("");
    U[10] = 0.0f;
    EXPECT_GT(log_bins_from_spectrum(U, 10.0, std::vector<double>{105.0})[0], 400.0f);
}

TEST(SoundEstimateRidge, TieBreaksRefinementGapsAndSilence) {
    FrequencyGrid g;
    g.delta = 0.01;
    for (int j = 0; j < 5; ++j) g.freqs.push_back(100.0 * std::exp(0.01 * j));
    // Equal predecessors: the lowest index; equal ends: the highest index, never refined at the edge.
    {
        const CombRows rows = rows_of({{5, 0, 0, 0, 5}, {5, 0, 0, 0, 5}}, 5);
        const std::vector<double> f = track_ridge(rows, g, 0.0);  // one grid step per row at most
        ASSERT_EQ(f.size(), 2u);
        EXPECT_DOUBLE_EQ(f[0], g.freqs[4]);
        EXPECT_DOUBLE_EQ(f[1], g.freqs[4]);
    }
    // A peak between grid points is refined towards its louder neighbour.
    {
        const CombRows rows = rows_of({{0, 2, 10, 6, 0}}, 5);
        const std::vector<double> f = track_ridge(rows, g, 0.2);
        const double e = 0.5 * (2.0 - 6.0) / (2.0 - 20.0 + 6.0);
        EXPECT_NEAR(f[0], g.freqs[2] * std::exp(e * 0.01), 1e-9);
        EXPECT_GT(f[0], g.freqs[2]);
    }
    // A flat top (every harmonic on its peak bin over several grid points): its middle, not the
    // edge the ties lead to.
    {
        const CombRows rows = rows_of({{0, 8, 8, 8.02f, 0}, {0, 8, 8, 8.02f, 0}}, 5);
        const std::vector<double> f = track_ridge(rows, g, 0.2);
        EXPECT_NEAR(f[1], g.freqs[2], 1e-9);
    }
    // Absent rows are NaN and the ridge runs through them; silent rows are NaN, never the top.
    {
        const CombRows rows = rows_of({{0, 9, 0, 0, 0}, {}, {0, 0, 0, 0, 0}, {0, 9, 0, 0, 0}}, 5);
        const std::vector<double> f = track_ridge(rows, g, 0.2);
        ASSERT_EQ(f.size(), 4u);
        EXPECT_DOUBLE_EQ(f[0], g.freqs[1]);
        EXPECT_TRUE(std::isnan(f[1]));
        EXPECT_TRUE(std::isnan(f[2]));
        EXPECT_DOUBLE_EQ(f[3], g.freqs[1]);
    }
    // A jump beyond the limit is not taken: the ridge moves one step a row.
    {
        const CombRows rows = rows_of({{9, 0, 0, 0, 0}, {0, 0, 0, 0, 9.5f}}, 5);
        const std::vector<double> f = track_ridge(rows, g, 0.01);
        EXPECT_LE(std::abs(std::log(f[1] / f[0])), 0.0101);
    }
    EXPECT_TRUE(track_ridge(CombRows{}, g, 0.2).empty());
    CombRows narrow;
    narrow.push_absent();
    EXPECT_TRUE(std::isnan(track_ridge(narrow, FrequencyGrid{}, 0.2)[0]));
}

TEST(SoundEstimate, FollowsAnEngineSweepWithinOnePercent) {
    // Firing frequency 40 → 120 Hz over 60 s, harmonics 1 … 6 at 1/h.
    auto f = [](double t) { return 40.0 + 80.0 * t / 60.0; };
    const Pcm pcm = engine_sound(60.0, f);
    const FrequencyTrack track = extract_frequencies(pcm, 2048, 30.0, 300.0, 0.2);
    ASSERT_EQ(track.times.size(), 1200u);
    ASSERT_EQ(track.frequencies.size(), 1200u);
    EXPECT_DOUBLE_EQ(track.times[0], 0.0);
    EXPECT_DOUBLE_EQ(track.times[1199], 0.05 * 1199);
    EXPECT_TRUE(std::isnan(track.frequencies[0]));  // the first window starts before the track
    std::size_t within = 0;
    for (std::size_t j = 0; j < track.times.size(); ++j)
        if (std::abs(track.frequencies[j] - f(track.times[j])) <= 0.01 * f(track.times[j])) ++within;
    EXPECT_GE(within, 1140u) << within << " of 1200 steps within 1 %";
    // Silence in the middle gives no engine speed there.
    Pcm gap = engine_sound(6.0, [](double) { return 60.0; });
    std::fill(gap.samples.begin() + 2 * 22050, gap.samples.begin() + 4 * 22050, 0);
    const FrequencyTrack g = extract_frequencies(gap, 2048, 30.0, 300.0, 0.2);
    EXPECT_TRUE(std::isnan(g.frequencies[60]));
    EXPECT_NEAR(g.frequencies[20], 60.0, 0.6);
    EXPECT_NEAR(g.frequencies[100], 60.0, 0.6);
    // Shorter than one step: nothing.
    Pcm tiny;
    tiny.samples.resize(1000);
    EXPECT_TRUE(extract_frequencies(tiny, 2048, 30.0, 300.0, 0.2).times.empty());
}

TEST(SoundEstimate, APureToneIsTrackedAtItsOwnFrequencyNotASubMultiple) {
    // One sine and nothing else (no harmonic, no noise but the 16-bit rounding): the firing
    // frequency is the tone's own, whatever part of the band it stands in; its half, third or
    // fifth (50, 33, 20 Hz) hold no peak of their own. Beside them, tones of an engine (harmonics
    // 1 … 6 at 1/h) at fixed speeds across the band.
    struct Case {
        double f;
        bool harmonics;
        double noise;
    };
    for (const Case c : {Case{100.0, false, 0.0}, Case{100.0, false, 0.001}, Case{120.0, false, 0.0},
                         Case{150.0, false, 0.0}, Case{200.0, false, 0.0}, Case{290.0, false, 0.0},
                         Case{45.0, true, 0.01}, Case{100.0, true, 0.01}}) {
        Pcm pcm;
        if (c.harmonics) {
            pcm = engine_sound(
                4.0, [&](double) { return c.f; }, c.noise);
        } else {
            pcm.path = "tone.mp4";
            pcm.samples.resize(4 * 22050);
            std::mt19937 rng(11);
            std::normal_distribution<double> g(0.0, c.noise > 0 ? c.noise : 1e-12);
            for (std::size_t i = 0; i < pcm.samples.size(); ++i) {
                const double v =
                    0.5 * std::sin(2.0 * std::numbers::pi * c.f * static_cast<double>(i) / 22050.0) +
                    (c.noise > 0 ? g(rng) : 0.0);
                pcm.samples[i] = static_cast<std::int16_t>(std::lround(v * 32767.0));
            }
        }
        const FrequencyTrack track = extract_frequencies(pcm, 2048, 30.0, 300.0, 0.2);
        std::size_t steps = 0, within = 0;
        double worst = c.f;
        for (const double v : track.frequencies) {
            if (std::isnan(v)) continue;
            ++steps;
            if (std::abs(v - c.f) <= 0.01 * c.f)
                ++within;
            else if (std::abs(v - c.f) > std::abs(worst - c.f))
                worst = v;
        }
        EXPECT_GE(steps, 70u) << c.f << " Hz";
        EXPECT_EQ(within, steps) << c.f << " Hz" << (c.harmonics ? " with harmonics" : "") << ": " << within
                                 << " of " << steps << " steps within 1 %, worst " << worst << " Hz";
    }
}

namespace {

struct FakeWorkers {
    std::vector<std::filesystem::path> pcm_started;
    std::optional<sys::jobs::Sender<sound::audio_pcm::PcmMessage>> pcm_tx;
    std::optional<sys::jobs::Sender<FrequencyTrack>> track_tx;
    std::vector<FrequencyRequest> requests;
    Workers make() {
        Workers w;
        w.pcm = [this](const std::filesystem::path& p) {
            pcm_started.push_back(p);
            auto [tx, rx] = sys::jobs::channel<sound::audio_pcm::PcmMessage>();
            pcm_tx.emplace(std::move(tx));
            return std::move(rx);
        };
        w.frequencies = [this](FrequencyRequest r) {
            requests.push_back(r);
            auto [tx, rx] = sys::jobs::channel<FrequencyTrack>();
            track_tx.emplace(std::move(tx));
            return std::move(rx);
        };
        return w;
    }
};

struct LangGuard {
    sys::Lang saved = sys::current_language();
    ~LangGuard() { sys::set_language(saved); }
};

}  // namespace

TEST(SoundAnalyser, SoundFollowsTheSourceAndTheJobEndsWithATrackOrAText) {
    LangGuard lang;
    sys::set_language(sys::Lang::En);
    FakeWorkers fw;
    Analyser a;
    a.workers = fw.make();
    AnalyseurConfig cfg;
    const std::filesystem::path video = "/videos/run.mp4";
    // Idle: nothing polled, no worker.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(start_analysis(a, cfg, video)));
    EXPECT_TRUE(fw.pcm_started.empty());
    // Requested while the sound decodes: progress, then the frequency worker with the settings.
    a.request();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(start_analysis(a, cfg, video)));
    ASSERT_EQ(fw.pcm_started.size(), 1u);
    fw.pcm_tx->send(sound::audio_pcm::Progress{0.5f});
    start_analysis(a, cfg, video);
    EXPECT_EQ(a.decoding_fraction(), 0.5f);
    Pcm pcm;
    pcm.path = video;
    pcm.samples.resize(22050);
    fw.pcm_tx->send(sound::audio_pcm::Done{pcm});
    start_analysis(a, cfg, video);
    ASSERT_EQ(fw.requests.size(), 1u);
    // 2048 samples (10.8 Hz bins) leave the band's default low end of 30 Hz under 3 bins.
    EXPECT_EQ(fw.requests[0].n, 4096u);
    EXPECT_DOUBLE_EQ(fw.requests[0].c, 0.2);
    fw.track_tx->send(FrequencyTrack{{0.0}, {50.0}});
    auto got = start_analysis(a, cfg, video);
    ASSERT_TRUE(std::holds_alternative<FrequencyTrack>(got));
    EXPECT_EQ(std::get<FrequencyTrack>(got).frequencies, std::vector<double>{50.0});
    EXPECT_TRUE(a.idle());
    // A worker that ends without its track.
    a.request();
    start_analysis(a, cfg, video);
    fw.track_tx.reset();
    got = start_analysis(a, cfg, video);
    EXPECT_EQ(std::get<sys::Bilingual>(got).now(), "frequency extraction failed");
    // No source: the sound is dropped and the job ends with its text.
    a.request();
    got = start_analysis(a, cfg, std::nullopt);
    EXPECT_EQ(std::get<sys::Bilingual>(got).now(), "no video in the session");
    EXPECT_TRUE(std::holds_alternative<SoundNone>(a.sound));
    // A new source decodes again and empties the rainfall cache; its failure is kept, not retried.
    a.spectrum_cache[3] = {1.0f};
    a.refresh(std::filesystem::path("/videos/other.mp4"));
    EXPECT_EQ(fw.pcm_started.size(), 2u);
    EXPECT_TRUE(a.spectrum_cache.empty());
    fw.pcm_tx->send(sound::audio_pcm::Failed{sys::either("no sound in this video")});
    a.request();
    got = start_analysis(a, cfg, std::filesystem::path("/videos/other.mp4"));
    EXPECT_EQ(std::get<sys::Bilingual>(got).now(), "no sound in this video");
    a.refresh(std::filesystem::path("/videos/other.mp4"));
    EXPECT_EQ(fw.pcm_started.size(), 2u);
    // A sound worker whose channel closes without its last message: failed with a text, not
    // decoding for ever.
    a.refresh(std::filesystem::path("/videos/third.mp4"));
    fw.pcm_tx->send(sound::audio_pcm::Progress{0.3f});
    fw.pcm_tx.reset();
    a.refresh(std::filesystem::path("/videos/third.mp4"));
    const auto* f = std::get_if<SoundFailed>(&a.sound);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text.now(), "sound decoding stopped without a result");
}

// A video without sound, its decoding started while the interface is in English: the reason the
// window shows reads in French once the language is switched.
TEST(SoundAnalyser, AFailureMadeOnTheWorkerFollowsTheLanguageSwitch) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const std::filesystem::path silent = videofx::h264_clip();
    Analyser a;
    const SoundFailed* failed = nullptr;
    {
        sys::ScopedLanguage en(sys::Lang::En);
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!(failed = std::get_if<SoundFailed>(&a.sound)) && std::chrono::steady_clock::now() < end) {
            a.refresh(silent);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(failed);
    const auto shown = [&] {
        std::ostringstream o;
        o << failed->text;
        return o.str();
    };
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(shown(), "pas de son dans cette vidéo");
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(shown(), "no sound in this video");
}

TEST(SoundAnalyser, RainfallComputesOnlyTheRowsThatScrollIn) {
    const Pcm pcm = engine_sound(30.0, [](double) { return 80.0; });
    Analyser a;
    AnalyseurConfig cfg;
    cfg.duree_s = 10.0;  // 160 rows of 62.5 ms
    RainfallView v = rainfall_view(a, pcm, cfg, 20.0);
    EXPECT_EQ(a.spectra_computed, 160u);
    ASSERT_EQ(v.ridge.size(), 160u);
    EXPECT_EQ(v.levels.size(), v.width * 160);
    std::size_t near = 0;
    for (double f : v.ridge) near += std::abs(f - 80.0) < 1.0;
    EXPECT_GE(near, 150u);
    // One step later: one new row.
    rainfall_view(a, pcm, cfg, 20.0 + 0.0625);
    EXPECT_EQ(a.spectra_computed, 161u);
    // The same time again: none.
    rainfall_view(a, pcm, cfg, 20.0 + 0.0625);
    EXPECT_EQ(a.spectra_computed, 161u);
    // A new depth: every row again.
    cfg.duree_s = 20.0;
    rainfall_view(a, pcm, cfg, 20.0);
    EXPECT_EQ(a.spectra_computed, 321u);
    EXPECT_EQ(a.spectrum_cache.size(), 160u);
    // Early in the track: the rows before it stay background and carry no dot.
    v = rainfall_view(a, pcm, cfg, 1.0);
    for (std::size_t i = 20; i < 160; ++i) {
        EXPECT_TRUE(std::isnan(v.ridge[i])) << i;
        EXPECT_TRUE(std::isnan(v.levels[i * v.width])) << i;
    }
    EXPECT_FALSE(std::isnan(v.ridge[0]));
    // Columns: with nfft 1024 and a low end of 5 Hz the image starts at index 0.
    cfg.nfft = 1024;
    cfg.pics_min = 5.0;
    v = rainfall_view(a, pcm, cfg, 20.0);
    EXPECT_NEAR(v.f_lo, 0.5 * 22050.0 / 1024.0, 1e-9);
}

TEST(SoundAnalyserWidgets, MarkersBandTextsAndSpectrumReadout) {
    LangGuard lang;
    // Harmonic markers up to the top of the plot.
    std::vector<float> levels(1000, -40.0f);
    auto h = harmonic_points(levels, 10.0, 1000.0, 4500.0);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].first, 2000.0);
    EXPECT_EQ(h[2].first, 4000.0);
    EXPECT_EQ(harmonic_points(levels, 10.0, 1000.0, 6000.0).size(), 5u);
    EXPECT_TRUE(harmonic_points(levels, 10.0, 1000.0, 1999.0).empty());
    // Below half a bin reads bin 1; beyond the list reads 0.
    levels[0] = -3.0f;
    EXPECT_EQ(level_at(levels, 10.0, 2.0), -3.0);
    EXPECT_EQ(level_at(levels, 10.0, 1e6), 0.0);
    // The band: at least 10 Hz wide, never below 5 Hz, NaN ignored.
    AnalyseurConfig c;
    couple_band(c, 400.0, 300.0);
    EXPECT_EQ(c.pics_min, 290.0);
    EXPECT_EQ(c.pics_max, 300.0);
    couple_band(c, 1.0, 8.0);
    EXPECT_EQ(c.pics_min, 5.0);
    EXPECT_EQ(c.pics_max, 15.0);
    couple_band(c, std::nan(""), 200.0);
    EXPECT_EQ(c.pics_min, 190.0);
    // Progress and labels in both languages.
    sys::set_language(sys::Lang::Fr);
    EXPECT_EQ(decode_progress_text(0.456f), "Décodage du son… 46 %");
    EXPECT_EQ(rain_time_label(0, 10.0), "maint.");
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(decode_progress_text(0.456f), "Decoding the sound… 46%");
    EXPECT_EQ(rain_time_label(2, 10.0), "\u221210 s");
    EXPECT_EQ(rain_frequency_label(123.4), "123 Hz");
    EXPECT_EQ(rain_frequency_label(0.5), "0.50 Hz");
    EXPECT_EQ(rain_frequency_label(0.0), "");
    // The spectrum at the cursor: the comb's best grid frequency, unrefined, and its readout.
    const Pcm pcm = engine_sound(3.0, [](double) { return 100.0; });
    AnalyseurConfig cfg;
    auto v = spectrum_view(pcm, cfg, 1.5);
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->f0, 100.0, 1.5);
    EXPECT_DOUBLE_EQ(v->rpm, v->f0 * 30.0);
    EXPECT_NE(v->readout.find("Harmonic comb at this instant: "), std::string::npos);
    EXPECT_FALSE(v->points.empty());
    EXPECT_FALSE(spectrum_view(pcm, cfg, 0.0));  // the window leaves the track
}

TEST(SoundAnalyser, OneCylinderAtLowFiringFrequenciesIsFollowedAtTheChosenSize) {
    // One cylinder from 2 000 to 8 000 tr/min over 40 s and back in 20 s: firing at 16.7 → 66.7 Hz,
    // the band's low end brought down to 15 Hz, the FFT size left at its default.
    auto rpm = [](double t) {
        return t < 40.0 ? 2000.0 + 6000.0 * t / 40.0 : 8000.0 - 6000.0 * (t - 40.0) / 20.0;
    };
    auto f = [&](double t) { return rpm(t) / 120.0; };
    auto pcm = std::make_shared<const Pcm>(engine_sound(60.0, f));
    AnalyseurConfig cfg;
    cfg.cylindres = 1;
    cfg.pics_min = 15.0;
    ASSERT_EQ(cfg.nfft, 2048u);
    FakeWorkers fw;
    Analyser a;
    a.workers = fw.make();
    a.request();
    start_analysis(a, cfg, pcm->path);
    fw.pcm_tx->send(sound::audio_pcm::Done{*pcm});
    start_analysis(a, cfg, pcm->path);
    ASSERT_EQ(fw.requests.size(), 1u);
    const FrequencyRequest& r = fw.requests[0];
    const FrequencyTrack track = extract_frequencies(*r.sound, r.n, r.fmin, r.fmax, r.c);
    std::size_t within = 0, counted = 0;
    for (std::size_t j = 0; j < track.times.size(); ++j) {
        // The first and last half-window have no spectrum at any size.
        if (track.times[j] < 0.2 || track.times[j] > 59.8) continue;
        ++counted;
        if (std::abs(track.frequencies[j] - f(track.times[j])) <= 0.01 * f(track.times[j])) ++within;
    }
    EXPECT_GE(within, counted * 95 / 100)
        << within << " of " << counted << " steps within 1 % at FFT " << r.n;
    // The window says which size it computes with.
    LangGuard lang;
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(fft_size_note(cfg), fmt::format("Computed with FFT {} to resolve 15 Hz.", r.n));
    cfg.pics_min = 5.0;
    EXPECT_EQ(fft_size_note(cfg), "FFT 8192 too short for 5 Hz: raise the low end of the range.");
}
