/*
 * Turns an OBJ file and its material libraries into one vertex list, one index list and a set of
 * RGBA images, ready to be drawn in parts. The file is checked and its triangles counted first,
 * then it is streamed to tinyobj through a filter that rewrites lines the parser would misread.
 * The parsed shapes are cut by material into objects with merged vertices, and those are joined
 * into the model with textures, missing normals and a centre. The cancel flag is polled at each
 * stage, and names written in the model are only opened inside its own folder.
 */
#include "scene3d/mesh.hpp"

#include <fmt/format.h>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "scene3d/splat.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/png_check.hpp"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include "stb/stb_image.h"
#include "stb/stb_image_resize.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace scene3d::mesh {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBuffer = 8192;

// One object as the mesh is built from it: its own vertices (one per distinct corner), its
// triangles, and its material number (-1: none).
struct ObjObject {
    // Three floats per vertex for positions and normals, two for texcoords. Normals and texcoords
    // are either complete or empty, because add_objects fills them only when every corner has one.
    std::vector<float> positions, normals, texcoords;
    std::vector<std::uint32_t> indices;
    int material = -1;
};

struct ObjMaterial {
    // Empty when the material has no Kd line, which load_obj turns into its default grey.
    std::optional<std::array<float, 3>> diffuse;
    std::string texture;
};

struct ObjFile {
    std::vector<ObjObject> objects;
    std::vector<ObjMaterial> materials;
    // Counted over all positions in the file, whether or not a face uses them.
    std::size_t dropped_vertices = 0;
    std::vector<sys::Bilingual> notes;  // names skipped
};

// A file name written inside a model that must stay a local file: no URL.
bool looks_like_url(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

// A name written in the model's files as a path inside the model's folder, once `..` and links
// are resolved; none when it leads elsewhere (an absolute name, `../`, a link out).
std::optional<fs::path> inside_folder(const fs::path& base, const std::string& name) {
    std::error_code ec;
    const fs::path root = fs::canonical(base, ec);
    if (ec) return std::nullopt;
    // Joining an absolute name to root gives that absolute name alone, so it fails the test below
    // like any other outside path. The weak form accepts a file that does not exist, which
    // read_local_file then turns down.
    const fs::path p = fs::weakly_canonical(root / fs::path(name), ec);
    if (ec) return std::nullopt;
    const fs::path rel = p.lexically_relative(root);
    // The first component is compared, not the text's first characters: from /m/car the name
    // ../x.png gives ../x.png and is refused, while a file called ..x.png inside the folder
    // passes.
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return p;
}

// The bytes of a regular file named inside the model, at most `cap` of them. A name outside the
// model's folder is never opened; `notes` gets a line naming it.
std::optional<std::string> read_local_file(const fs::path& base, const std::string& name, std::size_t cap,
                                           std::vector<sys::Bilingual>& notes) {
    // Empty names and URLs are passed over without a note; only a name that leads out of the
    // folder gets one.
    if (name.empty() || looks_like_url(name)) return std::nullopt;
    const auto p = inside_folder(base, name);
    if (!p) {
        notes.push_back(sys::in_both([&] {
            return fmt::format(fmt::runtime(sys::tr("texture hors du dossier du modèle ignorée : {}",
                                                    "texture outside the model's folder skipped: {}")),
                               name);
        }));
        return std::nullopt;
    }
    std::error_code ec;
    // A folder, pipe or device is turned down here, before anything is opened.
    if (!fs::is_regular_file(*p, ec)) return std::nullopt;
    auto bytes = sys::platform::read_file(*p, cap);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Material libraries opened beside the OBJ file; records which materials give a diffuse colour
// (the loader fills an absent one with black).
class LibraryReader : public tinyobj::MaterialReader {
  public:
    LibraryReader(fs::path base, std::size_t cap, std::vector<sys::Bilingual>& notes)
        : base_(std::move(base)), cap_(cap), notes_(notes) {}
    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warn, std::string* err) override {
        const auto text = read_local_file(base_, name, cap_, notes_);
        if (!text) {
            if (err) *err += fmt::format("material library {} not read\n", name);
            return false;
        }
        // Materials from an earlier library may already be in the list, so the new ones start at
        // this index, while the Kd flags gathered below start at 0.
        const std::size_t before = materials->size();
        std::istringstream in(*text);
        tinyobj::LoadMtl(names, materials, &in, warn, err);
        // Which of the new materials have a Kd line, in the order they were declared.
        std::vector<bool> kd;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            const std::string_view t = sys::base::trim(line);
            // The keyword must end the line or be followed by a blank, so "Kd 1 0 0" matches and
            // "Kdx" does not.
            const auto keyword = [&](std::string_view k) {
                return t.starts_with(k) &&
                       (t.size() == k.size() || t[k.size()] == ' ' || t[k.size()] == '\t');
            };
            if (keyword("newmtl"))
                kd.push_back(false);
            else if (keyword("Kd") && !kd.empty())
                kd.back() = true;
        }
        // One flag is added per new material, which keeps has_kd_ on the same numbering as the
        // loader's list. With 2 materials already present and 3 new ones, materials 2 to 4 read
        // flags 0 to 2; a material without a flag counts as having no Kd.
        for (std::size_t i = before; i < materials->size(); ++i)
            has_kd_.push_back(i - before < kd.size() && kd[i - before]);
        return true;
    }
    bool has_kd(std::size_t i) const { return i < has_kd_.size() && has_kd_[i]; }

  private:
    fs::path base_;
    std::size_t cap_;
    // A reference to the caller's list, which must outlive the reader.
    std::vector<sys::Bilingual>& notes_;
    std::vector<bool> has_kd_;
};

