// The OBJ reader on arbitrary bytes with the files it names: "@@ name" lines start a material
// library or a texture beside the model (PNG, JPEG…). A model with every index inside its
// vertices and one image per material, or an error text; the time budget of the campaign
// bounds what a face of many corners costs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "scene3d/mesh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path dir = fuzz::fresh_folder("obj");
    for (const auto& [name, body] : fuzz::split_files(bytes, "model.obj"))
        if (fuzz::safe_relative(name) && name.find('/') == std::string::npos)
            fuzz::write_file(dir / name, body);
    // Smaller image budgets than the program's, so that one input cannot take the campaign's memory.
    scene3d::mesh::ObjLimits limits;
    limits.decoded_pixels = std::uint64_t{1} << 20;
    limits.texture_bytes = std::uint64_t{1} << 24;
    fuzz::HeapPeak heap;
    auto r = scene3d::mesh::load_obj(dir / "model.obj", limits);
    heap.stop();
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return 0;
    }
    if (r->textures.empty()) __builtin_trap();
    for (const std::uint32_t i : r->indices)
        if (i >= r->vertices.size()) __builtin_trap();
    std::size_t covered = 0;
    for (const scene3d::mesh::MeshPart& p : r->parts) {
        if (p.material >= r->textures.size() || p.first + std::size_t{p.count} > r->indices.size())
            __builtin_trap();
        covered += p.count;
    }
    if (covered > r->indices.size()) __builtin_trap();
    for (const scene3d::mesh::MaterialImage& t : r->textures)
        if (t.pixels.size() != std::size_t{t.width} * t.height * 4) __builtin_trap();
    // Textures decode to at most their budget; the rest grows with the text.
    fuzz::check_heap(heap, size, 512, 6 * limits.texture_bytes);
    return 0;
}
