// Textures through the toolkit's renderer.
#include "draw/owned_texture.hpp"
#include "images.hpp"

namespace draw {

namespace {

class ToolkitTextures final : public TextureRegistry {
  public:
    // Copies the pixels into an image for the upload. A failed upload gives 0, so 0 means no
    // texture.
    std::uintptr_t create(int width, int height, std::span<const std::uint8_t> rgba) override {
        tarsk::images::RgbaImage img;
        img.width = width;
        img.height = height;
        img.pixels.assign(rgba.begin(), rgba.end());
        const auto id = tarsk::images::upload(img);
        return id ? reinterpret_cast<std::uintptr_t>(*id) : 0;
    }
    void destroy(std::uintptr_t id) override {
        const auto& b = tarsk::images::texture_backend();
        // The id is the handle from create, cast back; a backend without a destroy function leaves
        // the texture alone.
        if (b.destroy) b.destroy(reinterpret_cast<ImTextureID>(id), b.user);
    }
};
ToolkitTextures g_toolkit_textures;

}  // namespace

void use_toolkit_textures() {
    // A registry installed earlier stays in place.
    if (!texture_registry()) set_texture_registry(&g_toolkit_textures);
}

}  // namespace draw
