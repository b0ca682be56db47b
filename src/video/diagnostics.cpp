/*
 * Builds the two rows by testing the report's optional fields: the program's value gains a second
 * architecture when `machine` is set, and ffmpeg's row is settled by checking its path first, then
 * its architecture, so a missing binary is told apart from an unidentified one.
 */
#include "video/diagnostics.hpp"

#include <fmt/format.h>

#include "system/lang.hpp"

namespace video::decode {

Diagnostics diagnostics(const media::ArchitectureReport& r) {
    using sys::tr;
    Diagnostics d;
    DiagnosticsRow app{tr("Application :", "Application:"), r.app, false};
    if (r.machine) {
        // fmt::runtime is needed because the format string is picked by language at run time,
        // which fmt cannot check while compiling; both languages must therefore keep the same
        // placeholders in the same order.
        app.value = fmt::format(
            fmt::runtime(tr("{} \u2014 émulée sur une machine {}", "{} \u2014 emulated on a {} machine")),
            r.app, *r.machine);
        app.warning = true;
    }
    DiagnosticsRow ff{tr("ffmpeg :", "ffmpeg:"), "", false};
    if (!r.ffmpeg_path) {
        ff.value = tr("introuvable \u2014 pas de vidéo", "not found \u2014 no video");
        ff.warning = true;
    } else if (!r.ffmpeg) {
        ff.value = tr("architecture inconnue", "unknown architecture");
    } else if (*r.ffmpeg != r.app || r.machine) {
        ff.value = fmt::format(fmt::runtime(tr("{} \u2014 émulé", "{} \u2014 emulated")), *r.ffmpeg);
        ff.warning = true;
    } else {
        ff.value = fmt::format(fmt::runtime(tr("{} \u2014 natif", "{} \u2014 native")), *r.ffmpeg);
    }
    d.rows = {std::move(app), std::move(ff)};
    d.emulation_warning = r.machine || !r.ffmpeg || *r.ffmpeg != r.app;
    return d;
}

const char* emulation_warning_text() {
    return sys::tr(
        "Un binaire d'une autre architecture tourne en traduction : plusieurs fois plus lentement, et "
        "surtout par "
        "à-coups. Réinstallez avec l'installateur de cette machine.",
        "A binary of another architecture runs translated: several times slower, and above all uneven. "
        "Reinstall "
        "with this machine's installer.");
}

}  // namespace video::decode
