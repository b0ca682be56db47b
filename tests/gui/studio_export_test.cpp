// The studio export drawn on the GPU: a second context shared with the window's, frames read back
// whole, and an export whose overlays lie where the layout puts them in the encoded video.
#include <GL/gl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <thread>

#include "analysis/laps.hpp"
#include "cube_clip.hpp"
#include "draw/gpu_switch.hpp"
#include "format_builders.hpp"
#include "gl_run.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "studio/export_fixture.hpp"
#include "studio/export_job.hpp"
#include "studio/ui/export_render.hpp"
#include "studio/ui/export_start.hpp"
#include "system/lang.hpp"
#include "video/v360/video360.hpp"
#include "video/window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace studio::exporter;
using namespace export_fixture;

void save_png(const std::vector<std::uint8_t>& px, int w, int h, int channels, const std::string& name) {
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    stbi_write_png((out / name).c_str(), w, h, channels, px.data(), w * channels);
}

std::shared_ptr<Recording> session() {
    auto rec = std::make_shared<Recording>();
    for (int k = 0; k <= 40; ++k) rec->time.push_back(k * 0.05);
    Channel rpm{.name = "rpm"}, glat{.name = "glat"}, glon{.name = "glon"};
    for (double t : rec->time) {
        rpm.values.push_back(6000 + 1000 * t);
        glat.values.push_back(0.8);
        glon.values.push_back(-0.4);
    }
    rec->channels = {rpm, glat, glon};
    return rec;
}

// A job encoded on the processor by the program's ffmpeg, at 720p unless changed.
ExportJob processor_job(const fs::path& source, const fs::path& output, records::studio::MiseEnPage layout) {
    ExportJob job;
    job.source = source;
    job.output = output;
    job.ffmpeg = "ffmpeg";
    job.settings.definition = studio::Definition::Hd720;
    job.settings.encodeur = studio::Encodeur::Processeur;
    job.card = CardEncoders{};
    job.layout = std::move(layout);
    return job;
}

records::studio::MiseEnPage overlays_layout(bool with_video) {
    records::studio::MiseEnPage m;
    if (with_video) m.elements.push_back({{0, 0, 1, 1}, records::studio::ContenuVideo{}});
    records::studio::ContenuCompteur digits;
    digits.canal = "rpm";
    digits.style = records::studio::StyleCompteur::Numerique;
    digits.libelle = "Engine";
    m.elements.push_back({{0.05f, 0.05f, 0.3f, 0.2f}, digits});
    records::studio::Element gg;
    gg.cadre = {0.6f, 0.5f, 0.35f, 0.45f};
    gg.contenu = records::studio::ContenuGg{"glat", "glon", 1.5};
    m.elements.push_back(std::move(gg));
    return m;
}

TEST(StudioExportGui, RendererFramesOnTheSharedContext) {
    sys::ScopedLanguage en(sys::Lang::En);
    std::vector<std::uint8_t> frame;
    std::string error;
    gui_test::with_gl("studio-export", [&] {
        auto ctx = studio::ui::make_export_context();
        ASSERT_TRUE(ctx) << ctx.error();
        auto factory = studio::ui::gl_renderer_factory(*ctx);
        // The export thread draws while this one keeps its own context current.
        std::thread worker([&] {
            RenderSetup setup{1000, 600, overlays_layout(false), {}, session()};
            auto r = factory(setup);
            if (!r) {
                error = r.error();
                return;
            }
            if (auto d = (*r)->draw({}, 1.0); !d) error = d.error();
            if (auto b = (*r)->read_back(frame); !b) error = b.error();
        });
        worker.join();
        factory = nullptr;
        ctx->reset();
        studio::ui::collect_export_contexts();
    });
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(frame.size(), 1000u * 600u * 4u);
    save_png(frame, 1000, 600, 4, "studio_export_overlays.png");
    const auto layout = overlays_layout(false);
    std::size_t lit_inside = 0, lit_outside = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1000; ++x) {
            const std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * 1000 + x) * 4];
            EXPECT_EQ(p[3], 255);
            const bool lit = p[0] + p[1] + p[2] > 0;
            if (!lit) continue;
            if (inside(layout.elements[0], x, y, 1000, 600, 1) ||
                inside(layout.elements[1], x, y, 1000, 600, 1))
                ++lit_inside;
            else
                ++lit_outside;
        }
    // A layout without video: the overlays on opaque black, nothing outside their frames.
    EXPECT_EQ(lit_outside, 0u);
    EXPECT_GT(lit_inside, 2000u);
}

