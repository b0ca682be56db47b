// Seeds of the fuzz targets of the station, scene, studio, video and tile readers: small files of
// the shapes the tests use, the GNSS ones cut from the real station files.
#include "reader_seeds.hpp"

#include <fmt/format.h>
#include <webp/encode.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "format_builders.hpp"
#include "support/file_text.hpp"
#include "support/scene_files.hpp"

namespace fs = std::filesystem;

namespace {

// The header and the first `records` records of a RINEX file whose records start with a line
// for which `starts` holds.
template <class Starts>
std::string rinex_head(const std::string& text, int records, Starts starts) {
    std::istringstream in(text);
    std::string out, line;
    bool body = false;
    int seen = 0;
    while (std::getline(in, line)) {
        // Counts only after the header, so a header line that satisfies `starts` is no record.
        // With records = 4 the fifth start line ends the loop before it is copied; a text with
        // fewer records is copied to its end.
        if (body && starts(line) && ++seen > records) break;
        out += line + "\n";
        if (line.find("END OF HEADER") != std::string::npos) body = true;
    }
    return out;
}

// Pads the content to 60 columns because RINEX puts the label in column 61. Longer content is not
// cut and would push the label out of place.
std::string header(std::string_view content, std::string_view label) {
    return fmt::format("{:<60}{}\n", content, label);
}

// The raw bytes of the floats in the machine's own order, as pcm_fuzz copies them back with
// memcpy: three floats make its 12-byte head.
std::string floats(std::initializer_list<float> v) {
    std::string out(v.size() * 4, '\0');
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
}

// A lossless WebP tile whose height is 200 m at the top left corner and grows by `slope` with each
// pixel to the right or down.
std::string webp_terrain(double slope) {
    constexpr int kSide = 512;
    std::vector<std::uint8_t> rgb(std::size_t{kSide} * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Terrain-RGB counts tenths of a metre from -10000 m in 24 bits, red highest. At x = y
            // = 0 the code is (200 + 10000) * 10 = 102000, stored as 1, 142, 112.
            const auto code =
                static_cast<std::uint32_t>(std::lround((200.0 + slope * (x + y) + 10000.0) * 10.0));
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kSide + x) * 3];
            p[0] = static_cast<std::uint8_t>(code >> 16), p[1] = static_cast<std::uint8_t>(code >> 8),
            p[2] = static_cast<std::uint8_t>(code);
        }
    std::uint8_t* out = nullptr;
    // Has to be lossless: one step of green is already 25.6 m of height, one of red 6553.6 m.
    const std::size_t n = WebPEncodeLosslessRGB(rgb.data(), kSide, kSide, kSide * 3, &out);
    std::string body(reinterpret_cast<char*>(out), n);
    // The encoder allocated this buffer, so it is released with the library's own call, after the
    // copy into `body`.
    WebPFree(out);
    return body;
}

}  // namespace

