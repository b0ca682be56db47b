/*
 * Turns a window's playback state and readings of the machine into text: a French report to copy,
 * the one-line summary of the transport bar and the emulation warning. For the report, the outside
 * facts are gathered first into one structure, then formatted together with the window, so the
 * formatting itself reads no clock and no probe. Near its end the report hands the values it has
 * just printed to the diagnosis, a chain of tests where the first match wins. The summary and the
 * warning go through sys::tr for the interface language, while the report's lines are fixed
 * French.
 */
#include "video/report.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace video::window {
namespace {

constexpr std::size_t kReservoir = 8;

// The separator is written before each part except the first, so an empty list gives an empty
// string and a single part comes out unchanged.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Counts the entries equal to exactly 1; an entry holding another non-zero value is not counted.
std::size_t decoded_tracks(const std::vector<std::uint8_t>& wanted) {
    return static_cast<std::size_t>(std::count(wanted.begin(), wanted.end(), std::uint8_t{1}));
}

// The default branch takes Auto and also a value outside the enumeration, so a name always comes
// back.
std::string_view lane_detail_name(LaneDetail d) {
    switch (d) {
        case LaneDetail::Full:
            return "Full";
        case LaneDetail::Light:
            return "Light";
        default:
            return "Auto";
    }
}

}  // namespace

// Maps a PCI vendor id to a short name. AMD appears under two ids, and 0x1414 is Microsoft's,
// shown as software because its adapter is the Windows software renderer.
std::string vendor_name(std::uint16_t vendor) {
    switch (vendor) {
        case 0x1002:
        case 0x1022:
            return "AMD";
        case 0x10DE:
            return "NVIDIA";
        case 0x13B5:
            return "ARM";
        case 0x1414:
            return "logiciel";
        case 0x5143:
            return "Qualcomm";
        case 0x8086:
            return "Intel";
        default:
            return "carte inconnue";
    }
}

// The index printed is the position in the probed list, starting at 0, so the order given by the
// monitor is kept.
std::vector<std::string> seen_adapter_lines(const std::vector<video::monitor::ProbedAdapter>& adapters) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < adapters.size(); ++i)
        out.push_back(
            fmt::format("{}: {} ({})", i, adapters[i].description, vendor_name(adapters[i].vendor)));
    return out;
}

