#pragma once
// The close-session confirmation: what will be closed, the reset-layout option and the buttons.
#include <cstddef>
#include <string_view>

struct ImGuiContext;

namespace app {
struct App;
}

namespace app::fermeture {

// Drawn while `close_confirm_open` is set; its requests are carried out right after it.
void close_confirm_window(App& app, ImGuiContext* ctx);
// The window's body; `confirm` and `cancel` are set by its buttons.
void close_confirm_ui(std::string_view name, std::size_t compared_files, bool video_open, bool& reset_layout,
                      bool& confirm, bool& cancel);
// Close wins over Cancel; Cancel and the window's own cross only close the window.
void apply_close_requests(App& app, bool confirm, bool cancel, bool still_open);

}  // namespace app::fermeture
