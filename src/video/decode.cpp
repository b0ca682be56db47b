#include "video/decode.hpp"

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"

namespace video::decode {

std::string_view display_name(DecodeMode mode) {
    switch (mode) {
        case DecodeMode::GstDirect3d12:
            return "GStreamer \u00b7 Direct3D 12";
        case DecodeMode::GstDirect3d11:
            return "GStreamer \u00b7 Direct3D 11";
        case DecodeMode::GstCpu:
            return "GStreamer \u00b7 processeur";
        case DecodeMode::Direct3d11:
            return "Direct3D 11";
        case DecodeMode::Nvdec:
            return "NVDEC";
        case DecodeMode::Qsv:
            return "Intel Quick Sync";
        case DecodeMode::Cpu:
            break;
    }
    return "processeur";
}

// With a rate, the first picture is the one on the rate's grid at or after the start, stamped
// with its own time (the decoder is started there, see ffmpeg_decode_args).
double frame_time(double start_s, std::uint64_t index, double fps) {
    if (!(fps > 0)) return static_cast<double>(index) * (1.0 / 30.0) + start_s;
    // A start a hair past a grid time (written with six decimals, or a rate read as a count over
    // a duration) still keeps that picture.
    const double first = start_s > 0 ? std::ceil(start_s * fps - 0.01) : 0.0;
    return (first + static_cast<double>(index)) / fps;
}

namespace {
// The position of the first of `times` at or after `start_s`, a hair before it counting.
std::size_t first_at_or_after(const std::vector<double>& times, double start_s, double fps) {
    const double from = start_s - picture_slack(fps);
    return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), from) - times.begin());
}
}  // namespace

double frame_time(double start_s, std::uint64_t index, double fps, const PictureTimes& times) {
    if (!own_times(times)) return frame_time(start_s, index, fps);
    const std::vector<double>& t = *times;
    const std::uint64_t at = first_at_or_after(t, start_s, fps) + index;
    if (at < t.size()) return t[at];
    const double step = fps > 0 ? 1.0 / fps : 1.0 / 30.0;
    return t.back() + static_cast<double>(at - (t.size() - 1)) * step;
}

double picture_start(double t, double fps, const PictureTimes& times) {
    if (!own_times(times) || !std::isfinite(t)) return picture_start(t, fps);
    const std::vector<double>& p = *times;
    const auto it = std::upper_bound(p.begin(), p.end(), t + picture_slack(fps));
    return it == p.begin() ? p.front() : *std::prev(it);
}

double picture_slack(double fps) {
    return fps > 0 ? 0.01 / fps : 1e-6;
}

double picture_start(double t, double fps) {
    if (!(fps > 0) || !std::isfinite(t)) return t;
    return std::max(std::floor(t * fps + 0.01), 0.0) / fps;
}

bool is_gstreamer(DecodeMode mode) {
    return static_cast<std::uint8_t>(mode) <= 2;
}

std::string ffmpeg_filter_chain(DecodeMode mode, const OutputSize& output, std::uint8_t bit_depth,
                                bool full_range) {
    const std::string size = output ? fmt::format("{}:{}", output->first, output->second) : std::string();
    const bool deep = bit_depth > 8;
    const std::string range = full_range ? ":out_range=pc" : std::string();
    switch (mode) {
        case DecodeMode::Nvdec:
        case DecodeMode::Qsv: {
            std::string chain;
            if (output)
                chain = fmt::format("{}={},", mode == DecodeMode::Nvdec ? "scale_cuda" : "scale_qsv", size);
            chain += deep ? "hwdownload,format=p010,format=nv12" : "hwdownload,format=nv12";
            return full_range ? chain + ",scale=out_range=pc" : chain;
        }
        case DecodeMode::Direct3d11:
            if (deep)
                return "hwdownload,format=p010," + (output ? "scale=" + size + range + "," : std::string()) +
                       "format=nv12" + (full_range && !output ? ",scale=out_range=pc" : "");
            return "hwdownload,format=nv12" + (output       ? ",scale=" + size + range
                                               : full_range ? ",scale=out_range=pc"
                                                            : "");
        default:
            // Planar 4:2:0, the decoder's own layout for most camera files: ffmpeg copies it out
            // unconverted and the reader interleaves the chroma (see planar_output).
            if (full_range)
                return "scale=" + (output ? size + range : std::string("out_range=pc")) + ",format=yuv420p";
            // Scaled before the conversion: swscale shrinks and converts in one pass, and the
            // conversion then runs on the small picture.
            return output ? "scale=" + size + ",format=yuv420p" : std::string("format=yuv420p");
    }
}

