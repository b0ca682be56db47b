#pragma once
// The close-session confirmation: what will be closed, the reset-layout option and the buttons.
#include <cstddef>
#include <cstdint>
#include <string_view>

struct ImGuiContext;

namespace app {
struct App;
}

namespace app::fermeture {

// Drawn while `close_confirm_open` is set; its requests are carried out right after it.
void close_confirm_window(App& app, ImGuiContext* ctx);
// The window's body; `confirm` and `cancel` are set by its buttons.
void close_confirm_ui(std::string_view name, std::size_t compared_files, bool video_open, bool unsaved_merge,
                      bool& reset_layout, bool& confirm, bool& cancel);
// Close wins over Cancel; Cancel and the window's own cross only close the window.
void apply_close_requests(App& app, bool confirm, bool cancel, bool still_open);

// The program's end while a studio export runs: the close is held and asked about ("Continuer
// l'export" or "Quitter"); after "Quitter" the export is cancelled and the program ends once it
// has cleaned up (within `kQuitWait` at most). Called every frame.
void quit_guard(App& app, ImGuiContext* ctx);
// Asked from any thread (an end signal): the program ends as after "Quitter", without a question.
void request_end();
void quit_question_ui(std::uint64_t done, std::uint64_t total, bool stopping, bool& quit, bool& keep);

}  // namespace app::fermeture
