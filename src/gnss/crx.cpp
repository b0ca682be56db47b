// gzip and Compact RINEX 1.0 / 3.0 restored to RINEX observation text.
#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>

#include "gnss/rinex.hpp"
#include "gnss/text.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace gnss::rinex {

using text::slice;
using text::trim;
using text::trim_end;

namespace {

// Whole means the input ended exactly at the end of a gzip member; Stopped means `take` refused a
// piece, which gunzip reports as exceeding the size limit.
enum class Inflated { Whole, Stopped };

// Inflates every member of a gzip file, handing each piece of output to `take`, which returns
// false to stop.
template <class Take>
std::expected<Inflated, std::string> inflate_members(std::span<const std::uint8_t> bytes,
                                                     const std::atomic<bool>* cancel, Take take) {
    constexpr std::size_t kChunk = 32768;
    const auto cut = [] {
        return std::unexpected(std::string(sys::tr("Fichier gzip tronqué.", "Truncated gzip file.")));
    };
    z_stream z{};
    // 15 asks for the largest window, 32 KiB, and adding 16 makes zlib expect the gzip header and
    // trailer rather than the zlib ones.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::unexpected(std::string("gzip : inflateInit2"));
    // Created only once initialisation has succeeded, so every later return frees zlib's state
    // through inflateEnd.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    std::array<std::uint8_t, kChunk> buffer;
    std::size_t fed = 0;
    bool member_done = false;
    while (true) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return std::unexpected(std::string(sys::tr("Annulé.", "Cancelled.")));
        if (z.avail_in == 0) {
            if (fed == bytes.size()) {
                // A member's trailer is read after its last output, so running out of bytes before
                // Z_STREAM_END means the file was cut. Empty input ends here too.
                if (!member_done) return cut();
                return Inflated::Whole;
            }
            const std::size_t n = std::min(kChunk, bytes.size() - fed);
            // zlib's pointer is not const by default, but inflate only reads through it. Feeding
            // 32 KiB at a time also keeps the count within uInt for a large span.
            z.next_in = const_cast<Bytef*>(bytes.data() + fed);
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        // The reset waits until more input is known to exist. It leaves next_in and avail_in
        // alone, so bytes already fed beyond the previous member's trailer become the start of the
        // next one.
        if (member_done) {
            // Another member follows: decode it too.
            if (inflateReset(&z) != Z_OK) return std::unexpected(std::string("gzip : inflateReset"));
            member_done = false;
        }
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        // The output goes out before the return code is examined, because the call that ends a
        // member usually yields its last bytes as well. A piece may be empty.
        if (!take(buffer.data(), buffer.size() - z.avail_out)) return Inflated::Stopped;
        if (rc == Z_STREAM_END) {
            member_done = true;
            if (z.avail_in == 0 && fed == bytes.size()) return Inflated::Whole;
            continue;
        }
        // Out of input in the middle of a member: more follows, or the file ends too soon.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) {
            if (fed == bytes.size()) return cut();
            continue;
        }
        if (rc != Z_OK) return std::unexpected("gzip : " + std::string(z.msg ? z.msg : "inflate"));
    }
}

}  // namespace

// Decodes the input twice with the same helper, first to count and then to store. The limit is
// inclusive: exactly `max_out` bytes are accepted. Truncation, corrupt data, cancellation and an
// excessive size all come back as a message, never as partial text.
std::expected<std::string, std::string> gunzip(std::span<const std::uint8_t> bytes, std::size_t max_out,
                                               const std::atomic<bool>* cancel) {
    const auto too_long = [&] {
        return std::unexpected(
            fmt::format("gzip : {} > {}", sys::tr("décompressé", "decompressed"), max_out));
    };
    // Measured first, without keeping anything, then inflated into a buffer of that size: a
    // buffer that grows holds its old copy beside the new one, twice the output at the last step,
    // and the trailer's length is only the last member's, modulo 2^32, when the file is whole.
    std::string out;
    std::size_t total = 0;
    auto measured = inflate_members(bytes, cancel, [&](const std::uint8_t*, std::size_t n) {
        // The count stops at the first piece that passes the limit, so at most one 32 KiB buffer
        // is decoded beyond `max_out`, however far the input would expand.
        total += n;
        return total <= max_out;
    });
    if (!measured) return std::unexpected(std::move(measured.error()));
    if (*measured == Inflated::Stopped) return too_long();
    out.reserve(total);
    auto r = inflate_members(bytes, cancel, [&](const std::uint8_t* p, std::size_t n) {
        // Holds the second pass to the measured size, so the append never outgrows the
        // reservation.
        if (out.size() + n > total) return false;
        out.append(reinterpret_cast<const char*>(p), n);
        return true;
    });
    if (!r) return std::unexpected(std::move(r.error()));
    if (*r == Inflated::Stopped) return too_long();
    return out;
}

