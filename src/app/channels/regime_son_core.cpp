/*
 * Decides when the sound analysis starts again, turns its frequencies into engine speeds and words
 * the status texts. The caller builds a key each frame and passes it to step_key, whose only
 * memory between frames is the Keys it updates; a changed key must hold still for kDebounce before
 * Restart is returned.
 */
#include <fmt/format.h>

#include <cmath>

#include "app/channels/regime_son.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace app::regime_son {

std::string analysis_key(const std::filesystem::path& light_video, const std::string& source,
                         const AnalyseurConfig& config) {
    return fmt::format("{}|{}|{}|{}|{}|{}", light_video.string(), source, config.nfft,
                       sys::base::plain_number(config.pics_min), sys::base::plain_number(config.pics_max),
                       sys::base::plain_number(config.saut_max_pct));
}

KeyStep step_key(Keys& k, const std::string& key, bool rpm_missing, bool have_result, bool job_idle,
                 Clock::time_point now) {
    if (k.key && *k.key == key) {
        // Going back to the analysed key before the delay ends cancels the pending change.
        k.pending_key.reset();
        // `failed` blocks the rerun; otherwise a failing analysis would be requested again as soon
        // as the job is idle.
        return rpm_missing && !have_result && !k.failed && job_idle ? KeyStep::Rerun : KeyStep::Nothing;
    }
    auto start = [&] {
        k.pending_key.reset();
        k.key = key;
        k.failed = false;
        return KeyStep::Restart;
    };
    if (!k.pending_key || *k.pending_key != key) {
        k.pending_key = key;
        // Each further change restarts the wait: edits at 0 and 300 ms start the analysis at 700
        // ms at the earliest.
        k.pending_since = now;
        // The first analysis of a session starts at once.
        return k.key ? KeyStep::Wait : start();
    }
    if (now - k.pending_since >= kDebounce) return start();
    return KeyStep::Wait;
}

std::vector<double> rpm_values(const std::vector<double>& frequencies, std::uint32_t cylinders) {
    const double c = cylinders == 0 ? 1.0 : static_cast<double>(cylinders);
    std::vector<double> out;
    out.reserve(frequencies.size());
    // 100 Hz with 4 cylinders gives 100 × 120 / 4 = 3000.
    for (double f : frequencies) out.push_back(f * 120.0 / c);
    return out;
}

std::string failure_text(const std::string& why) {
    return fmt::format(
        fmt::runtime(sys::tr("Analyse du son impossible : {}", "Sound analysis impossible: {}")), why);
}

std::string progress_text(std::optional<float> fraction) {
    if (!fraction) return sys::tr("Estimation du régime : calcul…", "Engine speed estimate: computing…");
    // Rounded to a whole percent: 0.426 reads 43.
    const std::string n = fmt::format("{:.0f}", static_cast<double>(*fraction) * 100.0);
    return fmt::format(fmt::runtime(sys::tr("Estimation du régime : lecture de la bande son… {} %",
                                            "Engine speed estimate: reading the sound track… {}%")),
                       n);
}

const std::vector<std::string>& older_sound_channels() {
    static const std::vector<std::string> names{
        "son_pic_hz",    "son_pic_bas_hz",  "son_pic_haut_hz",       "son_pic_suivi_hz",
        "rpm_sound",     "son_freq_max_hz", "son_freq_max_plage_hz", "son_freq_continu_hz",
        "regime_estime", "regime_estime_2"};
    return names;
}

}  // namespace app::regime_son
