/*
 * Runs the fusion on a worker while its owner polls for the result. A request copies its inputs
 * into the waiting slot and starts at once if no run is going on; otherwise poll starts it after
 * taking the finished one. The counter requests_ ties these together: each request or reset raises
 * it, which makes earlier results stale. Runner holds no lock, so its methods should be called
 * from one thread.
 */
#include "fusion/run_job.hpp"

#include "fusion/filters.hpp"

namespace fusion {

Recording run_inputs(const Recording& rec, const FusionConfig& cfg) {
    Recording out;
    out.time = rec.time;
    const InputRef* refs[] = {&cfg.ax,      &cfg.ay,        &cfg.az,        &cfg.wx,
                              &cfg.wy,      &cfg.wz,        &cfg.gps_lat,   &cfg.gps_lon,
                              &cfg.gps_alt, &cfg.gps_speed, &cfg.gps_course};
    auto copy = [&](const std::string& name) {
        for (const Channel& c : out.channels)
            if (c.name == name) return;
        // A name the recording lacks is skipped without an error, so the checks in run_mode see
        // that channel as absent.
        if (const auto i = recording::data::channel_index_exact(rec, name)) {
            const Channel& c = rec.channels[*i];
            Channel k;
            k.name = c.name;
            k.values = c.values;
            k.times = c.times;
            out.channels.push_back(std::move(k));
        }
    };
    for (const InputRef* r : refs)
        if (r->channel) copy(*r->channel);
    copy("gps_valid");
    return out;
}

void Runner::request(const Recording& rec, const FusionConfig& cfg) {
    ++requests_;
    waiting_ = Waiting{run_inputs(rec, cfg), cfg};
    if (!running_) {
        start(std::move(*waiting_));
        waiting_.reset();
    }
}

void Runner::start(Waiting w) {
    running_request_ = requests_;
    // The waiting request is the latest one, so the counter still equals its number even when poll
    // starts it later. The worker gets a copy, as requests_ may grow meanwhile.
    const std::uint64_t id = requests_;
    running_ = sys::jobs::spawn<RunOutcome>(
        [w = std::move(w), id](const sys::jobs::Sender<RunOutcome>& tx) {
            RunResult r = run_mode(w.rec, w.cfg);
            tx.send(RunOutcome{id, std::move(r.channels), r.refusal, {}});
        },
        [id](sys::Bilingual error) {
            return RunOutcome{id, {}, {}, std::move(error)};
        });
}

std::optional<RunOutcome> Runner::poll() {
    if (!running_) return std::nullopt;
    auto polled = running_->try_recv();
    if (std::holds_alternative<sys::jobs::Empty>(polled)) return std::nullopt;
    running_.reset();
    std::optional<RunOutcome> out;
    // If request 2 arrived during run 1, the outcome carries 1 against a counter of 2 and is
    // dropped; request 2 then starts below.
    if (auto* o = std::get_if<RunOutcome>(&polled); o && o->request == requests_) out = std::move(*o);
    if (waiting_) {
        start(std::move(*waiting_));
        waiting_.reset();
    }
    return out;
}

void Runner::reset() {
    ++requests_;
    running_.reset();
    waiting_.reset();
}

}  // namespace fusion
