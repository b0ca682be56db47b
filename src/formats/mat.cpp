#include "formats/mat.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "formats/zip.hpp"
#include "lang.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"

namespace mat {

namespace {

using binio::fits;
using binio::le32;

constexpr std::uint32_t miMATRIX = 14;
constexpr std::uint32_t miCOMPRESSED = 15;

std::string no_channel_text() {
    return tarsk::tr("Aucun canal exploitable dans le fichier MAT.", "No usable channel in the MAT file.");
}

struct Sub {
    std::uint32_t type = 0;
    std::string_view data;
    bool small = false;
};

// The subelement at `pos` of a matrix, advancing `pos`; nothing when it does not fit.
std::optional<Sub> next_sub(std::string_view m, std::size_t& pos) {
    if (!fits(m.size(), pos, 4)) return std::nullopt;
    const std::uint32_t first = le32(m, pos);
    Sub s;
    if (first > 0xFFFF) {
        const std::uint32_t size = first >> 16;
        s.type = first & 0xFFFF;
        s.small = true;
        if (!fits(m.size(), pos + 4, size)) return std::nullopt;
        s.data = m.substr(pos + 4, size);
        pos += 8;
        return s;
    }
    if (!fits(m.size(), pos, 8)) return std::nullopt;
    const std::uint32_t size = le32(m, pos + 4);
    s.type = first;
    if (!fits(m.size(), pos + 8, size)) return std::nullopt;
    s.data = m.substr(pos + 8, size);
    pos += 8 + ((std::uint64_t{size} + 7) & ~std::uint64_t{7});
    return s;
}

template <class T>
void read_as(std::string_view d, std::vector<double>& out) {
    const std::size_t n = d.size() / sizeof(T);
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, d.data() + i * sizeof(T), sizeof(T));
        out[i] = static_cast<double>(v);
    }
}

