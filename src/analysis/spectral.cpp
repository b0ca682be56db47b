/*
 * Turns unevenly sampled channels into frequency data. The PSD and the spectrogram first resample
 * the series to an even grid, then slide a frame over it and pass each position to FramePower,
 * which owns the window, the buffers and the transform and hands the bin powers to a callback.
 * MagnitudeSpectra uses the same class on blocks that are already evenly spaced, and fft_frame
 * does its own complex transform in the caller's buffers. Frames holding a non-finite sample are
 * refused, and each caller decides what that means.
 */
#include "analysis/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <unsupported/Eigen/FFT>

#include "analysis/vchan.hpp"

namespace analysis::spectral {

namespace {

constexpr double two_pi = 6.283185307179586;
// Upper limit on the grid length. A longer series keeps its rate and loses its tail.
constexpr std::size_t max_uniform_samples = 4'000'000;

bool is_pow2(std::size_t n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// Smallest power of two not below the request, held between 64 and `most`: 1000 gives 1024. `most`
// must itself be a power of two of at least 64, or the result may not be one.
std::size_t fft_length(std::size_t requested, std::size_t most) {
    std::size_t n = 1;
    while (n < requested && n < most) n <<= 1;
    return std::clamp<std::size_t>(n, 64, most);
}

std::vector<double> window(std::uint8_t kind, std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t j = 0; j < n; ++j) w[j] = window_weight(kind, j, n);
    return w;
}

// Power |X_k|² of bins 1 … n/2 of mean-removed, windowed frames of one length.
class FramePower {
  public:
    // With HalfSpectrum set the transform yields only bins 0 to n/2, which is why out_ holds n/2 +
    // 1 values.
    FramePower(std::uint8_t kind, std::size_t n) : n_(n), w_(window(kind, n)), buf_(n), out_(n / 2 + 1) {
        fft_.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    }
    const std::vector<double>& weights() const { return w_; }

    // False when a sample is not finite.
    template <class Sink>
    bool run(const double* x, Sink sink) {
        // The whole frame is checked before the transform, so the sink is never called for a
        // refused frame.
        double sum = 0.0;
        for (std::size_t j = 0; j < n_; ++j) {
            if (!std::isfinite(x[j])) return false;
            sum += x[j];
        }
        // The mean goes before the window is applied; otherwise a constant offset would leak into
        // the lowest bins.
        const double mean = sum / static_cast<double>(n_);
        for (std::size_t j = 0; j < n_; ++j) buf_[j] = (x[j] - mean) * w_[j];
        fft_.fwd(out_.data(), buf_.data(), static_cast<Eigen::Index>(n_));
        for (std::size_t k = 1; k <= n_ / 2; ++k) sink(k, std::norm(out_[k]));
        return true;
    }

