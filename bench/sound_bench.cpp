// The engine-speed estimate over whole sound tracks: 30 min and 2 h of engine-like sound at
// 22 050 Hz, with the time, the peak memory the run adds and its speed against real time. The
// reference runs only the spectra the estimate needs (one Hann FFT every 0.05 s), its floor.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <string>

#include "analysis/spectral.hpp"
#include "ratio.hpp"
#include "sound/audio_pcm.hpp"
#include "sound/spectre_son.hpp"
#include "support/resident.hpp"
#include "system/platform.hpp"

namespace {

// Two minutes of engine (40 → 120 → 40 Hz, harmonics 1 … 6 at 1/h) repeated to `seconds`.
const sound::audio_pcm::Pcm& track(double seconds) {
    // Tracks are kept for the whole run by exact length. A map's nodes do not move, so references
    // returned earlier stay valid when another length is added.
    static std::map<double, sound::audio_pcm::Pcm> made;
    auto it = made.find(seconds);
    if (it != made.end()) return it->second;
    constexpr std::size_t R = 22050;
    std::vector<std::int16_t> pattern(120 * R);
    double phase = 0.0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const double t = static_cast<double>(i) / R;
        // A triangle over the 120 s: 40 Hz at 0 s, 80 Hz at 30 s, 120 Hz at 60 s and 80 Hz again
        // at 90 s.
        const double f = t < 60.0 ? 40.0 + 80.0 * t / 60.0 : 120.0 - 80.0 * (t - 60.0) / 60.0;
        // The phase is summed sample by sample because the frequency changes; the sine of the
        // current frequency times t would sweep at a different rate.
        phase += 2.0 * std::numbers::pi * f / R;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
        // 2.45 is 1 + 1/2 + … + 1/6, the most the harmonics can sum to, so the sound stays within
        // 0.3 of full scale, about ±9830. The added term is a repeatable noise from -100 to 99,
        // and the total stays well inside 16 bits.
        pattern[i] =
            static_cast<std::int16_t>(std::lround(0.3 * v / 2.45 * 32767.0 + ((i * 7919) % 200) - 100.0));
    }
    sound::audio_pcm::Pcm p;
    p.path = "bench.mp4";
    const auto n = static_cast<std::size_t>(seconds * R);
    // Reserved at the final length, so the appends below never reallocate.
    p.samples.reserve(n);
    // Whole patterns are appended and the last is cut to what remains: 1800 s takes 15 whole ones,
    // 7200 s takes 60.
    while (p.samples.size() < n)
        p.samples.insert(
            p.samples.end(), pattern.begin(),
            pattern.begin() + static_cast<std::ptrdiff_t>(std::min(pattern.size(), n - p.samples.size())));
    return made.emplace(seconds, std::move(p)).first->second;
}

void run_estimate(benchmark::State& state, double seconds) {
    // Fetched before the loop, so making the track is neither timed nor counted in the added
    // memory.
    const sound::audio_pcm::Pcm& pcm = track(seconds);
    double peak_mb = 0.0;
    for (auto _ : state) {
        // Restarted in each iteration, so the growth read below belongs to this estimate alone;
        // the largest over the iterations is reported.
        const double base = bench::reset_peak();
        auto t = sound::spectre_son::extract_frequencies(pcm, 2048, 30.0, 300.0, 0.2);
        peak_mb = std::max(peak_mb, bench::peak_growth_mib(base));
        benchmark::DoNotOptimize(t);
    }
    state.counters["peak_added_MB"] = peak_mb;
    // Seconds of sound handled, divided by the measured time: two passes over 1800 s in 4 s would
    // show 900.
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void run_spectra(benchmark::State& state, double seconds) {
    const sound::audio_pcm::Pcm& pcm = track(seconds);
    // One spectrum every 0.05 s: 36,000 for 30 min and 144,000 for 2 h.
    const std::size_t steps = static_cast<std::size_t>(seconds / 0.05);
    for (auto _ : state) {
        // The transform and its buffers are built once an iteration and reused by every step, so
        // their cost is spread over the whole track.
        analysis::spectral::MagnitudeSpectra spectra(2048, analysis::spectral::window_hann);
        std::vector<double> w(2048);
        std::vector<float> s(1024);
        double sum = 0.0;
        // Steps whose window or spectrum is refused are skipped. Summing one bin gives each
        // spectrum a use, so the work cannot be optimized away.
        for (std::size_t j = 0; j < steps; ++j)
            if (pcm.window_into(0.05 * static_cast<double>(j), w) && spectra.run(w, s)) sum += s[3];
        benchmark::DoNotOptimize(sum);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One plain function per length, so each has its own name to register and to pass to VELKOR_RATIO.
void BM_SoundEstimate30min(benchmark::State& state) {
    run_estimate(state, 1800.0);
}
void BM_SoundSpectraOnly30min(benchmark::State& state) {
    run_spectra(state, 1800.0);
}
void BM_SoundEstimate2h(benchmark::State& state) {
    run_estimate(state, 7200.0);
}
void BM_SoundSpectraOnly2h(benchmark::State& state) {
    run_spectra(state, 7200.0);
}
BENCHMARK(BM_SoundEstimate30min)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SoundSpectraOnly30min)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SoundEstimate2h)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SoundSpectraOnly2h)->Unit(benchmark::kMillisecond)->Iterations(1);
VELKOR_RATIO(BM_SoundEstimate30min, BM_SoundSpectraOnly30min);
VELKOR_RATIO(BM_SoundEstimate2h, BM_SoundSpectraOnly2h);

}  // namespace

