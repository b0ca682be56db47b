// The correction job end to end against a fake archive.
#include "gnss/job.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>

#include "gnss/gnss_fixture.hpp"
#include "gnss/series.hpp"
#include "gnss/web_fixture.hpp"
#include "support/texts_now.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace {

using gnss_test::kDeg;

// Base latitude and longitude in degrees and height in metres. The ECEF position, the simulated
// observations and the base descriptions are derived from these, so changing one moves them
// together.
constexpr double kLat = 45.2, kLon = 5.7, kHeight = 310.0;
// Session times in this suite are UTC, while the simulated observation epochs are GPS time, 18 s
// ahead at this date. epochs() makes the conversion, and a test that builds epochs by hand must
// add the 18 s itself.
const double kStart = gnss_test::seconds_of(2024, 2, 14, 10);  // UTC
const std::array<double, 3> kStation = gnss_test::geodetic_to_ecef(kLat, kLon, kHeight);
// Day of year 045 is 14 February (31 + 14), so this path, the two file names below and kStart must
// change together. The fake archive finds a file by its exact path.
const char* kDay = "/root_ftp/EUREF/obs/2024/045/";
const char* kDaily = "TEST00FRA_R_20240450000_01D_30S_MO.crx.gz";
const char* kNav = "/root_ftp/IGS/BRDC/2024/045/BRDC00IGS_R_20240450000_01D_MN.rnx.gz";

// The station seen `north_m` metres north of where it is.
std::array<double, 3> shifted(double north_m) {
    return gnss_test::moved_north(kStation, kLat, kLon, north_m);
}

// Fixture for running the job against the `files` map, which stands for the archive: path to reply
// body. SetUp publishes the navigation file, a test adds observation files and listings, and run()
// drives the job and gathers what it sent. The observations are simulated some metres north of the
// position given as official, so the error the job should find is known beforehand.
class GnssJob : public gnss_test::WebFixture {
  protected:
    // The same orbits produce the simulated ranges and the navigation file served to the job. The
    // offset put into the observations is therefore the only sizeable error left to measure.
    gnss::rinex::EphemerisMap eph = gnss_test::constellation(gnss_test::seconds_of(2024, 2, 14), 24);