  private:
    std::size_t n_;
    std::vector<double> w_;
    std::vector<double> buf_;
    std::vector<std::complex<double>> out_;
    Eigen::FFT<double> fft_;
};

}  // namespace

double window_weight(std::uint8_t kind, std::size_t j, std::size_t n) {
    // The window is symmetric, with its last sample at full phase: Hann over 5 samples gives 0,
    // 0.5, 1, 0.5, 0. Below 3 samples the divisor is fixed at 1, which avoids a division by zero
    // for n = 1.
    const double c = n >= 3 ? static_cast<double>(n - 1) : 1.0;
    const double phase = two_pi * static_cast<double>(j) / c;
    if (kind == window_hann) return 0.5 - 0.5 * std::cos(phase);
    if (kind == window_hamming) return 0.54 - 0.46 * std::cos(phase);
    return 1.0;
}

std::optional<UniformSeries> resample_uniform(std::span<const double> t, std::span<const double> v,
                                              double rate) {
    // The negated comparisons also turn away NaN rates and NaN end times.
    if (t.empty() || !(rate > 0.0) || !std::isfinite(rate) || !(t.front() < t.back())) return std::nullopt;
    const double span_samples = std::floor((t.back() - t.front()) * rate);
    if (!(span_samples >= 7.0)) return std::nullopt;  // fewer than 8 samples
    // The limit is tested on the double, since converting a value too large for size_t is
    // undefined. One second at 100 Hz gives 101 samples, both ends included.
    const std::size_t count = span_samples >= static_cast<double>(max_uniform_samples)
                                  ? max_uniform_samples
                                  : static_cast<std::size_t>(span_samples) + 1;
    UniformSeries u;
    u.t0 = t.front();
    std::vector<double> grid(count);
    // Each time is computed from its index, so rounding errors do not add up along the grid.
    for (std::size_t i = 0; i < count; ++i) grid[i] = u.t0 + static_cast<double>(i) / rate;
    u.values = analysis::vchan::resample_linear(t, v, grid);
    return u;
}

bool fft_frame(std::span<const double> x, std::uint8_t kind, std::span<double> re, std::span<double> im) {
    const std::size_t n = x.size();
    const std::size_t len = std::min(re.size(), im.size());
    if (n == 0 || len < n || !is_pow2(len)) return false;
    double sum = 0.0;
    for (double v : x) {
        if (!std::isfinite(v)) return false;
        sum += v;
    }
    const double mean = sum / static_cast<double>(n);
    std::vector<std::complex<double>> in(len), out(len);
    // Past the frame, the input is whatever the caller left in re and im; zero padding requires
    // the caller to clear that part first.
    for (std::size_t j = 0; j < len; ++j)
        in[j] = j < n ? std::complex<double>((x[j] - mean) * window_weight(kind, j, n), 0.0)
                      : std::complex<double>(re[j], im[j]);
    Eigen::FFT<double> fft;
    fft.fwd(out.data(), in.data(), static_cast<Eigen::Index>(len));
    for (std::size_t j = 0; j < len; ++j) {
        re[j] = out[j].real();
        im[j] = out[j].imag();
    }
    return true;
}

std::optional<PsdResult> welch_psd(std::span<const double> t, std::span<const double> v, double rate,
                                   std::size_t requested, std::uint8_t kind) {
    const std::size_t n = fft_length(requested, 65536);
    auto u = resample_uniform(t, v, rate);
    if (!u || u->values.size() < n) return std::nullopt;
    FramePower frames(kind, n);
    double power = 0.0;
    for (double w : frames.weights()) power += w * w;
    // Dividing by rate times the sum of squared weights makes the density independent of window
    // kind and frame length.
    const double scale = rate * power;
    std::vector<double> acc(n / 2, 0.0);
    std::size_t counted = 0;
    // Frames overlap by half; a refused frame is left out of the average rather than counted as
    // zero.
    for (std::size_t start = 0; start + n <= u->values.size(); start += n / 2) {
        // One-sided density: every bin doubled except the Nyquist bin.
        const bool ok = frames.run(u->values.data() + start, [&](std::size_t k, double p) {
            acc[k - 1] += (k == n / 2 ? 1.0 : 2.0) * p / scale;
        });
        if (ok) ++counted;
    }
    if (counted == 0) return std::nullopt;
    PsdResult res;
    res.freqs.resize(n / 2);
    res.psd.resize(n / 2);
    for (std::size_t k = 1; k <= n / 2; ++k) {
        res.freqs[k - 1] = static_cast<double>(k) * rate / static_cast<double>(n);
        res.psd[k - 1] = acc[k - 1] / static_cast<double>(counted);
    }
    return res;
}

std::optional<SpectrogramF64> spectrogram_f64(std::span<const double> t, std::span<const double> v,
                                              double rate, std::size_t requested, std::size_t max_frames,
                                              std::uint8_t kind) {
    const std::size_t n = fft_length(requested, 8192);
    auto u = resample_uniform(t, v, rate);
    if (!u) return std::nullopt;
    const std::size_t m = u->values.size();
    if (m < n) return std::nullopt;
    // The hop is at least half a frame and grows to respect max_frames: 100000 samples, n = 1024
    // and 100 frames give 98976 / 100 + 1 = 990, hence exactly 100 frames.
    const std::size_t hop = std::max((m - n) / std::max<std::size_t>(max_frames, 1) + 1, n / 2);
    FramePower frames(kind, n);
    SpectrogramF64 res;
    res.rate = rate;
    for (std::size_t start = 0; start + n <= m; start += hop) {
        // A refused frame stays in as a column of zeros, so that columns remain evenly spaced
        // between t_first and t_last.
        std::vector<double> column(n / 2, 0.0);
        std::vector<double> power(n / 2);
        if (frames.run(u->values.data() + start, [&](std::size_t k, double p) { power[k - 1] = p; }))
            column = std::move(power);
        const double centre = u->t0 + static_cast<double>(start + n / 2) / rate;
        if (res.columns.empty()) res.t_first = centre;
        res.t_last = centre;
        res.columns.push_back(std::move(column));
    }
    return res;
}

std::optional<Spectrogram> spectrogram(std::span<const double> t, std::span<const double> v, double rate,
                                       std::size_t requested, std::size_t max_frames, std::uint8_t kind) {
    auto d = spectrogram_f64(t, v, rate, requested, max_frames, kind);
    if (!d) return std::nullopt;
    Spectrogram s;
    s.rate = d->rate;
    s.t_first = d->t_first;
    s.t_last = d->t_last;
    s.columns.reserve(d->columns.size());
    for (const auto& c : d->columns) s.columns.emplace_back(c.begin(), c.end());
    return s;
}

struct MagnitudeSpectra::Impl {
    FramePower frames;
    double norm = 1.0;
    Impl(std::uint8_t kind, std::size_t n) : frames(kind, n) {
        // A sine of amplitude A centred on a bin reaches about A times half the weight sum, so
        // this norm puts amplitude 1 at 0 dB.
        double weight_sum = 0.0;
        for (double w : frames.weights()) weight_sum += w;
        norm = 0.5 * weight_sum;
    }
};

// An unsuitable length leaves impl_ empty, and run then returns false.
MagnitudeSpectra::MagnitudeSpectra(std::size_t n, std::uint8_t kind)
    : impl_(n >= 4 && is_pow2(n) ? std::make_unique<Impl>(kind, n) : nullptr) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
MagnitudeSpectra::~MagnitudeSpectra() = default;

bool MagnitudeSpectra::run(std::span<const double> x, std::span<float> db) {
    if (!impl_ || x.size() != impl_->frames.weights().size() || db.size() != x.size() / 2) return false;
    const double norm = impl_->norm;
    return impl_->frames.run(x.data(), [&](std::size_t k, double p) {
        // The floor of 1e-9 stops at -180 dB and keeps log10 away from zero.
        db[k - 1] = static_cast<float>(20.0 * std::log10(std::max(std::sqrt(p) / norm, 1e-9)));
    });
}

std::optional<std::vector<float>> magnitude_spectrum(std::span<const double> x, std::uint8_t kind) {
    const std::size_t n = x.size();
    if (n < 4 || !is_pow2(n)) return std::nullopt;
    MagnitudeSpectra spectra(n, kind);
    std::vector<float> db(n / 2);
    if (!spectra.run(x, db)) return std::nullopt;
    return db;
}

}  // namespace analysis::spectral
