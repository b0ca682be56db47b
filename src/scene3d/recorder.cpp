/*
 * Records RGB frames as an H.264 MP4 on a worker thread fed by a bounded queue. The worker
 * converts each frame to I420, encodes it, splits the Annex B stream into NAL units and writes
 * them as a length-prefixed sample timed by its capture. The caller starts a handle, sends frames
 * and stops it; closing the queue is what tells the worker to finish the file. Live frames are
 * dropped when the queue is full, while film frames wait in a one-frame slot. The shared result is
 * read only after the worker is joined.
 */
#include "scene3d/recorder.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "brimo-video/yuv420p.hpp"
#include "scene3d/mp4_avc.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace scene3d::recorder {
namespace {

// Ticks per second of the track: capture times are kept to 1/90000 s.
constexpr std::uint32_t kTimescale = 90000;

// Owns one OpenH264 encoder. open must succeed before encode, and fixes the picture size for the
// encoder's life.
class Encoder {
  public:
    // Also covers an open that failed after creation, since enc_ stays set then.
    ~Encoder() {
        if (enc_) {
            enc_->Uninitialize();
            WelsDestroySVCEncoder(enc_);
        }
    }
    std::expected<void, std::string> open(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
        if (WelsCreateSVCEncoder(&enc_) != 0 || !enc_) {
            enc_ = nullptr;
            return std::unexpected(std::string("WelsCreateSVCEncoder"));
        }
        SEncParamExt p;
        // The defaults come first, as they would overwrite whatever was set before them.
        enc_->GetDefaultParams(&p);
        const int rate = bit_rate_for(w, h, fps);
        p.iUsageType = CAMERA_VIDEO_REAL_TIME;
        p.iPicWidth = static_cast<int>(w);
        p.iPicHeight = static_cast<int>(h);
        p.iTargetBitrate = rate;
        p.iRCMode = RC_QUALITY_MODE;
        p.fMaxFrameRate = static_cast<float>(fps);
        // Every frame is encoded: the view already paces the captures.
        p.bEnableFrameSkip = false;
        // One layer of each kind: the track holds a single stream at a single size.
        p.iTemporalLayerNum = 1;
        p.iSpatialLayerNum = 1;
        SSpatialLayerConfig& l = p.sSpatialLayers[0];
        l.iVideoWidth = static_cast<int>(w);
        l.iVideoHeight = static_cast<int>(h);
        l.fFrameRate = static_cast<float>(fps);
        l.iSpatialBitrate = rate;
        l.iMaxSpatialBitrate = rate;
        l.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        l.sSliceArgument.uiSliceNum = 1;
        p.iComplexityMode = MEDIUM_COMPLEXITY;
        // No periodic key frame is asked for, so the writer must be told which samples are sync
        // points.
        p.uiIntraPeriod = 0;
        // The parameter set ids must stay the same: the track stores only the first SPS and PPS,
        // and later ones are dropped from the samples.
        p.eSpsPpsIdStrategy = CONSTANT_ID;
        p.iMaxQp = 51;
        p.iMinQp = 0;
        p.bEnableLongTermReference = false;
        p.iLtrMarkPeriod = 30;
        // 0 leaves the number of threads to the library.
        p.iMultipleThreadIdc = 0;
        p.iLoopFilterDisableIdc = 0;
        p.bEnableDenoise = false;
        p.bEnableBackgroundDetection = true;
        p.bEnableAdaptiveQuant = true;
        p.bEnableSceneChangeDetect = true;
        if (const int r = enc_->InitializeExt(&p); r != 0)
            return std::unexpected(fmt::format("InitializeExt {}", r));
        int level = WELS_LOG_QUIET;
        enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
        int format = videoFormatI420;
        enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        return {};
    }
    // The access unit (all layers, start codes kept); empty when the encoder skipped the frame.
    std::expected<std::vector<std::uint8_t>, std::string> encode(I420& pic) {
        SSourcePicture src{};
        src.iColorFormat = videoFormatI420;
        src.iPicWidth = static_cast<int>(pic.width);
        src.iPicHeight = static_cast<int>(pic.height);
        src.iStride[0] = static_cast<int>(pic.width);
        // Chroma planes are half as wide, which is why run refuses odd sizes.
        src.iStride[1] = src.iStride[2] = static_cast<int>(pic.width / 2);
        src.pData[0] = pic.y().data();
        src.pData[1] = pic.u().data();
        src.pData[2] = pic.v().data();
        // The encoder's clock is not used; run derives the sample times from the capture times.
        src.uiTimeStamp = 0;
        SFrameBSInfo info{};
        if (const int r = enc_->EncodeFrame(&src, &info); r != 0)
            return std::unexpected(fmt::format("EncodeFrame {}", r));
        std::vector<std::uint8_t> out;
        if (info.eFrameType == videoFrameTypeSkip) return out;
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            // A layer's NAL units lie back to back in pBsBuf, so their summed lengths give the
            // bytes to copy. A negative length counts as 0 rather than wrapping to a huge size.
            std::size_t n = 0;
            for (int k = 0; k < layer.iNalCount; ++k)
                n += static_cast<std::size_t>(std::max(layer.pNalLengthInByte[k], 0));
            out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + n);
        }
        return out;
    }

  private:
    ISVCEncoder* enc_ = nullptr;
};

