// Drivers downloaded from the fake server: recordings, laps, messages, and a save that reopens equal.
#include "f1/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "f1/openf1_fixture.hpp"
#include "recording/qrn.hpp"

namespace {

using f1_test::OpenF1Fixture;
using test_support::FakeRequest;

using OpenF1Download = OpenF1Fixture;

using f1_test::race;

// Reads the driver list of session 9161 with one request when it isn't cached, which the request
// counts below include. On failure it records the error and returns an empty list instead of
// dereferencing a failed result.
std::vector<records::f1::Driver> drivers(const f1::Client& c) {
    auto d =
        f1::get_read(c, f1::drivers_url(c.base, 9161), f1::list_limits(), records::f1::drivers_from_reply);
    EXPECT_TRUE(d) << d.error();
    return d ? *d : std::vector<records::f1::Driver>{};
}

// Runs the download thread to its end and returns its messages in the order sent. The thread is
// joined before anything is read, so the channel has to queue every message without waiting for
// the reader. The join also keeps the captured references to the client and the cars valid.
std::vector<f1::DriverDownloadMsg> run_download(const f1::Client& c,
                                                const std::vector<records::f1::Driver>& cars) {
    auto [tx, rx] = sys::jobs::channel<f1::DriverDownloadMsg>();
    std::thread([&, tx = std::move(tx)] {
        f1::driver_download_thread(c, cars, race(), true, true, tx);
    }).join();
    std::vector<f1::DriverDownloadMsg> out;
    // The sender has finished by now, so an answer without a message means that the queue is
    // drained and nothing more can arrive.
    for (;;) {
        auto m = rx.try_recv();
        if (auto* msg = std::get_if<f1::DriverDownloadMsg>(&m)) {
            out.push_back(std::move(*msg));
            continue;
        }
        break;
    }
    return out;
}

TEST_F(OpenF1Download, TwoDriversGiveRecordingsOnTheirOwnTimesWithLaps) {
    const f1::Client c = client();
    const auto all = drivers(c);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].team_colour, "");  // null team colour and name read as empty
    const auto cars = f1::next_selected_driver(all, {55, 1});
    ASSERT_EQ(cars.size(), 2u);
    EXPECT_EQ(cars[0].driver_number, 1);  // the session's order, not the ticking order

    const auto msgs = run_download(c, cars);
    // One message for each car, in the order of the list, then the closing one.
    ASSERT_EQ(msgs.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<f1::DownloadDone>(msgs[2]));
    for (std::size_t k = 0; k < 2; ++k) {
        const auto* d = std::get_if<std::unique_ptr<f1::DriverDownload>>(&msgs[k]);
        ASSERT_TRUE(d && *d) << k;
        const Recording& rec = (*d)->recording;
        std::vector<std::string> names;
        for (const Channel& ch : rec.channels) names.push_back(ch.name);
        EXPECT_EQ(names, (std::vector<std::string>{"speed", "throttle", "brake", "n_gear", "rpm", "drs",
                                                   "pos_x", "pos_y", "pos_z"}));
        EXPECT_EQ(rec.epoch_utc, f1_test::kRaceStart);
        const Channel& speed = rec.channels[0];
        // That leaves 200 speed samples but 204 throttle samples: a null drops the sample from its
        // own channel alone, so each channel carries its own times.
        EXPECT_EQ(speed.times->size(), 222u - 18u - 4u);  // the pause and the four null speeds are missing
        EXPECT_EQ(rec.channels[1].times->size(), 222u - 18u);
        // With 18 rows missing, samples 99 and 100 are 19 steps of 0.27 s apart, 5.13 s. Nothing
        // is interpolated across the pause.
        EXPECT_NEAR(rec.channels[1].times->at(100) - rec.channels[1].times->at(99), 0.27 * 19,
                    1e-6);                                       // the pause stays a gap
        EXPECT_NEAR(rec.channels[6].times->front(), 0.1, 1e-6);  // positions on their own times
        EXPECT_EQ(rec.channels[6].times->size(), 200u);
        // The 200 positions come every 0.3 s from 0.1 s on, so the recording's time base ends at
        // 59.8 s, which is also where the last lap ends.
        EXPECT_NEAR(rec.time.back(), 0.1 + 199 * 0.3, 1e-6);
        // Lap 1 has no start; laps 2 and 3 end where the next starts; the last at the data's end.
        ASSERT_EQ((*d)->laps.size(), 3u);
        EXPECT_EQ((*d)->laps[0].number, 2u);
        EXPECT_NEAR((*d)->laps[0].start, 2.0, 1e-6);
        EXPECT_NEAR((*d)->laps[0].end, 22.5, 1e-6);
        EXPECT_NEAR((*d)->laps[2].end, rec.time.back(), 1e-9);
        EXPECT_EQ((*d)->meta.track, "Singapore");
    }
    const auto& first = *std::get<std::unique_ptr<f1::DriverDownload>>(msgs[0]);
    EXPECT_EQ(first.title, "VER \u2014 Singapore 2023 Race");
    EXPECT_EQ(first.recording.source, "OpenF1:9161:1");
    const std::size_t requests = server_->request_count();
    // One request for the driver list and three for each of the two cars: car data, positions and
    // laps.
    EXPECT_EQ(requests, 1u + 6u);

    // The same download again: every reply from the cache, no request and no pause.
    const std::size_t waits = sleeper_.taken().size();
    const auto again = run_download(c, cars);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(server_->request_count(), requests);
    EXPECT_EQ(sleeper_.taken().size(), waits);
    // Compares the second car, so the copy built from cached replies must equal the one built from
    // the network, channel by channel.
    EXPECT_EQ(std::get<std::unique_ptr<f1::DriverDownload>>(again[1])->recording,
              std::get<std::unique_ptr<f1::DriverDownload>>(msgs[1])->recording);
}

