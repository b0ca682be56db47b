#pragma once
// Strict JSON reader and writer with record mapping.
//
// A record type declares its fields once:
//
//     template <> struct json::Record<TriggerConfig> {
//         static constexpr std::string_view name = "TriggerConfig";
//         static constexpr auto fields = std::tuple{
//             json::field("channel", &TriggerConfig::channel, json::required),
//             json::field("threshold", &TriggerConfig::threshold, json::required),
//             json::field("edge", &TriggerConfig::edge),
//         };
//     };
//
// Fields are written in declaration order (also the order of the array form); a field that is not
// `required` takes the value it has in a default-constructed record when its key is absent.
// Plain enumerations declare their stored names with json::Enum; std::variant enumerations too,
// their alternatives being unit (empty struct), newtype (a `value` member) or struct variants (a
// json::Record). Fixed groups read as tuples declare their members with json::Tuple. Anything else
// specialises json::Codec<T> with `static void write(Writer&, const T&)` and
// `static bool read(Reader&, T&)`.
//
// Errors: a reader returns false after recording the first error in the Reader; the top-level
// functions turn it into "{text} at line {L} column {C}".
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace json {

// ---------------------------------------------------------------------------------------------
// Writer

class Writer {
  public:
    Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k);

    void null();
    void boolean(bool v);
    void uint(std::uint64_t v);
    void sint(std::int64_t v);
    // Shortest round-trip text in the number form of persisted records. A non-finite value, which
    // would not read back, is written as the fallback (the field's default, see set_fallback) and
    // noted in error() for the writers that refuse such a record.
    void f64(double v);
    void f32(float v);
    // The number a non-finite value of the next values is written as (finite; 0 when not).
    void set_fallback(double v) { fallback_ = std::isfinite(v) ? v : 0.0; }
    void string(std::string_view s);
    // Text already in JSON form (a number text, a nested document).
    void raw(std::string_view text);

    bool pretty() const { return pretty_; }
    // First non-finite plain number met, with its field's key (what was written still reads).
    const std::optional<std::string>& error() const { return error_; }

  private:
    void open(char c);
    void close(char c);
    void before_value();
    void newline_indent(std::size_t level);
    void non_finite(double v);

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    std::vector<bool> has_items_;  // one per open container
    std::string last_key_;
    double fallback_ = 0.0;
    std::optional<std::string> error_;
};

// Number texts: shortest round trip, positional for decimal exponents -5…15 (f64) or -6…12 (f32),
// "e+16" style otherwise; integral values keep ".0"; zero is "0.0" or "-0.0". Finite values only.
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
// A JSON string with the escapes of persisted records.
void append_string(std::string& out, std::string_view s);

// ---------------------------------------------------------------------------------------------
// Reader

inline constexpr std::size_t no_position = static_cast<std::size_t>(-1);

