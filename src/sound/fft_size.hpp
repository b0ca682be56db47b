#pragma once
// The FFT size the engine-speed estimate computes with, and what the estimator window says of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "records/layout_records.hpp"
#include "sound/audio_pcm.hpp"

namespace sound::spectre_son {

// The FFT size of the estimate: the chosen size, raised (up to 8192) until the low end of the
// band is wide enough in bins at `rate` for its harmonics to stand apart.
std::size_t fft_size_for(const AnalyseurConfig& config, std::uint32_t rate = sound::audio_pcm::kRate);
// What the settings row says when that size is not the chosen one; empty otherwise.
std::string fft_size_note(const AnalyseurConfig& config, std::uint32_t rate = sound::audio_pcm::kRate);

}  // namespace sound::spectre_son