    void SetUp() override {
        // The base class goes first, then the navigation file is added. A test that wants the
        // ephemerides to be missing erases kNav again.
        WebFixture::SetUp();
        files[kNav] = gnss_test::gz(gnss_test::rinex3_nav(eph));
    }
    // Takes UTC bounds and returns epochs stamped in GPS time: 10:00:00 UTC becomes 10:00:18. The
    // default shift of 1.5 m is the mean north error the tests look for.
    std::vector<gnss::rinex::ObsEpoch> epochs(double from_utc, double to_utc, double north = 1.5) {
        return gnss_test::observe_span(eph, shifted(north), from_utc + 18.0, to_utc + 18.0);
    }
    void serve_euref_daily(const std::vector<gnss::rinex::ObsEpoch>& e) {
        // The second link names another station, so the job has to pick its file by station and
        // not simply take the first or last link.
        files[kDay] =
            fmt::format("<html><a href=\"{0}\">{0}</a> <a href=\"XTEST0FRA_X_2024\">x</a></html>", kDaily);
        // The header gives the true place, while the ranges inside were made at the shifted one.
        files[std::string(kDay) + kDaily] = gnss_test::gz(gnss_test::crx3(e, kStation));
    }
    // The official position equals kStation exactly, so an absolute correction should come out as
    // the shift of the observations. Tests that need a base without official coordinates reset
    // that member on their copy.
    gnss::rtk::BaseStation euref_base(std::string id = "TEST00FRA") const {
        return {
            .official = gnss::rtk::StationCoordinates{kStation[0], kStation[1], kStation[2], 0, 0, 0, 2010.0},
            .id = std::move(id),
            .info = "30 s",
            .lat = kLat,
            .lon = kLon,
            .distance_km = 3.2,
            .downloadable = true,
            .network = gnss::rtk::BaseNetwork::Euref};
    }
    struct Run {
        std::expected<gnss::rtk::CorrectionResult, sys::Bilingual> result;
        std::vector<std::string> progress;
    };
    // Runs the job on the calling thread and empties the channel only after it has returned, so
    // messages queue up meanwhile. The texts are read with now() at that point, so the language
    // must be set before the call. The inner std::get throws if the job sends anything but
    // progress: the outcome comes back as the return value here, not as a message.
    Run run(const gnss::rtk::BaseStation& base, std::vector<gnss::rtk::BaseStation> fallbacks,
            gnss::rtk::CorrectionRequest request) {
        auto [tx, rx] = sys::jobs::channel<gnss::rtk::CorrectionMessage>();
        Run r{gnss::rtk::run_correction_job(web(), base, fallbacks, request, tx), {}};
        for (auto m = rx.try_recv(); std::holds_alternative<gnss::rtk::CorrectionMessage>(m);
             m = rx.try_recv())
            r.progress.push_back(
                std::get<gnss::rtk::CorrectionProgress>(std::get<gnss::rtk::CorrectionMessage>(m))
                    .text.now());
        return r;
    }
    // One hour from kStart, 10:00 to 11:00 UTC, with the time bounds given in seconds after
    // session_start. The job reads ten more minutes on either side, so observations have to reach
    // from 09:50 to 11:10 to fill the window.
    static gnss::rtk::CorrectionRequest hour() {
        return {.session_start = kStart,
                .time_first = 0.0,
                .time_last = 3600.0,
                .smoothing_s = 120.0,
                .absolute = true};
    }
};

TEST_F(GnssJob, NorthOffsetMeasuredEndToEnd) {
    sys::ScopedLanguage l(sys::Lang::En);
    // Serves 09:40 to 11:20 UTC, ten minutes more than the window needs at each end, so that the
    // cut to the window is exercised as well.
    serve_euref_daily(epochs(kStart - 1200, kStart + 4800));
    const Run r = run(euref_base(), {}, hour());
    ASSERT_TRUE(r.result) << r.result.error();
    const gnss::rtk::CorrectionResult& c = *r.result;
    EXPECT_NEAR(c.mean_north, 1.5, 0.05);
    EXPECT_NEAR(c.mean_east, 0.0, 0.05);
    EXPECT_NEAR(c.mean_up, 0.0, 0.05);
    EXPECT_LT(c.sd_north, 0.05);
    EXPECT_TRUE(c.absolute);
    // The streamed front() is evaluated only when the check fails, that is, when there is at least
    // one note, so it does not touch an empty vector.
    EXPECT_TRUE(c.notes.empty()) << c.notes.front();
    EXPECT_EQ(c.base_id, "TEST00FRA");
    EXPECT_EQ(c.network_label, "EUREF/EPN");
    EXPECT_EQ(c.distance_km, 3.2);
    // 10:00 − 600 s to 11:00 + 600 s at 30 s.
    EXPECT_EQ(c.epochs, 161u);
    ASSERT_EQ(c.times.size(), 161u);
    // Result times are UTC again: the 18 s added when the epochs were made have been taken off.
    EXPECT_EQ(c.times.front(), kStart - 600.0);
    EXPECT_EQ(c.north.size(), c.times.size());
    // The whole list is compared, so an extra, missing or reordered step fails the test.
    // SpawnedJobEndsWithOneMessage counts on the same four steps.
    EXPECT_EQ(r.progress, (std::vector<std::string>{
                              "Downloading observations of TEST00FRA — 2024/045…", "Parsing observations…",
                              "Downloading ephemerides 2024/045…", "Base SPP solve (161 epochs)…"}));
    // Completed days go to the cache: a second run makes no archive request.
    const std::size_t before = server_->request_count();
    ASSERT_TRUE(run(euref_base(), {}, hour()).result);
    EXPECT_EQ(paths().size() - before, 1u);  // the daily listing alone
    // The listing is asked for again even though the observation and navigation files come from
    // the cache.
    EXPECT_EQ(paths().back(), kDay);
}

