// The decoding report: what limits playback, the vendor names, and the whole report of a window
// without player and of one whose adapter is the software renderer.
#include "video/report.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace {

using video::monitor::MonitorSnapshot;
using video::monitor::ProbedAdapter;
using video::window::DiagnosisInputs;

// The load is in percent of one core, so it can exceed 100 on several threads. An empty load means
// not measured yet, and 0 threads means the count is unknown.
MonitorSnapshot loads(std::optional<double> ffmpeg, unsigned threads) {
    MonitorSnapshot m;
    m.ffmpeg_load = ffmpeg;
    m.logical_processors = threads;
    return m;
}

// Inputs for a running player on a 30 fps film, so `shown` alone decides whether the pace is kept.
// Defaults are one wanted track and no measured load; a case overrides just what it is about.
DiagnosisInputs playing(std::string mode, double shown, double reservoir, MonitorSnapshot m = {},
                        std::vector<std::uint8_t> wanted = {1}) {
    DiagnosisInputs in;
    in.has_player = true;
    in.mode = std::move(mode);
    in.film_fps = 30.0;
    in.shown_fps = shown;
    in.reservoir = reservoir;
    in.wanted = std::move(wanted);
    in.monitor = std::move(m);
    return in;
}

// The cases pin the order of the tests as well as their limits: an error comes first, then a
// missing picture, the pace shown, the reservoir, and last the decoding load. The figures at a
// limit show that it is inclusive.
TEST(VideoReport, DiagnosisCases) {
    sys::set_language(sys::Lang::Fr);
    const std::string card = "le décodeur de la carte : les `ffmpeg` ne prennent que ";
    const std::string cpu = "le processeur : les `ffmpeg` prennent ";
    // Begins with a space because it is appended to a finished sentence. It is expected only when
    // both tracks are wanted: {1, 0} does without it.
    const std::string two =
        " Deux pistes se partagent un seul décodeur matériel : aucun fil de plus ne le dédouble.";
    struct Case {
        const char* what;
        DiagnosisInputs in;
        std::string expected;
    };
    DiagnosisInputs none;
    // A player exists but has not reported a mode. The verdict is the same as with no player at
    // all.
    DiagnosisInputs no_mode = playing("NVDEC", 30, 8);
    no_mode.mode.reset();
    // The load and the empty reservoir would suit the verdict on the processor; the error must win
    // over them.
    DiagnosisInputs failed = playing("processeur", 0, 0, loads(120, 8));
    failed.error = "partial file";
    // GStreamer decodes inside the application, so its cases read the application's load. The
    // ffmpeg load stays empty here, and in the last case an ffmpeg load alone does not count as a
    // measurement.
    MonitorSnapshot own = loads(std::nullopt, 8);
    own.app_load = 310.0;
    const DiagnosisInputs gst_cpu = playing("GStreamer \u00b7 processeur", 10, 1.0, own);
    const DiagnosisInputs gst_card = playing("GStreamer \u00b7 Direct3D 11", 10, 1.0, own);
    // The limits: 27 of 30 shown is 90 % and passes. A reservoir of 4.8 out of 8 is 60 % and
    // counts as full. A load of 600 on 8 threads is 75 % of the 800 possible and blames the
    // processor, while 599 still blames the card.
    const Case cases[] = {
        {"no player", none, "le décodeur n'a pas encore rendu d'image"},
        {"no mode yet", no_mode, "le décodeur n'a pas encore rendu d'image"},
        {"27.5 of 30", playing("NVDEC", 27.5, 0), "rien ne bride : l'écran reçoit la cadence du film"},
        {"27 of 30, inclusive", playing("NVDEC", 27.0, 0),
         "rien ne bride : l'écran reçoit la cadence du film"},
        {"reservoir full", playing("NVDEC", 26, 5.0),
         "l'affichage : la réserve d'images est pleine et l'écran n'en montre pas autant. Décoder plus vite "
         "n'y "
         "changerait rien."},
        {"reservoir at 4.8", playing("NVDEC", 26, 4.8),
         "l'affichage : la réserve d'images est pleine et l'écran n'en montre pas autant. Décoder plus vite "
         "n'y "
         "changerait rien."},
        {"reservoir half", playing("NVDEC", 26, 3.0),
         "ni l'un ni l'autre franchement : la réserve tient à 3,0 sur 8, les deux bouts de la chaîne sont au "
         "plus "
         "juste"},
        {"processor", playing("processeur", 10, 1.0, loads(120, 8)),
         "le décodage, faute d'accélération : aucune carte n'a pris le relais et le processeur porte tout "
         "(120 % "
         "d'un cœur sur 8 fils)"},
        {"processor, load unknown", playing("processeur", 10, 1.0),
         "le décodage, faute d'accélération : aucune carte n'a pris le relais et le processeur porte tout "
         "(charge "
         "inconnue)"},
        {"card, 40 on 8", playing("NVDEC", 10, 1.5, loads(40, 8)),
         card + "40 % d'un cœur sur 8 fils, et les images "
                "manquent quand même."},
        {"card, two tracks", playing("NVDEC", 10, 1.5, loads(40, 8), {1, 1}),
         card + "40 % d'un cœur sur 8 fils, et les images manquent quand même." + two},
        {"card, one of two tracks", playing("NVDEC", 10, 1.5, loads(40, 8), {1, 0}),
         card + "40 % d'un cœur sur 8 fils, et les images manquent quand même."},
        {"650 on 8", playing("NVDEC", 10, 1.5, loads(650, 8)),
         cpu + "650 % d'un cœur sur 8 fils, l'accélération ne leur retire qu'une partie du travail"},
        {"600 on 8", playing("NVDEC", 10, 1.5, loads(600, 8)),
         cpu + "600 % d'un cœur sur 8 fils, l'accélération ne leur retire qu'une partie du travail"},
        {"599 on 8", playing("NVDEC", 10, 1.5, loads(599, 8)),
         card + "599 % d'un cœur sur 8 fils, et les images manquent quand même."},
        {"load without threads", playing("NVDEC", 10, 1.5, loads(40, 0)),
         card + "40 % d'un cœur, et les images manquent quand même."},
        {"no load", playing("Direct3D 11", 10, 1.5),
         "le décodage — la charge des `ffmpeg` n'est pas encore relevée"},
        {"an error, whatever the figures", failed,
         "la lecture s'est arrêtée sur une erreur du décodeur : partial file"},
        {"GStreamer on the processor", gst_cpu,
         "le décodage, faute d'accélération : GStreamer décode sur le processeur, dans l'application (310 % "
         "d'un "
         "cœur sur 8 fils)"},
        {"GStreamer on a card", gst_card,
         "le décodage par GStreamer : l'application prend 310 % d'un cœur sur 8 fils, et les images manquent "
         "quand "
         "même."},
        {"GStreamer, load unknown", playing("GStreamer \u00b7 Direct3D 11", 10, 1.5, loads(40, 8)),
         "le décodage par GStreamer — la charge de l'application n'est pas encore relevée"},
    };
    // Compares the whole sentence, so a changed word or space in the verdict fails here; the label
    // tells which case it was.
    for (const Case& c : cases) EXPECT_EQ(video::window::diagnosis(c.in), c.expected) << c.what;
    // The reservoir's figure follows the interface's number style.
    sys::set_language(sys::Lang::En);
    // Only the decimal separator follows the language, 3,0 turning into 3.0. The sentence stays
    // French, as the report does.
    EXPECT_EQ(video::window::diagnosis(playing("NVDEC", 26, 3.0)),
              "ni l'un ni l'autre franchement : la réserve tient à 3.0 sur 8, les deux bouts de la chaîne "
              "sont au plus "
              "juste");
}

