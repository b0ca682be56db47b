#pragma once
// Environment variables set (or removed) while the object lives, then put back as they were,
// in reverse order.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/platform.hpp"

namespace test_support {

class ScopedEnv {
  public:
    using Setting = std::pair<std::string, std::optional<std::string>>;  // none: removed
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<Setting> settings) {
        for (const auto& [name, value] : settings) set(name, value);
    }
    // Gives `name` the value (removes it for none) until the object goes.
    void set(const std::string& name, const std::optional<std::string>& value) {
        saved_.emplace_back(name, sys::platform::env(name.c_str()));
        if (value)
            sys::platform::set_env(name.c_str(), *value);
        else
            sys::platform::unset_env(name.c_str());
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                sys::platform::set_env(it->first.c_str(), *it->second);
            else
                sys::platform::unset_env(it->first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::vector<Setting> saved_;
};

// Map tiles asked for where nothing listens: a test never leaves the machine.
inline constexpr const char* kNoTiles = "http://127.0.0.1:9";

}  // namespace test_support