// The order of the tests carries the reasoning. An error or a missing picture settles the matter
// at once, then a rate close to the film's, then the reserve. Past the reserve tests at most 2
// frame sets are waiting, so decoding is the slow side, and the remaining branches only tell which
// part of decoding. Moving a test changes the meaning of those below it.
std::string diagnosis(const DiagnosisInputs& in) {
    if (in.error) return fmt::format("la lecture s'est arrêtée sur une erreur du décodeur : {}", *in.error);
    if (!in.has_player || !in.mode) return "le décodeur n'a pas encore rendu d'image";
    const double f = in.film_fps, s = in.shown_fps, r = in.reservoir;
    // An unknown film rate is 0 and must not pass, since a shown rate of 0 would then count as
    // full speed. For a film at 30 images per second, 27 on screen is enough.
    if (f > 0.0 && s >= 0.9 * f) return "rien ne bride : l'écran reçoit la cadence du film";
    // A reserve of 4.8 sets or more means that the decoder is ahead of the screen, so the delay
    // lies after it.
    if (r >= 0.6 * kReservoir)
        return "l'affichage : la réserve d'images est pleine et l'écran n'en montre pas autant. Décoder plus "
               "vite n'y "
               "changerait rien.";
    // Between 2 and 4.8 sets neither side clearly waits for the other. Exactly 2 falls through to
    // the decoding cases.
    if (r > 0.25 * kReservoir)
        return sys::i18n::localize_number_text(fmt::format(
            "ni l'un ni l'autre franchement : la réserve tient à {} sur {}, les deux bouts de la chaîne "
            "sont au plus juste",
            sys::base::fixed(r, 1), kReservoir));
    // GStreamer decodes inside this program: no ffmpeg runs, the program's own load tells.
    if (in.mode->starts_with("GStreamer")) {
        const std::string own = video::monitor::load_text(in.monitor.app_load, in.monitor.logical_processors);
        // The comparison is with the whole mode text, middle dot included, so this wording must
        // stay identical to what the player reports; otherwise software decoding lands in the
        // general GStreamer messages below.
        if (*in.mode == "GStreamer \u00b7 processeur")
            return fmt::format(
                "le décodage, faute d'accélération : GStreamer décode sur le processeur, dans "
                "l'application ({})",
                own);
        // Only the general message needs a measured load to mean something, so its absence is told
        // here, after the software case, which is certain without a figure.
        if (!in.monitor.app_load)
            return "le décodage par GStreamer — la charge de l'application n'est pas encore relevée";
        return fmt::format(
            "le décodage par GStreamer : l'application prend {}, et les images manquent quand même.", own);
    }
    const std::string load = video::monitor::ffmpeg_load_text(in.monitor);
    // Software decoding is known from the mode alone, so this answer comes before the tests on the
    // measured load.
    if (*in.mode == "processeur")
        return fmt::format(
            "le décodage, faute d'accélération : aucune carte n'a pris le relais et le processeur porte "
            "tout ({})",
            load);
    const std::optional<double>& l = in.monitor.ffmpeg_load;
    const unsigned p = in.monitor.logical_processors;
    // The load counts 100 for one busy core, so the limit grows with the logical processors: with
    // 16 of them it is 1200. A count of 0 means it is not known, and without the guard the limit
    // would be 0 and any load would reach it.
    if (l && p != 0 && *l >= 75.0 * p)
        return fmt::format(
            "le processeur : les `ffmpeg` prennent {}, l'accélération ne leur retire qu'une partie du "
            "travail",
            load);
    // The processor has room left, or the number of processors is unknown, so the card's decoder
    // is named. The sentence about sharing is added from two decoded tracks on.
    if (l)
        return fmt::format(
            "le décodeur de la carte : les `ffmpeg` ne prennent que {}, et les images manquent quand "
            "même.{}",
            load,
            decoded_tracks(in.wanted) >= 2 ? " Deux pistes se partagent un seul décodeur matériel : "
                                             "aucun fil de plus ne le dédouble."
                                           : "");
    return "le décodage — la charge des `ffmpeg` n'est pas encore relevée";
}

// The status stays empty without a player, which decode_report then reads as no mode and no error.
// The other readings do not depend on the window, so a report can be built before a player exists.
ReportFacts gather_report_facts(const VideoWindow& w) {
    ReportFacts f;
    f.monitor = video::monitor::snapshot();
    if (w.player) f.status = w.player->status();
    f.architecture = media::architecture_report();
    f.ffmpeg_processes = media::children_probe(video::monitor::kFfmpegImage);
    f.own_process = media::own_probe();
    return f;
}