struct Number {
    enum class Kind : std::uint8_t { Unsigned, Negative, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;  // Unsigned
    std::int64_t i = 0;   // Negative
    double f = 0.0;       // Float (and the value of every kind as f64)
    std::string_view text;
};

class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text) {}

    // --- low level -------------------------------------------------------------------------
    // Skips white space; false at the end of the text (c untouched).
    bool peek(char& c) {
        while (p_ < s_.size()) {
            const char ch = s_[p_];
            if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r') {
                ++p_;
                continue;
            }
            c = ch;
            return true;
        }
        return false;
    }
    void eat() { ++p_; }
    std::size_t pos() const { return p_; }
    std::string_view text() const { return s_; }
    bool at_end() {
        char c;
        return !peek(c);
    }

    // Record an error (the first one wins) and return false. `fail_peek` places it at the byte
    // under the cursor, `fail_here` just before it, `fail_nopos` nowhere.
    bool fail(std::string text, std::size_t end_offset);
    bool fail_peek(std::string text) { return fail(std::move(text), p_ < s_.size() ? p_ + 1 : s_.size()); }
    bool fail_here(std::string text) { return fail(std::move(text), p_); }
    bool fail_nopos(std::string text) { return fail(std::move(text), no_position); }
    bool failed() const { return failed_; }
    // Gives an error without a position the current one (records do this for their fields).
    void fix_position() {
        if (failed_ && at_ == no_position) at_ = p_;
    }
    const std::string& error_text() const { return error_; }
    // "{text} at line {L} column {C}" (text alone when the error has no position).
    std::string message() const;

    // --- nesting ---------------------------------------------------------------------------
    // Entering an array or object (cursor on its bracket): fails at the 128th level.
    bool enter() {
        if (--depth_ == 0) return fail_peek("recursion limit exceeded");
        return true;
    }
    void leave() { ++depth_; }

    // --- tokens ----------------------------------------------------------------------------
    // Cursor on '"' (after white space): reads and unescapes a string.
    bool parse_string(std::string& out);
    // Cursor on '-' or a digit. Without `need_value` only the form is checked (n.text is set).
    bool parse_number(Number& n, bool need_value = true);
    // Cursor on the first letter: the literal `word` ("null", "true", "false").
    bool parse_ident(std::string_view word);
    // Skips any well-formed value (no nesting limit).
    bool skip_value();
    // White space then ':'.
    bool colon();

    // Object iteration after '{' was eaten: 1 with `key` read, 0 on '}' (left unread), -1 error.
    int next_key(bool& first, std::string& key);
    // Array iteration after '[' was eaten: 1 when a value follows, 0 on ']' (left unread).
    int next_element(bool& first);

    // The object under the cursor ('{' peeked): `member(key)` for each key in turn, the cursor at
    // its closing quote (the ':' and the value are the member's to read), then `before_close()`
    // with the cursor on '}' (checks of the whole object); false on the first failure.
    template <class Member, class BeforeClose>
    bool read_object(Member&& member, BeforeClose&& before_close) {
        if (!enter()) return false;
        eat();
        bool first = true;
        std::string key;
        for (;;) {
            const int st = next_key(first, key);
            if (st < 0) return false;
            if (st == 0) break;
            if (!member(key)) return false;
        }
        if (!before_close()) return false;
        eat();
        leave();
        return true;
    }
    template <class Member>
    bool read_object(Member&& member) {
        return read_object(std::forward<Member>(member), [] { return true; });
    }
    // End of a fixed-length array: only ']' may follow.
    bool end_fixed_array();

    // Describes the value under the cursor as what was found and fails with
    // "invalid type: {found}, expected {expected}".
    bool invalid_type(std::string_view expected);
    // Fails with "EOF while parsing a value" (used when a value is due at the end of the text).
    bool eof_value() { return fail_peek("EOF while parsing a value"); }

  private:
    std::string_view s_;
    std::size_t p_ = 0;
    int depth_ = 128;
    bool failed_ = false;
    std::string error_;
    std::size_t at_ = no_position;
};

// Texts of mapping errors.
std::string describe_float(double v);  // "2.0", "1e300" in the found part of a message
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names);
std::string expected_with_elements(std::string_view expecting, std::size_t n);  // "... with N elements"

// ---------------------------------------------------------------------------------------------
// Value codecs

template <class T>
struct Codec;  // specialised below and by records that need their own form

template <class T>
struct Record;  // field list of a record type

template <class T>
struct Enum;  // stored names of an enumeration (enum class or std::variant)

template <class T>
struct Tuple;  // members of a fixed group read and written as an array ("a tuple of size N")

enum FieldFlags : std::uint8_t {
    none = 0,
    required = 1,    // absence fails the read
    read_only = 2,   // read, never written
    omit_empty = 4,  // left out when empty (empty text or list, absent optional)
    // Stored as an optional that is always present: null reads as the record's default, and a
    // non-finite number is written as null.
    null_default = 8,
};

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    std::uint8_t flags;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, std::uint8_t flags = none) {
    return {key, member, flags};
}

template <class T>
concept HasRecord = requires {
    Record<T>::fields;
};
template <class T>
concept HasEnum = requires {
    Enum<T>::names;
};
template <class T>
concept HasTuple = requires {
    Tuple<T>::members;
};