// Each seed goes to `put` with the target's name, a file name and the bytes. Two GNSS seeds are
// cut from files under `fixtures`, the rest is built here; a seed must keep the layout its target
// splits or decodes.
void write_reader_seeds(const fs::path& fixtures, const Put& put) {
    // RINEX observations: the real RINEX 2.10 file cut to four epochs, and a RINEX 3 file.
    const std::string obs2 = rinex_head(
        test_support::file_text(fixtures / "gnss/30400920.05o"), 4,
        [](const std::string& l) { return l.size() > 29 && l[0] == ' ' && l[3] == ' ' && l[28] == '0'; });
    put("rinex_obs_fuzz", "station_v2.obs", obs2);
    std::string obs3 = header("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                       header(" -3978242.4348  3382841.1715  3649902.7667", "APPROX POSITION XYZ") +
                       header("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") + header("", "END OF HEADER");
    // Three epochs at 0, 30 and 60 s. The 3 that ends the epoch line is the satellite count and
    // must match the list of the inner loop.
    for (int e = 0; e < 3; ++e) {
        obs3 += fmt::format("> 2005 04 02 00 00 {:10.7f}  0  3\n", 30.0 * e);
        // The values follow the order of the header's types: C1C, L1C, C2W, L2W. Each takes 14
        // columns and two blanks, the places of the loss-of-lock and strength digits.
        for (int s : {3, 7, 19})
            obs3 += fmt::format("G{:02}{:14.3f}  {:14.3f}  {:14.3f}  {:14.3f}  \n", s, 2.2e7 + 1000.0 * s + e,
                                1.1e8 + e, 2.2e7 + 1000.0 * s + e + 3.2, 8.6e7 + e);
    }
    put("rinex_obs_fuzz", "three_epochs_v3.rnx", obs3);

    // Navigation: the real ephemerides rewritten as RINEX 3, cut to four records.
    const std::string nav = rinex_head(test_support::file_text(fixtures / "gnss/30400920_nav_v3.rnx"), 4,
                                       [](const std::string& l) { return !l.empty() && l[0] == 'G'; });
    // Only the first line of a GPS record starts with G; its continuation lines start with blanks
    // and are copied along with it.
    put("rinex_nav_fuzz", "station_v3.rnx", nav);

    // Compact RINEX 1 and 3, as the tests write them.
    const std::string v1_head = header("1.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
                                header("RNX2CRX ver.4.0.7", "CRINEX PROG / DATE");
    const std::string v3_head = header("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
                                header("RNX2CRX ver.4.0.7", "CRINEX PROG / DATE");
    // Fourteen satellites are more than the twelve a RINEX 2 epoch line holds, so the restored
    // epoch needs a continuation line. The epoch line below repeats this count.
    std::string ids;
    for (int i = 1; i <= 14; ++i) ids += fmt::format("G{:02}", i);
    std::string crx1 =
        v1_head + header("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
        header("     4    C1    P2    L1    L2", "# / TYPES OF OBSERV") + header("", "END OF HEADER");
    crx1 += "&05  4  2  0  0  0.0000000  0 14" + ids + "\n\n";
    // "3&" starts a series of third-order differences with a full value, written as an integer of
    // thousandths: 24801780918 stands for 24801780.918.
    for (int i = 1; i <= 14; ++i)
        crx1 += fmt::format("3&{} 3&{} 3&{} 3&{}\n", 24801780917 + i, 24801779314 + i, -41706426668 - i,
                            -32471209793 - i);
    // An epoch line is coded against the one before: a blank keeps the old character, so this
    // changes one digit of the seconds. The empty line is the receiver clock, absent here.
    crx1 += "                 3\n\n";
    // First differences to add to the values above. For i = 1, 24801780918 + 6013 gives
    // 24801786931.
    for (int i = 1; i <= 14; ++i) crx1 += fmt::format("{} {} {} {}\n", 6012 + i, 6011, 31594, 24618);
    // Flag 4 marks an event: its count, 1, is of special lines and not of satellites.
    crx1 +=
        "&05  4  2  0  1  0.0000000  4  1\n\n     COMMENT                                                "
        "COMMENT\n";
    put("crx_fuzz", "fourteen_v1.crx", crx1);
    std::string crx3 = v3_head + header("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                       header("G    3 C1C C2W L1C", "SYS / # / OBS TYPES") +
                       header("E    1 C1C", "SYS / # / OBS TYPES") + header("", "END OF HEADER");
    crx3 += "> 2024 02 14 00 00  0.0000000  0  3      G05E11R02\n\n";
    // One line per satellite, in the order G05, E11, R02. The double blank leaves C2W of G05
    // empty, and R02 belongs to a system for which the header declares no types.
    crx3 += "3&20000000123  3&-7\n1&1\n3&9\n";
    // The epoch line is written in full again, with its flag column left blank and a single
    // satellite.
    crx3 += "> 2024 02 14 00 00 30.0000000     1      G05\n\n1 5 2\n";
    crx3 += "                   1\n\n1 5 2\n";
    put("crx_fuzz", "systems_v3.crx", crx3);

    // gzip: one member of an observation file, and two members.
    put("gzip_fuzz", "station.obs.gz", fmtb::gzip(obs2.substr(0, 4000)));
    // Members set end to end form one gzip stream, so the full text is "hello world"; stopping
    // after the first member would lose half of it.
    put("gzip_fuzz", "two_members.gz", fmtb::gzip("hello ") + fmtb::gzip("world"));

    // Station catalogues and the coordinate reply.
    const auto ssc_line = [](std::string_view domes, std::string_view id, double x, double y, double z) {
        return fmt::format(
            "{} {:<9} {:14.3f} {:14.3f} {:14.3f}  0.001 0.001 0.001 10:001:00000 00:000:00000\n", domes, id,
            x, y, z);
    };
    std::string ssc = "EPN_A_IGS14.SSC\n";
    // A position line with its DOMES number and station name, then a velocity line that repeats
    // only the number.
    ssc += ssc_line("10001M001", "AAAA00FRA", 4510000.0, 410000.0, 4490000.0) +
           "10001M001 -0.0100 0.0200 0.0100  0.0001 0.0001 0.0001\n";
    ssc += ssc_line("10002M001", "BBBB00FRA", 4520000.0, 420000.0, 4480000.0) +
           "10002M001  0.0010 0.0020 0.0030  0.0001 0.0001 0.0001\n";
    put("stations_fuzz", "epn.ssc", ssc);
    // The longitude 5 is an integer among decimals, and exceededTransferLimit says that the server
    // cut the list short.
    put("stations_fuzz", "cors.json",
        R"({"features":[{"attributes":{"SITEID":"c001","LAT":45.1,"LON":5}},{"attributes":{"SITEID":"abcd","LAT":44.9,"LON":5.2}}],"exceededTransferLimit":true})");
    // The second STR line has fewer fields than the first, and the lines end in CR LF.
    put("stations_fuzz", "sourcetable.txt",
        "SOURCETABLE 200 "
        "OK\r\nSTR;ABCD;Lyon;RTCM3;;2;GPS;NET;FRA;45.70;4.80;0;0;x\r\nSTR;NTRP;X;RTCM3;;2;GPS;NET;FRA;45.001;"
        "5.0;0\r\nENDSOURCETABLE\r\n");
    // The X and VX lines carry more text after their number and unit, which a reader has to leave
    // aside.
    put("stations_fuzz", "coord.txt",
        "  ITRF2014 POSITION (EPOCH 2010.0)\n     X =  -2389025.447 m     latitude    =  40 00 00\n"
        "     Y =  -4801165.412 m\n     Z =   4076852.001 m\n  ITRF2014 VELOCITY\n"
        "     VX =    -0.0142 m/yr     northward =  -0.0005 m/yr\n     VY =     0.0011 m/yr\n     VZ =    "
        "-0.0049 m/yr\n");

    // Splat scenes: a 3DGS PLY of three gaussians and a .splat of three records.
    std::vector<scene_files::Gaussian> gs(3);
    for (int i = 0; i < 3; ++i) {
        gs[static_cast<std::size_t>(i)].p = {static_cast<float>(i), 0.5f * static_cast<float>(i), 1.0f};
        gs[static_cast<std::size_t>(i)].dc = {0.1f, 0.2f, 0.3f};
        // A 3DGS PLY stores opacity before the sigmoid, 1.5 being about 0.82, and scales as
        // logarithms, -2 being about 0.135.
        gs[static_cast<std::size_t>(i)].opacity = 1.5f;
        gs[static_cast<std::size_t>(i)].log_scale = {-2.0f, -2.5f, -3.0f};
        // Not a unit quaternion: its length is about 0.93.
        gs[static_cast<std::size_t>(i)].rot = {0.9f, 0.1f, 0.0f, 0.2f};
    }
    put("splat_fuzz", "three.ply", scene_files::ply_file(gs));
    std::string records;
    // Unlike the PLY, a .splat record holds plain scales, and rotation bytes centred on 128: 200
    // is 72 / 128 = 0.5625 and 128 is 0.
    for (int i = 0; i < 3; ++i)
        records += scene_files::splat_record({static_cast<float>(i), 0, 1}, {0.1f, 0.2f, 0.05f},
                                             {200, 100, 50, 255}, {200, 128, 128, 140});
    put("splat_fuzz", "three.splat", records);

    // OBJ with a material library and a texture, and without either.
    const std::string quad =
        "mtllib model.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
        "vn 0 0 1\nusemtl tex\nf 1/1/1 2/2/1 3/3/1 4/4/1\nusemtl red\nf 1 3 4\n";
    // obj_fuzz saves the text before the first "@@" line as model.obj. The names after "@@" must
    // equal those in mtllib and map_Kd, or the model won't find its files.
    put("obj_fuzz", "textured",
        quad + "@@ model.mtl\nnewmtl tex\nKd 1 1 1\nmap_Kd tex.png\nnewmtl red\nKd 1 0 0\n@@ tex.png\n" +
            scene_files::solid_png(4, 4, {10, 100, 200}));
    // Negative indices count back from the last vertex, so -1 -2 -3 means 4 3 2. The last face has
    // four corners.
    put("obj_fuzz", "plain.obj", "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf -1 -2 -3\nf 1 2 3 4\n");

    // metadata.xml, the placement file, the camera views, the studio library.
    put("metadata_fuzz", "metadata.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n "
        "<SRS>ENU:45.2,5.7</SRS>\n"
        " <SRSOrigin>12.5,-3.25,210</SRSOrigin>\n "
        "<Texture><ColorSource>Visible</ColorSource></Texture>\n</ModelMetadata>\n");
    put("georef_fuzz", "georef.json",
        "{\n  \"lat\": 45.2,\n  \"lon\": 5.7,\n  \"alt\": 212.5,\n  \"yaw_deg\": 12.0,\n  \"pitch_deg\": "
        "0.5,\n"
        "  \"roll_deg\": -0.25,\n  \"scale\": 1.0,\n  \"z_up\": true,\n  \"axes\": 2\n}\n");
    put("camera_view_fuzz", "views.json",
        "{\n  \"vues\": [\n    {\"lacet\": 0.0, \"tangage\": -10.0, \"champ\": 100.0},\n"
        "    {\"lacet\": 180.0, \"tangage\": 5.5, \"champ\": 75.0}\n  ],\n  \"montage_deg\": 12.5\n}\n");
    // Most contents are objects with a "type"; the last one is an array, so both shapes are in the
    // seed. "min" is null where "max" has a number.
    put("studio_fuzz", "studio.json", R"({
  "courante": {"nom": "A", "elements": [
    {"cadre": [0.0, 0.0, 1.0, 1.0], "contenu": {"type": "video", "lacet": 0.0, "tangage": 0.0, "champ": 100.0}},
    {"cadre": [0.5, 0.25, 0.125, 0.1], "contenu": {"type": "compteur", "canal": "rpm", "style": "numerique",
      "libelle": "", "min": null, "max": 9000.0, "decimales": 1}}]},
  "enregistrees": [{"nom": "B", "elements": [{"cadre": [0.78, 0.03, 0.2, 0.2], "contenu": {"type": "plan"}},
    {"cadre": [0.1, 0.1, 0.3, 0.3], "contenu": {"type": "gg", "lateral": "a", "longitudinal": "b"}},
    {"cadre": [0, 0, 0.5, 0.5], "contenu": ["video", 10, -5, 90]}]}],
  "export": {},
  "canaux_gpmf": ["ACCL", "GPS5"]
}
)");

    // Remembered decoding modes.
    put("acceleration_fuzz", "acceleration.txt",
        "ffmpeg | h264 1920x1080/1 8b = vaapi\nGStreamer | hevc 3840x2160/2 10b = logiciel\n  ffmpeg | av1 "
        "1280x720/1 8b=nvdec  \n# x\n");

    // Overpass reply.
    put("overpass_fuzz", "buildings.json",
        R"({"version":0.6,"elements":[{"type":"way","id":1,"geometry":[{"lat":45.0,"lon":5.0},{"lat":45.0,"lon":5.001},)"
        R"({"lat":45.001,"lon":5.001},{"lat":45.0,"lon":5.0}],"tags":{"building":"yes","height":"12 m"}},)"
        R"({"type":"way","id":2,"geometry":[{"lat":45.002,"lon":5.0},{"lat":45.002,"lon":5.0005},{"lat":45.0025,"lon":5.0}],)"
        R"("tags":{"building":"house","building:levels":"3"}}]})");

    // Tiles: a terrain-RGB WebP and a ground PNG.
    put("tiles_fuzz", "terrain.webp", webp_terrain(0.5));
    put("tiles_fuzz", "ground.png", scene_files::solid_png(256, 256, {90, 140, 60}));

    // PCM: start 1.5 s, a track of 0.05 s, a window at 1.51 s; then samples.
    std::string pcm = floats({1.5f, 0.05f, 1.51f});
    for (int i = 0; i < 2000; ++i) {
        // The amplitude of 12000 stays well inside 16 bits, so the cast keeps the value.
        const auto s = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(i * 0.07)));
        // Low byte first, as the target passes the bytes to append_s16le: sample 1 is 839, or
        // 0x0347, written 47 then 03.
        pcm.push_back(static_cast<char>(s & 0xFF));
        pcm.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    // pcm_fuzz sizes each buffer from its first byte, as 1 + 3 * byte. The sine starts at 0, so
    // the first buffer is one byte long and splits a sample at once.
    put("pcm_fuzz", "sine.pcm", pcm);
}
