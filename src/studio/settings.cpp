/*
 * Supplies the export presets and the rules for elements, and carries the layout library between
 * disk, JSON text and memory. Reading goes from settings_path through read_settings, which caps
 * the file size, to bibliotheque_from_json, which also enforces the element limit; any failure
 * there yields the defaults plus a message. The JSON codec at the end handles the Contenu variant.
 * It writes a "type" tag beside the fields, and on reading finds the tag first, then parses the
 * remaining fields from a rebuilt text.
 */
#include "studio/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "studio/settings_json.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/refusal.hpp"

namespace studio {

DefinitionInfo definition_info(Definition d) {
    switch (d) {
        case Definition::Hd720:
            return {1280, 720, 10, "720p"};
        case Definition::Hd:
            return {1920, 1080, 20, "HD"};
        case Definition::TroisK:
            return {2880, 1620, 35, "3K"};
        case Definition::QuatreK:
            // 4K is returned after the switch, so the function has a result on every path, even
            // for a value outside the enum.
            break;
    }
    return {3840, 2160, 50, "4K"};
}

// Zero stands for "not set": Hd with 0 gives 20, while Hd with 35 gives 35.
std::uint32_t effective_mbps(const ReglagesExport& r) {
    return r.debit_mbps != 0 ? r.debit_mbps : definition_info(r.definition).default_mbps;
}

void clamp_cadre(records::studio::Element& e) {
    auto& c = e.cadre;
    // NaN becomes the smallest size or the origin.
    auto clamp = [](float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); };
    // Sizes go first because the position limits depend on them. A width of 0.36 allows x up to
    // 0.64, so x = 0.9 becomes 0.64. With sizes held to at most 1, the upper limit 1 - size never
    // drops below 0, which std::clamp needs.
    c[2] = clamp(c[2], 0.03f, 1.0f);
    c[3] = clamp(c[3], 0.03f, 1.0f);
    c[0] = clamp(c[0], 0.0f, 1.0f - c[2]);
    c[1] = clamp(c[1], 0.0f, 1.0f - c[3]);
}

namespace {
// Two absent bounds are equal, but an absent bound differs from any number, 0 included.
bool same_bound(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

bool contenu_eq(const records::studio::Contenu& a, const records::studio::Contenu& b) {
    // Once the indexes agree, the std::get calls below cannot throw. A field added to one of these
    // contents must be compared here too, or changes to it go unnoticed.
    if (a.index() != b.index()) return false;
    if (auto* v = std::get_if<records::studio::ContenuVideo>(&a)) {
        const auto& w = std::get<records::studio::ContenuVideo>(b);
        return v->lacet == w.lacet && v->tangage == w.tangage && v->champ == w.champ;
    }
    if (auto* c = std::get_if<records::studio::ContenuCompteur>(&a)) {
        const auto& d = std::get<records::studio::ContenuCompteur>(b);
        return c->canal == d.canal && c->style == d.style && c->libelle == d.libelle &&
               same_bound(c->min, d.min) && same_bound(c->max, d.max) && c->decimales == d.decimales;
    }
    if (auto* g = std::get_if<records::studio::ContenuGg>(&a)) {
        const auto& h = std::get<records::studio::ContenuGg>(b);
        return g->lateral == h.lateral && g->longitudinal == h.longitudinal && g->g_max == h.g_max;
    }
    return true;  // Plan
}
}  // namespace

bool elements_eq(const std::vector<records::studio::Element>& a,
                 const std::vector<records::studio::Element>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < 4; ++k)
            if (!(a[i].cadre[k] == b[i].cadre[k])) return false;
        if (!contenu_eq(a[i].contenu, b[i].contenu)) return false;
    }
    return true;
}

// The language is picked at the call, which is why add_element hands this function to in_both
// rather than a finished string. The format is chosen at run time, so both wordings must keep
// exactly one placeholder.
std::string too_many_elements_text() {
    return fmt::format(fmt::runtime(sys::tr("Une mise en page compte au plus {} éléments.",
                                            "A layout holds at most {} elements.")),
                       kMaxElements);
}

std::expected<Bibliotheque, std::string> bibliotheque_from_json(std::string_view bytes) {
    auto lib = json::from_json<Bibliotheque>(bytes);
    if (!lib) return lib;
    // The current layout is optional and checked apart from the saved ones. One layout over the
    // limit refuses the whole library; exactly kMaxElements passes.
    bool over = lib->courante && lib->courante->elements.size() > kMaxElements;
    for (const records::studio::MiseEnPage& m : lib->enregistrees)
        over = over || m.elements.size() > kMaxElements;
    if (over) return std::unexpected(too_many_elements_text());
    return lib;
}