bool planar_output(DecodeMode mode) {
    return mode != DecodeMode::Nvdec && mode != DecodeMode::Qsv && mode != DecodeMode::Direct3d11;
}

std::vector<std::string> ffmpeg_decode_args(const FfmpegRequest& r) {
    std::vector<std::string> a{r.ffmpeg.string(), "-nostdin", "-loglevel", "error"};
    auto hw = [&](const char* api) {
        for (const char* s : {"-hwaccel", api, "-hwaccel_output_format", api}) a.emplace_back(s);
    };
    if (r.mode == DecodeMode::Direct3d11) {
        a.insert(a.end(), {"-hwaccel", "d3d11va", "-hwaccel_output_format", "d3d11"});
    } else if (r.mode == DecodeMode::Nvdec) {
        hw("cuda");
    } else if (r.mode == DecodeMode::Qsv) {
        hw("qsv");
    }
    // With a rate, the start goes to the grid time of the first picture at or after it: started
    // between two pictures, ffmpeg's constant-rate output would repeat its first one.
    const bool own = own_times(r.picture_times);
    const double start =
        (r.fps > 0 || own) && r.start_s > 0 ? frame_time(r.start_s, 0, r.fps, r.picture_times) : r.start_s;
    // Half the way back to the picture before the first: a time that keeps the first and none before.
    double half = r.fps > 0 ? 0.5 / r.fps : 0.0;
    if (own) {
        const std::vector<double>& t = *r.picture_times;
        const auto at = std::lower_bound(t.begin(), t.end(), start);
        half = at != t.begin() && at != t.end() ? 0.5 * (*at - *std::prev(at)) : 0.5 * picture_slack(r.fps);
    }
    std::string drop;
    if (start > 0 && r.decode_from_s && *r.decode_from_s <= start && std::isfinite(*r.decode_from_s)) {
        // ffmpeg's seek lands on the last picture it can start from whose decode time is at or
        // before the time asked for; in an open group of pictures the leading pictures that come
        // after it in decoding are shown before it, and their place would get the picture after
        // them. Started from a picture shown at or before the start instead, every picture from
        // there decodes, and those before the start go by their own times (counted from the
        // seek, half a picture early for the rounding) before any conversion.
        const double from = std::ceil(std::max(*r.decode_from_s, 0.0) * 1e6) / 1e6;
        a.insert(a.end(), {"-noaccurate_seek", "-ss", sys::base::fixed(from, 6)});
        drop =
            fmt::format("select='gte(t,{})',setpts=PTS-STARTPTS,", sys::base::fixed(start - from - half, 6));
    } else if (start > 0) {
        // ffmpeg's exact seek keeps the pictures from that time on: off the grid, from half the
        // way back to the picture before.
        a.insert(a.end(), {"-ss", sys::base::fixed(own ? start - half : start, 6)});
    }
    std::error_code ec;
    std::filesystem::path video = std::filesystem::absolute(r.video, ec);
    if (ec) video = r.video;
    a.insert(a.end(), {"-protocol_whitelist", "file", "-i", "file:" + video.string()});
    a.insert(a.end(), {"-map", fmt::format("0:{}", r.stream)});
    a.insert(a.end(),
             {"-vf", drop + ffmpeg_filter_chain(r.mode, r.output, r.bit_depth, r.colour.full_range)});
    if (own)
        a.insert(a.end(), {"-fps_mode", "passthrough"});
    else if (r.fps > 0)
        a.insert(a.end(), {"-r", sys::base::fixed(r.fps, 6)});
    a.insert(a.end(), {"-f", "rawvideo", "-"});
    return a;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, sys::Bilingual> frame_size(const FfmpegRequest& r) {
    const std::uint32_t w = r.output ? r.output->first : r.width;
    const std::uint32_t h = r.output ? r.output->second : r.height;
    if (w == 0 || h == 0 || w > kMaxFrameSide || h > kMaxFrameSide)
        return std::unexpected(sys::in_both([&] {
            return fmt::format(
                fmt::runtime(sys::tr("taille d'image impossible : {}×{}", "impossible picture size: {}×{}")),
                w, h);
        }));
    return std::pair{w, h};
}

// What the reader threads leave for the owner.
struct FfmpegDecoder::Shared {
    std::mutex m;
    std::string err_text;
    bool err_done = false;
    std::optional<sys::Bilingual> reader_error;  // an allocation that failed
};

namespace {

// u0 v0 u1 v1 … from the planes `u` and `v`, `pairs` each.
void interleave_chroma(const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* uv, std::size_t pairs) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * i), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * i + 16), _mm_unpackhi_epi8(a, b));
    }
