#pragma once
// The fusion run on a worker: one run at a time on a copy of the channels it reads; a request
// made while a run goes on waits, the latest one replacing any waiting before it, and a result
// that a newer request has made stale is dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fusion/filters.hpp"
#include "recording/data.hpp"
#include "records/fusion_config.hpp"
#include "system/jobs.hpp"

namespace fusion {

// The time base and the channels a run of `cfg` reads (its eleven inputs and "gps_valid").
Recording run_inputs(const Recording& rec, const FusionConfig& cfg);

struct RunOutcome {
    std::uint64_t request = 0;
    std::vector<Channel> channels;        // empty: the run was refused
    std::optional<Refusal> refusal;       // why there are no channels
    std::optional<sys::Bilingual> error;  // the worker failed (memory…)
};

class Runner {
  public:
    // Asks for a run of `cfg` on `rec` (copied now).
    void request(const Recording& rec, const FusionConfig& cfg);
    // The outcome of the latest request once it is ready; starts a waiting request.
    std::optional<RunOutcome> poll();
    bool busy() const { return running_.has_value() || waiting_.has_value(); }
    // Forgets every request (a new recording): a running result is dropped.
    void reset();

  private:
    struct Waiting {
        Recording rec;
        FusionConfig cfg;
    };
    void start(Waiting w);
    std::uint64_t requests_ = 0, running_request_ = 0;
    std::optional<sys::jobs::Receiver<RunOutcome>> running_;
    std::optional<Waiting> waiting_;
};

}  // namespace fusion
