#pragma once
// Replies of one OpenF1 meeting (Singapore 2023, the race, two drivers with samples), replayed by a
// fake server on 127.0.0.1, and a home folder of its own for the cache.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "f1/client.hpp"
#include "records/openf1.hpp"
#include "support/fake_http_server.hpp"
#include "support/scoped_env.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace f1_test {

constexpr double kRaceStart = 1694952180.0;  // 2023-09-17T12:03:00Z

// The fixture's race session.
inline records::f1::Session race() {
    records::f1::Session s;
    s.session_key = 9161;
    s.session_name = "Race";
    s.circuit_short_name = "Singapore";
    s.year = 2023;
    s.date_start = "2023-09-17T12:00:00+00:00";
    return s;
}

inline std::string iso(double unix_s) {
    const auto whole = static_cast<std::int64_t>(std::floor(unix_s));
    const auto micros = static_cast<std::int64_t>(std::llround((unix_s - static_cast<double>(whole)) * 1e6));
    const std::int64_t day = whole / 86400, sec = whole % 86400;
    // 2023-09-17 is day 19617 since the epoch; the fixture stays within that day.
    return fmt::format("2023-09-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", 17 + (day - 19617), sec / 3600,
                       sec / 60 % 60, sec % 60, micros);
}

// Car data of a driver: 60 s at about 3.7 Hz, a 5 s pause in the feed, a few null speeds.
inline std::string car_data(int number, double phase) {
    std::string out = "[";
    for (int i = 0; i < 222; ++i) {
        if (i >= 100 && i < 118) continue;  // the feed pauses
        const double t = kRaceStart + i * 0.27;
        if (out.size() > 1) out += ",\n";
        const double speed = 180.0 + 100.0 * std::sin(i * 0.05 + phase);
        const std::string speed_text = i % 50 == 7 ? "null" : fmt::format("{:.0f}", speed);
        out += fmt::format(
            R"({{"date":"{}","session_key":9161,"meeting_key":1219,"driver_number":{},"speed":{},)"
            R"("throttle":{},"brake":{},"n_gear":{},"rpm":{},"drs":{}}})",
            iso(t), number, speed_text, speed > 200 ? 99 : 20, speed < 120 ? 100 : 0,
            1 + static_cast<int>(speed / 45), static_cast<int>(9000 + speed * 20), speed > 250 ? 12 : 1);
    }
    return out + "]";
}

inline std::string locations(int number, double phase) {
    std::string out = "[";
    for (int i = 0; i < 200; ++i) {
        const double t = kRaceStart + 0.1 + i * 0.3;
        if (out.size() > 1) out += ",";
        out += fmt::format(R"({{"date":"{}","driver_number":{},"x":{:.0f},"y":{:.0f},"z":{}}})", iso(t),
                           number, 1000 * std::cos(i * 0.03 + phase), 1000 * std::sin(i * 0.03 + phase), 7);
    }
    return out + "]";
}

inline std::string laps(int number) {
    return fmt::format(R"([{{"lap_number":1,"date_start":null,"lap_duration":null,"driver_number":{0}}},)"
                       R"({{"lap_number":2,"date_start":"{1}","lap_duration":20.5,"driver_number":{0}}},)"
                       R"({{"lap_number":3,"date_start":"{2}","lap_duration":21.25,"driver_number":{0}}},)"
                       R"({{"lap_number":4,"date_start":"{3}","lap_duration":null,"driver_number":{0}}}])",
                       number, iso(kRaceStart + 2), iso(kRaceStart + 22.5), iso(kRaceStart + 43.75));
}

