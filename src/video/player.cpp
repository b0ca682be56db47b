#include "video/player.hpp"

#include <algorithm>
#include <cmath>

namespace video::player {

DecodeStatus StatusSlot::read() const {
    std::lock_guard lock(m_);
    return status_;
}

void StatusSlot::write(DecodeStatus status) {
    std::lock_guard lock(m_);
    status_ = std::move(status);
}

void StatusSlot::set_error(sys::Bilingual text) {
    std::lock_guard lock(m_);
    status_.error = std::move(text);
}

void set_status(StatusSlot& slot, sys::Bilingual text) {
    slot.set_error(std::move(text));
}

namespace {
constexpr auto kSeekInterval = std::chrono::milliseconds(140);
constexpr double kMargin = 2.5;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double first_time(const FrameSet& set) {
    return set.empty() ? 0.0 : set.front().time_s;
}
}  // namespace

VideoPlayer::VideoPlayer(Channels channels, std::size_t track_count, double t0, double duration,
                         Clock::time_point now)
    : duration_s(duration),
      frames_(std::move(channels.frames)),
      commands_(std::move(channels.commands)),
      status_(channels.status ? std::move(channels.status) : std::make_shared<StatusSlot>()),
      thread_(std::move(channels.decode_thread)),
      wanted_(std::max<std::size_t>(track_count, 1), 1),
      awaiting_(t0),
      last_seek_sent_(now - kSeekInterval),
      seek_started_(now),
      seek_position_(t0) {}

VideoPlayer::~VideoPlayer() {
    commands_.send(StopCommand{});
    frames_.close();
    if (thread_.joinable()) thread_.detach();
}

DecodeStatus VideoPlayer::status() const {
    return status_->read();
}

void VideoPlayer::pull(double t, Clock::time_point now) {
    while (reservoir_.size() < kReservoir) {
        auto got = frames_.try_recv();
        auto* msg = std::get_if<FrameMessage>(&got);
        if (!msg) return;
        if (msg->generation != generation_) continue;
        // The first picture of a seek replaces the one on show when that one can no longer be
        // right: standing still (a seek decodes from the wanted time on, so waiting for the time
        // to reach it would keep the old picture for as long as it is paused), or ahead of the
        // wanted time (a jump back: time moving on would only take it further away).
        if (awaiting_ && current_ &&
            (rate_ema_ <= 0.2 || current_->time_s > t + video::decode::picture_slack(fps)))
            current_.reset();
        awaiting_.reset();
        if (seek_started_) {
            const double l = seconds(now - *seek_started_);
            latency_ema_ = 0.5 * std::min(l, 10.0) + 0.5 * latency_ema_;
            seek_started_.reset();
        }
        const double ft = first_time(msg->frames);
        reservoir_.push_back({std::move(msg->frames), ft});
    }
}

bool VideoPlayer::seek_needed(double t, Clock::time_point now) const {
    if (awaiting_) {
        const double expected =
            seek_started_ ? seek_position_ + seconds(now - *seek_started_) * rate_at_seek_ : *awaiting_;
        return std::abs(t - expected) > kMargin;
    }
    if (!current_) return true;
    const double f = current_->time_s;
    const double g = reservoir_.empty() ? f : std::max(f, reservoir_.back().time_s);
    if (t > g + kMargin) return true;
    // Playing, a picture a little ahead is soon right; standing still, any time before the
    // picture on show belongs to an earlier one.
    return rate_ema_ > 0.2 ? t < f - 5.0 : t + video::decode::picture_slack(fps) < f;
}

double last_picture_start(double duration_s, double fps, const video::decode::PictureTimes& times) {
    const double end = std::max(duration_s, 0.0);
    if (video::decode::own_times(times)) return std::clamp(times->back(), 0.0, end);
    return fps > 0 ? std::max(end - 1.0 / fps, 0.0) : end;
}

double VideoPlayer::last_start() const {
    return last_picture_start(duration_s, fps, picture_times);
}

bool VideoPlayer::shows(double t) const {
    if (!current_ || awaiting_ || pending_seek_) return false;
    const double end = std::max(duration_s, 0.0);
    const double c = std::min(std::min(end, std::max(t, 0.0)), last_start());
    // Within a picture of it: a film whose pictures are not all on the rate's grid still gets there.
    const double within = (fps > 0 ? 1.0 / fps : 0.0) + video::decode::picture_slack(fps);
    return std::abs(current_->time_s - video::decode::picture_start(c, fps, picture_times)) <= within;
}

void VideoPlayer::restart_rate() {
    rate_ema_ = 0.0;
    last_tick_.reset();
    jumped_ = true;
}

void VideoPlayer::tick(double wanted_time, Clock::time_point now) {
    const double end = std::max(duration_s, 0.0);
    const double t = std::min(end, std::max(wanted_time, 0.0));
    const double slack = video::decode::picture_slack(fps);

    // The rate is measured over at least a millisecond, however fast the frames come. Over half a
    // second or more (a window at rest, then a step), or a tenth of a second of a clock standing
    // or nearly (paused at a few frames a second), the interval alone measures it, and a jump there
    // leaves it unknown, as a jump while playing does.
    const double dt = last_tick_ ? seconds(now - last_tick_->second) : 0.0;
    if (last_tick_ && dt > 0.001) {
        const double r = (t - last_tick_->first) / dt;
        const bool rate = std::isfinite(r) && r >= -0.5 && r <= 8.0;
        if (dt >= 0.5 || (dt >= 0.1 && std::abs(r) < 0.2))
            rate_ema_ = rate ? r : 0.0;
        else if (rate)
            rate_ema_ = 0.2 * r + 0.8 * rate_ema_;
    }
    if (!last_tick_ || dt > 0.001) last_tick_ = {t, now};

    pull(t, now);

    // A wanted time far past everything decoded is a jump (a gap between shown laps, say): the
    // pictures in between are never shown, the one on show stays until the seek's come.
    const bool jump = current_ && !awaiting_ && !reservoir_.empty() && t > reservoir_.back().time_s + kMargin;
    std::size_t taken = 0;
    if (jumped_) {
        // After a jump the pictures on the way to the new place are never shown: the one on show
        // stays until the picture of the new place comes.
        const double from =
            video::decode::picture_start(std::min(t, last_start()), fps, picture_times) - slack;
        while (!reservoir_.empty() && t + slack >= reservoir_.front().time_s &&
               reservoir_.front().time_s < from)
            reservoir_.pop_front();
    }
    while (!jump && !reservoir_.empty() && t + slack >= reservoir_.front().time_s) {
        current_ = std::move(reservoir_.front());
        reservoir_.pop_front();
        ++taken;
    }
    if (taken >= 1) skipped_ += taken - 1;
    if (jumped_ && shows(t)) jumped_ = false;
    if (!current_ && !reservoir_.empty()) {
        current_ = std::move(reservoir_.front());
        reservoir_.pop_front();
    }

    if (seek_needed(t, now)) {
        const double lead = rate_ema_ > 0.2 ? std::min(rate_ema_ * latency_ema_ * 1.2, 4.0) : 0.0;
        // At or past the end the last picture is the one to show.
        pending_seek_ = std::min(t + lead, last_start());
    }

    if (pending_seek_ && now - last_seek_sent_ >= kSeekInterval) {
        const double target = *pending_seek_;
        pending_seek_.reset();
        last_seek_sent_ = now;
        awaiting_ = target;
        seek_started_ = now;
        seek_position_ = t;
        rate_at_seek_ = std::max(rate_ema_, 0.0);
        reservoir_.clear();
        ++generation_;
        commands_.send(StartCommand{wanted_, target, generation_});
    }
}

void VideoPlayer::set_wanted_tracks(const std::vector<std::uint8_t>& requested, Clock::time_point now) {
    const std::size_t n = wanted_.size();
    const std::size_t m = requested.size();
    const bool any =
        std::any_of(requested.begin(), requested.begin() + static_cast<std::ptrdiff_t>(std::min(m, n)),
                    [](std::uint8_t b) { return b == 1; });
    std::vector<std::uint8_t> mask(n, 1);
    if (any)
        for (std::size_t j = 0; j < n; ++j) mask[j] = j < m ? requested[j] : 0;
    if (mask == wanted_) return;
    wanted_ = std::move(mask);
    pending_seek_ = current_ ? current_->time_s : 0.0;
    last_seek_sent_ = now - kSeekInterval;
    awaiting_.reset();
    seek_started_.reset();
}

namespace {
std::uint8_t to_byte(float v) {
    return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
}  // namespace

std::vector<std::uint8_t> nv12_to_rgba(const VideoFrame& frame) {
    const std::size_t w = frame.width, h = frame.height;
    std::vector<std::uint8_t> out(w * h * 4, 255);
    const auto& d = frame.data;
    if (w == 0 || h == 0 || d.size() < w * h + w * h / 2) return out;
    // The chroma rows hold ⌈w/2⌉ pairs, as the decoders deliver them.
    const std::size_t stride = (w + 1) / 2 * 2;
    const std::uint8_t* chroma = d.data() + w * h;
    const std::size_t chroma_bytes = d.size() - w * h;
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* luma = d.data() + y * w;
        std::uint8_t* px = out.data() + y * w * 4;
        const std::size_t row = y / 2 * stride;
        for (std::size_t x = 0; x < w; ++x, px += 4) {
            const std::size_t at = row + (x & ~std::size_t{1});
            const bool has_chroma = at + 1 < chroma_bytes;
            const float Y = luma[x];
            const float u = has_chroma ? static_cast<float>(chroma[at]) : 128.0f;
            const float v = has_chroma ? static_cast<float>(chroma[at + 1]) : 128.0f;
            const auto rgb = brimo_video::yuv_to_rgb(frame.colour, Y, u, v);
            px[0] = to_byte(rgb[0]);
            px[1] = to_byte(rgb[1]);
            px[2] = to_byte(rgb[2]);
        }
    }
    return out;
}

}  // namespace video::player
