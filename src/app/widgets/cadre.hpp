#pragma once
// The themed frame: a 1-point outline in the palette's border colour, rounded by 4 points, with
// a 2-point inner margin, around a content closure whose result it returns.
#include <type_traits>
#include <utility>

namespace app {

namespace detail {
void themed_frame_begin();
void themed_frame_end();
}  // namespace detail

template <class F>
auto themed_frame(F&& content) {
    detail::themed_frame_begin();
    if constexpr (std::is_void_v<decltype(content())>) {
        std::forward<F>(content)();
        detail::themed_frame_end();
    } else {
        auto r = std::forward<F>(content)();
        detail::themed_frame_end();
        return r;
    }
}

}  // namespace app
