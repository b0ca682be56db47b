// Formula text from a layout file: parsed and evaluated over a small recording, never a crash;
// a formula channel always ends with one value per sample of its time base.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/vchan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Recording rec;
    for (int i = 0; i < 16; ++i) rec.time.push_back(i * 0.125);
    Channel a;
    a.name = "a";
    for (int i = 0; i < 16; ++i) a.values.push_back(i % 5 == 0 ? 0.0 / 0.0 : i * 1.5);
    Channel b;
    b.name = "Speed FL";
    b.values = {1, 2, 3, 4, 5};
    b.times = std::vector<double>{0.1, 0.5, 0.6, 1.0, 3.0};
    b.filter = dsp::Filter::low_pass(2.0);
    Channel f;
    f.name = "f";
    f.formula = std::string(reinterpret_cast<const char*>(data), size);
    f.is_virtual = true;
    Channel g = f;
    g.name = "g";
    g.formula = "f * 2 + a";
    rec.channels = {a, b, f, g};
    auto order = analysis::vchan::eval_virtual_channels(rec);
    if (order.size() != 2) __builtin_trap();
    for (std::size_t k : order) {
        const Channel& c = rec.channels[k];
        if (c.values.size() != rec.times_of(c).size()) __builtin_trap();
    }
    auto parsed = analysis::vchan::parse_formula(rec, *rec.channels[2].formula);
    if (!parsed && parsed.error().empty()) __builtin_trap();
    return 0;
}