// Observations 20 m from the official place make the job give up the absolute correction although
// it was requested. The series is then centred on itself, so the mean is near 0 and not 20.
TEST_F(GnssJob, DriftOnlyAndOfficialCoordinatesFarOff) {
    sys::ScopedLanguage l(sys::Lang::En);
    serve_euref_daily(epochs(kStart - 1200, kStart + 4800, 20.0));
    const Run r = run(euref_base(), {}, hour());
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_FALSE(r.result->absolute);
    EXPECT_NEAR(r.result->mean_north, 0.0, 0.05);
    // Comparing Bilingual values checks the French and the English text at once, whatever language
    // is in force.
    EXPECT_EQ(r.result->notes,
              (std::vector<sys::Bilingual>{
                  {"Coordonnées officielles incohérentes avec les observations : correction relative.",
                   "Official coordinates inconsistent with observations: relative correction."}}));
    // With a relative correction requested from the start, the same data give the same centred
    // result but no note, since nothing was downgraded.
    gnss::rtk::CorrectionRequest drift = hour();
    drift.absolute = false;
    const Run d = run(euref_base(), {}, drift);
    ASSERT_TRUE(d.result);
    EXPECT_TRUE(d.result->notes.empty());
    EXPECT_NEAR(d.result->mean_north, 0.0, 0.05);
}

TEST_F(GnssJob, FallbackNoaaBaseWithNgsCoordinatesMissing) {
    sys::ScopedLanguage l(sys::Lang::En);
    // Data begin 61 s into the session and run past its end. (3600 − 61) / 3600 is 98.3 %, which
    // the coverage note shows as 98 %.
    const auto e = epochs(kStart + 61, kStart + 4800);
    // The chosen base has no daily file and its hourly directories are empty.
    files[kDay] = "<html></html>";
    files["/rinex/2024/045/abcd/abcd0450.24d.gz"] = "";  // never asked: the .o file exists
    files["/rinex/2024/045/abcd/abcd0450.24o.gz"] = gnss_test::gz(gnss_test::rinex2_obs(e, kStation));
    // No official coordinates are set, and the archive has no coordinate file for this station
    // either. That leads to the two notes about coordinates and to a relative result.
    gnss::rtk::BaseStation noaa{.id = "ABCD",
                                .lat = kLat,
                                .lon = kLon,
                                .distance_km = 12.4,
                                .downloadable = true,
                                .network = gnss::rtk::BaseNetwork::NoaaCors};
    gnss::rtk::BaseStation stream{
        .id = "NTRP", .downloadable = false, .network = gnss::rtk::BaseNetwork::Centipede};
    // The fallback list holds the chosen base itself and a base without an archive. Both must be
    // passed over: the progress goes straight from "trying nearby bases" to ABCD.
    const Run r = run(euref_base(), {euref_base(), stream, noaa}, hour());
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.result->base_id, "ABCD");
    EXPECT_FALSE(r.result->absolute);
    // The order counts: change of base, coordinates not found, what that does to the result, then
    // coverage. The distance 12.4 km is shown rounded to 12.
    EXPECT_EQ(test_support::texts_now(r.result->notes),
              (std::vector<std::string>{
                  "No data for the period on TEST00FRA → ABCD (12 km).",
                  "Official coordinates unavailable: coord file not found",
                  "No official coordinates: relative correction (drift only).",
                  "The base only covers part of the session (98 % ).",
              }));
    EXPECT_EQ(r.progress[0], "Downloading observations of TEST00FRA — 2024/045…");
    EXPECT_EQ(r.progress[1], "Not enough data on this base — trying nearby bases…");
    EXPECT_EQ(r.progress[2], "Downloading observations of ABCD — 2024/045…");
    EXPECT_EQ(r.progress[3], "Parsing observations…");
    EXPECT_EQ(r.progress[5], "Official coordinates (NGS)…");
    // Only the hours that touch the window were listed: 09 to 11.
    std::vector<std::string> hours;
    for (const auto& p : paths())
        if (p.starts_with("/root_ftp/EUREF/nrt/")) hours.push_back(p);
    // The window 09:50 to 11:10 touches three clock hours. The check stands before the second run
    // below because paths() keeps growing with each request.
    EXPECT_EQ(hours, (std::vector<std::string>{"/root_ftp/EUREF/nrt/045/09/", "/root_ftp/EUREF/nrt/045/10/",
                                               "/root_ftp/EUREF/nrt/045/11/"}));
    sys::ScopedLanguage fr(sys::Lang::Fr);
    // The same case without the unusable fallbacks. Only the first and last notes are read, enough
    // to show that the station names, the distance and the percentage are filled into the French
    // texts too.
    const Run f = run(euref_base(), {noaa}, hour());
    ASSERT_TRUE(f.result);
    EXPECT_EQ(f.result->notes.front().now(), "Pas de données pour la période sur TEST00FRA → ABCD (12 km).");
    EXPECT_EQ(f.result->notes.back().now(), "La base ne couvre qu'une partie de la session (98 % ).");
}

