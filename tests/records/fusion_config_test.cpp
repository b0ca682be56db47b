/*
 * Pins down how the fusion settings are read from and written to JSON, and how a channel is chosen
 * for an input. Fusion objects start from one valid text, which a test varies by putting members
 * in front or by cutting and replacing pieces; it then compares the resulting value or the exact
 * error words. Object and array forms are both covered because they report an absent field
 * differently, by name in one and by length in the other. The last test leaves JSON aside and
 * gives short channel lists to the lookup. Apart from constant strings, the tests share no state.
 */
#include "records/fusion_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "analysis/fusion.hpp"
#include "records/fusion_config_json.hpp"
#include "track_fixture.hpp"

namespace {

// The reading error without its position.
template <class T>
std::string error_of(std::string_view text) {
    auto r = json::from_json<T>(text);
    if (r) return "no error";
    const std::string& e = r.error();
    // The last " at line " is taken, so a message that quoted those words earlier would stay
    // whole. Without any match rfind gives npos and substr returns the full text.
    return e.substr(0, e.rfind(" at line "));
}

// Eleven inputs, ending in a comma so that the lever can follow. ay has a null channel and az has
// none at all: both must read as no channel, with the multiplier kept.
const std::string kInputs =
    R"("ax":{"channel":"bno_ax","mult":9.80665},"ay":{"channel":null,"mult":9.80665},)"
    R"("az":{"mult":9.80665},"wx":{"channel":"bno_gx","mult":0.017453292519943295},)"
    R"("wy":{"mult":1},"wz":{"mult":1},"gps_lat":{"mult":1},"gps_lon":{"mult":1},)"
    R"("gps_alt":{"mult":1},"gps_speed":{"mult":0.2777777777777778},"gps_course":{"mult":1},)";
// The eleven required numbers close the object, hence no comma at the end. With the eleven inputs
// and the lever they make the 23 required keys.
const std::string kNumbers =
    R"("gyro_noise":0.02,"accel_noise":0.2,"gyro_bias_std":0.0005,"gyro_bias_tau":3600,)"
    R"("accel_bias_std":0.02,"accel_bias_tau":3600,"scale_std":0.001,"scale_tau":3600,)"
    R"("gnss_horiz_std":3,"gnss_vert_std":5,"init_speed_gate":1)";
// A fusion object with its 23 required keys and `extra` members in front.
std::string fusion_object(const std::string& extra = "") {
    // A non-empty `extra` must end with its own comma. As it comes first, a key repeated from the
    // constants is met a second time further on, which is what the duplicate test relies on.
    return "{" + extra + kInputs + R"("lever":[0,0,0],)" + kNumbers + "}";
}

}  // namespace

