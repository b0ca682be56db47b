// Opening one hour of 200 channels at 100 Hz in each binary format: a MoTeC file, a WinTAX run of
// 30 segments, a PDS file of 10-second blocks and a Pi Toolbox MAT file of compressed variables.
// Each reader is timed (best of three) against a reference that reads the file's bytes and copies
// the decoded samples into each channel's final vectors the plainest way (std::vector, one loop),
// and against the same copy into vectors whose pages are mapped at once as the readers' are; the
// peak memory of each load is printed by a fresh process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "format_builders.hpp"
#include "formats/dispatch.hpp"
#include "formats/zip.hpp"
#include "system/binio.hpp"

// POSIX leaves this declaration to the program; print_peak_memory hands it on so that the child
// runs in the same environment.
extern char** environ;

namespace {

// The fixtures, the references and the check in run all use these sizes. A fixture already on disk
// is reused by its name alone, so a change here or in a generator takes effect only once the old
// file is removed.
constexpr int kChannels = 200;
constexpr std::uint32_t kSamples = 360'000;  // 1 h at 100 Hz
// Must divide kSamples evenly, or the segments would not add up to the hour: 360 000 / 30 = 12
// 000.
constexpr int kSegments = 30;                // WinTAX laps of 2 min
// Must divide kSamples too: 360 000 / 1000 gives 360 blocks per channel.
constexpr std::uint32_t kBlock = 1000;       // PDS samples per block (10 s)

// A channel's samples in physical units: a slow swing, a faster one and sensor noise, held on a
// 0.01 grid as a logger's resolution would.
struct Signal {
    double amp, f1, f2;
    std::uint64_t rng;
    explicit Signal(int c)
        : amp(50.0 + 3.0 * c), f1(0.001 * (1 + c % 7)), f2(0.05 + 0.01 * (c % 5)), rng(c + 1) {}
    // Each call advances rng, so the noise depends on the number of calls made and not on k: ask
    // for the samples once each and in order to get the same channel again. The shift keeps the
    // top 24 bits, which divided by 2^24 and lowered by 0.5 give noise from -0.5 up to just under
    // 0.5.
    double at(std::uint32_t k) {
        rng = rng * 6364136223846793005ull + 1442695040888963407ull;
        const double noise = static_cast<double>(rng >> 40) / static_cast<double>(1 << 24) - 0.5;
        return std::round((amp * std::sin(k * f1) + 0.1 * amp * std::sin(k * f2) + noise) * 100.0) / 100.0;
    }
};

std::string channel_name(int c) {
    return fmt::format("Chan {:03}", c);
}

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::temp_directory_path() / name;
}

void write_atomically(const std::filesystem::path& path, const std::string& bytes) {
    auto tmp = path;
    tmp += ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::filesystem::rename(tmp, path);
}

// ---- fixtures ----------------------------------------------------------------------------------

// 16-bit channels with two decimals, a few 32-bit and float ones.
std::string motec_path() {
    const auto path = fixture("velkor_bench_motec_200ch_1h.ld");
    if (std::filesystem::exists(path)) return path.string();
    fmtb::LdFile f;
    f.declared = kChannels;
    f.date = "01/05/2024";
    f.time = "10:00:00";
    for (int c = 0; c < kChannels; ++c) {
        fmtb::LdChannel ch;
        ch.name = channel_name(c);
        ch.unit = "bar";
        ch.rate = 100;
        Signal s(c);
        // Channels 19, 39 and so on to 199 are floats, ten in all; of the rest, the ten others
        // ending in 9 take four bytes and the remaining 180 take two.
        if (c % 20 == 19) {
            ch.size = 4;
            ch.type = 3;
            ch.floats.resize(kSamples);
            for (std::uint32_t k = 0; k < kSamples; ++k) ch.floats[k] = static_cast<float>(s.at(k));
        } else {
            ch.size = c % 10 == 9 ? 4 : 2;
            // One decimal keeps the two-byte values in range: channel 198 swings to about 709,
            // stored as 7090. The four-byte channels have room for four decimals.
            ch.decimals = ch.size == 2 ? 1 : 4;
            ch.raw.resize(kSamples);
            const double unit = std::pow(10.0, ch.decimals);
            for (std::uint32_t k = 0; k < kSamples; ++k)
                ch.raw[k] = static_cast<std::int32_t>(std::lround(s.at(k) * unit));
        }
        f.channels.push_back(std::move(ch));
    }
    write_atomically(path, fmtb::make_ld(f));
    return path.string();
}

