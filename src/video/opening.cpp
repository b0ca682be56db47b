/*
 * Opens a video on a background thread and hands back a player that is already decoding.
 * `spawn_open_thread` detaches `open_thread`, which runs `open_video` and sends its result through
 * a channel; the window reads it by calling `poll_open_result` until it gives something.
 * `open_video` finds ffmpeg, probes the file while the camera telemetry is read on another thread,
 * chooses the decoded size and the matching 360° layout, then starts the decode thread and
 * connects it to the player. The size, time, layout and gravity helpers depend only on their
 * arguments, whereas the search for an LRV twin reads folders.
 */
#include "video/opening.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "brimo-video/video.hpp"
#include "media/discovery.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/platform_threads.hpp"
#include "video/engine.hpp"

namespace video::player {
namespace fs = std::filesystem;
using brimo_proj::eac::EacLayout;

// The thread owns its copies of the path, hooks and callback, since nobody waits for it once it is
// detached. The channel's receiving end in `PendingOpen` is the only link left; dropping it
// abandons the opening. An error returned here means that the thread itself could not start.
std::expected<PendingOpen, sys::Bilingual> spawn_open_thread(const fs::path& path, std::uint32_t max_width,
                                                             Repaint repaint, std::uint8_t engine,
                                                             double start, OpenHooks hooks,
                                                             std::optional<PictureBox> box) {
    auto [tx, rx] = sys::jobs::channel<OpenResult>();
    try {
        sys::platform::named_thread("velkor-vid-open", sys::in_current_language(open_thread), std::move(tx),
                                    path, max_width, std::move(repaint), engine, start, std::move(hooks), box)
            .detach();
    } catch (const std::system_error& e) {
        return std::unexpected(sys::in_both([&] {
            return fmt::format(fmt::runtime(sys::tr("Fil d'ouverture vidéo impossible à lancer : {}",
                                                    "Could not start the video opening thread: {}")),
                               e.what());
        }));
    }
    return PendingOpen{std::move(rx), false};
}

// Gives the outcome exactly once, then nothing on later calls. An empty channel means the opening
// is still running; a channel closed without a message means `open_thread` ended on an exception,
// and that becomes an error the window can show.
std::optional<OpenResult> poll_open_result(PendingOpen& pending) {
    if (pending.done) return std::nullopt;
    auto got = pending.result.try_recv();
    if (auto* r = std::get_if<OpenResult>(&got)) {
        pending.done = true;
        return std::move(*r);
    }
    if (std::holds_alternative<sys::jobs::Empty>(got)) return std::nullopt;
    pending.done = true;
    return OpenResult(std::unexpected(sys::in_both([] {
        return sys::tr("L'ouverture de la vidéo s'est interrompue.", "Opening the video was interrupted.");
    })));
}

// ---- pieces of the opening ----

bool has_telemetry_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    // The extension includes its dot, so fewer than two characters means there is none, or only
    // the dot. Case is ignored: "clip.MP4" passes.
    if (ext.size() < 2) return false;
    const std::string e = sys::binio::ascii_lower(std::string_view(ext).substr(1));
    return e == "mp4" || e == "mov" || e == "lrv" || e == "360";
}

bool is_lrv_360(const fs::path& path, std::size_t tracks, std::uint32_t width, std::uint32_t height) {
    const std::string ext = path.extension().string();
    if (ext.size() < 2 || sys::binio::ascii_lower(std::string_view(ext).substr(1)) != "lrv") return false;
    // Accepts a picture twice as wide as it is high, within 4 pixels: 1408 × 704 differs by 0 and
    // passes, 848 × 480 by −112 and does not. Signed 64-bit arithmetic lets the difference be
    // negative. A zero height is refused below because 0 × 0 would otherwise match.
    const std::int64_t diff = static_cast<std::int64_t>(width) - 2 * static_cast<std::int64_t>(height);
    return tracks == 1 && height != 0 && std::llabs(diff) < 5;
}

double start_time(double duration_s, double start) {
    // With 0.0 as the first argument, a NaN start becomes 0 too, because `std::max` keeps its
    // first argument when the comparison is false. A duration of 0 or less is taken as unknown and
    // sets no upper limit.
    const double s = std::max(0.0, start);
    return duration_s > 0 ? std::min(duration_s, s) : s;
}

