/*
 * Checks the spectral functions against reference values from scipy and against signals whose
 * spectrum is known in closed form. A time series is resampled to a uniform rate, split into
 * windowed segments and transformed, giving either one averaged power spectrum or one column per
 * frame. The remaining tests cover length limits, gaps and the single-frame functions.
 */
#include "analysis/spectral.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "source_paths.hpp"

namespace {

// Reference values written by tests/fixtures/spectral_reference.py from scipy.signal.
std::map<std::string, std::vector<double>> load_reference() {
    // Each line of the file is a name followed by its numbers. A file that cannot be opened gives
    // an empty map, which the size check on the signal then reports.
    std::map<std::string, std::vector<double>> out;
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/spectral_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string name;
        ss >> name;
        std::vector<double> values;
        for (std::string tok; ss >> tok;) values.push_back(std::stod(tok));
        out[name] = std::move(values);
    }
    return out;
}

// The error is relative to the expected value, so a tolerance of 0 demands exact equality, and so
// does an expected value of 0.
void expect_relative(const std::vector<double>& got, const std::vector<double>& want, double rel) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_LE(std::fabs(got[i] - want[i]), rel * std::fabs(want[i]))
            << "bin " << i << ": " << got[i] << " vs " << want[i];
}

const std::pair<const char*, std::uint8_t> kinds[] = {{"hann", analysis::spectral::window_hann},
                                                      {"hamming", analysis::spectral::window_hamming},
                                                      {"rect", analysis::spectral::window_rect}};

std::vector<double> times_at(std::size_t n, double rate) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) / rate;
    return t;
}

TEST(Spectral, WelchAgreesWithScipy) {
    auto ref = load_reference();
    // Looking up further names in `ref` may insert entries, but std::map does not move its
    // elements, so this reference stays valid. A missing name yields an empty vector and fails the
    // size comparison.
    const auto& x = ref["signal"];
    ASSERT_EQ(x.size(), 2048u);
    const auto t = times_at(x.size(), 256.0);
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        auto psd = analysis::spectral::welch_psd(t, x, 256.0, 100, kind);  // 100 → 128 points
        ASSERT_TRUE(psd);
        expect_relative(psd->freqs, ref[std::string("welch_freqs_") + name], 0.0);
        expect_relative(psd->psd, ref[std::string("welch_") + name], 1e-9);
    }
}

TEST(Spectral, SpectrogramAgreesWithScipy) {
    auto ref = load_reference();
    const auto& x = ref["signal"];
    const auto t = times_at(x.size(), 256.0);
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        auto d = analysis::spectral::spectrogram_f64(t, x, 256.0, 128, 20, kind);
        // The float version must equal the double version rounded value by value, so only the
        // double one needs comparing with scipy.
        auto s = analysis::spectral::spectrogram(t, x, 256.0, 128, 20, kind);
        ASSERT_TRUE(d && s);
        const auto& times = ref[std::string("spec_times_") + name];
        ASSERT_EQ(d->columns.size(), times.size());
        EXPECT_DOUBLE_EQ(d->t_first, times.front());
        EXPECT_DOUBLE_EQ(d->t_last, times.back());
        EXPECT_EQ(s->rate, 256.0);
        for (std::size_t c = 0; c < times.size(); ++c) {
            const auto& want = ref[std::string("spec_") + name + "_" + std::to_string(c)];
            expect_relative(d->columns[c], want, 1e-9);
            ASSERT_EQ(s->columns[c].size(), want.size());
            for (std::size_t k = 0; k < want.size(); ++k)
                EXPECT_EQ(s->columns[c][k], static_cast<float>(d->columns[c][k]));
        }
    }
}

