#pragma once
// A toolkit context for benchmarked frames without any graphics back end: fonts built, the theme
// applied at every frame's start.
#include <cstdint>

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
        tarsk::install(ctx, settings);
    }
    ~HeadlessContext() {
        tarsk::uninstall(ctx);
        ImGui::DestroyContext(ctx);
    }
    HeadlessContext(const HeadlessContext&) = delete;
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

}  // namespace bench