// Divisors from 1 to 8, in increasing order, that divide both sides exactly and leave them even.
// 1920 × 1080 gives 1 to 6: 7 does not divide it, and 8 would leave a height of 135. With a 360°
// layout the face size, pitch and first position must divide too, so the faces stay on whole
// pixels.
std::vector<std::uint32_t> scale_divisors(std::uint32_t w, std::uint32_t h,
                                          const std::optional<EacLayout>& layout) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t d = 1; d <= 8; ++d) {
        if (w % d != 0 || h % d != 0 || (w / d) % 2 != 0 || (h / d) % 2 != 0) continue;
        if (layout && (layout->face_size % d != 0 || layout->face_pitch % d != 0 || layout->first_x % d != 0))
            continue;
        out.push_back(d);
    }
    return out;
}

// Nothing means no scaling: the size is zero, no divisor suits, or the full size already fits.
// 3840 × 2160 with a limit of 1000 tries 1280 for divisor 3, then takes 960 × 540 for divisor 4.
OutputScale decoded_size(std::uint32_t w, std::uint32_t h, const std::optional<EacLayout>& layout,
                         std::uint32_t max_width) {
    if (w == 0 || h == 0) return std::nullopt;
    const auto divisors = scale_divisors(w, h, layout);
    if (divisors.empty()) return std::nullopt;
    // Starts from the largest divisor, which stays the choice when even that one is wider than
    // `max_width`.
    std::uint32_t d = divisors.back();
    for (std::uint32_t c : divisors)
        if (w / c <= max_width) {
            d = c;
            break;
        }
    if (d < 2) return std::nullopt;
    return std::pair{w / d, h / d};
}

// Shrinks the size from `decoded_size` further to fit the pane, keeping the proportions and never
// enlarging. 1920 × 1080 in an 800 × 600 box has a factor of 800/1920, hence 800 × 450. A 360°
// layout ignores the box, since its faces allow only the exact divisors.
OutputScale picture_size(std::uint32_t w, std::uint32_t h, const std::optional<EacLayout>& layout,
                         std::uint32_t max_width, std::optional<PictureBox> box) {
    const OutputScale capped = decoded_size(w, h, layout, max_width);
    if (layout || !box || box->width == 0 || box->height == 0 || w == 0 || h == 0) return capped;
    const double cw = capped ? capped->first : w, ch = capped ? capped->second : h;
    const double s = std::min(box->width / cw, box->height / ch);
    if (!(s < 1.0)) return capped;
    const auto even_up = [](double v, double most) {
        // Rounds up to an even number of at least 16, and the line below never lets it exceed the
        // size it started from. The tiny subtraction keeps a product such as 800.0000000001 from
        // becoming 802.
        const double e = std::max(16.0, 2.0 * std::ceil(v / 2.0 - 1e-9));
        return static_cast<std::uint32_t>(std::min(e, most));
    };
    const std::uint32_t ow = even_up(cw * s, cw), oh = even_up(ch * s, ch);
    // Returning `capped` and not the equal pair keeps "no scaling" expressed as nothing when the
    // picture was at full size.
    if (ow == cw && oh == ch) return capped;
    return std::pair{ow, oh};
}

// Rescales the layout to the decoded picture, with the ratio of the new face size to the old.
// Without an output size, or when the division is not exact, the layout is returned unchanged.
FittedLayout fit_layout(const std::optional<EacLayout>& layout, const OutputScale& output) {
    if (!layout) return {std::nullopt, 1.0f};
    const std::uint64_t lw = layout->frame_width, lh = layout->frame_height, f = layout->face_size,
                        p = layout->face_pitch, o = layout->first_x;
    if (output && output->first > 0 && output->second > 0) {
        const std::uint64_t w = output->first, h = output->second;
        const std::uint64_t k = lw / w;
        // Both sides must shrink by the same whole `k`, and the three faces across with equal
        // margins must fill the width exactly. A 4096 × 1344 frame with faces of 1344, pitch 1376
        // and first position 0, decoded at 2048 × 672, gives k = 2, since 672 + 2 × 688 = 2048;
        // the scale is 0.5.
        const bool fits = lw % w == 0 && lh % h == 0 && k == lh / h && k > 0 && w <= lw && f % k == 0 &&
                          p % k == 0 && o % k == 0 && f / k <= h && f / k + 2 * (p / k) + 2 * (o / k) == w;
        if (fits) {
            EacLayout out = *layout;
            out.faces = brimo_proj::eac::face_table();
            out.frame_width = static_cast<std::uint32_t>(w);
            out.frame_height = static_cast<std::uint32_t>(h);
            out.face_size = static_cast<std::uint32_t>(f / k);
            out.face_pitch = static_cast<std::uint32_t>(p / k);
            out.first_x = static_cast<std::uint32_t>(o / k);
            return {out, static_cast<float>(out.face_size) / static_cast<float>(f)};
        }
    }
    return {layout, static_cast<float>(f) / static_cast<float>(std::max<std::uint64_t>(f, 1))};
}

