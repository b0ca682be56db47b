// The sample recording in samples/: readable, consistent with its generator's ground truth, and
// reproducible from the generator.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording/data.hpp"
#include "recording/logger_csv.hpp"
#include "source_paths.hpp"
#include "support/file_text.hpp"
#include "system/base.hpp"

// Handed to posix_spawn below so that the child process inherits this environment.
extern char** environ;

namespace {

const std::filesystem::path kSamples = std::filesystem::path(VELKOR_SOURCE_DIR) / "samples";

// Every value written after `"key":` in a JSON text: a number, or the numbers of a flat array.
std::vector<std::vector<double>> json_values(const std::string& text, const std::string& key) {
    // This is a plain text search, not a parser: it finds the key at any depth, in file order, and
    // adds one inner vector per occurrence. The quotes in the needle keep "a" from matching inside
    // a longer key, and the colon must follow the closing quote directly.
    std::vector<std::vector<double>> out;
    const std::string needle = "\"" + key + "\":";
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        std::size_t i = pos + needle.size();
        auto skip = [&] {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == ',')) ++i;
        };
        skip();
        const bool array = i < text.size() && text[i] == '[';
        if (array) ++i;
        std::vector<double> values;
        while (true) {
            skip();
            double v = 0;
            auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
            // The closing bracket isn't a number, so the failed parse is what ends an array. A
            // value that isn't numeric, such as null, leaves an empty vector, which keeps the
            // outer entries aligned with the occurrences.
            if (ec != std::errc()) break;
            values.push_back(v);
            i = static_cast<std::size_t>(end - text.data());
            if (!array) break;
        }
        out.push_back(values);
    }
    return out;
}

// Joins all occurrences into one list, so a key written once per lap yields one number per lap in
// lap order. Use json_values where the grouping matters.
std::vector<double> json_numbers(const std::string& text, const std::string& key) {
    std::vector<double> flat;
    for (const auto& v : json_values(text, key)) flat.insert(flat.end(), v.begin(), v.end());
    return flat;
}

// Position at `t` from the finite GPS fixes, interpolated between the two around it.
std::pair<double, double> position_at(const Recording& rec, double t) {
    const Channel& lat_ch = rec.channels[*recording::data::channel_index_exact(rec, "gps_lat")];
    const Channel& lng_ch = rec.channels[*recording::data::channel_index_exact(rec, "gps_lng")];
    // One index is used for both channels below, which is only right if they share their times.
    // Only latitude is tested for gaps, so longitude is taken to be finite on the same rows.
    EXPECT_EQ(rec.times_of(lat_ch), rec.times_of(lng_ch));
    const auto& time = rec.times_of(lat_ch);
    const auto& lat = lat_ch.values;
    const auto& lng = lng_ch.values;
    // Ends with the last fix at or before t and the first at or after it, given ascending times.
    // Past the last fix, after stays 0, the span isn't positive and f is 0, so the last position
    // is held; this needs a finite first row.
    std::size_t before = 0, after = 0;
    for (std::size_t i = 0; i < time.size(); ++i) {
        if (!std::isfinite(lat[i])) continue;
        if (time[i] <= t) before = i;
        if (time[i] >= t) {
            after = i;
            break;
        }
    }
    const double span = time[after] - time[before];
    // For fixes at 1.0 s and 1.1 s, t = 1.025 gives f = 0.25. When t falls exactly on a fix, both
    // indices are equal and the zero span must not be divided by.
    const double f = span > 0 ? (t - time[before]) / span : 0.0;
    return {lat[before] + f * (lat[after] - lat[before]), lng[before] + f * (lng[after] - lng[before])};
}

// Treats the ground as flat, with degrees of longitude shrunk by the cosine of the latitude. That
// holds over the few metres compared here: 0.0001 degrees north is about 11.1 m.
double metres_between(std::pair<double, double> a, std::pair<double, double> b) {
    const double north = (a.first - b.first) * 111132.0;
    const double east = (a.second - b.second) * 111320.0 * std::cos(a.first * M_PI / 180.0);
    return std::hypot(north, east);
}

// The recording and its truth text are loaded once and shared by the tests, which must only read
// them. If loading fails, the assertion leaves setup early with both pointers still null, so each
// test checks rec_ before using it.
class SampleRecording : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto rec = recording::data::read_logger_csv((kSamples / "sample_run.csv").string());
        ASSERT_TRUE(rec.has_value()) << rec.error();
        rec_ = new Recording(std::move(*rec));
        truth_ = new std::string(test_support::file_text(kSamples / "sample_run.truth.json"));
    }
    static void TearDownTestSuite() {
        delete rec_;
        delete truth_;
    }
    static Recording* rec_;
    static std::string* truth_;
};
Recording* SampleRecording::rec_ = nullptr;
std::string* SampleRecording::truth_ = nullptr;

