/*
 * Checks the stored form of a vehicle profile: its exact default text, round trips through both
 * writers, the array form and the reading errors. Both tests go through the JSON reader, and the
 * error test compares messages without their position.
 */
#include "records/vehicle_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "records/vehicle_config_json.hpp"

namespace {

std::string error_of(std::string_view text) {
    auto r = json::from_json<VehicleConfig>(text);
    if (r) return "no error";
    // Cuts at the last " at line ", so the same words inside a quoted value would stay. A message
    // without a position is kept whole.
    return r.error().substr(0, r.error().rfind(" at line "));
}

}  // namespace

TEST(VehicleConfig, BuiltInProfileAndRoundTrip) {
    EXPECT_EQ(json::to_compact(VehicleConfig{}),
              R"({"name":"","mass_kg":1300.0,"wheelbase_m":2.6,"track_m":1.55,"cg_height_m":0.5,)"
              R"("front_mass_pct":52.0,"grip_g":1.2})");
    // Quotes and non-ASCII letters in the name put string escaping to the test.
    VehicleConfig v{"Proto « B » \"7\"", 905.5, 2.45, 1.6, 0.31, 44.0, 1.9};
    for (const std::string& text : {json::to_pretty(v), json::to_compact(v)}) {
        auto back = json::from_json<VehicleConfig>(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, v);
    }
    auto arr = json::from_json<VehicleConfig>(R"(["x",1000,2.5,1.5,0.4,50,1.1])");
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(*arr, (VehicleConfig{"x", 1000, 2.5, 1.5, 0.4, 50, 1.1}));
}

TEST(VehicleConfig, ReadingErrors) {
    const std::string full =
        R"("mass_kg":1,"wheelbase_m":2,"track_m":3,"cg_height_m":4,"front_mass_pct":5,"grip_g":6)";
    // mass_kg and grip_g are both absent; the first in field order is reported. The built-in
    // values never fill a gap.
    EXPECT_EQ(error_of(R"({"name":"a","wheelbase_m":2,"track_m":3,"cg_height_m":4,"front_mass_pct":5})"),
              "missing field `mass_kg`");
    EXPECT_EQ(error_of("{" + full + "}"), "missing field `name`");
    EXPECT_EQ(error_of(R"(["x",1000,2.5,1.5,0.4,50])"),
              "invalid length 6, expected struct VehicleConfig with 7 elements");
    EXPECT_EQ(error_of(R"({"name":"a",)" + full + R"(,"colour":[1,2,{"x":null}]})"), "no error");
    EXPECT_EQ(error_of(R"({"name":"a",)" + full + R"(,"grip_g":2})"), "duplicate field `grip_g`");
    // Dropping the final 6 leaves "grip_g": open for the null.
    EXPECT_EQ(error_of(R"({"name":"a",)" + full.substr(0, full.size() - 1) + "null}"),
              "invalid type: null, expected f64");
    EXPECT_EQ(error_of("12"), "invalid type: integer `12`, expected struct VehicleConfig");
}
