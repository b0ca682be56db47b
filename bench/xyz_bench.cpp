// Headless frames of an XYZ window on a 150 000-sample cloud with Z colours and the connecting
// line, the view turning every frame, beside the 16 ms frame budget: a ratio under 1 is within it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "imgui.h"
#include "plot_window/mod.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "ratio.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace {

struct XyzScene {
    Recording rec;
    plot_window::PlotWindow w{1, "xyz", {}, YLayout{YLayout::Kind::Overlay}};
    double cursor = 700.0;
    ImGuiContext* ctx = nullptr;
    tarsk::Settings settings;

    XyzScene() {
        const std::size_t n = 150'000;
        Channel x, y, z;
        x.name = "ay";
        y.name = "ax";
        z.name = "speed";
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) * 0.01;
            rec.time.push_back(t);
            x.values.push_back(std::sin(t * 0.7) * 1.5);
            y.values.push_back(std::cos(t * 0.3) * 1.2);
            z.values.push_back(100.0 + 80.0 * std::sin(t * 0.05));
        }
        rec.channels = {x, y, z};
        w.kind = WindowKind::Xyz;
        w.xy_x_curves.push_back(plot_window::Curve::make(0, {200, 80, 40, 255}));
        w.curves.push_back(plot_window::Curve::make(1, {40, 80, 200, 255}));
        w.curves.push_back(plot_window::Curve::make(2, {40, 200, 80, 255}));
        for (auto& c : w.xy_x_curves) c.refresh(rec);
        for (auto& c : w.curves) c.refresh(rec);
        w.xyz_connect = true;
        ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1600, 1000};
        io.IniFilename = nullptr;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        tarsk::install(ctx, settings);
        frame();
        frame();
    }
    ~XyzScene() {
        tarsk::uninstall(ctx);
        ImGui::DestroyContext(ctx);
    }

    void frame() {
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        if (tarsk::prepare_frame(ctx)) {
            unsigned char* px = nullptr;
            int fw = 0, fh = 0;
            io.Fonts->GetTexDataAsRGBA32(&px, &fw, &fh);
            io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
        }
        ImGui::NewFrame();
        tarsk::theme::apply(ctx, settings);
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1600, 1000});
        ImGui::Begin("##xyz", nullptr, ImGuiWindowFlags_NoDecoration);
        plot_window::vues3d::xyz_ui(w, rec, cursor);
        ImGui::End();
        ImGui::Render();
    }
};

void BM_XyzCloudFrame150k(benchmark::State& state) {
    static XyzScene s;
    for (auto _ : state) {
        s.w.xyz_yaw += 0.01f;  // the view turns: every point is projected again
        s.frame();
    }
}
BENCHMARK(BM_XyzCloudFrame150k)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_XyzCloudFrame150k, BM_FrameBudget16ms);

}  // namespace