TEST_F(SampleRecording, LoggerChannelsTimeBaseAndRate) {
    ASSERT_NE(rec_, nullptr);
    const Recording& rec = *rec_;
    for (const char* name :
         {"t_us", "bno_ax", "bno_ay", "bno_az", "bno_gx", "bno_gy", "bno_gz", "gps_lat", "gps_lng", "gps_alt",
          "gps_speed_kmh", "gps_course", "gps_valid", "gps_sats", "gps_hdop", "gps_age_ms"})
        EXPECT_TRUE(recording::data::channel_index_exact(rec, name).has_value()) << name;

    // Comparing with a one-element vector also checks that the key occurs just once.
    ASSERT_EQ(json_numbers(*truth_, "rows"), std::vector<double>{static_cast<double>(rec.time.size())});
    EXPECT_EQ(rec.time.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(rec.time.begin(), rec.time.end()));

    // 2024-06-15 13:05:42 UTC, the generator's first row.
    const double start =
        static_cast<double>(sys::base::days_from_civil(2024, 6, 15) * 86400 + 13 * 3600 + 5 * 60 + 42);
    // The expected start is 19889 days of 86400 s plus 47142 s, or 1718456742. Presence is
    // asserted first because the next line dereferences the value.
    ASSERT_TRUE(rec.epoch_utc.has_value());
    EXPECT_EQ(*rec.epoch_utc, start);
    EXPECT_EQ(json_numbers(*truth_, "epoch_utc"), std::vector<double>{start});

    const auto& ax = rec.channels[*recording::data::channel_index_exact(rec, "bno_ax")];
    EXPECT_NEAR(recording::data::channel_rate_hz(rec, ax), 100.0, 0.5);
    // GPS fixes come on one row in ten (empty cells between): on their own times, at 10 Hz.
    EXPECT_NEAR(recording::data::channel_rate_hz(
                    rec, rec.channels[*recording::data::channel_index_exact(rec, "gps_lat")]),
                10.0, 0.1);
    const auto& lat = rec.channels[*recording::data::channel_index_exact(rec, "gps_lat")].values;
    // Only finite values count as fixes, so 1000 rows should give about 100.
    const auto fixes = std::count_if(lat.begin(), lat.end(), [](double v) { return std::isfinite(v); });
    EXPECT_NEAR(static_cast<double>(fixes), rec.time.size() / 10.0, 1.0);
    EXPECT_TRUE(std::all_of(ax.values.begin(), ax.values.end(), [](double v) { return std::isfinite(v); }));
}

TEST_F(SampleRecording, TruthLapsAndCornersMatchTheData) {
    ASSERT_NE(rec_, nullptr);
    const Recording& rec = *rec_;
    const auto starts = json_numbers(*truth_, "start_s");
    const auto ends = json_numbers(*truth_, "end_s");
    ASSERT_GE(starts.size(), 4u);
    ASSERT_EQ(starts.size(), ends.size());
    EXPECT_EQ(starts.front(), 0.0);
    EXPECT_NEAR(ends.back(), rec.time.back(), 1e-6);
    EXPECT_NEAR(json_numbers(*truth_, "duration_s").front(), rec.time.back(), 1e-6);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_LT(starts[i], ends[i]) << "lap " << i;
        if (i > 0) {
            // Laps must join exactly, without gap or overlap, hence no tolerance.
            EXPECT_EQ(starts[i], ends[i - 1]) << "lap " << i;
        }
    }

    // Each lap change is where the car is on the finish line.
    const auto line = json_values(*truth_, "a").front();
    // The first "a" and "b" in the file are taken as the two ends of the finish line.
    const auto line_b = json_values(*truth_, "b").front();
    ASSERT_EQ(line.size(), 2u);
    ASSERT_EQ(line_b.size(), 2u);
    const std::pair<double, double> mid{(line[0] + line_b[0]) / 2, (line[1] + line_b[1]) / 2};
    EXPECT_NEAR(metres_between({line[0], line[1]}, {line_b[0], line_b[1]}), 24.0, 0.5);
    // Begins at the second lap, because the first starts with the recording rather than at a
    // crossing.
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_LT(metres_between(position_at(rec, starts[i]), mid), 4.0) << "lap " << i;

    // Each corner's apex is passed at the apex times given, on every lap that reaches it.
    const auto apexes = json_values(*truth_, "apex");
    const auto apex_times = json_values(*truth_, "apex_times_s");
    ASSERT_GE(apexes.size(), 4u);
    ASSERT_EQ(apexes.size(), apex_times.size());
    for (std::size_t c = 0; c < apexes.size(); ++c) {
        ASSERT_EQ(apexes[c].size(), 2u);
        // Allows two laps to miss a corner, since the recording may begin or end partway round:
        // six laps need at least four times. The subtraction can't wrap, as at least four laps
        // were asserted above.
        EXPECT_GE(apex_times[c].size(), starts.size() - 2) << "corner " << c + 1;
        for (double t : apex_times[c])
            EXPECT_LT(metres_between(position_at(rec, t), {apexes[c][0], apexes[c][1]}), 4.0)
                << "corner " << c + 1 << " at " << t;
    }
}

// Runs a program and returns its exit code, or -1 if it can't be started or waited for, or is
// ended by a signal. The first argument must be a path, because posix_spawn doesn't search PATH.
// The argument strings are owned here, so the pointers in argv stay valid through the call.
int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SampleGenerator, RerunReproducesTheCommittedFiles) {
    const std::string python = "/usr/bin/python3";
    if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << python;
    // The generator can only run with numpy, so its absence skips the test instead of failing it.
    if (run({python, "-c", "import numpy"}) != 0) GTEST_SKIP() << "no numpy for " << python;

    const auto dir = std::filesystem::temp_directory_path() / ("velkor_sample_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_EQ(run({python, (kSamples / "make_sample.py").string(), dir.string()}), 0);
    for (const char* name : {"sample_run.csv", "sample_run.truth.json"}) {
        const std::string fresh = test_support::file_text(dir / name);
        const std::string committed = test_support::file_text(kSamples / name);
        // Without this check, two empty texts would compare equal and pass.
        EXPECT_FALSE(fresh.empty()) << name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole files.
        EXPECT_TRUE(fresh == committed) << name << " differs from the committed file";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
