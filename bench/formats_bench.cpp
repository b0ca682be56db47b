// Opening a 200-channel, one-hour, 100 Hz MoTeC file and a WinTAX run of the same size, against a
// reference that only reads the file's bytes and converts the samples into channel vectors.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/motec.hpp"
#include "formats/wintax.hpp"
#include "formats/zip.hpp"
#include "system/binio.hpp"

namespace {

constexpr int kChannels = 200;
constexpr std::uint32_t kSamples = 360'000;  // 1 h at 100 Hz

template <class T>
void put(std::string& b, std::size_t off, T v) {
    if (b.size() < off + sizeof v) b.resize(off + sizeof v, '\0');
    std::memcpy(b.data() + off, &v, sizeof v);
}

void write_atomically(const std::filesystem::path& path, const std::string& bytes) {
    auto tmp = path;
    tmp += ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::filesystem::rename(tmp, path);
}

std::string motec_path() {
    auto path = std::filesystem::temp_directory_path() / "velkor_bench_200ch_1h_100hz.ld";
    if (std::filesystem::exists(path)) return path.string();
    const std::size_t first = 2000, rec = 124;
    const std::size_t data0 = first + rec * kChannels;
    std::string b(data0 + std::size_t{kChannels} * kSamples * 2, '\0');
    put<std::uint32_t>(b, 0, 64);
    put<std::uint32_t>(b, 8, first);
    put<std::uint32_t>(b, 12, static_cast<std::uint32_t>(data0));
    put<std::uint16_t>(b, 86, kChannels);
    std::memcpy(b.data() + 94, "01/05/2024", 10);
    std::memcpy(b.data() + 126, "10:00:00", 8);
    for (int c = 0; c < kChannels; ++c) {
        const std::size_t r = first + rec * c;
        const std::size_t data = data0 + std::size_t{kSamples} * 2 * c;
        put<std::uint32_t>(b, r, c == 0 ? 0 : static_cast<std::uint32_t>(r - rec));
        put<std::uint32_t>(b, r + 4, c + 1 < kChannels ? static_cast<std::uint32_t>(r + rec) : 0);
        put<std::uint32_t>(b, r + 8, static_cast<std::uint32_t>(data));
        put<std::uint32_t>(b, r + 12, kSamples);
        put<std::uint16_t>(b, r + 20, 2);
        put<std::uint16_t>(b, r + 22, 100);
        put<std::int16_t>(b, r + 26, 1);
        put<std::int16_t>(b, r + 28, 1);
        put<std::int16_t>(b, r + 30, 2);
        const std::string name = fmt::format("ch{:03}", c);
        std::memcpy(b.data() + r + 32, name.data(), name.size());
        std::memcpy(b.data() + r + 64, "bar", 3);
        b[r + 101] = 1;
        for (std::uint32_t k = 0; k < kSamples; ++k)
            put<std::int16_t>(b, data + 2 * k,
                              static_cast<std::int16_t>(std::sin(k * 0.001 * (c + 1)) * 30000));
    }
    write_atomically(path, b);
    return path.string();
}

// A single-segment WinTAX file: index.seu, dltable.t04 and one stored .sar member per channel.
std::string wintax_path() {
    auto path = std::filesystem::temp_directory_path() / "velkor_bench_200ch_1h_100hz.ztx";
    if (std::filesystem::exists(path)) return path.string();
    struct Member {
        std::string name, data;
    };
    std::vector<Member> members;
    // 3600 s at 20 frames/s: counters 0 .. 72 000, segment seconds 3600.05.
    std::string seu(12, '\0');
    put<std::uint32_t>(seu, 8, 72'000);
    members.push_back({"index.seu", seu});
    std::string dl(8 + 12 + 24 * kChannels, '\0');
    auto be16 = [&](std::size_t off, std::uint16_t v) {
        put<std::uint16_t>(dl, off, static_cast<std::uint16_t>(v >> 8 | v << 8));
    };
    auto be32 = [&](std::size_t off, std::uint32_t v) { put<std::uint32_t>(dl, off, __builtin_bswap32(v)); };
    be16(2, 1);
    be32(4, static_cast<std::uint32_t>(dl.size()));
    be32(8, 24 * kChannels);
    be32(12, 20);
    be16(16, 4);
    for (int c = 0; c < kChannels; ++c) {
        const std::string name = fmt::format("ch{:03}", c);
        std::memcpy(dl.data() + 20 + 24 * c, name.data(), name.size());
    }
    members.push_back({"dltable.t04", dl});
    for (int c = 0; c < kChannels; ++c) {
        std::string d(std::size_t{kSamples} * 8, '\0');
        for (std::uint32_t k = 0; k < kSamples; ++k)
            put<double>(d, 8 * k, std::sin(k * 0.001 * (c + 1)) * 300.0);
        members.push_back({fmt::format("ch{:03}.sar", c), std::move(d)});
    }
    std::string out, central;
    for (const Member& m : members) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        std::string local(30, '\0');
        put<std::uint32_t>(local, 0, 0x04034B50);
        put<std::uint32_t>(local, 18, static_cast<std::uint32_t>(m.data.size()));
        put<std::uint32_t>(local, 22, static_cast<std::uint32_t>(m.data.size()));
        put<std::uint16_t>(local, 26, static_cast<std::uint16_t>(m.name.size()));
        out += local + m.name + m.data;
        std::string c(46, '\0');
        put<std::uint32_t>(c, 0, 0x02014B50);
        put<std::uint32_t>(c, 20, static_cast<std::uint32_t>(m.data.size()));
        put<std::uint32_t>(c, 24, static_cast<std::uint32_t>(m.data.size()));
        put<std::uint16_t>(c, 28, static_cast<std::uint16_t>(m.name.size()));
        put<std::uint32_t>(c, 42, offset);
        central += c + m.name;
    }
    std::string eocd(22, '\0');
    put<std::uint32_t>(eocd, 0, 0x06054B50);
    put<std::uint16_t>(eocd, 8, static_cast<std::uint16_t>(members.size()));
    put<std::uint16_t>(eocd, 10, static_cast<std::uint16_t>(members.size()));
    put<std::uint32_t>(eocd, 12, static_cast<std::uint32_t>(central.size()));
    put<std::uint32_t>(eocd, 16, static_cast<std::uint32_t>(out.size()));
    out += central + eocd;
    write_atomically(path, out);
    return path.string();
}

struct Converted {
    std::vector<std::vector<double>> times, values;
};

// Reference: the file's bytes read whole, then every channel's samples converted to f64 with its
// own time vector.
Converted reference_motec(const std::string& path) {
    auto bytes = binio::read_file(path);
    const std::string_view b = *bytes;
    Converted out;
    std::uint32_t r = binio::le32(b, 8);
    while (true) {
        const std::uint32_t data = binio::le32(b, r + 8), n = binio::le32(b, r + 12);
        std::vector<double> v(n), t(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            std::int16_t x;
            std::memcpy(&x, b.data() + data + 2 * k, 2);
            v[k] = x * 0.01;
            t[k] = k / 100.0;
        }
        out.values.push_back(std::move(v));
        out.times.push_back(std::move(t));
        const std::uint32_t next = binio::le32(b, r + 4);
        if (next == 0) break;
        r = next;
    }
    return out;
}

Converted reference_wintax(const std::string& path) {
    auto bytes = binio::read_file(path);
    auto dir = zip::read_central_directory(*bytes);
    Converted out;
    std::string scratch;
    for (const zip::ZipEntry& e : *dir) {
        if (!e.name.ends_with(".sar")) continue;
        auto d = zip::member_view(*bytes, e, scratch);
        const std::size_t n = d->size() / 8;
        std::vector<double> v(n), t(n);
        std::memcpy(v.data(), d->data(), n * 8);
        for (std::size_t k = 0; k < n; ++k) t[k] = k / 100.0;
        out.values.push_back(std::move(v));
        out.times.push_back(std::move(t));
    }
    return out;
}

template <class F>
double best_seconds(F&& f, int runs) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

template <class Reader, class Reference>
void run(benchmark::State& state, const std::string& path, Reader&& reader, Reference&& reference) {
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    const double ref = best_seconds(reference, 3);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto rec = reader(path);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!rec || rec->channels.size() != kChannels || rec->channels[0].values.size() != kSamples)
            state.SkipWithError(rec ? "wrong channel count" : rec.error().c_str());
        benchmark::DoNotOptimize(rec);
    }
    const double mean = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["reader_MBps"] = bytes / mean / 1e6;
    state.counters["reference_MBps"] = bytes / ref / 1e6;
    state.counters["vs_reference"] = mean / ref;
    std::fprintf(stderr, "%s: reader %.3f s, reference %.3f s, ratio %.2f\n", path.c_str(), mean, ref,
                 mean / ref);
}

void BM_OpenMotec(benchmark::State& state) {
    const std::string path = motec_path();
    run(
        state, path, [](const std::string& p) { return motec::read_motec_ld(p); },
        [&] { return reference_motec(path); });
}
BENCHMARK(BM_OpenMotec)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OpenWintax(benchmark::State& state) {
    const std::string path = wintax_path();
    run(
        state, path, [](const std::string& p) { return wintax::read_wintax_run(p); },
        [&] { return reference_wintax(path); });
}
BENCHMARK(BM_OpenWintax)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
