/*
 * Exercises the JSON reader and writer on small local types, comparing exact texts, values and
 * error messages. The types are plain data, and the json::Record and json::Enum specialisations
 * after them supply key names, key order and per-key options, which from_json, to_compact and
 * to_pretty then follow. Those specialisations have to stand at global scope and before the tests
 * that use them, which is why the anonymous namespace is closed and opened again around them. Many
 * expected errors carry a line and column, so editing a document, a key or the order of a table
 * shifts expectations elsewhere.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json_value.hpp"

namespace {

// Record shapes used only here: a curve-like record with a colour, a tagged filter, a list and an
// optional value, a record with demanded keys, and enumerations of each kind.
enum class Lang2 { Fr, En };
// The enumerators count from 0 in the same order as the names in Enum<Kind3>, so a change to one
// list needs the same change in the other.
enum class Kind3 { Graph, Smooth, Percent };

// Carries no data, so it is written as the bare string "None". As the first alternative of Filt it
// is also what a default-constructed Curve holds.
struct NoFilter {
    friend bool operator==(NoFilter, NoFilter) = default;
};
// Has a Record table of its own, so inside Filt it is written as an object with keys:
// {"LowPass":{"cutoff_hz":5.0}}.
struct LowPass {
    double cutoff_hz = 0.0;
    friend bool operator==(LowPass, LowPass) = default;
};
struct MovingAverage {
    double window_ms = 0.0;
    friend bool operator==(MovingAverage, MovingAverage) = default;
};
using Filt = std::variant<NoFilter, LowPass, MovingAverage>;

struct Min {
    friend bool operator==(Min, Min) = default;
};
// Has no Record table: inside Ref its number stands directly under the variant's name, as in
// {"Custom":1.5}, with no "value" key.
struct Custom {
    double value = 0.0;
    friend bool operator==(Custom, Custom) = default;
};
using Ref = std::variant<Min, Custom>;

// The defaulted comparison needs == on every member, which is why even the empty alternatives
// above define theirs. The round-trip checks depend on it.
struct Curve {
    std::string channel;
    std::array<std::uint8_t, 4> color{};
    Filt filter;
    std::vector<Ref> ref_lines;
    std::optional<std::uint64_t> best_fit;
    friend bool operator==(const Curve&, const Curve&) = default;
};

// `count` and `zoom` start at values other than zero, so a test can tell a key that was absent (7
// and 1.0) from one that was read as zero.
struct Win {
    std::string title;
    std::vector<Curve> curves;
    Lang2 lang = Lang2::Fr;
    std::uint64_t count = 7;
    float zoom = 1.0f;
    std::optional<double> x_min;
    std::optional<std::string> note;
    std::pair<double, double> point{0.0, 0.0};
    bool flag = false;
    friend bool operator==(const Win&, const Win&) = default;
};

// Holds a list of itself, which lets the nesting test build documents of any depth. std::vector
// accepts the still incomplete Node as its element type.
struct Node {
    std::vector<Node> kids;
};

// No key of this record is demanded, so an empty document must compare equal to Defaults{}.
struct Defaults {
    std::string name = "x";
    double gain = 1.5;
    std::vector<float> widths;
    std::optional<std::string> legacy;
    std::optional<std::string> engine;
    friend bool operator==(const Defaults&, const Defaults&) = default;
};

// Values always present that an older form stored as optional.
struct Kept {
    double step = 200.0;
    Kind3 mode = Kind3::Smooth;
    friend bool operator==(const Kept&, const Kept&) = default;
};

}  // namespace

// `names` is indexed by the enumerator's value, and matching is exact: "fr" is refused with a
// message listing `Fr` or `En`.
template <>
struct json::Enum<Lang2> {
    static constexpr std::string_view name = "Lang";
    static constexpr std::array<std::string_view, 2> names{"Fr", "En"};
};
// Smooth has the value 1 and so takes names[1]. The middle entry is also the default of
// Kept::mode, so a wrong index would show there.
template <>
struct json::Enum<Kind3> {
    static constexpr std::string_view name = "XyMode";
    static constexpr std::array<std::string_view, 3> names{"Graph", "Smooth", "Percent"};
};
// Declares no `name`, unlike the records below: errors about this type speak of the variant that
// holds it, as in "struct variant Filter::LowPass".
template <>
struct json::Record<LowPass> {
    static constexpr auto fields = std::tuple{json::field("cutoff_hz", &LowPass::cutoff_hz, json::required)};
};
template <>
struct json::Record<MovingAverage> {
    static constexpr auto fields =
        std::tuple{json::field("window_ms", &MovingAverage::window_ms, json::required)};
};
// Here the names follow the index of the alternatives in Filt: LowPass is alternative 1 and so
// names[1]. Reordering the variant alone would attach the names to the wrong types. `name` appears
// in error texts as the part before "::".
template <>
struct json::Enum<Filt> {
    static constexpr std::string_view name = "Filter";
    static constexpr std::array<std::string_view, 3> names{"None", "LowPass", "MovingAverage"};
};
template <>
struct json::Enum<Ref> {
    static constexpr std::string_view name = "RefLine";
    static constexpr std::array<std::string_view, 2> names{"Min", "Custom"};
};
// The first three keys are demanded. A curve without `ref_lines` and `best_fit` still reads,
// leaving an empty list and an empty optional.
template <>
struct json::Record<Curve> {
    static constexpr std::string_view name = "Curve";
    static constexpr auto fields = std::tuple{
        json::field("channel", &Curve::channel, json::required),
        json::field("color", &Curve::color, json::required),
        json::field("filter", &Curve::filter, json::required),
        json::field("ref_lines", &Curve::ref_lines),
        json::field("best_fit", &Curve::best_fit),
    };
};
// The order of this tuple is both the order of writing and the positions of the array form, from
// title at 0 to flag at 8. Its length is the 9 in "expected struct Win with 9 elements". Only
// title and curves are demanded, so ["T"] fails while ["T",[],"En",3] reads and leaves the rest at
// their defaults.
template <>
struct json::Record<Win> {
    static constexpr std::string_view name = "Win";
    static constexpr auto fields = std::tuple{
        json::field("title", &Win::title, json::required),
        json::field("curves", &Win::curves, json::required),
        json::field("lang", &Win::lang),
        json::field("count", &Win::count),
        json::field("zoom", &Win::zoom),
        json::field("x_min", &Win::x_min),
        json::field("note", &Win::note),
        json::field("point", &Win::point),
        json::field("flag", &Win::flag),
    };
};
// One list key is enough for the array form to nest: in "[[]]" the outer bracket is the Node and
// the inner one its `kids`.
template <>
struct json::Record<Node> {
    static constexpr std::string_view name = "Node";
    static constexpr auto fields = std::tuple{json::field("kids", &Node::kids)};
};
// null_default makes null stand for the member's own default when reading, and makes a non-finite
// number come out as null when writing.
template <>
struct json::Record<Kept> {
    static constexpr std::string_view name = "Kept";
    static constexpr auto fields = std::tuple{
        json::field("step", &Kept::step, json::null_default),
        json::field("mode", &Kept::mode, json::null_default),
    };
};
// omit_empty drops the key when the list or optional holds nothing. read_only accepts the key but
// leaves it out of the output, while it still takes up a position, the fourth, in the array form.
template <>
struct json::Record<Defaults> {
    static constexpr std::string_view name = "Defaults";
    static constexpr auto fields = std::tuple{
        json::field("name", &Defaults::name),
        json::field("gain", &Defaults::gain),
        json::field("widths", &Defaults::widths, json::omit_empty),
        json::field("legacy", &Defaults::legacy, json::read_only),
        json::field("engine", &Defaults::engine, json::omit_empty),
    };
};

namespace {

// append_f64 adds to the end of the string it is given, so starting from an empty one returns the
// number's text alone.
std::string f64_text(double v) {
    std::string s;
    json::append_f64(s, v);
    return s;
}
// Floats need their own writer: 0.1f must give "0.1", whereas the same value widened to double
// would need many more digits to be exact.
std::string f32_text(float v) {
    std::string s;
    json::append_f32(s, v);
    return s;
}

// Leaves ref_lines and best_fit empty on purpose, so that the layout test sees how an empty list
// and an empty optional are written.
Curve sample_curve() {
    Curve c;
    c.channel = "gps_speed_kmh";
    c.color = {255, 0, 0, 255};
    c.filter = LowPass{5.0};
    return c;
}

}  // namespace

// The pairs sit on both sides of each change of notation. A double stays in plain digits at 1e15
// and 0.00001 and takes an exponent at 1e16 and 1e-6. A whole number gets ".0" so that it reads
// back as floating point, and negative zero keeps its sign.
TEST(Json, NumberTexts) {
    const std::pair<double, const char*> f64_cases[] = {
        {3.0, "3.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {13.5, "13.5"},
        {0.25, "0.25"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {-123.456, "-123.456"},
        {1700000000.0, "1700000000.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (auto [v, want] : f64_cases) EXPECT_EQ(f64_text(v), want) << want;
    // The float limits are not those of double: 1e12 is still plain and 1e13 is not, and at the
    // small end 1e-6 is still plain where a double already uses an exponent.
    const std::pair<float, const char*> f32_cases[] = {
        {0.1f, "0.1"},   {1e-6f, "0.000001"}, {1e13f, "1e+13"}, {1e12f, "1000000000000.0"},
        {1e-7f, "1e-7"}, {13.0f, "13.0"},     {-0.0f, "-0.0"},
    };
    for (auto [v, want] : f32_cases) EXPECT_EQ(f32_text(v), want) << want;
}

TEST(Json, StringEscapes) {
    std::string out;
    json::append_string(out, "a\"b\\c\td\x01\x1f/\x7f\xc3\xa9\n\r\b\f");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\td\\u0001\\u001f/\x7f\xc3\xa9\\n\\r\\b\\f\"");
    // Escapes read back, surrogate pairs included.
    auto r = json::from_json<std::string>(R"("\u0046r \ud83d\ude00 \/ \u00e9")");
    ASSERT_TRUE(r) << r.error();
    // The surrogate pair d83d de00 joins as 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600, whose UTF-8
    // form is the four bytes f0 9f 98 80.
    EXPECT_EQ(*r, "Fr \xf0\x9f\x98\x80 / \xc3\xa9");
}

// Fixes the layout byte for byte: the compact form has no spaces, the pretty form indents by two,
// puts every array element on its own line and ends without a newline.
TEST(Json, CompactAndPrettyLayout) {
    const Curve c = sample_curve();
    EXPECT_EQ(json::to_compact(c),
              R"({"channel":"gps_speed_kmh","color":[255,0,0,255],"filter":{"LowPass":{"cutoff_hz":5.0}},)"
              R"("ref_lines":[],"best_fit":null})");
    EXPECT_EQ(json::to_pretty(c),
              "{\n"
              "  \"channel\": \"gps_speed_kmh\",\n"
              "  \"color\": [\n"
              "    255,\n"
              "    0,\n"
              "    0,\n"
              "    255\n"
              "  ],\n"
              "  \"filter\": {\n"
              "    \"LowPass\": {\n"
              "      \"cutoff_hz\": 5.0\n"
              "    }\n"
              "  },\n"
              "  \"ref_lines\": [],\n"
              "  \"best_fit\": null\n"
              "}");
    // One-element list still on its own line; unit and newtype variants.
    Curve d = c;
    d.filter = NoFilter{};
    d.ref_lines = {Custom{1.5}};
    EXPECT_EQ(
        json::to_compact(d),
        R"({"channel":"gps_speed_kmh","color":[255,0,0,255],"filter":"None","ref_lines":[{"Custom":1.5}],)"
        R"("best_fit":null})");
    const std::string pretty = json::to_pretty(std::vector<Ref>{Min{}});
    EXPECT_EQ(pretty, "[\n  \"Min\"\n]");
    // An empty list gets no inner line break, even in the pretty form.
    EXPECT_EQ(json::to_pretty(std::vector<int>{}), "[]");
    // Both forms read back to the same record.
    EXPECT_EQ(json::from_json<Curve>(json::to_pretty(d)).value(), d);
    EXPECT_EQ(json::from_json<Curve>(json::to_compact(d)).value(), d);
}

// `legacy` is set from the start, so its absence from both outputs comes from read_only and not
// from an empty value.
TEST(Json, OmittedAndReadOnlyKeys) {
    Defaults d;
    d.legacy = "Night";
    EXPECT_EQ(json::to_compact(d), R"({"name":"x","gain":1.5})");
    d.widths = {0.1f};
    d.engine = "ffmpeg";
    EXPECT_EQ(json::to_compact(d), R"({"name":"x","gain":1.5,"widths":[0.1],"engine":"ffmpeg"})");
    // The read-only key is read and keeps its place in the array form.
    auto r = json::from_json<Defaults>(R"(["y", 2, [], "Paper"])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->name, "y");
    EXPECT_EQ(r->gain, 2.0);
    // "Paper" is the fourth element and lands in `legacy`. The array stops there, so `engine`
    // keeps its default.
    EXPECT_EQ(r->legacy, "Paper");
    EXPECT_FALSE(r->engine);
    // Every key may be absent in either form.
    EXPECT_EQ(json::from_json<Defaults>("{}").value(), Defaults{});
    EXPECT_EQ(json::from_json<Defaults>(" [ ] \n").value(), Defaults{});
}

// The object form, the array form and the empty document must all agree on what null or a missing
// key means.
TEST(Json, NullDefaultKeysReadNullAsTheDefaultAndWriteNonFiniteNumbersAsNull) {
    for (const char* doc : {R"({"step":null,"mode":null})", "[null, null]", "{}"})
        EXPECT_EQ(json::from_json<Kept>(doc).value(), Kept{}) << doc;
    EXPECT_EQ(json::from_json<Kept>(R"({"mode":"Graph","step":null})").value(), (Kept{200.0, Kind3::Graph}));
    EXPECT_EQ(json::from_json<Kept>(R"([50.5,"Percent"])").value(), (Kept{50.5, Kind3::Percent}));
    // Accepting null does not loosen anything else: a broken literal fails, and so does a string
    // where a number is expected.
    EXPECT_FALSE(json::from_json<Kept>(R"({"step":nul})"));
    EXPECT_FALSE(json::from_json<Kept>(R"({"step":"1"})"));
    Kept k;
    EXPECT_EQ(json::to_compact(k), R"({"step":200.0,"mode":"Smooth"})");
    // The same Kept object takes each bad value in turn, so every pass checks only `step`, with
    // `mode` unchanged beside it.
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        k.step = bad;
        EXPECT_EQ(json::to_compact(k), R"({"step":null,"mode":"Smooth"})");
        // As an absent optional: nothing for the checked writer to refuse.
        EXPECT_EQ(json::to_compact_checked(k).value(), R"({"step":null,"mode":"Smooth"})");
    }
}

TEST(Json, RecordReadingRules) {
    // The two demanded keys without braces, so that each document below can put other keys before
    // or after them.
    const char* base = R"("title":"T","curves":[])";
    // Reports a failed read but returns a default Win, so the checks after it still run.
    // GoogleTest evaluates the streamed text only on failure, so error() is not asked of a result
    // that holds a value.
    auto ok = [&](std::string doc) {
        auto r = json::from_json<Win>(doc);
        EXPECT_TRUE(r) << doc << " → " << r.error();
        return r.value_or(Win{});
    };
    // Unknown keys skipped whatever they hold, even 200 levels deep; "Title" names no field.
    std::string deep;
    // Builds 200 nested objects around an array and one more object. That is well past the 127
    // levels allowed for fields that are really read, so skipping must not be bound by that limit.
    for (int i = 0; i < 200; ++i) deep += "{\"k\":";
    deep += "[1,{\"a\":null}]";
    for (int i = 0; i < 200; ++i) deep += "}";
    // "Title" differs from "title" in case, so it counts as one more unknown key and neither
    // replaces the title nor raises a duplicate error.
    Win w = ok(std::string("{\"zz\":") + deep + "," + base + ",\"Title\":\"no\"}");
    EXPECT_EQ(w.title, "T");
    EXPECT_EQ(w.count, 7u);
    // Defaults, nulls, integers as floats, the array form.
    w = ok(std::string("{") + base + R"(,"x_min":null,"zoom":2,"note":"n","point":[1,2.5]})");
    EXPECT_FALSE(w.x_min);
    EXPECT_EQ(w.zoom, 2.0f);
    EXPECT_EQ(w.note, "n");
    EXPECT_EQ(w.point, std::make_pair(1.0, 2.5));
    // In the array form the fields are found by position: "En" is the third and 3 the fourth.
    // `zoom` and those after it are missing and keep their defaults.
    w = ok(R"(["T",[],"En",3])");
    EXPECT_EQ(w.lang, Lang2::En);
    EXPECT_EQ(w.count, 3u);
    EXPECT_EQ(w.zoom, 1.0f);
    w = ok(
        R"({"title":"\u0054","curves":[{"channel":"c","color":[1,2,3,4],"filter":{"MovingAverage":[20]}}]})");
    ASSERT_EQ(w.curves.size(), 1u);
    // The filter was given as {"MovingAverage":[20]}: a variant's content may use the array form
    // too. std::get throws if another alternative was chosen.
    EXPECT_EQ(std::get<MovingAverage>(w.curves[0].filter).window_ms, 20.0);
}

// Columns count bytes from 1 and start again after a newline. Many errors point at the last byte
// taken, not at the start of the faulty part: the second "title" in the duplicate case fills
// columns 14 to 20 and is reported at 20.
TEST(Json, ReaderErrors) {
    // Size is judged twice. 1e400 fits no double and is "out of range" as a number, while 1e39 is
    // a valid double that `zoom`, a float, cannot hold, so it is an "invalid value". Encoding is
    // judged at the closing quote: the byte 0xff stands at column 11 and is reported at 12.
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "missing field `title` at line 1 column 2"},
        {R"({"curves":[]})", "missing field `title` at line 1 column 13"},
        {R"({"title":"a","title":"a","curves":[]})", "duplicate field `title` at line 1 column 20"},
        {R"(["T"])", "invalid length 1, expected struct Win with 9 elements at line 1 column 5"},
        {R"(["T",[],"Fr",1,1,null,null,[0,0],false,1])", "trailing characters at line 1 column 40"},
        {R"(["T",[],"Fr",1,1,null,null,[0,0],false,])", "trailing comma at line 1 column 40"},
        {R"({"title":"T","curves":[],})", "trailing comma at line 1 column 26"},
        {R"({"title":"T","curves":[{"channel":"c","color":[0,0,0,0],"filter":"None"},]})",
         "trailing comma at line 1 column 74"},
        {"{\"title\":\"T\",\"curves\":[]} x", "trailing characters at line 1 column 27"},
        {"{\"title\":\"T\",\n\"curves\":[]}{}", "trailing characters at line 2 column 13"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {R"({"title":"T","curves":[],"count":2.0})",
         "invalid type: floating point `2.0`, expected usize at line 1 column 36"},
        {R"({"title":"T","curves":[],"count":-1})",
         "invalid value: integer `-1`, expected usize at line 1 column 35"},
        {R"({"title":"T","curves":[],"x_min":nul})", "expected ident at line 1 column 37"},
        {R"({"title":"T","curves":null})", "invalid type: null, expected a sequence at line 1 column 26"},
        {R"({"title":"T","curves":[],"zoom":null})", "invalid type: null, expected f32 at line 1 column 36"},
        {R"({"title":5,"curves":[]})", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"title":"T","curves":[],"flag":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 33"},
        {R"({"title":"T","curves":[],"point":[1]})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 36"},
        {R"({"title":"T","curves":[],"lang":"fr"})",
         "unknown variant `fr`, expected `Fr` or `En` at line 1 column 36"},
        {R"({"title":"T","curves":[],"lang":null})", "expected value at line 1 column 33"},
        {R"({"title":"T" "curves":[]})", "expected `,` or `}` at line 1 column 14"},
        {R"({"title" "T"})", "expected `:` at line 1 column 10"},
        {R"({"title":"T","curves":[],"point":[1 2]})", "expected `,` or `]` at line 1 column 37"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"title":"T)", "EOF while parsing a string at line 1 column 11"},
        {R"({"title":"T","curves":[)", "EOF while parsing a list at line 1 column 23"},
        {R"({"title":"T")", "EOF while parsing an object at line 1 column 12"},
        {R"({"title":)", "EOF while parsing a value at line 1 column 9"},
        {R"({"title":"a\qb"})", "invalid escape at line 1 column 13"},
        // A bad hex digit is reported at the escape's letter, as the other escapes are.
        {R"({"title":"a\u12x4"})", "invalid escape at line 1 column 13"},
        {R"({"title":"\ud800\uzzzz"})", "invalid escape at line 1 column 18"},
        {R"({"title":"\ud800"})", "unexpected end of hex escape at line 1 column 17"},
        {R"({"title":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 16"},
        {"{\"title\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
        {"{\"title\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
        {R"({"title":"T","curves":[],"count":01})", "invalid number at line 1 column 35"},
        {R"({"title":"T","curves":[],"x_min":1e400})", "number out of range at line 1 column 38"},
        {R"({"title":"T","curves":[],"x_min":+1})", "expected value at line 1 column 34"},
        {R"({"title":"T","curves":[{"channel":"c","color":[1,2,3],"filter":"None"}]})",
         "invalid length 3, expected an array of length 4 at line 1 column 53"},
        {R"({"title":"T","curves":[{"channel":"c","color":[1,2,3,4,5],"filter":"None"}]})",
         "trailing characters at line 1 column 56"},
        {R"({"title":"T","curves":[{"channel":"c","color":[1,2,3,256],"filter":"None"}]})",
         "invalid value: integer `256`, expected u8 at line 1 column 56"},
        {R"({"title":"T","curves":[{"channel":"c","color":[0,0,0,0],"filter":"LowPass"}]})",
         "invalid type: unit variant, expected struct variant at line 1 column 74"},
        {R"({"title":"T","curves":[{"channel":"c","color":[0,0,0,0],"filter":{"LowPass":null}}]})",
         "invalid type: null, expected struct variant Filter::LowPass at line 1 column 80"},
        {R"({"title":"T","curves":[{"channel":"c","color":[0,0,0,0],"filter":{"LowPass":[]}}]})",
         "invalid length 0, expected struct variant Filter::LowPass with 1 element at line 1 column 78"},
        {R"({"title":"T","curves":[],"x_min":1.})", "invalid number at line 1 column 36"},
        {R"({"title":"T","curves":[],"x_min":-)", "EOF while parsing a value at line 1 column 34"},
        {R"({"title":"T","curves":[],"x_min":1.)", "EOF while parsing a value at line 1 column 35"},
        {R"({"title":"T","curves":[],"x_min":1e)", "EOF while parsing a value at line 1 column 35"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {R"({"title":"T","curves":[],"x_min":-x})", "invalid number at line 1 column 35"},
        // Too large for the field's type: refused, never read as infinity.
        {R"({"title":"T","curves":[],"zoom":1e39})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 "
         "column 36"},
        {R"({"title":"T","curves":[],"zoom":-3.5e38})",
         "invalid value: floating point `-350000000000000000000000000000000000000.0`, expected f32 at line 1 "
         "column 39"},
        // Under an unknown key only the form of a number counts.
        {R"({"title":"T","curves":[],"extra":[1e999,-]})", "invalid number at line 1 column 42"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\"x\"", "invalid type: string \"x\", expected struct Win at line 1 column 3"},
        {"{\"title\":\"T\",\"curves\":[],\"x\":[1,]}", "trailing comma at line 1 column 33"},
    };
    for (auto [doc, want] : cases) {
        auto r = json::from_json<Win>(doc);
        // This must be an ASSERT: error() below is only meaningful when the read failed. A wrong
        // message, by contrast, lets the rest of the table run.
        ASSERT_FALSE(r) << doc;
        EXPECT_EQ(r.error(), want) << doc;
    }
}

TEST(Json, NestingLimit) {
    // Gives n opening and n closing brackets. Read as a Node, they alternate between a record in
    // array form and its `kids` list.
    auto brackets = [](int n) {
        return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']');
    };
    // Every array and object counts: 127 levels read, the 128th fails.
    EXPECT_TRUE(json::from_json<Node>(brackets(127))) << json::from_json<Node>(brackets(127)).error();
    EXPECT_EQ(json::from_json<Node>(brackets(128)).error(), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 70; ++i) objects += "{\"kids\":[";
    // Each "{\"kids\":[" is 9 bytes and opens two levels. 63 of them make 126 levels, the 64th
    // brace is level 127 and its bracket level 128, at column 64 * 9 = 576. The text is left
    // unclosed, since the limit must be reported before its end is reached.
    EXPECT_EQ(json::from_json<Node>(objects).error(), "recursion limit exceeded at line 1 column 576");
}

// A variant without data reads from a bare string or from an object whose single key holds null.
// Numbers, arrays, booleans and an empty object all give "expected value".
TEST(Json, EnumerationForms) {
    using E = Kind3;
    EXPECT_EQ(json::from_json<E>(R"("Smooth")").value(), E::Smooth);
    EXPECT_EQ(json::from_json<E>(R"({"Percent":null})").value(), E::Percent);
    EXPECT_EQ(json::from_json<Lang2>(R"("\u0046r")").value(), Lang2::Fr);
    const std::pair<const char*, const char*> errors[] = {
        {R"("Scatter")",
         "unknown variant `Scatter`, expected one of `Graph`, `Smooth`, `Percent` at line 1 column 9"},
        {R"({"Graph":true})", "invalid type: boolean `true`, expected unit at line 1 column 13"},
        {R"({"Graph":{}})", "invalid type: map, expected unit at line 1 column 9"},
        {R"({"Graph":null,"Smooth":null})", "expected value at line 1 column 13"},
        {R"({})", "expected value at line 1 column 2"},
        {"1", "expected value at line 1 column 1"},
        {"[]", "expected value at line 1 column 1"},
        {"true", "expected value at line 1 column 1"},
    };
    for (auto [doc, want] : errors) EXPECT_EQ(json::from_json<E>(doc).error(), want) << doc;
    // Data variants in every accepted form; a bare name reports no position.
    EXPECT_EQ(
        std::get<LowPass>(json::from_json<Filt>(R"({"LowPass":{"cutoff_hz":5,"zz":[1]}})").value()).cutoff_hz,
        5.0);
    EXPECT_EQ(std::get<LowPass>(json::from_json<Filt>(R"({"LowPass":[2.5]})").value()).cutoff_hz, 2.5);
    // The name is known but its data is missing. Read at the top level this message ends without a
    // position, whereas the same fault inside a Win carries one.
    EXPECT_EQ(json::from_json<Filt>(R"("LowPass")").error(),
              "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(json::from_json<Ref>(R"("Custom")").error(),
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(std::get<Custom>(json::from_json<Ref>(R"({"Custom":3})").value()).value, 3.0);
    EXPECT_EQ(json::from_json<Ref>(R"({"Custom":true})").error(),
              "invalid type: boolean `true`, expected f64 at line 1 column 14");
    // The unknown key is skipped, so the missing one is noticed only at the inner closing brace,
    // column 19.
    EXPECT_EQ(json::from_json<Filt>(R"({"LowPass":{"zz":1}})").error(),
              "missing field `cutoff_hz` at line 1 column 19");
    EXPECT_EQ(json::from_json<Filt>(R"({"LowPass":{"cutoff_hz":1,"cutoff_hz":1}})").error(),
              "duplicate field `cutoff_hz` at line 1 column 37");
    EXPECT_EQ(json::from_json<std::optional<Lang2>>("null").value(), std::nullopt);
    // The text ends inside the literal, which is a different error from a wrong character: `nul}`
    // in the reader table gives "expected ident".
    EXPECT_EQ(json::from_json<std::optional<Lang2>>("nul").error(),
              "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(json::from_json<std::optional<Lang2>>(R"("En")").value(), Lang2::En);
}

// JSON has no infinity or NaN, so the plain writers put a substitute that can be read back: the
// field's default, here 1.0 for `zoom`, or null for an optional.
TEST(Json, NonFinitePlainFloatWritesTheFieldDefault) {
    Win w;
    w.title = "T";
    w.x_min = std::nan("");  // optional: written null
    for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()}) {
        w.zoom = bad;
        const std::string text = json::to_compact(w);
        EXPECT_NE(text.find("\"zoom\":1.0"), std::string::npos) << text;
        EXPECT_NE(text.find("\"x_min\":null"), std::string::npos) << text;
        auto back = json::from_json<Win>(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->zoom, 1.0f);
        EXPECT_FALSE(back->x_min);
        EXPECT_NE(json::to_pretty(w).find("\"zoom\": 1.0,"), std::string::npos) << json::to_pretty(w);
    }
    // The checked writer still refuses the record.
    w.zoom = INFINITY;
    // `x_min` still holds NaN at this point, yet the message names `zoom`, the plain float.
    EXPECT_EQ(json::to_compact_checked(w).error(), "non-finite number `inf` in field `zoom`");
    // Elements of a list have no default of their own: 0.
    EXPECT_EQ(json::to_compact(std::vector<double>{1.0, INFINITY, NAN}), "[1.0,0.0,0.0]");
}

// Only the shape of a skipped number is checked, so one too large for a double does no harm under
// a key that nobody reads.
TEST(Json, WellFormedNumbersUnderUnknownKeysAreSkipped) {
    for (const char* doc :
         {R"({"title":"T","curves":[],"big":1e999})", R"({"title":"T","curves":[],"big":-1e999})",
          R"({"title":"T","curves":[],"big":{"a":[1e400,2e-999]}})"}) {
        auto r = json::from_json<Win>(doc);
        EXPECT_TRUE(r) << doc << ": " << r.error();
    }
    // Under a known key the size still counts.
    EXPECT_FALSE(json::from_json<Win>(R"({"title":"T","curves":[],"x_min":1e999})"));
}

TEST(Json, NumbersReadAsTheirKind) {
    EXPECT_EQ(json::from_json<double>("-0").value(), 0.0);
    // The sign is tested apart because -0.0 == 0.0 is true and an equality check would miss its
    // loss.
    EXPECT_TRUE(std::signbit(json::from_json<double>("-0.0").value()));
    // Too small is treated unlike too large: this rounds to zero without an error, while 1e400 is
    // refused.
    EXPECT_EQ(json::from_json<double>("1e-400").value(), 0.0);
    EXPECT_EQ(json::from_json<double>("12345678901234567890123").value(), 1.2345678901234568e22);
    EXPECT_EQ(json::from_json<float>("0.1").value(), 0.1f);
    EXPECT_EQ(json::from_json<std::uint64_t>("18446744073709551615").value(), 18446744073709551615ull);
    // One more than the largest 64-bit value no longer fits an integer, so it is taken as floating
    // point and refused for its type. Its shortest exact digits are padded with zeros, hence the
    // ending 552000.
    EXPECT_EQ(json::from_json<std::uint64_t>("18446744073709551616").error(),
              "invalid type: floating point `18446744073709552000.0`, expected usize at line 1 column 20");
    EXPECT_EQ(json::from_json<std::uint32_t>("4294967296").error(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    // The notation decides the kind: 1e3 is a whole number, but its exponent makes it floating
    // point.
    EXPECT_EQ(json::from_json<std::uint32_t>("1e3").error(),
              "invalid type: floating point `1000.0`, expected u32 at line 1 column 3");
    EXPECT_EQ(json::from_json<std::int32_t>("-5").value(), -5);
    // Writing then reading must give back the identical value, down to 5e-324, the smallest double
    // above zero.
    for (double v : {0.1, 1e-300, 123456.789, -1e22, 5e-324, 0.30000000000000004})
        EXPECT_EQ(json::from_json<double>(f64_text(v)).value(), v) << v;
    // 16777217 needs 25 bits and a float holds 24, so that literal is already rounded to 16777216
    // before it is written.
    for (float v : {0.1f, 1e-30f, 3.4e38f, 16777217.0f, 1e-45f})
        EXPECT_EQ(json::from_json<float>(f32_text(v)).value(), v) << v;
}

TEST(Json, FreeFormValueKeepsOrderAndDuplicates) {
    const char* doc = R"({"b":1,"a":[-2,0.5,"x",null,true],"b":{"z":{}},"e":[]})";
    auto v = json::from_json<json::Value>(doc);
    ASSERT_TRUE(v) << v.error();
    // The members are a list, not a map: b, a, b, e make four, and the second "b" neither replaces
    // the first nor raises an error.
    ASSERT_EQ(v->members.size(), 4u);
    EXPECT_EQ(v->members[0].key, "b");
    EXPECT_EQ(v->members[2].key, "b");
    EXPECT_EQ(v->members[1].value.items[0].kind, json::Value::Kind::Signed);
    EXPECT_EQ(v->members[1].value.items[1].f, 0.5);
    // The document is already in compact form, so exact equality proves that order, duplicates and
    // number kinds all survive.
    EXPECT_EQ(json::to_compact(*v), doc);
    EXPECT_EQ(json::from_json<json::Value>(json::to_pretty(*v)).value(), *v);
    // A free-form value is really read, not skipped, so the nesting limit applies to it as well.
    EXPECT_EQ(json::from_json<json::Value>(std::string(128, '[') + std::string(128, ']')).error(),
              "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(json::from_json<json::Value>("[1] 2").error(), "trailing characters at line 1 column 5");
}