template <class T>
bool read_value(Reader& r, T& v) {
    return Codec<T>::read(r, v);
}
template <class T>
void write_value(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

template <>
struct Codec<bool> {
    static void write(Writer& w, bool v) { w.boolean(v); }
    static bool read(Reader& r, bool& v);
};

namespace detail {
bool read_unsigned(Reader& r, std::uint64_t& v, std::uint64_t max, std::string_view kind);
bool read_signed(Reader& r, std::int64_t& v, std::int64_t min, std::int64_t max, std::string_view kind);
bool read_f64(Reader& r, double& v, std::string_view kind);

template <class T>
constexpr std::string_view int_kind() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "usize";
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else
        return "i64";
}
}  // namespace detail

template <std::integral T>
requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>) struct Codec<T> {
    static void write(Writer& w, T v) {
        if constexpr (std::is_signed_v<T>)
            w.sint(v);
        else
            w.uint(v);
    }
    static bool read(Reader& r, T& v) {
        if constexpr (std::is_signed_v<T>) {
            std::int64_t x;
            if (!detail::read_signed(r, x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                     detail::int_kind<T>()))
                return false;
            v = static_cast<T>(x);
        } else {
            std::uint64_t x;
            if (!detail::read_unsigned(r, x, std::numeric_limits<T>::max(), detail::int_kind<T>()))
                return false;
            v = static_cast<T>(x);
        }
        return true;
    }
};

template <>
struct Codec<double> {
    static void write(Writer& w, double v) { w.f64(v); }
    static bool read(Reader& r, double& v) { return detail::read_f64(r, v, "f64"); }
};

template <>
struct Codec<float> {
    static void write(Writer& w, float v) { w.f32(v); }
    static bool read(Reader& r, float& v);
};

template <>
struct Codec<std::string> {
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static bool read(Reader& r, std::string& v);
};

// null ⇄ absent; a non-finite optional float is written as null.
template <class T>
struct Codec<std::optional<T>> {
    static void write(Writer& w, const std::optional<T>& v) {
        if (!v) return w.null();
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(*v)) return w.null();
        }
        write_value(w, *v);
    }
    static bool read(Reader& r, std::optional<T>& v) {
        char c;
        if (!r.peek(c)) return r.eof_value();
        if (c == 'n') {
            if (!r.parse_ident("null")) return false;
            v.reset();
            return true;
        }
        v.emplace();
        return read_value(r, *v);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const T& e : v) write_value(w, e);
        w.end_array();
    }
    static bool read(Reader& r, std::vector<T>& v) {
        char c;
        if (!r.peek(c)) return r.eof_value();
        if (c != '[') return r.invalid_type("a sequence");
        if (!r.enter()) return false;
        r.eat();
        v.clear();
        bool first = true;
        for (;;) {
            const int st = r.next_element(first);
            if (st < 0) return false;
            if (st == 0) break;
            v.emplace_back();
            if (!read_value(r, v.back())) return false;
        }
        r.eat();
        r.leave();
        return true;
    }
};

namespace detail {
template <class F>
bool read_fixed_array(Reader& r, std::size_t n, std::string_view expecting, F&& element) {
    char c;
    if (!r.peek(c)) return r.eof_value();
    if (c != '[') return r.invalid_type(expecting);
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
        const int st = r.next_element(first);
        if (st < 0) return false;
        if (st == 0)
            return r.fail_peek("invalid length " + std::to_string(i) + ", expected " +
                               std::string(expecting));
        if (!element(i)) return false;
    }
    if (!r.end_fixed_array()) return false;
    r.leave();
    return true;
}
}  // namespace detail

// Fixed group: "an array of length N".
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static void write(Writer& w, const std::array<T, N>& v) {
        w.begin_array();
        for (const T& e : v) write_value(w, e);
        w.end_array();
    }
    static bool read(Reader& r, std::array<T, N>& v) {
        static const std::string expecting = "an array of length " + std::to_string(N);
        return detail::read_fixed_array(r, N, expecting, [&](std::size_t i) { return read_value(r, v[i]); });
    }
};