GravityTrack gravity_track(const brimo_gpmf::GpmfTelemetry& telemetry) {
    GravityTrack g;
    const brimo_gpmf::GpmfStream* s = telemetry.stream("GRAV");
    // Each sample needs at least three components. This test also keeps the division by `e` below
    // from being a division by zero.
    if (!s || s->elements < 3) return g;
    const std::size_t e = s->elements;
    for (std::size_t i = 0; i < s->times.size(); ++i) {
        // There may be more times than complete samples; the surplus times are dropped, so `times`
        // and `vectors` keep the same length.
        if (i >= s->values.size() / e) continue;
        const double* v = s->values.data() + i * e;
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
        g.times.push_back(s->times[i]);
        g.vectors.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
    }
    std::array<float, 3> sum{0, 0, 0};
    std::size_t k = 0;
    for (const auto& v : g.vectors) {
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Vectors too short to give a reliable direction stay out of the mean, though they remain
        // in the track. The others are reduced to length 1, so each weighs the same.
        if (!(len > 0.5f)) continue;
        for (int j = 0; j < 3; ++j) sum[j] += v[j] / len;
        ++k;
    }
    const float len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    // A mean is given only when the directions agree well enough. Of 10 unit vectors, 8 up and 2
    // down sum to 6, more than 5, and the mean is up; 7 and 3 sum to 4 and give none.
    if (k > 0 && len > 0.5f * static_cast<float>(k))
        g.mean = std::array<float, 3>{sum[0] / len, sum[1] / len, sum[2] / len};
    return g;
}

// The stem must match exactly, while the extension may be in any case. The error-code overloads
// make an unreadable folder end the search without an exception. If several files match, the first
// in the directory's own order is returned.
std::optional<fs::path> find_twin_in_folder(std::string_view stem, const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        const fs::path& p = it->path();
        if (sys::binio::utf8_lossy(p.stem().string()) != stem) continue;
        if (sys::binio::ascii_lower(p.extension().string()) == ".lrv") return p;
    }
    return std::nullopt;
}

// Looks beside the video first, then in direct subfolders named "lrv" in any case, and no deeper.
// A path without a folder part gives nothing, so the current directory is not searched.
std::optional<fs::path> find_lrv_twin(const fs::path& video) {
    const fs::path folder = video.parent_path();
    const std::string stem = sys::binio::utf8_lossy(video.stem().string());
    if (folder.empty() || stem.empty()) return std::nullopt;
    if (auto twin = find_twin_in_folder(stem, folder)) return twin;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code dec;
        if (!it->is_directory(dec) || sys::binio::ascii_lower(it->path().filename().string()) != "lrv")
            continue;
        if (auto twin = find_twin_in_folder(stem, it->path())) return twin;
    }
    return std::nullopt;
}

// ---- the thread ----

namespace {

// The camera telemetry read beside the probe; nothing when the file has none or the read failed.
class TelemetryRead {
  public:
    // If the thread cannot start, it stays non-joinable and `take` reports no telemetry: the video
    // opens without it. The thread holds its own share of the slot, so it never touches this
    // object.
    explicit TelemetryRead(const fs::path& path) : slot_(std::make_shared<Slot>()) {
        try {
            // Its own name, rather than the opening thread's it would inherit.
            thread_ = sys::platform::named_thread("velkor-gpmf", [slot = slot_, path] {
                std::optional<brimo_gpmf::GpmfTelemetry> t;
                try {
                    if (auto r = brimo_gpmf::open(path)) t = std::move(*r);
                } catch (...) {
                }
                std::lock_guard lock(slot->m);
                slot->telemetry = std::move(t);
            });
        } catch (const std::system_error&) {
        }
    }
    // Detaching lets `open_video` return without waiting for a long read whose result it does not
    // need. The reader may then outlive this object, and the shared slot is what keeps its
    // destination alive.
    ~TelemetryRead() {
        if (thread_.joinable()) thread_.detach();
    }
    // Waits for the read to end. A second call gives nothing, because the join leaves the thread
    // non-joinable.
    std::optional<brimo_gpmf::GpmfTelemetry> take() {
        if (!thread_.joinable()) return std::nullopt;
        thread_.join();
        std::lock_guard lock(slot_->m);
        return std::move(slot_->telemetry);
    }