// The notes shown under a result, made by a job run in French, read in English once the
// interface is switched, and in French again after.
TEST_F(GnssJob, NotesFollowTheLanguageSwitch) {
    // The same late start as in the fallback test, used here because it yields four notes, some
    // fixed and some with values filled in.
    const auto e = epochs(kStart + 61, kStart + 4800);
    files[kDay] = "<html></html>";
    files["/rinex/2024/045/abcd/abcd0450.24o.gz"] = gnss_test::gz(gnss_test::rinex2_obs(e, kStation));
    gnss::rtk::BaseStation noaa{.id = "ABCD",
                                .lat = kLat,
                                .lon = kLon,
                                .distance_km = 12.4,
                                .downloadable = true,
                                .network = gnss::rtk::BaseNetwork::NoaaCors};
    sys::ScopedLanguage fr(sys::Lang::Fr);
    const Run r = run(euref_base(), {noaa}, hour());
    ASSERT_TRUE(r.result) << r.result.error();
    const std::vector<std::string> french = {
        "Pas de données pour la période sur TEST00FRA → ABCD (12 km).",
        "Coordonnées officielles indisponibles : fichier coord introuvable",
        "Pas de coordonnées officielles : correction relative (dérive seulement).",
        "La base ne couvre qu'une partie de la session (98 % ).",
    };
    const std::vector<std::string> english = {
        "No data for the period on TEST00FRA → ABCD (12 km).",
        "Official coordinates unavailable: coord file not found",
        "No official coordinates: relative correction (drift only).",
        "The base only covers part of the session (98 % ).",
    };
    // Reads the stored notes afresh on each call. The job is not run again, so the text can change
    // only if each note carries both languages.
    const auto notes_now = [&] { return test_support::texts_now(r.result->notes); };
    EXPECT_EQ(notes_now(), french);
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(notes_now(), english);
    sys::set_language(sys::Lang::Fr);
    EXPECT_EQ(notes_now(), french);
}