fs::path base_folder(const fs::path& path) {
    // A bare file name has an empty parent, and an empty path cannot be made canonical, so the
    // current folder is named explicitly.
    const fs::path p = path.parent_path();
    return p.empty() ? fs::path(".") : p;
}

// The three indices of a corner; n and t are -1 when the corner has no usable normal or texture
// coordinate.
struct CornerKey {
    int v, n, t;
    bool operator==(const CornerKey&) const = default;
};
struct CornerHash {
    std::size_t operator()(const CornerKey& k) const {
        // Each index goes through a 32-bit unsigned type first, so that -1 fills only its own half
        // of the word instead of spreading its sign over the other. The shift then folds high bits
        // into the low ones.
        const std::uint64_t h =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.v)) * 0x9E3779B97F4A7C15ull) ^
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.n)) << 32 |
             static_cast<std::uint32_t>(k.t));
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

bool cancelled(const std::atomic<bool>* cancel) {
    // A null pointer means the load cannot be cancelled. Relaxed order is enough, since the flag
    // announces no other data.
    return cancel && cancel->load(std::memory_order_relaxed);
}

using Corner2 = std::array<double, 2>;

double cross2(const Corner2& a, const Corner2& b, const Corner2& c) {
    // Twice the signed area of the triangle, positive for a left turn: (0,0), (1,0), (0,1) gives
    // 1.
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Triangles (corner numbers) of one polygon: ear clipping on the plane of its Newell normal up to
// kEarCorners corners, a fan beyond.
void triangulate(const std::vector<std::array<float, 3>>& p, std::vector<std::uint32_t>& out) {
    const std::size_t n = p.size();
    const auto fan = [&](const std::vector<std::uint32_t>& ring) {
        for (std::size_t i = 1; i + 1 < ring.size(); ++i)
            out.insert(out.end(), {ring[0], ring[i], ring[i + 1]});
    };
    std::vector<std::uint32_t> ring(n);
    for (std::size_t i = 0; i < n; ++i) ring[i] = static_cast<std::uint32_t>(i);
    // Clipping can cost on the order of n cubed, since each cut may try every corner against every
    // other, hence the limit on the corner count. A triangle needs no search.
    if (n == 3 || n > kEarCorners) return fan(ring);
    double normal[3] = {0, 0, 0};
    // Summing over all edges gives a usable normal for concave or slightly bent polygons too,
    // where the cross product at one corner could point the wrong way or vanish.
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % n];
        normal[0] += (static_cast<double>(a[1]) - b[1]) * (static_cast<double>(a[2]) + b[2]);
        normal[1] += (static_cast<double>(a[2]) - b[2]) * (static_cast<double>(a[0]) + b[0]);
        normal[2] += (static_cast<double>(a[0]) - b[0]) * (static_cast<double>(a[1]) + b[1]);
    }
    // The axis with the largest normal component is dropped, so the polygon is projected where it
    // appears largest and is not seen edge-on.
    int drop = 2;
    if (std::abs(normal[0]) >= std::abs(normal[1]) && std::abs(normal[0]) >= std::abs(normal[2]))
        drop = 0;
    else if (std::abs(normal[1]) >= std::abs(normal[2]))
        drop = 1;
    // Taking the two remaining axes in cyclic order (2 gives 0 and 1, 1 gives 2 and 0) keeps the
    // handedness, so the projected outline turns the way the sign of normal[drop] says.
    const int u = (drop + 1) % 3, v = (drop + 2) % 3;
    const double turn = normal[drop] < 0 ? -1.0 : 1.0;  // counter-clockwise seen along the normal
    std::vector<Corner2> q(n);
    for (std::size_t i = 0; i < n; ++i) q[i] = {p[i][u], p[i][v]};
    while (ring.size() > 3) {
        const std::size_t m = ring.size();
        bool clipped = false;
        // From the second corner on, so a convex polygon is cut as a fan from its first.
        for (std::size_t j = 0; j < m && !clipped; ++j) {
            // Corner i is the tip to cut, starting at 1. A square 0,1,2,3 loses corner 1 as
            // triangle 0,1,2, and the remaining ring gives 0,2,3.
            const std::size_t i = (j + 1) % m;
            const std::uint32_t a = ring[j], b = ring[i], c = ring[(i + 1) % m];
            if (turn * cross2(q[a], q[b], q[c]) <= 0) continue;  // reflex or flat
            bool inside = false;
            for (std::uint32_t k : ring) {
                if (k == a || k == b || k == c) continue;
                // A corner lying exactly on the candidate's edge also blocks it, because the tests
                // accept zero.
                if (turn * cross2(q[a], q[b], q[k]) >= 0 && turn * cross2(q[b], q[c], q[k]) >= 0 &&
                    turn * cross2(q[c], q[a], q[k]) >= 0) {
                    inside = true;
                    break;
                }
            }
            if (inside) continue;
            out.insert(out.end(), {a, b, c});
            // Only the tip leaves the ring. The erase shifts later entries, which is harmless
            // because the scan restarts from the first corner after a cut.
            ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
        }
        // Triangles already cut are kept and only the remaining ring is fanned, so the total stays
        // n - 2 even here.
        if (!clipped) return fan(ring);  // degenerate outline
    }
    fan(ring);
}

