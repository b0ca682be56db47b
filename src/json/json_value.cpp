/*
 * Converts a Value tree to and from JSON and looks things up in it. Both directions call
 * themselves for array items and object members, one level deeper per nesting level. The kind
 * decides which field is written, and the reader resets its target before filling it. The lookup
 * helpers chain: a missing key gives a null pointer, which the number conversion turns into no
 * value.
 */
#include "json/json_value.hpp"

namespace json {

void Codec<Value>::write(Writer& w, const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null:
            return w.null();
        case Value::Kind::Bool:
            return w.boolean(v.boolean);
        case Value::Kind::Unsigned:
            return w.uint(v.u);
        case Value::Kind::Signed:
            return w.sint(v.i);
        case Value::Kind::Float:
            return w.f64(v.f);
        case Value::Kind::String:
            return w.string(v.string);
        case Value::Kind::Array:
            w.begin_array();
            for (const Value& e : v.items) write(w, e);
            return w.end_array();
        case Value::Kind::Object:
            w.begin_object();
            for (const Member& m : v.members) {
                w.key(m.key);
                write(w, m.value);
            }
            return w.end_object();
    }
}

bool Codec<Value>::read(Reader& r, Value& v) {
    // Equality compares every field, and the array and object branches append, so leftovers in a
    // reused target would end up in the result. The null and false branches also rely on the
    // defaults set here.
    v = Value{};
    char c;
    if (!r.peek(c)) return r.eof_value();
    switch (c) {
        case 'n':
            return r.parse_ident("null");
        case 't':
            v.kind = Value::Kind::Bool;
            v.boolean = true;
            return r.parse_ident("true");
        case 'f':
            v.kind = Value::Kind::Bool;
            return r.parse_ident("false");
        case '"':
            v.kind = Value::Kind::String;
            return r.parse_string(v.string);
        case '[': {
            if (!r.enter()) return false;
            r.eat();
            v.kind = Value::Kind::Array;
            bool first = true;
            for (;;) {
                const int st = r.next_element(first);
                if (st < 0) return false;
                if (st == 0) break;
                v.items.emplace_back();
                // The element is read in place; back() stays valid because the nested call grows
                // only the child's own vectors. On failure, v keeps the items read so far.
                if (!read(r, v.items.back())) return false;
            }
            r.eat();
            r.leave();
            return true;
        }
        case '{':
            v.kind = Value::Kind::Object;
            return r.read_object([&](std::string& key) {
                if (!r.colon()) return false;
                v.members.push_back({std::move(key), {}});
                return read(r, v.members.back().value);
            });
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number n;
                if (!r.parse_number(n)) return false;
                switch (n.kind) {
                    case Number::Kind::Unsigned:
                        v.kind = Value::Kind::Unsigned;
                        v.u = n.u;
                        break;
                    case Number::Kind::Negative:
                        v.kind = Value::Kind::Signed;
                        v.i = n.i;
                        break;
                    case Number::Kind::Float:
                        v.kind = Value::Kind::Float;
                        v.f = n.f;
                        break;
                }
                return true;
            }
            return r.fail_peek("expected value");
    }
}

// Scans in order, so {"a":1,"a":2} yields 1 for "a". The result points into object and dangles
// once its members are reallocated or destroyed.
const Value* member(const Value& object, std::string_view key) {
    if (object.kind != Value::Kind::Object) return nullptr;
    for (const Member& m : object.members)
        if (m.key == key) return &m.value;
    return nullptr;
}

// A double holds 53 significant bits, so larger integers may be rounded: 9007199254740993 becomes
// 9007199254740992.
std::optional<double> number_of(const Value* v) {
    if (!v) return std::nullopt;
    switch (v->kind) {
        case Value::Kind::Unsigned:
            return static_cast<double>(v->u);
        case Value::Kind::Signed:
            return static_cast<double>(v->i);
        case Value::Kind::Float:
            return v->f;
        default:
            return std::nullopt;
    }
}

}  // namespace json
