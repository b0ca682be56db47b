#pragma once
// The caches of the instrument windows, kept in the window and never saved: each entry is keyed
// on what it was computed from, the recording's identity and the curve's series generation
// included. A copied window starts with empty caches. Window-free.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "draw/owned_texture.hpp"
#include "plot_window/async_slot.hpp"

namespace plot_window {

inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

struct HistKey {
    std::size_t channel = std::numeric_limits<std::size_t>::max();
    std::size_t bins = 0;
    double p0 = 0.0, p1 = 0.0;
    std::size_t n = 0;
    std::uint64_t stamp = 0;
    friend bool operator==(const HistKey& a, const HistKey& b) {
        return a.channel == b.channel && a.bins == b.bins && same_bits(a.p0, b.p0) && same_bits(a.p1, b.p1) &&
               a.n == b.n && a.stamp == b.stamp;
    }
};
struct HistResult {
    std::vector<float> fractions;
    double lo = 0.0, hi = 1.0;
    double duration = 0.0;
};

struct PsdKey {
    std::size_t channel = std::numeric_limits<std::size_t>::max();
    std::size_t nfft = 0;
    double p0 = 0.0, p1 = 0.0;
    std::uint8_t window = 0;
    std::size_t n = 0;
    std::uint64_t stamp = 0;
    friend bool operator==(const PsdKey& a, const PsdKey& b) {
        return a.channel == b.channel && a.nfft == b.nfft && same_bits(a.p0, b.p0) && same_bits(a.p1, b.p1) &&
               a.window == b.window && a.n == b.n && a.stamp == b.stamp;
    }
};
struct PsdLines {
    std::vector<double> freqs, densities;  // empty: no estimate
};

struct RainKey {
    std::size_t channel = std::numeric_limits<std::size_t>::max();
    std::size_t nfft = 0;
    float span_db = 0.0f;
    std::size_t n = 0;
    std::uint64_t stamp = 0;
    friend bool operator==(const RainKey& a, const RainKey& b) {
        return a.channel == b.channel && a.nfft == b.nfft &&
               std::bit_cast<std::uint32_t>(a.span_db) == std::bit_cast<std::uint32_t>(b.span_db) &&
               a.n == b.n && a.stamp == b.stamp;
    }
};
struct RainImage {
    int width = 0, height = 0;         // 0: no spectrogram
    std::vector<std::uint8_t> pixels;  // straight-alpha RGBA, top row = highest frequency
    double rate = 0.0, t_first = 0.0, t_last = 0.0;
};
struct RainEntry {
    AsyncSlot<RainKey, RainImage> slot;
    draw::OwnedTexture texture;
    std::uint64_t uploaded = 0;  // the slot's store count the texture shows
};

struct GgKey {
    std::size_t x = std::numeric_limits<std::size_t>::max(), y = std::numeric_limits<std::size_t>::max();
    double t0 = 0.0, t1 = 0.0;
    std::uint64_t fingerprint = 0, stamp = 0;
    friend bool operator==(const GgKey& a, const GgKey& b) {
        return a.x == b.x && a.y == b.y && same_bits(a.t0, b.t0) && same_bits(a.t1, b.t1) &&
               a.fingerprint == b.fingerprint && a.stamp == b.stamp;
    }
};
struct GgCloud {
    std::vector<std::pair<float, float>> points;
};

struct InstrumentCaches {
    std::vector<AsyncSlot<HistKey, HistResult>> hist;
    std::vector<AsyncSlot<PsdKey, PsdLines>> psd;
    std::vector<RainEntry> rain;
    AsyncSlot<GgKey, GgCloud> gg;
    std::optional<std::pair<double, double>> psd_extent;  // the frequencies the X axis was fitted to

    InstrumentCaches() = default;
    InstrumentCaches(const InstrumentCaches&) : InstrumentCaches() {}
    InstrumentCaches& operator=(const InstrumentCaches&) {
        *this = InstrumentCaches();
        return *this;
    }
    InstrumentCaches(InstrumentCaches&&) noexcept = default;
    InstrumentCaches& operator=(InstrumentCaches&&) noexcept = default;
};

}  // namespace plot_window