// The loader's shapes cut into objects at every change of material, each polygon triangulated,
// each corner one vertex (shared by the corners that combine the same position, normal and
// texture coordinate). Faces with a position that is not finite or an index out of range are
// left out.
bool add_objects(const tinyobj::attrib_t& a, const tinyobj::shape_t& shape, std::vector<ObjObject>& out,
                 const std::vector<bool>& finite, const std::atomic<bool>* cancel) {
    const auto& m = shape.mesh;
    const std::size_t nv = a.vertices.size() / 3, nn = a.normals.size() / 3, nt = a.texcoords.size() / 2;
    // Position in the shape's flat index list, where the corners of all faces lie end to end. It
    // runs on across objects and must not be reset between them.
    std::size_t corner = 0;
    std::size_t face = 0;
    std::vector<std::array<float, 3>> polygon;
    std::vector<std::uint32_t> triangles;
    std::vector<std::uint32_t> local;
    while (face < m.num_face_vertices.size()) {
        const int material = face < m.material_ids.size() ? m.material_ids[face] : -1;
        ObjObject o;
        o.material = material;
        std::unordered_map<CornerKey, std::uint32_t, CornerHash> seen;
        std::vector<CornerKey> corners;
        bool all_normals = true, all_uvs = true;
        for (; face < m.num_face_vertices.size(); ++face) {
            // Polled once every 4096 faces to keep the check cheap.
            if (face % 4096 == 0 && cancelled(cancel)) return false;
            const int fm = face < m.material_ids.size() ? m.material_ids[face] : -1;
            // Leaves face and corner untouched, so the next object starts with this very face. The
            // first face of an object matches its own material, so every round moves forward.
            if (fm != material) break;
            const std::size_t count = m.num_face_vertices[face];
            const std::size_t first = corner;
            // Advanced before any reason to skip the face; otherwise each later face would read
            // the corners of its predecessor.
            corner += count;
            // Points and lines are not triangles: only whole polygons with known positions.
            if (count < 3 || corner > m.indices.size()) continue;
            bool ok = true;
            for (std::size_t k = first; k < corner && ok; ++k) {
                const int v = m.indices[k].vertex_index;
                // The range test comes first, since finite is indexed by the same number.
                ok = v >= 0 && static_cast<std::size_t>(v) < nv && finite[static_cast<std::size_t>(v)];
            }
            if (!ok) continue;
            polygon.clear();
            local.clear();
            for (std::size_t k = first; k < corner; ++k) {
                const auto& ix = m.indices[k];
                const auto v = static_cast<std::size_t>(ix.vertex_index);
                polygon.push_back({a.vertices[3 * v], a.vertices[3 * v + 1], a.vertices[3 * v + 2]});
                // A bad normal or texture index does not cost the face: it becomes -1 and the
                // corner is treated as having none.
                const int n = ix.normal_index >= 0 && static_cast<std::size_t>(ix.normal_index) < nn
                                  ? ix.normal_index
                                  : -1;
                const int t = ix.texcoord_index >= 0 && static_cast<std::size_t>(ix.texcoord_index) < nt
                                  ? ix.texcoord_index
                                  : -1;
                // One corner without a normal clears the flag for the whole object, and load_obj
                // then computes normals for all its vertices.
                all_normals &= n >= 0;
                all_uvs &= t >= 0;
                // A known combination returns its earlier number. Two quads sharing an edge with
                // identical indices make 8 corners but 6 vertices.
                auto [it, inserted] = seen.try_emplace(CornerKey{ix.vertex_index, n, t},
                                                       static_cast<std::uint32_t>(corners.size()));
                if (inserted) corners.push_back({ix.vertex_index, n, t});
                local.push_back(it->second);
            }
            triangles.clear();
            triangulate(polygon, triangles);
            // triangulate answers in corner numbers of this polygon; local turns them into vertex
            // numbers of the object.
            for (std::uint32_t c : triangles) o.indices.push_back(local[c]);
        }
        o.positions.reserve(corners.size() * 3);
        for (const CornerKey& c : corners)
            for (int k = 0; k < 3; ++k) o.positions.push_back(a.vertices[3 * c.v + k]);
        // Written for all vertices or for none, so that the array can be indexed by vertex number.
        if (all_normals)
            for (const CornerKey& c : corners)
                for (int k = 0; k < 3; ++k) o.normals.push_back(a.normals[3 * c.n + k]);
        if (all_uvs)
            for (const CornerKey& c : corners)
                for (int k = 0; k < 2; ++k) o.texcoords.push_back(a.texcoords[2 * c.t + k]);
        // An object whose faces were all skipped is still added, with empty lists; load_obj makes
        // no part for it.
        out.push_back(std::move(o));
    }
    return true;
}