TEST_F(GnssJob, HourlyFilesAndACorruptCachedArchive) {
    sys::ScopedLanguage l(sys::Lang::En);
    const auto e = epochs(kStart - 1200, kStart + 4800);
    // Hours 09 to 11 are those the window 09:50 to 11:10 touches. No daily listing is served,
    // which sends the job to the hourly directories.
    for (int h = 9; h <= 11; ++h) {
        const std::string dir = fmt::format("/root_ftp/EUREF/nrt/045/{:02}/", h);
        const std::string name = fmt::format("TEST00FRA_S_2024045{:02}00_01H_30S_MO.crx.gz", h);
        // A bare file name instead of HTML: the search for a name must not depend on link markup.
        files[dir] = name + "\n";
        std::vector<gnss::rinex::ObsEpoch> part;
        // Epochs are sorted into files by GPS time, the scale of x.t. The range is half open, so
        // an epoch exactly on the hour would go into one file only.
        for (const auto& x : e)
            if (x.t >= gnss_test::seconds_of(2024, 2, 14, h) &&
                x.t < gnss_test::seconds_of(2024, 2, 14, h + 1))
                part.push_back(x);
        // Hour 10 is listed but its file is absent, hence "2/3" below. What remains in the window
        // is 20 epochs before the session (09:50:00 to 09:59:30 UTC) and 21 from its end on
        // (11:00:00 to 11:10:00).
        if (h != 10) files[dir + name] = gnss_test::gz(gnss_test::crx3(part, kStation));
    }
    // The cached nav file is damaged: it is dropped and fetched again.
    std::filesystem::create_directories(cache_path());
    // The stream is a temporary, closed at the end of this statement, so the bad bytes are on disk
    // before the job looks for them.
    std::ofstream(cache_path() / "BRDC00IGS_R_20240450000_01D_MN.rnx.gz") << "not gzip";
    const Run r = run(euref_base(), {}, hour());
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.progress[1], "NRT hours retrieved: 2/3 — parsing…");
    // A result at all shows that the damaged navigation file was replaced, as there are no
    // ephemerides without it.
    EXPECT_NEAR(r.result->mean_north, 1.5, 0.05);
    EXPECT_TRUE(r.result->notes.empty());  // a gap inside the session is no coverage note
    const auto kept = sys::platform::read_file(cache_path() / "BRDC00IGS_R_20240450000_01D_MN.rnx.gz");
    ASSERT_TRUE(kept);
    // The cache holds the archive's bytes as served, still compressed.
    EXPECT_EQ(*kept, files[kNav]);
}

