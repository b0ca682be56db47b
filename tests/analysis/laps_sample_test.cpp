// Laps, distance and corners of the sample recording against its generator's ground truth.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "analysis/corners.hpp"
#include "analysis/delta.hpp"
#include "analysis/dist.hpp"
#include "analysis/gps_accel.hpp"
#include "analysis/laps.hpp"
#include "analysis/vehicle.hpp"
#include "json/json.hpp"
#include "recording/data.hpp"
#include "recording/logger_csv.hpp"
#include "source_paths.hpp"

namespace {

// End points of the finish line, handed unchanged to GateConfig as the timing gate.
struct TruthLine {
    std::pair<double, double> a, b;
};
// Seconds on the recording's own clock. Laps are matched with the computed ones by index, out lap
// and in lap included.
struct TruthLap {
    double start_s = 0, end_s = 0;
};
// start_m, apex_m and end_m count metres from the start of a lap, so they compare directly with a
// lap profile's distances. The apex is latitude then longitude in degrees, and a direction other
// than "left" is treated as a right-hander.
struct TruthCorner {
    std::uint64_t number = 0;
    std::string direction;
    double radius_m = 0, angle_deg = 0, start_m = 0, apex_m = 0, end_m = 0;
    std::pair<double, double> apex{0, 0};
    // One time per lap on the recording's clock, with the out lap first and the in lap last.
    std::vector<double> apex_times_s;
};
struct Truth {
    double circuit_length_m = 0;
    TruthLine finish_line;
    std::vector<TruthLap> laps;
    std::vector<TruthCorner> corners;
};

}  // namespace

// These specialisations must stand outside the unnamed namespace, since a template can only be
// specialised in a namespace that encloses it; that is why the unnamed namespace closes above and
// opens again below. They also have to come before from_json<Truth> is used.
template <>
struct json::Record<TruthLine> {
    static constexpr std::string_view name = "TruthLine";
    static constexpr auto fields = std::tuple{json::field("a", &TruthLine::a, json::required),
                                              json::field("b", &TruthLine::b, json::required)};
};
template <>
struct json::Record<TruthLap> {
    static constexpr std::string_view name = "TruthLap";
    static constexpr auto fields = std::tuple{json::field("start_s", &TruthLap::start_s, json::required),
                                              json::field("end_s", &TruthLap::end_s, json::required)};
};
template <>
struct json::Record<TruthCorner> {
    static constexpr std::string_view name = "TruthCorner";
    static constexpr auto fields = std::tuple{
        json::field("number", &TruthCorner::number, json::required),
        json::field("direction", &TruthCorner::direction, json::required),
        json::field("radius_m", &TruthCorner::radius_m, json::required),
        json::field("angle_deg", &TruthCorner::angle_deg, json::required),
        json::field("start_m", &TruthCorner::start_m, json::required),
        json::field("apex_m", &TruthCorner::apex_m, json::required),
        json::field("end_m", &TruthCorner::end_m, json::required),
        json::field("apex", &TruthCorner::apex, json::required),
        json::field("apex_times_s", &TruthCorner::apex_times_s, json::required),
    };
};
// Reading a Truth also goes through the three records above for its line, laps and corners. Each
// field is required, so a truth file lacking a key fails in the suite's set-up instead of leaving
// zeros to compare with.
template <>
struct json::Record<Truth> {
    static constexpr std::string_view name = "Truth";
    static constexpr auto fields = std::tuple{
        json::field("circuit_length_m", &Truth::circuit_length_m, json::required),
        json::field("finish_line", &Truth::finish_line, json::required),
        json::field("laps", &Truth::laps, json::required),
        json::field("corners", &Truth::corners, json::required),
    };
};