// Where the driver itself draws on the processor (Mesa's llvmpipe under Xvfb), the overlays laid
// over a picture filling the frame are painted by the program on the processor, reusing from frame
// to frame what stays the same: the same frames taken with Mesa's rasteriser drawing the overlays
// are the reference. A grey picture with a gradient under the digits and the G-G diagram, eight
// frames in a row as the export hands them (several in flight) with the engine speed changing;
// each pair agrees within a level or two except on a few edge pixels, and the overlays are there.
TEST(StudioExportGui, OverlaysPaintedOnTheProcessorAsTheDriverDrawsThem) {
    sys::ScopedLanguage en(sys::Lang::En);
    constexpr std::uint32_t W = 1280, H = 720;
    constexpr int kFrames = 8;
    video::decode::VideoFrame picture;
    picture.width = W, picture.height = H;
    picture.data.resize(video::decode::nv12_frame_bytes(W, H));
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            picture.data[std::size_t{y} * W + x] = static_cast<std::uint8_t>(40 + x * 160 / W);
    std::fill(picture.data.begin() + std::size_t{W} * H, picture.data.end(), std::uint8_t{128});
    std::array<std::vector<std::vector<std::uint8_t>>, 2> frames;  // by the driver, on the processor
    std::string error;
    bool software = false;
    gui_test::with_gl("studio-export", [&] {
        const GLubyte* name = glGetString(GL_RENDERER);
        software = name && draw::software_renderer(reinterpret_cast<const char*>(name));
        auto ctx = studio::ui::make_export_context();
        ASSERT_TRUE(ctx) << ctx.error();
        for (int k = 0; k < 2 && error.empty(); ++k) {
            draw::allow_software_gpu_path(k == 0);
            auto factory = studio::ui::gl_renderer_factory(*ctx);
            std::thread worker([&] {
                RenderSetup setup{W, H, overlays_layout(true), {}, session()};
                auto r = factory(setup);
                if (!r) {
                    error = r.error();
                    return;
                }
                std::size_t in_flight = 0;
                const auto take = [&] {
                    std::vector<std::uint8_t> yuv;
                    if (auto t = (*r)->take(yuv); !t) error = t.error();
                    frames[k].push_back(std::move(yuv));
                    --in_flight;
                };
                for (int f = 0; f < kFrames && error.empty(); ++f) {
                    if (auto d = (*r)->draw({picture}, 0.2 + 0.15 * f); !d)
                        error = d.error();
                    else if (auto s = (*r)->submit(); !s)
                        error = s.error();
                    else
                        ++in_flight;
                    while (error.empty() && in_flight > (*r)->depth()) take();
                }
                while (error.empty() && in_flight > 0) take();
            });
            worker.join();
        }
        draw::allow_software_gpu_path(false);
        ctx->reset();
        studio::ui::collect_export_contexts();
    });
    if (!software) GTEST_SKIP() << "the driver draws on a card here";
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(frames[0].size(), std::size_t{kFrames});
    ASSERT_EQ(frames[1].size(), std::size_t{kFrames});
    for (int f = 0; f < kFrames; ++f) {
        const auto& a = frames[0][f];
        const auto& b = frames[1][f];
        ASSERT_EQ(a.size(), std::size_t{W} * H * 3 / 2);
        ASSERT_EQ(b.size(), a.size());
        std::size_t lit = 0, apart = 0, far = 0;
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const int d = std::abs(a[i] - b[i]);
            sum += d;
            apart += d > 2;
            far += d > 24;
            if (i < std::size_t{W} * H) lit += std::abs(a[i] - picture.data[i]) > 40;
        }
        EXPECT_GT(lit, 5000u) << "frame " << f;  // the digits and the diagram are drawn
        EXPECT_LT(sum / static_cast<double>(a.size()), 0.05) << "frame " << f;
        EXPECT_LT(apart, a.size() / 2000) << "frame " << f;  // a few edge pixels at most
        EXPECT_LT(far, 20u) << "frame " << f;
    }
    // The digits changed between the first and the last frame.
    EXPECT_NE(frames[0].front(), frames[0].back());
    std::vector<std::uint8_t> luma(frames[1].back().begin(), frames[1].back().begin() + std::size_t{W} * H);
    save_png(luma, W, H, 1, "studio_export_soft_overlays.png");
}

