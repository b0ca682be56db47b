/*
 * Finds a decoding mode that works for a video, then feeds its pictures to the player from one
 * thread. decode_thread wraps run_decode_thread, which takes the starts already queued, lets
 * find_decoder try the candidate modes, has remember_mode store the winner, and stays in
 * stream_frames until a stop, a failure or a closed channel. A DecoderSet holds one decoder per
 * wanted track, and poll_frame joins their pictures into sets. The table of remembered modes lives
 * behind a mutex and mirrors a small text file, so a later run tries the mode that worked first.
 * Text parsing, mode ordering and the decoder set stand apart from the thread, which reaches its
 * clock and decoders through hooks.
 */
#include "video/decode_thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "video/video_gst.hpp"

namespace video::player {
namespace fs = std::filesystem;

namespace {

class FfmpegTrack final : public TrackDecoder {
  public:
    explicit FfmpegTrack(video::decode::FfmpegDecoder d) : d_(std::move(d)) {}
    video::decode::Polled try_next_frame() override { return d_.try_next_frame(); }
    bool ended() const override { return d_.finished(); }

  private:
    video::decode::FfmpegDecoder d_;
};

// Stamps each picture with the colour it was built with as the picture passes through; on the
// ffmpeg side the colour travels in the request instead.
class GstTrack final : public TrackDecoder {
  public:
    GstTrack(video::gst::GstDecoder d, const brimo_video::Colour& colour)
        : d_(std::move(d)), colour_(colour) {}
    video::decode::Polled try_next_frame() override {
        video::decode::Polled p = d_.try_next_frame();
        if (auto* f = std::get_if<video::decode::VideoFrame>(&p)) f->colour = colour_;
        return p;
    }
    bool ended() const override { return d_.ended(); }

  private:
    video::gst::GstDecoder d_;
    brimo_video::Colour colour_;
};

}  // namespace

std::expected<TrackDecoderPtr, sys::Bilingual> start_real_track(const DecodeArgs& args, DecodeMode mode,
                                                                std::size_t track, double wanted_s) {
    // The picture on show at the wanted time began at or before it: that one comes first.
    const double start_s = video::decode::picture_start(wanted_s, args.fps, args.picture_times);
    // Decoded from the last picture a decoder can start from that is shown at or before it.
    std::optional<double> from;
    // A quarter of a picture of tolerance keeps rounding in the sync times from pushing the choice
    // back a whole group. At 25 pictures a second it is 0.01 s, so for a start of 2.0 a sync time
    // of 2.000001 still counts. Without a rate there is no tolerance.
    const double within = start_s + 0.25 * (args.fps > 0 ? 1.0 / args.fps : 0.0);
    // upper_bound gives the first sync time past the limit, so the one before it is the last
    // usable; sync_times must be in increasing order. When none qualifies, `from` stays empty.
    if (auto it = std::upper_bound(args.sync_times.begin(), args.sync_times.end(), within);
        it != args.sync_times.begin())
        from = *std::prev(it);
    // This branch hands over the start time alone; `from` serves only the ffmpeg request below.
    if (video::decode::is_gstreamer(mode)) {
        auto d =
            video::gst::open_decoder(args.video, static_cast<unsigned>(track), mode, args.output, start_s,
                                     kFrameChannelCapacity, {args.quarter_turned, args.picture_times});
        if (!d) return std::unexpected(d.error());
        return std::make_unique<GstTrack>(std::move(*d), args.colour);
    }
    // `track` counts the player's tracks, while the stream number is looked up in args.streams.
    // With an empty list the position itself is used, which matches start_decoder counting at
    // least one track.
    video::decode::FfmpegRequest r{.ffmpeg = args.ffmpeg,
                                   .video = args.video,
                                   .stream = track < args.streams.size() ? args.streams[track] : track,
                                   .mode = mode,
                                   .output = args.output,
                                   .width = args.width,
                                   .height = args.height,
                                   .bit_depth = args.bit_depth,
                                   .fps = args.fps,
                                   .picture_times = args.picture_times,
                                   .start_s = start_s,
                                   .decode_from_s = from,
                                   .colour = args.colour,
                                   .capacity = kFrameChannelCapacity};
    auto d = video::decode::spawn_ffmpeg_decoder(r);
    if (!d) return std::unexpected(d.error());
    return std::make_unique<FfmpegTrack>(std::move(*d));
}

// ---- remembered modes ----

std::string video_key(std::string_view codec, std::uint32_t width, std::uint32_t height, std::size_t tracks,
                      std::uint8_t bit_depth) {
    std::string c(codec);
    // The key becomes the left side of a "key=name" line, so an '=' or a line break in the codec
    // name would break the file when read back: "a=b" becomes "a_b". The unsigned cast keeps bytes
    // of 0x80 and above from comparing as negative and being replaced too.
    for (char& ch : c) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '=' || b < 0x20 || b == 0x7f) ch = '_';
    }
    // An 8-bit h264 film of 1920 by 1080 with one track gives "h264 1920x1080/1 8b". A change in
    // any of these parts makes another key, with its own remembered mode.
    return fmt::format("{} {}x{}/{} {}b", c, width, height, tracks, bit_depth);
}

