/*
 * Turns a typed colour into four bytes, and adds an empty plot window to the window list under the
 * id the counter holds.
 */
#include <algorithm>

#include "app/widgets/petits_outils.hpp"
#include "system/base.hpp"

namespace app {

std::array<std::uint8_t, 4> parse_hex_color(std::string_view text) {
    constexpr std::array<std::uint8_t, 4> grey{160, 160, 160, 255};
    std::string_view s = sys::base::trim(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    if (s.size() != 6) return grey;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::array<std::uint8_t, 4> out{0, 0, 0, 255};
    // Each pair of digits makes one byte, so "1f" gives 1 * 16 + 15 = 31. One bad digit turns the
    // whole colour grey instead of leaving it half read.
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return grey;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

}  // namespace app

namespace app::ouverture {

void open_window_of_kind(plot_window::ouverture::OpenContext ctx, WindowKind kind, std::string_view label) {
    if (!ctx.recording) return;
    const std::uint64_t id = ctx.next_window_id;
    plot_window::PlotWindow w(id, plot_window::ouverture::window_title(label, id), {},
                              YLayout{YLayout::Kind::Overlay});
    w.kind = kind;
    ctx.windows.push_back(std::move(w));
    // Advanced only here, so a call without a recording uses up no id.
    ctx.next_window_id = id + 1;
}

}  // namespace app::ouverture
