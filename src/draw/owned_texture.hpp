#pragma once
// GPU textures owned by one wrapper each, created and released through a registry that the
// drawing side installs (tests install one that counts). Window-free.
#include <cstdint>
#include <span>
#include <utility>

namespace draw {

class TextureRegistry {
  public:
    virtual ~TextureRegistry() = default;
    // Straight-alpha RGBA rows; 0 when the texture cannot be made.
    virtual std::uintptr_t create(int width, int height, std::span<const std::uint8_t> rgba) = 0;
    virtual void destroy(std::uintptr_t id) = 0;
};
// The registry used by new textures (none: textures cannot be made).
void set_texture_registry(TextureRegistry* registry);
TextureRegistry* texture_registry();
// Installs the toolkit's renderer as the registry when none is installed (drawing side only).
void use_toolkit_textures();

class OwnedTexture {
  public:
    OwnedTexture() = default;
    static OwnedTexture create(int width, int height, std::span<const std::uint8_t> rgba);
    ~OwnedTexture() { reset(); }
    OwnedTexture(const OwnedTexture&) = delete;
    OwnedTexture& operator=(const OwnedTexture&) = delete;
    OwnedTexture(OwnedTexture&& o) noexcept
        : id_(std::exchange(o.id_, 0)), registry_(std::exchange(o.registry_, nullptr)) {}
    OwnedTexture& operator=(OwnedTexture&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, 0);
            registry_ = std::exchange(o.registry_, nullptr);
        }
        return *this;
    }
    void reset();
    std::uintptr_t id() const { return id_; }
    explicit operator bool() const { return id_ != 0; }

  private:
    std::uintptr_t id_ = 0;
    TextureRegistry* registry_ = nullptr;
};

}  // namespace draw
