// Runs every benchmark, then prints the ratio of each measured pair to its reference (stderr).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "ratio.hpp"

namespace {

// Forwards to the reporter the command line asks for and keeps the real time of every run, so
// that pairs can be compared within one run.
class RatioReporter : public benchmark::BenchmarkReporter {
public:
    explicit RatioReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner) : inner_(std::move(inner)) {}
    bool ReportContext(const Context& c) override {
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        return inner_->ReportContext(c);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        inner_->ReportRuns(runs);
    }
    void Finalize() override { inner_->Finalize(); }
    std::map<std::string, double> times;

private:
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
};

std::unique_ptr<benchmark::BenchmarkReporter> reporter_for(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--benchmark_format=json") == 0) return std::make_unique<benchmark::JSONReporter>();
    }
    return std::make_unique<benchmark::ConsoleReporter>();
}

}  // namespace

int main(int argc, char** argv) {
    auto inner = reporter_for(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(inner));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [measured, reference] : bench::ratio_pairs()) {
        auto m = reporter.times.find(measured);
        auto r = reporter.times.find(reference);
        if (m != reporter.times.end() && r != reporter.times.end() && r->second > 0)
            fmt::print(stderr, "ratio {} / {} = {:.2f}\n", measured, reference, m->second / r->second);
    }
    benchmark::Shutdown();
    return 0;
}