// The OBJ file through an 8 KiB buffer, line by line; the stream ends early once the load is
// cancelled. The loader counts a face's corners in a byte, so a face of more corners than that
// is handed to it as the fan of its triangles (faces beyond kMaxFaceCorners are left out).
class ObjLines : public std::streambuf {
  public:
    // A failed open is not reported here: the caller must ask is_open.
    ObjLines(const fs::path& path, const std::atomic<bool>* cancel)
        : file_(std::fopen(path.c_str(), "rb")), cancel_(cancel), raw_(kReadBuffer) {}
    ~ObjLines() override {
        if (file_) std::fclose(file_);
    }
    ObjLines(const ObjLines&) = delete;
    ObjLines& operator=(const ObjLines&) = delete;
    bool is_open() const { return file_ != nullptr; }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        out_.clear();
        // A line is rewritten as a whole before the reader sees any of it, so out_ holds the
        // output of one input line at a time.
        while (out_.empty()) {
            if (!file_ || cancelled(cancel_)) return traits_type::eof();
            std::string line;
            if (!next_line(line)) return traits_type::eof();
            emit(line);
        }
        // The get area points straight into out_, which must therefore stay unchanged until the
        // reader has consumed it.
        setg(out_.data(), out_.data(), out_.data() + out_.size());
        return traits_type::to_int_type(*gptr());
    }

  private:
    // One line with its line feed (the last one may have none); false at the end of the file.
    bool next_line(std::string& line) {
        while (true) {
            if (at_ == got_) {
                got_ = std::fread(raw_.data(), 1, raw_.size(), file_);
                at_ = 0;
                // At the end of the file a last line without a line feed is still handed over
                // once; the next call finds nothing and returns false.
                if (got_ == 0) return !line.empty();
            }
            const char* start = raw_.data() + at_;
            const auto* lf = static_cast<const char*>(std::memchr(start, '\n', got_ - at_));
            // The line feed is taken along, so lines stay separated in the output. Without one in
            // the buffer, the rest is kept and the next block is read.
            const std::size_t take = lf ? static_cast<std::size_t>(lf - start) + 1 : got_ - at_;
            line.append(start, take);
            at_ += take;
            if (lf) return true;
            // Checked between blocks, so that even an endless line without a line feed can be
            // given up.
            if (cancelled(cancel_)) return false;
        }
    }
    // A word of a position ("nan", "inf", "infinity", any case, signed or not), which the loader
    // would read as 0.
    static bool non_finite_word(std::string_view w) {
        if (!w.empty() && (w[0] == '+' || w[0] == '-')) w.remove_prefix(1);
        const std::string lower = sys::binio::ascii_lower(w);
        // The prefix test also takes forms such as nan(1).
        return lower == "inf" || lower == "infinity" || lower.starts_with("nan");
    }
    // A vertex line's coordinates that are such words become a number beyond a float, which the
    // loader reads as infinite: the vertex is then dropped and counted as any non-finite one.
    static std::string mark_non_finite(const std::string& line, std::size_t i) {
        // Copies the indent and the letter v itself; the loop then copies the blanks unchanged and
        // looks at each word.
        std::string out = line.substr(0, i + 1);
        int coordinate = 0;
        for (std::size_t k = i + 1; k < line.size();) {
            const std::size_t from = k;
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            out.append(line, from, k - from);
            const std::size_t word = k;
            while (k < line.size() && !std::isspace(static_cast<unsigned char>(line[k]))) ++k;
            const std::string_view w(line.data() + word, k - word);
            // No word is left, only the line ending or nothing, which is copied as it stands.
            if (w.empty()) {
                out.append(line, k, std::string::npos);
                break;
            }
            // Only the first three words are coordinates; later values on the line pass unchanged.
            // "v 1 nan 3" becomes "v 1 1e999 3".
            out += coordinate++ < 3 && non_finite_word(w) ? std::string_view("1e999") : w;
        }
        return out;
    }
    void emit(const std::string& line) {
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // The blank after v keeps vn and vt lines out of this rewrite.
        if (i + 1 < line.size() && line[i] == 'v' && (line[i + 1] == ' ' || line[i + 1] == '\t')) {
            out_ = mark_non_finite(line, i);
            return;
        }
        const bool face =
            i + 1 < line.size() && line[i] == 'f' && (line[i + 1] == ' ' || line[i + 1] == '\t');
        // A cheap way past the splitting: 256 corners need at least 256 characters and 256
        // separators besides the f, more than the 510 tested here, so a shorter line cannot exceed
        // the byte count.
        if (!face || line.size() < 2 * kByteCorners) {
            out_ = line;
            return;
        }
        std::vector<std::string_view> corners;
        const std::string_view text(line);
        for (std::size_t k = i + 1; k < text.size();) {
            while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
            const std::size_t from = k;
            while (k < text.size() && !std::isspace(static_cast<unsigned char>(text[k]))) ++k;
            if (k > from) corners.push_back(text.substr(from, k - from));
        }
        if (corners.size() <= kByteCorners) {
            out_ = line;
            return;
        }
        if (corners.size() > kMaxFaceCorners) {
            // The lone line feed puts a blank line in place of the face.
            out_.push_back('\n');  // left out
            return;
        }
        // Corners c and c + 1 are joined to the first, so 256 corners give 254 lines. The corner
        // texts are copied as written, and relative indices keep their meaning because no vertex
        // line comes between.
        for (std::size_t c = 1; c + 1 < corners.size(); ++c) {
            out_ += "f ";
            out_ += corners[0];
            out_ += ' ';
            out_ += corners[c];
            out_ += ' ';
            out_ += corners[c + 1];
            out_ += '\n';
        }
    }

    static constexpr std::size_t kByteCorners = 255;
    // Owned and closed by the destructor, which is why copying is disabled.
    std::FILE* file_;
    const std::atomic<bool>* cancel_;
    std::vector<char> raw_;
    std::size_t at_ = 0, got_ = 0;
    std::string out_;
};