// Pairs and tuples: "a tuple of size N".
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
    static void write(Writer& w, const std::tuple<Ts...>& v) {
        w.begin_array();
        std::apply([&](const auto&... e) { (write_value(w, e), ...); }, v);
        w.end_array();
    }
    static bool read(Reader& r, std::tuple<Ts...>& v) {
        static const std::string expecting = "a tuple of size " + std::to_string(sizeof...(Ts));
        return detail::read_fixed_array(r, sizeof...(Ts), expecting, [&](std::size_t i) {
            return [&]<std::size_t... I>(std::index_sequence<I...>) {
                bool ok = true;
                ((i == I ? (ok = read_value(r, std::get<I>(v)), true) : false) || ...);
                return ok;
            }
            (std::index_sequence_for<Ts...>{});
        });
    }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
    static void write(Writer& w, const std::pair<A, B>& v) {
        w.begin_array();
        write_value(w, v.first);
        write_value(w, v.second);
        w.end_array();
    }
    static bool read(Reader& r, std::pair<A, B>& v) {
        return detail::read_fixed_array(r, 2, "a tuple of size 2", [&](std::size_t i) {
            return i == 0 ? read_value(r, v.first) : read_value(r, v.second);
        });
    }
};

template <HasTuple T>
struct Codec<T> {
    static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Tuple<T>::members)>>;
    static void write(Writer& w, const T& v) {
        w.begin_array();
        std::apply([&](auto... m) { (write_value(w, v.*m), ...); }, Tuple<T>::members);
        w.end_array();
    }
    static bool read(Reader& r, T& v) {
        static const std::string expecting = "a tuple of size " + std::to_string(N);
        return detail::read_fixed_array(r, N, expecting, [&](std::size_t i) {
            return [&]<std::size_t... I>(std::index_sequence<I...>) {
                bool ok = true;
                ((i == I ? (ok = read_value(r, v.*std::get<I>(Tuple<T>::members)), true) : false) || ...);
                return ok;
            }
            (std::make_index_sequence<N>{});
        });
    }
};

// ---------------------------------------------------------------------------------------------
// Records

namespace detail {

template <class T>
bool is_empty_value(const T& v) {
    if constexpr (requires { v.has_value(); })
        return !v.has_value();
    else if constexpr (requires { v.empty(); })
        return v.empty();
    else
        return false;
}

template <class T>
void write_fields(Writer& w, const T& v) {
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fd) {
                if (fd.flags & read_only) return;
                const auto& value = v.*(fd.member);
                if ((fd.flags & omit_empty) && is_empty_value(value)) return;
                w.key(fd.key);
                using M = std::remove_cvref_t<decltype(value)>;
                if constexpr (std::is_floating_point_v<M>) {
                    if (!std::isfinite(value) && (fd.flags & null_default)) return w.null();
                    // A non-finite plain number is written as the field's default.
                    if (!std::isfinite(value)) w.set_fallback(static_cast<double>(T{}.*(fd.member)));
                    write_value(w, value);
                    w.set_fallback(0.0);
                } else {
                    write_value(w, value);
                }
            };
            (one(f), ...);
        },
        Record<T>::fields);
}

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T>
int field_index(std::string_view key) {
    int found = -1;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::get<I>(Record<T>::fields).key == key ? (found = static_cast<int>(I), true) : false) || ...);
    }
    (std::make_index_sequence<field_count<T>()>{});
    return found;
}

// One field's value into a record that holds its defaults.
template <class M>
bool read_field_value(Reader& r, M& member, std::uint8_t flags) {
    char c;
    if ((flags & null_default) && r.peek(c) && c == 'n') return r.parse_ident("null");
    return read_value(r, member);
}

template <class T>
bool read_field(Reader& r, T& v, std::size_t idx) {
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((idx == I ? (ok = read_field_value(r, v.*(std::get<I>(Record<T>::fields).member),
                                            std::get<I>(Record<T>::fields).flags),
                      true)
                   : false) ||
         ...);
    }
    (std::make_index_sequence<field_count<T>()>{});
    return ok;
}

template <class T>
constexpr bool field_required(std::size_t idx) {
    bool req = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((idx == I ? (req = (std::get<I>(Record<T>::fields).flags & required) != 0, true) : false) || ...);
    }
    (std::make_index_sequence<field_count<T>()>{});
    return req;
}

template <class T>
std::string_view field_key(std::size_t idx) {
    std::string_view k;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((idx == I ? (k = std::get<I>(Record<T>::fields).key, true) : false) || ...);
    }
    (std::make_index_sequence<field_count<T>()>{});
    return k;
}

}  // namespace detail