// Restores one number from its compact field. "3&1000" starts a series of order 3 at 1000; later
// fields are differences. With 5, 2, 1 following, the results are 1005, 1012 and 1022. An empty or
// unreadable field gives nothing and leaves the state as it was.
std::optional<std::int64_t> crx_decode_number(CrxDiffState& state, std::string_view field) {
    field = trim(field);
    if (field.empty()) return std::nullopt;
    if (const std::size_t amp = field.find('&'); amp != std::string_view::npos) {
        const auto order_read = text::parse_unsigned(trim(field.substr(0, amp)));
        // A missing or unreadable order before the '&' counts as 3. The value is parsed before any
        // state is changed, so a bad one leaves the running series intact.
        const std::uint64_t order = order_read ? *order_read : 3;
        const auto value = text::parse_signed(trim(field.substr(amp + 1)));
        if (!value) return std::nullopt;
        // The order is kept within 1 to 9. The lower bound keeps k at 1 or more further down,
        // where k - 1 is unsigned; the upper one bounds the vector.
        state.order = order == 0 ? 1u : order > 9 ? 9u : static_cast<unsigned>(order);
        state.diffs.assign(state.order + 1, 0);
        state.value = *value;
        state.count = 0;
        state.initialised = true;
        return *value;
    }
    const auto d = text::parse_signed(field);
    // A difference met before any '&' field has no base to be added to.
    if (!d || !state.initialised) return std::nullopt;
    ++state.count;
    // After a start, the order grows by one with each difference until it reaches the declared
    // one: with order 3, the fields are first, second, third, then again third differences.
    const unsigned k = std::min(state.order, state.count);
    // Adding as unsigned makes an overflow wrap; signed overflow would be undefined behaviour, and
    // the input can hold any 64-bit value.
    const auto wrap_add = [](std::int64_t a, std::int64_t b) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    };
    state.diffs[k] = *d;
    // Runs from high to low so that each difference adds the one above it already updated. In the
    // example, the third field 1 makes diffs[2] 2 + 1 = 3, then diffs[1] 7 + 3 = 10, and the value
    // goes from 1012 to 1022. diffs[0] is not used.
    for (unsigned j = k - 1; j >= 1; --j) state.diffs[j] = wrap_add(state.diffs[j], state.diffs[j + 1]);
    state.value = wrap_add(state.value, state.diffs[1]);
    return state.value;
}

// Overlays a text difference on the previous line: a space keeps the character, '&' blanks it,
// anything else replaces it. "AB 12" with "  C&" gives "ABC 2". A longer difference extends the
// line; a shorter one leaves the tail unchanged.
std::string crx_update_text_line(std::string_view previous, std::string_view diff) {
    const auto ascii = [](std::string_view s) {
        for (unsigned char c : s)
            if (c >= 0x80) return false;
        return true;
    };
    if (ascii(previous) && ascii(diff)) {
        std::string line(previous);
        for (std::size_t i = 0; i < diff.size(); ++i) {
            const char c = diff[i];
            if (c == ' ') continue;
            if (i >= line.size()) line.resize(i + 1, ' ');
            line[i] = c == '&' ? ' ' : c;
        }
        return line;
    }
    // Character positions, not bytes, once a multi-byte character appears.
    const auto decode = [](std::string_view s) {
        std::u32string out;
        // Text that is not valid UTF-8 counts as empty: a bad difference changes nothing, and a
        // bad previous line leaves only what the difference supplies.
        const std::string clean = sys::base::valid_utf8(s) ? std::string(s) : std::string();
        for (std::size_t at = 0; at < clean.size();) out.push_back(sys::base::decode_utf8(clean, at));
        return out;
    };
    std::u32string line = decode(previous);
    const std::u32string d = decode(diff);
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i] == U' ') continue;
        if (i >= line.size()) line.resize(i + 1, U' ');
        line[i] = d[i] == U'&' ? U' ' : d[i];
    }
    std::string out;
    for (char32_t c : line) sys::base::append_utf8(out, c);
    return out;
}

