#pragma once
// A refusal made in the language in force, kept in both.
#include <string>
#include <utility>

#include "system/lang.hpp"

namespace sys::base {

// `first` was made in the language in force; `again` runs the refused step once more, in the
// other language, for its words there (a reader reading the file again). When it does not
// refuse this time, the first text stands for both.
template <class F>
sys::Bilingual refusal_in_both(std::string first, F&& again) {
    const sys::Lang made_in = sys::current_language();
    return sys::in_both([&]() -> std::string {
        if (sys::current_language() == made_in) return first;
        auto other = again();
        return other ? first : std::move(other.error());
    });
}

}  // namespace sys::base
