#pragma once
// Spectral helpers of the frequency views: uniform resampling, windowed FFT frames, Welch PSD,
// spectrogram and magnitude spectrum.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace analysis::spectral {

// Window kinds as stored: 0 Hann, 1 Hamming, anything else rectangular.
inline constexpr std::uint8_t window_hann = 0;
inline constexpr std::uint8_t window_hamming = 1;
inline constexpr std::uint8_t window_rect = 2;

// Weight of sample j in a frame of n samples.
double window_weight(std::uint8_t kind, std::size_t j, std::size_t n);

struct UniformSeries {
    double t0 = 0.0;             // s
    std::vector<double> values;  // at t0 + i / rate
};

struct PsdResult {
    std::vector<double> freqs;  // Hz, bins 1 … n/2
    std::vector<double> psd;    // unit² / Hz
};

struct Spectrogram {
    std::vector<std::vector<float>> columns;  // |X_k|², bins 1 … n/2, one column per frame
    double rate = 0.0;
    double t_first = 0.0;  // centre time of the first frame
    double t_last = 0.0;   // centre time of the last frame
};

// Same frames in double precision (what `spectrogram` rounds to single precision).
struct SpectrogramF64 {
    std::vector<std::vector<double>> columns;
    double rate = 0.0;
    double t_first = 0.0;
    double t_last = 0.0;
};

std::optional<UniformSeries> resample_uniform(std::span<const double> t, std::span<const double> v,
                                              double rate);

// Mean-removed, windowed frame transformed in place over the buffers' length (a power of two,
// at least the frame's); false, buffers untouched, when a sample is not finite.
bool fft_frame(std::span<const double> frame, std::uint8_t kind, std::span<double> re, std::span<double> im);

std::optional<PsdResult> welch_psd(std::span<const double> t, std::span<const double> v, double rate,
                                   std::size_t requested, std::uint8_t kind);

std::optional<Spectrogram> spectrogram(std::span<const double> t, std::span<const double> v, double rate,
                                       std::size_t requested, std::size_t max_frames, std::uint8_t kind);
std::optional<SpectrogramF64> spectrogram_f64(std::span<const double> t, std::span<const double> v,
                                              double rate, std::size_t requested, std::size_t max_frames,
                                              std::uint8_t kind);

// Level in dB of bins 1 … n/2 of a block whose length is a power of two (at least 4).
std::optional<std::vector<float>> magnitude_spectrum(std::span<const double> block, std::uint8_t kind);

// The same levels for many blocks of one length, the window and the transform made once.
class MagnitudeSpectra {
  public:
    // `n` a power of two of at least 4.
    MagnitudeSpectra(std::size_t n, std::uint8_t kind);
    ~MagnitudeSpectra();
    MagnitudeSpectra(const MagnitudeSpectra&) = delete;
    MagnitudeSpectra& operator=(const MagnitudeSpectra&) = delete;
    // Levels of bins 1 … n/2 into `out` (n/2 values); false when a sample is not finite or a
    // length does not fit.
    bool run(std::span<const double> block, std::span<float> out);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace analysis::spectral