namespace {

// A restored value in 14 columns with three decimals, then the two blank indicator columns.
void append_value(std::string& out, std::int64_t v) {
    const bool negative = v < 0;
    // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude does not
    // fit the signed type.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    // Below this bound there are at most 15 digits, so with a sign and a point the text fits the
    // 24-byte buffers.
    if (magnitude >= 1000000000000000ull) {
        fmt::format_to(std::back_inserter(out), "{:14.3f}  ", static_cast<double>(v) / 1000.0);
        return;
    }
    // Digits are collected lowest first and padded to four, so there is always one before the
    // decimal point: -123 becomes "-0.123", preceded by eight blanks.
    char digits[24];
    int n = 0;
    std::uint64_t m = magnitude;
    do {
        digits[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    while (n < 4) digits[n++] = '0';
    char field[24];
    int len = 0;
    if (negative) field[len++] = '-';
    for (int i = n - 1; i >= 0; --i) {
        field[len++] = digits[i];
        if (i == 3) field[len++] = '.';
    }
    // A longer number is written in full and pushes the later columns right.
    if (len < 14) out.append(static_cast<std::size_t>(14 - len), ' ');
    out.append(field, static_cast<std::size_t>(len));
    out.append("  ");
}

// Trims trailing blanks, but never past `line_start`: a line without any value becomes an empty
// line instead of eating the previous line's newline.
void end_line(std::string& out, std::size_t line_start) {
    std::size_t end = out.size();
    while (end > line_start && text::is_space(out[end - 1])) --end;
    out.resize(end);
    out.push_back('\n');
}

void append_line(std::string& out, std::string_view line) {
    out.append(line);
    out.push_back('\n');
}

// The first two lines: the format's mark, its version for this converter, then the program line.
std::optional<std::string> open_compact(text::LineCursor& lines, bool v1) {
    if (lines.done()) return std::string(sys::tr("CRINEX vide.", "Empty CRINEX."));
    const std::string_view first = lines.take();
    if (first.find("COMPACT RINEX") == std::string_view::npos)
        return std::string(sys::tr("Pas un fichier Compact RINEX.", "Not a Compact RINEX file."));
    // A version that cannot be read stays 0.0, which both range checks below refuse.
    double version = 0.0;
    if (const auto s = slice(first, 0, 4))
        if (const auto v = text::parse_decimal(trim(*s))) version = *v;
    if (v1 && !(version >= 1.0 && version < 2.0)) {
        return fmt::format(fmt::runtime(sys::tr("Compact RINEX v{} non géré ici (v1 attendu).",
                                                "Compact RINEX v{} unsupported here (v1 expected).")),
                           sys::base::plain_number(version));
    }
    if (!v1 && !(version >= 3.0 && version < 4.0)) {
        return fmt::format(fmt::runtime(sys::tr("Compact RINEX v{} non géré (v3 attendu).",
                                                "Compact RINEX v{} unsupported (v3 expected).")),
                           sys::base::plain_number(version));
    }
    (void)lines.take();
    // No message means success, with the cursor on the first line of the RINEX header.
    return std::nullopt;
}

// The number of observation types: version 1's one count, version 3's per system.
struct ObservationTypes {
    std::size_t v1 = 0;
    std::unordered_map<char, std::size_t> v3;
    // Stays false when the text ends inside the header; convert then returns the copied header
    // alone.
    bool header_ended = false;
};

std::size_t count_words(std::optional<std::string_view> part) {
    std::size_t n = 0;
    if (part) {
        TokenReader tokens(*part);
        while (tokens.next()) ++n;
    }
    return n;
}

// Copies the header through END OF HEADER and reads the counts of types from it.
ObservationTypes copy_header(text::LineCursor& lines, bool v1, std::string& out) {
    // A declared count of types is held to the types the header lists: each costs a field on
    // every satellite's line, so an unbounded count would make megabytes of a few bytes.
    ObservationTypes types;
    std::size_t v1_listed = 0;
    std::unordered_map<char, std::size_t> v3_listed;
    char v3_system = 0;
    while (!lines.done()) {
        const std::string_view line = lines.take();
        append_line(out, line);
        const std::string_view label = text::label(line);
        if (label == "END OF HEADER") {
            types.header_ended = true;
            break;
        }
        if (v1 && label == "# / TYPES OF OBSERV") {
            // Continuation lines leave the count blank, so the number from the first line stays
            // while the listed words keep adding up.
            if (const auto s = slice(line, 0, 6))
                if (const auto n = text::parse_unsigned(trim(*s)); n && *n != 0) types.v1 = *n;
            v1_listed += count_words(text::slice_cut(line, 6, 60));
        } else if (!v1 && label == "SYS / # / OBS TYPES" && !line.empty()) {
            // A letter in the first column opens a new system; a blank there continues the list of
            // the last one, remembered in `v3_system`.
            if (line[0] != ' ') {
                std::size_t n = 0;
                if (const auto s = slice(line, 3, 6))
                    if (const auto r = text::parse_unsigned(trim(*s))) n = *r;
                v3_system = line[0];
                types.v3[v3_system] = n;
                v3_listed[v3_system] = 0;
            }
            if (v3_system != 0) v3_listed[v3_system] += count_words(text::slice_cut(line, 7, 60));
        }
    }
    // A header declaring 900 types but listing 5 ends up with 5.
    types.v1 = std::min(types.v1, v1_listed);
    for (auto& [system, n] : types.v3) n = std::min(n, v3_listed[system]);
    return types;
}

// The next epoch line, an initialisation or a text difference of the previous one; false when
// the lines run out first.
bool read_epoch_line(text::LineCursor& lines, bool v1, std::string& epoch, bool& have_epoch) {
    while (!lines.done()) {
        const std::string_view line = lines.take();
        // Until the first initialisation, other lines are skipped, since a difference would have
        // nothing to apply to. Version 1's '&' becomes the blank that starts a RINEX 2 epoch line;
        // version 3's '>' belongs to the RINEX 3 line and stays.
        if (!line.empty() && line[0] == (v1 ? '&' : '>')) {
            epoch = v1 ? " " + std::string(line.substr(1)) : std::string(line);
            have_epoch = true;
            return true;
        }
        if (have_epoch) {
            // An empty line is a difference without changes: the epoch text is reused as it is.
            if (!line.empty()) epoch = crx_update_text_line(epoch, line);
            return true;
        }
    }
    return false;
}

// What `count` counts depends on `special`: lines to copy verbatim after the epoch when true,
// satellites otherwise.
struct EpochFlag {
    bool special = false;
    std::uint64_t count = 0;
};

// Reads the flag and the three-digit count that follows it from fixed columns. A flag of 2 or more
// marks an event. A missing or unreadable flag is an event in version 1 but an ordinary epoch in
// version 3; an unreadable count is 0.
EpochFlag read_event_flag(std::string_view epoch, bool v1) {
    EpochFlag e;
    if (v1) {
        const std::string_view flag_text = slice(epoch, 28, 29).value_or("9");
        const auto flag = text::parse_signed(trim(flag_text));
        e.special = !flag || *flag >= 2;
        if (const auto s = slice(epoch, 29, 32))
            if (const auto n = text::parse_unsigned(trim(*s))) e.count = *n;
    } else {
        const std::string_view flag_text = slice(epoch, 31, 32).value_or("0");
        const auto flag = text::parse_unsigned(trim(flag_text));
        e.special = flag && *flag >= 2;
        if (const auto s = slice(epoch, 32, 35))
            if (const auto n = text::parse_unsigned(trim(*s))) e.count = *n;
    }
    return e;
}

// The satellites the epoch line names, at most `count`, none beyond its end.
void list_satellites(std::string_view epoch, bool v1, std::uint64_t count,
                     std::vector<std::string_view>& ids) {
    ids.clear();
    // Identifiers take three characters each, so in version 1 the third one starts at 32 + 6 = 38.
    // The views point into the epoch string and hold only until it is next changed.
    const std::size_t first_id = v1 ? 32 : 41;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = first_id + 3 * static_cast<std::size_t>(i);
        if (at + 3 > epoch.size()) break;
        ids.push_back(epoch.substr(at, 3));
    }
}

// Version 1 repeats the satellite list, twelve to a line, with continuations indented by 32
// blanks: 13 satellites need two lines. Version 3 writes only the head, because there each
// satellite's line begins with its own identifier.
void write_epoch_record(std::string& out, std::string_view epoch, std::string_view head, bool v1,
                        const std::vector<std::string_view>& ids) {
    if (v1) {
        if (!ids.empty()) {
            out.append(epoch.substr(0, std::min<std::size_t>(32, epoch.size())));
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (i > 0 && i % 12 == 0) {
                    out.push_back('\n');
                    out.append(32, ' ');
                }
                out.append(ids[i]);
            }
            out.push_back('\n');
        }
    } else {
        append_line(out, trim_end(head));
    }
}

// One satellite's line: its n fields restored against its states, then written out.
void restore_satellite_record(std::string& out, std::string_view line, std::string_view id, std::size_t n,
                              bool v1, std::vector<CrxDiffState>& states,
                              std::vector<std::optional<std::int64_t>>& values) {
    // The states only ever grow: position j must keep the same observation type's history from one
    // epoch to the next.
    if (states.size() < n) states.resize(n);
    values.assign(n, std::nullopt);
    std::string_view rest = line;
    bool more = true;
    for (std::size_t j = 0; j < n && more; ++j) {
        std::string_view field;
        // Each single space ends a field, so two in a row enclose an empty one, a missing
        // observation: "3&1000  3&5" gives 1000, nothing, 5. Splitting on runs of blanks would
        // shift the later types.
        if (const std::size_t sp = rest.find(' '); sp != std::string_view::npos) {
            field = rest.substr(0, sp);
            rest.remove_prefix(sp + 1);
        } else {
            field = rest;
            more = false;
        }
        values[j] = crx_decode_number(states[j], field);
    }
    if (v1) {
        // Five values to a line: seven types take one line of five and one of two. Missing values
        // still fill 16 blanks so that the following ones keep their columns.
        for (std::size_t j = 0; j < n; j += 5) {
            const std::size_t start = out.size();
            for (std::size_t m = j; m < std::min(n, j + 5); ++m) {
                if (values[m])
                    append_value(out, *values[m]);
                else
                    out.append(16, ' ');
            }
            end_line(out, start);
        }
    } else {
        const std::size_t start = out.size();
        out.append(id);
        for (std::size_t m = 0; m < n; ++m) {
            if (values[m])
                append_value(out, *values[m]);
            else
                out.append(16, ' ');
        }
        end_line(out, start);
    }
}

// Drives the conversion: checks the mark, copies the header, then handles one epoch at a time. The
// epoch text and the satellites' states outlive the loop's turns because each epoch is coded
// against the earlier ones.
std::expected<std::string, std::string> convert(std::string_view input, int kind) {
    const bool v1 = kind == 1;
    text::LineCursor lines(input);
    if (auto refused = open_compact(lines, v1)) return std::unexpected(std::move(*refused));
    std::string out;
    out.reserve(input.size() * 3);
    const ObservationTypes types = copy_header(lines, v1, out);
    if (v1 && types.v1 == 0) {
        return std::unexpected(std::string(sys::tr("En-tête RINEX v2 sans « # / TYPES OF OBSERV ».",
                                                   "RINEX v2 header without “# / TYPES OF OBSERV”.")));
    }
    if (!types.header_ended) return out;

    std::string epoch;
    bool have_epoch = false;
    CrxDiffState clock;
    // Keyed by a copy of the identifier, since the views in `ids` refer to an epoch string that is
    // rewritten on each turn.
    std::unordered_map<std::string, std::vector<CrxDiffState>> sats;
    std::vector<std::string_view> ids;
    std::vector<std::optional<std::int64_t>> values;
    while (read_epoch_line(lines, v1, epoch, have_epoch)) {
        (void)crx_decode_number(clock, trim(lines.take()));
        const EpochFlag flag = read_event_flag(epoch, v1);
        const std::string_view epoch_view = epoch;
        const std::string_view head =
            v1 ? epoch_view : epoch_view.substr(0, std::min<std::size_t>(35, epoch.size()));
        if (flag.special) {
            append_line(out, trim_end(head));
            for (std::uint64_t i = 0; i < flag.count && !lines.done(); ++i) append_line(out, lines.take());
            continue;
        }
        list_satellites(epoch_view, v1, flag.count, ids);
        write_epoch_record(out, epoch_view, head, v1, ids);
        for (const std::string_view id : ids) {
            const std::string_view line = lines.take();
            std::size_t n = types.v1;
            if (!v1) {
                // A system the header does not declare has no types; its line is still consumed,
                // keeping the next satellites aligned with theirs, and only the identifier is
                // written.
                const auto it = types.v3.find(id[0]);
                n = it == types.v3.end() ? 0 : it->second;
            }
            auto [it, inserted] = sats.try_emplace(std::string(id));
            restore_satellite_record(out, line, id, n, v1, it->second, values);
        }
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> crx1_to_rinex2(std::string_view text) {
    return convert(text, 1);
}
std::expected<std::string, std::string> crx3_to_rinex3(std::string_view text) {
    return convert(text, 3);
}

}  // namespace gnss::rinex
