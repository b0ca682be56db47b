#include "studio/export_job.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "brimo-mp4/movie.hpp"
#include "brimo-video/video.hpp"
#include "brimo-video/yuv420p.hpp"
#include "studio/panel.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"
#include "system/refusal.hpp"
#include "video/decode.hpp"

namespace studio::exporter {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string trimmed(std::string_view bytes) {
    return std::string(sys::base::trim(brimo_mp4::utf8_lossy(bytes)));
}

struct Telemetry {
    std::vector<gpmf::GpmfSample> samples;
    std::vector<std::uint64_t> times;  // decode times, of the camera's samples
    std::uint32_t timescale = 1000;
};

// The copied telemetry track read back: its samples' payloads in order, offsets checked against
// the file's size before anything is read. None when the copy has no such track.
std::expected<std::optional<Telemetry>, std::string> read_copied_telemetry(const fs::path& copy) {
    auto movie = brimo_mp4::open(copy);
    if (!movie) return std::unexpected(movie.error().text());
    const brimo_mp4::Mp4Track* track = nullptr;
    for (const auto& t : movie->tracks)
        if (t.codec.view() == "gpmd") {
            track = &t;
            break;
        }
    if (!track) return std::optional<Telemetry>{};
    Telemetry out;
    out.timescale = track->timescale == 0 ? 1 : track->timescale;
    for (const auto& s : track->samples) {
        if (s.offset > movie->file_size || s.size > movie->file_size - s.offset)
            return std::unexpected(brimo_mp4::Mp4Error(brimo_mp4::Mp4Error::Kind::TruncatedBox,
                                                       brimo_mp4::FourCc("gpmd"), s.offset, s.size)
                                       .text());
        auto bytes = movie->reader->read_exact(s.offset, s.size);
        if (!bytes) return std::unexpected(bytes.error().text());
        gpmf::GpmfSample g;
        g.payload.assign(bytes->begin(), bytes->end());
        g.duration = s.duration;
        out.samples.push_back(std::move(g));
        out.times.push_back(s.time);
    }
    return std::optional<Telemetry>{std::move(out)};
}

// The camera's samples, each followed by the chosen channels of its window. The copy starts at
// `start`, the film `lead` seconds later, at its first frame: the stamps count from that frame.
void merge_telemetry(Telemetry& t, const std::vector<gpmf::GpmfChannel>& channels, double start,
                     double lead) {
    const std::vector<std::uint64_t>& decode_times = t.times;
    const auto film_us = sys::base::saturating_cast<std::uint64_t>(std::round((start + lead) * 1e6));
    for (auto& s : t.samples) gpmf::rebase_stmp(s.payload, film_us);
    std::int64_t offset = 0;
    if (!t.samples.empty()) {
        if (const auto first = gpmf::first_stmp(t.samples.front().payload)) {
            const double first_time = static_cast<double>(decode_times.front()) / t.timescale - lead;
            offset = sys::base::saturating_cast<std::int64_t>(static_cast<double>(*first)) -
                     sys::base::saturating_cast<std::int64_t>(std::round(first_time * 1e6));
        }
    }
    std::vector<std::uint32_t> counters(channels.size(), 0);
    for (std::size_t k = 0; k < t.samples.size(); ++k) {
        const double t0 = static_cast<double>(decode_times[k]) / t.timescale - lead;
        const double t1 = static_cast<double>(decode_times[k] + t.samples[k].duration) / t.timescale - lead;
        if (auto block = gpmf::write_klv(channels, t0, t1, offset, counters))
            t.samples[k].payload.insert(t.samples[k].payload.end(), block->begin(), block->end());
    }
}

std::expected<void, int> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    return sys::platform::write_full(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A failure told in one line, ffmpeg's own lines after it as the detail, where the files of the
// private folder read as the user's file.
std::string with_detail(std::string_view main, std::string detail, const fs::path& folder,
                        const fs::path& output) {
    const std::string inside = folder.string() + "/";
    for (std::size_t at; !inside.empty() && (at = detail.find(inside)) != std::string::npos;) {
        std::size_t end = detail.find_first_of(" :'\n", at + inside.size());
        if (end == std::string::npos) end = detail.size();
        detail.replace(at, end - at, output.string());
    }
    return detail.empty() ? std::string(main) : std::string(main) + "\n" + detail;
}

// The system's reason when the private folder's file system is full (a tool's lines say so, or
// less than 1 MiB is left there); none otherwise.
bool full_disk_said(const std::string& text) {
    return text.find("No space left on device") != std::string::npos;
}

std::optional<std::string> full_disk(const std::string& text, const fs::path& folder) {
    const auto free = sys::platform::free_bytes(folder / "x");
    if (full_disk_said(text) || (free && *free < (std::uint64_t{1} << 20)))
        return sys::base::errno_text(ENOSPC);
    return std::nullopt;
}

std::string encoding_failed(const fs::path& output, const std::string& text, const fs::path& folder) {
    if (const auto full = full_disk(text, folder))
        return with_detail(fmt::format(fmt::runtime(sys::tr("L'encodage de « {} » a échoué : {}.",
                                                            "Encoding \u201c{}\u201d failed: {}.")),
                                       output.string(), *full),
                           text, folder, output);
    return with_detail(fmt::format(fmt::runtime(sys::tr("L'encodage de « {} » a échoué.",
                                                        "Encoding \u201c{}\u201d failed.")),
                                   output.string()),
                       text, folder, output);
}

}  // namespace

std::expected<void, std::string> FrameRenderer::submit() {
    if (auto r = read_back(rgba_); !r) return r;
    std::vector<std::uint8_t> yuv;
    brimo_video::rgba_to_yuv420p(rgba_, out_w_, out_h_, matrix_, yuv);
    ready_.push_back(std::move(yuv));
    return {};
}

std::expected<void, std::string> FrameRenderer::take(std::vector<std::uint8_t>& yuv) {
    if (ready_.empty()) return std::unexpected(std::string("no frame submitted"));
    yuv = std::move(ready_.front());
    ready_.erase(ready_.begin());
    return {};
}

CardEncoders probe_card_encoders(const fs::path& ffmpeg) {
    std::string vaapi;
    std::error_code ec;
    for (int n = 128; n < 136 && vaapi.empty(); ++n) {
        const fs::path node = fmt::format("/dev/dri/renderD{}", n);
        if (fs::exists(node, ec)) vaapi = node.string();
    }
    const bool nvidia = fs::exists("/dev/nvidiactl", ec);
    if (vaapi.empty() && !nvidia) return {};
    sys::platform::ChildOptions o;
    o.timeout = std::chrono::seconds(20);
    const auto r = sys::platform::run_program({ffmpeg.string(), "-hide_banner", "-encoders"}, o);
    if (!r || r->exit_code != 0) return {};
    return card_encoders_from(r->out, nvidia, vaapi);
}

std::optional<CardEncoders> card_encoders_here(const fs::path& ffmpeg) {
    struct Found {
        std::mutex m;
        bool asked = false;
        std::optional<CardEncoders> card;
    };
    static Found* found = new Found;  // the asking thread may outlive the program's statics
    std::lock_guard lock(found->m);
    if (!found->asked) {
        found->asked = true;
        std::thread([ffmpeg] {
            CardEncoders c = probe_card_encoders(ffmpeg);
            std::lock_guard l(found->m);
            found->card = c;
        }).detach();
    }
    return found->card;
}

std::shared_ptr<const Recording> session_snapshot(const Recording& rec,
                                                  const records::studio::MiseEnPage& layout,
                                                  const OverlayData& overlay,
                                                  const std::vector<std::string>& gpmf) {
    std::vector<std::string> names = gpmf;
    for (const records::studio::Element& e : layout.elements) {
        if (const auto* c = std::get_if<records::studio::ContenuCompteur>(&e.contenu))
            names.push_back(c->canal);
        if (const auto* g = std::get_if<records::studio::ContenuGg>(&e.contenu))
            names.push_back(g->lateral), names.push_back(g->longitudinal);
    }
    if (overlay.position_channels)
        names.push_back(overlay.position_channels->first), names.push_back(overlay.position_channels->second);
    std::set<std::size_t> kept;
    for (const std::string& n : names)
        if (const auto i = recording::data::channel_index(rec, n)) kept.insert(*i);
    auto snap = std::make_shared<Recording>();
    snap->source = rec.source;
    snap->epoch_utc = rec.epoch_utc;
    snap->epoch_hint_utc = rec.epoch_hint_utc;
    bool base_used = false;
    for (std::size_t i : kept) {
        snap->channels.push_back(rec.channels[i]);
        base_used = base_used || !rec.channels[i].times;
    }
    if (base_used) snap->time = rec.time;
    return snap;
}

namespace {

sys::Bilingual cancelled_text() {
    return sys::in_both([] { return sys::tr("Export annulé.", "Export cancelled."); });
}

// A text made here, in both languages.
template <class F>
std::unexpected<sys::Bilingual> failure(F&& make) {
    return std::unexpected(sys::in_both(std::forward<F>(make)));
}

// The source's tracks: its first telemetry track with its samples' start times, and whether
// it has sound.
struct SourceTracks {
    std::optional<std::size_t> telemetry_track;
    bool has_sound = false;
    std::vector<double> telemetry_starts;
};

std::expected<SourceTracks, sys::Bilingual> source_tracks(const fs::path& source) {
    auto movie = brimo_mp4::open(source);
    if (!movie) return failure([&] { return movie.error().text(); });
    SourceTracks out;
    for (std::size_t k = 0; k < movie->tracks.size(); ++k) {
        const auto& t = movie->tracks[k];
        if (t.handler == brimo_mp4::HandlerKind::Sound) out.has_sound = true;
        if (!out.telemetry_track && t.codec.view() == "gpmd") {
            out.telemetry_track = k;
            const double ts = t.timescale == 0 ? 1.0 : t.timescale;
            for (const auto& s : t.samples) out.telemetry_starts.push_back(static_cast<double>(s.time) / ts);
        }
    }
    return out;
}

// The source's timecode and creation time, shifted by the portion's start.
struct Tags {
    std::optional<std::string> timecode, creation;
};

Tags shifted_tags(const ExportJob& job, double fps, double start) {
    Tags tags;
    sys::platform::ChildOptions o;
    o.timeout = std::chrono::seconds(60);
    if (auto r = sys::platform::run_program(probe_args(job.ffmpeg, job.source), o)) {
        const std::string text = brimo_mp4::utf8_lossy(r->err);
        if (auto tc = find_probe_tag(text, "timecode")) tags.timecode = shift_timecode(*tc, fps, start);
        if (auto ct = find_probe_tag(text, "creation_time")) tags.creation = shift_creation_time(*ct, start);
    }
    return tags;
}

// The sound and the telemetry track cut to the portion into a file of their own; none when the
// source has neither.
std::expected<std::optional<fs::path>, sys::Bilingual> cut_sound_and_telemetry(
    const ExportJob& job, const SourceTracks& tracks, double start, double d,
    const sys::platform::OutputFolder& made) {
    if (!tracks.has_sound && !tracks.telemetry_track) return std::nullopt;
    const fs::path p = made.file("donnees.tmp.mov");
    sys::platform::ChildOptions o;
    o.timeout = std::chrono::hours(2);
    o.max_output = 1 << 20;
    auto r = sys::platform::run_program(
        copy_args(job.ffmpeg, job.source, start, d, tracks.has_sound, tracks.telemetry_track, p), o);
    if (!r) return std::unexpected(sys::either(r.error()));
    if (r->exit_code != 0) {
        const std::string text = trimmed(r->err);
        if (full_disk(text, made.folder()))
            return failure([&] {
                return with_detail(
                    fmt::format(fmt::runtime(sys::tr("Copie du son et de la télémétrie impossible : {}",
                                                     "Cannot copy sound and telemetry: {}")),
                                sys::platform::named_failure(job.output, sys::base::errno_text(ENOSPC))),
                    text, made.folder(), job.output);
            });
        return failure([&] {
            return with_detail(
                sys::tr("Copie du son et de la télémétrie impossible.", "Cannot copy sound and telemetry."),
                text, made.folder(), job.output);
        });
    }
    return p;
}

// The telemetry track written: the camera's samples with the chosen channels, or the channels
// alone; none without either.
// The session's channels are placed on the film's time, from its first frame.
std::expected<std::optional<fs::path>, sys::Bilingual> telemetry_file(
    const ExportJob& job, const SourceTracks& tracks, const std::optional<fs::path>& data_file,
    const Portion& part, double fps, const sys::platform::OutputFolder& made) {
    const double start = part.start, d = static_cast<double>(part.frames) / fps,
                 lead = part.frame_start - start;
    double shift = job.video_offset - part.frame_start;
    if (job.session && job.session->epoch_utc && job.video_epoch)
        shift += *job.session->epoch_utc - *job.video_epoch;
    const auto channels = gpmf_channels(job.session.get(), job.gpmf_channels, shift, d);
    std::optional<Telemetry> telemetry;
    if (tracks.telemetry_track && data_file) {
        auto copied = read_copied_telemetry(*data_file);
        if (!copied) return std::unexpected(sys::either(copied.error()));
        if (*copied) {
            telemetry = std::move(*copied);
            merge_telemetry(*telemetry, channels, start, lead);
        }
    }
    if (!telemetry && !channels.empty()) {
        std::vector<std::uint32_t> counters(channels.size(), 0);
        const auto count = std::max<std::size_t>(sys::base::saturating_cast<std::size_t>(std::ceil(d)), 1);
        telemetry = Telemetry{gpmf::synthetic_samples(channels, count, counters), {}, 1000};
    }
    if (!telemetry) return std::nullopt;
    const fs::path p = made.file("gpmf.tmp.mp4");
    // A file of the private folder is the user's file to them.
    if (auto w = gpmf::write_mp4(p, telemetry->samples, telemetry->timescale); !w)
        return std::unexpected(sys::either(
            sys::platform::named_failure(job.output, sys::platform::unnamed_failure(p, w.error()))));
    return p;
}

// One decoder per decoded stream; a flat source wider than the output is scaled down to its
// width, a 360° one is decoded at its own size.
std::expected<std::vector<video::decode::FfmpegDecoder>, sys::Bilingual> stream_decoders(
    const ExportJob& job, const brimo_video::VideoInfo& info, bool spherical, std::uint32_t W, double start) {
    std::vector<video::decode::FfmpegDecoder> decoders;
    const std::size_t stream_count = spherical ? info.streams.size() : 1;
    for (std::size_t k = 0; k < stream_count; ++k) {
        video::decode::FfmpegRequest req;
        req.ffmpeg = job.ffmpeg;
        req.video = job.source;
        req.stream = info.streams[k];
        req.mode = video::decode::DecodeMode::Cpu;
        req.output = decode_size(spherical, info.width, info.height, W);
        req.width = info.width, req.height = info.height;
        req.bit_depth = info.bit_depth;
        req.fps = info.fps;
        req.start_s = start;
        req.colour = info.colour;
        auto decoder = video::decode::spawn_ffmpeg_decoder(req);
        if (!decoder) return std::unexpected(decoder.error());
        decoders.push_back(std::move(*decoder));
    }
    return decoders;
}

// The finished frames written to the encoder's input on a thread of its own, so the next ones
// are drawn while the encoder takes one; at most two wait, their buffers used again.
class PipeWriter {
  public:
    explicit PipeWriter(int fd) : fd_(fd), thread_([this] { loop(); }) {}
    ~PipeWriter() {
        drop_waiting();
        finish();
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    // A written frame's buffer, or an empty one.
    std::vector<std::uint8_t> spare() {
        std::lock_guard l(m_);
        if (spares_.empty()) return {};
        std::vector<std::uint8_t> b = std::move(spares_.back());
        spares_.pop_back();
        return b;
    }
    // Queues a frame, waiting while two wait already; false once a write has failed.
    bool push(std::vector<std::uint8_t> frame) {
        std::unique_lock l(m_);
        room_.wait(l, [&] { return queue_.size() < 2 || error_; });
        if (error_) return false;
        queue_.push_back(std::move(frame));
        ready_.notify_one();
        return true;
    }
    // The frames not yet written are forgotten (the encoder is being stopped).
    void drop_waiting() {
        std::lock_guard l(m_);
        queue_.clear();
    }
    // Once the queued frames are written: the failed write's text, if one failed.
    std::optional<sys::Bilingual> finish() {
        {
            std::lock_guard l(m_);
            done_ = true;
        }
        ready_.notify_all();
        if (thread_.joinable()) thread_.join();
        return error_;
    }
    double seconds() const { return seconds_; }

  private:
    void loop() {
        std::unique_lock l(m_);
        while (true) {
            ready_.wait(l, [&] { return !queue_.empty() || done_; });
            if (queue_.empty()) return;
            std::vector<std::uint8_t> frame = std::move(queue_.front());
            queue_.pop_front();
            l.unlock();
            const auto t0 = Clock::now();
            const auto w = write_all(fd_, frame);
            const double spent = seconds_since(t0);
            l.lock();
            seconds_ += spent;
            spares_.push_back(std::move(frame));
            if (!w) {
                error_ = sys::in_both([&] { return sys::base::errno_text(w.error()); });
                queue_.clear();
            }
            room_.notify_all();
        }
    }

    int fd_;
    std::mutex m_;
    std::condition_variable ready_, room_;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::vector<std::vector<std::uint8_t>> spares_;
    std::optional<sys::Bilingual> error_;
    bool done_ = false;
    double seconds_ = 0;
    std::thread thread_;  // last: it starts once the rest is made
};

// The frames decoded, drawn and handed to the encoder in order, the renderer's read-backs and the
// writer overlapping the drawing of the next frames; the text that stopped them, none when all N
// were written or a stream ended. After a failure the encoder is killed before anything waits on
// its input.
std::optional<sys::Bilingual> write_frames(const ExportJob& job,
                                           std::vector<video::decode::FfmpegDecoder>& decoders,
                                           FrameRenderer& renderer, sys::platform::Child& encoder,
                                           std::uint64_t N, double frame_start, double fps,
                                           const sys::jobs::Sender<ExportMessage>& messages,
                                           const std::atomic<bool>& cancel, Timings& timings) {
    double overlay_shift = -job.video_offset;
    if (job.session && job.session->epoch_utc && job.video_epoch)
        overlay_shift += *job.video_epoch - *job.session->epoch_utc;
    PipeWriter writer(encoder.stdin_fd());
    std::vector<video::decode::VideoFrame> frames(decoders.size());
    std::uint64_t submitted = 0, taken = 0;
    // The oldest frame in flight, to the writer.
    const auto take_one = [&]() -> std::optional<sys::Bilingual> {
        auto t0 = Clock::now();
        std::vector<std::uint8_t> bytes = writer.spare();
        if (auto r = renderer.take(bytes); !r) return sys::either(r.error());
        timings.read_back += seconds_since(t0);
        t0 = Clock::now();
        const bool queued = writer.push(std::move(bytes));
        timings.stall += seconds_since(t0);
        if (!queued) return sys::Bilingual{};  // the writer's own text
        ++taken;
        ++timings.frames;
        // Nobody listens any more: stop as a cancel would.
        if (((taken - 1) % 5 == 0 || taken == N) && !messages.send_unwoken(Progress{taken, N}))
            return cancelled_text();  // the UI reads it at its next timed frame
        return std::nullopt;
    };
    std::optional<sys::Bilingual> stop;
    for (std::uint64_t k = 0; k < N && !stop; ++k) {
        if (cancel.load()) {
            stop = cancelled_text();
            break;
        }
        auto t0 = Clock::now();
        // One frame of every stream, in stream order; a stream that ended ends the video.
        bool ended = false;
        for (std::size_t i = 0; i < decoders.size() && !stop && !ended; ++i) {
            auto next = decoders[i].next_frame(std::chrono::seconds(60));
            if (auto* err = std::get_if<sys::Bilingual>(&next))
                stop = *err;
            else if (std::holds_alternative<video::decode::EndOfStream>(next))
                ended = true;
            else
                frames[i] = std::move(std::get<video::decode::VideoFrame>(next));
        }
        if (stop || ended) break;
        timings.decode += seconds_since(t0);
        t0 = Clock::now();
        const double video_time = frame_start + static_cast<double>(frames.front().index) / fps;
        if (auto r = renderer.draw(frames, video_time + overlay_shift); !r) stop = sys::either(r.error());
        timings.render += seconds_since(t0);
        t0 = Clock::now();
        if (!stop) {
            if (auto q = renderer.submit(); !q)
                stop = sys::either(q.error());
            else
                ++submitted;
        }
        timings.submit += seconds_since(t0);
        while (!stop && submitted - taken > renderer.depth()) stop = take_one();
    }
    // The frames still in flight once every frame is drawn.
    while (!stop && taken < submitted) stop = take_one();
    if (stop) {
        writer.drop_waiting();
        encoder.kill();
    }
    const std::optional<sys::Bilingual> write_error = writer.finish();
    timings.write = writer.seconds();
    if (stop && stop->empty()) stop = write_error.value_or(sys::Bilingual{});
    if (!stop && write_error) {
        stop = write_error;
        encoder.kill();
    }
    return stop;
}

// The encoder's plan but for the tags: the frames' size and rate, the copied streams, the
// encoder chosen (the card's encoders probed unless the job knows them) and its rate.
EncoderPlan encoder_plan(const ExportJob& job, std::uint32_t W, std::uint32_t H, double fps,
                         const Portion& part, const std::optional<fs::path>& data_file,
                         const std::optional<fs::path>& gpmf_file, const brimo_video::Colour& colour,
                         const fs::path& encoded) {
    EncoderPlan plan;
    plan.ffmpeg = job.ffmpeg;
    plan.width = W, plan.height = H;
    plan.rate = frame_rate_text(fps);
    plan.data_input = data_file;
    plan.data_lead = part.frame_start - part.start;
    plan.gpmf_input = gpmf_file;
    const CardEncoders card = job.settings.encodeur == Encodeur::Carte
                                  ? (job.card ? *job.card : probe_card_encoders(job.ffmpeg))
                                  : CardEncoders{};
    plan.encoder = encoder_choice(job.settings.codec, job.settings.encodeur, card);
    plan.mbps = effective_mbps(job.settings);
    plan.colour = colour;
    plan.output = encoded;
    return plan;
}

// The encoder started on its plan, the frames on its input and its lines on a pipe.
std::expected<sys::platform::Child, int> start_encoder(const EncoderPlan& plan) {
    sys::platform::Child::Options co;
    co.pipe_stdin = true;
    co.pipe_stdout = false;
    co.pipe_stderr = true;
    // A frame crosses in a few writes instead of one per 64 KiB.
    co.stdin_pipe_bytes = std::size_t{1} << 20;
    return sys::platform::Child::start(encoder_args(plan), co);
}

}  // namespace

Result run(const ExportJob& job, const sys::jobs::Sender<ExportMessage>& messages,
           const std::atomic<bool>& cancel) {
    if (same_file(job.source, job.output)) return failure(replaces_source_text);
    // Every file of the export is made in a private folder beside the chosen one, which is only
    // replaced at the end, and only when it is absent or a regular file.
    auto made = sys::platform::OutputFolder::create(fs::absolute(job.output));
    if (!made) return std::unexpected(std::move(made.error()));
    const DefinitionInfo def = definition_info(job.settings.definition);
    const std::uint32_t W = def.width, H = def.height;

    // 1. The source.
    auto info = brimo_video::probe_for_export(job.source);
    if (!info) return failure([&] { return info.error().text(); });
    // A 360° pair decodes both streams; a flat video its first.
    const bool spherical = info->eac.has_value();
    if (info->streams.empty())
        return failure([] {
            return brimo_video::VideoError{brimo_video::VideoError::Kind::NoVideoTrack, {}, 0, {}}.text();
        });
    const double fps = info->fps;

    // 2. Its tracks: the telemetry track and whether there is sound.
    auto tracks = source_tracks(job.source);
    if (!tracks) return std::unexpected(tracks.error());

    // 3. The portion.
    auto part = portion(job.range.first, job.range.second, info->duration_s, fps, tracks->telemetry_starts);
    if (!part) {
        return std::unexpected(sys::base::refusal_in_both(std::move(part.error()), [&] {
            return portion(job.range.first, job.range.second, info->duration_s, fps,
                           tracks->telemetry_starts);
        }));
    }
    const double start = part->start, d = part->duration();
    const std::uint64_t N = part->frames;

    // 4–6. The tags, shifted by the start.
    // Its probe runs while the sound and telemetry are copied.
    std::future<Tags> tags_probe = std::async(
        std::launch::async, [&job, fps, at = part->frame_start] { return shifted_tags(job, fps, at); });

    // Room for the output before any work: the video at its bit rate with a fifth more, then
    // again with the copied streams once they are known.
    const fs::path encoded = made->file("export.mp4");
    const auto video_bytes = static_cast<std::uint64_t>(
        std::min(static_cast<double>(effective_mbps(job.settings)) * 1e6 / 8.0 * d * 1.2, 1e18));
    if (auto refusal = sys::platform::lacks_space(job.output, encoded, video_bytes))
        return std::unexpected(std::move(*refusal));

    // 7. Sound and telemetry cut to the portion.
    auto data_file = cut_sound_and_telemetry(job, *tracks, start, d, *made);
    if (!data_file) return std::unexpected(data_file.error());
    if (cancel.load()) return std::unexpected(cancelled_text());

    // 8–9. The telemetry track: the camera's samples with the chosen channels, or the channels alone.
    auto gpmf_file = telemetry_file(job, *tracks, *data_file, *part, fps, *made);
    if (!gpmf_file) return std::unexpected(gpmf_file.error());

    {
        std::uint64_t need = video_bytes;
        for (const auto& f : {*data_file, *gpmf_file}) {
            std::error_code ec;
            if (f) need += fs::file_size(*f, ec) * !ec;
        }
        if (auto refusal = sys::platform::lacks_space(job.output, encoded, need))
            return std::unexpected(std::move(*refusal));
    }

    // 10. The encoder, writing in the private folder.
    EncoderPlan plan = encoder_plan(job, W, H, fps, *part, *data_file, *gpmf_file, info->colour, encoded);
    const Tags tags = tags_probe.get();
    plan.timecode = tags.timecode;
    plan.creation_time = tags.creation;
    auto encoder = start_encoder(plan);
    if (!encoder)
        return failure([&] {
            return fmt::format(
                fmt::runtime(sys::tr("Lancement de ffmpeg impossible : {}", "Cannot start ffmpeg: {}")),
                sys::base::errno_text(encoder.error()));
        });
    sys::platform::UniqueFd encoder_err = encoder->take_stderr();
    std::string encoder_text;
    std::thread err_reader([&] { encoder_text = sys::platform::read_to_end(encoder_err.get(), 1 << 20); });
    struct Joiner {
        std::thread& t;
        ~Joiner() {
            if (t.joinable()) t.join();
        }
    } joiner{err_reader};
    // Ends the encoder after a failure: its input closed, killed, reaped, its text read.
    auto abandon = [&](sys::Bilingual error) -> Result {
        encoder->close_stdin();
        encoder->kill();
        encoder->wait();
        return std::unexpected(std::move(error));
    };

    // 11. One decoder per decoded stream.
    // Sought a little before the first frame's time, so that frame is the first decoded whatever
    // the rounding of its time stamp.
    auto decoders =
        stream_decoders(job, *info, spherical, W, part->frame_start - std::min(0.001, 0.25 / fps));
    if (!decoders) return abandon(decoders.error());

    // 12. The renderer.
    if (!job.renderer)
        return abandon(sys::in_both(
            [] { return sys::tr("Carte graphique indisponible.", "Graphics card unavailable."); }));
    RenderSetup setup{W, H, job.layout, job.overlay, job.session, std::nullopt, job.view_rotation};
    setup.matrix = info->colour.matrix;
    if (spherical) setup.spherical = video::v360_gpu::Video360Globals::from_layout(*info->eac);
    auto renderer = job.renderer(setup);
    if (!renderer) return abandon(sys::either(renderer.error()));

    // 13. One frame at a time: decode, draw, read back, write.
    Timings timings;
    const std::optional<sys::Bilingual> pending = write_frames(
        job, *decoders, **renderer, *encoder, N, part->frame_start, fps, messages, cancel, timings);
    renderer->reset();
    if (job.timings) *job.timings = timings;

    // 14. The encoder's end.
    encoder->close_stdin();
    if (pending) encoder->kill();
    const sys::platform::ExitStatus status = encoder->wait();
    err_reader.join();
    const std::string text = trimmed(encoder_text);
    if (pending) {
        if (!text.empty() && !cancel.load())
            return failure([&] { return encoding_failed(job.output, text, made->folder()); });
        return std::unexpected(*pending);
    }
    // ffmpeg may end well after a write the disk refused (its last rewrite of the file): its
    // lines tell.
    if (!status.success() || full_disk_said(text))
        return failure([&] {
            return encoding_failed(job.output, text.empty() ? fmt::format("{}", status.code) : text,
                                   made->folder());
        });
    if (same_file(job.source, job.output)) return failure(replaces_source_text);
    if (auto done = made->commit(encoded); !done) return std::unexpected(std::move(done.error()));
    return job.output;
}

ExportHandle spawn(ExportJob job) {
    auto [tx, rx] = sys::jobs::channel<ExportMessage>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread([job = std::move(job), tx = std::move(tx), cancel]() mutable {
        Result result;
        std::optional<sys::Bilingual> note;
        try {
            if (job.settings.encodeur == Encodeur::Carte && !job.card)
                job.card = probe_card_encoders(job.ffmpeg);
            if (job.settings.encodeur == Encodeur::Carte && !job.card->nvenc && !job.card->vaapi)
                note = sys::in_both([&] { return card_fallback_text(job.settings.codec); });
            result = run(job, tx, *cancel);
        } catch (const std::bad_alloc&) {
            result = failure([] { return sys::tr("Mémoire insuffisante.", "Out of memory."); });
        } catch (const std::exception& e) {
            result = std::unexpected(sys::either(e.what()));
        }
        // The renderer and its context go before the end is told.
        job.renderer = nullptr;
        job.session.reset();
        if (!result) note.reset();
        tx.send(Finished{std::move(result), std::move(note)});
    }).detach();
    return {std::move(rx), std::move(cancel)};
}

}  // namespace studio::exporter

namespace studio::exporter {

void keep_started(StudioState& s, ExportHandle handle, Clock::time_point now) {
    ExportTask task;
    task.cancel = handle.cancel;
    task.job = std::make_shared<ExportHandle>(std::move(handle));
    s.export_task = std::move(task);
    s.export_progress = {0, 0};
    s.export_started = now;
    s.export_message.reset();
}

bool poll(StudioState& s) {
    if (!s.export_task || !s.export_task->job) return false;
    auto& handle = *std::static_pointer_cast<ExportHandle>(s.export_task->job);
    while (true) {
        auto m = handle.messages.try_recv();
        if (std::holds_alternative<sys::jobs::Empty>(m)) return true;
        if (std::holds_alternative<sys::jobs::Disconnected>(m)) break;
        auto& msg = std::get<ExportMessage>(m);
        if (const auto* p = std::get_if<Progress>(&msg)) {
            s.export_progress = {p->done, p->total};
            continue;
        }
        const Result& r = std::get<Finished>(msg).result;
        const std::optional<sys::Bilingual>& note = std::get<Finished>(msg).note;
        if (r) {
            sys::Bilingual both = sys::in_both([&] {
                return fmt::format(fmt::runtime(sys::tr("Exporté : {}", "Exported: {}")), r->string());
            });
            if (note) both.append(*note, " · ");
            s.export_message = studio::ExportMessage{both.now(), false, {}, both};
        } else {
            // ffmpeg's own lines, the same in both, shown apart below the message.
            const auto split = [](const std::string& t) {
                const std::size_t cut = t.find('\n');
                return cut == std::string::npos
                           ? std::pair<std::string, std::string>{t, {}}
                           : std::pair<std::string, std::string>{t.substr(0, cut), t.substr(cut + 1)};
            };
            auto [fr, detail] = split(r.error().fr);
            sys::Bilingual both{std::move(fr), split(r.error().en).first};
            s.export_message = studio::ExportMessage{both.now(), true, std::move(detail), std::move(both)};
        }
        break;
    }
    s.export_task.reset();
    s.export_started.reset();
    return false;
}

}  // namespace studio::exporter

namespace studio::exporter {

std::expected<ExportJob, std::string> prepare_job(const StudioState& s, const StartInputs& in) {
    const bool tours = s.export_.plage == Plage::Tours && in.session_has_laps;
    StartFacts f{in.video.has_value() && !in.video->path.empty(), static_cast<bool>(in.renderer),
                 in.ffmpeg.has_value(), tours, in.ticked_span.has_value()};
    if (auto refusal = start_refusal(f)) return std::unexpected(*refusal);
    ExportJob job;
    job.video_epoch = in.video->epoch_utc;
    job.source = in.video->path;
    job.video_offset = in.video->offset_s;
    if (in.session)
        job.session = session_snapshot(*in.session, records::studio::MiseEnPage{s.nom, s.elements}, s.overlay,
                                       s.canaux_gpmf);
    job.ffmpeg = *in.ffmpeg;
    job.layout = records::studio::MiseEnPage{s.nom, s.elements};
    job.overlay = s.overlay;
    job.gpmf_channels = s.canaux_gpmf;
    job.settings = s.export_;
    job.timings = s.export_timings;
    job.range = tours ? laps_to_video(*in.ticked_span, in.video->offset_s,
                                      in.session ? in.session->epoch_utc : std::nullopt, in.video->epoch_utc)
                      : whole_video();
    // Ticked laps wholly outside the video: said before a file is asked for.
    if (tours && in.video_duration && (job.range.second <= 0.0 || job.range.first >= *in.video_duration))
        return std::unexpected(std::string(sys::tr("Portion vide : les tours cochés sont hors de la vidéo.",
                                                   "Empty range: the ticked laps lie outside the video.")));
    job.view_rotation = in.view_rotation;
    job.renderer = in.renderer;
    return job;
}

sys::platform::DialogRequest save_request(const ExportJob& job) {
    sys::platform::DialogRequest r;
    r.kind = sys::platform::DialogRequest::Kind::Save;
    r.title = sys::tr("Exporter la vidéo du studio", "Export the studio video");
    r.filters = {{"MP4", {"mp4"}}};
    r.start_dir = job.source.parent_path();
    r.file_name = suggested_name(job.source);
    return r;
}

void launch(StudioState& s, ExportJob job, const std::filesystem::path& output, Clock::time_point now) {
    if (same_file(job.source, output)) {
        s.export_message = studio::ExportMessage::refusal(sys::in_both(replaces_source_text));
        return;
    }
    // A folder, device or FIFO is refused here, before the job starts.
    if (auto dest = sys::platform::output_destination(output); !dest) {
        s.export_message = studio::ExportMessage::refusal(std::move(dest.error()));
        return;
    }
    job.output = output;
    keep_started(s, spawn(std::move(job)), now);
}

}  // namespace studio::exporter