namespace {

// Built from the source directory, so the working directory of the test run does not matter.
const std::filesystem::path kSamples = std::filesystem::path(VELKOR_SOURCE_DIR) / "samples";

// Loads the recording and its truth once and shares them among the tests of the suite. Since the
// objects are shared, a test that alters a recording has to work on a copy.
class SampleLaps : public ::testing::Test {
  protected:
    // A failed ASSERT returns from this function at once. Both pointers are assigned after the
    // last check, so they are either both set or both null.
    static void SetUpTestSuite() {
        auto rec = recording::data::read_logger_csv((kSamples / "sample_run.csv").string());
        ASSERT_TRUE(rec.has_value()) << rec.error();
        // Binary mode and istreambuf_iterator take the bytes as they are, white space included. A
        // file that cannot be opened yields an empty string here, not an exception.
        std::ifstream in(kSamples / "sample_run.truth.json", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        auto truth = json::from_json<Truth>(text);
        ASSERT_TRUE(truth.has_value()) << truth.error();
        rec_ = new Recording(std::move(*rec));
        truth_ = new Truth(std::move(*truth));
    }
    static void TearDownTestSuite() {
        delete rec_;
        delete truth_;
        rec_ = nullptr;
        truth_ = nullptr;
    }
    // Stops each test before its body when loading failed, so the bodies may dereference both
    // pointers unchecked.
    void SetUp() override { ASSERT_TRUE(rec_ && truth_); }

    // Cuts the full-rate recording at the true finish line, with the other settings at their
    // defaults. The first entry is the out lap and the last the in lap, so the timed laps are 1 to
    // size − 2.
    static std::vector<Lap> gate_laps() {
        LapConfig cfg;
        cfg.gate = GateConfig{truth_->finish_line.a, truth_->finish_line.b};
        return analysis::laps::compute_laps(*rec_, cfg, "gps_lat", "gps_lng");
    }

    static Recording* rec_;
    static Truth* truth_;
};
Recording* SampleLaps::rec_ = nullptr;
Truth* SampleLaps::truth_ = nullptr;

TEST_F(SampleLaps, GateGivesTheGeneratedLaps) {
    const auto got = gate_laps();
    // Must be an ASSERT: the loop indexes both lists with the same k.
    ASSERT_EQ(got.size(), truth_->laps.size());
    // Within one sample (100 Hz) of the generator's crossing times, from 10 Hz fixes.
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(got[k].start, truth_->laps[k].start_s, 0.01) << "lap " << k + 1;
        EXPECT_NEAR(got[k].end, truth_->laps[k].end_s, 0.01) << "lap " << k + 1;
    }
    EXPECT_EQ(analysis::laps::lap_label(got.front(), got.size()), "OUT");
    EXPECT_EQ(analysis::laps::lap_label(got[1], got.size()), "1");
    EXPECT_EQ(analysis::laps::lap_label(got.back(), got.size()), "IN");