#endif
    for (; i < pairs; ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
    }
}

}  // namespace

void read_raw_frames(int fd, std::uint32_t width, std::uint32_t height, double fps, double start_s,
                     sys::jobs::BoundedSender<VideoFrame>& frames, const brimo_video::Colour& colour,
                     bool planar, const PictureTimes& times) {
    const std::size_t size = nv12_frame_bytes(width, height);
    const std::size_t luma = std::size_t{width} * height, pairs = (size - luma) / 2;
    std::vector<std::uint8_t> chroma(planar ? size - luma : 0);
    for (std::uint64_t n = 0;; ++n) {
        VideoFrame f;
        f.data.resize(size);
        if (planar) {
            // Y, then the whole U plane, then the whole V plane: U and V interleaved into NV12.
            if (sys::platform::read_full(fd, reinterpret_cast<char*>(f.data.data()), luma) < luma ||
                sys::platform::read_full(fd, reinterpret_cast<char*>(chroma.data()), chroma.size()) <
                    chroma.size())
                return;
            interleave_chroma(chroma.data(), chroma.data() + pairs, f.data.data() + luma, pairs);
        } else if (sys::platform::read_full(fd, reinterpret_cast<char*>(f.data.data()), size) < size) {
            return;
        }
        f.time_s = frame_time(start_s, n, fps, times);
        f.index = n;
        f.width = width;
        f.height = height;
        f.colour = colour;
        if (!frames.send(std::move(f))) return;
    }
}

std::expected<FfmpegDecoder, sys::Bilingual> spawn_ffmpeg_decoder(const FfmpegRequest& request) {
    const auto size = frame_size(request);
    if (!size) return std::unexpected(size.error());
    auto started = sys::platform::Child::start(
        ffmpeg_decode_args(request), {.stdout_pipe_bytes = nv12_frame_bytes(size->first, size->second)});
    if (!started)
        return std::unexpected(sys::in_both([&] {
            return fmt::format(
                fmt::runtime(sys::tr("ffmpeg n'a pas pu démarrer : {}", "ffmpeg could not start: {}")),
                sys::base::errno_text(started.error()));
        }));
    FfmpegDecoder d;
    d.shared_ = std::make_shared<FfmpegDecoder::Shared>();
    // Read by a worker (the decode thread, the export), never by the UI.
    auto [tx, rx] = sys::jobs::bounded_channel<VideoFrame>(request.capacity, false);
    d.frames_ = std::move(rx);
    sys::platform::UniqueFd out = started->take_stdout(), err = started->take_stderr();
    d.child_.emplace(std::move(*started));
    d.err_reader_ = std::thread([err = std::move(err), shared = d.shared_]() mutable {
        std::string text;
        try {
            text = sys::binio::utf8_lossy(sys::platform::read_to_end(err.get(), 1u << 20));
        } catch (...) {
        }
        err.reset();
        std::lock_guard lock(shared->m);
        shared->err_text += text;
        shared->err_done = true;
    });
    d.out_reader_ =
        std::thread([out = std::move(out), tx = std::move(tx), shared = d.shared_, w = size->first,
                     h = size->second, fps = request.fps, start = request.start_s, colour = request.colour,
                     planar = planar_output(request.mode), times = request.picture_times]() mutable {
            try {
                read_raw_frames(out.get(), w, h, fps, start, tx, colour, planar, times);
            } catch (const std::bad_alloc&) {
                std::lock_guard lock(shared->m);
                shared->reader_error = sys::in_both(sys::jobs::out_of_memory_text);
            }
            out.reset();
            tx.close();
        });
    return d;
}