// What a recording stopped by a failure kept: "{} images ({} s) gardées dans « {} »."
std::string kept_text(const std::filesystem::path& path, std::uint64_t frames, std::uint32_t fps) {
    // 90 frames at 30 per second read as 3.0 s; a rate of 0 counts as 1.
    const double secs = static_cast<double>(frames) / std::max<std::uint32_t>(fps, 1);
    return fmt::format(fmt::runtime(sys::tr("{} images ({} s) gardées dans « {} ».",
                                            "{} frames ({} s) kept in \u201c{}\u201d.")),
                       frames, sys::i18n::localize_number_text(sys::base::fixed(secs, 1)), path.string());
}

// The program's words before the file's failure, each in its language.
sys::Bilingual named(const std::filesystem::path& path, const char* fr, const char* en,
                     const sys::Bilingual& reason) {
    return sys::in_both([&] { return sys::tr(fr, en) + sys::platform::named_failure(path, reason.now()); });
}

// The encoder's thread ended by a throw, or could not start: the same words in both languages.
sys::Bilingual thread_failure() {
    return sys::either("thread d'encodage");
}

}  // namespace

// Expects w * h * 3 tightly packed bytes; run checks this before the call.
I420 rgb_to_i420(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h) {
    I420 out;
    out.width = w, out.height = h;
    brimo_video::rgb_to_yuv420p(rgb, w, h, 3, brimo_video::Matrix::Bt601, out.planes);
    return out;
}

// The spans point into `s`, so it must outlive them. For 00 00 00 01 67 AA 00 00 01 68 BB the
// result is {67 AA} and {68 BB}. Bytes before the first start code are ignored, and two adjacent
// codes or one at the very end give an empty span.
std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> s) {
    std::vector<std::span<const std::uint8_t>> out;
    std::optional<std::size_t> open;  // start of the NAL unit being read
    std::size_t j = 0;
    const std::size_t n = s.size();
    while (true) {
        std::size_t code = 0;
        // The longer code is tried first; otherwise its leading zero would be left at the end of
        // the previous NAL unit.
        if (j + 4 <= n && s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 0 && s[j + 3] == 1)
            code = 4;
        else if (j + 3 <= n && s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 1)
            code = 3;
        if (code) {
            if (open) out.push_back(s.subspan(*open, j - *open));
            open = j + code;
            j += code;
            // Fewer than three bytes cannot hold another start code. Below, the limit is four
            // because j has yet to advance. j never passes n, so the subtraction cannot wrap.
            if (n - j < 3) break;
            continue;
        }
        if (n - j < 4) break;
        ++j;
    }
    // The last NAL unit has no code after it and runs to the end.
    if (open && *open <= n) out.push_back(s.subspan(*open));
    return out;
}

// Replaces start codes with lengths. SPS (7) and PPS (8) are left out because they live in the
// track's header, so a unit made only of these gives an empty sample.
Sample access_unit_sample(std::span<const std::span<const std::uint8_t>> nals) {
    Sample s;
    for (const auto& nal : nals) {
        const int t = nal_type(nal);
        if (t == 7 || t == 8 || nal.empty()) continue;
        const auto len = static_cast<std::uint32_t>(nal.size());
        // Four bytes, highest first, as the avcC box announces: 300 becomes 00 00 01 2C.
        for (int k = 3; k >= 0; --k) s.bytes.push_back(static_cast<std::uint8_t>(len >> (8 * k)));
        s.bytes.insert(s.bytes.end(), nal.begin(), nal.end());
        // Type 5 is an IDR slice, from which a player can start decoding.
        if (t == 5) s.sync = true;
    }
    return s;
}