// The triangles the file's faces make, counted on one pass over its bytes; none when it cannot
// be read (the loader then says why).
std::uint64_t count_triangles(const fs::path& path, const std::atomic<bool>* cancel) {
    // unique_ptr calls fclose only on a non-null pointer, so a failed open needs no cleanup.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return 0;
    // The state lives outside the read loop, so a line or word cut by the end of a buffer is
    // continued in the next one.
    enum class At { LineStart, AfterF, Face, Other } at = At::LineStart;
    std::uint64_t triangles = 0, words = 0;
    bool in_word = false;
    const auto end_face = [&] {
        // A face of n words makes n - 2 triangles: "f 1 2 3 4" adds 2, and fewer than three words
        // add none. Faces that are later left out for a bad index are counted too.
        if (at == At::Face) triangles += words >= 3 ? words - 2 : 0;
        at = At::LineStart, words = 0, in_word = false;
    };
    std::vector<char> buffer(std::size_t{1} << 20);
    while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
        // Zero passes the caller's limit, so the caller must test the flag right after the count.
        if (cancelled(cancel)) return 0;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                end_face();
                continue;
            }
            // The carriage return counts as blank, otherwise a Windows line ending after a space
            // would add a word.
            const bool blank = c == ' ' || c == '\t' || c == '\r';
            switch (at) {
                case At::LineStart:
                    // Leading blanks leave the state alone, so an indented face is still
                    // recognised.
                    if (!blank) at = c == 'f' ? At::AfterF : At::Other;
                    break;
                case At::AfterF:
                    // Only a blank after the f makes it a face; any other word starting with f is
                    // passed over to the end of the line.
                    at = blank ? At::Face : At::Other;
                    break;
                case At::Face:
                    // A word is counted at its first character only.
                    if (!blank && !in_word) ++words;
                    in_word = !blank;
                    break;
                case At::Other:
                    break;
            }
        }
    }
    // The last line may lack a line feed, and its face would otherwise be missed.
    end_face();
    return triangles;
}

