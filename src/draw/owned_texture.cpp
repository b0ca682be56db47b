/*
 * Makes and destroys textures through one process-wide registry pointer, which is not owned here.
 */
#include "draw/owned_texture.hpp"

#include <atomic>

namespace draw {

namespace {
std::atomic<TextureRegistry*> g_registry{nullptr};
}

void set_texture_registry(TextureRegistry* registry) {
    g_registry.store(registry);
}
TextureRegistry* texture_registry() {
    return g_registry.load();
}

OwnedTexture OwnedTexture::create(int width, int height, std::span<const std::uint8_t> rgba) {
    OwnedTexture t;
    TextureRegistry* r = texture_registry();
    if (!r || width <= 0 || height <= 0) return t;
    t.id_ = r->create(width, height, rgba);
    // The texture keeps the registry that made it, so reset returns there even after another is
    // installed; that registry must outlive it.
    if (t.id_) t.registry_ = r;
    return t;
}

void OwnedTexture::reset() {
    if (id_ && registry_) registry_->destroy(id_);
    id_ = 0;
    registry_ = nullptr;
}

}  // namespace draw