// A run archive: its header and 30 segments of 2 minutes, each a zip of deflated .sar members.
std::string wintax_path() {
    const auto path = fixture("velkor_bench_wintax_200ch_1h.zip");
    if (std::filesystem::exists(path)) return path.string();
    constexpr std::uint32_t per = kSamples / kSegments;  // 12 000 samples, 120 s
    // One Signal per channel serves all the segments, so its noise runs on from one to the next
    // and the channel is a continuous hour cut in 30.
    std::vector<Signal> signals;
    for (int c = 0; c < kChannels; ++c) signals.emplace_back(c);
    std::vector<fmtb::LapSpec> laps;
    std::vector<fmtb::ZipMember> members;
    for (int s = 0; s < kSegments; ++s) {
        const std::string name = fmt::format("Lap_{}", s + 1);
        laps.push_back({name + "\\cableData.ztx",
                        {{"CronoTime", "120"},
                         {"AbsFreeCountStart", "0"},
                         {"AbsFreeCountEnd", "2400"},
                         {"Lap", std::to_string(s + 1)},
                         {"Abs", std::to_string(s + 1)}}});
        std::vector<fmtb::SarChannel> chans;
        for (int c = 0; c < kChannels; ++c) {
            std::vector<double> v(per);
            // The index counts from the start of the hour, not of the segment: segment 1 begins at
            // sample 12 000.
            for (std::uint32_t k = 0; k < per; ++k) v[k] = signals[c].at(s * per + k);
            chans.push_back({channel_name(c).substr(0, 16), std::move(v)});
        }
        members.push_back({name + "/cableData.ztx", fmtb::make_segment(chans, std::pair{0u, 2400u}, 8)});
    }
    // The header lists every lap, so it can be made only after the loop, and is then put in front
    // of the segments.
    members.insert(members.begin(), fmtb::ZipMember{"RunLapHeader.xml", fmtb::run_lap_header(laps), 8});
    write_atomically(path, fmtb::make_zip(members));
    return path.string();
}

// 16-bit channels in blocks of 10 s, the blocks of all channels interleaved in time order, with a
// scaling record per channel.
std::string pds_path() {
    const auto path = fixture("velkor_bench_pds_200ch_1h.pds");
    if (std::filesystem::exists(path)) return path.string();
    fmtb::PdsFile f;
    for (int c = 0; c < kChannels; ++c) {
        const std::string n = channel_name(c);
        f.names.push_back({std::u16string(n.begin(), n.end()), u"", 2});
    }
    constexpr std::uint32_t blocks = kSamples / kBlock;
    // The block records get their final number before the layout is asked for, because each one
    // will store an absolute file offset into the data behind them.
    f.blocks.resize(std::size_t{blocks} * kChannels);
    const std::size_t tail_off = fmtb::pds_layout(f).tail_off;
    std::string data(std::size_t{kSamples} * kChannels * 2, '\0');
    std::vector<Signal> signals;
    for (int c = 0; c < kChannels; ++c) signals.emplace_back(c);
    std::size_t at = 0;
    for (std::uint32_t j = 0; j < blocks; ++j)
        for (int c = 0; c < kChannels; ++c) {
            fmtb::PdsBlockSpec& b = f.blocks[std::size_t{j} * kChannels + c];
            // Counted in ticks of 100 ns, 100 000 to a sample at 100 Hz: block 3 starts at 300 000
            // 000, which reference_pds turns back into 30 s.
            b.start = std::uint64_t{j} * kBlock * 100'000;
            b.count = kBlock;
            // at counts bytes from the start of the tail. A block is 2000 bytes, so channel 1 has
            // its first block at 2000 and channel 0 its second at 400 000, after one block of
            // every channel.
            b.data = static_cast<std::uint32_t>(tail_off + at);
            b.id = static_cast<std::uint32_t>(c);
            for (std::uint32_t k = 0; k < kBlock; ++k) {
                const auto raw =
                    static_cast<std::int16_t>(std::lround(signals[c].at(j * kBlock + k) * 100.0));
                std::memcpy(data.data() + at + 2 * k, &raw, 2);
            }
            at += 2 * kBlock;
        }
    // The samples must come first in the tail, since the offsets stored above count from its
    // start; the scaling records are appended behind them.
    f.tail = std::move(data);
    for (int c = 0; c < kChannels; ++c)
        f.tail += fmt::format(
            "<PcodeRecord name=\"{}\" dataType=\"Int16\"><mathNode xsi:type=\"BinaryNode\" "
            "mathOperator=\"mult\"><mathNode xsi:type=\"ChannelNode\"/><mathNode xsi:type=\"ConstNode\" "
            "value=\"0.01\"/></mathNode></PcodeRecord>\n",
            channel_name(c));
    write_atomically(path, fmtb::make_pds(f));
    return path.string();
}

