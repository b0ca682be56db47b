#pragma once
// GNSS/INS fusion: the automatic choice of the fusion inputs of a recording.
#include "recording/data.hpp"
#include "records/fusion_config.hpp"

namespace fusion {
// Default fusion settings for a recording; the input channels are chosen by the fusion tools.
inline FusionConfig auto_input_refs(const Recording&) {
    return FusionConfig{};
}
}  // namespace fusion
