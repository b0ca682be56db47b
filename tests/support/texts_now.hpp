#pragma once
// Texts made in both languages, read in the one in force.
#include <string>
#include <vector>

#include "system/lang.hpp"

namespace test_support {

inline std::vector<std::string> texts_now(const std::vector<sys::Bilingual>& texts) {
    std::vector<std::string> out;
    for (const sys::Bilingual& t : texts) out.push_back(t.now());
    return out;
}

}  // namespace test_support
