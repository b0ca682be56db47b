/*
 * Gives each test a local HTTP server, a cache folder and a client configuration pointing at both.
 * web() builds that configuration; the code under test then sends its requests to the server,
 * which asks `handler` first and `files` second. Pauses are recorded instead of slept, so retries
 * cost no time, and waits() and paths() report afterwards what was done.
 */
#pragma once
// A fake archive server on 127.0.0.1 for the correction's downloads, a cache folder of the test's
// own, a recorded sleeper and a fixed clock.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "format_builders.hpp"
#include "gnss/fetch.hpp"
#include "support/fake_http_server.hpp"

namespace gnss_test {

class WebFixture : public ::testing::Test {
  protected:
    // Paths served with status 200; anything else answers 404 unless `handler` says otherwise.
    std::map<std::string, std::string> files;
    std::function<std::optional<test_support::FakeReply>(const test_support::FakeRequest&)> handler;
    double now = 2e9;

    void SetUp() override {
        server_ = std::make_unique<test_support::FakeHttpServer>([this](const test_support::FakeRequest& r) {
            // Held while `handler` runs too: a handler must not call waits() or the recorded
            // sleeper, which lock this same non-recursive mutex.
            std::lock_guard lock(mutex_);
            if (handler)
                if (auto reply = handler(r)) return *reply;
            const auto it = files.find(r.path);
            if (it == files.end()) return test_support::reply(404, "missing");
            return test_support::reply(200, it->second);
        });
    }

    gnss::rtk::Web web() {
        const std::string b = server_->base_url();
        gnss::rtk::Web w{.hosts = {b, b, b, b, b, b}, .cache = cache_.path / "cache"};
        w.sleep = [this](double s) {
            std::lock_guard lock(mutex_);
            waits_.push_back(s);
        };
        // Read at each call, so a test can move `now` after web() has returned; the fixture must
        // outlive the returned object.
        w.now_unix_s = [this] { return now; };
        return w;
    }
    std::vector<double> waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server_->requests()) out.push_back(r.path);
        return out;
    }
    std::string url(std::string_view path) const { return server_->base_url() + std::string(path); }
    std::filesystem::path cache_path() const { return cache_.path / "cache"; }

    std::unique_ptr<test_support::FakeHttpServer> server_;
    fmtb::TempDir cache_;
    std::mutex mutex_;
    std::vector<double> waits_;
};

}  // namespace gnss_test