std::string bibliotheque_to_json(const Bibliotheque& b) {
    return json::to_pretty(b);
}

// Without a home directory there is no path, and read_settings then returns the defaults without
// reporting a problem.
std::optional<std::filesystem::path> settings_path() {
    auto home = sys::platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".velkor" / "studio.json";
}

SettingsRead read_settings(const std::optional<std::filesystem::path>& path) {
    SettingsRead out;
    if (!path) return out;
    std::error_code ec;
    // The link itself is examined, not its target. A link to a vanished file therefore counts as
    // present, fails in `read` and is reported, rather than passing for a first start.
    const auto st = std::filesystem::symlink_status(*path, ec);
    if (ec || !std::filesystem::exists(st)) return out;
    // The file is small; anything far larger is not ours.
    const auto read = [&]() -> std::expected<Bibliotheque, std::string> {
        // The limit is 64 × 2^20 bytes, that is 64 MiB.
        auto text = sys::platform::read_file(*path, 64u << 20);
        if (!text) return std::unexpected(std::move(text.error()));
        return bibliotheque_from_json(*text);
    };
    auto lib = read();
    if (lib) {
        out.library = std::move(*lib);
        return out;
    }
    // `read` is a lambda so that it can be passed on here together with the first error, to obtain
    // the reason in both languages.
    const sys::Bilingual why = sys::base::refusal_in_both(std::move(lib.error()), read);
    // Tells an unreadable file from a missing one, since `library` holds the defaults in both
    // cases. The file itself is not touched here.
    out.unreadable = true;
    out.problem = sys::in_both([&] {
        return fmt::format(
            fmt::runtime(sys::tr("Le fichier du studio « {} » ne se lit pas ({}) : les réglages par "
                                 "défaut sont ouverts, il sera gardé de côté en « .bak ».",
                                 "The studio file \u201c{}\u201d does not read ({}): the defaults are "
                                 "open; it will be kept aside as \u201c.bak\u201d.")),
            path->string(), why.now());
    });
    return out;
}

// Drops `unreadable` and `problem`; a caller that must report them or keep the old file needs
// read_settings.
Bibliotheque load_settings() {
    return read_settings(settings_path()).library;
}

std::expected<std::filesystem::path, std::string> keep_aside_bak(const std::filesystem::path& path) {
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path to = path;
        // For studio.json the names tried are studio.json.bak, then studio.json.bak-2, up to
        // studio.json.bak-999.
        to += n == 1 ? std::string(".bak") : ".bak-" + std::to_string(n);
        // Renaming without replacing tests and claims the name in one step, so an earlier backup
        // is not overwritten. Only EEXIST moves on to the next name; another error would recur
        // with each one and ends the search.
        auto r = sys::platform::rename_no_replace(path, to);
        if (r) return to;
        if (r.error() != EEXIST) return std::unexpected(std::generic_category().message(r.error()));
    }
    return std::unexpected(std::string("no free name"));
}

}  // namespace studio