std::expected<ObjFile, std::string> load_obj_file(const fs::path& path, std::size_t mtl_cap,
                                                  const std::atomic<bool>* cancel) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) {
        const std::string why = ec ? sys::base::errno_text(ec.value())
                                : fs::is_directory(status)
                                    ? sys::base::errno_text(EISDIR)
                                    : std::string(sys::tr("pas un fichier ordinaire", "not a regular file"));
        return std::unexpected(fmt::format("OBJ : {}", why));
    }
    // Tested before the loader builds its arrays, so a model beyond the limit is refused without
    // the memory for it being taken.
    if (const std::uint64_t triangles = count_triangles(path, cancel); triangles > kMaxTriangles)
        return std::unexpected(
            fmt::format(fmt::runtime(sys::tr("OBJ : {} triangles, au-delà des {} qu'un modèle peut tenir.",
                                             "OBJ: {} triangles, more than the {} a model may hold.")),
                        triangles, kMaxTriangles));
    if (cancelled(cancel)) return std::unexpected(scene3d::splat::load_cancelled_text());
    // Cleared so that a value left by an earlier call is not reported; if the failed open sets
    // none, EIO stands in.
    errno = 0;
    ObjLines file(path, cancel);
    if (!file.is_open())
        return std::unexpected(fmt::format("OBJ : {}", sys::base::errno_text(errno ? errno : EIO)));
    std::istream in(&file);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    ObjFile f;
    // The reader writes into f.notes, so f has to stay in place while the loader runs.
    LibraryReader libraries(base_folder(path), mtl_cap, f.notes);
    // Polygons are triangulated here, in linear time.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &libraries, false))
        return std::unexpected(fmt::format("OBJ : {}", sys::base::trim(err.empty() ? warn : err)));
    // A cancelled stream looks to the loader like an ordinary end of file, so its success may
    // cover only half the model. Without this check that part would pass as a whole mesh.
    if (cancelled(cancel)) return std::unexpected(scene3d::splat::load_cancelled_text());
    std::vector<bool> finite(attrib.vertices.size() / 3);
    for (std::size_t v = 0; v < finite.size(); ++v) {
        finite[v] = std::isfinite(attrib.vertices[3 * v]) && std::isfinite(attrib.vertices[3 * v + 1]) &&
                    std::isfinite(attrib.vertices[3 * v + 2]);
        // Adds 1 for each position with a coordinate that is infinite or not a number.
        f.dropped_vertices += !finite[v];
    }
    for (const auto& s : shapes)
        if (!add_objects(attrib, s, f.objects, finite, cancel))
            return std::unexpected(scene3d::splat::load_cancelled_text());
    // The loader's order is kept, because the material numbers on the faces index this list.
    for (std::size_t i = 0; i < materials.size(); ++i) {
        ObjMaterial m;
        if (libraries.has_kd(i))
            m.diffuse = {static_cast<float>(materials[i].diffuse[0]),
                         static_cast<float>(materials[i].diffuse[1]),
                         static_cast<float>(materials[i].diffuse[2])};
        m.texture = materials[i].diffuse_texname;
        f.materials.push_back(std::move(m));
    }
    return f;
}

