#pragma once
// Headless GUI harness: a toolkit context set up by the framework, with a built font atlas,
// a fixed display size and time step, and frames that run without any graphics back end.
//
//   tarsk_test::Harness h;                       // Paper, 1200 × 800, 60 frames per second
//   h.mouse_move(100, 40);
//   h.frame([&] { ImGui::Begin("w"); tarsk::menu_item("check", "Copy"); ImGui::End(); });
//   h.key_press(tarsk::input::Key::K, tarsk::input::CTRL);   // held during the next frame only
//   h.frame([&] { tarsk::command_palette::toggle_on_shortcut(state, h.ctx()); });
//   h.texts()                                    // texts the framework drew in the last frame
//
// Or input as the window system queues it, handed over as the real loop does (a transition per
// frame, double clicks from the events' times), at a slow frame rate:
//   tarsk_test::Harness h({}, {1200, 800}, 0.25f);  // 4 frames per second
//   h.queue().mouse_button(0, true, h.now() + 0.05);
//   h.run_queue([&] { a.update(h.ctx()); });
//
// Textures are kept in memory (`texture(id)`), so icon rasterising can be inspected.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "images.hpp"
#include "imgui.h"
#include "input_feed.hpp"
#include "input_queue.hpp"
#include "keys.hpp"
#include "paint.hpp"
#include "theme.hpp"

namespace tarsk_test {

class Harness {
  public:
    explicit Harness(tarsk::Settings settings = {}, ImVec2 display = {1200, 800}, float dt = 1.0f / 60.0f);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    ImGuiContext* ctx() const { return ctx_; }
    tarsk::Settings& settings() { return settings_; }

    // One frame: fonts prepared, new frame, theme applied, body, shadows, render.
    void frame(const std::function<void()>& body = {});
    void frames(int n, const std::function<void()>& body = {});
    // Same frame without applying the theme first.
    void frame_raw(const std::function<void()>& body);

    void mouse_move(float x, float y);
    void mouse_down(int button = 0);
    void mouse_up(int button = 0);
    // Moves there, presses in one frame and releases in the next, running `body` in both.
    void click(float x, float y, const std::function<void()>& body);
    // The key is down during the next frame (with these modifiers) and released after it.
    void key_press(tarsk::input::Key key, std::uint8_t mods = tarsk::input::NONE);
    void type_text(std::string_view utf8);

    // The window system's queue: once used, every frame takes its input from it alone.
    tarsk::input::InputQueue& queue() {
        queued_ = true;
        return queue_;
    }
    // The clock of the queued events: the time of the next frame, advanced by dt each frame.
    double now() const { return now_; }
    // Frames (at least one) until the queue is empty, running `body` in each; false when it was
    // still not empty after `limit` frames.
    bool run_queue(const std::function<void()>& body = {}, int limit = 100);

    const std::vector<tarsk::paint::DrawnText>& texts() const { return texts_; }
    const tarsk::paint::DrawnText* find_text(std::string_view text) const;
    const tarsk::images::RgbaImage* texture(ImTextureID id) const;
    std::size_t textures_created() const { return textures_.size(); }

  private:
    static ImTextureID create_texture(const tarsk::images::RgbaImage& img, void* user);
    static void destroy_texture(ImTextureID id, void* user);

    ImGuiContext* ctx_ = nullptr;
    tarsk::Settings settings_;
    float dt_;
    std::vector<int> release_after_frame_;
    bool clear_mods_after_frame_ = false;
    std::vector<tarsk::paint::DrawnText> texts_;
    std::map<std::uintptr_t, tarsk::images::RgbaImage> textures_;
    std::uintptr_t next_texture_ = 100;
    bool queued_ = false;
    tarsk::input::InputQueue queue_;
    tarsk::input::Pointer pointer_;
    double now_ = 1.0;
};

}  // namespace tarsk_test