// Works from its arguments alone, so the same window, facts and time give the same text. The
// player may be null: the lines that need it then show a zero or a neutral wording, and the
// decoded tracks line is left out.
std::string decode_report(const VideoWindow& w, const ReportFacts& f, Clock::time_point now) {
    const video::player::VideoPlayer* player = w.player.get();
    const std::optional<std::string> mode = f.status ? f.status->mode : std::nullopt;
    std::string out;
    // Ends each entry with a newline, so the finished report ends with one too.
    auto line = [&](std::string text) {
        out += text;
        out += '\n';
    };
    const media::ArchitectureReport& a = f.architecture;
    line("Velkor v0299");
    // The machine's architecture is filled when the program runs emulated, as emulation_notice
    // reads it; otherwise the application's own is the machine's.
    line(fmt::format("machine        : {}", a.machine.value_or(a.app)));
    line(fmt::format("application    : {}", a.app));
    line(fmt::format("ffmpeg         : {} — {}", a.ffmpeg.value_or("?"),
                     a.ffmpeg_path ? a.ffmpeg_path->string() : std::string("introuvable")));
    line(fmt::format("film           : {}", w.link.path));
    line(fmt::format("vue calculée   : {}", w.gpu_view_used ? "carte graphique (shader)" : "processeur"));
    line(fmt::format("accélération   : {}", mode.value_or("aucune")));
    // Looked up only when a mode is known, since the adapter is found from the mode's name.
    const std::optional<video::monitor::ProbedAdapter> adapter =
        mode ? video::monitor::decoding_adapter(f.monitor.adapters, *mode) : std::nullopt;
    // Three cases: a matched adapter with its vendor id in four hexadecimal digits, such as 10de;
    // software decoding, where no adapter is expected; and everything else, where nothing has been
    // found yet.
    line(fmt::format("matériel       : {}",
                     adapter                         ? fmt::format("{} ({}, {:04x})", adapter->description,
                                                                   vendor_name(adapter->vendor), adapter->vendor)
                     : mode && *mode == "processeur" ? std::string("aucun : décodage logiciel")
                                                     : std::string("pas encore relevé")));
    if (!f.monitor.adapters.empty())
        line(fmt::format("cartes vues    : {}", join(seen_adapter_lines(f.monitor.adapters), " · ")));
    line(fmt::format("finesse        : {} px{}", w.decode_cap, w.half_rate ? " · demi-cadence" : ""));
    std::string reduction = "aucune (taille d'origine)";
    // An output size means the picture is shrunk. NVDEC and Quick Sync do it before the transfer;
    // the other modes, and an unknown one, are reported as shrinking on the processor afterwards.
    if (player && player->output)
        reduction = mode && (*mode == "NVDEC" || *mode == "Intel Quick Sync")
                        ? "sur la carte, avant le transfert"
                        : "par le processeur, après le transfert";
    line(fmt::format("réduction      : {}", reduction));
    line(fmt::format("images à l'écran : {} par seconde (film à {})", sys::base::fixed(w.shown_fps, 0),
                     sys::base::fixed(player ? player->fps : 0.0, 2)));
    line(fmt::format("images sautées : {}", player ? player->skipped() : 0));
    // Without a player the total is printed as 0 rather than 8, since no reserve exists.
    line(fmt::format("réserve d'images : {} sur {}", sys::base::fixed(w.reservoir_ema, 1),
                     player ? kReservoir : 0));
    if (player)
        line(fmt::format("pistes décodées : {} sur {}", decoded_tracks(player->wanted()),
                         player->wanted().size()));
    if (!w.lanes.empty()) {
        // A lane that is still opening has no player: it counts in the total but not among the
        // .LRV ones.
        const auto lrv = std::count_if(w.lanes.begin(), w.lanes.end(),
                                       [](const VideoLane& l) { return l.player && l.player->lrv_360; });
        line(fmt::format("comparaison     : {} piste(s), {} en .LRV ({})", w.lanes.size(), lrv,
                         lane_detail_name(w.lane_detail)));
    }
    line(fmt::format("angle figé      : {}", w.angle_locked ? "oui" : "non"));
    line(fmt::format("interface       : {} ms entre deux affichages",
                     sys::base::fixed(w.ui_interval_ema_ms, 1)));
    line(fmt::format("transfert carte : {} ms par image", sys::base::fixed(w.gpu_prepare_ms, 2)));
    line(fmt::format("ffmpeg en cours : {} processus, {} Mo", f.ffmpeg_processes.count,
                     sys::base::fixed(f.ffmpeg_processes.memory_mib, 0)));
    line(fmt::format("mémoire appli  : {} Mo", sys::base::fixed(f.own_process.memory_mib, 0)));
    const video::monitor::MonitorSnapshot& m = f.monitor;
    // Both the load and the thread count are needed to read the figure: 400 % over 16 threads is a
    // quarter of the machine.
    line(fmt::format("charge ffmpeg  : {}",
                     m.ffmpeg_load && m.logical_processors != 0
                         ? fmt::format("{} % d'un cœur, sur {} fils", sys::base::fixed(*m.ffmpeg_load, 0),
                                       m.logical_processors)
                         : std::string("pas encore relevée")));
    line(fmt::format("charge appli   : {}", m.app_load
                                                ? video::monitor::load_text(m.app_load, m.logical_processors)
                                                : std::string("pas encore relevée")));
    // An absent counter is told apart from an idle engine, which would print 0 %.
    line(fmt::format("moteur vidéo   : {}",
                     m.engine_load ? fmt::format("{} % d'occupation", sys::base::fixed(*m.engine_load, 0))
                                   : std::string("compteur indisponible")));
    // Takes the same status, rates and snapshot as the lines above, so the conclusion cannot
    // contradict the figures printed with it.
    DiagnosisInputs d;
    d.has_player = player != nullptr;
    if (f.status && f.status->error) d.error = f.status->error->fr;
    d.mode = mode;
    d.film_fps = player ? player->fps : 0.0;
    d.shown_fps = w.shown_fps;
    d.reservoir = w.reservoir_ema;
    if (player) d.wanted = player->wanted();
    d.monitor = m;
    line(fmt::format("CE QUI BRIDE   : {}", diagnosis(d)));
    line(fmt::format("vidéo ouverte depuis : {} s, décodeur ouvert {} fois",
                     sys::base::fixed(std::chrono::duration<double>(now - w.created_at).count(), 0),
                     w.players_opened));
    std::vector<std::string> views;
    // Uses the size that the pane last stored in the view, in layout units rather than framebuffer
    // pixels.
    for (const VideoView& v : w.views)
        views.push_back(fmt::format("{}° de champ sur {}×{} px", sys::base::fixed(v.fov, 0), v.render_px[0],
                                    v.render_px[1]));
    line(fmt::format("vues ouvertes  : {} ({})", w.views.size(), join(views, " · ")));
    line(fmt::format("cadres comparés : {}", w.lanes.size()));
    if (f.status && f.status->error) line(fmt::format("erreur         : {}", f.status->error->fr));
    return out;
}

