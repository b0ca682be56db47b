#pragma once
// HOME pointed at a fresh folder while a test runs, so the program reads and writes no real
// preferences; the folder is removed and HOME put back afterwards.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"

namespace test_support {

class TempHome {
  public:
    // The folder is named from `tag` and the process, emptied if a previous run left it.
    explicit TempHome(const std::string& tag)
        : dir(std::filesystem::temp_directory_path() / ("velkor-" + tag + "-" + std::to_string(::getpid()))) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        std::filesystem::create_directories(dir);
        home_.set("HOME", dir.string());
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path dir;

  private:
    ScopedEnv home_;
};

}  // namespace test_support
