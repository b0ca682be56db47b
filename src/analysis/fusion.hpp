#pragma once
// GNSS/INS fusion: the automatic choice of the fusion inputs of a recording.
#include "recording/data.hpp"
#include "records/fusion_config.hpp"

namespace fusion {
// The settings of a recording that becomes current: the mono-antenna mode, each input on the
// first of its candidate channels present (exact names), the noise figures and gates of a new
// recording.
FusionConfig auto_input_refs(const Recording& rec);
}  // namespace fusion
