#include "fusion/run_job.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "analysis/fusion.hpp"
#include "fusion/trajectory.hpp"

namespace {

// Polls until an outcome comes (the bound only catches a hang).
std::optional<fusion::RunOutcome> wait_for(fusion::Runner& r, int& polls_with_result) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<fusion::RunOutcome> last;
    while (r.busy() && std::chrono::steady_clock::now() < end) {
        if (auto o = r.poll()) {
            ++polls_with_result;
            last = std::move(o);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return last;
}

}  // namespace

TEST(FusionRunJob, OnlyTheLatestRequestIsAnswered) {
    fixture::Drive d{.seconds = 30.0};
    fixture::Generated g = fixture::generate(d);
    g.rec.channels.push_back(fixture::make_channel("unrelated", std::vector<double>(g.rec.time.size(), 1.0)));
    FusionConfig cfg = analysis::auto_input_refs(g.rec);

    const Recording slim = fusion::run_inputs(g.rec, cfg);
    EXPECT_EQ(slim.time, g.rec.time);
    EXPECT_EQ(slim.channels.size(), 11u);  // six IMU and five GPS channels
    for (const Channel& c : slim.channels) EXPECT_NE(c.name, "unrelated");

    fusion::Runner runner;
    EXPECT_FALSE(runner.poll());
    for (FusionMode m : {FusionMode::MonoAntenna, FusionMode::Orientation, FusionMode::MonoAntenna,
                         FusionMode::Navigation}) {
        cfg.mode = m;
        runner.request(g.rec, cfg);
    }
    // The recording may change meanwhile: the run works on its copy.
    g.rec.channels.clear();
    int answers = 0;
    const auto out = wait_for(runner, answers);
    ASSERT_TRUE(out);
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(out->error);
    ASSERT_EQ(out->channels.size(), 9u);
    EXPECT_EQ(out->channels[0].name, "fused_lat");

    // After a reset nothing of an earlier request comes back.
    runner.request(slim, cfg);
    runner.reset();
    EXPECT_FALSE(runner.busy());
    EXPECT_FALSE(runner.poll());
}