std::string video_key(const DecodeArgs& args) {
    return video_key(args.codec, args.width, args.height, args.streams.size(), args.bit_depth);
}

// Each engine keeps its own entry for the same video, as in "ffmpeg | h264 1920x1080/1 8b". The "
// | " must stay, since parse_remembered_modes drops lines without it.
std::string full_key(bool gstreamer, std::string_view key) {
    return fmt::format("{} | {}", gstreamer ? "GStreamer" : "ffmpeg", key);
}

// Reads line by line and skips what does not fit, so one damaged line costs only itself. Duplicate
// keys are kept in file order, and lookup then answers with the first.
RememberedModes parse_remembered_modes(std::string_view text) {
    RememberedModes table;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack a newline: substr(0, npos) has then taken all the rest, and the
        // empty text ends the loop.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The split is at the first '=', so a name may hold one but a key may not; video_key
        // replaces it for that reason.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The trimmed key holds " | ", as the one written back must to read again.
        const std::string_view key = sys::base::trim(line.substr(0, eq));
        if (key.find(" | ") == std::string_view::npos) continue;
        table.emplace_back(std::string(key), std::string(sys::base::trim(line.substr(eq + 1))));
    }
    return table;
}

std::string remembered_modes_text(const RememberedModes& table) {
    std::string text;
    for (const auto& [key, name] : table) text += fmt::format("{}={}\n", key, name);
    return text;
}

RememberedModeTable::RememberedModeTable(std::optional<fs::path> file) : file_(std::move(file)) {}

// Call with m_ held. The flag is set before reading, so a missing or unreadable file is tried once
// and the table then simply starts empty, as it also does when the text is not valid UTF-8.
void RememberedModeTable::load() {
    if (loaded_) return;
    loaded_ = true;
    if (!file_) return;
    auto text = sys::platform::read_file(*file_, 1u << 20);
    if (text && sys::base::valid_utf8(*text)) table_ = parse_remembered_modes(*text);
}

// Returns a copy, so the answer stays good after the lock is released and another thread changes
// the table.
std::optional<std::string> RememberedModeTable::lookup(std::string_view key) {
    std::lock_guard lock(m_);
    load();
    for (const auto& [k, name] : table_)
        if (k == key) return name;
    return std::nullopt;
}