// The vendor table has two numbers for AMD and ends in a fallback for an unknown one, so a new
// card still gets a printable name.
TEST(VideoReport, VendorNamesAdapterLinesAndTheSummary) {
    struct V {
        std::uint16_t id;
        const char* name;
    };
    for (const V v :
         {V{0x1002, "AMD"}, V{0x1022, "AMD"}, V{0x10DE, "NVIDIA"}, V{0x13B5, "ARM"}, V{0x1414, "logiciel"},
          V{0x5143, "Qualcomm"}, V{0x8086, "Intel"}, V{0x1234, "carte inconnue"}})
        EXPECT_EQ(video::window::vendor_name(v.id), v.name) << v.id;
    // The position in this list is the number printed in front of each adapter, so the order
    // matters to the expected lines.
    const std::vector<ProbedAdapter> adapters{{"Intel(R) UHD Graphics", 0x8086},
                                              {"NVIDIA GeForce RTX 3060", 0x10DE}};
    EXPECT_EQ(video::window::seen_adapter_lines(adapters),
              (std::vector<std::string>{"0: Intel(R) UHD Graphics (Intel)",
                                        "1: NVIDIA GeForce RTX 3060 (NVIDIA)"}));

    sys::set_language(sys::Lang::Fr);
    // The mode picks the adapter: NVDEC leads to the NVIDIA card although the Intel one comes
    // first in the list.
    const auto nvidia = video::monitor::decoding_adapter(adapters, "NVDEC");
    // Parts without content are left out together with their separator: no skipped pictures, no
    // such entry. The next two checks cover the singular, the plural, and a line with neither
    // adapter nor mode.
    EXPECT_EQ(video::window::decoding_summary(std::string("NVDEC"), nvidia, 4096, 0, false),
              "NVIDIA · NVDEC · 4096 px");
    EXPECT_EQ(video::window::decoding_summary(std::string("processeur"), std::nullopt, 4096, 1, false),
              "processeur · 4096 px · 1 sautée");
    EXPECT_EQ(video::window::decoding_summary(std::nullopt, std::nullopt, 1024, 3, true),
              "1024 px · 3 sautées · émulé");
    sys::set_language(sys::Lang::En);
    // Unlike the decoding report, this line is translated, so the last word changes with the
    // language.
    EXPECT_EQ(video::window::decoding_summary(std::nullopt, std::nullopt, 2048, 0, true),
              "2048 px · emulated");

    // The notice compares ffmpeg with the application. An unknown ffmpeg or an equal one gives
    // none; a different one is named by its own architecture.
    media::ArchitectureReport arch;
    arch.app = "x64";
    EXPECT_FALSE(video::window::emulation_notice(arch).architecture);
    arch.ffmpeg = "x64";
    EXPECT_FALSE(video::window::emulation_notice(arch).architecture);
    arch.ffmpeg = "ARM64";
    EXPECT_EQ(video::window::emulation_notice(arch).architecture, "ARM64");
    EXPECT_FALSE(video::window::emulation_notice(arch).program_emulated);
    // The second comparison is between machine and application. ffmpeg goes back to x64, so that
    // only the emulated program is left to report.
    arch.machine = "ARM64";
    arch.ffmpeg = "x64";
    EXPECT_TRUE(video::window::emulation_notice(arch).program_emulated);
    EXPECT_EQ(
        video::window::emulation_text(video::window::emulation_notice(arch)),
        "Velkor is running emulated: this machine is ARM64, the application is not. Everything is slower and "
        "uneven here — decoding as well as display. Install the ARM64 build to get the pace back.");
}

