// Writes the seed files of the newer fuzz targets: fuzz_corpus SOURCE_DIR, or only those of the
// station, scene, studio, video and tile readers: fuzz_corpus SOURCE_DIR readers.
// Real-shaped small files built with the test fixture builders and the save-file writer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "camera_fixtures.hpp"
#include "format_builders.hpp"
#include "reader_seeds.hpp"
#include "recording/qrn.hpp"
#include "records/layout_records.hpp"
#include "records/prefs.hpp"
#include "support/file_text.hpp"

namespace fs = std::filesystem;

namespace {

// Root under which `put` writes. `main` sets it before the first `put`; until then it is empty and
// seeds would land relative to the current folder.
fs::path g_corpus;

// Writes one seed as corpus/target/name, replacing a file of that name and leaving the others in
// the folder alone. Binary mode and the string's own length keep NUL and newline bytes exactly as
// built.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path dir = g_corpus / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Most significant byte first, as MP4 stores integers: 1000 (0x3E8) gives 00 00 03 E8.
std::string be32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// The size field counts its own 4 bytes and the 4 of the type, so an empty "free" box states 8.
// `type` has to be exactly four characters or the stated size is wrong.
std::string box(const std::string& type, const std::string& body) {
    return be32(static_cast<std::uint32_t>(8 + body.size())) + type + body;
}

// ftyp then moov/mvhd, version 0 (32-bit fields) or 1 (64-bit).
std::string mp4(std::uint32_t created_mac, std::uint32_t duration_ms, int version) {
    // The version byte and three flag bytes open the mvhd body.
    std::string body(1, static_cast<char>(version));
    body += std::string(3, '\0');
    // Version 1 widens creation time, modification time and duration to 64 bits, written here as a
    // zero high half and the value. The timescale stays 32-bit in both versions; at 1000 units a
    // second, the duration is in milliseconds.
    if (version == 1) {
        body += be32(0) + be32(created_mac) + be32(0) + be32(created_mac) + be32(1000) + be32(0) +
                be32(duration_ms);
    } else {
        body += be32(created_mac) + be32(created_mac) + be32(1000) + be32(duration_ms);
    }
    // The remaining mvhd fields (rate, volume, matrix, next track) are left zero; they bring the
    // body to 100 bytes for version 0 and 112 for version 1.
    body += std::string(80, '\0');
    return box("ftyp", "isom" + be32(0)) + box("free", "") + box("moov", box("mvhd", body));
}

// One lap of a run header: frames 0 to `frames`, with `crono` as its lap time text. Start time and
// marker are the same for every lap.
fmtb::LapSpec lap(std::string path, std::string crono, std::uint32_t frames) {
    return {std::move(path),
            {{"CronoTime", crono},
             {"AbsFreeCountStart", "0"},
             {"AbsFreeCountEnd", std::to_string(frames)},
             {"StartTime", "1717236000"},
             {"LapMarker", "Out"}}};
}

// Forty samples 0.05 s apart, from 0 to 1.95 s. Speed is NaN at every seventh sample from the
// first (0, 7, ... 35), so missing values are covered. With `own_times`, a third channel brings
// five uneven times of its own, and the recording gets a UTC start.
Recording small_recording(bool own_times) {
    Recording r;
    r.source = "essai.csv";
    for (int i = 0; i < 40; ++i) r.time.push_back(i * 0.05);
    Channel speed{"Speed", {}, {}, ChannelCal{1.0, 0.0, "km/h"}};
    for (int i = 0; i < 40; ++i) speed.values.push_back(i % 7 == 0 ? 0.0 / 0.0 : 100.0 + i * 0.5);
    r.channels.push_back(speed);
    Channel rpm{"RPM"};
    for (int i = 0; i < 40; ++i) rpm.values.push_back(3000 + 25 * i);
    r.channels.push_back(rpm);
    if (own_times) {
        Channel gps{"gps_lat"};
        gps.times = std::vector<double>{0.0, 0.1, 0.3, 0.35, 1.9};
        // One value per entry of `times`. 1e39 is finite as a double but beyond the range of a
        // float.
        gps.values = {45.1, 45.2, 1e39, 45.3, 45.4};
        r.channels.push_back(gps);
        r.epoch_utc = 1717236000.25;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_corpus SOURCE_DIR\n");
        return 2;
    }
    const fs::path src = argv[1];
    g_corpus = src / "tests/fuzz/corpus";
    // The same folder as the output: some seeds below are copied or wrapped from files already
    // there, which this program does not build itself.
    const fs::path old = g_corpus;
    // Only this exact form stops here; any other second argument is ignored and the full set is
    // written. The full set does not include these reader seeds.
    if (argc == 3 && std::string(argv[2]) == "readers") {
        write_reader_seeds(src / "tests/fixtures", put);
        return 0;
    }

    // Save files.
    LapConfig laps;
    std::vector<std::string> saves;
    // The order fixes the indices used below: saves[0] has one shared time base and no video,
    // saves[1] has a channel with its own times and a video link.
    for (bool own : {false, true}) {
        recording::qrn::VideoLien lien;
        lien.source = "GoPro";
        lien.file = "GX010001.MP4";
        lien.rec_time_s = 12.5;
        lien.start_utc = 1717235990.0;
        auto bytes = recording::qrn::encode(
            small_recording(own), laps, {AliasConfig{"gps_lat", {AliasCandidate{"Lat", 1.0, 0.0}}}},
            own ? std::optional<recording::qrn::VideoLien>(lien) : std::nullopt, 1);
        // Nothing has been written yet at this point, so a failed encode leaves the corpus as it
        // was.
        if (!bytes) {
            std::fprintf(stderr, "encode: %s\n", bytes.error().c_str());
            return 1;
        }
        saves.push_back(*bytes);
    }
    put("qrn_stream_fuzz", "shared.qrn", saves[0]);
    put("qrn_stream_fuzz", "own_times_video.qrn", saves[1]);
    put("qrn_stream_fuzz", "segments.qrn", test_support::file_text(old / "qrn_fuzz/segments.qrn"));
    put("qrn_stream_fuzz", "array.qrn", test_support::file_text(old / "qrn_fuzz/array.qrn"));
    put("qrn_fuzz", "own_times_video.qrn", saves[1]);

    // Camera telemetry, MP4 structure and VBOX logs.
    put("gpmf_fuzz", "gps9_second.bin", camfx::gps9_second(3));
    put("gpmf_fuzz", "gps5_second.bin", camfx::gps5_second(1));
    put("gpmf_fuzz", "compressed.bin",
        camfx::devc("Cam",
                    camfx::nest("STRM", camfx::klv("DISP", '#', 1, 18,
                                                   "s" + camfx::u8(4) + camfx::u16(3) + camfx::u16(100) +
                                                       camfx::u16(200) + camfx::u16(1) + "\xA3\xC5\x40\x00" +
                                                       camfx::u16(1) + "\xE3\xC5"))));
    put("mp4_movie_fuzz", "gps9_camera.mp4", camfx::gps9_camera_mp4(2));
    {
        camfx::TrackSpec video;
        video.handler = "vide", video.codec = "hvc1", video.width = 64, video.height = 48,
        video.use_co64 = true;
        video.extra_trak = camfx::box(
            "edts", camfx::full("elst", 0, camfx::u32(1) + camfx::u32(10) + camfx::u32(0) + camfx::u32(1)));
        // Three samples of 4, 4 and 2 bytes, so the sample sizes are not uniform.
        put("mp4_movie_fuzz", "video_co64.mp4",
            camfx::movie({camfx::TrackSamples{video, {"abcd", "efgh", "ij"}, 512}}));
    }
    put("vbo_fuzz", "log.vbo", camfx::vbox_log(20));
    put("vbo_fuzz", "header_only.vbo",
        "[header]\ntime\nlat\nlong\n[data]\n102030.00 3000 60\n102030.10 3000.1 60.1\n");

    // Data files under each extension of the dispatch (first byte: the extension's index).
    const std::string seg =
        fmtb::make_segment({{"Speed", fmtb::ramp(41)}, {"Slow", fmtb::ramp(20)}}, std::pair{0u, 40u});
    // The laps differ in length and time (40 frames in 2.0, 30 in 1.5), though both are given the
    // same segment bytes below.
    const std::string header = fmtb::run_lap_header(
        {lap("Lap_1\\cableData.ztx", "2.0", 40), lap("Lap_2\\cableData.ztx", "1.5", 30)});
    // The header says Lap_1\cableData.ztx while the archive holds run/Lap_1/cableData.ztx:
    // matching them takes a change of separator and of base folder.
    const std::string run_zip = fmtb::make_zip({{"run/RunLapHeader.xml", header, 8},
                                                {"run/Lap_1/cableData.ztx", seg},
                                                {"run/Lap_2/cableData.ztx", seg, 8}});
    const std::string mat = test_support::file_text(old / "mat_fuzz/export_v7.mat");
    const std::string mat_zip = fmtb::make_zip({{"export/export.mat", mat, 8}});
    const std::string csv = test_support::file_text(old / "csv_fuzz/basic.csv");
    const std::string ld = test_support::file_text(old / "motec_fuzz/three.ld");
    const std::string pds = test_support::file_text(old / "pds_fuzz/two.pds");
    const std::string ztx = test_support::file_text(old / "wintax_fuzz/single.ztx");
    struct Seed {
        char index;
        const char* name;
        const std::string* bytes;
    };
    // The index must follow the extension order of the session target, which is not that of
    // filemeta: 3 is mat here and zip there. Index 8 gives CSV bytes to the txt entry. The
    // pointers refer to locals and to saves[1], so `saves` must not grow from here on.
    const std::vector<Seed> session = {
        {0, "csv", &csv},         {1, "ld", &ld},        {2, "pds", &pds},
        {3, "mat", &mat},         {4, "ztx", &ztx},      {5, "run_zip", &run_zip},
        {5, "mat_zip", &mat_zip}, {6, "qrn", &saves[1]}, {8, "txt", &csv}};
    // Built as a one-character string because index 0 is a NUL byte, which a string literal would
    // lose.
    for (const Seed& s : session) put("session_fuzz", s.name, std::string(1, s.index) + *s.bytes);
    put("zip_fuzz", "run.zip", run_zip);
    put("mat_fuzz", "mat.zip", mat_zip);

    // filemeta: csv 0, ld 1, pds 2, zip 3, ztx 4.
    put("filemeta_fuzz", "csv", std::string(1, 0) + csv);
    put("filemeta_fuzz", "ld", std::string(1, 1) + ld);
    put("filemeta_fuzz", "pds", std::string(1, 2) + pds);
    const std::string session_xml = "<Session><Name>Essais libres</Name><Track>Circuit</Track></Session>";
    const std::string car_xml = "<Car><DriverName>Pilote \xC3\xA9</DriverName><Name>Auto</Name></Car>";
    // Here the archive's own header entry uses a backslash, beside members with forward slashes.
    const std::string meta_zip = fmtb::make_zip(
        {{"run\\RunLapHeader.xml", header + "<Field><Name>Run</Name><Data>7</Data></Field>", 8},
         {"run/Session.xml", session_xml},
         {"run/Car.xml", car_xml}});
    put("filemeta_fuzz", "zip", std::string(1, 3) + meta_zip);

    // WinTAX run folder: the header, then "@@ name" files.
    put("wintax_folder_fuzz", "two_laps",
        header + "\n@@ Lap_1/cableData.ztx\n" + seg + "\n@@ Lap_2/cableData.ztx\n" + seg +
            "\n@@ Session.xml\n" + session_xml + "\n@@ Car.xml\n" + car_xml);
    // The header announces Lap_9 but no file follows for it. The newline before "@@ " belongs to
    // the marker, not to the content before it.
    put("wintax_folder_fuzz", "missing_lap",
        fmtb::run_lap_header({lap("Lap_1\\cableData.ztx", "3", 40), lap("Lap_9\\cableData.ztx", "1", 10)}) +
            "\n@@ Lap_1/cableData.ztx\n" + seg);

    // Preferences and glossary.
    Prefs p;
    p.lang = sys::Lang::En;
    p.last_file = "/data/run 1.csv";
    p.vbo_utc_offset_h = 2.0;
    p.analyse_colonnes = {120.0f, 80.5f};
    p.moteur_video = "ffmpeg";
    p.accel_ffmpeg = "auto";
    p.lap0 = Lap0Config{};
    put("prefs_fuzz", "prefs.json", records::prefs::prefs_text(p));
    put("prefs_fuzz", "defaults.json", records::prefs::prefs_text(Prefs{}));
    put("prefs_fuzz", "legacy_layout.json", "{\"lang\":\"En\",\"theme\":\"Paper\"}");
    // Covers UTF-8 text, an empty description, and quotes and a newline that JSON has to escape.
    const std::map<std::string, std::string> glossary = {
        {"Speed", "vitesse \xC3\xA0 la roue"}, {"RPM", ""}, {"gps_lat", "latitude \"GPS\"\n"}};
    put("glossary_fuzz", "glossary.json", glossary_file_text(glossary));
    put("glossary_fuzz", "compact.json", "[{\"channel\":\"a\",\"description\":\"\\u00e9\"}]");

    // Videos: MP4 headers, and save links with a folder of files.
    const std::uint32_t mac = 1717236000u + 2082844800u;
    // The same creation time and 90 s duration in both field widths; the third file has a creation
    // time of zero.
    put("mp4_fuzz", "v0.mp4", mp4(mac, 90000, 0));
    put("mp4_fuzz", "v1.mp4", mp4(mac, 90000, 1));
    put("mp4_fuzz", "no_time.mp4", mp4(0, 5000, 0));
    // The link holds a full Windows path in capitals and the folder a bare lower-case name, so
    // they agree only once path and case are set aside.
    put("qrn_video_fuzz", "by_name",
        "{\"source\":\"GoPro\",\"file\":\"C:\\\\videos\\\\GX010001.MP4\",\"rec_time_s\":12.5}\n@@ "
        "gx010001.mp4\n" +
            mp4(mac, 90000, 0));
    // With no file name, only the time can tell: start_utc equals the creation time of a.mp4,
    // which lasts 90 s, while b.360 begins 3 s later and lasts 1 s.
    put("qrn_video_fuzz", "by_time",
        "{\"source\":\"GoPro\",\"file\":\"\",\"rec_time_s\":null,\"start_utc\":1717236000}\n@@ "
        "epoch\n1717236000\n@@ "
        "a.mp4\n" +
            mp4(mac, 90000, 0) + "\n@@ b.360\n" + mp4(mac + 3, 1000, 1));
    // Only a newline comes before the first marker, so there is no link text; the source name and
    // the file differ in the case of the extension.
    put("qrn_video_fuzz", "by_source", "\n@@ source\nclip.MOV\n@@ clip.mov\n" + mp4(mac, 1, 0));
    return 0;
}
