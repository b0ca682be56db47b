/*
 * Turns metadata text into a JSON tree, prints it back indented, lists labelled children, filters
 * by a typed query and loads a save file's metadata into its view. Filtering expects a query
 * already passed through `query_of`, because the matching functions lower-case only the text they
 * search. Child lists hold pointers into the given node, so the tree must outlive them and stay
 * unmodified meanwhile. Printing and filtering both recurse through containers and share one text
 * form for scalars.
 */
#include "recording/json_tree.hpp"

#include <fmt/format.h>

#include <cmath>

#include "recording/qrn.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

std::expected<JsonTree, std::string> meta_json_tree_from_str(std::string_view text) {
    return json::from_json<JsonTree>(text);
}

namespace recording::json_tree {

namespace {

void indent(std::string& out, std::size_t k) {
    out.append(2 * k, ' ');
}

// `d` is the level of the node itself. Its opening bracket goes where the caller left off,
// children are indented at d + 1, and the closing bracket returns to d. At depth 1, a member is
// thus indented by 4 spaces and the closing brace by 2.
void print(std::string& out, const JsonTree& n, std::size_t d) {
    using K = json::Value::Kind;
    if (n.kind == K::Array || n.kind == K::Object) {
        const bool arr = n.kind == K::Array;
        const std::size_t count = arr ? n.items.size() : n.members.size();
        if (count == 0) {
            out += arr ? "[]" : "{}";
            return;
        }
        out += arr ? '[' : '{';
        for (std::size_t i = 0; i < count; ++i) {
            // The comma is written before each child except the first, so none trails the last
            // one.
            out += i == 0 ? "\n" : ",\n";
            indent(out, d + 1);
            if (arr) {
                print(out, n.items[i], d + 1);
            } else {
                json::append_string(out, n.members[i].key);
                out += ": ";
                print(out, n.members[i].value, d + 1);
            }
        }
        out += '\n';
        indent(out, d);
        out += arr ? ']' : '}';
        return;
    }
    // Containers have returned by now, so the "[N]" and "{N}" summaries of `scalar_text` never
    // enter the printed JSON.
    out += scalar_text(n);
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

}  // namespace

std::string print_pretty(const JsonTree& node, std::size_t depth) {
    std::string out;
    print(out, node, depth);
    return out;
}

std::string scalar_text(const JsonTree& n) {
    using K = json::Value::Kind;
    std::string out;
    switch (n.kind) {
        case K::Null:
            return "null";
        case K::Bool:
            return n.boolean ? "true" : "false";
        case K::Unsigned:
            return std::to_string(n.u);
        case K::Signed:
            return std::to_string(n.i);
        case K::Float:
            // JSON has no notation for NaN or infinity, so null keeps the output valid.
            if (!std::isfinite(n.f)) return "null";
            json::append_f64(out, n.f);
            return out;
        case K::String:
            json::append_string(out, n.string);
            return out;
        case K::Array:
            return fmt::format("[{}]", n.items.size());
        case K::Object:
            // The doubled braces are literal ones for fmt: three members give "{3}".
            return fmt::format("{{{}}}", n.members.size());
    }
    return out;
}

std::vector<std::pair<std::string, const JsonTree*>> object_children(const JsonTree& node) {
    std::vector<std::pair<std::string, const JsonTree*>> out;
    for (const json::Member& m : node.members) out.emplace_back(m.key, &m.value);
    return out;
}

std::vector<std::pair<std::string, const JsonTree*>> array_children(const JsonTree& node) {
    std::vector<std::pair<std::string, const JsonTree*>> out;
    for (std::size_t i = 0; i < node.items.size(); ++i) {
        const JsonTree& item = node.items[i];
        std::string label = std::to_string(i);
        // An object at position 2 whose "name" is "Lap" is labelled "2 · Lap"; other items show
        // just their position.
        if (item.kind == json::Value::Kind::Object)
            for (const json::Member& m : item.members)
                if (m.key == "name") {
                    if (m.value.kind == json::Value::Kind::String) label += " \u00b7 " + m.value.string;
                    // Stops at the first "name" key even when its value is not a string, so a
                    // later duplicate is not considered.
                    break;
                }
        out.emplace_back(std::move(label), &item);
    }
    return out;
}

std::vector<std::pair<std::string, const JsonTree*>> children(const JsonTree& node) {
    if (node.kind == json::Value::Kind::Object) return object_children(node);
    if (node.kind == json::Value::Kind::Array) return array_children(node);
    return {};
}

bool label_contains(std::string_view label, std::string_view query) {
    return contains(sys::base::lower(label), query);
}

std::string query_of(std::string_view typed) {
    return sys::base::lower(sys::base::trim(typed));
}

// A match on a node's own label accepts it without looking below. Otherwise a container matches
// through its descendants, whose labels are tested by the recursive calls, so the ancestors of a
// match also match.
bool subtree_matches(const JsonTree& node, std::string_view label, std::string_view query) {
    if (query.empty()) return true;
    if (contains(sys::base::lower(label), query)) return true;
    if (node.kind == json::Value::Kind::Array || node.kind == json::Value::Kind::Object) {
        for (const auto& [l, child] : children(node))
            if (subtree_matches(*child, l, query)) return true;
        // The count summary of a container is not searched: typing "[3]" does not find an array
        // for having three items.
        return false;
    }
    // Strings are searched in their JSON form, quotes and escapes included.
    return contains(sys::base::lower(scalar_text(node)), query);
}

std::string epoch_text(std::string_view label, const JsonTree& node) {
    using K = json::Value::Kind;
    // The test is case-sensitive, unlike the filter's: "Epoch" gives no text.
    if (!label.starts_with("epoch")) return {};
    double v = 0.0;
    if (node.kind == K::Unsigned)
        v = static_cast<double>(node.u);
    else if (node.kind == K::Signed)
        v = static_cast<double>(node.i);
    else if (node.kind == K::Float)
        v = node.f;
    else
        return {};
    // Years 1 to 9999 of the proleptic calendar.
    if (!std::isfinite(v) || v < -62135596800.0 || v >= 253402300800.0) return {};
    // Rounds to the nearest millisecond before formatting: 1.23456 becomes 1235 / 1000 = 1.235.
    return sys::base::format_utc(std::round(v * 1000.0) / 1000.0, 3) + " UTC";
}

}  // namespace recording::json_tree

namespace recording::qrn {

void read_metadata_json(SaveMetaView& view, const std::string& path) {
    view.path = path;
    auto text = read_metadata_text(path);
    if (!text) {
        // A plain string selects the error alternative of `content`, while the pair below selects
        // the loaded one. Either replaces what an earlier read left.
        view.content = text.error();
    } else if (auto tree = meta_json_tree_from_str(*text)) {
        // The text as the file holds it: what "Copy" and the text view give.
        view.content = std::pair{std::move(*tree), std::move(*text)};
    } else {
        view.content = fmt::format(fmt::runtime(sys::tr("Méta QRN : {}", "QRN metadata: {}")), tree.error());
    }
    // Set after a failure too, so the error text is presented in the view. The filter and view
    // mode are left as they were.
    view.open = true;
}

}  // namespace recording::qrn
