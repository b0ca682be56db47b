#pragma once
// A refusal made in the language in force, kept in both.
#include <string>
#include <utility>

#include "system/lang.hpp"

namespace base {

// `first` was made in the language in force; `again` runs the refused step once more, in the
// other language, for its words there (a reader reading the file again). When it does not
// refuse this time, the first text stands for both.
template <class F>
tarsk::Bilingual refusal_in_both(std::string first, F&& again) {
    const tarsk::Lang made_in = tarsk::current_language();
    return tarsk::in_both([&]() -> std::string {
        if (tarsk::current_language() == made_in) return first;
        auto other = again();
        return other ? first : std::move(other.error());
    });
}

}  // namespace base