// The sound track's extraction to 22 050 Hz mono PCM, from 10 min and 3 h clips of 48 kHz
// stereo AAC beside a tiny picture, against ffmpeg decoding the same track to the same PCM on a
// pipe read by a tight loop. Counters: the peak memory the extraction adds to this process
// against the PCM's size ("peak_per_pcm"), and the reference child's own resident peak.
namespace {

namespace fs = std::filesystem;

// Made once into a folder kept between runs (3 h of AAC take minutes to encode).
const fs::path* sound_clip(int seconds) {
    // An empty optional records a failed attempt, so later benchmarks of this run get null at once
    // instead of encoding again.
    static std::map<int, std::optional<fs::path>> made;
    auto it = made.find(seconds);
    if (it != made.end()) return it->second ? &*it->second : nullptr;
    const fs::path dir = fs::temp_directory_path() / "velkor-sound-bench";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path path = dir / fmt::format("engine_{}s.mp4", seconds);
    // Only existence is checked, and the name carries only the length: a change to the recipe
    // below takes effect once the kept clip is deleted.
    if (!fs::exists(path, ec)) {
        // The process id keeps two runs from writing the same partial file, and the final name
        // appears only after ffmpeg has succeeded.
        const fs::path part = dir / fmt::format("engine_{}s.{}.part.mp4", seconds, ::getpid());
        // Two tones with a slow vibrato and noise, left and right apart.
        const std::string sound = fmt::format(
            "sine=frequency=180:sample_rate=48000:duration={0}[a];sine=frequency=523:sample_rate=48000:"
            "duration={0}[b];anoisesrc=sample_rate=48000:amplitude=0.05:duration={0}[n];"
            "[a][n]amix=inputs=2[l];[l][b]amerge=inputs=2,vibrato=f=0.5:d=0.3[out]",
            seconds);
        const auto t0 = std::chrono::steady_clock::now();
        auto r =
            sys::platform::run_program({"/usr/bin/ffmpeg",
                                        "-nostdin",
                                        "-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        fmt::format("color=c=gray:size=64x48:rate=2:duration={}", seconds),
                                        "-filter_complex",
                                        sound,
                                        "-map",
                                        "0:v",
                                        "-map",
                                        "[out]",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-c:a",
                                        "aac",
                                        "-b:a",
                                        "128k",
                                        "-ac",
                                        "2",
                                        part.string()},
                                       {.timeout = std::chrono::milliseconds(1800000)});
        // Covers both a program that gave no result and one that exited with an error. The partial
        // file is removed, so a later run starts over.
        if (!r || r->exit_code != 0) {
            fs::remove(part, ec);
            made[seconds] = std::nullopt;
            return nullptr;
        }
        fs::rename(part, path, ec);
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        fmt::print(stderr, "made {} in {:.1f} s (load {:.1f} {:.1f} {:.1f})\n", path.string(),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), load[0],
                   load[1], load[2]);
    }
    // The address of the path inside the map, which stays valid as other lengths are added.
    return &*(made[seconds] = path);
}

