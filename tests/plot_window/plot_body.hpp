#pragma once
// A plot window's body drawn in a fixed, undecorated toolkit window at the top left, as the
// headless tests draw it each frame.
#include "imgui.h"
#include "plot_window/mod.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "plot_window/xy/xy_window.hpp"

namespace plot_test {

inline void draw_body(plot_window::PlotWindow& w, const Recording& rec, double& cursor, ImVec2 size) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("##plot_body", nullptr, ImGuiWindowFlags_NoDecoration);
    if (w.kind == WindowKind::Xy)
        plot_window::xy::xy_ui(w, rec, cursor);
    else
        plot_window::time_graph_ui(w, rec, cursor);
    ImGui::End();
}

}  // namespace plot_test