// The texture of a material, decoded and capped, when it can be read and fits the budgets.
std::optional<MaterialImage> load_texture(const fs::path& base, const std::string& name,
                                          const ObjLimits& limits, std::uint64_t& bytes_left,
                                          std::vector<sys::Bilingual>& notes) {
    const auto file = read_local_file(base, name, limits.texture_file_bytes, notes);
    // stb_image takes the length as an int, so a larger file cannot be passed to it.
    if (!file || file->size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    const auto* data = reinterpret_cast<const stbi_uc*>(file->data());
    if (!sys::png::decodable(std::span(data, file->size()))) return std::nullopt;
    const int len = static_cast<int>(file->size());
    int w = 0, h = 0, channels = 0;
    // Reads only the header, so the size can be judged before any pixels are allocated.
    if (!stbi_info_from_memory(data, len, &w, &h, &channels) || w <= 0 || h <= 0) return std::nullopt;
    // Measured on the size in the file, not the capped one, because the image is decoded in full
    // before it is shrunk. The 64-bit product cannot overflow.
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > limits.decoded_pixels)
        return std::nullopt;
    const auto [cw, ch] = capped_texture_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    // The image and its copy on the GPU.
    const std::uint64_t kept = std::uint64_t{cw} * ch * 4;
    if (2 * kept > bytes_left) return std::nullopt;
    // Asks for 4 channels whatever the file holds, which matches the byte count computed above.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, len, &w, &h, &channels, 4),
                                                     stbi_image_free);
    if (!pixels) return std::nullopt;
    MaterialImage img{.width = cw, .height = ch};
    img.pixels.resize(kept);
    if (cw == static_cast<std::uint32_t>(w) && ch == static_cast<std::uint32_t>(h)) {
        std::copy_n(pixels.get(), kept, img.pixels.begin());
    } else if (!stbir_resize_uint8_generic(pixels.get(), w, h, 0, img.pixels.data(), static_cast<int>(cw),
                                           static_cast<int>(ch), 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                           STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR,
                                           nullptr)) {
        return std::nullopt;
    }
    // Charged only once the image is complete, so one that fails along the way uses up none of the
    // budget.
    bytes_left -= 2 * kept;
    return img;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> capped_texture_size(std::uint32_t w, std::uint32_t h) {
    const std::uint32_t side = std::max(w, h);
    if (side <= kMaxTextureSide) return {w, h};
    // One factor for both sides keeps the proportions, and the longer side comes down to about the
    // limit.
    const float f = static_cast<float>(kMaxTextureSide) / static_cast<float>(side);
    const auto scaled = [f](std::uint32_t v) {
        // Rounding down could erase the short side of a very thin image: at a factor of 0.5, 3
        // becomes 1, and 1 would become 0 but is held at 1.
        return std::max<std::uint32_t>(
            1, sys::base::saturating_cast<std::uint32_t>(std::floor(static_cast<float>(v) * f)));
    };
    return {scaled(w), scaled(h)};
}

MaterialImage colour_image(const std::array<float, 3>& rgb) {
    MaterialImage img{.width = 1, .height = 1, .pixels = {0, 0, 0, 255}};
    for (int c = 0; c < 3; ++c) {
        // clamp lets NaN through, and converting NaN to an integer is undefined, so it becomes 0
        // first.
        const float v = std::isnan(rgb[c]) ? 0.0f : std::clamp(rgb[c], 0.0f, 1.0f);
        // The fraction is cut off, not rounded: 0.7 gives 178.
        img.pixels[c] = static_cast<std::uint8_t>(v * 255.0f);
    }
    return img;
}