// The report of a window that has no player yet, no ffmpeg found and no measurement: French in
// both interface languages.
TEST(VideoReport, AWindowWithoutPlayerInBothLanguages) {
    // Window and report share this start time, and the report takes the current time as an
    // argument, so the age of the window is exact and needs no waiting.
    const auto t0 = video::window::Clock::now();
    video::window::VideoWindow w(VideoLink{std::nullopt, "/films/run.mp4", 0.0, false}, t0);
    w.shown_fps = 0.0f;
    // Printed with one decimal, 16.66 becomes 16.7; the text below checks the rounding too.
    w.ui_interval_ema_ms = 16.66f;
    w.players_opened = 0;
    // A new window already has one view, so front() is valid. The size set here appears in the
    // line on open views.
    w.views.front().render_px = {1280, 720};
    // Only the application's architecture and its own process are filled in. Everything else stays
    // unmeasured and must print as missing, not as zero; the machine's line falls back to the
    // application's value.
    video::window::ReportFacts f;
    f.architecture.app = "x64";
    f.own_process = {1, 212.4};
    // The full text is compared, so order, padding and each line count. Without a player the
    // reservoir's capacity is 0, where a player gives 8.
    const std::string expected =
        "Velkor v0299\n"
        "machine        : x64\n"
        "application    : x64\n"
        "ffmpeg         : ? — introuvable\n"
        "film           : /films/run.mp4\n"
        "vue calculée   : processeur\n"
        "accélération   : aucune\n"
        "matériel       : pas encore relevé\n"
        "finesse        : 4096 px\n"
        "réduction      : aucune (taille d'origine)\n"
        "images à l'écran : 0 par seconde (film à 0.00)\n"
        "images sautées : 0\n"
        "réserve d'images : 0.0 sur 0\n"
        "angle figé      : non\n"
        "interface       : 16.7 ms entre deux affichages\n"
        "transfert carte : 0.00 ms par image\n"
        "ffmpeg en cours : 0 processus, 0 Mo\n"
        "mémoire appli  : 212 Mo\n"
        "charge ffmpeg  : pas encore relevée\n"
        "charge appli   : pas encore relevée\n"
        "moteur vidéo   : compteur indisponible\n"
        "CE QUI BRIDE   : le décodeur n'a pas encore rendu d'image\n"
        "vidéo ouverte depuis : 12 s, décodeur ouvert 0 fois\n"
        "vues ouvertes  : 1 (100° de champ sur 1280×720 px)\n"
        "cadres comparés : 0\n";
    // 12.4 s prints as 12 s.
    const auto now = t0 + std::chrono::milliseconds(12400);
    // The same expected text serves both passes: neither the words nor the decimal points may
    // follow the interface language.
    for (sys::Lang lang : {sys::Lang::Fr, sys::Lang::En}) {
        sys::set_language(lang);
        EXPECT_EQ(video::window::decode_report(w, f, now), expected);
    }
}