    // The car stands for 6 s just after the line: the first lap becomes lap 0.
    LapConfig cfg;
    cfg.gate = GateConfig{truth_->finish_line.a, truth_->finish_line.b};
    // Lap 0 changes the first lap alone: it now starts when the car moves off, at about 6 s, while
    // the number of laps and the next lap stay as they were.
    cfg.lap0 = Lap0Config{3.0, 20.0};
    const auto with0 = analysis::laps::compute_laps(*rec_, cfg, "gps_lat", "gps_lng");
    ASSERT_EQ(with0.size(), got.size());
    EXPECT_TRUE(with0[0].is_lap0);
    EXPECT_NEAR(with0[0].start, 6.0, 0.5);
    EXPECT_EQ(with0[1], got[1]);
    EXPECT_EQ(analysis::laps::lap_label(with0[0], with0.size()), "0");
}

TEST_F(SampleLaps, DistanceAlongTheTrack) {
    const auto got = gate_laps();
    const double length = truth_->circuit_length_m;
    // Covers the timed laps only. Writing k + 1 < size instead of k < size − 1 keeps the bound
    // right for an empty list, where the unsigned subtraction would wrap.
    for (std::size_t k = 1; k + 1 < got.size(); ++k) {
        auto p = analysis::corners::lap_gps_profile(*rec_, got[k].start, got[k].end, "gps_lat", "gps_lng");
        ASSERT_TRUE(p) << "lap " << k + 1;
        EXPECT_NEAR(p->dist.back(), length, 0.005 * length) << "lap " << k + 1;
    }
    auto whole = analysis::corners::lap_gps_profile(*rec_, rec_->time.front(), rec_->time.back(), "gps_lat",
                                                    "gps_lng");
    ASSERT_TRUE(whole);
    // Five laps less the start after the line and the stop before it.
    EXPECT_NEAR(whole->dist.back(), static_cast<double>(got.size()) * length,
                0.02 * static_cast<double>(got.size()) * length);
}

TEST_F(SampleLaps, CornersOfATimedLap) {
    const auto got = gate_laps();
    ASSERT_GE(got.size(), 3u);
    // The profile begins at the lap's start on the finish line, so its distances share the zero
    // point of the truth's start_m and end_m.
    auto profile = analysis::corners::lap_gps_profile(*rec_, got[2].start, got[2].end, "gps_lat", "gps_lng");
    ASSERT_TRUE(profile);
    const auto speed = analysis::corners::speed_channel_kmh(*rec_);
    ASSERT_TRUE(speed);
    const auto found = analysis::corners::segment_corners(*profile, &*speed, CornerConfig{});
    ASSERT_EQ(found.size(), truth_->corners.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Corner& c = found[i];
        const TruthCorner& want = truth_->corners[i];
        SCOPED_TRACE("corner " + std::to_string(want.number));
        EXPECT_EQ(c.left, want.direction == "left");
        EXPECT_NEAR(c.start, want.start_m, 10.0);
        EXPECT_NEAR(c.end, want.end_m, 10.0);
        // The apex depends on the driven speed, so it is checked to lie inside the true bend and
        // not against apex_m.
        EXPECT_GE(c.apex, want.start_m);
        EXPECT_LE(c.apex, want.end_m);
        EXPECT_NEAR(c.min_radius, want.radius_m, 0.25 * want.radius_m);
        EXPECT_NEAR(c.angle_deg, want.angle_deg, 0.1 * want.angle_deg);
    }
}

// The recording as a phone logs it: one GPS fix a second (every tenth of the 10 Hz fixes).
Recording at_one_hertz(const Recording& rec) {
    // Works on a copy and blanks samples with NaN instead of removing rows, so channel lengths
    // still match the time axis. Without a latitude channel the copy comes back unchanged.
    Recording out = rec;
    const auto lat = recording::data::channel_index_exact(out, "gps_lat");
    if (!lat) return out;
    std::vector<bool> keep(out.channels[*lat].values.size(), false);
    std::size_t fixes = 0;
    // The counter moves on finite latitudes alone, so it counts fixes and not rows: fixes 0, 10,
    // 20 and so on are kept. With a fix on every tenth row of the 100 Hz data, those are 100 rows
    // apart.
    for (std::size_t i = 0; i < keep.size(); ++i)
        if (std::isfinite(out.channels[*lat].values[i])) keep[i] = fixes++ % 10 == 0;
    // Blanking the same rows in each gps_ channel keeps position, speed and altitude of a fix
    // together. The size check passes over channels of another length, for which these row numbers
    // would mean nothing; other sensors keep their full rate.
    for (Channel& c : out.channels)
        if (c.name.starts_with("gps_") && c.values.size() == keep.size())
            for (std::size_t i = 0; i < keep.size(); ++i)
                if (!keep[i]) c.values[i] = std::numeric_limits<double>::quiet_NaN();
    return out;
}

TEST_F(SampleLaps, OneHertzFixesGiveTheLapsCornersAndAccelerations) {
    const Recording rec = at_one_hertz(*rec_);
    LapConfig cfg;
    cfg.gate = GateConfig{truth_->finish_line.a, truth_->finish_line.b};
    const auto got = analysis::laps::compute_laps(rec, cfg, "gps_lat", "gps_lng");
    ASSERT_EQ(got.size(), truth_->laps.size());
    // The in lap's end is left out because the car stops before reaching the line. Fixes are a
    // second apart, up to 35 m at 35 m/s, so an error below 0.05 s needs the crossing interpolated
    // between them.
    for (std::size_t k = 0; k + 1 < got.size(); ++k)
        EXPECT_NEAR(got[k].end, truth_->laps[k].end_s, 0.05) << "lap " << k + 1;

    auto profile = analysis::corners::lap_gps_profile(rec, got[2].start, got[2].end, "gps_lat", "gps_lng");
    ASSERT_TRUE(profile);
    const auto speed = analysis::corners::speed_channel_kmh(rec);
    ASSERT_TRUE(speed);
    const auto found = analysis::corners::segment_corners(*profile, &*speed, CornerConfig{});
    ASSERT_EQ(found.size(), truth_->corners.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const TruthCorner& want = truth_->corners[i];
        SCOPED_TRACE("corner " + std::to_string(want.number));
        EXPECT_EQ(found[i].left, want.direction == "left");
        EXPECT_NEAR(found[i].min_radius, want.radius_m, 0.25 * want.radius_m);
        EXPECT_NEAR(found[i].angle_deg, want.angle_deg, 0.1 * want.angle_deg);
    }

    // At each apex of each lap the car turns at v²/R, with R the bend's radius; a bend driven in
    // under two fixes (corner 2: 57 m at 35 m/s) is read over the fixes' spacing, up to 20 % flatter.
    const auto acc = analysis::gps_accel::compute_gps_accel(rec);
    ASSERT_TRUE(acc);
    std::size_t finite = 0;
    // Each comparison adds 0 or 1, counting the points where both accelerations exist. Multiplying
    // by 99 before dividing by 100 matters below, as the integer division would otherwise lose the
    // fraction first.
    for (std::size_t i = 0; i < acc->times.size(); ++i)
        finite += std::isfinite(acc->a_lat[i]) && std::isfinite(acc->a_long[i]);
    EXPECT_GT(finite, acc->times.size() * 99 / 100);
    for (const TruthCorner& c : truth_->corners)
        for (const double t : c.apex_times_s) {
            // Speed and acceleration have their own time axes, so both are interpolated at the
            // apex time. For example 72 km/h is 20 m/s, and on a 50 m radius gives 0.816 g,
            // positive to the left, with a tolerance of 0.2 × 0.816 + 0.05 ≈ 0.21 g. The fixed
            // 0.05 keeps the check meaningful on slow laps, where the expected value is small.
            const double v = analysis::dist::interp_clamped(speed->times, speed->kmh, t) / 3.6;
            const double want = v * v / c.radius_m / 9.80665 * (c.direction == "left" ? 1.0 : -1.0);
            const double a = analysis::dist::interp_clamped(acc->times, acc->a_lat, t);
            EXPECT_NEAR(a, want, 0.2 * std::abs(want) + 0.05) << "corner " << c.number << " at " << t << " s";
        }
}

TEST_F(SampleLaps, MapCornersOfTheTimedLaps) {
    const auto got = gate_laps();
    ASSERT_EQ(got.size(), 5u);
    std::vector<LapSpan> spans;
    // Leaves out the out lap and the in lap, so five laps give three spans, and each corner below
    // must list all three.
    for (std::size_t k = 1; k + 1 < got.size(); ++k)
        spans.push_back({analysis::laps::lap_label(got[k], got.size()), rec_, got[k].start, got[k].end});
    const auto corners = analysis::corners::compute_corners(spans, "gps_lat", "gps_lng", CornerConfig{});
    ASSERT_EQ(corners.size(), truth_->corners.size());
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const MapCorner& mc = corners[i];
        const TruthCorner& want = truth_->corners[i];
        SCOPED_TRACE("corner " + std::to_string(want.number));
        // A degree of latitude is about 111320 m, and a degree of longitude shrinks with the
        // cosine of the latitude: 0.001° is 111 m north, but only about 79 m east at 45°. Treating
        // the ground as flat is accurate enough over tens of metres.
        const double north = (mc.apex_lat - want.apex.first) * 111320.0;
        const double east = (mc.apex_lng - want.apex.second) * 111320.0 * std::cos(want.apex.first * kRad);
        // The apex is the slowest point, near the middle of the generator's arc.
        EXPECT_LT(std::hypot(north, east), 30.0);
        EXPECT_GT(mc.outline.size(), 10u);
        ASSERT_EQ(mc.laps.size(), 3u);
        for (const LapCornerInfo& lap : mc.laps) {
            EXPECT_GT(lap.v_min, 20.0);
            EXPECT_LT(lap.v_min, 200.0);
            EXPECT_GT(lap.duration_s, 1.0);
        }
        // The number comes from the corner's place in the list, counted from 1, and the letter
        // from its direction: a first corner to the left reads "T1 G", one to the right "T1 D".
        EXPECT_EQ(analysis::corners::corner_marker(mc, i, {}).label,
                  "T" + std::to_string(i + 1) + (want.direction == "left" ? " G" : " D"));
    }
}

}  // namespace