inline const std::map<std::string, std::string>& replies() {
    static const std::map<std::string, std::string> r = {
        {"/v1/meetings?year=2023",
         R"([{"meeting_key":1220,"meeting_name":"Japanese Grand Prix","circuit_short_name":"Suzuka",)"
         R"("country_name":"Japan","date_start":"2023-09-22T02:30:00+00:00","year":2023},)"
         R"({"meeting_key":1219,"meeting_name":"Singapore Grand Prix","circuit_short_name":"Singapore",)"
         R"("country_name":null,"date_start":"2023-09-15T09:30:00+00:00","year":2023}])"},
        {"/v1/sessions?meeting_key=1219",
         R"([{"session_key":9158,"session_name":"Practice 1","session_type":"Practice","circuit_short_name":"Singapore",)"
         R"("country_name":"Singapore","date_start":"2023-09-15T09:30:00+00:00","year":2023},)"
         R"({"session_key":9161,"session_name":"Race","session_type":"Race","circuit_short_name":"Singapore",)"
         R"("country_name":"Singapore","date_start":"2023-09-17T12:00:00+00:00","year":2023}])"},
        {"/v1/drivers?session_key=9161",
         R"([{"driver_number":1,"full_name":"Max VERSTAPPEN","name_acronym":"VER","team_name":"Red Bull Racing",)"
         R"("team_colour":"3671C6","session_key":9161},)"
         R"({"driver_number":55,"full_name":"Carlos SAINZ","name_acronym":"SAI","team_name":"Ferrari",)"
         R"("team_colour":"F91536","session_key":9161},)"
         R"({"driver_number":44,"full_name":null,"name_acronym":"HAM","team_name":"Mercedes","team_colour":null}])"},
        {"/v1/car_data?session_key=9161&driver_number=1", car_data(1, 0.0)},
        {"/v1/car_data?session_key=9161&driver_number=55", car_data(55, 0.4)},
        {"/v1/location?session_key=9161&driver_number=1", locations(1, 0.0)},
        {"/v1/location?session_key=9161&driver_number=55", locations(55, 0.2)},
        {"/v1/laps?session_key=9161&driver_number=1", laps(1)},
        {"/v1/laps?session_key=9161&driver_number=55", laps(55)},
    };
    return r;
}

// The fixture's reply to a path; 404 for anything else.
inline test_support::FakeReply replay(const test_support::FakeRequest& req) {
    const auto it = replies().find(req.path);
    if (it == replies().end()) return test_support::reply(404, R"({"detail":"No results found."})");
    return test_support::reply(200, it->second, {{"Content-Type", "application/json"}});
}

// Waits asked of the client, in order, instead of sleeping.
struct FakeSleeper {
    std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<double>> waits = std::make_shared<std::vector<double>>();
    net::Sleeper sleeper() const {
        return [m = m, w = waits](double d) {
            std::lock_guard lock(*m);
            w->push_back(d);
        };
    }
    std::vector<double> taken() const {
        std::lock_guard lock(*m);
        return *waits;
    }
};

// A fresh HOME (so the cache is the test's own) and the API base pointed at a fake server.
class OpenF1Fixture : public ::testing::Test {
  protected:
    using Handler = std::function<test_support::FakeReply(const test_support::FakeRequest&)>;
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        home_ = std::filesystem::temp_directory_path() / ("velkor-f1-" + std::to_string(::getpid()) + "-" +
                                                          info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        env_.emplace();
        env_->set("HOME", home_.string());
        env_->set("USERPROFILE", std::nullopt);
        env_->set(f1::kBaseEnv, std::nullopt);
        serve(replay);
    }
    void TearDown() override {
        server_.reset();
        env_.reset();
        sys::set_language(sys::Lang::Fr);
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    // Replaces the server (and the base address) by one with this handler.
    void serve(Handler handler) {
        server_.reset();
        server_ = std::make_unique<test_support::FakeHttpServer>(std::move(handler));
        sys::platform::set_env(f1::kBaseEnv, server_->base_url() + "/v1");
    }
    f1::Client client() const {
        f1::Client c = f1::default_client();
        c.sleep = sleeper_.sleeper();
        return c;
    }
    std::filesystem::path cache_dir() const { return home_ / ".velkor" / "f1cache"; }
    std::size_t cache_files() const {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(cache_dir(), ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }

    std::filesystem::path home_;
    std::optional<test_support::ScopedEnv> env_;
    std::unique_ptr<test_support::FakeHttpServer> server_;
    FakeSleeper sleeper_;
};

}  // namespace f1_test