TEST(VideoReport, APlayerOnTheSoftwareRendererWithAnError) {
    sys::set_language(sys::Lang::Fr);
    const auto t0 = video::window::Clock::now();
    video::window::VideoWindow w(VideoLink{std::nullopt, "/films/run.mp4", 0.0, false}, t0);
    // The sending end of the frames and the receiving end of the commands stay in this scope, so
    // the player's channels have a partner while the reports are built. No decoder runs.
    auto [ftx, frx] = video::player::frame_channel();
    auto [ctx, crx] = sys::jobs::channel<video::player::DecodeCommand>();
    // Two tracks, both wanted from the start, which gives the "2 sur 2" line.
    w.player = std::make_unique<video::player::VideoPlayer>(
        video::player::VideoPlayer::Channels{std::move(frx), std::move(ctx), nullptr, {}}, 2, 0.0, 60.0, t0);
    w.player->fps = 29.97;
    w.player->output = std::pair<std::uint32_t, std::uint32_t>{2048, 1024};
    w.half_rate = true;
    w.decode_cap = 2048;
    w.shown_fps = 26.0f;
    // The report prints this smoothed value, 5.0 after rounding, and not the player's own queue,
    // which is empty here. With 26 shown out of 29.97 it would point to the display as the limit,
    // so the error has to override it.
    w.reservoir_ema = 5.04f;
    // The second view starts as a copy of the first and then gets its own field of view and size.
    // 75.4 prints as 75.
    w.views.push_back(w.views.front());
    w.views.back().fov = 75.4f;
    w.views.back().render_px = {640, 360};
    w.players_opened = 2;
    video::window::ReportFacts f;
    f.architecture.app = "x64";
    f.architecture.ffmpeg = "x64";
    f.architecture.ffmpeg_path = "/usr/bin/ffmpeg";
    // A software renderer still counts as an adapter: it is listed with the word for software and
    // its vendor number in hexadecimal.
    f.monitor.adapters = {{"Microsoft Basic Render Driver", 0x1414}};
    f.monitor.ffmpeg_load = 187.6;
    f.monitor.logical_processors = 8;
    // 12.5 lies exactly between two whole numbers and prints as 12, since the formatting rounds
    // such ties to the even one.
    f.monitor.engine_load = 12.5;
    // The mode stays present beside the error, so the report names the acceleration in use and
    // still gives the error as its verdict.
    f.status = video::player::DecodeStatus{sys::either("flux interrompu"), std::string("Direct3D 11"), true};
    f.ffmpeg_processes = {2, 301.6};
    const std::string report = video::window::decode_report(w, f, t0 + std::chrono::seconds(3));
    // Lines are looked up one by one, so their order is not checked here. Each string includes its
    // line break, which ensures that nothing follows the expected text.
    for (const char* line : {
             "ffmpeg         : x64 — /usr/bin/ffmpeg\n",
             "accélération   : Direct3D 11\n",
             "matériel       : Microsoft Basic Render Driver (logiciel, 1414)\n",
             "cartes vues    : 0: Microsoft Basic Render Driver (logiciel)\n",
             "finesse        : 2048 px · demi-cadence\n",
             "réduction      : par le processeur, après le transfert\n",
             "images à l'écran : 26 par seconde (film à 29.97)\n",
             "réserve d'images : 5.0 sur 8\n",
             "pistes décodées : 2 sur 2\n",
             "ffmpeg en cours : 2 processus, 302 Mo\n",
             "charge ffmpeg  : 188 % d'un cœur, sur 8 fils\n",
             "moteur vidéo   : 12 % d'occupation\n",
             "charge appli   : pas encore relevée\n",
             "CE QUI BRIDE   : la lecture s'est arrêtée sur une erreur du décodeur : flux interrompu\n",
             "vidéo ouverte depuis : 3 s, décodeur ouvert 2 fois\n",
             "vues ouvertes  : 2 (100° de champ sur 1280×720 px · 75° de champ sur 640×360 px)\n",
         })
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    // The error's line exists only when there is an error and comes last, after the line that
    // closes a report without one.
    EXPECT_TRUE(report.ends_with("cadres comparés : 0\nerreur         : flux interrompu\n")) << report;
    // A mode that scales on the card reduces before the transfer.
    f.status->mode = "NVDEC";
    // Direct3D 11 above reduces on the processor after the transfer, NVDEC on the card before it.
    // Only the mode has changed between the two reports.
    EXPECT_NE(
        video::window::decode_report(w, f, t0).find("réduction      : sur la carte, avant le transfert\n"),
        std::string::npos);
}

}  // namespace