std::expected<MeshModel, std::string> load_obj(const fs::path& path, const ObjLimits& limits,
                                               const std::atomic<bool>* cancel) {
    auto file = load_obj_file(path, limits.mtl_bytes, cancel);
    if (!file) return std::unexpected(std::move(file.error()));
    MeshModel model;
    model.path = path;
    model.dropped_vertices = file->dropped_vertices;
    const fs::path base = base_folder(path);
    // One budget shared by all textures. load_texture lowers it, so an early large image can leave
    // later ones with their plain colour.
    std::uint64_t bytes_left = limits.texture_bytes;
    // Each texture file is decoded once, its image shared by every material naming it; a name
    // that gave no image is not tried again (another spelling of it is, with its own note), and
    // each of those materials keeps its own colour.
    std::map<fs::path, std::size_t> decoded;  // the file, made canonical → its image
    std::set<std::string> failed;             // names as written
    std::vector<std::size_t> image_of;        // material → image in `textures`
    for (const ObjMaterial& m : file->materials) {
        if (cancelled(cancel)) return std::unexpected(scene3d::splat::load_cancelled_text());
        if (!m.texture.empty() && !failed.contains(m.texture)) {
            std::error_code ec;
            // Two spellings such as a.png and ./a.png come to the same key and share one image.
            fs::path key = fs::weakly_canonical(base / fs::path(m.texture), ec);
            // When the path cannot be resolved on disk, the key is cleaned up as text only.
            if (ec) key = (base / fs::path(m.texture)).lexically_normal();
            auto it = decoded.find(key);
            if (it == decoded.end())
                if (auto img = load_texture(base, m.texture, limits, bytes_left, file->notes)) {
                    // The size before the push is the index the new image is about to take, so
                    // this line must come before the push.
                    it = decoded.emplace(key, model.textures.size()).first;
                    model.textures.push_back(std::move(*img));
                }
            if (it != decoded.end()) {
                image_of.push_back(it->second);
                continue;
            }
            failed.insert(m.texture);
        }
        // Each material adds exactly one entry, here or in the branch above, so image_of can be
        // indexed by material number.
        image_of.push_back(model.textures.size());
        model.textures.push_back(colour_image(m.diffuse.value_or(std::array{0.7f, 0.7f, 0.7f})));
    }
    // Without materials one grey pixel serves the whole mesh. It also keeps textures non-empty,
    // which the size() - 1 below relies on.
    if (model.textures.empty())
        model.textures.push_back({.width = 1, .height = 1, .pixels = {170, 170, 170, 255}});
    model.notes = std::move(file->notes);

    constexpr float inf = std::numeric_limits<float>::infinity();
    // Starts as an inverted box, so the first vertex sets both ends.
    std::array<float, 3> lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (ObjObject& o : file->objects) {
        const std::size_t base_vertex = model.vertices.size();
        const std::size_t first_index = model.indices.size();
        const std::size_t n = o.positions.size() / 3;
        // Indices are stored in 32 bits and shifted by base_vertex, so both totals are checked
        // before this object is added.
        if (base_vertex + n > std::numeric_limits<std::uint32_t>::max() ||
            first_index + o.indices.size() > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(fmt::format("OBJ : {}", sys::tr("trop de sommets", "too many vertices")));
        const bool normals = o.normals.size() == o.positions.size();
        const bool uvs = o.texcoords.size() / 2 == n && o.texcoords.size() % 2 == 0;
        for (std::size_t i = 0; i < n; ++i) {
            MeshVertex v;
            v.position = {o.positions[3 * i], o.positions[3 * i + 1], o.positions[3 * i + 2]};
            if (normals) v.normal = {o.normals[3 * i], o.normals[3 * i + 1], o.normals[3 * i + 2]};
            // OBJ measures v from the bottom of the image while the pixel rows start at the top,
            // so 0.25 becomes 0.75.
            if (uvs) v.uv = {o.texcoords[2 * i], 1.0f - o.texcoords[2 * i + 1]};
            for (int k = 0; k < 3; ++k) {
                if (v.position[k] < lo[k]) lo[k] = v.position[k];
                if (v.position[k] > hi[k]) hi[k] = v.position[k];
            }
            model.vertices.push_back(v);
        }
        // The object counts its vertices from 0; the offset moves them to their place in the
        // joined list.
        for (std::uint32_t ix : o.indices)
            model.indices.push_back(static_cast<std::uint32_t>(base_vertex) + ix);
        if (!normals) {
            // Taken after the vertices were appended, since growing the vector may move them.
            MeshVertex* vs = model.vertices.data() + base_vertex;
            for (std::size_t t = 0; t + 2 < o.indices.size(); t += 3) {
                const auto& p0 = vs[o.indices[t]].position;
                const auto& p1 = vs[o.indices[t + 1]].position;
                const auto& p2 = vs[o.indices[t + 2]].position;
                const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
                const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
                // The cross product is as long as twice the triangle's area, so adding it
                // unnormalised lets large triangles weigh more in the shared normal.
                const float f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]};
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 3; ++k) vs[o.indices[t + c]].normal[k] += f[k];
            }
            for (std::size_t i = 0; i < n; ++i) {
                auto& nm = vs[i].normal;
                // The lower bound avoids dividing by zero at a vertex whose triangles all have no
                // area.
                const float len = std::max(std::sqrt(nm[0] * nm[0] + nm[1] * nm[1] + nm[2] * nm[2]), 1e-9f);
                for (float& c : nm) c /= len;
            }
        }
        const std::size_t added = model.indices.size() - first_index;
        if (added > 0) {
            // An object without a material takes the last image in the list. A material number
            // past the end is held to the last material.
            std::size_t material = model.textures.size() - 1;
            if (o.material >= 0 && !image_of.empty())
                material = image_of[std::min<std::size_t>(static_cast<std::size_t>(o.material),
                                                          image_of.size() - 1)];
            // One draw range per object: first index, index count and image. An object without
            // triangles adds none.
            model.parts.push_back(
                {static_cast<std::uint32_t>(first_index), static_cast<std::uint32_t>(added), material});
        }
    }
    // Comes before the centre, because without any vertex the box would still be infinite.
    if (model.indices.empty())
        return std::unexpected(std::string(sys::tr("OBJ : aucun triangle.", "OBJ: no triangle.")));
    // The middle of the bounding box of the vertices in use, not their average, so dense areas do
    // not pull it.
    for (int k = 0; k < 3; ++k) model.centre[k] = (lo[k] + hi[k]) / 2;
    return model;
}

}  // namespace scene3d::mesh
