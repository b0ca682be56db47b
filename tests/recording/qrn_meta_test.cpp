// The save file's metadata records: defaults, demanded keys, left-out keys and the encoding forms.
#include "recording/qrn_meta.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "recording/qrn_meta_json.hpp"

namespace {

// Holds four keys and leaves out source, laps, aliases, epoch_utc and video, so that reading it
// shows the default of each of those.
const char* minimal = R"({"format":1,"app_version":"0299","time":"Array","channels":[]})";

// Returns "<read>" on success, so a document that is wrongly accepted shows up as a text mismatch
// in the table instead of an access to a missing error.
std::string meta_error(std::string_view doc) {
    auto r = recording::qrn::meta_from_json(doc);
    return r ? "<read>" : r.error();
}

}  // namespace

TEST(QrnMeta, DefaultsAndDemandedKeys) {
    // Whitespace after the closing brace is accepted, unlike the stray x in the table below.
    auto m = recording::qrn::meta_from_json(std::string(minimal) + " \n\t");
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m->source.empty());
    EXPECT_FALSE(m->laps);
    EXPECT_TRUE(m->aliases.empty());
    EXPECT_FALSE(m->epoch_utc);
    EXPECT_FALSE(m->video);
    // Columns count bytes from 1 and point at where the reader noticed the problem: a missing key
    // is reported at the closing brace of its object, a duplicate at the closing quote of the
    // second key. For records given as arrays, the reported length is the index of the first
    // demanded element that is absent, not the array's size: [1,"0299"] skips the defaulted source
    // at index 2 and stops at time, index 3.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"format":1,"app_version":"0299","time":"Array"})",
         "missing field `channels` at line 1 column 48"},
        {R"({"app_version":"0299","time":"Array"})", "missing field `format` at line 1 column 37"},
        {R"({"format":1,"format":1})", "duplicate field `format` at line 1 column 20"},
        {R"([1,"0299"])", "invalid length 3, expected struct Meta with 10 elements at line 1 column 10"},
        {R"({"format":1.0,"app_version":"0299","time":"Array","channels":[]})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
        {R"({"format":1,"app_version":"0299","time":"Array","channels":[{"name":"a"}]})",
         "missing field `filter` at line 1 column 72"},
        {R"({"format":1,"app_version":"0299","time":"Array","channels":[["a",false,null,"None"]]})",
         "invalid length 5, expected struct ChanMeta with 8 elements at line 1 column 83"},
        {"{\"format\":1,\"app_version\":\"0299\",\"time\":\"Array\",\"channels\":[]} x",
         "trailing characters at line 1 column 64"},
        {"{\"format\":1,\"app_version\":\"\xc3\x28\",\"time\":\"Array\",\"channels\":[]}",
         "invalid unicode code point at line 1 column 30"},
    };
    for (auto [doc, want] : errors) EXPECT_EQ(meta_error(doc), want) << doc;
    // An unknown key with a nested value is skipped; a ChanMeta without the optional keys reads.
    auto c = recording::qrn::meta_from_json(
        R"({"zz":{"a":[{"b":null}]},"format":7,"app_version":"x","time":"Array","channels":[{"name":"a","filter":"None","n":3,"enc":"F64","time":"Shared"}]})");
    ASSERT_TRUE(c) << c.error();
    // The metadata's own format number is carried through as read; 7 is no error here.
    EXPECT_EQ(c->format, 7u);
    ASSERT_EQ(c->channels.size(), 1u);
    EXPECT_FALSE(c->channels[0].is_virtual);
    EXPECT_FALSE(c->channels[0].cal);
    EXPECT_FALSE(c->channels[0].formula);
}