// Each job run in turn on a worker by the shipped renderer, on one export context; its results.
// The jobs (whose renderers hold the context) are gone before the context is collected.
std::vector<Result> export_by_the_card(std::vector<ExportJob> jobs) {
    std::vector<Result> out;
    gui_test::with_gl("studio-export", [&] {
        auto ctx = studio::ui::make_export_context();
        if (!ctx) {
            out.assign(jobs.size(), std::unexpected(sys::either(ctx.error())));
            return;
        }
        for (ExportJob& job : jobs) {
            job.renderer = studio::ui::gl_renderer_factory(*ctx);
            std::atomic<bool> cancel{false};
            Result r;
            std::thread worker([&] {
                auto [tx, rx] = sys::jobs::channel<ExportMessage>();
                r = run(job, tx, cancel);
            });
            worker.join();
            out.push_back(std::move(r));
        }
        jobs.clear();
        ctx->reset();
        studio::ui::collect_export_contexts();
    });
    return out;
}

TEST(StudioExportGui, EncodedOverlaysWhereTheLayoutPutsThem) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    sys::ScopedLanguage en(sys::Lang::En);
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path);
    std::vector<ExportJob> jobs(2);
    for (int k = 0; k < 2; ++k) {
        ExportJob& job = jobs[k];
        job = processor_job(
            src, dir.path / (k == 0 ? "plain.mp4" : "dressed.mp4"),
            k == 0 ? records::studio::MiseEnPage{"", {{{0, 0, 1, 1}, records::studio::ContenuVideo{}}}}
                   : overlays_layout(true));
        job.range = {1.0, 1e300};
        job.session = session();
    }
    const std::vector<Result> results = export_by_the_card(std::move(jobs));
    const Result& plain = results[0];
    const Result& dressed = results[1];
    ASSERT_TRUE(plain) << plain.error();
    ASSERT_TRUE(dressed) << dressed.error();
    const std::string streams = probe(
        *dressed, {"-show_entries", "stream=codec_name,codec_tag_string,width,height", "-of", "compact"});
    EXPECT_NE(streams.find("codec_name=h264|codec_tag_string=avc1|width=1280|height=720"), std::string::npos)
        << streams;
    EXPECT_NE(streams.find("codec_tag_string=gpmd"), std::string::npos) << streams;

    const auto a = frame_at(*plain, 0.5, 1280, 720), b = frame_at(*dressed, 0.5, 1280, 720);
    ASSERT_EQ(a.size(), 1280u * 720u * 3u);
    ASSERT_EQ(b.size(), a.size());
    save_png(b, 1280, 720, 3, "studio_export_frame.png");
    // The video fills the frame in both; they differ only inside the overlays' frames.
    const auto layout = overlays_layout(true);
    std::size_t changed_in[2] = {0, 0}, changed_out = 0;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * 1280 + x) * 3;
            const int d =
                std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]);
            if (d < 90) continue;
            if (inside(layout.elements[1], x, y, 1280, 720, 6))
                ++changed_in[0];
            else if (inside(layout.elements[2], x, y, 1280, 720, 6))
                ++changed_in[1];
            else
                ++changed_out;
        }
    EXPECT_GT(changed_in[0], 1000u);
    EXPECT_GT(changed_in[1], 1000u);
    EXPECT_LT(changed_out, 50u);  // coding noise only
    // The picture itself came through: the plain export is not black.
    std::size_t bright = 0;
    for (std::size_t i = 0; i < a.size(); i += 3) bright += a[i] + a[i + 1] + a[i + 2] > 150;
    EXPECT_GT(bright, a.size() / 3 / 2);
}