// A tenth of a bit per pixel, held between 0.3 and 20 Mbit/s. 1920 x 1080 at 30 gives 6,220,800;
// 3840 x 2160 at 60 would give about 49.8 million and is cut to 20 million. Working in double
// keeps the product from overflowing.
int bit_rate_for(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
    const double bits = 0.1 * static_cast<double>(w) * h * std::max<std::uint32_t>(fps, 1);
    return static_cast<int>(std::clamp(bits, 300000.0, 20000000.0));
}

// Runs until the senders are gone and the queue is drained. Unusable frames are counted and passed
// over; an encoder or file failure ends the recording through `fail`.
Result run(sys::jobs::BoundedReceiver<RecordedFrame>& frames, const std::filesystem::path& path,
           std::uint32_t fps) {
    // The rate is a divisor below, so 0 must not get through.
    fps = std::max<std::uint32_t>(fps, 1);
    Outcome o;
    Encoder enc;
    bool encoder_open = false;
    std::uint32_t width = 0, height = 0;
    AvcMp4Writer mp4;
    std::optional<Clock::time_point> first_capture;
    std::uint64_t last_time = 0;
    // A failure once samples are in the file (a full disk above all) finishes the file over them,
    // as a stop does, and says what was kept.
    const auto fail = [&](sys::Bilingual text) -> Result {
        // finish may itself give up trailing samples, so the count is checked again after it
        // before anything is reported as kept.
        if (mp4.is_open() && mp4.samples() > 0) {
            // A system's reason ends with no full stop: the refusal is made a sentence of its own.
            if (auto done = mp4.finish(kTimescale / fps); done && mp4.samples() > 0)
                return std::unexpected(
                    text.append(sys::in_both([&] { return kept_text(path, mp4.samples(), fps); }),
                                text.fr.ends_with('.') ? " " : ". "));
        }
        mp4.abandon();
        return std::unexpected(std::move(text));
    };
    while (true) {
        auto polled = frames.recv_for(std::chrono::seconds(1));
        // A quiet second is not the end: only a closed queue stops the loop.
        if (std::holds_alternative<sys::jobs::Empty>(polled)) continue;
        if (std::holds_alternative<sys::jobs::Disconnected>(polled)) break;
        RecordedFrame f = std::move(std::get<RecordedFrame>(polled));
        // 4:2:0 chroma needs even sides, and the pixel count must match or the conversion would
        // read outside the buffer.
        if (f.width < 16 || f.height < 16 || f.width % 2 || f.height % 2 ||
            f.pixels.size() != static_cast<std::size_t>(f.width) * f.height * 3) {
            ++o.refused;
            continue;
        }
        // The first usable frame sets the size of the whole film; frames of another size are
        // refused from then on.
        if (!encoder_open) {
            if (auto opened = enc.open(f.width, f.height, fps); !opened)
                return fail(sys::either("OpenH264 : " + opened.error()));
            encoder_open = true;
            width = f.width, height = f.height;
        } else if (f.width != width || f.height != height) {
            ++o.refused;
            continue;
        }
        I420 pic = rgb_to_i420(f.pixels, f.width, f.height);
        // Frees the RGB pixels before encoding, as the I420 copy is all that is needed.
        f.pixels = {};
        auto au = enc.encode(pic);
        if (!au) return fail(sys::either("encodage : " + au.error()));
        // These spans look into `au`, which must stay alive until the sample is built.
        const auto nals = split_annexb(*au);
        // The file is created only once the encoder has given output, because its header needs the
        // SPS and PPS found there.
        if (!mp4.is_open()) {
            std::span<const std::uint8_t> sps, pps;
            for (const auto& nal : nals) {
                if (nal.empty()) continue;
                if (nal_type(nal) == 7 && sps.empty()) sps = nal;
                if (nal_type(nal) == 8 && pps.empty()) pps = nal;
            }
            // Nothing came out yet: the next frame gets to open the file instead.
            if (au->empty()) {
                ++o.skipped;
                continue;
            }
            if (sps.empty() || pps.empty())
                return fail({"H.264 : SPS/PPS absents de la première frame.",
                             "H.264: SPS/PPS missing from the first frame."});
            AvcTrackInfo info{
                width,           height, kTimescale, {sps.begin(), sps.end()}, {pps.begin(), pps.end()},
                kTimescale / fps};
            if (auto opened = mp4.open(path, std::move(info)); !opened)
                return fail(named(path, "Création du fichier : ", "Creating the file: ", opened.error()));
        }
        const Sample s = access_unit_sample(nals);
        if (s.bytes.empty()) {
            ++o.skipped;  // the previous picture lasts until the next one
            continue;
        }
        // Decode time from the capture time, strictly increasing.
        if (!first_capture) first_capture = f.captured_at;
        // Counted from the first frame that gave a sample, so the film starts at 0.
        const double secs = std::chrono::duration<double>(f.captured_at - *first_capture).count();
        // Half a second becomes 45000 ticks. A capture stamped before the first one is held at 0.
        std::uint64_t t = static_cast<std::uint64_t>(std::llround(std::max(secs, 0.0) * kTimescale));
        // Two captures on tick 45000 are stored at 45000 and 45001, so no sample has a zero or
        // negative length.
        if (o.written > 0 && t <= last_time) t = last_time + 1;
        // Room ahead, checked once a second: ten seconds at the encoder's rate and a fifth more.
        if (o.written % fps == 0) {
            // For 1920 x 1080 at 30 this asks for 9,331,200 bytes. The check also runs before the
            // very first sample.
            const auto ahead = static_cast<std::uint64_t>(bit_rate_for(width, height, fps) / 8.0 * 10 * 1.2);
            if (auto refusal = sys::platform::lacks_space(path, mp4.temporary(), ahead))
                return fail(std::move(*refusal));
        }
        if (auto w = mp4.write_sample(s.bytes, t, s.sync); !w)
            return fail(named(path, "MP4 échantillon : ", "MP4 sample: ", w.error()));
        last_time = t;
        ++o.written;
    }
    // Here `fail` is called only to drop the file; its empty text is discarded for the one below.
    if (!mp4.is_open() || o.written == 0) {
        fail({});
        return std::unexpected(sys::Bilingual{"Aucune frame enregistrée.", "No frame recorded."});
    }
    if (auto done = mp4.finish(kTimescale / fps); !done)
        return fail(named(path, "MP4 finalisation : ", "MP4 finalisation : ", done.error()));
    // Must come before `written` is overwritten: with 100 written and 98 kept, two move to
    // `skipped`.
    o.skipped += o.written - mp4.samples();  // the last ones, when the disk filled at the end
    o.written = mp4.samples();
    return o;
}