TEST_F(SampleLaps, GpsLateralAccelerationAtTheGeneratedCorners) {
    auto acc = analysis::gps_accel::compute_gps_accel(*rec_);
    ASSERT_TRUE(acc);
    const auto speed = analysis::corners::speed_channel_kmh(*rec_);
    ASSERT_TRUE(speed);
    for (const TruthCorner& c : truth_->corners) {
        // Timed laps only (the out lap and in lap are driven slowly).
        for (std::size_t lap = 1; lap + 1 < c.apex_times_s.size(); ++lap) {
            const double t = c.apex_times_s[lap];
            const double v = analysis::dist::interp_clamped(speed->times, speed->kmh, t) / 3.6;
            const double expected = v * v / c.radius_m / 9.80665 * (c.direction == "left" ? 1.0 : -1.0);
            // Strongest reading within half a second of the apex.
            double best = 0;
            // Magnitudes pick the reading but its sign is kept, so a strong reading to the wrong
            // side fails. NaN compares false and is skipped; if nothing qualifies, best stays 0
            // and misses the 25 % band around a real corner's value.
            for (std::size_t i = 0; i < acc->times.size(); ++i)
                if (std::abs(acc->times[i] - t) <= 0.5 && std::abs(acc->a_lat[i]) > std::abs(best))
                    best = acc->a_lat[i];
            EXPECT_NEAR(best, expected, 0.25 * std::abs(expected)) << "corner " << c.number << " lap " << lap;
        }
    }
    // The recording is shared by the suite, so the channels are added to a copy.
    Recording copy = *rec_;
    analysis::gps_accel::add_gps_accel_channels(copy, *acc);
    EXPECT_TRUE(recording::data::channel_index_exact(copy, "gps_a_lat"));
}

