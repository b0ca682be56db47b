#pragma once
// The engine's firing frequency estimated from a video's sound track: spectra every 0.05 s, a
// harmonic-comb score for every frequency of a log grid, the most plausible jump-limited ridge
// over the whole track, refined between grid points; the estimator's state, its jobs, and the
// window-free part of its spectrum and rainfall views.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "records/layout_records.hpp"
#include "sound/audio_pcm.hpp"
#include "system/jobs.hpp"

namespace sound::spectre_son {

using sound::audio_pcm::Pcm;

inline constexpr double kStep_s = 0.05;
inline constexpr std::size_t kHarmonics = 6;
// A step whose best comb score stays at or below this carries no engine sound: NaN.
inline constexpr float kSilenceFloor = 1e-3f;

struct FrequencyGrid {
    std::vector<double> freqs;  // f_0 < … < f_(L−1), Hz
    double delta = 0.0;         // natural-log step
};
FrequencyGrid frequency_grid(double fmin, double fmax);

// Comb scores of rows on one grid: row w at scores[w × width …], absent rows flagged.
struct CombRows {
    std::size_t width = 0;
    std::vector<float> scores;
    std::vector<std::uint8_t> present;
    std::size_t size() const { return present.size(); }
    std::span<const float> row(std::size_t w) const { return {scores.data() + w * width, width}; }
    void push_absent();
    // A row of `width` scores to fill.
    std::span<float> push_row();
};

// The comb score of every grid frequency for one dB spectrum of bins 1 … B (bin width Hz).
std::vector<float> log_bins_from_spectrum(std::span<const float> spectrum, double bin_width,
                                          std::span<const double> grid);
void log_bins_into(std::span<const float> spectrum, double bin_width, std::span<const double> grid,
                   std::span<float> out);

// Largest grid move per step for a jump fraction c (at least 1).
std::size_t max_jump_steps(double delta, double c);
std::vector<float> penalty_table(double delta, double weight, std::size_t jumps);

// One frequency per row (NaN for absent or silent rows).
std::vector<double> track_ridge(const CombRows& rows, const FrequencyGrid& grid, double c);

struct FrequencyTrack {
    std::vector<double> times;        // video seconds
    std::vector<double> frequencies;  // Hz, NaN without a spectrum
    friend bool operator==(const FrequencyTrack&, const FrequencyTrack&) = default;
};

FrequencyTrack extract_frequencies(const Pcm& sound, std::size_t n, double fmin, double fmax, double c);

// ---- Jobs -----------------------------------------------------------------------------------

// Starts a detached "audio-pcm" thread decoding the sound; its last message is Done or Failed.
// When no thread can be started the receiver reports the channel closed at once.
sys::jobs::Receiver<sound::audio_pcm::PcmMessage> spawn_pcm_worker(const std::filesystem::path& path);

struct FrequencyRequest {
    std::shared_ptr<const Pcm> sound;
    std::size_t n = 2048;
    double fmin = 30.0, fmax = 300.0, c = 0.2;
};
struct FrequencyJob {
    sys::jobs::Sender<FrequencyTrack> tx;
    FrequencyRequest request;
};
// Computes the track and sends it as the job's only message; nothing when it fails.
void frequency_worker(FrequencyJob job);
// The worker on a detached thread; the channel closes at once when none can be started.
sys::jobs::Receiver<FrequencyTrack> spawn_frequency_worker(FrequencyRequest request);

// ---- The estimator's state ----------------------------------------------------------------

struct SoundNone {};
struct SoundDecoding {
    std::filesystem::path path;
    sys::jobs::Receiver<sound::audio_pcm::PcmMessage> rx;
    float fraction = 0.0f;
};
struct SoundReady {
    std::shared_ptr<const Pcm> pcm;
};
struct SoundFailed {
    std::filesystem::path path;
    sys::Bilingual text;  // read in the language in force
};
using SoundState = std::variant<SoundNone, SoundDecoding, SoundReady, SoundFailed>;

struct JobIdle {};
struct JobRequested {};
struct JobRunning {
    sys::jobs::Receiver<FrequencyTrack> rx;
};
using EstimateJob = std::variant<JobIdle, JobRequested, JobRunning>;

struct RainKey {
    std::uint64_t nfft = 0;
    double step = 0.0;
    std::filesystem::path path;
    friend bool operator==(const RainKey&, const RainKey&) = default;
};

// What workers the estimator starts; tests replace them.
struct Workers {
    std::function<sys::jobs::Receiver<sound::audio_pcm::PcmMessage>(const std::filesystem::path&)> pcm;
    std::function<sys::jobs::Receiver<FrequencyTrack>(FrequencyRequest)> frequencies;
};

struct Analyser {
    SoundState sound;
    EstimateJob job;
    std::optional<RainKey> rain_key;
    std::map<std::int64_t, std::vector<float>> spectrum_cache;
    std::uint64_t spectra_computed = 0;  // FFTs of the rainfall rows so far
    Workers workers;                     // empty: the real threads

    bool idle() const { return std::holds_alternative<JobIdle>(job); }
    // Brings the sound in step with the source and takes the sound worker's messages.
    void refresh(const std::optional<std::filesystem::path>& source);
    // Asks for a new estimate; a running one is dropped.
    void request();
    // The decoded fraction while the sound is being decoded.
    std::optional<float> decoding_fraction() const;
};

// Once per frame while the job is not idle: nothing, an error text, or the finished track.
using Polled = std::variant<std::monostate, sys::Bilingual, FrequencyTrack>;
Polled start_analysis(Analyser& a, const AnalyseurConfig& config,
                      const std::optional<std::filesystem::path>& source);

// ---- Views --------------------------------------------------------------------------------

inline constexpr std::size_t kRainRows = 160;

// The band's two ends coupled: at least 10 Hz wide, never below 5 Hz.
void couple_band(AnalyseurConfig& config, double low, double high);

// Level of frequency f: levels[max(round(f / bin width), 1) − 1], else 0.
double level_at(std::span<const float> levels, double bin_width, double f);
// The markers at 2 f0 … 6 f0 up to x_max.
std::vector<std::pair<double, double>> harmonic_points(std::span<const float> levels, double bin_width,
                                                       double f0, double x_max);

// "Décodage du son… 46 %" / "Decoding the sound… 46%".
std::string decode_progress_text(float fraction);

// The spectrum view at video time x.
struct SpectrumView {
    double bin_width = 0.0;
    std::vector<float> spectrum;                    // dB of bins 1 … n/2
    std::vector<std::pair<double, double>> points;  // the plotted part of the band
    double f0 = 0.0;                                // best grid frequency, not refined
    double rpm = 0.0;
    std::string readout;
};
// None when the window at x leaves the track.
std::optional<SpectrumView> spectrum_view(const Pcm& pcm, const AnalyseurConfig& config, double x);

// The rainfall at video time x: rows cached by time index, the ridge, the image.
struct RainfallView {
    std::size_t width = 0;      // V columns
    std::vector<float> levels;  // V × 160, row 0 the newest: 0 … 1 on the colour ramp, NaN background
    double f_lo = 0.0, f_hi = 0.0;
    std::vector<double> ridge;  // one frequency per row, row 0 first
};
RainfallView rainfall_view(Analyser& a, const Pcm& pcm, const AnalyseurConfig& config, double x);

// The five frequency labels and three time labels around the rainfall image.
std::string rain_frequency_label(double f);
std::string rain_time_label(std::size_t j, double depth_s);

}  // namespace sound::spectre_son