bool read_real(const Sub& s, std::vector<double>& out) {
    switch (s.type) {
        case 1:
            read_as<std::int8_t>(s.data, out);
            return true;
        case 2:
            read_as<std::uint8_t>(s.data, out);
            return true;
        case 3:
            read_as<std::int16_t>(s.data, out);
            return true;
        case 4:
            read_as<std::uint16_t>(s.data, out);
            return true;
        case 5:
            read_as<std::int32_t>(s.data, out);
            return true;
        case 6:
            read_as<std::uint32_t>(s.data, out);
            return true;
        case 7:
            read_as<float>(s.data, out);
            return true;
        case 9:
            read_as<double>(s.data, out);
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<MatVariable> read_matrix(std::string_view m) {
    std::size_t pos = 0;
    const auto flags = next_sub(m, pos);
    if (!flags || flags->data.empty()) return std::nullopt;
    const auto cls = static_cast<unsigned char>(flags->data[0]);
    if (cls < 6 || cls > 15) return std::nullopt;
    const auto dims = next_sub(m, pos);
    if (!dims) return std::nullopt;
    const auto name = next_sub(m, pos);
    if (!name) return std::nullopt;
    const auto real = next_sub(m, pos);
    if (!real) return std::nullopt;

    if (dims->data.size() / 4 != 2) return std::nullopt;
    const auto d0 = static_cast<std::int32_t>(le32(dims->data, 0));
    const auto d1 = static_cast<std::int32_t>(le32(dims->data, 4));
    if (d0 <= 0 || d1 <= 0) return std::nullopt;
    std::string_view raw_name = name->data;
    while (!raw_name.empty() && raw_name.back() == '\0') raw_name.remove_suffix(1);
    MatVariable v;
    v.name = std::string(base::trim(binio::utf8_lossy(raw_name)));
    if (v.name.empty()) return std::nullopt;
    std::vector<double> all;
    if (!read_real(*real, all)) return std::nullopt;
    const std::uint64_t rows = static_cast<std::uint64_t>(d0), cols = static_cast<std::uint64_t>(d1);
    if (all.size() != rows * cols) return std::nullopt;
    if (cols == 2) {
        v.times.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(rows));
        v.values.assign(all.begin() + static_cast<std::ptrdiff_t>(rows), all.end());
    } else if (rows == 2) {
        v.times.resize(cols);
        v.values.resize(cols);
        for (std::size_t i = 0; i < cols; ++i) {
            v.times[i] = all[2 * i];
            v.values[i] = all[2 * i + 1];
        }
    } else {
        return std::nullopt;
    }
    return v;
}

std::expected<std::vector<MatVariable>, std::string> read_mat_file(std::string_view b) {
    using tarsk::tr;
    if (b.size() < 128)
        return std::unexpected(std::string(tr("Fichier MAT tronqué.", "Truncated MAT file.")));
    if (b[126] != 'I' || b[127] != 'M')
        return std::unexpected(std::string(tr("Fichier MAT non reconnu (pas little-endian v5).",
                                              "Unrecognised MAT file (not little-endian v5).")));
    std::vector<MatVariable> vars;
    std::uint64_t off = 128;
    std::string inflated;
    while (fits(b.size(), off, 8)) {
        const auto p = static_cast<std::size_t>(off);
        const std::uint32_t type = le32(b, p);
        const std::uint32_t size = le32(b, p + 4);
        if (!fits(b.size(), off + 8, size)) break;
        const std::string_view data = b.substr(p + 8, size);
        if (type == miMATRIX) {
            if (auto v = read_matrix(data)) vars.push_back(std::move(*v));
        } else if (type == miCOMPRESSED) {
            if (!zip::inflate_zlib(data, inflated) && inflated.size() >= 8 && le32(inflated, 0) == miMATRIX &&
                fits(inflated.size(), 8, le32(inflated, 4))) {
                if (auto v = read_matrix(std::string_view(inflated).substr(8, le32(inflated, 4))))
                    vars.push_back(std::move(*v));
            }
        }
        // A compressed element is followed by the next one at its exact size.
        off +=
            8 + (type == miCOMPRESSED ? std::uint64_t{size} : (std::uint64_t{size} + 7) & ~std::uint64_t{7});
    }
    if (vars.empty()) return std::unexpected(no_channel_text());
    return vars;
}

ImportResult mat_to_session(const std::string& path, std::vector<MatVariable> vars) {
    double t0 = std::numeric_limits<double>::infinity();
    for (const MatVariable& v : vars)
        if (!v.times.empty() && !std::isnan(v.times[0])) t0 = std::min(t0, v.times[0]);
    if (!std::isfinite(t0))
        return std::unexpected(std::string(tarsk::tr("Aucun échantillon horodaté dans le fichier MAT.",
                                                     "No time-stamped sample in the MAT file.")));
    Recording rec;
    rec.source = path;
    double end = 0.0;
    for (MatVariable& v : vars) {
        const std::size_t n = std::min(v.times.size(), v.values.size());
        std::vector<double> times, values;
        times.reserve(n);
        values.reserve(n);
        double last = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < n; ++i) {
            const double t = v.times[i] - t0;
            if (!std::isfinite(t) || !(t > last)) continue;
            last = t;
            times.push_back(t);
            values.push_back(v.values[i]);
        }
        if (times.empty()) continue;
        end = std::max(end, times.back());
        Channel ch;
        ch.name = std::move(v.name);
        ch.values = std::move(values);
        ch.times = std::move(times);
        rec.channels.push_back(std::move(ch));
    }
    if (rec.channels.empty()) return std::unexpected(no_channel_text());
    rec.time = {0.0, std::max(end, 1e-6)};
    return rec;
}

ImportResult open_mat_file(const std::string& path) {
    auto bytes = binio::read_file(path);
    if (!bytes) return std::unexpected(binio::open_failure(bytes.error()));
    auto vars = read_mat_file(*bytes);
    if (!vars) return std::unexpected(std::move(vars.error()));
    return mat_to_session(path, std::move(*vars));
}

ImportResult parse_mat_zip(std::string_view archive, const std::string& path) {
    const std::string none =
        tarsk::tr("Aucun fichier .mat lisible dans ce zip.", "No readable .mat file in this zip.");
    auto dir = zip::read_central_directory(archive);
    if (!dir) return std::unexpected(none);
    for (const zip::ZipEntry& e : *dir) {
        if (!base::lower(e.name).ends_with(".mat")) continue;
        auto member = zip::read_member(archive, e);
        if (!member) return std::unexpected(std::move(member.error()));
        auto vars = read_mat_file(*member);
        if (!vars) return std::unexpected(std::move(vars.error()));
        return mat_to_session(path, std::move(*vars));
    }
    return std::unexpected(none);
}

ImportResult read_mat_zip(const std::string& path) {
    auto bytes = binio::read_file(path);
    if (!bytes) return std::unexpected(binio::open_failure(bytes.error()));
    return parse_mat_zip(*bytes, path);
}

}  // namespace mat
