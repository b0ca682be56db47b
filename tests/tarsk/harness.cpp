/*
 * Runs an ImGui context with no window or renderer: input goes straight into the IO, time moves by
 * a fixed step, and textures are kept as images in a map. frame applies the theme, then frame_raw
 * prepares the fonts, runs the body between NewFrame and Render, and captures the texts drawn.
 * Keys and modifiers are let go after one frame, while the mouse keeps its position and buttons
 * until told otherwise.
 */
#include "tarsk/harness.hpp"

#include "tarsk.hpp"

namespace tarsk_test {

Harness::Harness(tarsk::Settings settings, ImVec2 display, float dt) : settings_(settings), dt_(dt) {
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = dt_;
    io.IniFilename = nullptr;
    // As the OpenGL 3 back end: mouse cursors, and draw commands may start at a vertex offset.
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
    // The back end keeps a pointer to this object, so the harness must stay at one address for as
    // long as it is set.
    tarsk::images::set_texture_backend({create_texture, destroy_texture, this});
    tarsk::install(ctx_, settings_);
}

Harness::~Harness() {
    ImGui::SetCurrentContext(ctx_);
    // Uninstalled while the context and the back end still exist, so that a texture released here
    // can still reach destroy_texture.
    tarsk::uninstall(ctx_);
    tarsk::images::set_texture_backend({});
    ImGui::DestroyContext(ctx_);
}

ImTextureID Harness::create_texture(const tarsk::images::RgbaImage& img, void* user) {
    auto* self = static_cast<Harness*>(user);
    // The counter is not wound back when a texture is destroyed, so a stale id does not come to
    // mean a newer image.
    std::uintptr_t id = self->next_texture_++;
    self->textures_[id] = img;
    return reinterpret_cast<ImTextureID>(id);
}

void Harness::destroy_texture(ImTextureID id, void* user) {
    static_cast<Harness*>(user)->textures_.erase(reinterpret_cast<std::uintptr_t>(id));
}

void Harness::frame(const std::function<void()>& body) {
    frame_raw([&] {
        tarsk::theme::apply(ctx_, settings_);
        if (body) body();
    });
}

void Harness::frames(int n, const std::function<void()>& body) {
    for (int i = 0; i < n; ++i) frame(body);
}

void Harness::frame_raw(const std::function<void()>& body) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = dt_;
    if (tarsk::prepare_frame(ctx_)) {
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels makes ImGui build the atlas if it is not built yet; with no
        // renderer, 1 merely serves as its texture id.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
    }
    // The list holds the last frame's texts only, so a pointer from find_text is good until the
    // next frame.
    texts_.clear();
    tarsk::paint::set_text_capture(&texts_);
    if (queued_) tarsk::input::feed(queue_.next_frame(), pointer_);
    ImGui::NewFrame();
    if (queued_) tarsk::input::after_new_frame(pointer_);
    now_ += dt_;
    if (body) body();
    tarsk::finish_frame();
    ImGui::Render();
    tarsk::paint::set_text_capture(nullptr);
    // Released only now, so that NewFrame has seen the key down once.
    for (int code : release_after_frame_) io.KeysDown[code] = false;
    release_after_frame_.clear();
    if (clear_mods_after_frame_) {
        io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
        clear_mods_after_frame_ = false;
    }
    io.ClearInputCharacters();
}

bool Harness::run_queue(const std::function<void()>& body, int limit) {
    // Stays set afterwards: later frames take their input from the queue too.
    queued_ = true;
    for (int i = 0; i < limit; ++i) {
        frame(body);
        if (!queue_.pending()) return true;
    }
    return false;
}

void Harness::mouse_move(float x, float y) {
    // Writes to whichever context is current, as do the two button methods.
    ImGui::GetIO().MousePos = ImVec2(x, y);
}
void Harness::mouse_down(int button) {
    ImGui::GetIO().MouseDown[button] = true;
}
void Harness::mouse_up(int button) {
    ImGui::GetIO().MouseDown[button] = false;
}

void Harness::click(float x, float y, const std::function<void()>& body) {
    mouse_move(x, y);
    // Press and release need a frame each, since ImGui reads the button state once per NewFrame
    // and would miss a press undone before it.
    mouse_down();
    frame(body);
    mouse_up();
    frame(body);
}

void Harness::key_press(tarsk::input::Key key, std::uint8_t mods) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    using namespace tarsk::input;
    int code = key_code(key);
    // Plus is sent as Shift and the Equals key.
    if (key == Key::Plus) {
        code = key_code(Key::Equals);
        mods |= SHIFT;
    }
    io.KeysDown[code] = true;
    release_after_frame_.push_back(code);
    io.KeyCtrl = mods & CTRL;
    io.KeyShift = mods & SHIFT;
    io.KeyAlt = mods & ALT;
    io.KeySuper = mods & SUPER;
    clear_mods_after_frame_ = true;
}

void Harness::type_text(std::string_view utf8) {
    ImGui::SetCurrentContext(ctx_);
    // The copy adds the terminating null that a string_view may lack.
    ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
}

const tarsk::paint::DrawnText* Harness::find_text(std::string_view text) const {
    for (const auto& t : texts_)
        if (t.text == text) return &t;
    return nullptr;
}

const tarsk::images::RgbaImage* Harness::texture(ImTextureID id) const {
    auto it = textures_.find(reinterpret_cast<std::uintptr_t>(id));
    return it == textures_.end() ? nullptr : &it->second;
}

}  // namespace tarsk_test