void RememberedModeTable::update(std::string_view key, std::string_view mode_name) {
    std::lock_guard lock(m_);
    load();
    const auto first =
        std::find_if(table_.begin(), table_.end(), [&](const auto& p) { return p.first == key; });
    // The usual case, the same mode working again, ends here without touching the disk.
    if (first != table_.end() && first->second == mode_name) return;
    forget_remembered_mode(table_, key);
    table_.emplace_back(std::string(key), std::string(mode_name));
    if (!file_) return;
    // Failures of the folder or the write are ignored: the table in memory already holds the new
    // mode, and only the next run of the program would miss it. The lock is still held, so two
    // threads cannot write their texts in the wrong order.
    std::error_code ec;
    fs::create_directories(file_->parent_path(), ec);
    (void)sys::platform::write_file_atomic(*file_, remembered_modes_text(table_), true);
}

RememberedModes RememberedModeTable::pairs() {
    std::lock_guard lock(m_);
    load();
    return table_;
}

// Without a cache folder there is no path, and the table then lives in memory only.
std::optional<fs::path> acceleration_file_path() {
    auto folder = sys::platform::cache_folder();
    if (!folder) return std::nullopt;
    return *folder / "acceleration.txt";
}

// One table for the whole process, built at the first call. C++ makes that initialisation safe
// between threads, and the table's own mutex guards its use afterwards.
RememberedModeTable& process_remembered_modes() {
    static RememberedModeTable table(acceleration_file_path());
    return table;
}

std::optional<std::string> remembered_mode(bool gstreamer, std::string_view key) {
    return process_remembered_modes().lookup(full_key(gstreamer, key));
}

std::vector<DecodeMode> decode_mode_order(std::vector<DecodeMode> modes,
                                          const std::optional<std::string>& name) {
    if (!name) return modes;
    const auto it = std::find_if(modes.begin(), modes.end(),
                                 [&](DecodeMode m) { return video::decode::display_name(m) == *name; });
    // The rotation brings the remembered mode to the front and keeps the others in order: with Qsv
    // remembered, {Direct3d11, Nvdec, Qsv, Cpu} becomes {Qsv, Direct3d11, Nvdec, Cpu}. A name that
    // matches no mode in the list changes nothing.
    if (it != modes.end()) std::rotate(modes.begin(), it, it + 1);
    return modes;
}

std::vector<DecodeMode> decode_mode_candidates(const DecodeArgs& args, RememberedModeTable& table,
                                               AccelFfmpeg accel) {
    using M = DecodeMode;
    std::vector<M> ff = args.output ? std::vector<M>{M::Nvdec, M::Qsv, M::Direct3d11, M::Cpu}
                                    : std::vector<M>{M::Direct3d11, M::Nvdec, M::Qsv, M::Cpu};
    const std::string key = video_key(args);
    // With engine 1 the GStreamer modes come first, reordered by their own memory, and the ffmpeg
    // modes follow in their fixed order as a fallback.
    if (args.engine == 1) {
        auto gst = decode_mode_order({M::GstDirect3d11, M::GstDirect3d12, M::GstCpu},
                                     table.lookup(full_key(true, key)));
        gst.insert(gst.end(), ff.begin(), ff.end());
        return gst;
    }
    // The setting is applied after the remembered order, so it works on the final list and memory
    // cannot override it.
    return apply_accel_setting(accel, decode_mode_order(std::move(ff), table.lookup(full_key(false, key))));
}

std::vector<DecodeMode> decode_mode_candidates(const DecodeArgs& args) {
    return decode_mode_candidates(args, process_remembered_modes(), accel_from_byte(ACCEL_FFMPEG.load()));
}

// ---- decoders of one mode ----

bool DecoderSet::all_ended() const {
    // Speaks of the decoders alone, not of pictures waiting in `pending`. It would be true for an
    // empty set, but start_decoder gives at least one decoder whenever it succeeds.
    return std::all_of(decoders.begin(), decoders.end(), [](const TrackDecoderPtr& d) { return d->ended(); });
}

