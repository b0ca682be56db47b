// Runs every benchmark, then prints the ratio of each measured pair to its reference.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <string>

#include "ratio.hpp"

namespace {

// Collects the real time of every run so that pairs can be compared in one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred) times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [measured, reference] : bench::ratio_pairs()) {
        auto m = reporter.times.find(measured);
        auto r = reporter.times.find(reference);
        if (m != reporter.times.end() && r != reporter.times.end() && r->second > 0)
            fmt::print("ratio {} / {} = {:.2f}\n", measured, reference, m->second / r->second);
    }
    benchmark::Shutdown();
    return 0;
}
