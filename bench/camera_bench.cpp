// Camera and GPS-box readers: the GPMF track of a one-hour camera file against 200 ms ("of_budget"
// is the fraction used) and against the file read whole, the boxes of a sparse 4 GB file with a
// large mdat against its movie box read alone, and a one-hour 20 Hz VBOX log against pandas
// reading the same table as CSV (ratios printed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "brimo-gpmf/gpmf.hpp"
#include "brimo-mp4/movie.hpp"
#include "brimo-vbo/vbo.hpp"
#include "camera_fixtures.hpp"
#include "python_timed.hpp"
#include "ratio.hpp"
#include "system/binio.hpp"
#include "system/platform.hpp"

namespace fs = std::filesystem;

namespace {

fs::path folder() {
    static const fs::path d = [] {
        fs::path p = fs::temp_directory_path() / ("velkor-camera-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return d;
}

const std::string& hour_camera() {
    static const std::string path = [] {
        const std::string p = (folder() / "hour.mp4").string();
        camfx::write(p, camfx::gps9_camera_mp4(3600));
        return p;
    }();
    return path;
}

const std::string& sparse_ftyp() {
    static const std::string ftyp = camfx::box("ftyp", "mp41" + camfx::u32(0) + "mp41");
    return ftyp;
}
constexpr std::uint64_t kSparseMedia = 4ull << 30;
// Where the movie box starts: after ftyp and the mdat's 16-byte header and its media.
std::uint64_t sparse_moov_offset() {
    return sparse_ftyp().size() + 16 + kSparseMedia;
}

// ftyp, a 4 GB mdat left as a hole in the file, then the movie.
const std::string& sparse_4gb() {
    static const std::string path = [] {
        const std::string p = (folder() / "sparse.mp4").string();
        const std::uint64_t media = kSparseMedia;
        const std::string& ftyp = sparse_ftyp();
        camfx::TrackSpec t;
        t.handler = "vide", t.codec = "avc1", t.width = 3840, t.height = 2160, t.use_co64 = true;
        t.uniform_size = static_cast<std::uint32_t>(media / 108000);
        for (std::uint32_t i = 0; i < 108000; ++i) {
            t.sizes.push_back(*t.uniform_size);
            t.offsets.push_back(ftyp.size() + 16 + std::uint64_t{i} * *t.uniform_size);
            t.durations.push_back(1001);
        }
        const std::string moov =
            camfx::box("moov", camfx::mvhd(3786912000u, 30000, 108000u * 1001u) + camfx::trak(t, 1));
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << ftyp << camfx::u32(1) << "mdat" << camfx::u64(16 + media);
        out.seekp(static_cast<std::streamoff>(sparse_moov_offset()));
        out << moov;
        return p;
    }();
    return path;
}

constexpr std::size_t kVboxRows = 72000;

const std::string& hour_vbox() {
    static const std::string path = [] {
        const std::string p = (folder() / "hour.vbo").string();
        camfx::write(p, camfx::vbox_log(kVboxRows));
        return p;
    }();
    return path;
}

// The same table as a CSV of the data section, for pandas.
const std::string& hour_vbox_csv() {
    static const std::string path = [] {
        const std::string p = (folder() / "hour.csv").string();
        const std::string log = camfx::vbox_log(kVboxRows);
        std::string data = log.substr(log.find("[data]\r\n") + 8);
        std::string csv = "sats,time,lat,long,velocity,heading,height,vert-vel,RPM,avifileindex,avitime\n";
        csv.reserve(data.size());
        bool space = false;
        for (char c : data) {
            if (c == '\r') continue;
            if (c == ' ') {
                space = true;
                continue;
            }
            if (space && c != '\n') csv += ',';
            space = false;
            csv += c;
        }
        camfx::write(p, csv);
        return p;
    }();
    return path;
}

void BM_GpmfHourTrack(benchmark::State& state) {
    const std::string& path = hour_camera();
    for (auto _ : state) {
        auto t = brimo_gpmf::open(path);
        if (!t || t->payload_count != 3600) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(t);
    }
    bench::budget(state, 0.2);
}
BENCHMARK(BM_GpmfHourTrack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain reference: the file's bytes read whole, the payloads among them.
void BM_HourCameraReadOnly(benchmark::State& state) {
    const std::string& path = hour_camera();
    for (auto _ : state) {
        auto bytes = sys::binio::read_file(path);
        if (!bytes) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_HourCameraReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
VELKOR_RATIO(BM_GpmfHourTrack, BM_HourCameraReadOnly);

void BM_Mp4Sparse4GbBoxes(benchmark::State& state) {
    const std::string& path = sparse_4gb();
    for (auto _ : state) {
        auto m = brimo_mp4::open(path);
        if (!m || m->tracks.size() != 1 || m->tracks[0].samples.size() != 108000)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_Mp4Sparse4GbBoxes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain reference: the movie box's bytes read after a seek over the media, the least any
// reader of its sample tables reads.
void BM_Sparse4GbMoovReadOnly(benchmark::State& state) {
    const std::string& path = sparse_4gb();
    const std::uint64_t at = sparse_moov_offset();
    const std::size_t size = static_cast<std::size_t>(fs::file_size(path) - at);
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(at));
        std::string moov(size, '\0');
        if (!in.read(moov.data(), static_cast<std::streamsize>(size))) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(moov.data());
    }
}
BENCHMARK(BM_Sparse4GbMoovReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
VELKOR_RATIO(BM_Mp4Sparse4GbBoxes, BM_Sparse4GbMoovReadOnly);

void BM_VboxHourLog(benchmark::State& state) {
    const std::string& path = hour_vbox();
    for (auto _ : state) {
        auto log = brimo_vbo::open(path);
        if (!log || log->rel_time.size() != kVboxRows) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(log);
    }
}
BENCHMARK(BM_VboxHourLog)->Unit(benchmark::kMillisecond)->UseRealTime();

// pandas.read_csv of the same table, timed inside Python (best of 3 per iteration).
void BM_VboxHourPandasCsv(benchmark::State& state) {
    const std::string& path = hour_vbox_csv();
    const std::string code =
        "import sys,time,pandas as pd\nbest=1e9\nfor _ in range(3):\n "
        "t=time.perf_counter();pd.read_csv(sys.argv[1]);"
        "best=min(best,time.perf_counter()-t)\nprint(best)";
    bench::python_timed(state, code, {path}, "pandas is not available");
}
BENCHMARK(BM_VboxHourPandasCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

VELKOR_RATIO(BM_VboxHourLog, BM_VboxHourPandasCsv);

}  // namespace