// One compressed [time, value] matrix of doubles per channel.
std::string mat_path() {
    const auto path = fixture("velkor_bench_mat_200ch_1h.mat");
    if (std::filesystem::exists(path)) return path.string();
    std::string out = fmtb::mat_header();
    std::string m;
    for (int c = 0; c < kChannels; ++c) {
        Signal s(c);
        const std::string name = fmt::format("c{:03}", c);
        // The data size is 16 bytes a sample, a double for the time and one for the value. The
        // head is made first and the string then grown by that size, to be filled in place.
        m = fmtb::mat_matrix_head(kSamples, 2, name, 9, kSamples * 16);
        const std::size_t at = m.size();
        m.resize(at + std::size_t{kSamples} * 16);
        for (std::uint32_t k = 0; k < kSamples; ++k) {
            // The clock starts at 1000 s instead of 0, so a reader has an offset to remove;
            // reference_mat subtracts the same 1000.
            const double t = 1000.0 + k * 0.01, v = s.at(k);
            std::memcpy(m.data() + at + 8 * k, &t, 8);
            // MAT matrices are stored column by column: all the times come first, and the first
            // value lies 2 880 000 bytes after the first time.
            std::memcpy(m.data() + at + 8 * (kSamples + k), &v, 8);
        }
        const std::string z = fmtb::deflate_stream(m, 1, 15);
        fmtb::Bytes tag(8);
        // The second word is the compressed length, by which reference_mat steps from one variable
        // to the next.
        tag.u32(0, 15).u32(4, static_cast<std::uint32_t>(z.size()));
        out += tag.b + z;
    }
    write_atomically(path, out);
    return path.string();
}

// ---- references --------------------------------------------------------------------------------

// Vectors the plainest way, or as the readers get theirs.
enum class Alloc { Plain, Mapped };
std::vector<double> vec(std::size_t n, Alloc a) {
    // Either way the vector already has n elements, because the copying loops write through data()
    // and never append.
    return a == Alloc::Plain ? std::vector<double>(n) : sys::binio::zeroed_samples(n);
}

// times[c] and values[c] belong to the same channel and have the same length; add keeps the two
// lists in step and takes the vectors over without copying their samples.
struct Converted {
    std::vector<std::vector<double>> times, values;
    void add(std::vector<double> t, std::vector<double> v) {
        times.push_back(std::move(t));
        values.push_back(std::move(v));
    }
};

template <class Raw>
void scaled_copy(const char* src, std::size_t n, double factor, double* out) {
    // src must hold n samples of Raw and out must have room for n doubles. The memcpy is there
    // because a sample's place in the file need not be aligned for its type.
    for (std::size_t k = 0; k < n; ++k) {
        Raw x;
        std::memcpy(&x, src + sizeof(Raw) * k, sizeof(Raw));
        out[k] = static_cast<double>(x) * factor;
    }
}

void times_at(double t0, double rate, double* out, std::size_t n) {
    // Each time is computed from its index and not by adding a step, so rounding does not build
    // up: from 120 s at 100 Hz, sample 250 falls at 122.5 s.
    for (std::size_t k = 0; k < n; ++k) out[k] = t0 + static_cast<double>(k) / rate;
}

Converted reference_motec(const std::string& path, Alloc a) {
    auto bytes = sys::binio::read_file(path);
    const std::string_view b = *bytes;
    Converted out;
    // The channel records form a linked list: the word at 8 gives the first, the word at r + 4 the
    // next, and 0 ends it.
    for (std::uint32_t r = sys::binio::le32(b, 8); r != 0; r = sys::binio::le32(b, r + 4)) {
        const std::uint32_t data = sys::binio::le32(b, r + 8), n = sys::binio::le32(b, r + 12);
        // The decimals written by motec_path are undone here: 1 gives a factor of 0.1, so a raw
        // 253 becomes 25.3.
        const double factor = std::pow(10.0, -sys::binio::le16(b, r + 30));
        auto v = vec(n, a), t = vec(n, a);
        // The sample width decides first; the byte at r + 101 is looked at only for wider samples,
        // to tell integers from floats.
        if (sys::binio::le16(b, r + 20) == 2)
            scaled_copy<std::int16_t>(b.data() + data, n, factor, v.data());
        else if (b[r + 101] == 1)
            scaled_copy<std::int32_t>(b.data() + data, n, factor, v.data());
        else
            scaled_copy<float>(b.data() + data, n, factor, v.data());
        // The start and the rate are fixed to what the fixture holds, not read from the record.
        times_at(0.0, 100.0, t.data(), n);
        out.add(std::move(t), std::move(v));
    }
    return out;
}