// Does not throw when the thread cannot start: the handle then has no sender or worker, and the
// stop reports the error.
RecorderHandle start_recording_thread(const std::filesystem::path& path, std::uint32_t frame_rate) {
    RecorderHandle h;
    h.frame_rate = frame_rate;
    h.started_at = Clock::now();
    auto [tx, rx] = sys::jobs::bounded_channel<RecordedFrame>(kQueueFrames);
    h.frames.emplace(std::move(tx));
    // Filled in beforehand so that the result holds a failure until the worker replaces it. Both
    // sides share it, and the join in stop_recording_thread makes reading it sound.
    h.result = std::make_shared<Result>(std::unexpected(thread_failure()));
    try {
        // The texts follow the language the recording started in, not a later change on another thread.
        h.worker.emplace(
            sys::in_current_language([rx = std::move(rx), path, frame_rate, out = h.result]() mutable {
                // An exception leaving a thread's function would end the program, so it becomes a
                // result instead.
                try {
                    *out = run(rx, path, frame_rate);
                } catch (...) {
                    *out = std::unexpected(thread_failure());
                }
            }));
    } catch (const std::system_error&) {
        // With the sender gone, later sends return false at once.
        h.frames.reset();
        h.start_error = thread_failure().fr;
    }
    return h;
}

// Never waits. False means that no recording is taking frames; a frame dropped because the queue
// is full still returns true, and shows only in frames_dropped.
bool send_frame(RecorderHandle& h, RecordedFrame frame) {
    if (!h.frames) return false;
    switch (h.frames->try_send(std::move(frame))) {
        case sys::jobs::BoundedSender<RecordedFrame>::Tried::Sent:
            ++h.frames_sent;
            h.last_frame_at = Clock::now();
            return true;
        case sys::jobs::BoundedSender<RecordedFrame>::Tried::Full:
            ++h.frames_dropped;
            h.last_frame_at = Clock::now();
            return true;
        case sys::jobs::BoundedSender<RecordedFrame>::Tried::Gone:
            return false;
    }
    return false;
}

// The due time of film frame k, worked out from k itself so that rounding does not add up.
Clock::time_point film_stamp(const RecorderHandle& h, std::uint64_t k) {
    const std::uint64_t fps = std::max<std::uint32_t>(h.frame_rate, 1);
    // Whole nanoseconds from k / fps, kept exact for every k.
    const auto ns = static_cast<std::int64_t>(k / fps * 1'000'000'000 + (k % fps) * 1'000'000'000 / fps);
    return h.started_at + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
}