// Goes through the ways a job can fail, one after another on a single fixture. The clock, the
// handler, the served files and the cache carry over from step to step, so the order matters and
// each step undoes what would disturb the next.
TEST_F(GnssJob, FailuresAndTheirTexts) {
    sys::ScopedLanguage l(sys::Lang::En);
    gnss::rtk::BaseStation stream{
        .id = "NTRP", .downloadable = false, .network = gnss::rtk::BaseNetwork::Centipede};
    // A base without an archive is refused whatever the rest of the request says.
    EXPECT_EQ(run(stream, {}, hour()).result.error().now(),
              "This base has no downloadable archive (real-time only).");
    auto empty = hour();
    empty.time_first = empty.time_last = 0;
    // Comparisons with NaN are false, so a start that is no number could slip through a simple
    // range test. It has to end as an empty window.
    empty.session_start = NAN;
    EXPECT_EQ(run(euref_base(), {}, empty).result.error().now(), "Empty time window.");
    auto long_session = hour();
    // The limit applies to the padded window. Three days are 259200 s and the two margins take
    // 1200 s of that, so this session gives a window of 259200.5 s, half a second too long.
    long_session.time_last = 259200.0 - 1200.0 + 0.5;
    EXPECT_EQ(run(euref_base(), {}, long_session).result.error().now(),
              "Session longer than 3 days: not supported.");
    const std::string too_few =
        "Too few base epochs inside the session window — check the session date/time.";
    // No observations are served yet, so the job finds no epochs. Three hours after the session's
    // end the message stands alone, while one hour after it, below, a note on publication times is
    // added.
    now = kStart + 3600 + 3 * 3600;
    EXPECT_EQ(run(euref_base(), {}, hour()).result.error().now(), too_few);
    now = kStart + 3600 + 3600;
    EXPECT_TRUE(run(euref_base(), {}, hour())
                    .result.error()
                    .now()
                    .starts_with(too_few + " Note: base archives are published"));
    // A server failure ends the job at once with its text.
    handler = [](const test_support::FakeRequest& r) -> std::optional<test_support::FakeReply> {
        // Only the daily listing fails. Returning nullopt leaves other requests to the `files`
        // map.
        if (r.path == kDay) return test_support::reply(500);
        return std::nullopt;
    };
    EXPECT_EQ(run(euref_base(), {}, hour()).result.error().now(), fmt::format("HTTP 500 — {}", url(kDay)));
    // A server error is tried again after waits of 1, 2 and 4 s before the job gives up.
    EXPECT_EQ(waits(), (std::vector<double>{1, 2, 4}));
    // Without this the daily listing would go on answering 500 and hide the failures tested below.
    handler = nullptr;
    // No navigation file: no ephemerides.
    serve_euref_daily(epochs(kStart - 1200, kStart + 4800));
    files.erase(kNav);
    EXPECT_EQ(run(euref_base(), {}, hour()).result.error().now(), "Broadcast ephemerides unavailable.");
    // No official and no approximate position, and no second frequency: the base's own
    // solution finds nothing either.
    files[kNav] = gnss_test::gz(gnss_test::rinex3_nav(eph));
    std::vector<gnss::rinex::ObsEpoch> single = epochs(kStart - 1200, kStart + 4800);
    // Without P2 on any satellite the base cannot be solved from its own observations.
    // BaseWithoutAnyPositionSolvesItself shows the same zero header succeeding when P2 is there.
    for (gnss::rinex::ObsEpoch& e : single)
        for (gnss::rinex::SatObs& o : e.sats) o.p2.reset();
    files[std::string(kDay) + kDaily] = gnss_test::gz(gnss_test::crx3(single, {0, 0, 0}));
    // The changed daily file has the same name as the one served above, so a cached copy from an
    // earlier run could be read in its place.
    std::filesystem::remove_all(cache_path());
    gnss::rtk::BaseStation bare = euref_base();
    bare.official.reset();
    EXPECT_EQ(run(bare, {}, hour()).result.error().now(), "No approximate base position available.");
}

// A base with neither official coordinates nor a position in its header (converters write
// 0 0 0) is solved from its own observations: the drift is measured and the notes say how.
TEST_F(GnssJob, BaseWithoutAnyPositionSolvesItself) {
    sys::ScopedLanguage l(sys::Lang::En);
    // The station 1.5 m north of its official place at first, drifting 2 m north over the hour.
    std::vector<gnss::rinex::ObsEpoch> e;
    // The loop includes both ends: 6000 s at 30 s gives 201 epochs, of which 161 fall in the
    // window. The clamp holds the shift at 1.5 m before 10:00 and at 3.5 m after 11:00.
    for (double t = kStart - 1200; t <= kStart + 4800; t += 30.0) {
        const double north = 1.5 + 2.0 * std::clamp((t - kStart) / 3600.0, 0.0, 1.0);
        e.push_back(gnss_test::observe(eph, shifted(north), t + 18.0));
    }
    files[kDay] = fmt::format("<html><a href=\"{0}\">{0}</a></html>", kDaily);
    files[std::string(kDay) + kDaily] = gnss_test::gz(gnss_test::crx3(e, {0, 0, 0}));
    gnss::rtk::BaseStation bare = euref_base();
    // With the official position gone and zeros in the header, the self-solved position is the
    // last resort. It follows the station's mean shift, so only drift can be measured.
    bare.official.reset();
    const Run r = run(bare, {}, hour());
    ASSERT_TRUE(r.result) << r.result.error().now();
    const gnss::rtk::CorrectionResult& c = *r.result;
    EXPECT_FALSE(c.absolute);
    EXPECT_EQ(
        test_support::texts_now(c.notes),
        (std::vector<std::string>{"Base position taken from its own solution (no official coordinates and no "
                                  "approximate position in its file).",
                                  "No official coordinates: relative correction (drift only)."}));
    {
        // An inner scope, so that the French reading ends with this block.
        sys::ScopedLanguage fr(sys::Lang::Fr);
        EXPECT_EQ(c.notes.front().now(),
                  "Position de la base tirée de sa propre solution (ni coordonnées officielles ni "
                  "position approchée dans son fichier).");
    }
    // The window's epochs, ten minutes either side of the hour, lie symmetric about the ramp's
    // middle: against their median (2.5 m north) the north error runs from -1 m to +1 m; east and
    // up stay at zero.
    ASSERT_EQ(c.epochs, 161u);
    ASSERT_EQ(c.times.size(), c.north.size());
    for (std::size_t i = 0; i < c.times.size(); ++i) {
        // The ramp is computed again from the UTC result times. At 10:00 it gives 1.5 − 2.5 = −1
        // m, at 10:30 zero, at 11:00 +1 m. The ramp climbs less than 7 cm in 120 s, so smoothing
        // rounds its corners by less than the tolerance.
        const double north = 1.5 + 2.0 * std::clamp((c.times[i] - kStart) / 3600.0, 0.0, 1.0);
        EXPECT_NEAR(c.north[i], north - 2.5, 0.05) << i;
        EXPECT_NEAR(c.east[i], 0.0, 0.05) << i;
        EXPECT_NEAR(c.up[i], 0.0, 0.05) << i;
    }
}

