// The correction window's state without drawing: preparation, start time, reference position,
// polling, the log rule, applying once and the texts shown.
#include "gnss/window_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <variant>

#include "gnss/gnss_fixture.hpp"
#include "support/fake_http_server.hpp"
#include "support/texts_now.hpp"
#include "system/lang.hpp"

namespace {

std::string status_now(const gnss::rtk_window::RtkWindowState& s) {
    return s.status ? s.status->now() : std::string();
}

using gnss::rtk_window::RtkWindowState;
using gnss::rtk_window::StartTimeSource;

using gnss_test::channel;

// Four rows at 1 Hz whose third has latitude and longitude 0, the mark of a missing fix. The epoch
// is 50589.9 s after midnight UTC of 2024-05-07, that is 14:03:09.9; the texts made from it cut
// the fraction.
Recording track(std::string source = "run.csv") {
    Recording rec;
    rec.source = std::move(source);
    rec.time = {0, 1, 2, 3};
    rec.channels.push_back(channel("GPS_Lat", {45.0, 45.0, 0.0, 45.0}));
    rec.channels.push_back(channel("GPS_Long", {5.0, 5.0, 0.0, 5.0}));
    rec.channels.push_back(channel("altitude", {300, 300, 300, 300}));
    rec.epoch_utc = 1715090589.9;
    return rec;
}

gnss::rtk::BaseStation base(std::string id, bool downloadable = true) {
    return {.id = std::move(id), .distance_km = 4.25, .downloadable = downloadable};
}

TEST(GnssWindowState, PreparationPicksChannelsAndStart) {
    RtkWindowState s;
    s.utc_offset_h = 2.0;
    s.smoothing_s = 60;
    s.job_log = {sys::either("old")};
    s.status = sys::either("old");
    gnss::rtk_window::prepare_for(s, track());
    EXPECT_EQ(s.lat_channel, "GPS_Lat");
    EXPECT_EQ(s.lng_channel, "GPS_Long");
    EXPECT_EQ(s.alt_channel, "altitude");
    EXPECT_EQ(s.date_text, "2024-05-07");
    EXPECT_EQ(s.time_text, "14:03:09");
    EXPECT_EQ(s.time_source, StartTimeSource::FileClock);
    EXPECT_TRUE(s.job_log.empty());
    EXPECT_FALSE(s.status);
    EXPECT_EQ(s.utc_offset_h, 2.0);  // kept
    EXPECT_EQ(s.smoothing_s, 60);

    Recording r;
    // The lowercase gps_ names win although the fused_ names and GPS_Lat stand earlier in the
    // list, so the choice follows a preference among names, not the order of the channels. With no
    // altitude channel the name is left empty.
    r.channels = {channel("fused_lat", {}), channel("GPS_Lat", {}), channel("gps_lat", {}),
                  channel("fused_lon", {}), channel("gps_lon", {})};
    // This file clock reads 2000-01-01 00:00:00 UTC and is not believed: the hint, 2023-11-14
    // 22:13:20, is used instead. Once the hint is gone the source becomes Unknown with an empty
    // date, not a date in 2000.
    r.epoch_utc = 946684800.0;
    r.epoch_hint_utc = 1700000000.0;
    gnss::rtk_window::prepare_for(s, r);
    EXPECT_EQ(s.lat_channel, "gps_lat");
    EXPECT_EQ(s.lng_channel, "gps_lon");
    EXPECT_EQ(s.alt_channel, "");
    EXPECT_EQ(s.date_text, "2023-11-14");
    EXPECT_EQ(s.time_text, "22:13:20");
    EXPECT_EQ(s.time_source, StartTimeSource::OffloadHint);
    r.epoch_hint_utc.reset();
    gnss::rtk_window::prepare_for(s, r);
    EXPECT_EQ(s.time_source, StartTimeSource::Unknown);
    EXPECT_EQ(s.date_text, "");
    EXPECT_FALSE(gnss::rtk_window::utc_start(s));
    sys::ScopedLanguage l(sys::Lang::En);
    EXPECT_STREQ(gnss::rtk_window::start_source_line(s.time_source),
                 "Unknown time: enter the recording start (UTC).");
}

TEST(GnssWindowState, UtcStartParsing) {
    RtkWindowState s;
    struct Case {
        const char* date;
        const char* time;
        double offset;
        std::optional<double> want;
    };
    // The offset is subtracted to get UTC: 14:30 is 52200 s after the midnight 1715040000, and
    // less 7200 s for +2 h this gives 1715085000. At −14 h, local midnight falls 14 h later in
    // UTC. Spaces around the date and missing seconds are accepted; fractions of a second, a day
    // the month lacks, slashes, hour 25 and an empty time give no start.
    for (const Case& c :
         {Case{" 2024-05-07 ", "14:30", 2.0, 1715085000.0}, Case{"2024-05-07", "14:30:00", 0.0, 1715092200.0},
          Case{"2024-05-07", "14:30:00.5", 0.0, std::nullopt}, Case{"2024-02-30", "10:00", 0.0, std::nullopt},
          Case{"2024/05/07", "10:00", 0.0, std::nullopt}, Case{"2024-05-07", "25:00", 0.0, std::nullopt},
          Case{"2024-05-07", "", 0.0, std::nullopt},
          Case{"2024-05-07", "00:00", -14.0, 1715040000.0 + 14 * 3600}}) {
        s.date_text = c.date, s.time_text = c.time, s.utc_offset_h = c.offset;
        EXPECT_EQ(gnss::rtk_window::utc_start(s), c.want) << c.date << " " << c.time;
    }
}

TEST(GnssWindowState, MediansAreCachedAndSkipZeros) {
    Recording rec = track();
    std::vector<Channel>& ch = rec.channels;
    const auto median = [&](std::vector<double> v) {
        ch[0].values = std::move(v);
        return gnss::rtk_window::channel_median(ch, "GPS_Lat");
    };
    // An even count takes the upper of the two middle values, not their mean: 3 here, not 2.5.
    EXPECT_EQ(median({1, 2, 3, 4}), 3);
    EXPECT_EQ(median({1, NAN, 2, INFINITY, 3}), 2);
    EXPECT_EQ(median({0, 0, 0, 5}), 5);
    EXPECT_EQ(median({0, NAN}), std::nullopt);
    EXPECT_EQ(gnss::rtk_window::channel_median(ch, "none"), std::nullopt);

    RtkWindowState s;
    rec = track();
    gnss::rtk_window::prepare_for(s, rec);
    EXPECT_EQ(gnss::rtk_window::reference_position(s, rec).first, 45.0);
    const double* cached = s.lat_median.data;
    EXPECT_EQ(gnss::rtk_window::reference_position(s, rec).first, 45.0);
    EXPECT_EQ(s.lat_median.data, cached);
    // Three values fit in the buffer that held four, so the vector normally keeps its address: the
    // cache has to notice the change by more than the pointer, or the old 45.0 would come back.
    rec.channels[0].values = {46.0, 46.0, 46.0};
    EXPECT_EQ(gnss::rtk_window::reference_position(s, rec).first, 46.0);  // other values, new median
    EXPECT_TRUE(gnss::rtk_window::can_search(s, rec));
    rec.channels[0].values = {0.0};
    EXPECT_FALSE(gnss::rtk_window::can_search(s, rec));
}

TEST(GnssWindowState, LogRule) {
    std::vector<sys::Bilingual> log;
    const auto last = [&] { return std::stoi(log.back().now()); };
    // Appends consecutive numbers up to n. The test on the last number ends the loop even if
    // trimming keeps the size below n.
    const auto upto = [&](int n) {
        while (static_cast<int>(log.size()) < n && (log.empty() || last() < n))
            gnss::rtk_window::append_log(log, sys::either(std::to_string(log.empty() ? 1 : last() + 1)));
    };
    upto(200);
    EXPECT_EQ(log.size(), 200u);
    // The 201st entry triggers the trim: the oldest 100 go at once and 101 to 201 stay. Below, 300
    // fills the log to 200 again and 301 drops 101 to 200.
    gnss::rtk_window::append_log(log, sys::either("201"));
    EXPECT_EQ(log.size(), 101u);
    EXPECT_EQ(log.front().now(), "101");
    for (int i = 202; i <= 301; ++i) gnss::rtk_window::append_log(log, sys::either(std::to_string(i)));
    EXPECT_EQ(log.front().now(), "201");
    EXPECT_EQ(log.back().now(), "301");
}

TEST(GnssWindowState, SearchAnswersAndFallbacks) {
    RtkWindowState s;
    const Recording rec = track();
    gnss::rtk_window::prepare_for(s, rec);
    auto [tx, rx] = sys::jobs::channel<gnss::rtk::BaseSearchResult>();
    s.search_rx = std::move(rx);
    EXPECT_TRUE(gnss::rtk_window::poll_search(s));  // nothing yet: repaint
    // S1 and S2 cannot be downloaded, so the selection lands on the first base that can, index 2.
    tx.send(gnss::rtk::BasesFound{{base("S1", false), base("S2", false), base("A"), base("C")},
                                  {sys::either("note")}});
    EXPECT_FALSE(gnss::rtk_window::poll_search(s));
    EXPECT_FALSE(s.search_rx);
    EXPECT_EQ(s.selected_base, 2u);
    EXPECT_EQ(test_support::texts_now(s.search_notes), (std::vector<std::string>{"note"}));

    auto [tx2, rx2] = sys::jobs::channel<gnss::rtk::BaseSearchResult>();
    s.search_rx = std::move(rx2);
    tx2.send(std::unexpected(sys::either("none reachable")));
    gnss::rtk_window::poll_search(s);
    EXPECT_EQ(status_now(s), "none reachable");
    EXPECT_EQ(s.bases.size(), 4u);  // kept

    const std::vector<gnss::rtk::BaseStation> bases{base("A"), base("B", false), base("C"), base("A")};
    const auto ids = [](const std::vector<gnss::rtk::BaseStation>& v) {
        std::vector<std::string> out;
        for (const auto& b : v) out.push_back(b.id);
        return out;
    };
    // The chosen base is left out by its id, not its position: choosing the first A removes the
    // last one too, and B cannot be downloaded. Choosing C keeps both A entries, so duplicates are
    // not merged.
    EXPECT_EQ(ids(gnss::rtk_window::collect_fallback_bases(bases, bases[0])),
              (std::vector<std::string>{"C"}));
    EXPECT_EQ(ids(gnss::rtk_window::collect_fallback_bases(bases, bases[2])),
              (std::vector<std::string>{"A", "A"}));
}

// Ten epochs 1 s apart from the whole second of track()'s start, enough to cover its rows at 0 to
// 3 s. The means are set apart from the series (north is 1.0 throughout, mean_north −1.25), and
// the texts show the means.
gnss::rtk::CorrectionResult result() {
    gnss::rtk::CorrectionResult r;
    for (int i = 0; i < 10; ++i) {
        r.times.push_back(1715090589.0 + i);
        r.east.push_back(0.5), r.north.push_back(1.0), r.up.push_back(0.0);
    }
    r.base_id = "ABCD00FRA";
    r.network_label = "EUREF/EPN";
    r.distance_km = 12.345;
    r.epochs = 10;
    r.mean_east = 0.5, r.mean_north = -1.25, r.mean_up = 0.0;
    r.sd_east = 0.123, r.sd_north = 0.2, r.sd_up = 1.0;
    r.absolute = true;
    return r;
}

TEST(GnssWindowState, JobMessagesApplyOnceAndOtherRecordingsDropped) {
    RtkWindowState s;
    const Recording rec = track();
    gnss::rtk_window::begin_frame(s, rec);
    auto [tx, rx] = sys::jobs::channel<gnss::rtk::CorrectionMessage>();
    s.job_rx = std::move(rx);
    s.job_key = gnss::rtk_window::key_of(rec);
    tx.send(gnss::rtk::CorrectionProgress{sys::either("one")});
    tx.send(gnss::rtk::CorrectionProgress{sys::either("two")});
    EXPECT_TRUE(gnss::rtk_window::begin_frame(s, rec));  // both taken, then nothing yet
    EXPECT_EQ(test_support::texts_now(s.job_log), (std::vector<std::string>{"one", "two"}));
    tx.send(gnss::rtk::CorrectionDone{result()});
    sys::ScopedLanguage l(sys::Lang::En);
    EXPECT_FALSE(gnss::rtk_window::begin_frame(s, rec));
    EXPECT_FALSE(s.job_rx);
    EXPECT_EQ(s.job_log.back().now(), "Alignment done.");
    // No start_job ran here, so the start is set by hand. It equals the first epoch of result(),
    // which puts the row at 0 s on that epoch.
    s.job_start_utc = 1715090589.0;
    const auto channels = gnss::rtk_window::apply_pending(s, rec);
    ASSERT_TRUE(channels);
    EXPECT_EQ(channels->size(), 5u);
    EXPECT_EQ((*channels)[0].values[2], 0.0);  // no fix stays 0
    EXPECT_TRUE(s.applied);
    EXPECT_FALSE(gnss::rtk_window::apply_pending(s, rec));  // once

    // A result that arrives after the recording changed is not kept.
    auto [tx2, rx2] = sys::jobs::channel<gnss::rtk::CorrectionMessage>();
    s.job_rx = std::move(rx2);
    s.job_key = gnss::rtk_window::key_of(rec);
    tx2.send(gnss::rtk::CorrectionDone{result()});
    // The job's key was taken from run.csv, so its finished result is refused when the frame comes
    // with other.csv.
    const Recording other = track("other.csv");
    gnss::rtk_window::begin_frame(s, other);
    EXPECT_FALSE(s.result);
    EXPECT_EQ(status_now(s), "Alignment dropped: the recording changed during the computation.");

    // A failure to apply shows its text and drops the result.
    s.result = result();
    // Marks the result as waiting again. The failed attempt sets `applied` back to true, so the
    // same failure is not met again at each frame.
    s.applied = false;
    s.lat_channel = "missing";
    EXPECT_FALSE(gnss::rtk_window::apply_pending(s, other));
    EXPECT_EQ(status_now(s), "Canal missing introuvable.");
    EXPECT_FALSE(s.result);
    EXPECT_TRUE(s.applied);

    // A job whose sender ends without a message leaves quietly.
    {
        // Only the receiver leaves this block: tx3 is destroyed at its end, which is what
        // disconnects the channel.
        auto [tx3, rx3] = sys::jobs::channel<gnss::rtk::CorrectionMessage>();
        s.job_rx = std::move(rx3);
        s.status.reset();
    }
    gnss::rtk_window::begin_frame(s, other);
    EXPECT_FALSE(s.job_rx);
    EXPECT_FALSE(s.status);
}

TEST(GnssWindowState, StartingAJob) {
    RtkWindowState s;
    Recording rec = track();
    // Gives the latitude its own times, with a NaN, a step backwards and a value past the
    // recording's last row at 3 s. The job's start does not depend on them: it is still 1715090589
    // below.
    rec.channels[0].times = std::vector<double>{NAN, 2.0, -1.0, 7.5};
    gnss::rtk_window::prepare_for(s, rec);
    EXPECT_FALSE(gnss::rtk_window::can_start_job(s, rec));  // no base yet
    s.bases = {base("S", false), base("ABCD")};
    s.selected_base = 0;
    EXPECT_FALSE(gnss::rtk_window::can_start_job(s, rec));  // a real-time base
    s.selected_base = 1;
    // Loopback addresses keep the worker off the real network, and the empty sleeper below takes
    // the pauses out of its retries.
    s.web.hosts = {"http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1",
                   "http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1"};
    s.web.sleep = [](double) {};
    s.status = sys::either("old");
    ASSERT_TRUE(gnss::rtk_window::can_start_job(s, rec));
    gnss::rtk_window::start_job(s, rec);
    EXPECT_TRUE(s.job_rx);
    EXPECT_FALSE(gnss::rtk_window::can_start_job(s, rec));  // one at a time
    EXPECT_FALSE(s.status);
    // The start is read back from the texts, which hold whole seconds, so the .9 of the
    // recording's epoch is gone.
    EXPECT_EQ(s.job_start_utc, 1715090589.0);
    sys::ScopedLanguage l(sys::Lang::Fr);
    // The distance 4.25 lies exactly halfway and is shown as 4,2: the tie goes to the even digit.
    EXPECT_EQ(test_support::texts_now(s.job_log), (std::vector<std::string>{"Base ABCD (4,2 km)…"}));
    // The job runs on a worker that reaches the network layer: it ends before the process does.
    for (int i = 0; i < 60000; ++i) {
        if (std::holds_alternative<sys::jobs::Disconnected>(s.job_rx->try_recv())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A host that accepts and never answers: "Cancel" ends the search and the job in the frame it is
// pressed, and tells their workers to stop.
TEST(GnssWindowState, CancellingTheSearchAndTheJob) {
    sys::ScopedLanguage l(sys::Lang::En);
    test_support::FakeHttpServer silent([](const test_support::FakeRequest&) {
        test_support::FakeReply r = test_support::reply(200, "late");
        // Ten minutes, far longer than the test's own waits: what ends here ends by the cancel and
        // not by an answer.
        r.delay_ms = 600000;
        return r;
    });
    RtkWindowState s;
    const Recording rec = track();
    gnss::rtk_window::prepare_for(s, rec);
    const std::string b = silent.base_url();
    s.web.hosts = {b, b, b, b, b, b};
    // Waits about 10 s at the least (2000 × 5 ms) before giving up on n requests. Seeing one
    // proves that the cancel meets a worker already in its request, not one that has yet to start.
    const auto wait_for_requests = [&](std::size_t n) {
        for (int i = 0; i < 2000 && silent.request_count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return silent.request_count() >= n;
    };

    gnss::rtk_window::start_search(s, rec);
    ASSERT_TRUE(s.search_rx);
    ASSERT_TRUE(wait_for_requests(1));
    // Taken before the cancel, so the test still reaches the flag the worker was given whatever
    // the state does with its own.
    const auto search_flag = s.search_cancel;
    gnss::rtk_window::cancel_search(s);
    EXPECT_FALSE(s.search_rx);
    EXPECT_TRUE(search_flag->load());
    EXPECT_EQ(status_now(s), "Search cancelled.");
    EXPECT_TRUE(gnss::rtk_window::can_search(s, rec));

    s.bases = {base("ABCD")};
    s.selected_base = 0;
    gnss::rtk_window::start_job(s, rec);
    ASSERT_TRUE(s.job_rx);
    EXPECT_FALSE(s.status);
    const auto job_flag = s.job_cancel;
    EXPECT_NE(job_flag, search_flag);  // a fresh flag for each worker
    // A flag shared with the search would already be raised here and tell the new job to stop at
    // once.
    EXPECT_FALSE(job_flag->load());
    gnss::rtk_window::cancel_job(s);
    EXPECT_FALSE(s.job_rx);
    EXPECT_TRUE(job_flag->load());
    EXPECT_EQ(status_now(s), "Alignment cancelled.");
    EXPECT_EQ(s.job_log.size(), 1u);  // the start line kept, the status says the rest
    EXPECT_TRUE(gnss::rtk_window::can_start_job(s, rec));
}

TEST(GnssWindowState, TextsWithNumbers) {
    const gnss::rtk::CorrectionResult r = result();
    {
        sys::ScopedLanguage l(sys::Lang::Fr);
        EXPECT_EQ(gnss::rtk_window::distance_text(12.345), "12,3 km");
        // In French the comma is the decimal mark, so a semicolon parts the two coordinates, and
        // the minus is the sign U+2212, not a hyphen. 45.123456 is rounded to five decimals,
        // 45,12346.
        EXPECT_EQ(gnss::rtk_window::position_text(45.123456, -5.5), "45,12346° ; −5,50000°");
        EXPECT_EQ(gnss::rtk_window::summary_text(r),
                  "Recalé sur ABCD00FRA (EUREF/EPN, 12,3 km) — 10 époques — correction absolue");
        // The means carry a sign even at zero, the deviations none: 0.0 gives +0,00 and 0.123
        // gives 0,12.
        EXPECT_EQ(gnss::rtk_window::spread_text(r),
                  "Décalage moyen E/N/U : +0,50 / −1,25 / +0,00 m — σ 0,12 / 0,20 / 1,00 m");
    }
    sys::ScopedLanguage l(sys::Lang::En);
    EXPECT_EQ(gnss::rtk_window::position_text(45.123456, -5.5), "45.12346°, -5.50000°");
    gnss::rtk::CorrectionResult rel = r;
    rel.absolute = false;
    EXPECT_EQ(gnss::rtk_window::summary_text(rel),
              "Aligned on ABCD00FRA (EUREF/EPN, 12.3 km) — 10 epochs — relative correction (drift)");
}

}  // namespace
