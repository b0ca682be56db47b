/*
 * Loads Gaussian-splat files into centres, covariances and RGBA bytes. load_splat_file opens the
 * file and picks a reader by extension; each reader checks the sizes, works out the thinning step
 * and hands decode_all a function that decodes one kept gaussian. decode_all runs it on several
 * threads, then closes the gaps left by non-finite entries. Failures travel back as messages in
 * the interface language, and running out of memory is turned into one at the top. The colour,
 * opacity and covariance helpers are pure functions, which lets the threads share them.
 */
#include "scene3d/splat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/file_bytes.hpp"
#include "system/lang.hpp"

namespace scene3d::splat {
namespace {

using Result = std::expected<SplatScene, std::string>;

Result fail(const char* fr, const char* en) {
    return std::unexpected(std::string(sys::tr(fr, en)));
}

// Gaussians decoded per task when a scene is decoded on several threads.
constexpr std::size_t kChunk = 1 << 16;

// Sizes the three lists to `kept` and runs `decode(kept_index)` over them on the processor's
// threads (each writes its own entries only); a decode returning false marks its gaussian as not
// finite, and those are taken out afterwards, keeping the file's order.
template <class Decode>
void decode_all(SplatScene& s, std::size_t kept, const std::atomic<bool>* cancel, Decode decode) {
    // The lists get their full size before any thread starts, so no write can reallocate them and
    // tasks touch separate entries.
    s.positions.resize(kept);
    s.covariances.resize(kept);
    s.colours.resize(kept);
    // One byte per gaussian rather than vector<bool>, whose packed bits would make neighbouring
    // writes from two threads a data race.
    std::vector<std::uint8_t> bad(kept, 0);
    // Rounds up: 70 000 gaussians make two tasks, the second covering 65 536 to 69 999.
    const std::size_t tasks = (kept + kChunk - 1) / kChunk;
    // hardware_concurrency may return 0 when the count is unknown.
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    sys::base::run_tasks(tasks, threads, [&](std::size_t t) {
        // The flag is tested once per task, so a running task finishes its chunk. Skipped tasks
        // leave zeroed entries behind; load_splat_file tests the flag again and discards the
        // scene.
        if (cancel && cancel->load(std::memory_order_relaxed)) return;
        const std::size_t end = std::min(kept, (t + 1) * kChunk);
        for (std::size_t k = t * kChunk; k < end; ++k) {
            const bool finite = decode(k);
            const auto& c = s.covariances[k];
            const auto& p = s.positions[k];
            // A NaN or infinity in any term carries into the sum, so one test covers them all. A
            // sum too large for a float marks the gaussian as well.
            bad[k] = !finite || !std::isfinite(p[0] + p[1] + p[2]) ||
                     !std::isfinite(c[0] + c[1] + c[2] + c[3] + c[4] + c[5]);
        }
    });
    std::size_t out = 0;
    // Compacts in place: out never passes k, so no entry is overwritten before it has been read.
    // With five entries and number 1 bad, entries 2, 3 and 4 move to 1, 2 and 3, and dropped is 1.
    for (std::size_t k = 0; k < kept; ++k) {
        if (bad[k]) continue;
        if (out != k) {
            s.positions[out] = s.positions[k];
            s.covariances[out] = s.covariances[k];
            s.colours[out] = s.colours[k];
        }
        ++out;
    }
    s.dropped = kept - out;
    s.positions.resize(out);
    s.covariances.resize(out);
    s.colours.resize(out);
}

bool all_finite(std::initializer_list<float> v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

float f32_at(std::string_view b, std::size_t off) {
    return sys::binio::load<float>(b, off);
}

Result read_splat(std::string_view b, std::size_t budget, const std::atomic<bool>* cancel, SplatScene s) {
    // The format has no header, so the size is the one thing that can be checked before decoding.
    if (b.empty() || b.size() % 32 != 0)
        return fail("Fichier .splat invalide (taille non multiple de 32).",
                    "Invalid .splat file (size not a multiple of 32).");
    const std::size_t n = b.size() / 32;
    const std::size_t stride = thinning_stride(n, budget);
    s.file_count = n;
    decode_all(s, kept_count(n, stride), cancel, [&](std::size_t k) {
        // Kept gaussian k is record k × stride of the file. Ten records with a stride of 3 keep 0,
        // 3, 6 and 9, so the last offset stays inside the data.
        const std::size_t off = k * stride * 32;
        s.positions[k] = {f32_at(b, off), f32_at(b, off + 4), f32_at(b, off + 8)};
        // These scales are used as stored, while the PLY reader has to take the exponential of its
        // own.
        const std::array<float, 3> scales{f32_at(b, off + 12), f32_at(b, off + 16), f32_at(b, off + 20)};
        std::memcpy(s.colours[k].data(), b.data() + off + 24, 4);
        std::array<float, 4> rot;
        // Byte 0 gives -1, 128 gives 0 and 255 gives about 0.992; gaussian_covariance brings the
        // four to unit length.
        for (int c = 0; c < 4; ++c) rot[c] = rotation_from_byte(static_cast<std::uint8_t>(b[off + 28 + c]));
        s.covariances[k] = gaussian_covariance(rot, scales);
        // Colours are plain bytes here, so the position and covariance test in decode_all is
        // enough.
        return true;
    });
    return s;
}

// The pieces are views into `line` and must not outlive its text. The casts to unsigned char
// matter because isspace is undefined for negative values, which bytes above 127 can be.
std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// An unsigned decimal that fits 64 bits, one leading plus sign allowed.
std::optional<std::uint64_t> parse_count(std::string_view t) {
    // from_chars does not accept a plus sign, so it is removed first; the digit test then refuses
    // "+" alone and "++5".
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty() || t[0] < '0' || t[0] > '9') return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole token has to be used: "12a" is refused, and so is a number above 64 bits.
    if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
    return v;
}

struct PlyHeader {
    std::size_t length = 0;  // bytes up to and including the line feed after end_header
    std::uint64_t count = 0;
    std::vector<std::string> properties;
};

std::expected<PlyHeader, std::string> read_ply_header(std::string_view b) {
    constexpr std::string_view kEnd = "end_header";
    // Looking only at the first 64 KiB avoids scanning a large binary file that has no header end.
    const std::size_t window = std::min<std::size_t>(b.size(), 65536);
    const std::size_t at = b.substr(0, window).find(kEnd);
    if (b.size() < 10 || at == std::string_view::npos)
        return std::unexpected(
            std::string(sys::tr("PLY : en-tête sans end_header.", "PLY: header has no end_header.")));
    const std::size_t lf = b.find('\n', at);
    if (lf == std::string_view::npos)
        return std::unexpected(std::string(sys::tr("PLY : en-tête tronqué.", "PLY: truncated header.")));
    PlyHeader h;
    // Measured on the raw bytes, before the lossy conversion below, which can change the text's
    // length; the binary data starts at this offset.
    h.length = lf + 1;
    const std::string text = sys::binio::utf8_lossy(b.substr(0, h.length));
    if (!std::string_view(text).starts_with("ply"))
        return std::unexpected(std::string(sys::tr("Pas un fichier PLY.", "Not a PLY file.")));
    if (text.find("format binary_little_endian") == std::string::npos)
        return std::unexpected(std::string(sys::tr("PLY : seul le binaire little-endian est géré.",
                                                   "PLY: only little-endian binary is supported.")));
    // Properties are collected only while in_vertex is set; the next element line clears it, so
    // the fields of other elements stay out of the vertex record.
    bool in_vertex = false, seen_vertex = false;
    const auto count_error = [] {
        return std::unexpected(std::string(sys::tr("PLY : nombre de sommets.", "PLY: vertex count.")));
    };
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto t = tokens(line);
        if (t.empty()) continue;
        if (t.size() == 3 && t[0] == "element" && t[1] == "vertex") {
            // One vertex element of at least one vertex.
            const auto n = parse_count(t[2]);
            if (!n || *n == 0 || seen_vertex) return count_error();
            h.count = *n;
            in_vertex = seen_vertex = true;
        } else if (t[0] == "element") {
            in_vertex = false;
        } else if (in_vertex && t.size() >= 3 && t[0] == "property" && t[1] == "list") {
            // A list in the vertex record would shift every field after it.
            return std::unexpected(
                fmt::format(fmt::runtime(sys::tr("PLY : propriété {} de type {} (float attendu).",
                                                 "PLY: property {} of type {} (float expected).")),
                            t.back(), t[1]));
        } else if (in_vertex && t.size() == 3 && t[0] == "property") {
            // Only the spelling "float" passes. read_ply computes offsets as index × 4, which
            // holds only if each field is four bytes wide.
            if (t[1] != "float")
                return std::unexpected(
                    fmt::format(fmt::runtime(sys::tr("PLY : propriété {} de type {} (float attendu).",
                                                     "PLY: property {} of type {} (float expected).")),
                                t[2], t[1]));
            h.properties.emplace_back(t[2]);
        }
    }
    // Without a vertex element the property list is empty, which read_ply then reports as missing
    // x/y/z.
    return h;
}

Result read_ply(std::string_view b, std::size_t budget, const std::atomic<bool>* cancel, SplatScene s) {
    auto h = read_ply_header(b);
    if (!h) return std::unexpected(std::move(h.error()));
    const auto& props = h->properties;
    // Collects byte offsets within a record in the order the names are asked for, whatever their
    // order in the file: properties x, y, z in front give 0, 4, 8. Fields that are not asked for,
    // such as normals, still count in the offsets.
    const auto find = [&](std::initializer_list<std::string_view> names, std::vector<std::size_t>& out) {
        for (auto name : names) {
            const auto i = ply_property_index(props, name);
            if (!i) return false;
            out.push_back(*i * 4);
        }
        return true;
    };
    std::vector<std::size_t> pos, dc, op, rot;
    if (!find({"x", "y", "z"}, pos))
        return fail("PLY : propriétés x/y/z absentes.", "PLY: x/y/z properties missing.");
    if (!find({"f_dc_0", "f_dc_1", "f_dc_2"}, dc))
        return fail("PLY : pas un modèle 3DGS (f_dc_* absents).", "PLY: not a 3DGS model (f_dc_* missing).");
    if (!find({"opacity", "scale_0", "scale_1", "scale_2"}, op))
        return fail("PLY : opacité/échelles absentes.", "PLY: opacity/scales missing.");
    if (!find({"rot_0", "rot_1", "rot_2", "rot_3"}, rot))
        return fail("PLY : rotation absente.", "PLY: rotation missing.");
    const std::uint64_t record = 4 * static_cast<std::uint64_t>(props.size());
    std::uint64_t need = 0;
    // The overflow test stops a huge count from wrapping round to a small size that would pass.
    // The subtraction cannot wrap, because the header length ends at a line feed found inside b.
    if (__builtin_mul_overflow(record, h->count, &need) || b.size() - h->length < need)
        return fail("PLY : données tronquées.", "PLY: truncated data.");
    const auto n = static_cast<std::size_t>(h->count);
    const std::size_t stride = thinning_stride(n, budget);
    s.file_count = n;
    const std::string_view body = b.substr(h->length);
    decode_all(s, kept_count(n, stride), cancel, [&](std::size_t k) {
        const std::size_t off = k * stride * static_cast<std::size_t>(record);
        const auto at = [&](std::size_t field) { return f32_at(body, off + field); };
        s.positions[k] = {at(pos[0]), at(pos[1]), at(pos[2])};
        const float r = at(dc[0]), g = at(dc[1]), bl = at(dc[2]), alpha = at(op[0]);
        s.colours[k] = {sh_colour_byte(r), sh_colour_byte(g), sh_colour_byte(bl), opacity_byte(alpha)};
        // Scales are stored as logarithms: a stored 0 means a scale of 1.
        s.covariances[k] =
            gaussian_covariance({at(rot[0]), at(rot[1]), at(rot[2]), at(rot[3])},
                                {std::exp(at(op[1])), std::exp(at(op[2])), std::exp(at(op[3]))});
        // The byte conversions turn non-finite values into 0, so the raw numbers are tested here;
        // otherwise such a gaussian would be kept.
        return all_finite({r, g, bl, alpha});
    });
    return s;
}

}  // namespace