TEST_F(SampleLaps, VehicleChannelsOnTheRecordingsOwnProfile) {
    auto times = analysis::vehicle::gps_profile_times(*rec_);
    auto r = analysis::vehicle::compute_vehicle_channels(*rec_, VehicleConfig{});
    ASSERT_TRUE(times && r);
    // Without this check an empty result would pass the loop below untested. Every channel must
    // have one value per profile time.
    ASSERT_FALSE(r->channels.empty());
    for (const auto& c : r->channels) EXPECT_EQ(c.values.size(), times->size()) << c.name;
    EXPECT_FALSE(analysis::vehicle::compute_vehicle_channels(Recording{}, VehicleConfig{}));
}

TEST_F(SampleLaps, DeltaTimeOfALapAgainstItselfIsZero) {
    const auto got = gate_laps();
    ASSERT_GE(got.size(), 3u);
    // The lap serves as its own reference, so any nonzero delta is an error of the method and not
    // a difference in driving.
    const analysis::delta::LapSpan lap{got[2].start, got[2].end};
    // Cumulative distance along the whole track.
    auto distance = analysis::corners::lap_gps_profile(*rec_, rec_->time.front(), rec_->time.back(),
                                                       "gps_lat", "gps_lng");
    ASSERT_TRUE(distance);
    // The spans only view the vectors inside distance, which must therefore outlive d.
    std::pair<std::span<const double>, std::span<const double>> d{distance->times, distance->dist};
    const auto ref = analysis::delta::build_reference(*rec_, lap, d);
    const analysis::delta::LapSpan only[] = {lap};
    auto dt = analysis::delta::compute_delta_t(only, distance->times, distance->dist, ref);
    ASSERT_TRUE(dt);
    std::size_t finite = 0;
    for (std::size_t i = 0; i < dt->first.size(); ++i) {
        // Points outside the lap and points without a value are skipped. The count afterwards
        // makes sure that enough points were really compared.
        if (dt->first[i] < lap.first || dt->first[i] > lap.second || !std::isfinite(dt->second[i])) continue;
        ++finite;
        ASSERT_NEAR(dt->second[i], 0.0, 1e-9) << dt->first[i];
    }
    EXPECT_GT(finite, 100u);
    auto dg = analysis::delta::compute_delta_gps(*rec_, only, ref);
    ASSERT_TRUE(dg);
    // The delta from GPS positions is allowed 0.05 s, against 1e-9 for the one by distance, where
    // the lap is looked up in its own distances.
    for (std::size_t i = 0; i < dg->first.size(); ++i)
        if (std::isfinite(dg->second[i])) {
            ASSERT_NEAR(dg->second[i], 0.0, 0.05) << dg->first[i];
        }
}
