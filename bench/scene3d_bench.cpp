// 3D scenes: loading a generated 1 M-gaussian 3DGS PLY (17 floats a gaussian, 68 MB) against a
// plain read of its bytes, with the peak memory of a load printed by a fresh process; and the
// far-to-near counting sort of 2.5 M candidates on one core against one pass that only computes
// their depths, and against a comparison sort of the same keys.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <vector>

#include "ratio.hpp"
#include "scene3d/splat.hpp"
#include "scene3d/splat_order.hpp"
#include "support/scene_files.hpp"

// Times splat loading against a plain read of the same file, and depth ordering against both a
// bare depth pass and a stable comparison sort. The load benchmarks share the PLY that ply_path()
// makes or finds in the temp directory, and the ordering benchmarks share the one seeded input of
// sort_input(). Both are function-local statics built on first use, and each benchmark fetches its
// input before its loop, so making it is not timed. After its own loop the load benchmark starts
// this executable again as a child to report peak memory.
extern char** environ;

namespace {

constexpr std::size_t kGaussians = 1'000'000;
constexpr std::size_t kCandidates = 2'500'000;

const std::filesystem::path& ply_path() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "velkor_bench_1m_gaussians.ply";
        // 17 floats of 4 bytes make 68 bytes a gaussian, so 68,000,000 bytes follow the header.
        // The size is the only thing compared: a kept file of this size is reused whatever it
        // holds.
        const std::uintmax_t want = scene_files::ply_header(kGaussians).size() + kGaussians * 68;
        std::error_code ec;
        // For a missing file this overload returns the largest uintmax_t instead of throwing,
        // which differs from `want`, so the file gets written.
        if (std::filesystem::file_size(p, ec) != want) {
            // Written under another name and renamed once complete, so an interrupted write leaves
            // no partial file under the final name.
            auto tmp = p;
            tmp += ".tmp";
            scene_files::write_big_ply(tmp, kGaussians);
            std::filesystem::rename(tmp, p);
        }
        return p;
    }();
    return path;
}

void print_peak_memory(const std::filesystem::path& path) {
    static bool printed = false;
    if (printed) return;
    // Set before the spawn, so a failed start is not tried again in this process.
    printed = true;
    // Pushes out what is buffered here first, so the child's lines come after it.
    std::fflush(stdout);
    const std::string arg = "--peak-load=" + path.string();
    char* argv[] = {const_cast<char*>("velkor_bench"), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    // A fresh process, because this one's peak already includes whatever earlier benchmarks held.
    // /proc/self/exe picks the program; argv[0] is only the name it is shown under.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    // Waiting keeps the child from competing with the next benchmark for processor and memory, and
    // reaps it.
    waitpid(pid, &status, 0);
}

void BM_LoadPly1M(benchmark::State& state) {
    const auto& path = ply_path();
    for (auto _ : state) {
        auto scene = scene3d::splat::load_splat_file(path, scene3d::splat::kLoaderBudget);
        if (!scene || scene->size() != kGaussians)
            state.SkipWithError(scene ? "wrong gaussian count" : scene.error().c_str());
        // The scene dies at the end of each iteration, so freeing it is part of the measured time.
        benchmark::DoNotOptimize(scene);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(path)) * state.iterations());
    print_peak_memory(path);
}
BENCHMARK(BM_LoadPly1M)->Unit(benchmark::kMillisecond)->Iterations(10);

// The file's bytes read into one vector, nothing decoded.
void BM_ReadPlyPlain(benchmark::State& state) {
    const auto& path = ply_path();
    for (auto _ : state) {
        std::ifstream f(path, std::ios::binary);
        // Allocating and zero-filling the buffer happens in every iteration, so it counts in the
        // reference too.
        std::vector<char> bytes(std::filesystem::file_size(path));
        f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(path)) * state.iterations());
}
BENCHMARK(BM_ReadPlyPlain)->Unit(benchmark::kMillisecond)->Iterations(10);
VELKOR_RATIO(BM_LoadPly1M, BM_ReadPlyPlain);

struct SortInput {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::uint32_t> candidates;
    // Depth is the dot product with this vector. Its squared length is 0.09 + 0.64 + 0.2704 =
    // 1.0004, and a positive scale would not change the order anyway.
    std::array<double, 3> dir{0.3, 0.8, 0.52};
};

const SortInput& sort_input() {
    static const SortInput in = [] {
        SortInput s;
        // The fixed seed gives every run of a build the same positions and the same shuffle.
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> u(-200, 200);
        s.positions.resize(kCandidates);
        // A flat slab: ±200 on two axes and ±20 on the third. Braces evaluate left to right, so
        // the draws keep a fixed order.
        for (auto& p : s.positions) p = {u(rng), u(rng), u(rng) * 0.1f};
        s.candidates.resize(kCandidates);
        std::iota(s.candidates.begin(), s.candidates.end(), 0u);
        // Each index appears once, in random order, so reading positions through the candidates
        // jumps about in memory instead of running straight through.
        std::shuffle(s.candidates.begin(), s.candidates.end(), rng);
        return s;
    }();
    return in;
}

void BM_DepthSort2_5M(benchmark::State& state) {
    const SortInput& in = sort_input();
    for (auto _ : state) {
        auto perm = scene3d::splat_window::depth_permutation(in.positions, in.candidates, in.dir);
        // Gathering the candidates through the permutation is timed as well, since the result
        // wanted is the ordered candidates themselves.
        auto order = scene3d::splat_window::gather_indices(in.candidates, perm);
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(kCandidates) * state.iterations());
}
BENCHMARK(BM_DepthSort2_5M)->Unit(benchmark::kMillisecond);

// One pass: each candidate's depth, nothing ordered.
void BM_DepthsOnly2_5M(benchmark::State& state) {
    const SortInput& in = sort_input();
    // Allocated once outside the loop, so the pass pays for arithmetic and memory access, not for
    // allocation.
    std::vector<float> depth(kCandidates);
    for (auto _ : state) {
        for (std::size_t j = 0; j < kCandidates; ++j) {
            const auto& p = in.positions[in.candidates[j]];
            depth[j] = static_cast<float>(p[0] * in.dir[0] + p[1] * in.dir[1] + p[2] * in.dir[2]);
        }
        benchmark::DoNotOptimize(depth.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(kCandidates) * state.iterations());
}
BENCHMARK(BM_DepthsOnly2_5M)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_DepthSort2_5M, BM_DepthsOnly2_5M);

// The same order by a comparison sort of the depths.
void BM_DepthStableSort2_5M(benchmark::State& state) {
    const SortInput& in = sort_input();
    std::vector<float> depth(kCandidates);
    std::vector<std::uint32_t> perm(kCandidates);
    for (auto _ : state) {
        for (std::size_t j = 0; j < kCandidates; ++j) {
            const auto& p = in.positions[in.candidates[j]];
            depth[j] = static_cast<float>(p[0] * in.dir[0] + p[1] * in.dir[1] + p[2] * in.dir[2]);
        }
        // Refilled every iteration; otherwise the second sort would start from an already sorted
        // order. The entries are slots in the candidate list, not gaussian indices.
        std::iota(perm.begin(), perm.end(), 0u);
        // Greater-than puts the farthest first, and ties keep their candidate order: depths 3, 7,
        // 3 give the slots 1, 0, 2.
        std::stable_sort(perm.begin(), perm.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return depth[a] > depth[b]; });
        benchmark::DoNotOptimize(perm.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(kCandidates) * state.iterations());
}
BENCHMARK(BM_DepthStableSort2_5M)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_DepthSort2_5M, BM_DepthStableSort2_5M);

}  // namespace
