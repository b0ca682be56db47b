#include "sound/audio_pcm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

#include "brimo-mp4/movie.hpp"
#include "media/discovery.hpp"
#include "sound/pcm_room.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace sound::audio_pcm {

bool Pcm::window_into(double t, std::span<double> out) const {
    const std::size_t n = out.size();
    const std::int64_t c =
        sys::base::saturating_cast<std::int64_t>(std::round(static_cast<double>(rate) * (t - start_s)));
    const std::int64_t half = static_cast<std::int64_t>(n / 2);
    if (c < std::numeric_limits<std::int64_t>::lowest() + half) return false;
    const std::int64_t first = c - half;
    if (first < 0) return false;
    const auto start = static_cast<std::uint64_t>(first);
    if (start > samples.size() || n > samples.size() - start) return false;
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<double>(samples[start + k]) / 32768.0;
    return true;
}

std::optional<std::vector<double>> Pcm::window_at(double t, std::size_t n) const {
    std::vector<double> out(n);
    if (!window_into(t, out)) return std::nullopt;
    return out;
}

void append_s16le(std::vector<std::int16_t>& samples, std::span<const std::uint8_t> bytes) {
    const std::size_t count = bytes.size() / 2;
    const std::size_t old = samples.size();
    // Room grows geometrically, so a track of n buffers is copied O(log n) times, not n; by a
    // quarter once large, so the old and new room together stay well under three tracks.
    if (count > samples.capacity() - old) {
        const std::size_t cap = samples.capacity();
        samples.reserve(std::max(old + count, cap < (std::size_t{1} << 20) ? 2 * cap : cap + cap / 4));
    }
    samples.resize(old + count);
    std::int16_t* out = samples.data() + old;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                           static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
}

std::size_t reserve_for(double duration_s, std::uintmax_t file_bytes) {
    if (!(duration_s > 0.0)) return 0;
    const double wanted = std::ceil((duration_s + 0.5) * static_cast<double>(kRate));
    const double bound = static_cast<double>(file_bytes) * 64.0;
    return sys::base::saturating_cast<std::size_t>(std::min(wanted, bound));
}

std::optional<float> ProgressGate::step(std::size_t samples, double duration_s) {
    if (!(duration_s > 0.0)) return std::nullopt;
    const auto p = static_cast<float>(static_cast<double>(samples) / static_cast<double>(kRate) / duration_s);
    if (!(p - last >= 0.02f)) return std::nullopt;
    last = p;
    return std::min(p, 1.0f);
}

namespace {

// What the file's own tables say of its first sound track, read before ffmpeg starts.
struct SoundTrack {
    bool present = true;               // false only when the file reads and has no sound track
    std::optional<double> duration_s;  // the track's, priming included
    double start_s = 0.0;              // media time of its first sample: after the empty edits
};

SoundTrack sound_track(const std::filesystem::path& path) {
    SoundTrack out;
    // ffmpeg reads more than MP4 and MOV: a file this cannot read is left to it and its error.
    auto source = brimo_mp4::open_file(path);
    if (!source) return out;
    auto moov = brimo_mp4::find_moov(**source);
    if (!moov) return out;
    auto header = brimo_mp4::parse_mvhd(moov->first);
    if (!header) return out;
    brimo_mp4::boxes::BoxIter it(moov->first);
    bool unread = false;  // a track this could not read may be the sound ffmpeg finds
    while (auto b = it.next()) {
        if (b->type != brimo_mp4::FourCc("trak")) continue;
        // The track's headers alone: its sample list is not needed (a budget of no bytes).
        auto t = brimo_mp4::boxes::parse_trak(b->payload, 0);
        unread = unread || !t;
        if (!t || t->handler != brimo_mp4::HandlerKind::Sound) continue;
        if (t->timescale > 0 && t->duration > 0)
            out.duration_s = static_cast<double>(t->duration) / static_cast<double>(t->timescale);
        // ffmpeg's samples start where the track's media does on the movie's clock, after the
        // empty edits; the samples before the first edit's media time (the encoder's priming)
        // are dropped.
        if (header->timescale > 0)
            out.start_s = static_cast<double>(t->edit_delay) / static_cast<double>(header->timescale);
        return out;
    }
    out.present = unread;
    return out;
}

// ffmpeg's end as a text: its own error lines, else how it ended; nothing for a clean end.
std::optional<sys::Bilingual> ffmpeg_failure(const sys::platform::ExitStatus& status, std::string_view err) {
    if (status.success()) return std::nullopt;
    if (auto text = sys::base::trim(err); !text.empty()) {
        // A file this reader could not open and ffmpeg opened without a sound track.
        if (text.find("matches no streams") != std::string_view::npos) return sys::in_both(no_sound_text);
        return sys::either(std::string(text));
    }
    return sys::in_both([&] {
        if (status.signal != 0)
            return fmt::format(fmt::runtime(sys::tr("le décodage du son a été arrêté par le signal {}",
                                                    "the sound decoding was stopped by signal {}")),
                               status.signal);
        return fmt::format(fmt::runtime(sys::tr("le décodage du son s'est arrêté avec le code {}",
                                                "the sound decoding exited with code {}")),
                           status.code);
    });
}

// The 22 050 Hz mono samples of the first sound track on ffmpeg's standard output. The video is
// handed over as "file:" and its absolute path with only the file protocol allowed.
std::vector<std::string> pcm_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& video) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(video, ec);
    if (ec) absolute = video;
    return {ffmpeg.string(),
            "-nostdin",
            "-loglevel",
            "error",
            "-protocol_whitelist",
            "file",
            "-i",
            "file:" + absolute.string(),
            "-map",
            "0:a:0",
            "-ac",
            "1",
            "-ar",
            std::to_string(kRate),
            "-f",
            "s16le",
            "pipe:1"};
}

}  // namespace