std::size_t thinning_stride(std::size_t n, std::size_t budget) {
    if (budget == 0) return 1;
    // Rounds up without computing n + budget - 1, which could overflow. The step is whole, so the
    // result can fall well under the budget: 1 000 001 gaussians with a budget of 1 000 000 get a
    // step of 2 and keep 500 001.
    return std::max<std::size_t>(1, n / budget + (n % budget != 0));
}

std::uint8_t sh_colour_byte(float f_dc) {
    // NaN passes through clamp unchanged, and converting it to an integer is undefined.
    if (!std::isfinite(f_dc)) return 0;
    const float c = std::clamp(0.5f + 0.28209478f * f_dc, 0.0f, 1.0f);
    // The cast truncates: a coefficient of 0 gives 127.5 and so 127.
    return static_cast<std::uint8_t>(c * 255.0f);
}

std::uint8_t opacity_byte(float opacity) {
    if (!std::isfinite(opacity)) return 0;
    // The logistic scaled to 255: an opacity of 0 gives 127. For a very negative one the
    // exponential becomes infinite and the quotient a clean 0.
    const float a = std::clamp(255.0f / (1.0f + std::exp(-opacity)), 0.0f, 255.0f);
    return static_cast<std::uint8_t>(a);
}

std::optional<std::size_t> ply_property_index(const std::vector<std::string>& names, std::string_view name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<std::size_t>(it - names.begin());
}