TEST(Spectral, LengthsLimitsAndGaps) {
    const double rate = 100.0;
    const auto t = times_at(200000, rate);
    std::vector<double> x(t.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37 * static_cast<double>(i));
    // Requested lengths are rounded up to a power of two and held between 64 and 65536. A spectrum
    // has n / 2 values, so 1000 becomes 1024 points and 512 values. The series is long enough for
    // the largest segment to fit.
    const std::pair<std::size_t, std::size_t> psd_lengths[] = {
        {0, 64}, {1, 64}, {40, 64}, {1000, 1024}, {100000, 65536}};
    for (auto [req, n] : psd_lengths)
        EXPECT_EQ(analysis::spectral::welch_psd(t, x, rate, req, 0)->psd.size(), n / 2) << req;
    const auto t_short = std::span(t).first(30000);
    // The spectrogram has a lower cap: 4096 values mean 8192 points.
    const auto x_short = std::span(x).first(30000);
    EXPECT_EQ(analysis::spectral::spectrogram(t_short, x_short, rate, 100000, 16, 0)->columns[0].size(),
              4096u);

    // Constant: no power once the mean is removed.
    std::vector<double> c(4096, 7.25);
    const auto flat = analysis::spectral::welch_psd(times_at(c.size(), 64), c, 64, 256, 0);
    ASSERT_TRUE(flat);
    for (double p : flat->psd) EXPECT_NEAR(p, 0.0, 1e-25);

    // A NaN skips its segments in the PSD and gives a zero column in the spectrogram.
    std::vector<double> g(1024);
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = std::sin(0.9 * static_cast<double>(i));
    const auto tg = times_at(g.size(), 64);
    // Segments start every 128 samples; a NaN at 900 (and the interpolation next to it) spoils
    // only the segment at 768, so the rest matches the series cut before it.
    auto clean = analysis::spectral::welch_psd(tg, std::span(g).first(896), 64, 256, 0);
    g[900] = NAN;
    auto gappy = analysis::spectral::welch_psd(tg, g, 64, 256, 0);
    ASSERT_TRUE(clean && gappy);
    for (std::size_t k = 0; k < clean->psd.size(); ++k) EXPECT_NEAR(gappy->psd[k], clean->psd[k], 1e-12);
    // Sample 700 lies in the frame from 579 to 834 but after the one ending at 641, so column 3 is
    // zero and column 2 is not. The NaN at 900 lies behind the last frame and has no effect here.
    g[700] = NAN;
    auto sg = analysis::spectral::spectrogram(tg, g, 64, 256, 4, 0);
    ASSERT_TRUE(sg);
    ASSERT_EQ(sg->columns.size(), 4u);  // hop 193: frames at 0, 193, 386, 579
    for (float p : sg->columns[3]) EXPECT_EQ(p, 0.0f);
    EXPECT_GT(sg->columns[2][10], 0.0f);

    // Too short or no usable rate.
    EXPECT_FALSE(analysis::spectral::resample_uniform(times_at(7, 10), std::vector<double>(7, 1.0), 10));
    EXPECT_TRUE(analysis::spectral::resample_uniform(times_at(8, 10), std::vector<double>(8, 1.0), 10));
    EXPECT_FALSE(analysis::spectral::resample_uniform(times_at(100, 10), std::vector<double>(100, 1.0), 0));
    EXPECT_FALSE(
        analysis::spectral::resample_uniform(std::vector<double>{1, 1}, std::vector<double>{1, 1}, 10));
    // 63 samples cannot fill one segment of 64, and in the all-NaN series below no segment is
    // usable; both give no result instead of zeros.
    EXPECT_FALSE(analysis::spectral::welch_psd(times_at(63, 10), std::vector<double>(63, 1.0), 10, 64, 0));
    std::vector<double> all_nan(256, NAN);
    EXPECT_FALSE(analysis::spectral::welch_psd(times_at(256, 10), all_nan, 10, 64, 0));
}

TEST(Spectral, MagnitudeSpectrumAndFrames) {
    // A sine on bin 8 of a 64-point rectangular frame reads 20·log10(A) dB.
    for (double a : {1.0, 0.25}) {
        std::vector<double> x(64);
        for (std::size_t j = 0; j < 64; ++j)
            x[j] = a * std::sin(6.283185307179586 * 8.0 * static_cast<double>(j) / 64.0);
        auto db = analysis::spectral::magnitude_spectrum(x, analysis::spectral::window_rect);
        ASSERT_TRUE(db);
        ASSERT_EQ(db->size(), 32u);
        // Bin 0 is not returned, so bin 8 sits at index 7. Eight whole periods fit the frame, so
        // nothing leaks into other bins; index 3 holds rounding noise, limited below at -180 dB.
        // An amplitude of 0.25 reads about -12.04 dB.
        EXPECT_NEAR((*db)[7], 20.0 * std::log10(a), 1e-4);
        EXPECT_LT((*db)[3], -150.0f);
        EXPECT_GE((*db)[3], -180.0f);
    }
    // 48 is not a power of two, and 2 points are too few.
    EXPECT_FALSE(analysis::spectral::magnitude_spectrum(std::vector<double>(48, 1.0), 0));
    EXPECT_FALSE(analysis::spectral::magnitude_spectrum(std::vector<double>(2, 1.0), 0));

    // A padded frame: entries past the frame keep the caller's values as input; a bad frame
    // leaves the buffers untouched.
    std::vector<double> re(8, 0.0), im(8, 0.0);
    // The frame 1, 3 loses its mean of 2 and becomes -1, 1. This value at index 5 lies past the
    // frame, so it enters the transform as it is and adds the cos(5 * ph) term. Callers that want
    // zero padding must clear both buffers first.
    re[5] = 1.0;
    ASSERT_TRUE(
        analysis::spectral::fft_frame(std::vector<double>{1, 3}, analysis::spectral::window_rect, re, im));
    // input: -1, 1, 0, 0, 0, 1, 0, 0
    for (std::size_t k = 0; k < 8; ++k) {
        const double ph = -6.283185307179586 * static_cast<double>(k) / 8.0;
        EXPECT_NEAR(re[k], -1.0 + std::cos(ph) + std::cos(5 * ph), 1e-12);
        EXPECT_NEAR(im[k], std::sin(ph) + std::sin(5 * ph), 1e-12);
    }
    // fft_frame writes its output over the input buffers, so a copy is needed to show that the
    // refused frame changed nothing.
    std::vector<double> keep = re;
    EXPECT_FALSE(analysis::spectral::fft_frame(std::vector<double>{1, NAN}, 0, re, im));
    EXPECT_EQ(re, keep);
    // The windows are symmetric: of 5 points, index 2 is the exact middle and reaches 1.0, and the
    // Hamming edge is 0.54 - 0.46 = 0.08. An unknown window kind gives a weight of 1, like the
    // rectangular one.
    EXPECT_DOUBLE_EQ(analysis::spectral::window_weight(analysis::spectral::window_hann, 2, 5), 1.0);
    EXPECT_DOUBLE_EQ(analysis::spectral::window_weight(analysis::spectral::window_hamming, 0, 5), 0.08);
    EXPECT_DOUBLE_EQ(analysis::spectral::window_weight(7, 3, 5), 1.0);
}

}  // namespace