// Reads a record in its object or array form. `expecting` names it in type errors
// ("struct CurveConfig", "struct variant Filter::LowPass").
template <HasRecord T>
bool read_record(Reader& r, T& v, std::string_view expecting) {
    constexpr std::size_t N = detail::field_count<T>();
    v = T{};
    char c;
    if (!r.peek(c)) return r.eof_value();
    if (c == '{') {
        std::array<bool, N> seen{};
        const auto member = [&](const std::string& key) {
            const int idx = detail::field_index<T>(key);
            if (idx < 0) return r.colon() && r.skip_value();
            // At the key's closing quote.
            if (seen[static_cast<std::size_t>(idx)]) return r.fail_here("duplicate field `" + key + "`");
            seen[static_cast<std::size_t>(idx)] = true;
            if (!r.colon()) return false;
            if (!detail::read_field(r, v, static_cast<std::size_t>(idx))) {
                r.fix_position();
                return false;
            }
            return true;
        };
        return r.read_object(member, [&] {
            for (std::size_t i = 0; i < N; ++i)
                if (!seen[i] && detail::field_required<T>(i))
                    return r.fail_peek("missing field `" + std::string(detail::field_key<T>(i)) + "`");
            return true;
        });
    }
    if (c == '[') {
        if (!r.enter()) return false;
        r.eat();
        bool first = true;
        bool ended = false;
        for (std::size_t i = 0; i < N; ++i) {
            if (!ended) {
                const int st = r.next_element(first);
                if (st < 0) return false;
                ended = st == 0;
            }
            if (ended) {
                if (detail::field_required<T>(i))
                    return r.fail_peek("invalid length " + std::to_string(i) + ", expected " +
                                       expected_with_elements(expecting, N));
                continue;
            }
            if (!detail::read_field(r, v, i)) {
                r.fix_position();
                return false;
            }
        }
        if (!r.end_fixed_array()) return false;
        r.leave();
        return true;
    }
    return r.invalid_type(expecting);
}

template <HasRecord T>
void write_record(Writer& w, const T& v) {
    w.begin_object();
    detail::write_fields(w, v);
    w.end_object();
}

template <HasRecord T>
struct Codec<T> {
    static void write(Writer& w, const T& v) { write_record(w, v); }
    static bool read(Reader& r, T& v) {
        static const std::string expecting = "struct " + std::string(Record<T>::name);
        return read_record(r, v, expecting);
    }
};

// ---------------------------------------------------------------------------------------------
// Enumerations (externally tagged)

enum class VariantKind : std::uint8_t { Unit, Newtype, Struct };

struct VariantInfo {
    std::string_view name;
    VariantKind kind = VariantKind::Unit;
};

// Reads the tag of an enumeration value: a string naming a unit variant, or a one-key object.
// Returns the variant's index, or -1 after an error. When the object form names a newtype or
// struct variant, `open` is set and the cursor is at the data: the caller reads it and then calls
// end_variant(). A unit variant in object form has its null and closing brace read here.
int read_variant_tag(Reader& r, std::span<const VariantInfo> variants, bool& open);
bool end_variant(Reader& r);
// Same for an enumeration whose variants all are units.
int read_unit_enum(Reader& r, std::span<const std::string_view> names);

// The data of a struct variant, `expecting` being "struct variant Enum::Variant".
template <HasRecord D>
bool read_variant_fields(Reader& r, D& data, std::string_view expecting) {
    return read_record(r, data, expecting);
}

inline void write_unit_variant(Writer& w, std::string_view name) {
    w.string(name);
}
template <class D>
void write_data_variant(Writer& w, std::string_view name, const D& data) {
    w.begin_object();
    w.key(name);
    write_value(w, data);
    w.end_object();
}

// enum class with names in declaration order.
template <class E>
requires(HasEnum<E>&& std::is_enum_v<E>) struct Codec<E> {
    static void write(Writer& w, E v) {
        const auto i = static_cast<std::size_t>(v);
        w.string(i < Enum<E>::names.size() ? Enum<E>::names[i] : std::string_view{});
    }
    static bool read(Reader& r, E& v) {
        const int i = read_unit_enum(r, std::span<const std::string_view>(Enum<E>::names));
        if (i < 0) return false;
        v = static_cast<E>(i);
        return true;
    }
};

