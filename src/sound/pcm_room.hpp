#pragma once
// The room an extracted sound track is given before its samples come.
#include <cstddef>
#include <cstdint>

namespace sound::audio_pcm {

// The samples to reserve for a track said to last `duration_s`, half a second over it, and never
// more than 64 samples per byte of a file of `file_bytes` (a claimed duration is not trusted
// beyond what the file could hold); 0 when the duration is not a positive number.
std::size_t reserve_for(double duration_s, std::uintmax_t file_bytes);

}  // namespace sound::audio_pcm
