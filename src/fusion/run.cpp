/*
 * Runs the configured fusion mode on a recording and decides whether its result may be kept.
 * run_mode checks the inputs, then lets the mode's filter produce the channels; the two modes that
 * estimate a position also receive a GnssHealth tally. verdict turns that tally into a refusal,
 * which empties the channels. A result therefore holds either channels or a refusal, not both, and
 * refusal_text later words the refusal for the user.
 */
#include <fmt/format.h>

#include <cmath>

#include "fusion/filters.hpp"
#include "fusion/mono.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace fusion {

// Both arguments are taken by value and moved on, so a caller that moves its vector in pays for no
// copy. The channel's times are not set here.
Channel fused_channel(std::string name, std::vector<double> values) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.is_virtual = true;
    return c;
}

// Watches for a full minute spent far from the fixes, whether or not they were applied. The limit
// is 100 because the NIS is a squared distance, 10². A negative far_since means no stretch is
// open, so t must not be negative. Far fixes at t = 10 and t = 70 raise the flag; a near one at t
// = 40 would restart the wait. Once raised, the flag is not lowered here.
void GnssHealth::count(double t, double nis_per_row, bool applied) {
    ++offered;
    if (!applied) ++refused;
    // Beyond 10 σ (or not a number): the stretch goes on; within, it ends.
    if (!(nis_per_row <= 100.0)) {
        if (far_since < 0) far_since = t;
        if (t - far_since >= 60.0) far_for_a_minute = true;
    } else {
        far_since = -1.0;
    }
}

std::string refusal_text(const Refusal& r) {
    using sys::tr;
    using K = Refusal::Kind;
    // For kinds whose value is a share from 0 to 1: 0.375 is shown as 38. The format is picked at
    // run time, hence fmt::runtime, and the compiler cannot check it: both languages must keep
    // exactly one placeholder.
    auto percent = [&](const char* fr, const char* en) {
        return fmt::format(fmt::runtime(tr(fr, en)), static_cast<int>(std::lround(100.0 * r.value)));
    };
    switch (r.kind) {
        case K::Empty:
            break;
        case K::NoImu:
            return tr(
                "Fusion : aucune entrée IMU — ce mode a besoin des accéléromètres et des gyroscopes (étape 1 "
                "· "
                "Entrées).",
                "Fusion: no IMU input — this mode needs the accelerometers and the gyros (step 1 · Inputs).");
        case K::MissingAxis: {
            const char* axes[3] = {tr("avant", "forward"), tr("droite", "right"), tr("bas", "down")};
            // An axis outside 0 to 2 is named as the first one rather than read past the array.
            const char* axis = axes[r.axis >= 0 && r.axis < 3 ? r.axis : 0];
            return r.accel
                       ? fmt::format(
                             fmt::runtime(tr("Fusion : pas de canal pour l'accéléro {} — ce mode en a "
                                             "besoin (étape 1 · Entrées).",
                                             "Fusion: no channel for the {} accelerometer — this mode "
                                             "needs it (step 1 · Inputs).")),
                             axis)
                       : fmt::format(
                             fmt::runtime(tr("Fusion : pas de canal pour le gyro {} — ce mode en a besoin "
                                             "(étape 1 · Entrées).",
                                             "Fusion: no channel for the {} gyro — this mode needs it "
                                             "(step 1 · Inputs).")),
                             axis);
        }
        case K::GravityOffAxis:
            // Here value is an acceleration in m/s², not a share, so it does not go through
            // percent.
            return fmt::format(
                fmt::runtime(tr("Fusion : à l'arrêt, l'accéléro bas lit {} m/s² au lieu d'environ "
                                "−9,81 — vérifier l'orientation de la centrale et les coefficients des "
                                "entrées.",
                                "Fusion: standing still, the down accelerometer reads {} m/s² instead "
                                "of about -9.81 — check the IMU's orientation and the inputs' "
                                "factors.")),
                sys::i18n::localize_number_text(sys::base::fixed(r.value, 2)));
        case K::YawRateReversed:
            return tr(
                "Fusion : dans les virages, le gyro bas tourne à l'inverse du cap GPS — vérifier "
                "l'orientation de "
                "la centrale ou le signe de son coefficient.",
                "Fusion: in turns the down gyro turns against the GPS course — check the IMU's orientation "
                "or "
                "the sign of its factor.");
        case K::Diverged:
            return percent(
                "La fusion diverge : {} % des positions GPS refusées — vérifier l'orientation de la centrale",
                "The fusion diverges: {}% of the GPS positions refused — check the IMU's orientation");
        case K::HeadingRefused:
            return percent(
                "La fusion diverge : en ligne droite, le cap s'écarte de la route GPS sur {} % des positions "
                "— vérifier l'orientation de la centrale",
                "The fusion diverges: on straights the heading departs from the GPS course at {}% of the "
                "fixes — check the IMU's orientation");
        case K::SideslipRefused:
            return percent(
                "La fusion diverge : {} % des contraintes « pas de glissement latéral » refusées — vérifier "
                "l'orientation de la centrale",
                "The fusion diverges: {}% of the “no sideways motion” constraints refused — check the "
                "IMU's orientation");
        case K::FarFromGnss:
            return tr(
                "La fusion diverge : la trace reste à plus de 10 σ des positions GPS pendant plus d'une "
                "minute — "
                "vérifier l'orientation de la centrale",
                "The fusion diverges: the track stays more than 10 σ away from the GPS positions for over a "
                "minute — check the IMU's orientation");
    }
    return tr("Fusion : aucun canal produit (pas de position GPS utilisable, ou enregistrement trop court).",
              "Fusion: no channel produced (no usable GPS position, or recording too short).");
}