// Gathers and formats in one call, at the moment of the click on the panel's copy button.
std::string decode_report(const VideoWindow& w) {
    return decode_report(w, gather_report_facts(w), Clock::now());
}

// With a mode and an adapter this gives for example "NVIDIA · NVDEC · 2048 px · 3 sautées";
// without a mode it shrinks to "2048 px" and the suffixes, and the adapter is ignored.
std::string decoding_summary(const std::optional<std::string>& mode,
                             const std::optional<video::monitor::ProbedAdapter>& adapter, std::uint32_t cap,
                             std::uint64_t skipped, bool emulated) {
    // Nothing for 0, "1 sautée" for one, "2 sautées" from two on.
    const std::string skip =
        skipped == 0 ? std::string() : fmt::format(" · {} sautée{}", skipped, skipped == 1 ? "" : "s");
    const std::string emu = emulated ? std::string(sys::tr(" · émulé", " · emulated")) : std::string();
    if (!mode) return fmt::format("{} px{}{}", cap, skip, emu);
    const std::string vendor = adapter ? vendor_name(adapter->vendor) + " · " : std::string();
    return fmt::format("{}{} · {} px{}{}", vendor, *mode, cap, skip, emu);
}

// Emulation of the whole program comes first, as it slows display as well as decoding. An ffmpeg
// whose architecture is unknown raises no notice.
EmulationNotice emulation_notice(const media::ArchitectureReport& r) {
    if (r.machine) return {true, r.machine};
    if (r.ffmpeg && *r.ffmpeg != r.app) return {false, r.ffmpeg};
    return {};
}

std::string emulation_text(const EmulationNotice& n) {
    if (!n.architecture) return {};
    // The format string is chosen at run time by language, hence fmt::runtime, which gives up the
    // compile-time check: both translations must keep two placeholders here, and one in the text
    // below.
    if (n.program_emulated)
        return fmt::format(
            fmt::runtime(
                sys::tr("Velkor tourne en émulation : cette machine est {}, l'application ne l'est pas. Tout "
                        "y est plus lent et irrégulier — le décodage comme l'affichage. Installez la "
                        "version {} pour retrouver la cadence.",
                        "Velkor is running emulated: this machine is {}, the application is not. "
                        "Everything is slower and uneven here — decoding as well as display. Install the "
                        "{} build to get the pace back.")),
            *n.architecture, *n.architecture);
    return fmt::format(
        fmt::runtime(
            sys::tr("Le ffmpeg employé est livré pour {} et tourne ici en émulation : le décodage est "
                    "plusieurs fois plus lent, et surtout irrégulier. Réinstallez Velkor avec "
                    "l'installateur de cette machine, ou pointez TRELVO_FFMPEG sur un ffmpeg natif.",
                    "The ffmpeg in use is built for {} and runs emulated here: decoding is several times "
                    "slower, and above all uneven. Reinstall Velkor with this machine's installer, or "
                    "point TRELVO_FFMPEG at a native ffmpeg.")),
        *n.architecture);
}

}  // namespace video::window