std::array<float, 6> gaussian_covariance(const std::array<float, 4>& q, const std::array<float, 3>& s) {
    double w = q[0], x = q[1], y = q[2], z = q[3];
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    // A length that is not finite leaves the components as they are, so the bad value reaches the
    // covariance and decode_all drops the gaussian.
    if (n > 0 && std::isfinite(n)) {
        w /= n, x /= n, y /= n, z /= n;
    } else if (n == 0) {
        w = 1, x = y = z = 0;  // no rotation
    }
    const double r[3][3] = {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}};
    double m[3][3];
    // Scaling column j of R by s[j] gives M = R·S, and Σ is M·Mᵀ. It is symmetric, so six dot
    // products are enough: no rotation with scales 1, 2, 3 gives 1, 0, 0, 4, 0, 9.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = r[i][j] * static_cast<double>(s[j]);
    const auto dot = [&](int a, int b) { return m[a][0] * m[b][0] + m[a][1] * m[b][1] + m[a][2] * m[b][2]; };
    return {static_cast<float>(dot(0, 0)), static_cast<float>(dot(0, 1)), static_cast<float>(dot(0, 2)),
            static_cast<float>(dot(1, 1)), static_cast<float>(dot(1, 2)), static_cast<float>(dot(2, 2))};
}