// A limited-range BT.709 bars clip and a full-range moving one, both 1080p30 as cameras write
// them, exported whole at their own size: frames 0, 1, the middle and the last equal ffmpeg's
// own decode of the source's frames of the same number outside the overlays. Once with the
// picture filling the frame under the overlays (laid over the decoded samples), once with a
// second, inset view of it on top (the whole frame turned into the encoder's bytes on the card).
TEST(StudioExportGui, FramesEqualTheSourceDecodedByFfmpeg) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    sys::ScopedLanguage en(sys::Lang::En);
    fmtb::TempDir dir;
    struct Source {
        const char* name;
        std::vector<std::string> make;
    } sources[] = {
        {"bars_709_limited",
         {"-f", "lavfi", "-i", "smptehdbars=size=1920x1080:rate=30:duration=2", "-c:v", "libx264", "-pix_fmt",
          "yuv420p", "-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
          "bt709"}},
        {"moving_709_full",
         {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=2,format=rgb24", "-vf",
          "scale=out_color_matrix=bt709:out_range=pc", "-c:v", "libx264", "-pix_fmt", "yuvj420p",
          "-color_range", "pc", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}},
    };
    const auto under_overlays = overlays_layout(true);
    auto inset = under_overlays;
    inset.elements.push_back({{0.05f, 0.6f, 0.2f, 0.2f}, records::studio::ContenuVideo{}});
    // The inset view is left out of the comparison as an overlay would be.
    auto inset_mask = under_overlays;
    inset_mask.elements.push_back({{0.05f, 0.6f, 0.2f, 0.2f}, records::studio::ContenuPlan{}});
    struct Run {
        const Source* src;
        const records::studio::MiseEnPage* layout;
        const records::studio::MiseEnPage* mask;
        const char* tag;
    } runs[] = {{&sources[0], &under_overlays, &under_overlays, ""},
                {&sources[1], &under_overlays, &under_overlays, ""},
                {&sources[0], &inset, &inset_mask, "_inset"}};
    for (const Run& run : runs) {
        const Source& src = *run.src;
        const auto& layout = *run.mask;
        SCOPED_TRACE(std::string(src.name) + run.tag);
        const fs::path source = dir.path / (std::string(src.name) + ".mp4");
        if (!fs::exists(source)) {
            std::vector<std::string> make = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
            make.insert(make.end(), src.make.begin(), src.make.end());
            make.push_back(file_arg(source));
            ASSERT_EQ(run_ok(make).rfind("failed", 0), std::string::npos);
        }
        Result r;
        ExportJob job =
            processor_job(source, dir.path / (std::string(src.name) + run.tag + "_studio.mp4"), *run.layout);
        job.settings.definition = studio::Definition::Hd;
        job.settings.debit_mbps = 60;  // the coding's own loss well below the levels compared
        job.session = session();
        r = export_by_the_card({std::move(job)})[0];
        ASSERT_TRUE(r) << r.error();
        const std::vector<int> numbers = {0, 1, 30, 59};
        const auto want = numbered_frames(source, numbers, 1920, 1080);
        const auto got = numbered_frames(*r, numbers, 1920, 1080);
        ASSERT_EQ(want.size(), numbers.size());
        ASSERT_EQ(got.size(), numbers.size()) << "the export lacks a frame";
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            save_png(got[k], 1920, 1080, 3,
                     fmt::format("studio_export_{}{}_frame{}.png", src.name, run.tag, numbers[k]));
            if (k == 0)
                save_png(want[k], 1920, 1080, 3,
                         fmt::format("studio_export_{}_source{}.png", src.name, numbers[k]));
            // Within 2.5 levels where the picture is flat (two roundings through 8-bit colour); within
            // 8 over fine colour detail.
            const BlockGap g = block_gap(got[k], want[k], 1920, 1080, layout, true);
            EXPECT_LE(g.worst, 2.5) << "frame " << numbers[k] << ": channel " << g.channel
                                    << " of the block at " << g.x << "," << g.y;
            const BlockGap any = block_gap(got[k], want[k], 1920, 1080, layout);
            EXPECT_LE(any.worst, 8.0) << "frame " << numbers[k] << ": channel " << any.channel
                                      << " of the block at " << any.x << "," << any.y;
        }
    }
}

