#pragma once
// A test whose HOME is a fresh folder, so the application reads and writes no real preferences.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang.hpp"
#include "support/temp_home.hpp"
#include "system/platform.hpp"

namespace app_test {

class HomeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        old_profile_ = platform::env("USERPROFILE");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        temp_home_.emplace(std::string(info->test_suite_name()) + "-" + std::string(info->name()));
        home_ = temp_home_->dir;
        platform::unset_env("USERPROFILE");
        // A click on the F1 download never reaches the network: nothing listens on this port.
        old_f1_base_ = platform::env("VELKOR_OPENF1_BASE");
        platform::set_env("VELKOR_OPENF1_BASE", "http://127.0.0.1:9/v1");
        // Nor does a base-station search or correction.
        for (const char* var : kGnssHosts) {
            old_gnss_hosts_.push_back(platform::env(var));
            platform::set_env(var, "http://127.0.0.1:9");
        }
    }
    void TearDown() override {
        platform::set_dialog_backend({});
        if (old_profile_) platform::set_env("USERPROFILE", *old_profile_);
        if (old_f1_base_)
            platform::set_env("VELKOR_OPENF1_BASE", *old_f1_base_);
        else
            platform::unset_env("VELKOR_OPENF1_BASE");
        for (std::size_t i = 0; i < old_gnss_hosts_.size(); ++i) {
            if (old_gnss_hosts_[i]) platform::set_env(kGnssHosts[i], *old_gnss_hosts_[i]);
            else platform::unset_env(kGnssHosts[i]);
        }
        tarsk::set_language(tarsk::Lang::Fr);
        temp_home_.reset();
    }

    static void write(const std::filesystem::path& p, std::string_view text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const std::filesystem::path& p) {
        return platform::read_file(p).value_or("<missing>");
    }

    std::optional<test_support::TempHome> temp_home_;
    std::filesystem::path home_;
    std::optional<std::string> old_profile_, old_f1_base_;
    static constexpr const char* kGnssHosts[] = {"VELKOR_GNSS_EPN_HOST", "VELKOR_GNSS_CORS_LIST_HOST",
                                                 "VELKOR_GNSS_CASTER_HOST", "VELKOR_GNSS_NGS_HOST",
                                                 "VELKOR_GNSS_BKG_HOST", "VELKOR_GNSS_NOAA_HOST"};
    std::vector<std::optional<std::string>> old_gnss_hosts_;
};

}  // namespace app_test