namespace {

// More than a third of a kind of update refused (over at least 20 of them) tells a filter that
// ran away from its measurements, or an IMU whose axes are not the declared ones.
std::optional<double> refused_share(std::size_t offered, std::size_t refused) {
    // Comparing 3 × refused with offered stays in whole numbers, and the minimum of 20 also keeps
    // the division below away from zero. With 30 offered, 10 refused still passes (30 <= 30),
    // while 11 gives 0.37.
    if (offered < 20 || 3 * refused <= offered) return std::nullopt;
    return static_cast<double>(refused) / static_cast<double>(offered);
}

// The order decides which reason is reported when several hold. The far-for-a-minute test is
// needed besides the refused share, because fixes that are applied can still lie far from the
// track.
std::optional<Refusal> verdict(const GnssHealth& h) {
    using K = Refusal::Kind;
    if (auto share = refused_share(h.offered, h.refused))
        return Refusal{.kind = K::Diverged, .value = *share};
    if (h.far_for_a_minute) return Refusal{.kind = K::FarFromGnss};
    if (auto share = refused_share(h.heading_offered, h.heading_refused))
        return Refusal{.kind = K::HeadingRefused, .value = *share};
    if (auto share = refused_share(h.nhc_offered, h.nhc_refused))
        return Refusal{.kind = K::SideslipRefused, .value = *share};
    return std::nullopt;
}

}  // namespace

RunResult run_mode(const Recording& rec, const FusionConfig& cfg) {
    RunResult out;
    if (auto why = check_inputs(rec, cfg)) {
        out.refusal = why;
        return out;
    }
    GnssHealth health;
    switch (cfg.mode) {
        case FusionMode::MonoAntenna:
            out.channels = fusion::mono::run(rec, cfg, &health);
            break;
        case FusionMode::Navigation:
            out.channels = run_navigation(rec, cfg, &health);
            break;
        case FusionMode::Orientation:
            out.channels = run_orientation(rec, cfg);
            break;
    }
    // The verdict comes before the test for empty channels, so that a divergence is reported as
    // such and not as a run that produced nothing. Clearing the channels keeps a diverged track
    // from reaching the caller.
    if (auto why = verdict(health)) {
        out.channels.clear();
        out.refusal = why;
    } else if (out.channels.empty()) {
        out.refusal = Refusal{};
    }
    return out;
}

}  // namespace fusion
