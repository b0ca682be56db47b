#pragma once
// A free-form JSON value: object members kept in file order, duplicates included; numbers kept as
// the reader holds them (unsigned, signed or f64).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace json {

struct Member;

struct Value {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    std::string string;
    std::vector<Value> items;     // Array
    std::vector<Member> members;  // Object
    friend bool operator==(const Value&, const Value&);
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline bool operator==(const Value& a, const Value& b) {
    return a.kind == b.kind && a.boolean == b.boolean && a.u == b.u && a.i == b.i &&
           (a.f == b.f || (a.f != a.f && b.f != b.f)) && a.string == b.string && a.items == b.items &&
           a.members == b.members;
}

// The first member named `key` of an object; none for another kind or a missing key.
const Value* member(const Value& object, std::string_view key);
// An unsigned, signed or floating number as f64; none for another kind or no value.
std::optional<double> number_of(const Value* v);

template <>
struct Codec<Value> {
    static void write(Writer& w, const Value& v);
    static bool read(Reader& r, Value& v);
};

}  // namespace json
