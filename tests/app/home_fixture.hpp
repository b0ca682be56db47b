#pragma once
// A test whose HOME is a fresh folder, so the application reads and writes no real preferences.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/prefs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace app_test {

class HomeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        temp_home_.emplace(std::string(info->test_suite_name()) + "-" + std::string(info->name()));
        home_ = temp_home_->dir;
        env_.emplace();
        env_->set("USERPROFILE", std::nullopt);
        // A click on the F1 download never reaches the network: nothing listens on this port.
        env_->set("VELKOR_OPENF1_BASE", "http://127.0.0.1:9/v1");
        // Nor does a base-station search or correction.
        for (const char* var : kGnssHosts) env_->set(var, "http://127.0.0.1:9");
    }
    void TearDown() override {
        sys::platform::set_dialog_backend({});
        env_.reset();
        sys::set_language(sys::Lang::Fr);
        records::prefs::wait_for_prefs_writes();  // none lands in the next test's folder
        temp_home_.reset();
    }

    // Every file dialog is answered with `answer`; the requests are kept in `asked`.
    void answer_dialogs() {
        sys::platform::set_dialog_backend(
            [this](const sys::platform::DialogRequest& r) -> sys::platform::DialogResult {
                asked.push_back(r);
                return answer;
            });
    }

    static void write(const std::filesystem::path& p, std::string_view text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const std::filesystem::path& p) {
        records::prefs::wait_for_prefs_writes();
        return sys::platform::read_file(p).value_or("<missing>");
    }

    std::optional<test_support::TempHome> temp_home_;
    std::filesystem::path home_;
    std::vector<sys::platform::DialogRequest> asked;
    sys::platform::DialogResult answer = std::optional<std::filesystem::path>{};

  private:
    std::optional<test_support::ScopedEnv> env_;
    static constexpr const char* kGnssHosts[] = {"VELKOR_GNSS_EPN_HOST",    "VELKOR_GNSS_CORS_LIST_HOST",
                                                 "VELKOR_GNSS_CASTER_HOST", "VELKOR_GNSS_NGS_HOST",
                                                 "VELKOR_GNSS_BKG_HOST",    "VELKOR_GNSS_NOAA_HOST"};
};

}  // namespace app_test
