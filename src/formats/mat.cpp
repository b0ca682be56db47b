/*
 * Turns a little-endian level-5 MAT file, alone or inside a zip archive, into a recording.
 * read_mat_file walks the top-level elements, inflates compressed ones and hands each matrix to
 * read_matrix, which steps through its subelements with next_sub and splits a two-column or
 * two-row matrix into times and values. mat_to_session then moves the times to a common zero and
 * builds the channels. A sample budget shrinks with each variable kept and so bounds what is
 * decoded. An element cut short by the end of the file gives a note, or the error when no variable
 * was read.
 */
#include "formats/mat.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "formats/zip.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"

namespace formats::mat {

namespace {

using sys::binio::fits;
using sys::binio::le32;

// Data type codes of the level-5 format, found in the first word of an element's tag.
constexpr std::uint32_t miMATRIX = 14;
constexpr std::uint32_t miCOMPRESSED = 15;

// Shared by two failures: read_mat_file found no usable variable, or mat_to_session kept no sample
// of those it was given.
std::string no_channel_text() {
    return sys::tr("Aucun canal exploitable dans le fichier MAT.", "No usable channel in the MAT file.");
}

// One subelement of a matrix. `data` is a view into the bytes given to next_sub, so it must not
// outlive them; for a compressed variable those are the inflate buffer, which the next element
// reuses.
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
    // A nonzero upper half marks the short form, where size and type share one word and the data
    // sits in the four bytes after it. A first word of 0x00030001 means type 1 with 3 bytes at
    // `pos + 4`, and the whole subelement takes 8 bytes.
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
    // Data is padded to a multiple of 8: a size of 5 advances by 8 + 8 = 16. The sum is done in 64
    // bits, as a size near the top of 32 bits would wrap when 7 is added. Only the data itself was
    // checked to fit, so padding missing at the very end is accepted and `pos` may land past the
    // end, where the next call finds nothing.
    pos += 8 + ((std::uint64_t{size} + 7) & ~std::uint64_t{7});
    return s;
}

// Bytes of one element of a real part's type; 0 for a type that is not read.
std::size_t element_size(std::uint32_t type) {
    // These cases must stay in step with those of decode_real: read_matrix relies on 0 to turn a
    // type away before any buffer is made for it.
    switch (type) {
        case 1:
        case 2:
            return 1;
        case 3:
        case 4:
            return 2;
        case 5:
        case 6:
        case 7:
            return 4;
        case 9:
            return 8;
        default:
            return 0;
    }
}

// The `n` values of a real part of `type` at `p`, every `stride`-th one from `first` written to
// `out` in turn.
void decode_real(std::uint32_t type, const char* p, std::size_t first, std::size_t n, std::size_t stride,
                 double* out) {
    // The unnamed argument only carries the type T. memcpy is used because `p` need not be aligned
    // for T; it keeps the file's little-endian order, which must also be the host's. `n` bounds
    // the source index, not the number written: first 1, n 6 and stride 2 read values 1, 3 and 5
    // into out[0] to out[2].
    auto each = [&]<class T>(T) {
        for (std::size_t i = first, k = 0; i < n; i += stride, ++k) {
            T v;
            std::memcpy(&v, p + i * sizeof(T), sizeof(T));
            out[k] = static_cast<double>(v);
        }
    };
    switch (type) {
        case 1:
            return each(std::int8_t{});
        case 2:
            return each(std::uint8_t{});
        case 3:
            return each(std::int16_t{});
        case 4:
            return each(std::uint16_t{});
        case 5:
            return each(std::int32_t{});
        case 6:
            return each(std::uint32_t{});
        case 7:
            return each(float{});
        case 9:
            return each(double{});
        default:
            return;
    }
}

// The name of the variable whose matrix data starts `m`, when its first three subelements are
// there.
std::optional<std::string> matrix_name(std::string_view m) {
    // Array flags and dimensions come before the name, so both are stepped over; their content is
    // not checked, as only the name is wanted here.
    std::size_t pos = 0;
    if (!next_sub(m, pos) || !next_sub(m, pos)) return std::nullopt;
    const auto name = next_sub(m, pos);
    if (!name) return std::nullopt;
    std::string_view raw = name->data;
    while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
    // A name that is blank once NULs and spaces are gone counts as no name, the same rule as in
    // read_matrix.
    std::string text(sys::base::trim(sys::binio::utf8_lossy(raw)));
    if (text.empty()) return std::nullopt;
    return text;
}

// The name of the variable in the element at `off`, which the file cuts short: read from the
// bytes present, inflating the start of a compressed one.
std::optional<std::string> cut_element_name(std::string_view b, std::uint64_t off) {
    // Without all 8 bytes of the tag the type is not known in full, so no name is looked for.
    if (!fits(b.size(), off, 8)) return std::nullopt;
    const auto p = static_cast<std::size_t>(off);
    const std::uint32_t type = le32(b, p);
    const std::string_view rest = b.substr(p + 8);
    if (type == miMATRIX) return matrix_name(rest);
    if (type != miCOMPRESSED) return std::nullopt;
    // The inflate result is ignored because a stream cut short cannot finish; the bytes that did
    // come out are judged by their length instead. After the 8-byte tag, 256 bytes cover the flags
    // (16), two dimensions (16) and the name's tag (8), which leaves 216 for the name itself.
    std::string inflated;
    (void)formats::zip::inflate_zlib_prefix(rest, 8 + 256, inflated);
    if (inflated.size() < 8 || le32(inflated, 0) != miMATRIX) return std::nullopt;
    return matrix_name(std::string_view(inflated).substr(8));
}

// What a file that ends inside the element at byte `off` leaves out, `kept` variables read.
sys::Bilingual cut_note(std::string_view b, std::uint64_t off, std::size_t kept) {
    // Looked up once, outside in_both, so both languages quote the same name and the element is
    // not inflated again for each text.
    const std::optional<std::string> name = cut_element_name(b, off);
    return sys::in_both([&] {
        if (sys::is_english())
            return name ? fmt::format(
                              "Truncated MAT file: it ends inside the variable “{}” (byte {}); it and "
                              "whatever "
                              "follows are not read, {} channel(s) read.",
                              *name, off, kept)
                        : fmt::format(
                              "Truncated MAT file: it ends inside the element at byte {}; it and whatever "
                              "follows are not read, {} channel(s) read.",
                              off, kept);
        return name ? fmt::format(
                          "Fichier MAT tronqué : il s'arrête dans la variable « {} » (octet {}) ; elle et ce "
                          "qui la suit ne sont pas lues, {} canal(aux) lu(s).",
                          *name, off, kept)
                    : fmt::format(
                          "Fichier MAT tronqué : il s'arrête dans l'élément de l'octet {} ; lui et ce qui le "
                          "suit ne sont pas lus, {} canal(aux) lu(s).",
                          off, kept);
    });
}

}  // namespace