void BM_SoundExtract(benchmark::State& state, int seconds) {
    const fs::path* clip = sound_clip(seconds);
    if (!clip) return state.SkipWithError("the clip could not be made");
    // The decoder's first load of its program and libraries belongs to no track: done once on a
    // short clip.
    if (const fs::path* warm = sound_clip(5)) {
        // The messages are not read, but rx is named so that the receiving end lives as long as
        // the decode.
        auto [tx, rx] = sys::jobs::channel<sound::audio_pcm::PcmMessage>();
        (void)sound::audio_pcm::decode_pcm(*warm, tx);
    }
    double peak = 0.0, pcm_mib = 0.0;
    for (auto _ : state) {
        // Taken after the warm-up, so what the first load left resident is not charged to this
        // clip.
        const double base = bench::reset_peak();
        auto [tx, rx] = sys::jobs::channel<sound::audio_pcm::PcmMessage>();
        auto pcm = sound::audio_pcm::decode_pcm(*clip, tx);
        if (!pcm) return state.SkipWithError(pcm.error().now().c_str());
        // Read while `pcm` is still alive, so the growth includes the samples themselves.
        peak = std::max(peak, bench::peak_growth_mib(base));
        // Two bytes a sample: 10 min is 600 × 22,050 × 2 = 26,460,000 bytes, about 25.2 MiB.
        pcm_mib = static_cast<double>(pcm->samples.size() * 2) / (1 << 20);
        state.counters["samples"] = static_cast<double>(pcm->samples.size());
    }
    state.counters["pcm_MiB"] = pcm_mib;
    state.counters["peak_MiB"] = peak;
    // Near 1 means the extraction needed little beyond its own result; the test avoids dividing by
    // zero when no samples came.
    state.counters["peak_per_pcm"] = pcm_mib > 0 ? peak / pcm_mib : 0.0;
}

// The VmHWM line of a /proc status file in MiB; 0 when it cannot be read.
double vm_hwm_mib(const std::string& status) {
    std::ifstream f(status);
    std::string line;
    // rfind from position 0 tests only the start of the line. atof skips the blanks and stops at
    // the unit, so "51200 kB" gives 50 MiB.
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}

void BM_SoundFfmpegPcm(benchmark::State& state, int seconds) {
    const fs::path* clip = sound_clip(seconds);
    if (!clip) return state.SkipWithError("the clip could not be made");
    // The same 1 MiB as the pipe size asked for below, so one read can empty a full pipe.
    std::vector<char> buffer(1 << 20);
    double child_peak = 0.0;
    for (auto _ : state) {
        // The output is raw 16-bit mono at 22,050 Hz with the picture dropped. The "file:" prefix
        // keeps ffmpeg from reading a colon in the path as a protocol. With stderr not piped,
        // there is no second pipe left unread that could fill and stall the child.
        auto child = sys::platform::Child::start(
            {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + fs::absolute(*clip).string(),
             "-vn", "-ac", "1", "-ar", "22050", "-f", "s16le", "-"},
            {.pipe_stderr = false, .stdout_pipe_bytes = 1 << 20});
        if (!child) return state.SkipWithError("ffmpeg does not start");
        std::size_t bytes = 0;
        // Has to be read before the child is waited for, as its /proc entry goes away then. VmHWM
        // is a high-water mark, so an occasional sample also covers the peaks between samples.
        const std::string status = fmt::format("/proc/{}/status", child->pid());
        for (std::size_t reads = 0;; ++reads) {
            const ssize_t n = ::read(child->stdout_fd(), buffer.data(), buffer.size());
            // Zero is the end of the stream and a negative count an error; both end the loop.
            // Shorter reads are normal on a pipe, so the bytes are summed.
            if (n <= 0) break;
            bytes += static_cast<std::size_t>(n);
            // The child's own resident peak, read while it runs: the extraction runs the same.
            if (reads % 64 == 0) child_peak = std::max(child_peak, vm_hwm_mib(status));
        }
        // The end of the stream alone does not prove success: a child that died midway also closes
        // its pipe, so its exit status decides.
        if (!child->wait().success()) return state.SkipWithError("ffmpeg failed");
        state.counters["samples"] = static_cast<double>(bytes / 2);
        state.counters["pcm_MiB"] = static_cast<double>(bytes) / (1 << 20);
    }
    state.counters["child_peak_MiB"] = child_peak;
}

void BM_SoundExtract10min(benchmark::State& state) {
    BM_SoundExtract(state, 600);
}
void BM_SoundFfmpegPcm10min(benchmark::State& state) {
    BM_SoundFfmpegPcm(state, 600);
}
void BM_SoundExtract3h(benchmark::State& state) {
    BM_SoundExtract(state, 10800);
}
void BM_SoundFfmpegPcm3h(benchmark::State& state) {
    BM_SoundFfmpegPcm(state, 10800);
}
// Timed by the wall clock, because decoding in a child process would hardly show in this process's
// own processor time.
BENCHMARK(BM_SoundExtract10min)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SoundFfmpegPcm10min)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SoundExtract3h)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SoundFfmpegPcm3h)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
VELKOR_RATIO(BM_SoundExtract10min, BM_SoundFfmpegPcm10min);
VELKOR_RATIO(BM_SoundExtract3h, BM_SoundFfmpegPcm3h);

}  // namespace