std::expected<Pcm, sys::Bilingual> decode_pcm(const std::filesystem::path& path,
                                              const sys::jobs::Sender<PcmMessage>& progress) {
    const SoundTrack track = sound_track(path);
    if (!track.present) return std::unexpected(sys::in_both(no_sound_text));
    const auto& ffmpeg = media::ffmpeg_path();
    if (!ffmpeg)
        return std::unexpected(sys::in_both([] {
            return sys::tr("ffmpeg est introuvable : le son ne se décode pas sans lui",
                           "ffmpeg not found: the sound does not decode without it");
        }));
    auto child =
        sys::platform::Child::start(pcm_args(*ffmpeg, path), {.stdout_pipe_bytes = std::size_t{1} << 20});
    if (!child)
        return std::unexpected(sys::in_both([&] {
            return fmt::format("{} ({})", sys::tr("le son ne se décode pas", "the sound does not decode"),
                               sys::base::errno_text(child.error()));
        }));
    // Its error lines are read aside, so that many of them never stall the samples' pipe.
    std::string err;
    std::thread err_reader([fd = child->take_stderr(), &err]() mutable {
        try {
            err = sys::binio::utf8_lossy(sys::platform::read_to_end(fd.get(), 1u << 16));
        } catch (...) {
        }
    });
    sys::platform::UniqueFd out = child->take_stdout();
    Pcm pcm;
    pcm.path = path;
    pcm.start_s = track.start_s;
    ProgressGate gate;
    std::optional<sys::Bilingual> failed;
    try {
        if (track.duration_s) {
            std::error_code ec;
            const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
            if (!ec) pcm.samples.reserve(reserve_for(*track.duration_s, bytes));
        }
        std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
        std::size_t carried = 0;  // the first byte of a sample the last read cut in two
        while (true) {
            const std::size_t want = buffer.size() - carried;
            const std::size_t got =
                sys::platform::read_full(out.get(), reinterpret_cast<char*>(buffer.data()) + carried, want);
            const std::size_t have = carried + got;
            append_s16le(pcm.samples, {buffer.data(), have - have % 2});
            carried = have % 2;
            if (carried) buffer[0] = buffer[have - 1];
            if (track.duration_s)
                if (auto p = gate.step(pcm.samples.size(), *track.duration_s))
                    (void)progress.send(Progress{*p});
            if (got < want) break;  // the end of ffmpeg's output
        }
    } catch (const std::bad_alloc&) {
        failed = sys::in_both(sys::jobs::out_of_memory_text);
    } catch (const std::length_error&) {
        failed = sys::in_both(sys::jobs::out_of_memory_text);
    }
    if (failed) child->kill();
    out.reset();
    const sys::platform::ExitStatus status = child->wait();
    err_reader.join();
    if (failed) return std::unexpected(std::move(*failed));
    if (auto text = ffmpeg_failure(status, err)) return std::unexpected(std::move(*text));
    if (pcm.samples.empty()) return std::unexpected(sys::in_both(no_sound_text));
    return pcm;
}

std::string no_sound_text() {
    return sys::tr("pas de son dans cette vidéo", "no sound in this video");
}

}  // namespace sound::audio_pcm
