#pragma once
// A toolkit context for benchmarked frames without any graphics back end: fonts built, the theme
// applied at every frame's start, and textures given ids as the real back end does, so that
// icons are rasterised once and cached rather than at every frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "images.hpp"
#include "imgui.h"
#include "tarsk.hpp"
#include "theme.hpp"

namespace bench {

struct HeadlessContext {
    ImGuiContext* ctx = nullptr;
    tarsk::Settings settings;

    explicit HeadlessContext(ImVec2 display) {
        ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = display;
        io.IniFilename = nullptr;
        // As the OpenGL 3 back end: draw commands may start at a vertex offset.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        tarsk::images::set_texture_backend({create_texture, destroy_texture, this});
        tarsk::install(ctx, settings);
    }
    ~HeadlessContext() {
        tarsk::uninstall(ctx);
        tarsk::images::set_texture_backend({});
        ImGui::DestroyContext(ctx);
    }
    HeadlessContext(const HeadlessContext&) = delete;
    std::uintptr_t textures_made = 0;
    static ImTextureID create_texture(const tarsk::images::RgbaImage&, void* user) {
        auto* self = static_cast<HeadlessContext*>(user);
        return reinterpret_cast<ImTextureID>(++self->textures_made + 1);  // 1 is the font atlas
    }
    static void destroy_texture(ImTextureID, void*) {}
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    // A new frame of 1/60 s, fonts ready and the theme applied; the caller draws, then renders.
    void begin_frame() {
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        if (tarsk::prepare_frame(ctx)) {
            unsigned char* px = nullptr;
            int w = 0, h = 0;
            io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
            io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
        }
        ImGui::NewFrame();
        tarsk::theme::apply(ctx, settings);
    }

    // One whole frame: a borderless window of `size` at the origin holding `body`, then rendered.
    template <class Body>
    void window_frame(const char* id, ImVec2 size, Body body) {
        begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(size);
        ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
    }
};

// The last rendered frame's vertices and draw commands, as the counters "vertices" and
// "draw_cmds" (averaged over the iterations that set them: call once per frame).
struct DrawCounts {
    double vertices = 0, commands = 0;
    std::size_t frames = 0;
    void add() {
        const ImDrawData* d = ImGui::GetDrawData();
        if (!d) return;
        vertices += d->TotalVtxCount;
        for (int i = 0; i < d->CmdListsCount; ++i) commands += d->CmdLists[i]->CmdBuffer.Size;
        ++frames;
    }
    template <class State>
    void report(State& state) const {
        if (frames == 0) return;
        state.counters["vertices"] = vertices / static_cast<double>(frames);
        state.counters["draw_cmds"] = commands / static_cast<double>(frames);
    }
};

// The plain reference of a frame benchmark: the geometry of one of its frames (every vertex, as
// many indices and draw commands) written straight into a window's draw list, the least any frame
// drawing as much does. Taken after the measured frame is rendered; drawn inside a window.
struct FrameGeometry {
    std::vector<ImDrawVert> vertices;
    std::size_t indices = 0, commands = 0;

    static FrameGeometry of_last_frame() {
        FrameGeometry g;
        const ImDrawData* d = ImGui::GetDrawData();
        if (!d) return g;
        for (int i = 0; i < d->CmdListsCount; ++i) {
            const ImDrawList* l = d->CmdLists[i];
            g.vertices.insert(g.vertices.end(), l->VtxBuffer.begin(), l->VtxBuffer.end());
            g.indices += static_cast<std::size_t>(l->IdxBuffer.Size);
            g.commands += static_cast<std::size_t>(l->CmdBuffer.Size);
        }
        return g;
    }

    // The vertices in `commands` runs of equal share, each run's indices naming its own vertices.
    void draw() const {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const std::size_t runs = std::max<std::size_t>(commands, 1);
        for (std::size_t r = 0; r < runs; ++r) {
            std::size_t v = vertices.size() * r / runs;
            const std::size_t v_end = vertices.size() * (r + 1) / runs;
            std::size_t i = indices * r / runs;
            const std::size_t i_end = indices * (r + 1) / runs;
            // 16-bit indices: at most 65 535 vertices at a time.
            while (v < v_end) {
                const std::size_t nv = std::min<std::size_t>(v_end - v, 65535);
                const std::size_t ni =
                    v + nv == v_end ? i_end - i : std::min(i_end - i, (i_end - i) * nv / (v_end - v));
                dl->PrimReserve(static_cast<int>(ni), static_cast<int>(nv));
                std::memcpy(dl->_VtxWritePtr, vertices.data() + v, nv * sizeof(ImDrawVert));
                const auto base = dl->_VtxCurrentIdx;
                for (std::size_t k = 0, at = 0; k < ni; ++k, at = at + 1 == nv ? 0 : at + 1)
                    dl->_IdxWritePtr[k] = static_cast<ImDrawIdx>(base + at);
                dl->_VtxWritePtr += nv;
                dl->_IdxWritePtr += ni;
                dl->_VtxCurrentIdx += static_cast<unsigned>(nv);
                v += nv;
                i += ni;
            }
            if (r + 1 < runs) dl->AddDrawCmd();
        }
    }
};

// The reference's loop: frames through `frame` (which runs one frame around the body it is given)
// whose body draws `g`, with their vertices and draw commands counted.
template <class State, class Frame>
void geometry_frames(State& state, const FrameGeometry& g, Frame frame) {
    DrawCounts counts;
    for (auto _ : state) {
        frame([&] { g.draw(); });
        counts.add();
    }
    counts.report(state);
}

}  // namespace bench