TEST_F(OpenF1Download, AFailingDriverIsToldAndTheOthersStillCome) {
    serve([](const FakeRequest& r) {
        // Car 55 gets its car data but no positions. The whole car must then be reported as
        // failed, not delivered with channels missing.
        if (r.path.starts_with("/v1/location") && r.path.ends_with("=55"))
            return test_support::reply(404, "{}");
        return f1_test::replay(r);
    });
    sys::set_language(sys::Lang::En);
    const f1::Client c = client();
    records::f1::Driver nobody;
    nobody.driver_number = 99;  // no car data: the fixture answers 404
    auto cars = f1::next_selected_driver(drivers(c), {1, 55});
    // The unknown driver goes first, so the run has to carry on after a failure to reach car 1.
    // Its acronym was left unset, which is why the expected message has nothing after "Car".
    cars.insert(cars.begin(), nobody);
    const auto msgs = run_download(c, cars);
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(std::get<sys::Bilingual>(msgs[0]).now(),
              "Car : OpenF1: HTTP 404 (rate limit? try again later)");
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<f1::DriverDownload>>(msgs[1]));
    EXPECT_EQ(std::get<sys::Bilingual>(msgs[2]).now(),
              "Car SAI: OpenF1: HTTP 404 (rate limit? try again later)");
    EXPECT_TRUE(std::holds_alternative<f1::DownloadDone>(msgs[3]));
}

TEST_F(OpenF1Download, StopsWhenNobodyListens) {
    const f1::Client c = client();
    const auto cars = f1::next_selected_driver(drivers(c), {1, 55});
    const std::size_t before = server_->request_count();
    auto [tx, rx] = sys::jobs::channel<f1::DriverDownloadMsg>();
    { auto gone = std::move(rx); }
    // The receiver is already destroyed and the thread function runs directly on this thread. With
    // both flags false a car costs one request, so the first car is fetched, its message can't be
    // delivered, and the second car must not be asked for.
    f1::driver_download_thread(c, cars, race(), false, false, tx);
    EXPECT_EQ(server_->request_count(), before + 1);  // the first car only
}

TEST_F(OpenF1Download, DownloadedRecordingSavesAndReopensEqual) {
    const f1::Client c = client();
    const auto cars = f1::next_selected_driver(drivers(c), {55});
    // Loads the car directly, without the thread and its messages, so an error comes back as the
    // result.
    auto d = f1::openf1_load_driver(c, race(), cars.at(0), true, true);
    ASSERT_TRUE(d) << d.error();
    const std::string path = (home_ / "sai.qrn").string();
    ASSERT_TRUE(recording::qrn::save(path, d->recording, LapConfig{}, {}, std::nullopt));
    auto back = recording::qrn::load_file(path);
    ASSERT_TRUE(back) << back.error();
    Recording expected = d->recording;
    // A reopened recording has a source of its own, while the original one comes back beside it in
    // back->source. The field is therefore evened out before the comparison and checked
    // separately; everything else must match exactly.
    expected.source = back->recording.source;
    EXPECT_EQ(back->source, d->recording.source);
    EXPECT_EQ(back->recording, expected);
}

