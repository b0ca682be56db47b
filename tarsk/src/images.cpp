/*
 * Turns SVG or raster bytes, or a raster file, into straight-alpha RGBA pixels and keeps the
 * textures made from them. A request to texture() first looks in the map held by detail::state();
 * on a miss it picks a decoder, passes the pixels to upload() and stores the resulting id.
 * Uploading goes through the installed backend, so set_texture_backend has to come before the
 * first texture can be made.
 */
#include "images.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "context.hpp"
#include "stb/stb_image.h"

namespace tarsk::images {

namespace {
TextureBackend g_backend;

// The uri's ending decides first; otherwise the text is judged by its opening after leading
// blanks. Bytes that are all blanks leave an empty rest, which matches nothing.
bool is_svg(std::string_view uri, std::string_view bytes) {
    if (uri.ends_with(".svg")) return true;
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\t'))
        ++i;
    std::string_view rest = bytes.substr(i);
    return rest.starts_with("<svg") || rest.starts_with("<?xml") || rest.starts_with("<!--");
}
}  // namespace

std::optional<RgbaImage> rasterise_svg(std::string_view svg, int width, int height) {
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return std::nullopt;
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    // Stretch to the requested size whatever the document's own aspect.
    gboolean has_w, has_h, has_vb;
    RsvgLength w, h;
    RsvgRectangle vb;
    rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &w, &has_h, &h, &has_vb, &vb);
    bool ok;
    // The viewport handed to librsvg has the viewBox's own size, so it sees no aspect mismatch to
    // letterbox; the stretching is left to cairo. A 24 × 12 box drawn at 48 × 48 is scaled by 2
    // across and 4 down.
    if (has_vb && vb.width > 0 && vb.height > 0) {
        cairo_scale(cr, width / vb.width, height / vb.height);
        RsvgRectangle own{0, 0, vb.width, vb.height};
        ok = rsvg_handle_render_document(handle, cr, &own, &error);
    } else {
        ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    }
    cairo_destroy(cr);
    std::optional<RgbaImage> result;
    if (ok) {
        // Cairo may still hold pending drawing, so the flush has to precede direct reading of the
        // pixels.
        cairo_surface_flush(surface);
        RgbaImage img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
        const unsigned char* src = cairo_image_surface_get_data(surface);
        // Rows are stepped by the stride, which cairo chooses and which may exceed width * 4.
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < height; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(src + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < width; ++x) {
                std::uint32_t p = row[x];  // premultiplied ARGB in native order
                std::uint32_t a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
                // Undoes the premultiplication, with a / 2 added to round to nearest: a = 128 and
                // r = 64 give (16320 + 64) / 128 = 128. Alpha 0 would divide by zero and alpha 255
                // needs no change; the cap at 255 covers a channel larger than its alpha.
                if (a > 0 && a < 255) {
                    r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
                    g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
                    b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
                }
                std::uint8_t* o = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                o[0] = static_cast<std::uint8_t>(r);
                o[1] = static_cast<std::uint8_t>(g);
                o[2] = static_cast<std::uint8_t>(b);
                o[3] = static_cast<std::uint8_t>(a);
            }
        }
        result = std::move(img);
    } else if (error) {
        g_error_free(error);
    }
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return result;
}

std::optional<RgbaImage> decode(std::string_view bytes) {
    // The codec takes the length as an int, so longer input is refused before the casts below.
    if (bytes.empty() || bytes.size() > 0x7fffffff) return std::nullopt;
    int w = 0, h = 0, n = 0;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    if (!stbi_info_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &n)) return std::nullopt;
    // Checked from the header alone, before memory is spent on the pixels. The product is taken in
    // 64 bits so it cannot wrap; 8192 × 8192 is exactly the limit and passes.
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > 64LL * 1024 * 1024) return std::nullopt;
    // The final 4 forces four channels out, while n receives the count in the source. The result
    // belongs to the codec, so it is copied and then freed.
    unsigned char* px = stbi_load_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &n, 4);
    if (!px) return std::nullopt;
    RgbaImage img{w, h, std::vector<std::uint8_t>(px, px + static_cast<std::size_t>(w) * h * 4)};
    stbi_image_free(px);
    return img;
}

std::optional<RgbaImage> load_file(std::string_view uri) {
    std::string path(uri.starts_with("file://") ? uri.substr(7) : uri);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decode(bytes);
}

// Cached ids are later destroyed by whichever backend is installed at that time, so call
// clear_cache before switching to another one.
void set_texture_backend(const TextureBackend& backend) {
    g_backend = backend;
}
const TextureBackend& texture_backend() {
    return g_backend;
}

std::optional<ImTextureID> upload(const RgbaImage& image) {
    if (!g_backend.create) return std::nullopt;
    ImTextureID id = g_backend.create(image, g_backend.user);
    // An id of zero from the backend counts as failure.
    if (!id) return std::nullopt;
    return id;
}

std::optional<ImTextureID> texture(std::string_view uri, std::string_view bytes, int size_px) {
    detail::ContextState& st = detail::state();
    const bool svg = is_svg(uri, bytes);
    // Raster pictures share the key size 0, since their pixels do not depend on the request: one
    // picture asked for at 16 and at 32 is a single entry. The bytes are not in the key, so new
    // bytes under a known uri still return the old texture.
    const int key_size = svg ? size_px : 0;
    auto key = std::make_pair(std::string(uri), key_size);
    if (auto it = st.textures.find(key); it != st.textures.end()) return it->second.id;
    std::optional<RgbaImage> img;
    if (svg)
        img = rasterise_svg(bytes, size_px, size_px);
    else if (!bytes.empty())
        img = decode(bytes);
    else if (uri.starts_with("file://"))
        img = load_file(uri);
    // Failures are not cached, so a source that cannot be decoded is tried again on the next call.
    if (!img) return std::nullopt;
    auto id = upload(*img);
    if (!id) return std::nullopt;
    st.textures[key] = {*id, img->width, img->height};
    return *id;
}

std::size_t cache_size() {
    return detail::state().textures.size();
}

// Compares the exact key, so a raster picture is found under size 0.
bool cached(std::string_view uri, int size_px) {
    return detail::state().textures.contains({std::string(uri), size_px});
}

void clear_cache() {
    detail::ContextState& st = detail::state();
    // The ids have to be destroyed before the map that lists them is emptied.
    if (g_backend.destroy)
        for (auto& [k, t] : st.textures) g_backend.destroy(t.id, g_backend.user);
    st.textures.clear();
}

}  // namespace tarsk::images
