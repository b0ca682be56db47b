// Hostile sizes answered from the file's bytes: a VBOX log naming a million columns through the
// import, an OBJ of ten million faces through the mesh loader, and the largest model loaded. Each
// reports the time to its answer and the growth of the resident peak (goals: 6 s and 600 MiB each).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "format_builders.hpp"
#include "formats/gopro_vbo_import.hpp"
#include "hostile_builders.hpp"
#include "scene3d/mesh.hpp"
#include "support/resident.hpp"

namespace {

const fmtb::TempDir& folder() {
    static fmtb::TempDir dir;
    return dir;
}

const std::string& million_columns() {
    static const std::string path = [] {
        const std::string p = (folder().path / "columns.vbo").string();
        std::ofstream(p, std::ios::binary) << hostile::vbox_same_names(1'000'000, 2);
        return p;
    }();
    return path;
}

const std::filesystem::path& ten_million_faces() {
    static const std::filesystem::path path = [] {
        const auto p = folder().path / "faces.obj";
        std::ofstream out(p, std::ios::binary);
        out << "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
        const std::string faces = [] {
            std::string s;
            for (int k = 0; k < 100000; ++k) s += "f 1 2 3\n";
            return s;
        }();
        for (int k = 0; k < 100; ++k) out << faces;
        return p;
    }();
    return path;
}

// The largest model loaded: a grid of 1225 × 1225 vertices cut into 2 × 1224² = 2 996 352
// triangles, just under the bound, every corner with its own texture coordinate.
const std::filesystem::path& grid_at_the_bound() {
    static const std::filesystem::path path = [] {
        const auto p = folder().path / "grid.obj";
        std::ofstream out(p, std::ios::binary);
        constexpr int n = 1225;
        std::string text;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) text += "v " + std::to_string(i) + " " + std::to_string(j) + " 0\n";
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                text += "vt " + std::to_string(i / double(n)) + " " + std::to_string(j / double(n)) + "\n";
        out << text;
        text.clear();
        for (int j = 0; j + 1 < n; ++j) {
            for (int i = 0; i + 1 < n; ++i) {
                const int a = j * n + i + 1, b = a + 1, c = a + n, d = c + 1;
                const auto corner = [](int v) { return std::to_string(v) + "/" + std::to_string(v); };
                text += "f " + corner(a) + " " + corner(b) + " " + corner(d) + "\n";
                text += "f " + corner(a) + " " + corner(d) + " " + corner(c) + "\n";
            }
            out << text;
            text.clear();
        }
        return p;
    }();
    return path;
}

// Runs `load` each iteration; the largest growth of the resident peak it causes is the counter
// "peak_MiB". `check` sees each result.
template <class Load, class Check>
void timed_with_peak(benchmark::State& state, Load load, Check check) {
    double peak = 0;
    for (auto _ : state) {
        const double base = bench::reset_peak();
        auto r = load();
        peak = std::max(peak, bench::peak_growth_mib(base));
        check(r);
        benchmark::DoNotOptimize(r);
    }
    state.counters["peak_MiB"] = peak;
}

void BM_ObjAtTheTriangleBoundLoad(benchmark::State& state) {
    const auto& path = grid_at_the_bound();
    timed_with_peak(
        state, [&] { return scene3d::mesh::load_obj(path); },
        [&](const auto& m) {
            if (!m || m->indices.size() != 3u * 2996352u) state.SkipWithError("the grid did not load whole");
        });
}
BENCHMARK(BM_ObjAtTheTriangleBoundLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_VboxMillionColumnsImport(benchmark::State& state) {
    const std::string& path = million_columns();
    timed_with_peak(
        state, [&] { return formats::gopro_vbo_import::import_vbox_log(path); }, [](const auto&) {});
}
BENCHMARK(BM_VboxMillionColumnsImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ObjTenMillionFacesLoad(benchmark::State& state) {
    const auto& path = ten_million_faces();
    timed_with_peak(
        state, [&] { return scene3d::mesh::load_obj(path); }, [](const auto&) {});
}
BENCHMARK(BM_ObjTenMillionFacesLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