// The subelements are taken in their fixed order: flags, dimensions, name, real part. Anything
// after the real part is left unread. Nothing is returned for a matrix that is not a named,
// real-typed pair of rows or columns, and the caller just moves on to the next element.
std::optional<MatVariable> read_matrix(std::string_view m, std::uint64_t max_samples) {
    std::size_t pos = 0;
    const auto flags = next_sub(m, pos);
    if (!flags || flags->data.empty()) return std::nullopt;
    // The first flag byte is the array class. Classes 6 to 15 are the numeric ones, from double to
    // the 64-bit integers; cells, structures, text and sparse arrays lie below 6.
    const auto cls = static_cast<unsigned char>(flags->data[0]);
    if (cls < 6 || cls > 15) return std::nullopt;
    const auto dims = next_sub(m, pos);
    if (!dims) return std::nullopt;
    const auto name = next_sub(m, pos);
    if (!name) return std::nullopt;
    const auto real = next_sub(m, pos);
    if (!real) return std::nullopt;

    // Exactly two dimensions are accepted. This check also guarantees the 8 bytes that the two
    // reads below need.
    if (dims->data.size() / 4 != 2) return std::nullopt;
    const auto d0 = static_cast<std::int32_t>(le32(dims->data, 0));
    const auto d1 = static_cast<std::int32_t>(le32(dims->data, 4));
    if (d0 <= 0 || d1 <= 0) return std::nullopt;
    std::string_view raw_name = name->data;
    while (!raw_name.empty() && raw_name.back() == '\0') raw_name.remove_suffix(1);
    MatVariable v;
    v.name = std::string(sys::base::trim(sys::binio::utf8_lossy(raw_name)));
    if (v.name.empty()) return std::nullopt;
    const std::size_t elem = element_size(real->type);
    if (elem == 0) return std::nullopt;
    // The stored type may be narrower than the array class, so the count comes from the size of
    // the stored elements. A matrix declared 100 by 2 and stored as 16-bit integers needs 400
    // bytes, which give 200 values.
    const std::size_t count = real->data.size() / elem;
    const std::uint64_t rows = static_cast<std::uint64_t>(d0), cols = static_cast<std::uint64_t>(d1);
    // Both tests come before any allocation. The product of two positive 32-bit dimensions cannot
    // overflow 64 bits, and once it equals `count` the reads below stay inside the real part.
    if (count != rows * cols || count > max_samples) return std::nullopt;
    // Decoded straight into the two columns: no third copy of the values.
    const char* p = real->data.data();
    // Values are stored column by column, so with two columns the times are the first `rows`
    // values and the samples the next `rows`. A 2 by 2 matrix takes this branch, not the one for
    // two rows.
    if (cols == 2) {
        v.times = sys::binio::zeroed_samples(rows);
        v.values = sys::binio::zeroed_samples(rows);
        decode_real(real->type, p, 0, rows, 1, v.times.data());
        decode_real(real->type, p + rows * elem, 0, rows, 1, v.values.data());
    } else if (rows == 2) {
        // With two rows, times and samples alternate in storage: a 2 by 3 matrix holds t0 v0 t1 v1
        // t2 v2. Hence the stride of 2, starting at 0 for times and at 1 for values.
        v.times = sys::binio::zeroed_samples(cols);
        v.values = sys::binio::zeroed_samples(cols);
        decode_real(real->type, p, 0, count, 2, v.times.data());
        decode_real(real->type, p, 1, count, 2, v.values.data());
    } else {
        return std::nullopt;
    }
    return v;
}

