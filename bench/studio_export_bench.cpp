// The studio export of a 10 s 1920 × 1080 at 30 fps clip at "hd" with libx264 (run under a virtual
// X server: the frames are drawn on the GL context shared with a window) against a plain ffmpeg
// libx264 transcode of the same clip at the same bit rate; the ratio of the two times is printed
// after the run with the load. Counters split the export's time per frame into decode, render
// (drawing), submit (packing to yuv420p and starting the read-back), read-back (waiting for a
// frame's bytes), the writer's time in the pipe (overlapping the rest) and the loop's stall
// waiting for the writer.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "format_builders.hpp"
#include "ratio.hpp"
#include "recording/data.hpp"
#include "studio/export_job.hpp"
#include "studio/ui/export_render.hpp"
#include "support/gl_window.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace {

namespace fs = std::filesystem;

// Generates a test clip with ffmpeg on first use, then times two ways of re-encoding it: the
// studio's export job and a single ffmpeg command. Both benchmarks get the input from this
// function and write their results beside it, as export.mp4 and plain.mp4. They call it before
// their timed loop, so generating the clip is not measured. The result of the generating command
// is dropped; the callers test whether the file exists instead. The export runs on a worker thread
// inside a window callback and fills a Timings struct, which becomes per-frame counters once the
// loop ends.
const fs::path& clip() {
    // Static like the path, and declared first because the path's initialiser needs the directory.
    static fmtb::TempDir dir;
    static const fs::path path = [] {
        const fs::path p = dir.path / "clip_1080p.mp4";
        // Picture and sound come from ffmpeg's own lavfi sources, so no input file is needed. The
        // "file:" prefix keeps ffmpeg from reading a colon in the path as a protocol.
        sys::platform::ChildOptions o;
        o.timeout = std::chrono::minutes(5);
        (void)sys::platform::run_program({"ffmpeg",
                                          "-hide_banner",
                                          "-loglevel",
                                          "error",
                                          "-y",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "testsrc=size=1920x1080:rate=30:duration=10",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=frequency=440:duration=10",
                                          "-c:v",
                                          "libx264",
                                          "-preset",
                                          "veryfast",
                                          "-pix_fmt",
                                          "yuv420p",
                                          "-c:a",
                                          "aac",
                                          "-shortest",
                                          "file:" + p.string()},
                                         o);
        return p;
    }();
    return path;
}

void BM_StudioExportHd(benchmark::State& state) {
    // Checked before any window is opened; clip() comes first, so the clip is generated even when
    // there is no display.
    if (!fs::exists(clip()) || !sys::platform::env("DISPLAY")) {
        state.SkipWithError("needs ffmpeg and a display (xvfb-run)");
        return;
    }
    // Declared outside the loop because the job writes to it through a pointer and the counters
    // read it afterwards.
    studio::exporter::Timings t;
    for (auto _ : state) {
        // Gathers failures from the context, the export and the window, since a return inside the
        // callback leaves only the callback.
        std::string error;
        auto r = test_support::with_gl_window("export-bench", [&] {
            auto ctx = studio::ui::make_export_context();
            if (!ctx) {
                error = ctx.error();
                return;
            }
            studio::exporter::ExportJob job;
            job.source = clip();
            job.output = clip().parent_path() / "export.mp4";
            job.ffmpeg = "ffmpeg";
            job.settings.definition = studio::Definition::Hd;
            job.settings.encodeur = studio::Encodeur::Processeur;
            job.card = studio::exporter::CardEncoders{};
            // No recording is passed here, so the layout is the one default_channels gives for a
            // null pointer.
            job.layout = recording::data::default_channels(nullptr);
            job.renderer = studio::ui::gl_renderer_factory(*ctx);
            job.timings = &t;
            // The worker uses job, ctx and error by reference, so it must be joined before the
            // callback returns.
            std::thread worker([&] {
                // Nothing reads rx, but the binding keeps the receiving end in scope until the
                // export has returned.
                auto [tx, rx] = sys::jobs::channel<studio::exporter::ExportMessage>();
                // Stays false, so the export is never cancelled from here.
                std::atomic<bool> cancel{false};
                auto res = studio::exporter::run(job, tx, cancel);
                if (!res) error = res.error().now();
            });
            // The join also orders the worker's unlocked write to error before the reads below.
            worker.join();
            // Teardown follows the dependencies: the worker has finished, the job drops the
            // factory made from the context, the context is reset, and the collection comes last.
            job.renderer = nullptr;
            ctx->reset();
            studio::ui::collect_export_contexts();
        });
        // A window failure replaces any message set inside the callback.
        if (!r) error = r.error();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    // At least 1, so that a run with no frames does not divide by zero. Times are in seconds: 3 s
    // of decoding over 300 frames gives 3 / 300 * 1e3 = 10 ms per frame.
    const double n = std::max<double>(static_cast<double>(t.frames), 1.0);
    state.counters["frames"] = static_cast<double>(t.frames);
    state.counters["decode_ms"] = t.decode / n * 1e3;
    state.counters["render_ms"] = t.render / n * 1e3;
    state.counters["submit_ms"] = t.submit / n * 1e3;
    state.counters["readback_ms"] = t.read_back / n * 1e3;
    // The writer's time in the pipe overlaps the loop; the loop's wait for it is the stall.
    state.counters["write_ms"] = t.write / n * 1e3;
    state.counters["stall_ms"] = t.stall / n * 1e3;
}
// Wall time is needed because the work happens on another thread and in ffmpeg, while this thread
// mostly waits in the join. One iteration is already a whole export.
BENCHMARK(BM_StudioExportHd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFfmpegTranscodeHd(benchmark::State& state) {
    if (!fs::exists(clip())) {
        state.SkipWithError("needs ffmpeg");
        return;
    }
    for (auto _ : state) {
        sys::platform::ChildOptions o;
        o.timeout = std::chrono::minutes(10);
        // The audio is copied, so the encoding work is all video. With +faststart, ffmpeg moves
        // the index to the front in a second pass once encoding ends, and that pass is timed too.
        auto r = sys::platform::run_program({"ffmpeg",
                                             "-hide_banner",
                                             "-loglevel",
                                             "error",
                                             "-y",
                                             "-i",
                                             "file:" + clip().string(),
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "medium",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-b:v",
                                             "20M",
                                             "-maxrate",
                                             "30M",
                                             "-bufsize",
                                             "40M",
                                             "-c:a",
                                             "copy",
                                             "-movflags",
                                             "+faststart",
                                             "file:" + (clip().parent_path() / "plain.mp4").string()},
                                            o);
        // r is tested first because the exit code exists only if the program could be run; a
        // non-zero code also drops the measurement.
        if (!r || r->exit_code != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}
BENCHMARK(BM_PlainFfmpegTranscodeHd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELKOR_RATIO(BM_StudioExportHd, BM_PlainFfmpegTranscodeHd);