// To be asked before each send_film_frame: it empties the pending slot first, and says no while
// that frame still finds no room. The film thus slows down under load instead of losing pictures.
bool film_frame_due(RecorderHandle& h, Clock::time_point now) {
    if (!h.frames) return false;
    if (h.film_pending) {
        // Passed without a move, so the frame is still in the slot if the queue refuses it.
        if (h.frames->try_send(*h.film_pending) != sys::jobs::BoundedSender<RecordedFrame>::Tried::Sent)
            return false;
        h.film_pending.reset();
        ++h.frames_sent;
    }
    return film_stamp(h, h.film_frames) <= now;
}

// Calling this while a frame is pending could overwrite that frame, so film_frame_due must have
// returned true first.
bool send_film_frame(RecorderHandle& h, RecordedFrame frame) {
    if (!h.frames) return false;
    // Advances even when the frame has to wait, since it will still be sent and the next one needs
    // the following stamp.
    ++h.film_frames;
    switch (h.frames->try_send(frame)) {
        case sys::jobs::BoundedSender<RecordedFrame>::Tried::Sent:
            ++h.frames_sent;
            return true;
        case sys::jobs::BoundedSender<RecordedFrame>::Tried::Full:
            // The queue was given `frame` without a move, so it can be kept here for the next try.
            h.film_pending = std::move(frame);
            return true;
        case sys::jobs::BoundedSender<RecordedFrame>::Tried::Gone:
            return false;
    }
    return false;
}

// Film time comes from the frame count and not the clock: 45 frames at 30 per second are 1.5 s.
double film_seconds(const RecorderHandle& h) {
    return static_cast<double>(h.film_frames) / std::max<std::uint32_t>(h.frame_rate, 1);
}

// Blocks until the file is finished. A second call finds no worker and answers "already stopped".
Result stop_recording_thread(RecorderHandle& h) {
    // The film's last frame waits for room rather than being lost.
    if (h.frames && h.film_pending && h.frames->send(std::move(*h.film_pending))) ++h.frames_sent;
    h.film_pending.reset();
    // Must come before the join: the worker leaves its loop only when the sender is gone, so the
    // join would otherwise wait forever.
    h.frames.reset();
    if (!h.worker) {
        if (h.start_error) {
            sys::Bilingual e = sys::either(*h.start_error);
            // Cleared so that the start error is reported once.
            h.start_error.reset();
            return std::unexpected(std::move(e));
        }
        return std::unexpected(sys::Bilingual{"déjà arrêté", "already stopped"});
    }
    h.worker->join();
    h.worker.reset();
    return *h.result;
}

// Takes over the handle and returns at once; the result arrives on the channel. If no thread can
// be started, the wait happens here and the receiver already holds the result.
sys::jobs::Receiver<Result> stop_recording_async(RecorderHandle h) {
    auto [tx, rx] = sys::jobs::channel<Result>();
    // A pending frame still needs the sender, so stop_recording_thread closes it after sending
    // that frame.
    if (!h.film_pending) h.frames.reset();  // the worker finishes what is queued, then the file
    // Shared rather than moved into the lambda, so the handle survives for the fallback when the
    // thread fails to start.
    auto shared = std::make_shared<RecorderHandle>(std::move(h));
    try {
        std::thread(sys::in_current_language([shared, tx = std::move(tx)]() mutable {
            // What the receiver gets if the stop throws.
            Result r = std::unexpected(thread_failure());
            try {
                r = stop_recording_thread(*shared);
            } catch (...) {
            }
            tx.send(std::move(r));
        })).detach();
    } catch (const std::system_error&) {
        // No thread for the wait: the caller's frame waits instead.
        Result r = stop_recording_thread(*shared);
        // The first sender went into the lambda and was lost with it, so the fallback needs its
        // own channel.
        auto [tx2, rx2] = sys::jobs::channel<Result>();
        tx2.send(std::move(r));
        return std::move(rx2);
    }
    // A structured binding is not moved implicitly on return, hence the std::move.
    return std::move(rx);
}

// `dropped` is the caller's count of frames that never reached the worker. With 90 written, 2
// skipped, 1 refused and 3 dropped, the English text is "90 frames recorded (6 lost)".
std::string outcome_text(const Outcome& o, std::uint64_t dropped) {
    std::string s = fmt::format("{} {}", o.written, sys::tr("images enregistrées", "frames recorded"));
    const std::uint64_t lost = o.skipped + o.refused + dropped;
    if (lost > 0) s += fmt::format(" ({} {})", lost, sys::tr("perdues", "lost"));
    return s;
}

}  // namespace scene3d::recorder