// A portion from 9.15 s of a 30 fps clip without telemetry (half a frame before frame 275): the
// export's first frame is the source frame ffprobe times first at or after its start, its second
// the one after.
TEST(StudioExportGui, APortionStartsOnTheFrameAtOrAfterItsStart) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    sys::ScopedLanguage en(sys::Lang::En);
    fmtb::TempDir dir;
    const fs::path source = dir.path / "moving.mp4";
    ASSERT_EQ(run_ok({"ffmpeg",
                      "-hide_banner",
                      "-loglevel",
                      "error",
                      "-y",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc=size=1280x720:rate=30:duration=11",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=duration=11",
                      "-c:v",
                      "libx264",
                      "-pix_fmt",
                      "yuv420p",
                      "-colorspace",
                      "bt709",
                      "-color_primaries",
                      "bt709",
                      "-color_trc",
                      "bt709",
                      "-color_range",
                      "tv",
                      "-c:a",
                      "aac",
                      "-shortest",
                      file_arg(source)})
                  .rfind("failed", 0),
              std::string::npos);
    const std::string times = probe(source, {"-select_streams", "v", "-show_entries",
                                             "frame=best_effort_timestamp_time", "-of", "csv=p=0"});
    // One time a frame, in decode order (lines without a number skipped).
    int first = -1, n = 0;
    for (std::size_t at = 0; at < times.size() && first < 0;) {
        const std::size_t end = std::min(times.find('\n', at), times.size());
        const std::string line = times.substr(at, end - at);
        at = end + 1;
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        if (std::stod(line) >= 9.15) first = n;
        ++n;
    }
    ASSERT_GT(first, 0);
    Result r;
    const records::studio::MiseEnPage layout{"", {{{0, 0, 1, 1}, records::studio::ContenuVideo{}}}};
    ExportJob job = processor_job(source, dir.path / "lap.mp4", layout);
    job.range = {9.15, 10.0};
    r = export_by_the_card({std::move(job)})[0];
    ASSERT_TRUE(r) << r.error();
    const auto src = numbered_frames(source, {first - 1, first, first + 1}, 1280, 720);
    const auto got = numbered_frames(*r, {0, 1}, 1280, 720);
    ASSERT_EQ(src.size(), 3u);
    ASSERT_EQ(got.size(), 2u);
    save_png(got[0], 1280, 720, 3, "studio_export_portion_frame0.png");
    save_png(src[1], 1280, 720, 3, "studio_export_portion_source.png");
    // Moving parts differ by far more than 2 levels from one frame to the next.
    EXPECT_GT(block_gap(got[0], src[0], 1280, 720, layout).worst, 10.0) << "the frame before the start";
    EXPECT_LE(block_gap(got[0], src[1], 1280, 720, layout).worst, 8.0) << "frame " << first;
    EXPECT_LE(block_gap(got[0], src[1], 1280, 720, layout, true).worst, 2.5) << "frame " << first;
    EXPECT_GT(block_gap(got[0], src[2], 1280, 720, layout).worst, 10.0) << "the frame after";
    EXPECT_LE(block_gap(got[1], src[2], 1280, 720, layout).worst, 8.0) << "frame " << first + 1;
    const std::string count = probe(*r, {"-count_frames", "-select_streams", "v", "-show_entries",
                                         "stream=nb_read_frames", "-of", "csv=p=0"});
    // The frames from 274 up to the last before 10 s.
    EXPECT_EQ(std::stoi(count), 300 - first);
}