namespace detail {
template <class A>
constexpr VariantKind alt_kind() {
    if constexpr (HasRecord<A>)
        return VariantKind::Struct;
    else if constexpr (requires(A a) { a.value; })
        return VariantKind::Newtype;
    else {
        // A struct alternative whose Record is not in view would read as a unit.
        static_assert(std::is_empty_v<A>, "a variant's struct alternative needs its json::Record in view");
        return VariantKind::Unit;
    }
}
}  // namespace detail

// std::variant enumerations: unit alternatives are empty structs, newtype alternatives hold
// `value`, struct alternatives have a Record.
template <class... As>
requires HasEnum<std::variant<As...>>
struct Codec<std::variant<As...>> {
    using V = std::variant<As...>;
    static constexpr std::array<VariantKind, sizeof...(As)> kinds{detail::alt_kind<As>()...};

    static void write(Writer& w, const V& v) {
        std::visit(
            [&]<class A>(const A& a) {
                const std::string_view name = Enum<V>::names[v.index()];
                if constexpr (detail::alt_kind<A>() == VariantKind::Unit)
                    write_unit_variant(w, name);
                else if constexpr (detail::alt_kind<A>() == VariantKind::Newtype)
                    write_data_variant(w, name, a.value);
                else
                    write_data_variant(w, name, a);
            },
            v);
    }
    static bool read(Reader& r, V& v) {
        static const auto infos = [] {
            std::array<VariantInfo, sizeof...(As)> a{};
            for (std::size_t i = 0; i < a.size(); ++i) a[i] = {Enum<V>::names[i], kinds[i]};
            return a;
        }();
        bool open = false;
        const int idx = read_variant_tag(r, infos, open);
        if (idx < 0) return false;
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((static_cast<std::size_t>(idx) == I ? (ok = read_alt<I>(r, v, open), true) : false) || ...);
        }
        (std::index_sequence_for<As...>{});
        return ok;
    }

  private:
    template <std::size_t I>
    static bool read_alt(Reader& r, V& v, bool open) {
        using A = std::variant_alternative_t<I, V>;
        A a{};
        if constexpr (detail::alt_kind<A>() == VariantKind::Newtype) {
            if (!read_value(r, a.value)) return false;
        } else if constexpr (detail::alt_kind<A>() == VariantKind::Struct) {
            static const std::string expecting =
                "struct variant " + std::string(Enum<V>::name) + "::" + std::string(Enum<V>::names[I]);
            if (!read_record(r, a, expecting)) return false;
        }
        if (open && !end_variant(r)) return false;
        v.template emplace<I>(std::move(a));
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Documents

template <class T>
void write_compact(std::string& out, const T& v) {
    Writer w(out, false);
    write_value(w, v);
}
template <class T>
void write_pretty(std::string& out, const T& v) {
    Writer w(out, true);
    write_value(w, v);
}
template <class T>
std::string to_compact(const T& v) {
    std::string out;
    write_compact(out, v);
    return out;
}
template <class T>
std::string to_pretty(const T& v) {
    std::string out;
    write_pretty(out, v);
    return out;
}
// As above, but a non-finite plain float (written as its field's default) is an error.
template <class T>
std::expected<std::string, std::string> to_compact_checked(const T& v) {
    std::string out;
    Writer w(out, false);
    write_value(w, v);
    if (w.error()) return std::unexpected(*w.error());
    return out;
}
template <class T>
std::expected<std::string, std::string> to_pretty_checked(const T& v) {
    std::string out;
    Writer w(out, true);
    write_value(w, v);
    if (w.error()) return std::unexpected(*w.error());
    return out;
}

// Reads one whole document: the value, then only white space. Every string is checked for valid
// UTF-8, so text and raw bytes go through the same reader.
template <class T>
std::expected<T, std::string> from_json(std::string_view text) {
    Reader r(text);
    T v{};
    if (!read_value(r, v)) return std::unexpected(r.message());
    if (!r.at_end()) {
        r.fail_peek("trailing characters");
        return std::unexpected(r.message());
    }
    return v;
}
template <class T>
std::expected<T, std::string> from_bytes(std::span<const std::uint8_t> bytes) {
    return from_json<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace json