TEST(QrnMeta, EncodingAndTimeForms) {
    using K = recording::qrn::ValEnc::Kind;
    // Parses a lone encoding, so error columns are relative to this short text.
    auto enc = [](std::string_view text) { return json::from_json<recording::qrn::ValEnc>(text); };
    EXPECT_EQ(enc(R"("F32")").value(), recording::qrn::ValEnc{K::F32});
    EXPECT_EQ(enc(R"({"F32":null})").value(), recording::qrn::ValEnc{K::F32});
    // The array form takes scale before offset, while the object form below names them and may
    // give them in either order.
    EXPECT_EQ(enc(R"({"U8":[0.5,10]})").value(), (recording::qrn::ValEnc{K::U8, 0.5, 10.0}));
    EXPECT_EQ(enc(R"({"U32":{"offset":1,"scale":2}})").value(), (recording::qrn::ValEnc{K::U32, 2.0, 1.0}));
    // No line and column follow here, though the same refusal inside a whole metadata document
    // carries them, as Qrn.ReaderFailures shows.
    EXPECT_EQ(enc(R"("U8")").error(), "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(enc(R"("I8")").error(),
              "unknown variant `I8`, expected one of `U8`, `U16`, `U32`, `F32`, `F64` at line 1 column 4");
    EXPECT_EQ(enc(R"({"U16":[1]})").error(),
              "invalid length 1, expected struct variant ValEnc::U16 with 2 elements at line 1 column 10");
    // Column 19 is the last letter of null: the bad value itself is blamed, before offset is
    // looked at.
    EXPECT_EQ(enc(R"({"U8":{"scale":null,"offset":0}})").error(),
              "invalid type: null, expected f64 at line 1 column 19");

    auto axis = [](std::string_view text) { return json::from_json<recording::qrn::TimeAxis>(text); };
    EXPECT_EQ(axis(R"({"Segments":[]})").value(), recording::qrn::TimeAxis::of_segments({}));
    EXPECT_EQ(axis(R"({"Shared":null})").value(), recording::qrn::TimeAxis::shared());
    EXPECT_EQ(axis(R"({"Segments":[[0,0.01,3]]})").value(),
              recording::qrn::TimeAxis::of_segments({{0.0, 0.01, 3}}));
    EXPECT_EQ(axis(R"({"Segments":[[0,0.01]]})").error(),
              "invalid length 2, expected a tuple of size 3 at line 1 column 21");
    // The count of a segment is unsigned, so a negative one is refused while parsing and cannot
    // wrap to a huge run.
    EXPECT_EQ(axis(R"({"Segments":[[0,0.01,-1]]})").error(),
              "invalid value: integer `-1`, expected u32 at line 1 column 23");
    EXPECT_EQ(axis(R"({"Segments":[{}]})").error(),
              "invalid type: map, expected a tuple of size 3 at line 1 column 13");
    EXPECT_EQ(axis(R"("Segments")").error(), "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(axis(R"("Both")").error(),
              "unknown variant `Both`, expected one of `Shared`, `Segments`, `Array` at line 1 column 6");
}

TEST(QrnMeta, WrittenForm) {
    recording::qrn::Meta m;
    m.app_version = "0299";
    m.time = recording::qrn::TimeAxis::of_segments({{0.0, 0.01, 5}});
    // Positional initialisation: the values must follow the member order, which is also the order
    // of the keys in the expected text.
    m.channels.push_back({"speed", true, ChannelCal{3.6, 0.0, "km/h"}, dsp::Filter::low_pass(5), std::nullopt,
                          5, recording::qrn::ValEnc{recording::qrn::ValEnc::Kind::U16, 0.01, -1.0},
                          recording::qrn::TimeAxis::shared()});
    m.epoch_utc = NAN;  // no number text: written like an absent value
    // Key order and number form are both pinned: whole doubles keep their ".0", counts have none,
    // and unset laps and epochs appear as null, whereas the unset video leaves no key at all.
    EXPECT_EQ(
        recording::qrn::meta_to_json(m).value(),
        R"({"format":1,"app_version":"0299","source":"","time":{"Segments":[[0.0,0.01,5]]},"channels":[)"
        R"({"name":"speed","is_virtual":true,"cal":{"scale":3.6,"offset":0.0,"unit":"km/h"},)"
        R"("filter":{"LowPass":{"cutoff_hz":5.0}},"formula":null,"n":5,"enc":{"U16":{"scale":0.01,"offset":-1.0}},)"
        R"("time":"Shared"}],"laps":null,"aliases":[],"epoch_utc":null,"epoch_hint_utc":null})");
    recording::qrn::VideoLien v;
    v.camera = "cam";
    v.start_utc = 5.0;
    v.spherical = false;
    EXPECT_EQ(
        json::to_compact(v),
        R"({"source":"","camera":"cam","file":"","rec_time_s":null,"start_utc":5.0,"spherical":false})");
    // An empty object is a complete VideoLien: every key may be left out and equals a
    // default-constructed one.
    EXPECT_EQ(json::from_json<recording::qrn::VideoLien>("{}").value(), recording::qrn::VideoLien{});
    auto back = recording::qrn::meta_from_json(recording::qrn::meta_to_json(m).value());
    ASSERT_TRUE(back);
    // The NaN went out as null and comes back as an absent value, so the expected side has to drop
    // it before the comparison.
    m.epoch_utc.reset();
    EXPECT_EQ(*back, m);
}