std::expected<std::vector<MatVariable>, std::string> read_mat_file(std::string_view b) {
    return read_mat_file(b, sys::binio::sample_budget(b.size()));
}

std::expected<std::vector<MatVariable>, std::string> read_mat_file(std::string_view b, std::uint64_t budget,
                                                                   std::vector<sys::Bilingual>* notes) {
    using sys::tr;
    // The fixed header takes 128 bytes, so this check also covers the reads of bytes 126 and 127
    // and the first element's offset.
    if (b.size() < 128)
        return std::unexpected(std::string(tr("Fichier MAT tronqué.", "Truncated MAT file.")));
    if (b[126] != 'I' || b[127] != 'M')
        return std::unexpected(std::string(tr("Fichier MAT non reconnu (pas little-endian v5).",
                                              "Unrecognised MAT file (not little-endian v5).")));
    std::vector<MatVariable> vars;
    std::uint64_t off = 128;
    std::optional<std::uint64_t> cut;  // the element the file ends in
    std::string inflated;
    // read_matrix refuses more than `budget` values, and times and values together hold just the
    // number it checked, so the subtraction cannot go below zero.
    auto take = [&](std::string_view matrix) {
        if (auto v = read_matrix(matrix, budget)) {
            budget -= v->times.size() + v->values.size();
            vars.push_back(std::move(*v));
        }
    };
    while (fits(b.size(), off, 8)) {
        const auto p = static_cast<std::size_t>(off);
        const std::uint32_t type = le32(b, p);
        const std::uint32_t size = le32(b, p + 4);
        // The element runs past the end of the file. Its offset is kept for the note, and the walk
        // stops as there is no later element to reach.
        if (!fits(b.size(), off + 8, size)) {
            cut = off;
            break;
        }
        const std::string_view data = b.substr(p + 8, size);
        if (type == miMATRIX) {
            take(data);
        } else if (type == miCOMPRESSED) {
            // Only the first inner element is read, so only it is inflated: its tag first, then
            // the size it declares, unless that could not hold a matrix within the budget.
            if (!formats::zip::inflate_zlib_prefix(data, 8, inflated) && inflated.size() == 8 &&
                le32(inflated, 0) == miMATRIX) {
                const std::uint64_t inner = le32(inflated, 4);
                const std::uint64_t most = sys::binio::bytes_for_samples(budget, 4096);
                // The second call inflates from the start again, now to the tag plus the declared
                // size. A stream that fails or gives fewer bytes than declared is skipped without
                // ending the walk.
                if (inner <= most && !formats::zip::inflate_zlib_prefix(data, 8 + inner, inflated) &&
                    inflated.size() == 8 + inner)
                    take(std::string_view(inflated).substr(8));
            }
        }
        // A compressed element is followed by the next one at its exact size.
        off +=
            8 + (type == miCOMPRESSED ? std::uint64_t{size} : (std::uint64_t{size} + 7) & ~std::uint64_t{7});
    }
    // A few bytes after the last element are the start of a tag the file cuts short.
    if (!cut && off < b.size()) cut = off;
    // An `off` beyond the end, as when the last matrix lacks its padding, does not count as a cut.
    if (cut) {
        sys::Bilingual note = cut_note(b, *cut, vars.size());
        // With no variable read there is no recording to attach a note to, so the same text is
        // returned as the error.
        if (vars.empty()) return std::unexpected(note.now());
        if (notes) notes->push_back(std::move(note));
    }
    if (vars.empty()) return std::unexpected(no_channel_text());
    return vars;
}