namespace json {

namespace {
// The order must follow the alternatives of Contenu: writing indexes this table with v.index(),
// and reading switches on the position found here.
constexpr std::array<std::string_view, 4> kContenuNames{"video", "compteur", "gg", "plan"};

// The variant named by the string under the cursor, or -1 after an error.
int read_contenu_tag(Reader& r) {
    char c;
    // The comma operator records the error in the reader, then yields -1 as the result.
    if (!r.peek(c)) return r.eof_value(), -1;
    if (c != '"') return r.invalid_type("variant identifier"), -1;
    std::string name;
    if (!r.parse_string(name)) return -1;
    for (std::size_t i = 0; i < kContenuNames.size(); ++i)
        if (kContenuNames[i] == name) return static_cast<int>(i);
    r.fail_here(unknown_variant_message(name, kContenuNames));
    return -1;
}

// Reads the variant's fields from `text` (an object or an array of the fields alone).
bool read_contenu_fields(Reader& outer, int tag, std::string_view text, records::studio::Contenu& v) {
    // A second reader is needed because `text` is rebuilt from the kept members and is not a
    // stretch of the outer input.
    Reader r(text);
    bool ok = true;
    switch (tag) {
        case 0: {
            records::studio::ContenuVideo d;
            ok = read_record(r, d, "struct variant Contenu::Video");
            v = d;
            break;
        }
        case 1: {
            records::studio::ContenuCompteur d;
            ok = read_record(r, d, "struct variant Contenu::Compteur");
            v = std::move(d);
            break;
        }
        case 2: {
            records::studio::ContenuGg d;
            ok = read_record(r, d, "struct variant Contenu::Gg");
            v = std::move(d);
            break;
        }
        default: {
            // The map has no fields: every key of the object form is skipped, the array form
            // holds nothing more.
            char c;
            // ["plan"] arrives here as "[]" and is accepted, while ["plan",1] arrives as "[1]" and
            // fails.
            if (r.peek(c) && c == '[') {
                r.eat();
                if (!r.peek(c) || c != ']')
                    ok = r.fail_peek("invalid length, expected no field for Contenu::Plan");
            }
            v = records::studio::ContenuPlan{};
            break;
        }
    }
    // Positions in the inner reader count within the rebuilt text and would mislead in the file,
    // so only its message is passed on, without a position.
    if (!ok) return outer.fail_nopos(r.error_text());
    return true;
}
}  // namespace

void Codec<records::studio::Contenu>::write(Writer& w, const records::studio::Contenu& v) {
    w.begin_object();
    w.key("type");
    w.string(kContenuNames[v.index()]);
    std::visit(
        [&]<class A>(const A& a) {
            // Contents with a record put their fields beside "type" in the same object; one
            // without a record, such as the map, is written as the tag alone.
            if constexpr (HasRecord<A>) detail::write_fields(w, a);
        },
        v);
    w.end_object();
}

bool Codec<records::studio::Contenu>::read(Reader& r, records::studio::Contenu& v) {
    char c;
    if (!r.peek(c)) return r.eof_value();
    if (c == '{') {
        int tag = -1;
        // The tag may come after the fields it governs, so the other members are kept as raw text
        // until the object ends. Example: {"a":1,"type":"plan","b":2} leaves {"a":1,"b":2} and tag
        // 3.
        std::string rest = "{";  // the other members, in the order met
        bool first_kept = true;
        const auto member = [&](const std::string& key) {
            if (!r.colon()) return false;
            if (key == "type") {
                // `tag` is -1 until a type has been read, so a value of 0 or more here means a
                // second one.
                if (tag >= 0) return r.fail_here("duplicate field `type`");
                tag = read_contenu_tag(r);
                return tag >= 0;
            }
            char d;
            if (!r.peek(d)) return r.eof_value();
            const std::size_t from = r.pos();
            // Skipping still walks the whole value, so malformed JSON fails here; the text between
            // `from` and the new position is then copied unchanged.
            if (!r.skip_value()) return false;
            if (!first_kept) rest += ',';
            first_kept = false;
            append_string(rest, key);
            rest += ':';
            rest.append(r.text().substr(from, r.pos() - from));
            return true;
        };
        // The second callback makes an object without "type" an error.
        if (!r.read_object(member, [&] { return tag >= 0 || r.fail_peek("missing field `type`"); }))
            return false;
        rest += '}';
        return read_contenu_fields(r, tag, rest, v);
    }
    // In the array form the tag must be the first element, as there are no keys to find it by. The
    // rest is copied into a new array: ["gg",x,y] becomes [x,y].
    if (c == '[') {
        if (!r.enter()) return false;
        r.eat();
        bool first = true;
        int st = r.next_element(first);
        if (st < 0) return false;
        if (st == 0) return r.fail_peek("missing field `type`");
        const int tag = read_contenu_tag(r);
        if (tag < 0) return false;
        std::string rest = "[";
        bool first_kept = true;
        for (;;) {
            // next_element gives a negative value on error and 0 at the end of the array;
            // otherwise an element follows.
            st = r.next_element(first);
            if (st < 0) return false;
            if (st == 0) break;
            const std::size_t from = r.pos();
            if (!r.skip_value()) return false;
            if (!first_kept) rest += ',';
            first_kept = false;
            rest.append(r.text().substr(from, r.pos() - from));
        }
        r.eat();
        r.leave();
        rest += ']';
        return read_contenu_fields(r, tag, rest, v);
    }
    return r.invalid_type("internally tagged enum Contenu");
}

}  // namespace json