std::expected<DecoderSet, sys::Bilingual> start_decoder(const DecodeArgs& args, DecodeMode mode,
                                                        double start_s,
                                                        const std::vector<std::uint8_t>& wanted,
                                                        const StartTrack& start_track) {
    const std::size_t n = std::max<std::size_t>(args.streams.size(), 1);
    // A track past the end of the mask counts as wanted: for three tracks, the mask {0, 1} starts
    // tracks 1 and 2.
    auto is_wanted = [&](std::size_t i) { return i >= wanted.size() || wanted[i] == 1; };
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) any = any || is_wanted(i);
    DecoderSet set;
    set.track_count = n;
    for (std::size_t i = 0; i < n; ++i) {
        // A mask that asks for nothing would yield empty sets for ever: every track then.
        if (any && !is_wanted(i)) continue;
        auto d = start_track(args, mode, i, start_s);
        // All or nothing: returning here destroys the set, and with it the decoders already
        // started for earlier tracks.
        if (!d) return std::unexpected(d.error());
        // decoders, positions and pending run in parallel: entry i of each belongs to the same
        // track, and positions[i] is its place among all tracks. With tracks 0 and 2 started,
        // positions is {0, 2}.
        set.decoders.push_back(std::move(*d));
        set.positions.push_back(i);
        set.pending.emplace_back();
    }
    return set;
}

// Gives a set only once every decoder has a picture, and keeps the early ones in `pending` between
// calls. NothingYet also covers streams that have ended, so callers must ask all_ended to tell the
// two apart.
std::variant<FrameSet, video::decode::NothingYet, sys::Bilingual> poll_frame(DecoderSet& set) {
    for (std::size_t i = 0; i < set.decoders.size(); ++i) {
        // A decoder whose picture already waits is not polled again; otherwise it would run ahead
        // of the slower tracks and its waiting picture would be overwritten.
        if (set.pending[i]) continue;
        auto got = set.decoders[i]->try_next_frame();
        if (auto* e = std::get_if<sys::Bilingual>(&got)) return std::move(*e);
        if (auto* f = std::get_if<VideoFrame>(&got)) set.pending[i] = std::move(*f);
    }
    if (set.decoders.empty()) return video::decode::NothingYet{};
    for (const auto& p : set.pending)
        if (!p) return video::decode::NothingYet{};
    // The set has a place for every track, wanted or not, so a track's number stays its index.
    // Places without a decoder keep an empty picture bearing the first decoder's time and index.
    // This must be done before the next loop, which empties `pending`.
    FrameSet frames(set.track_count);
    for (VideoFrame& f : frames) {
        f.time_s = set.pending[0]->time_s;
        f.index = set.pending[0]->index;
    }
    for (std::size_t i = 0; i < set.decoders.size(); ++i) {
        frames[set.positions[i]] = std::move(*set.pending[i]);
        set.pending[i].reset();
    }
    return frames;
}

// ---- the thread ----

namespace {

sys::Bilingual mode_error(DecodeMode mode, const sys::Bilingual& error) {
    return sys::either(std::string(video::decode::display_name(mode))).append(error, " : ");
}

// `first` has already been taken out of the decoders and cannot be polled again, so whoever takes
// over must send it before polling for more.
struct Trial {
    DecoderSet decoders;
    FrameSet first;
    DecodeMode mode;
};

// What the player asks for: the streams, the time to start from, the seek's generation.
struct Request {
    std::vector<std::uint8_t> wanted;
    double start_s = 0.0;
    std::uint64_t generation = 0;

    void take(StartCommand& s) {
        wanted = std::move(s.wanted);
        start_s = s.start_s;
        generation = s.generation;
    }
};

// The thread's ends and the hooks that stand in for the clock, the tracks and the preferences.
struct DecodeRun {
    // These are references into the caller's frame, so a DecodeRun must not outlive the
    // run_decode_thread call that built it.
    FrameSender& frames;
    sys::jobs::Receiver<DecodeCommand>& commands;
    const DecodeArgs& args;
    const Repaint& repaint;
    StatusSlot& status;
    const DecodeHooks& hooks;
    const StartTrack& start_track;
    RememberedModeTable& table;

