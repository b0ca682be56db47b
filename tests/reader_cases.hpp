#pragma once
// Each kind of file, with the road it is read for and what its reader leaves: the first channel,
// a video, the rest of a save, or the reader's own refusal (English texts). The files are
// written by the format and camera builders into a folder of their own.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_fixtures.hpp"
#include "format_builders.hpp"
#include "formats/road.hpp"
#include "recording/qrn.hpp"
#include "source_paths.hpp"
#include "system/base.hpp"

namespace reader_cases {

using formats::Road;

struct Case {
    std::string path;
    Road road;
    std::string first_channel;  // empty when the read fails with `error`
    std::string error;
    bool video = false;
    bool save = false;
};

struct Files {
    fmtb::TempDir dir;
    std::string mp4, vbo, vbo_clip;
    std::vector<double> save_laps;
    std::vector<Case> cases;

    // The video a case's reader names: the camera file itself, a VBOX log's clip beside it.
    std::string video_of(const Case& c) const { return c.path == vbo ? vbo_clip : c.path; }
};

inline void build(Files& f) {
    fmtb::TempDir& dir = f.dir;
    fmtb::LdFile ld;
    fmtb::LdChannel ldc;
    ldc.name = "Speed";
    ldc.raw = {1, 2};
    ld.channels = {ldc};
    fmtb::PdsFile pf;
    pf.names = {{u"Oil", u"", 2}};
    const auto pds_data = static_cast<std::uint32_t>(fmtb::pds_layout(pf).tail_off);
    pf.tail = std::string("\x05\0\x06\0", 4);
    pf.blocks = {{0, 100'000, 2, pds_data, 0}};
    const std::string csv = "time,speed\n2024-05-01 10:00:00.00,1\n2024-05-01 10:00:00.01,2\n";
    const std::string header = fmtb::run_lap_header(
        {{"L/cableData.ztx", {{"CronoTime", "10"}, {"AbsFreeCountStart", "0"}, {"AbsFreeCountEnd", "100"}}}});
    const std::string segment = fmtb::make_segment({{"W", fmtb::ramp(101)}}, std::nullopt);

    Recording saved;
    saved.source = "logger";
    saved.time = {0, 0.5, 1};
    Channel sc;
    sc.name = "kept";
    sc.values = {1, 2, 3};
    saved.channels = {sc};
    LapConfig laps;
    laps.manual = {0.5};
    const std::string save = (dir.path / "s.QRN").string();
    ASSERT_TRUE(recording::qrn::save(save, saved, laps, {}, std::nullopt));
    const std::string run_folder = (dir.path / "Run").string();
    dir.write("Run/RunLapHeader.xml", header);
    dir.write("Run/L/cableData.ztx", segment);
    const std::string empty_folder = (dir.path / "empty").string();
    std::filesystem::create_directories(empty_folder);
    f.mp4 = dir.write("GX010002.mp4", camfx::gps9_camera_mp4(2));
    const std::string mp4_named_csv = dir.write("clip.csv", camfx::gps9_camera_mp4(2));
    f.vbo = dir.write("run.VBO", camfx::vbox_log(10));
    f.vbo_clip = dir.write("clip0001.mp4", "");  // the clip the log's [avi] section names
    const std::string not_a_folder = "Cannot open file: " + sys::base::errno_text(EISDIR);

    f.save_laps = laps.manual;
    const std::string& mp4 = f.mp4;
    const std::string& vbo = f.vbo;
    f.cases = {
        {dir.write("log.csv", csv), Road::Open, "speed", ""},
        {dir.write("log.xyz", csv), Road::Open, "speed", ""},  // an unknown name is read as CSV
        {dir.write("log.xyz", csv), Road::MergeSource, "speed", ""},
        {save, Road::Open, "kept", "", false, true},
        {save, Road::MergeSource, "kept", ""},  // a merge source takes the recording alone
        {dir.write("RUN.LD", fmtb::make_ld(ld)), Road::Open, "Speed", ""},
        {dir.write("csv.ld", csv), Road::MergeSource, "", "Not a MoTeC .ld file (bad marker or pointers)."},
        {dir.write("OIL.PDS", fmtb::make_pds(pf)), Road::Open, "Oil", ""},
        {std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/mat/export_v5.mat", Road::Open, "Speed", ""},
        {dir.write("pi.zip", fmtb::make_zip({{"a.mat", "short"}})), Road::Open, "", "Truncated MAT file."},
        {dir.write("A.ZTX", fmtb::make_segment({{"V", fmtb::ramp(201)}}, std::pair{0u, 200u})), Road::Open,
         "V", ""},
        {dir.write("run.zip",
                   fmtb::make_zip({{"Run/RunLapHeader.xml", header}, {"Run/L/cableData.ztx", segment}})),
         Road::MergeSource, "W", ""},
        {run_folder, Road::Open, "W", ""},
        // Only an open reads a run folder; a merge source's folder reaches the CSV reader.
        {run_folder, Road::MergeSource, "", not_a_folder},
        {empty_folder, Road::Open, "", not_a_folder},
        {mp4, Road::Open, "gps_lat", "", true},
        {mp4, Road::MergeSource, "gps_lat", "", true},
        {mp4, Road::ImportVideo, "gps_lat", "", true},
        // A camera import reads camera telemetry whatever the file's name.
        {mp4_named_csv, Road::ImportVideo, "gps_lat", "", true},
        {vbo, Road::Open, "gps_lat", "", true},
        {vbo, Road::ImportVideo, "gps_lat", "", true},
        // The camera reader refuses a CSV: its first four bytes "time" read as a box size of 0x74696d65.
        {dir.write("log.csv", csv), Road::ImportVideo, "",
         "Unreadable GoPro telemetry in \u201c" + (dir.path / "log.csv").string() +
             "\u201d: box ',spe' at offset 0 declares invalid size 1953066341"},
    };
}

}  // namespace reader_cases
