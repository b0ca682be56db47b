#include "sound/audio_pcm.hpp"
#include "sound/pcm_room.hpp"

#include <algorithm>
#include <cmath>

#include "system/base.hpp"
#include "system/lang.hpp"

namespace audio_pcm {

bool Pcm::window_into(double t, std::span<double> out) const {
    const std::size_t n = out.size();
    const std::int64_t c = base::saturating_cast<std::int64_t>(std::round(static_cast<double>(rate) * (t - start_s)));
    const std::int64_t half = static_cast<std::int64_t>(n / 2);
    if (c < std::numeric_limits<std::int64_t>::lowest() + half) return false;
    const std::int64_t first = c - half;
    if (first < 0) return false;
    const auto start = static_cast<std::uint64_t>(first);
    if (start > samples.size() || n > samples.size() - start) return false;
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<double>(samples[start + k]) / 32768.0;
    return true;
}

std::optional<std::vector<double>> Pcm::window_at(double t, std::size_t n) const {
    std::vector<double> out(n);
    if (!window_into(t, out)) return std::nullopt;
    return out;
}

void append_s16le(std::vector<std::int16_t>& samples, std::span<const std::uint8_t> bytes) {
    const std::size_t count = bytes.size() / 2;
    const std::size_t old = samples.size();
    // Room grows by doubling: a track of n buffers is copied O(log n) times, not n.
    if (count > samples.capacity() - old) samples.reserve(std::max(old + count, 2 * samples.capacity()));
    samples.resize(old + count);
    std::int16_t* out = samples.data() + old;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                           static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
}

std::size_t reserve_for(double duration_s, std::uintmax_t file_bytes) {
    if (!(duration_s > 0.0)) return 0;
    const double wanted = std::ceil((duration_s + 0.5) * static_cast<double>(kRate));
    const double bound = static_cast<double>(file_bytes) * 64.0;
    return base::saturating_cast<std::size_t>(std::min(wanted, bound));
}

std::optional<float> ProgressGate::step(std::size_t samples, double duration_s) {
    if (!(duration_s > 0.0)) return std::nullopt;
    const auto p = static_cast<float>(static_cast<double>(samples) / static_cast<double>(kRate) / duration_s);
    if (!(p - last >= 0.02f)) return std::nullopt;
    last = p;
    return std::min(p, 1.0f);
}

std::string no_sound_text() {
    return tarsk::tr("pas de son dans cette vidéo", "no sound in this video");
}

}  // namespace audio_pcm