TEST(FusionConfig, RequiredKeysAndDefaults) {
    auto got = json::from_json<FusionConfig>(fusion_object());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->mode, FusionMode::Navigation);
    EXPECT_TRUE(got->gps_exact);
    EXPECT_EQ(got->gnss_vel_std, 0.3);
    EXPECT_TRUE(got->comp_kinematic);
    EXPECT_EQ(got->accel_gate, 0.1);
    EXPECT_EQ(got->accel_filter, dsp::Filter::none());
    EXPECT_EQ(got->gyro_filter, dsp::Filter::none());
    EXPECT_EQ(got->mono, MonoConfig{});
    EXPECT_EQ(got->ax, (InputRef{"bno_ax", 9.80665}));
    EXPECT_EQ(got->ay, (InputRef{std::nullopt, 9.80665}));
    EXPECT_EQ(got->az, (InputRef{std::nullopt, 9.80665}));
    EXPECT_EQ(got->gyro_bias_tau, 3600.0);

    // Lacking both ax and lever: ax is named first.
    std::string text = fusion_object();
    // The cut runs from "ax" up to "ay", so it takes the comma too and leaves well-formed JSON;
    // otherwise a syntax error would hide the missing field.
    text.erase(text.find(R"("ax")"), text.find(R"("ay")") - text.find(R"("ax")"));
    text.erase(text.find(R"("lever")"), std::string(R"("lever":[0,0,0],)").size());
    EXPECT_EQ(error_of<FusionConfig>(text), "missing field `ax`");

    // Variant names are matched with their case. The message lists the accepted ones in order, so
    // adding or reordering a mode changes this text.
    EXPECT_EQ(error_of<FusionConfig>(fusion_object(R"("mode":"monoantenna",)")),
              "unknown variant `monoantenna`, expected one of `Orientation`, `Navigation`, `MonoAntenna`");
    // A variant without a value may also be written as an object with one key holding null.
    got = json::from_json<FusionConfig>(fusion_object(R"("mode":{"MonoAntenna":null},)"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->mode, FusionMode::MonoAntenna);

    // Null is not the default of a field that has one.
    for (const char* key :
         {"mode", "gps_exact", "gnss_vel_std", "comp_kinematic", "accel_gate", "accel_filter", "mono"})
        EXPECT_NE(error_of<FusionConfig>(fusion_object("\"" + std::string(key) + "\":null,")), "no error")
            << key;
    EXPECT_EQ(error_of<FusionConfig>(fusion_object(R"("mono":null,)")),
              "invalid type: null, expected struct MonoConfig");

    EXPECT_EQ(error_of<FusionConfig>(fusion_object(R"("gyro_noise":1,)")), "duplicate field `gyro_noise`");
    // An unknown key is skipped along with its nested value, so a file holding extra settings
    // still reads.
    EXPECT_EQ(error_of<FusionConfig>(fusion_object(R"("future":{"x":[1,2]},)")), "no error");
}

// An input reads from an object or from an array in the order channel, mult. Only mult is required
// in the object; the array needs both, as its values are known by position alone.
TEST(FusionConfig, InputRefAndLeverForms) {
    auto ax = json::from_json<InputRef>(R"(["acc_x",1])");
    ASSERT_TRUE(ax);
    EXPECT_EQ(*ax, (InputRef{"acc_x", 1.0}));
    EXPECT_EQ(error_of<InputRef>(R"({"channel":"acc_x"})"), "missing field `mult`");
    EXPECT_EQ(error_of<InputRef>(R"(["acc_x"])"),
              "invalid length 1, expected struct InputRef with 2 elements");

    std::string text = fusion_object();
    // The lever is the only place where "[0,0,0]" occurs, and 7 is the length of that piece.
    text.replace(text.find("[0,0,0]"), 7, "[1,2]");
    EXPECT_EQ(error_of<FusionConfig>(text), "invalid length 2, expected an array of length 3");
}

TEST(FusionConfig, ArrayFormAndRoundTrip) {
    FusionConfig cfg;
    cfg.mode = FusionMode::Orientation;
    cfg.ax = {"bno_ax", 9.80665};
    cfg.lever = {0.5, -0.25, 1.0};
    cfg.gyro_noise = 0.02;
    cfg.gps_exact = false;
    cfg.accel_filter = dsp::Filter::low_pass(8);
    cfg.mono.sigma_acc = 0.1;
    cfg.mono.roll_gyro_only = false;
    const std::string pretty = json::to_pretty(cfg);
    // ay was not set above, so this shows an untouched input: the channel written as null rather
    // than left out, and a whole number written as 1.0.
    EXPECT_NE(pretty.find("\"ay\": {\n    \"channel\": null,\n    \"mult\": 1.0\n  }"), std::string::npos)
        << pretty;
    for (const std::string& text : {pretty, json::to_compact(cfg)}) {
        auto back = json::from_json<FusionConfig>(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, cfg);
    }

    // The array form: 26 values are enough, 25 lack init_speed_gate.
    std::string arr = R"(["Navigation")";
    // Values so far: 1 mode, 11 inputs, 1 lever and 10 numbers make 23. Three more, the last being
    // init_speed_gate, reach 26; the five fields after it have defaults.
    for (int i = 0; i < 11; ++i) arr += R"(,["c",1])";
    arr += ",[0,0,0]";
    for (int i = 0; i < 10; ++i) arr += ",1";
    const std::string a23 = arr;
    arr += ",true,0.3,1";
    auto got = json::from_json<FusionConfig>(arr + "]");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->init_speed_gate, 1.0);
    EXPECT_EQ(got->mono, MonoConfig{});
    EXPECT_EQ(error_of<FusionConfig>(a23 + ",true,0.3]"),
              "invalid length 25, expected struct FusionConfig with 31 elements");
    // The length reported is the index of the first required field not found, not the count of
    // values. Here 23 values are given, the next two fields have defaults, and init_speed_gate at
    // index 25 is the one lacking. An empty array gives 1, since mode at index 0 has a default and
    // ax does not.
    EXPECT_EQ(error_of<FusionConfig>(a23 + "]"),
              "invalid length 25, expected struct FusionConfig with 31 elements");
    EXPECT_EQ(error_of<FusionConfig>("[]"),
              "invalid length 1, expected struct FusionConfig with 31 elements");
}