// The mean colour of a 9 × 9 patch of an RGB frame.
std::array<int, 3> patch(const std::vector<std::uint8_t>& rgb, int w, int x, int y) {
    std::array<int, 3> sum{};
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            for (int c = 0; c < 3; ++c)
                sum[c] += rgb[(static_cast<std::size_t>(y + dy) * w + (x + dx)) * 3 + c];
    for (int& v : sum) v /= 81;
    return sum;
}

// Each channel above 150 when `on`, below 100 otherwise: a face's flat colour.
void expect_colour(const std::array<int, 3>& got, std::array<bool, 3> on, const char* what) {
    for (int c = 0; c < 3; ++c) {
        if (on[c])
            EXPECT_GT(got[c], 150) << what << " channel " << c;
        else
            EXPECT_LT(got[c], 100) << what << " channel " << c;
    }
}

TEST(StudioExportGui, A360VideoShowsInEachElementTheFaceItLooksAt) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    sys::ScopedLanguage en(sys::Lang::En);
    fmtb::TempDir dir;
    const fs::path src = dir.path / "cube.mp4";
    ASSERT_TRUE(cube_clip::make(src, 1));
    // Four quarters of the picture; the camera mounted upside down (a roll of 180°).
    records::studio::MiseEnPage layout;
    layout.elements = {{{0.0f, 0.0f, 0.5f, 0.5f}, records::studio::ContenuVideo{0, -30, 100}},
                       {{0.5f, 0.0f, 0.5f, 0.5f}, records::studio::ContenuVideo{90, 0, 60}},
                       {{0.0f, 0.5f, 0.5f, 0.5f}, records::studio::ContenuVideo{180, 0, 60}},
                       {{0.5f, 0.5f, 0.5f, 0.5f}, records::studio::ContenuVideo{-90, 0, 60}}};
    Result r;
    ExportJob job = processor_job(src, dir.path / "sphere.mp4", layout);
    job.view_rotation = *video::v360::level_rotation(180, std::nullopt);
    r = export_by_the_card({std::move(job)})[0];
    ASSERT_TRUE(r) << r.error();
    const auto px = frame_at(*r, 0.5, 1280, 720);
    ASSERT_EQ(px.size(), 1280u * 720u * 3u);
    save_png(px, 1280, 720, 3, "studio_export_360.png");
    // Upside down, the view aimed 30° up sees the floor at its top and the front at its bottom;
    // right and left change places; the rear stays the rear.
    expect_colour(patch(px, 1280, 320, 30), {true, true, false}, "top of the raised view: yellow floor");
    expect_colour(patch(px, 1280, 320, 330), {false, true, false}, "bottom of the raised view: green front");
    expect_colour(patch(px, 1280, 960, 180), {true, false, false}, "view to the right: red");
    expect_colour(patch(px, 1280, 320, 540), {false, true, true}, "view to the rear: cyan");
    expect_colour(patch(px, 1280, 960, 540), {false, false, true}, "view to the left: blue");
}