// Each segment's members inflated in turn and laid after the previous segments' samples.
Converted reference_wintax(const std::string& path, Alloc a) {
    auto bytes = sys::binio::read_file(path);
    auto dir = formats::zip::read_central_directory(*bytes);
    Converted out;
    // Full-length vectors are made at the start, since each segment fills only a thirtieth of
    // every channel.
    for (int c = 0; c < kChannels; ++c) out.add(vec(kSamples, a), vec(kSamples, a));
    // Two buffers are needed: the segment's view is still being read while its members are
    // unpacked one by one into the second.
    std::string scratch, inner;
    std::size_t seg = 0;
    for (const formats::zip::ZipEntry& e : *dir) {
        if (!e.name.ends_with("cableData.ztx")) continue;
        auto s = formats::zip::member_view(*bytes, e, scratch);
        auto sdir = formats::zip::read_central_directory(*s);
        // The position among the .sar members is taken as the channel number, so each segment must
        // list its channels in the same order.
        int c = 0;
        for (const formats::zip::ZipEntry& m : *sdir) {
            if (!m.name.ends_with(".sar")) continue;
            auto d = formats::zip::member_view(*s, m, inner);
            // The start is the segment number times this member's own length, which needs segments
            // of equal length: segment 3 starts at sample 36 000 and at 360 s.
            const std::size_t n = d->size() / 8, at = seg * n;
            std::memcpy(out.values[c].data() + at, d->data(), n * 8);
            times_at(120.0 * static_cast<double>(seg), 100.0, out.times[c].data() + at, n);
            ++c;
        }
        // Counted only for segments, so that the run header, skipped above, does not shift the
        // samples.
        ++seg;
    }
    return out;
}

Converted reference_pds(const std::string& path, Alloc a) {
    auto bytes = sys::binio::read_file(path);
    const std::string_view b = *bytes;
    Converted out;
    for (int c = 0; c < kChannels; ++c) out.add(vec(kSamples, a), vec(kSamples, a));
    const std::uint64_t index = sys::binio::le64(b, 144 + 32 + 16),
                        blocks = sys::binio::le64(b, 144 + 32 + 8);
    // The next free sample of each channel. Blocks of all channels alternate in the file, so each
    // channel has to remember where its own last block ended.
    std::vector<std::size_t> filled(kChannels, 0);
    for (std::uint64_t j = 0; j < blocks; ++j) {
        // Records repeat every 64 bytes, but the fields read here lie from B + 16 to B + 71, so B
        // is a base for the offsets and not the first byte of a record's fields.
        const std::size_t B = index + 64 * j;
        const std::uint32_t id = sys::binio::le32(b, B + 68), n = sys::binio::le32(b, B + 28);
        const double t0 = static_cast<double>(sys::binio::le64(b, B + 16)) * 1e-7;
        std::size_t& at = filled[id];
        scaled_copy<std::int16_t>(b.data() + sys::binio::le32(b, B + 56), n, 0.01,
                                  out.values[id].data() + at);
        times_at(t0, 100.0, out.times[id].data() + at, n);
        // Moved on only after both the values and the times are written, as both use the old
        // position; at is a reference, so this updates filled.
        at += n;
    }
    return out;
}