// A job's failure made while the interface is French reads in English after a switch: the
// window shows what the job sent, in the language in force.
TEST_F(GnssJob, FailuresCarryBothLanguages) {
    // One failure: how to provoke it and how its text begins in each language. run_it is called
    // only when its turn comes, so a case can change the fixture just before its run.
    struct Case {
        const char* what;
        std::function<std::expected<gnss::rtk::CorrectionResult, sys::Bilingual>()> run_it;
        const char* fr;
        const char* en;
    };
    gnss::rtk::BaseStation stream{
        .id = "NTRP", .downloadable = false, .network = gnss::rtk::BaseNetwork::Centipede};
    auto empty = hour();
    empty.time_first = empty.time_last = 0;
    empty.session_start = NAN;
    // The lambdas capture the locals by reference and are called while those are still alive.
    // Changes to the clock and the handler stay in place for later cases, so the case that breaks
    // the listing comes last.
    const std::vector<Case> cases = {
        {"real-time base", [&] { return run(stream, {}, hour()).result; },
         "Cette base n'a pas d'archive téléchargeable (temps réel seulement).",
         "This base has no downloadable archive (real-time only)."},
        {"empty window", [&] { return run(euref_base(), {}, empty).result; }, "Fenêtre temporelle vide.",
         "Empty time window."},
        {"too few epochs",
         [&] {
             now = kStart + 3600 + 3 * 3600;
             return run(euref_base(), {}, hour()).result;
         },
         "Trop peu d'époques de base dans la fenêtre de la session",
         "Too few base epochs inside the session window"},
        {"listing cut short",
         [&] {
             handler = [](const test_support::FakeRequest& r) -> std::optional<test_support::FakeReply> {
                 if (r.path != kDay) return std::nullopt;
                 test_support::FakeReply cut = test_support::reply(200, std::string(1000, 'x'));
                 // The reply stops after 10 of its 1000 bytes. A partial listing must count as a
                 // network failure, not as a listing without the wanted file.
                 cut.cut_after = 10;
                 return cut;
             };
             return run(euref_base(), {}, hour()).result;
         },
         "réseau : réponse interrompue", "network: reply cut short (detail: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the block so that the failure outlives the French scope and can be read
        // after the language has changed.
        std::optional<sys::Bilingual> failure;
        {
            sys::ScopedLanguage fr(sys::Lang::Fr);
            auto r = c.run_it();
            // Must stop the test here, since calling error() on a result that holds a value is
            // undefined behaviour.
            ASSERT_FALSE(r);
            failure = r.error();
        }
        // Both stored texts are checked directly, then now() shows that the language in force
        // picks between them.
        EXPECT_TRUE(failure->fr.starts_with(c.fr)) << failure->fr;
        EXPECT_TRUE(failure->en.starts_with(c.en)) << failure->en;
        sys::ScopedLanguage en(sys::Lang::En);
        EXPECT_TRUE(failure->now().starts_with(c.en)) << failure->now();
    }
}

// Runs the job through its background entry point, where the outcome arrives as a message on the
// channel after the progress messages.
TEST_F(GnssJob, SpawnedJobEndsWithOneMessage) {
    serve_euref_daily(epochs(kStart - 1200, kStart + 4800));
    auto rx = gnss::rtk::spawn_correction_job(web(), euref_base(), {}, hour());
    std::size_t progress = 0;
    // Bounds the wait: 6000 polls with 5 ms pauses are about 30 s. A progress message uses up a
    // poll but skips the pause, so queued messages are read without delay.
    for (int i = 0; i < 6000; ++i) {
        auto polled = rx.try_recv();
        if (auto* m = std::get_if<gnss::rtk::CorrectionMessage>(&polled)) {
            if (std::holds_alternative<gnss::rtk::CorrectionProgress>(*m)) {
                ++progress;
                continue;
            }
            // A failed job would end with a different message and stop the test here instead of
            // running into the time limit.
            ASSERT_TRUE(std::holds_alternative<gnss::rtk::CorrectionDone>(*m));
            EXPECT_EQ(progress, 4u);
            EXPECT_NEAR(std::get<gnss::rtk::CorrectionDone>(*m).result.mean_north, 1.5, 0.05);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "no end";
}

TEST(GnssListing, FindListedFile) {
    // The fixed tail of a daily file name. The search has to find the station and the R or S mark
    // in the eleven characters before it, such as "ABCD00FRA_R".
    const std::string suffix = "_20240450000_01D_30S_MO.crx.gz";
    // The identifier may be shorter than the station name and in another case: "abcd" finds
    // ABCD00FRA. The result is the bare name without the markup around it.
    EXPECT_EQ(gnss::rtk::find_listed_file("<a>ABCD00FRA_R_20240450000_01D_30S_MO.crx.gz</a>", "abcd", suffix),
              "ABCD00FRA_R_20240450000_01D_30S_MO.crx.gz");
    // Only the mark differs from the case above: X is not accepted where R and S are.
    EXPECT_EQ(gnss::rtk::find_listed_file("ABCD00FRA_X_20240450000_01D_30S_MO.crx.gz", "abcd", suffix),
              std::nullopt);
    // An identifier of ten characters cannot fit the nine-character station name.
    EXPECT_EQ(gnss::rtk::find_listed_file("ABCD00FRA_R_20240450000_01D_30S_MO.crx.gz", "ABCD00FRA0", suffix),
              std::nullopt);
    // The tail first appears with a single character before it, too few for a station name. The
    // search must neither reach back past the start of the text nor stop there, but go on to the
    // next match.
    EXPECT_EQ(
        gnss::rtk::find_listed_file(
            "R_20240450000_01D_30S_MO.crx.gz ABCD00FRA_S_20240450000_01D_30S_MO.crx.gz", "ABCD", suffix),
        "ABCD00FRA_S_20240450000_01D_30S_MO.crx.gz");
    // The prefix, the mark and the tail all fit, but a slash inside the station name rules the
    // match out.
    EXPECT_EQ(gnss::rtk::find_listed_file("AB/D00FRA_R_20240450000_01D_30S_MO.crx.gz", "ab", suffix),
              std::nullopt);
}

}  // namespace