TEST(MonoConfig, EveryKeyHasADefault) {
    for (const char* text : {"{}", "[]"}) {
        auto got = json::from_json<MonoConfig>(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, MonoConfig{});
    }
    // A short array fills fields from the front, here sigma_acc alone, and leaves the others at
    // their defaults.
    auto got = json::from_json<MonoConfig>("[0.1]");
    ASSERT_TRUE(got);
    MonoConfig want;
    want.sigma_acc = 0.1;
    EXPECT_EQ(*got, want);
    EXPECT_EQ(got->sigma_gyro, 0.005235987755982988);

    MonoConfig off;
    off.straight_recal = false;
    off.roll_gyro_only = false;
    got = json::from_json<MonoConfig>(json::to_compact(off));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, off);

    // Counted from 0, places 15 and 21 take booleans and the others numbers, which accept a plain
    // integer. With 22 values the array is full, so a 23rd is refused.
    std::string arr22 = "[";
    for (int i = 0; i < 22; ++i) arr22 += std::string(i ? "," : "") + (i == 15 || i == 21 ? "true" : "1");
    EXPECT_TRUE(json::from_json<MonoConfig>(arr22 + "]"));
    EXPECT_NE(error_of<MonoConfig>(arr22 + ",1]"), "no error");
    std::string bad = arr22;
    // Only the first "true", at place 15, is replaced: an integer does not stand in for a boolean.
    bad.replace(bad.find("true"), 4, "1");
    EXPECT_EQ(error_of<MonoConfig>(bad + "]"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(error_of<MonoConfig>(R"({"gate_chi2":1,"gate_chi2":2})"), "duplicate field `gate_chi2`");
    EXPECT_EQ(error_of<MonoConfig>(R"({"gate_chi2":null})"), "invalid type: null, expected f64");
}

TEST(FindInputChannel, FirstCandidatePresentByExactName) {
    // The order of the rows is the order of preference, and each row carries the multiplier that
    // goes with its channel name.
    static constexpr std::pair<std::string_view, double> ax_table[] = {
        {"bno_ax", 9.80665}, {"qmi_ax", 9.80665}, {"acc_x", 1.0}};
    auto chans = [](std::initializer_list<const char*> names) {
        std::vector<Channel> out;
        for (const char* n : names) out.push_back(fixture::channel(n, {}));
        return out;
    };
    EXPECT_EQ(analysis::find_input_channel(chans({"t", "acc_x"}), ax_table), (InputRef{"acc_x", 1.0}));
    // A prefixed name does not count as a match. With nothing found the channel is empty and the
    // multiplier is 9.80665, as in the first row, not the 1.0 of the last.
    EXPECT_EQ(analysis::find_input_channel(chans({"t", "GoPro:bno_ax"}), ax_table),
              (InputRef{std::nullopt, 9.80665}));
    // The table decides, not the channel list: bno_ax wins although acc_x comes before it among
    // the channels.
    EXPECT_EQ(analysis::find_input_channel(chans({"acc_x", "bno_ax"}), ax_table),
              (InputRef{"bno_ax", 9.80665}));
}