ImportResult mat_to_session(const std::string& path, std::vector<MatVariable> vars) {
    // The earliest first time of the variables becomes zero for all of them, which keeps their
    // offsets: variables starting at 12.0 and 12.5 end up starting at 0 and 0.5. If no variable
    // has a usable first time, t0 stays infinite and the import fails.
    double t0 = std::numeric_limits<double>::infinity();
    for (const MatVariable& v : vars)
        if (!v.times.empty() && !std::isnan(v.times[0])) t0 = std::min(t0, v.times[0]);
    if (!std::isfinite(t0))
        return std::unexpected(std::string(sys::tr("Aucun échantillon horodaté dans le fichier MAT.",
                                                   "No time-stamped sample in the MAT file.")));
    Recording rec;
    rec.source = path;
    double end = 0.0;
    for (MatVariable& v : vars) {
        const std::size_t n = std::min(v.times.size(), v.values.size());
        // Kept samples are moved down in place: no second copy of a large variable.
        std::vector<double>& times = v.times;
        std::vector<double>& values = v.values;
        std::size_t kept = 0;
        double last = -std::numeric_limits<double>::infinity();
        // Only samples whose time is finite and above the last one kept stay, so times strictly
        // increase. With t0 = 5, times 5, 6, 6, 5.5, 7 become 0, 1, 2. `kept` never exceeds `i`,
        // so a write cannot overwrite a sample not yet read. Values are not tested.
        for (std::size_t i = 0; i < n; ++i) {
            const double t = times[i] - t0;
            if (!std::isfinite(t) || !(t > last)) continue;
            last = t;
            times[kept] = t;
            values[kept] = values[i];
            ++kept;
        }
        times.resize(kept);
        values.resize(kept);
        times.shrink_to_fit();
        values.shrink_to_fit();
        if (times.empty()) continue;
        end = std::max(end, times.back());
        Channel ch;
        ch.name = std::move(v.name);
        ch.values = std::move(values);
        ch.times = std::move(times);
        rec.channels.push_back(std::move(ch));
    }
    if (rec.channels.empty()) return std::unexpected(no_channel_text());
    // The small floor keeps the range from being empty when every channel has a single sample at
    // 0.
    rec.time = {0.0, std::max(end, 1e-6)};
    return rec;
}

// Notes are gathered apart from the recording, which does not exist yet while the file is read,
// and are attached only when both steps succeed.
ImportResult open_mat_file(const std::string& path) {
    auto bytes = sys::binio::read_file(path);
    if (!bytes) return std::unexpected(sys::binio::open_failure(bytes.error()));
    std::vector<sys::Bilingual> notes;
    auto vars = read_mat_file(*bytes, sys::binio::sample_budget(bytes->size()), &notes);
    if (!vars) return std::unexpected(std::move(vars.error()));
    auto rec = mat_to_session(path, std::move(*vars));
    if (rec) rec->notes = std::move(notes);
    return rec;
}

ImportResult parse_mat_zip(const formats::zip::Archive& archive, const std::string& path) {
    const std::string none =
        sys::tr("Aucun fichier .mat lisible dans ce zip.", "No readable .mat file in this zip.");
    std::optional<formats::zip::ZipEntry> found;
    // Returning false ends the walk at the first name that ends in .mat in either case; later ones
    // are not looked at.
    auto walked = formats::zip::for_each_entry(archive, [&](formats::zip::ZipEntry&& e) {
        if (!sys::base::lower(e.name).ends_with(".mat")) return true;
        found = std::move(e);
        return false;
    });
    // A zip cut short says so; a file that is no zip at all holds no .mat file.
    if (!walked && formats::zip::begins_as_zip(archive)) return std::unexpected(std::move(walked.error()));
    if (!walked || !found) return std::unexpected(none);
    // The archive's size bounds what it may decode to, as a MAT file's own size does.
    const std::uint64_t budget = sys::binio::sample_budget(archive.size());
    const std::uint64_t most = sys::binio::bytes_for_samples(budget, 1u << 20);
    std::string scratch;
    auto member = formats::zip::member_view(archive, *found, scratch, most);
    if (!member) return std::unexpected(std::move(member.error()));
    // From here on the path is that of open_mat_file. The variables own their names and samples,
    // so nothing points into the member's bytes once read_mat_file returns.
    std::vector<sys::Bilingual> notes;
    auto vars = read_mat_file(*member, budget, &notes);
    if (!vars) return std::unexpected(std::move(vars.error()));
    auto rec = mat_to_session(path, std::move(*vars));
    if (rec) rec->notes = std::move(notes);
    return rec;
}

ImportResult read_mat_zip(const std::string& path) {
    auto archive = formats::zip::Archive::open(path);
    if (!archive) return std::unexpected(std::move(archive.error()));
    return parse_mat_zip(*archive, path);
}

}  // namespace formats::mat