    Clock::time_point now() const { return hooks.now ? hooks.now() : Clock::now(); }
    void sleep(Clock::duration d) const {
        if (hooks.sleep)
            hooks.sleep(d);
        else
            std::this_thread::sleep_for(d);
    }
    // Read anew at each call, so a changed setting counts the next time the candidates are listed.
    AccelFfmpeg accel() const { return hooks.accel.value_or(accel_from_byte(ACCEL_FFMPEG.load())); }
    void wake() const {
        if (repaint) repaint();
    }
};

// The commands already queued: the last start wins; false on a stop.
bool take_queued_starts(DecodeRun& run, Request& req) {
    while (true) {
        auto got = run.commands.try_recv();
        auto* c = std::get_if<DecodeCommand>(&got);
        // An empty queue and a closed one both end the loop with true; a closed channel is noticed
        // later, by the loops that wait for commands.
        if (!c) return true;
        if (std::holds_alternative<StopCommand>(*c)) return false;
        req.take(std::get<StartCommand>(*c));
    }
}

// One mode's trial: its first picture within the deadline, or why not.
struct TrialResult {
    std::optional<Trial> found;
    std::optional<sys::Bilingual> error;
    bool no_picture = false;  // every stream ended without a picture
    bool gone = false;        // the player is gone
};

// Commands are not read during a trial. A seek sent meanwhile stays queued, and stream_frames
// takes it before sending the trial's picture.
TrialResult try_mode(DecodeRun& run, DecodeMode m, const Request& req) {
    TrialResult r;
    auto set = start_decoder(run.args, m, req.start_s, req.wanted, run.start_track);
    if (!set) {
        r.error = mode_error(m, set.error());
        return r;
    }
    const double deadline_s = std::chrono::duration<double>(run.hooks.trial_deadline).count();
    // The deadline counts from here, after the decoders have started, so time spent inside
    // start_decoder is not part of it.
    const auto deadline = run.now() + run.hooks.trial_deadline;
    while (true) {
        // The player is gone: nobody will show a picture.
        if (run.frames.receiver_gone()) {
            r.gone = true;
            return r;
        }
        if (run.now() >= deadline) {
            r.error = mode_error(
                m, sys::in_both([&] {
                    return fmt::format(fmt::runtime(sys::tr("aucune image en {} s", "no frame within {} s")),
                                       sys::base::plain_number(deadline_s));
                }));
            return r;
        }
        auto polled = poll_frame(*set);
        if (auto* e = std::get_if<sys::Bilingual>(&polled)) {
            r.error = mode_error(m, *e);
            return r;
        }
        if (auto* f = std::get_if<FrameSet>(&polled)) {
            r.found = Trial{std::move(*set), std::move(*f), m};
            return r;
        }
        // Asked only after a poll that gave neither picture nor error, so a last picture is not
        // mistaken for none. If one track has ended but another has not, the loop goes on until
        // the deadline.
        if (set->all_ended()) {
            r.no_picture = true;
            return r;
        }
        run.sleep(std::chrono::milliseconds(5));
    }
}

// Nothing at that time, though the file decodes (a time at or past its end): waits for the next
// seek, which tries again from its own time; false when the player stops or is gone.
bool wait_for_next_start(DecodeRun& run, Request& req) {
    while (true) {
        if (run.frames.receiver_gone()) return false;
        auto got = run.commands.try_recv();
        if (std::holds_alternative<sys::jobs::Disconnected>(got)) return false;
        auto* c = std::get_if<DecodeCommand>(&got);
        if (!c) {
            run.sleep(std::chrono::milliseconds(30));
            continue;
        }
        if (std::holds_alternative<StopCommand>(*c)) return false;
        req.take(std::get<StartCommand>(*c));
        return true;
    }
}

// The modes tried in turn until one gives a picture; none when every mode fails (the status
// says why) or the player is gone.
std::optional<Trial> find_decoder(DecodeRun& run, Request& req) {
    while (true) {
        std::optional<sys::Bilingual> last_error;
        bool no_picture = false;
        // The list is built again on every pass of the outer loop, so a retry after a seek follows
        // the current setting and table.
        for (DecodeMode m : decode_mode_candidates(run.args, run.table, run.accel())) {
            TrialResult r = try_mode(run, m, req);
            if (r.gone) return std::nullopt;
            if (r.found) return std::move(r.found);
            if (r.error) last_error = std::move(r.error);
            // An end without a picture concerns the time asked for, not the mode, so the remaining
            // modes are not tried.
            if (r.no_picture) {
                no_picture = true;
                break;
            }
        }
        // This text replaces an error left by an earlier mode: the one that reached the end shows
        // that the time is the cause.
        if (no_picture)
            last_error = sys::in_both([&] {
                return fmt::format(fmt::runtime(sys::tr("Aucune image à {} s.", "No frame at {} s.")),
                                   sys::i18n::localize_number_text(sys::base::fixed(req.start_s, 1)));
            });
        run.status.set_error(sys::in_both([&] {
            if (!last_error) return std::string(sys::tr("Décodage impossible.", "Cannot decode."));
            return fmt::format(fmt::runtime(sys::tr("Décodage impossible. Dernier essai — {}",
                                                    "Cannot decode. Last attempt — {}")),
                               last_error->now());
        }));
        run.wake();
        // When every mode failed with an error the search is over for good; only the case of no
        // picture at that time waits for another seek.
        if (!no_picture || !wait_for_next_start(run, req)) return std::nullopt;
    }
}

// The mode that worked, shown and remembered for this video; later seeks start with it.
DecodeMode remember_mode(DecodeRun& run, DecodeMode found) {
    const std::string name(video::decode::display_name(found));
    run.status.write(DecodeStatus{std::nullopt, name, true});
    // The table is updated before the candidates are listed again below, so the list already
    // reflects the new entry.
    run.table.update(full_key(video::decode::is_gstreamer(found), video_key(run.args)), name);
    // Cpu stands when the name is no longer among the candidates, as can happen if the setting
    // changed during the trial.
    DecodeMode mode = DecodeMode::Cpu;
    for (DecodeMode m : decode_mode_candidates(run.args, run.table, run.accel()))
        if (video::decode::display_name(m) == name) {
            mode = m;
            break;
        }
    return mode;
}

// Pictures sent as the player takes them; a seek starts the decoders again at its time.
void stream_frames(DecodeRun& run, DecodeMode mode, Trial& found, Request& req) {
    std::optional<DecoderSet> decoders(std::move(found.decoders));
    std::optional<FrameMessage> pending(FrameMessage{std::move(found.first), req.generation});
    // Each turn does one thing, in order of urgency: a command, then the waiting set, then a poll.
    // A seek is thus served before any older picture is sent, and nothing is polled while a set
    // waits for room.
    while (true) {
        auto got = run.commands.try_recv();
        if (std::holds_alternative<sys::jobs::Disconnected>(got)) return;
        if (auto* c = std::get_if<DecodeCommand>(&got)) {
            if (std::holds_alternative<StopCommand>(*c)) return;
            auto& s = std::get<StartCommand>(*c);
            // The waiting set belongs to the position before the seek. Dropping it here keeps it
            // from going out under the new generation, since sets polled later are stamped with
            // req.generation.
            pending.reset();
            req.wanted = std::move(s.wanted);
            req.generation = s.generation;
            // The old decoders are destroyed before the new ones start, so the two sets never run
            // side by side; for ffmpeg this kills and reaps the child.
            decoders.reset();
            auto set = start_decoder(run.args, mode, s.start_s, req.wanted, run.start_track);
            // After a seek only the chosen mode is used: a failure to start ends the thread with
            // the error shown and tries no other mode.
            if (!set) {
                set_status(run.status, set.error());
                run.wake();
                return;
            }
            decoders = std::move(*set);
            continue;
        }
        if (pending) {
            switch (run.frames.try_send(*pending)) {
                // The set stays in `pending` and is offered again after a short sleep, which lets
                // commands be read in between; a blocking send would hold up a seek.
                case FrameSender::Tried::Full:
                    run.sleep(std::chrono::milliseconds(3));
                    break;
                case FrameSender::Tried::Sent:
                    pending.reset();
                    run.wake();
                    break;
                case FrameSender::Tried::Gone:
                    return;
            }
            continue;
        }
        auto polled = poll_frame(*decoders);
        if (auto* e = std::get_if<sys::Bilingual>(&polled)) {
            set_status(run.status, std::move(*e));
            run.wake();
            return;
        }
        if (auto* f = std::get_if<FrameSet>(&polled)) {
            pending = FrameMessage{std::move(*f), req.generation};
            continue;
        }
        // The end of the streams does not end the thread, since a seek back may still come. It
        // then only waits for commands and can sleep longer.
        run.sleep(decoders->all_ended() ? std::chrono::milliseconds(30) : std::chrono::milliseconds(2));
    }
}

void run_decode_thread(FrameSender& frames, sys::jobs::Receiver<DecodeCommand>& commands,
                       const DecodeArgs& args, const Repaint& repaint, StatusSlot& status, double start_s,
                       const DecodeHooks& hooks) {
    // Both branches yield a temporary, and binding it to this reference keeps it alive until the
    // function returns, so DecodeRun can refer to it.
    const StartTrack& start_track = hooks.start_track ? hooks.start_track : StartTrack(start_real_track);
    RememberedModeTable& table = hooks.remembered ? *hooks.remembered : process_remembered_modes();
    DecodeRun run{frames, commands, args, repaint, status, hooks, start_track, table};
    // Starts with every track wanted, at least one, and generation 0; starts already queued
    // replace all three values before the first trial.
    Request req{std::vector<std::uint8_t>(std::max<std::size_t>(args.streams.size(), 1), 1), start_s, 0};
    if (!take_queued_starts(run, req)) return;
    std::optional<Trial> found = find_decoder(run, req);
    if (!found) return;
    const DecodeMode mode = remember_mode(run, found->mode);
    stream_frames(run, mode, *found, req);
}

}  // namespace

