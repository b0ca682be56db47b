#include "fusion/filters.hpp"
#include "fusion/mono.hpp"

namespace fusion {

Channel fused_channel(std::string name, std::vector<double> values) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.is_virtual = true;
    return c;
}

std::vector<Channel> run_mode(const Recording& rec, const FusionConfig& cfg) {
    switch (cfg.mode) {
        case FusionMode::MonoAntenna:
            return fusion_mono::run(rec, cfg);
        case FusionMode::Navigation:
            return run_navigation(rec, cfg);
        case FusionMode::Orientation:
            break;
    }
    return run_orientation(rec, cfg);
}

}  // namespace fusion