std::array<float, 6> transform_covariance(const std::array<double, 9>& a, const std::array<float, 6>& c) {
    // Rebuilds the full symmetric matrix from the six stored values.
    const double sig[3][3] = {{c[0], c[1], c[2]}, {c[1], c[3], c[4]}, {c[2], c[4], c[5]}};
    // Column by column storage puts row 0, column 1 at a[3].
    const auto A = [&](int row, int col) { return a[col * 3 + row]; };
    double as[3][3];  // A·Σ
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            as[i][j] = A(i, 0) * sig[0][j] + A(i, 1) * sig[1][j] + A(i, 2) * sig[2][j];
    const auto term = [&](int i, int j) {
        return static_cast<float>(as[i][0] * A(j, 0) + as[i][1] * A(j, 1) + as[i][2] * A(j, 2));
    };
    // The product is symmetric again, so only its upper triangle is computed. An A that doubles
    // all lengths multiplies each value by 4.
    return {term(0, 0), term(0, 1), term(0, 2), term(1, 1), term(1, 2), term(2, 2)};
}

std::string load_cancelled_text() {
    return sys::tr("Chargement annulé.", "Load cancelled.");
}

std::expected<SplatScene, std::string> load_splat_file(const std::filesystem::path& path, std::size_t budget,
                                                       const std::atomic<bool>* cancel) {
    auto file = sys::platform::FileBytes::open(path.string());
    if (!file)
        return std::unexpected(
            sys::binio::open_failure(file.error() == EINVAL ? sys::binio::kNotRegular : file.error()));
    std::string ext;
    const std::string raw = path.filename().extension().string();
    // Needs more than the dot itself. Lowering ASCII letters lets ".PLY" match "ply"; an extension
    // that is not valid UTF-8 stays empty and ends in the unsupported format message.
    if (raw.size() > 1 && sys::base::valid_utf8(raw)) {
        ext = raw.substr(1);
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    SplatScene s;
    s.path = path;
    try {
        Result r = ext == "splat" ? read_splat(file->bytes(), budget, cancel, std::move(s))
                   : ext == "ply" ? read_ply(file->bytes(), budget, cancel, std::move(s))
                                  : fail("Format non géré (attendu : .ply 3DGS ou .splat).",
                                         "Unsupported format (expected a 3DGS .ply or a .splat).");
        // Tested before the result is looked at, because a cancelled decode can look like a
        // success with zeroed entries. A flag raised after decoding has finished also discards the
        // scene.
        if (cancel && cancel->load()) return std::unexpected(load_cancelled_text());
        // Both readers refuse a file without gaussians, so an empty scene here means that all the
        // kept ones were dropped.
        if (r && r->size() == 0)
            return fail("Aucune gaussienne aux valeurs finies dans le fichier.",
                        "No gaussian with finite values in the file.");
        return r;
    } catch (const std::bad_alloc&) {
        // The lists are sized from the file's own count, so a large file can exhaust memory or
        // exceed a vector's maximum size; both cases give the same message.
        return std::unexpected(sys::binio::memory_failure(path));
    } catch (const std::length_error&) {
        return std::unexpected(sys::binio::memory_failure(path));
    }
}

}  // namespace scene3d::splat