// A long race's car data (about 40 MB): it downloads whole and reads in one pass.
TEST_F(OpenF1Download, ALongCarDataReplyComesWhole) {
    std::string body = "[";
    const std::string row =
        R"({"date":"2023-09-17T12:03:00.000000+00:00","session_key":9161,"meeting_key":1219,"driver_number":1,)"
        R"("speed":312,"throttle":100,"brake":0,"n_gear":8,"rpm":11800,"drs":12})";
    // A row is 168 characters and its comma one more, so 40 MiB holds about 248,000 rows.
    const std::size_t rows = (40u << 20) / (row.size() + 1);
    body.reserve(rows * (row.size() + 1) + 2);
    for (std::size_t i = 0; i < rows; ++i) {
        if (i) body += ',';
        body += row;
    }
    body += ']';
    // The handler reads the body by reference, so the string must stay alive and unchanged while
    // requests are served.
    serve([&](const FakeRequest&) { return test_support::reply(200, body); });
    const f1::Client c = client();
    const auto car = f1::get_read(c, f1::car_data_url(c.base, 9161, 1), f1::sample_limits(),
                                  records::f1::car_data_from_reply);
    ASSERT_TRUE(car) << car.error();
    EXPECT_EQ(car->size(), rows);
    // Rounding the row count down loses less than one row, under 169 bytes, so 200 bytes of slack
    // is enough. This guards the test itself against shrinking below the size it is meant to
    // cover.
    EXPECT_GE(body.size(), (40u << 20) - 200);
    EXPECT_EQ(cache_files(), 1u);
}

}  // namespace

namespace {

// A host that accepts and then says nothing: the meeting list, the car data and the positions
// each end at the client's stall limit, and at once when the dialog cancels.
TEST_F(OpenF1Download, SilentHostIsBoundedAndCancelled) {
    sys::ScopedLanguage en(sys::Lang::En);
    // Pins the default because the cancel check at the end relies on it: ending within 10 s proves
    // a cancel only while the stall limit is longer than that.
    EXPECT_EQ(f1::Client{}.stall_s, 20);
    const auto cars = f1::next_selected_driver(drivers(client()), {1});
    ASSERT_EQ(cars.size(), 1u);
    // The handler runs while the server answers, away from the test's own thread, so both sides
    // take this lock to touch the silent path.
    std::mutex m;
    std::string silent;  // requests whose path starts so get no answer
    serve([&](const FakeRequest& r) {
        test_support::FakeReply rep = f1_test::replay(r);
        std::lock_guard lock(m);
        // Ten minutes is far beyond every limit tested here. Other paths still answer at once, so
        // in the positions case the car data arrives first and the load then stalls on its second
        // request.
        if (r.path.starts_with(silent)) rep.delay_ms = 600000;
        return rep;
    });
    using Call = std::function<std::string(const f1::Client&)>;
    const Call meetings = [](const f1::Client& c) {
        auto got = f1::get_read(c, f1::meetings_url(c.base, 2023), f1::list_limits(),
                                records::f1::meetings_from_reply);
        return got ? std::string() : got.error().now();
    };
    // Asks for positions but no laps, so one call can be stalled at either of its two requests.
    const Call driver = [&](const f1::Client& c) {
        auto got = f1::openf1_load_driver(c, race(), cars[0], true, false);
        return got ? std::string() : got.error().now();
    };
    const std::vector<std::pair<std::string, Call>> cases = {
        {"/v1/meetings", meetings}, {"/v1/car_data", driver}, {"/v1/location", driver}};
    for (const auto& [path, call] : cases) {
        SCOPED_TRACE(path);
        {
            std::lock_guard lock(m);
            silent = path;
        }
        // Each round needs new clients, since the previous one left its client's cancel flag set.
        f1::Client quick = client();
        quick.stall_s = 1;
        const auto t0 = std::chrono::steady_clock::now();
        const std::string stalled = call(quick);
        EXPECT_TRUE(stalled.starts_with("Network: ")) << stalled;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));  // not 60 s or 600 s

        const f1::Client patient = client();
        // Counts the requests for this path that have reached the server, including those it
        // hasn't answered yet.
        const auto asked_before = [&] {
            std::size_t n = 0;
            for (const auto& r : server_->requests()) n += r.path.starts_with(path);
            return n;
        };
        // The stalled call above has already been counted, hence a difference and not a fixed
        // number. It must also have cached nothing for this path: otherwise the next call would
        // send no request and the waiting loop below would never end.
        const std::size_t seen = asked_before();
        std::string late;
        std::thread worker([&] { late = call(patient); });
        while (asked_before() == seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto asked = std::chrono::steady_clock::now();
        // The cancel is sent once the server has seen the request, so it has to interrupt a wait
        // in progress and not merely be noticed before sending. The client is const, but the flag
        // is reached through a pointer and can still be set.
        patient.cancel->store(true);
        worker.join();
        // The worker writes this string without a lock, so it may be read only after the join.
        EXPECT_EQ(late, "Cancelled.");
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));  // not the 20 s stall
    }
}

}  // namespace