TEST(StudioExportGui, StarterChecksAsksAndPolls) {
    sys::ScopedLanguage en(sys::Lang::En);
    // The ticked span: earliest start to latest end of the laps left ticked.
    const std::vector<Lap> laps = {{1, 0.0, 10.0, false}, {2, 10.0, 21.0, false}, {3, 21.0, 30.0, false}};
    EXPECT_EQ(studio::ui::ticked_span(laps, {1}), (std::pair{0.0, 30.0}));
    EXPECT_EQ(studio::ui::ticked_span(laps, {0}), (std::pair{10.0, 30.0}));
    EXPECT_EQ(studio::ui::ticked_span(laps, {0, 1, 2}), std::nullopt);
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path);
    studio::StudioState s;
    s.export_.definition = studio::Definition::Hd720;
    s.export_.encodeur = studio::Encodeur::Processeur;
    s.elements = overlays_layout(true).elements;
    const auto rec = session();
    video::window::VideoWindow video(VideoLink{std::nullopt, src.string(), 0.0, false});
    std::vector<sys::platform::DialogRequest> asked;
    gui_test::with_gl("studio-export", [&] {
        // No video window: refused before any dialog.
        EXPECT_FALSE(studio::ui::request_export(s, nullptr, rec.get(), {}));
        ASSERT_TRUE(s.export_message);
        EXPECT_EQ(s.export_message->text, "No video in the session.");
        EXPECT_FALSE(s.waiting_export);
        // Laps, none ticked.
        s.excluded_laps = {0, 1, 2};
        EXPECT_FALSE(studio::ui::request_export(s, &video, rec.get(), laps));
        EXPECT_EQ(s.export_message->text, "No lap ticked.");
        // The source picked as output.
        s.export_.plage = studio::Plage::Film;
        auto request = studio::ui::request_export(s, &video, rec.get(), laps);
        ASSERT_TRUE(request);
        asked.push_back(*request);
        studio::ui::export_chosen(s, src);
        EXPECT_EQ(s.export_message->text, "The export cannot replace the original video.");
        EXPECT_FALSE(s.export_task);
        // The program's chooser: the job waits, the path comes later, then the export runs to its end.
        request = studio::ui::request_export(s, &video, rec.get(), laps);
        ASSERT_TRUE(request);
        asked.push_back(*request);
        EXPECT_FALSE(s.export_task);
        EXPECT_TRUE(s.waiting_export);
        studio::ui::export_chosen(s, dir.path / "chosen.mp4");
        ASSERT_TRUE(s.export_task);
        EXPECT_FALSE(s.waiting_export) << "the job prepared once starts";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (studio::ui::export_frame(s) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        studio::ui::export_frame(s);
        ASSERT_TRUE(s.export_message);
        EXPECT_FALSE(s.export_message->failed) << s.export_message->text;
        EXPECT_EQ(s.export_message->text, "Exported: " + (dir.path / "chosen.mp4").string());
        // Started in French on the graphics card's encoder, which this machine may lack: the
        // message and the encoder that ran instead read in English after a switch.
        sys::ScopedLanguage fr(sys::Lang::Fr);
        s.export_.encodeur = studio::Encodeur::Carte;
        ASSERT_TRUE(studio::ui::request_export(s, &video, rec.get(), laps));
        studio::ui::export_chosen(s, dir.path / "card.mp4");
        ASSERT_TRUE(s.export_task);
        const auto card_until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (studio::ui::export_frame(s) && std::chrono::steady_clock::now() < card_until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        studio::ui::export_frame(s);
        ASSERT_TRUE(s.export_message);
        const std::string french = s.export_message->now();
        EXPECT_TRUE(french.starts_with("Exporté : " + (dir.path / "card.mp4").string())) << french;
        sys::set_language(sys::Lang::En);
        const std::string english = s.export_message->now();
        EXPECT_TRUE(english.starts_with("Exported: " + (dir.path / "card.mp4").string())) << english;
        if (french.find("aucun encodeur matériel ici") != std::string::npos) {
            EXPECT_NE(english.find(" · no hardware encoder here: processor (libx264)"), std::string::npos)
                << english;
            EXPECT_EQ(english.find("aucun encodeur"), std::string::npos) << english;
        }
    });
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].file_name, "clip_studio.mp4");
    EXPECT_EQ(asked[0].start_dir, dir.path);
    EXPECT_EQ(asked[0].title, "Export the studio video");
    EXPECT_TRUE(fs::exists(dir.path / "chosen.mp4"));
    EXPECT_TRUE(fs::exists(dir.path / "card.mp4"));
}

}  // namespace
