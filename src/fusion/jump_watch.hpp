#pragma once
// A receiver's positions that jump and stay there: the innovation gate refuses them all, and a
// run would end refused whole. The filters watch for it and take the position back from the GPS.
#include <cmath>
#include <cstddef>
#include <limits>

namespace fusion {

// How one position update fared: its horizontal innovation (m, north and east, with the filter's
// own sign), its normalised innovation squared per row and whether the gate let it in.
struct PositionInnovation {
    bool offered = false, applied = false;
    double nis = std::numeric_limits<double>::quiet_NaN(), north = 0, east = 0;
};

// A refused fix far beyond the gate right after an accepted one starts a watch; when the fixes
// after it stay where it put them (within `spread_m` of its innovation) for `hold_s` and
// `hold_fixes`, the jump is taken as the receiver's new place. A filter running away from its
// fixes leaves them gradually, never in one step, and is refused as before.
struct JumpWatch {
    static constexpr double nis_times_gate = 100.0, spread_m = 5.0, hold_s = 1.0;
    static constexpr std::size_t hold_fixes = 3;

    bool last_applied = false, watching = false;
    double since = 0, north = 0, east = 0;
    std::size_t fixes = 0;

    // True when the fix at `now` completes a jump.
    bool taken_back(const PositionInnovation& u, double now, double gate) {
        if (!u.offered) return false;
        if (u.applied) {
            watching = false;
            last_applied = true;
            return false;
        }
        if (watching && std::hypot(u.north - north, u.east - east) > spread_m) watching = false;
        if (!watching && u.nis > nis_times_gate * gate && last_applied) {
            watching = true;
            since = now;
            north = u.north;
            east = u.east;
            fixes = 0;
        }
        last_applied = false;
        if (!watching) return false;
        ++fixes;
        if (fixes < hold_fixes || now - since < hold_s) return false;
        watching = false;
        return true;
    }
};

}  // namespace fusion
