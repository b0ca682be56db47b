#pragma once
// The X/Y window's points painted on a worker: the latest view is asked for once the running
// paint lands, and the copy of the pairs the worker reads is kept while the data stay the same.
// A copied window starts with an empty slot. Window-free.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "plot_window/async_slot.hpp"

namespace plot_window::xy {

// A canvas painted for one view: its pixels, where they lie on the screen, and the view and
// plot rectangle they were painted through (so it can be shown moved under a newer view).
struct PaintedImage {
    int width = 0, height = 0;       // 0: nothing painted
    std::vector<std::uint8_t> rgba;  // straight alpha, taken by the texture upload
    std::array<float, 4> rect{};     // screen rectangle of the image
    std::array<double, 4> view{};    // x0, x1, y0, y1
    std::array<float, 4> screen{};   // the plot's left, top, right, bottom
};

// Pairs copied for the worker: X and every visible Y curve's values paired with it.
struct PaintData {
    std::vector<std::uint64_t> key;
    std::vector<double> xs;
    std::vector<std::vector<double>> ys;  // per curve; empty for a curve not drawn
};

struct PaintSlot {
    AsyncSlot<std::vector<std::uint64_t>, PaintedImage> slot;
    std::uint64_t uploaded = 0;  // the slot's store count the window's picture shows
    std::shared_ptr<const PaintData> data;

    PaintSlot() = default;
    PaintSlot(const PaintSlot&) : PaintSlot() {}
    PaintSlot& operator=(const PaintSlot&) {
        *this = PaintSlot();
        return *this;
    }
    PaintSlot(PaintSlot&&) noexcept = default;
    PaintSlot& operator=(PaintSlot&&) noexcept = default;
};

}  // namespace plot_window::xy