Converted reference_mat(const std::string& path, Alloc a) {
    auto bytes = sys::binio::read_file(path);
    const std::string_view b = *bytes;
    Converted out;
    // One decompressor serves every variable, so its setup is paid once per load; it has to be
    // freed by hand after the loop.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::string m(48 + std::size_t{kSamples} * 16, '\0');
    // Variables start after the 128-byte file header, each with an 8-byte tag before its
    // compressed bytes; the walk ends when no whole tag is left.
    for (std::size_t off = 128; off + 8 <= b.size();) {
        const std::uint32_t size = sys::binio::le32(b, off + 4);
        libdeflate_zlib_decompress(d, b.data() + off + 8, size, m.data(), m.size(), nullptr);
        auto t = vec(kSamples, a), v = vec(kSamples, a);
        std::memcpy(t.data(), m.data() + 56, kSamples * 8);
        std::memcpy(v.data(), m.data() + 56 + kSamples * 8, kSamples * 8);
        for (double& x : t) x -= 1000.0;
        out.add(std::move(t), std::move(v));
        off += 8 + size;
    }
    libdeflate_free_decompressor(d);
    return out;
}

// ---- the runs ----------------------------------------------------------------------------------

template <class F>
double best_seconds(F&& f, int runs) {
    // The fastest run is kept, as other load on the machine can only add time. DoNotOptimize keeps
    // the compiler from dropping work whose result is not used.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The peak memory of one load, printed by a fresh process of this program (bench/main.cpp).
void print_peak_memory(const std::string& path) {
    // The child writes to the same stdout, so text still held in this process's buffer would
    // otherwise come out after the child's line.
    std::fflush(stdout);
    const std::string arg = "--peak-load=" + path;
    char* argv[] = {const_cast<char*>("velkor_bench"), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    // On Linux this path leads to the running program itself. A new process is needed because the
    // peak of this one already includes the fixtures and the references. If it cannot be started,
    // the figure is simply not printed.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    // Waiting lets the child finish its load before the next benchmark starts, so the two do not
    // compete for memory and time.
    waitpid(pid, &status, 0);
}

template <class Reader, class Reference>
void run(benchmark::State& state, const std::string& path, Reader&& reader, Reference&& reference) {
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    // Both references run before the reader's loop and outside its timing, and again each time the
    // library calls the benchmark.
    const double plain = best_seconds([&] { return reference(path, Alloc::Plain); }, 3);
    const double mapped = best_seconds([&] { return reference(path, Alloc::Mapped); }, 3);
    double total = 0, best = 1e300;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The clock is read right after the load, so the check below and the freeing of the
        // recording stay out of s.
        auto rec = reader(path);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total += s;
        best = std::min(best, s);
        // The order matters: a failed load has no channels to look at, and channels[0] is reached
        // only once the count is known to be 200.
        if (!rec || rec->channels.size() != kChannels || rec->channels[0].values.size() != kSamples)
            state.SkipWithError(rec ? "wrong channel or sample count" : rec.error().c_str());
        benchmark::DoNotOptimize(rec);
    }
    const double mean = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    // Best against best: on a shared machine the slowest runs measure the neighbours.
    state.counters["vs_plain_copy"] = best / plain;
    // Below 1 the reader beats the copy: a best of 0.6 s against 0.4 s gives 1.5.
    state.counters["vs_mapped_copy"] = best / mapped;
    // Goes to stderr, apart from the report that the library prints on stdout by default.
    std::fprintf(stderr,
                 "%s (%.0f MB): reader best %.3f s (mean %.3f s); plain copy best %.3f s, ratio %.2f; copy "
                 "into mapped vectors best %.3f s, ratio %.2f\n",
                 std::filesystem::path(path).filename().c_str(), bytes / 1e6, best, mean, plain, best / plain,
                 mapped, best / mapped);
    // Google Benchmark may call a benchmark more than once while it settles its iterations.
    static std::set<std::string> printed;
    // insert reports true only the first time a path is seen, so each format gets one memory line.
    if (printed.insert(path).second) print_peak_memory(path);
}

void BM_OpenMotec(benchmark::State& state) {
    // The path is worked out before run is entered, so writing a fixture for the first time is not
    // measured. All four benchmarks use the same load_session_file; only the file and the
    // reference differ.
    run(state, motec_path(), formats::load_session_file, reference_motec);
}
// Three iterations give the reader as many tries as run gives each reference, so the best times
// compare like with like.
BENCHMARK(BM_OpenMotec)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenWintax(benchmark::State& state) {
    run(state, wintax_path(), formats::load_session_file, reference_wintax);
}
BENCHMARK(BM_OpenWintax)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenPds(benchmark::State& state) {
    run(state, pds_path(), formats::load_session_file, reference_pds);
}
BENCHMARK(BM_OpenPds)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenMat(benchmark::State& state) {
    run(state, mat_path(), formats::load_session_file, reference_mat);
}
BENCHMARK(BM_OpenMat)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