FfmpegDecoder::FfmpegDecoder(FfmpegDecoder&&) noexcept = default;

FfmpegDecoder& FfmpegDecoder::operator=(FfmpegDecoder&& o) noexcept {
    if (this != &o) {
        stop();
        child_ = std::move(o.child_);
        o.child_.reset();
        frames_ = std::move(o.frames_);
        shared_ = std::move(o.shared_);
        out_reader_ = std::move(o.out_reader_);
        err_reader_ = std::move(o.err_reader_);
        finished_ = o.finished_;
    }
    return *this;
}

FfmpegDecoder::~FfmpegDecoder() {
    stop();
}

void FfmpegDecoder::stop() {
    if (child_) {
        child_->kill();
        child_->wait();
    }
    frames_.close();
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    child_.reset();
}

int FfmpegDecoder::pid() const {
    return child_ ? child_->pid() : -1;
}

std::optional<std::optional<sys::Bilingual>> FfmpegDecoder::outcome() {
    using Outcome = std::optional<sys::Bilingual>;
    std::lock_guard lock(shared_->m);
    if (shared_->reader_error) return Outcome(shared_->reader_error);
    if (!shared_->err_done) return std::nullopt;
    const auto status = child_ ? child_->try_wait()
                               : std::optional<sys::platform::ExitStatus>(sys::platform::ExitStatus{0, 0});
    if (!status) return std::nullopt;
    if (auto text = sys::base::trim(shared_->err_text); !text.empty())
        return Outcome(sys::either(std::string(text)));
    if (status->signal != 0)
        return Outcome(sys::in_both([&] {
            return fmt::format(fmt::runtime(sys::tr("ffmpeg a été arrêté par le signal {}",
                                                    "ffmpeg was stopped by signal {}")),
                               status->signal);
        }));
    if (status->code != 0)
        return Outcome(sys::in_both([&] {
            return fmt::format(
                fmt::runtime(sys::tr("ffmpeg s'est arrêté avec le code {}", "ffmpeg exited with code {}")),
                status->code);
        }));
    return Outcome();
}

Polled FfmpegDecoder::try_next_frame() {
    auto got = frames_.try_recv();
    if (auto* f = std::get_if<VideoFrame>(&got)) return std::move(*f);
    if (std::holds_alternative<sys::jobs::Empty>(got)) return NothingYet{};
    auto end = outcome();
    if (!end) return NothingYet{};
    finished_ = true;
    if (*end) return **end;
    return NothingYet{};
}

Next FfmpegDecoder::next_frame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto got = frames_.recv_for(timeout);
    if (auto* f = std::get_if<VideoFrame>(&got)) return std::move(*f);
    if (std::holds_alternative<sys::jobs::Disconnected>(got)) {
        // The output is closed: ffmpeg is ending, its status and messages follow at once.
        while (true) {
            if (auto end = outcome()) {
                finished_ = true;
                if (*end) return **end;
                return EndOfStream{};
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return sys::in_both(
        [] { return sys::tr("Le décodage ne rend plus d'image.", "Decoding stopped delivering frames."); });
}

}  // namespace video::decode
