// The gaussian-splat reader on arbitrary bytes, as a 3DGS .ply and as a .splat file, whole and
// thinned to a small budget: a scene of finite covariances or an error text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "scene3d/splat.hpp"

namespace {

void check(const std::expected<scene3d::splat::SplatScene, std::string>& r, std::size_t size,
           std::size_t budget) {
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return;
    }
    const scene3d::splat::SplatScene& s = *r;
    if (s.covariances.size() != s.size() || s.colours.size() != s.size()) __builtin_trap();
    if (budget != 0 && s.size() > budget) __builtin_trap();
    // The smallest record is a .splat one of 32 bytes.
    fuzz::check_budget(s.file_count * 32, size, 1, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"scene.ply", "scene.splat"}) {
        const std::string path = fuzz::scratch_file(name, bytes);
        fuzz::HeapPeak heap;
        auto whole = scene3d::splat::load_splat_file(path, 0);
        heap.stop();
        check(whole, size, 0);
        fuzz::check_heap(heap, size, 16);
        check(scene3d::splat::load_splat_file(path, 7), size, 7);
    }
    return 0;
}
