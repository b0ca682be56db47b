// The sound extraction's PCM stream on arbitrary bytes: the first bytes choose the start time,
// the track's length and a window; the rest arrives as buffers of varied sizes (odd ones too),
// with the progress reported as they come.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz_support.hpp"
#include "sound/audio_pcm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    float start = 0, duration = 0, at = 0;
    std::memcpy(&start, data, 4);
    std::memcpy(&duration, data + 4, 4);
    std::memcpy(&at, data + 8, 4);
    std::span<const std::uint8_t> rest(data + 12, size - 12);
    sound::audio_pcm::Pcm pcm;
    pcm.start_s = start;
    sound::audio_pcm::ProgressGate gate;
    float last = -1.0f;
    std::size_t whole = 0;
    while (!rest.empty()) {
        const std::size_t n = std::min<std::size_t>(rest.size(), 1 + rest[0] * 3);
        whole += n / 2;
        sound::audio_pcm::append_s16le(pcm.samples, rest.first(n));
        rest = rest.subspan(n);
        if (const auto p = gate.step(pcm.samples.size(), duration)) {
            if (!(*p >= 0.0f && *p <= 1.0f) || *p < last) __builtin_trap();
            last = *p;
        }
    }
    if (pcm.samples.size() != whole) __builtin_trap();
    for (const std::size_t n : {std::size_t{1}, std::size_t{256}, std::size_t{4096}}) {
        const auto w = pcm.window_at(at, n);
        if (!w) continue;
        if (w->size() != n) __builtin_trap();
        for (const double v : *w)
            if (!(v >= -1.0 && v < 1.0)) __builtin_trap();
    }
    return 0;
}