// The arguments are taken by value, so the thread owns its channel ends and settings whatever the
// caller does with its own.
void decode_thread(FrameSender frames, sys::jobs::Receiver<DecodeCommand> commands, DecodeArgs args,
                   Repaint repaint, SharedStatus status, double start_s, DecodeHooks hooks) {
    if (!status) status = std::make_shared<StatusSlot>();
    sys::Bilingual failure;
    try {
        run_decode_thread(frames, commands, args, repaint, *status, start_s, hooks);
        return;
    } catch (const std::bad_alloc&) {
        failure = sys::in_both(sys::jobs::out_of_memory_text);
    } catch (const std::length_error&) {
        // A container asked for an impossible size throws length_error rather than bad_alloc, and
        // both read as lack of memory. These handlers must stay before the one for std::exception,
        // their common base, which would otherwise catch them first.
        failure = sys::in_both(sys::jobs::out_of_memory_text);
    } catch (const std::exception& e) {
        failure = sys::either(e.what());
    } catch (...) {
        failure = sys::either("unknown error");
    }
    // Setting the status or repainting may throw as well, and an exception that leaves a thread's
    // function terminates the whole program. Here the failure is dropped instead.
    try {
        set_status(*status, std::move(failure));
        if (repaint) repaint();
    } catch (...) {
    }
}

}  // namespace video::player