  private:
    struct Slot {
        std::mutex m;
        std::optional<brimo_gpmf::GpmfTelemetry> telemetry;
    };
    std::shared_ptr<Slot> slot_;
    std::thread thread_;
};

std::string probe_error_text(const brimo_video::VideoError& error) {
    using Kind = brimo_mp4::Mp4Error::Kind;
    // Two levels: an error in the file's structure leaves this switch and is detailed by the next
    // one, while the other kinds return their text here.
    switch (error.kind) {
        case brimo_video::VideoError::Kind::Ffmpeg:
            return sys::tr("ffmpeg n'a pas pu le lire", "ffmpeg could not read it");
        case brimo_video::VideoError::Kind::NoVideoTrack:
            return sys::tr("le fichier n'a aucune piste vidéo", "the file has no video track");
        case brimo_video::VideoError::Kind::Mp4:
            break;
    }
    switch (error.mp4.kind) {
        case Kind::Io:
            return fmt::format(
                fmt::runtime(sys::tr("lecture du fichier impossible ({})", "the file cannot be read ({})")),
                error.mp4.detail);
        case Kind::InconsistentSampleTable:
            return sys::tr("sa table des images est incohérente : le fichier est abîmé",
                           "its table of pictures is inconsistent: the file is damaged");
        case Kind::NoMoov:
            return sys::tr("l'index du film manque : le fichier est tronqué ou inachevé",
                           "the movie's index is missing: the file is cut short or unfinished");
        default:
            return sys::tr("ce n'est pas une vidéo MP4 ou MOV, ou le fichier est abîmé",
                           "this is not an MP4 or MOV video, or the file is damaged");
    }
}

OpenResult open_video(const fs::path& path, std::uint32_t max_width, const Repaint& repaint,
                      std::uint8_t engine, double start, OpenHooks& hooks, std::optional<PictureBox> box) {
    // A hook, when given, replaces the usual search entirely, even if it finds nothing.
    const std::optional<fs::path> ffmpeg = hooks.ffmpeg ? hooks.ffmpeg() : media::ffmpeg_path();
    if (!ffmpeg)
        return std::unexpected(sys::in_both([] {
            return sys::tr(
                "ffmpeg est introuvable : la lecture vidéo en a besoin. Il est normalement livré avec "
                "Velkor, dans le "
                "sous-dossier « ffmpeg » — réinstallez l'application, ou pointez la variable TRELVO_FFMPEG "
                "sur un "
                "exécutable ffmpeg.",
                "ffmpeg was not found: video playback needs it. It normally ships with Velkor, in the "
                "“ffmpeg” "
                "subfolder — reinstall the application, or point the TRELVO_FFMPEG variable at an ffmpeg "
                "executable.");
        }));

    // Started before the probe so that both read the file at the same time. Every return below is
    // covered by the destructor, which does not wait.
    std::optional<TelemetryRead> telemetry;
    if (has_telemetry_extension(path)) telemetry.emplace(path);

    auto info = brimo_video::probe(path.string());
    if (!info)
        return std::unexpected(sys::in_both([&] {
            return fmt::format(
                fmt::runtime(sys::tr("Vidéo illisible « {} » : {}", "Unreadable video “{}”: {}")),
                sys::binio::utf8_lossy(path.string()), probe_error_text(info.error()));
        }));

    const std::uint32_t w = info->width, h = info->height;
    // Raised to 1 for the player only; `is_lrv_360` gets the true count, so a file that lists no
    // stream does not pass for a single-track one.
    const std::size_t tracks = std::max<std::size_t>(info->streams.size(), 1);
    const bool lrv = !info->eac && is_lrv_360(path, info->streams.size(), w, h);
    // A 360° picture is looked at through views, not fitted to a pane.
    const OutputScale output = picture_size(w, h, info->eac, max_width, lrv ? std::nullopt : box);
    // Must be computed from the same `output` that the decoder receives, or the views would look
    // for the faces in the wrong place.
    const FittedLayout fitted = fit_layout(info->eac, output);

    GravityTrack gravity;
    std::vector<brimo_gpmf::TimedPayload> payloads;
    // Only a 360° picture uses the telemetry, so only then is the opening made to wait for it. The
    // timed payloads are kept just for files with a face layout.
    if ((info->eac || lrv) && telemetry) {
        if (auto t = telemetry->take()) {
            gravity = gravity_track(*t);
            if (info->eac) payloads = std::move(t->disp);
        }
    }

    // A start at or past the end begins at the last picture.
    double t0 = start_time(info->duration_s, start);
    video::decode::PictureTimes own_times;
    // Moved once into a shared constant list, which the decode thread and the player both read
    // without copying or locking.
    if (!info->picture_times.empty())
        own_times = std::make_shared<const std::vector<double>>(std::move(info->picture_times));
    if (info->duration_s > 0) t0 = std::min(t0, last_picture_start(info->duration_s, info->fps, own_times));
    // The frame channel has a fixed capacity; commands travel the other way on their own channel,
    // and `status` is shared by both sides.
    auto [frame_tx, frame_rx] = frame_channel(kFrameChannelCapacity);
    auto [cmd_tx, cmd_rx] = sys::jobs::channel<DecodeCommand>();
    auto status = std::make_shared<StatusSlot>();

    DecodeArgs args;
    args.ffmpeg = *ffmpeg;
    args.video = path;
    args.streams.assign(info->streams.begin(), info->streams.end());
    args.codec = info->codec;
    args.width = w;
    args.height = h;
    args.quarter_turned = info->quarter_turned;
    args.fps = info->fps;
    args.output = output;
    // 0 and 1 are an explicit choice of engine; any larger value leaves the choice to the backend
    // setting.
    args.engine = engine <= 1 ? engine : (video::decode::use_gstreamer_backend() ? 1 : 0);
    args.bit_depth = info->bit_depth;
    args.colour = info->colour;
    args.sync_times = std::move(info->sync_times);
    args.picture_times = own_times;

    std::thread decoder;
    try {
        // From here the thread owns the sending end for frames and the receiving end for commands,
        // while the player gets the opposite ends and the thread's handle. Both start from the
        // same `t0`.
        decoder =
            sys::platform::named_thread("velkor-video", decode_thread, std::move(frame_tx), std::move(cmd_rx),
                                        std::move(args), repaint, status, t0, std::move(hooks.decode));
    } catch (const std::system_error& e) {
        return std::unexpected(sys::in_both([&] {
            return fmt::format(fmt::runtime(sys::tr("Fil de décodage vidéo impossible à lancer : {}",
                                                    "Could not start the video decoding thread: {}")),
                               e.what());
        }));
    }

    auto player = std::make_unique<VideoPlayer>(
        VideoPlayer::Channels{std::move(frame_rx), std::move(cmd_tx), status, std::move(decoder)}, tracks, t0,
        info->duration_s);
    player->fps = info->fps;
    player->picture_times = own_times;
    player->layout = fitted.layout;
    player->face_scale = fitted.face_scale;
    player->gravity = std::move(gravity);
    player->gpmf_payloads = std::move(payloads);
    player->output = output;
    // The size in the file, before any reduction; the decoded size is in `output`.
    player->coded_width = w;
    player->coded_height = h;
    player->lrv_360 = lrv;
    // Set only when neither 360° treatment applies, so at most one of the layout, `lrv_360` and
    // this flag describes the picture.
    player->equirectangular_flat = info->equirectangular && !lrv && !info->eac;
    return player;
}

}  // namespace

void open_thread(sys::jobs::Sender<OpenResult> result, fs::path path, std::uint32_t max_width,
                 Repaint repaint, std::uint8_t engine, double start, OpenHooks hooks,
                 std::optional<PictureBox> box) {
    try {
        // A window that went away makes the send fail: the player is dropped here, which stops
        // its decode thread.
        result.send(open_video(path, max_width, repaint, engine, start, hooks, box));
    } catch (...) {
        // No message: the window reads the opening as interrupted.
    }
    // Comes after the send, so a window woken by it finds the result waiting, and it runs after a
    // failure too. It has its own handler because an exception leaving a detached thread would end
    // the program.
    try {
        if (repaint) repaint();
    } catch (...) {
    }
}

}  // namespace video::player
