/*
 * Exercises how a recording's channels are found, replaced and measured, and which page of
 * elements is built from them by default. A name resolves to an exact match first, then to one
 * behind a prefix such as "GoPro:". Upserted channels are marked is_virtual, and a later upsert
 * overwrites such a channel while recorded data stays as it is. Small builders make recordings
 * that hold names alone, and the tests add values where they matter.
 */
#include "recording/data.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "records/studio_pages.hpp"
#include "system/lang.hpp"

namespace {

Channel named(const char* n) {
    Channel c;
    c.name = n;
    return c;
}

Recording with_channels(std::initializer_list<const char*> names) {
    Recording r;
    for (const char* n : names) r.channels.push_back(named(n));
    return r;
}

// Running sum from 0, so n steps give n + 1 times: {0.1, 0.3} becomes 0, 0.1, 0.4.
std::vector<double> steps_of(std::initializer_list<double> steps) {
    std::vector<double> t{0.0};
    for (double s : steps) t.push_back(t.back() + s);
    return t;
}

}  // namespace

TEST(DataLookup, ExactNameWinsOverPrefixedInEitherOrder) {
    // Both orders are tried because a search that stopped at the first match of either kind would
    // pass one and fail the other.
    for (auto rec : {with_channels({"GoPro:gps_speed_kmh", "gps_speed_kmh"}),
                     with_channels({"gps_speed_kmh", "GoPro:gps_speed_kmh"})}) {
        auto i = recording::data::channel_index(rec, "gps_speed_kmh");
        ASSERT_TRUE(i);
        EXPECT_EQ(rec.channels[*i].name, "gps_speed_kmh");
    }
}

TEST(DataLookup, PrefixedNameFoundOnlyThroughSuffixRule) {
    // The first name merely begins with the wanted one and must be passed over; the second ends
    // with it after a colon.
    Recording rec = with_channels({"gps_speed_kmh_raw", "GoPro:gps_speed_kmh"});
    EXPECT_EQ(recording::data::channel_index(rec, "gps_speed_kmh"), 1u);
    EXPECT_EQ(recording::data::channel_name_if_present(rec, "gps_speed_kmh"), "GoPro:gps_speed_kmh");
    EXPECT_FALSE(recording::data::channel_index_exact(rec, "gps_speed_kmh"));
    EXPECT_FALSE(recording::data::channel_index(with_channels({"gps_speed_kmh_raw"}), "gps_speed_kmh"));
}

TEST(DataLookup, EmptyRecordingFindsNothing) {
    Recording rec;
    EXPECT_FALSE(recording::data::channel_index(rec, "x"));
    EXPECT_FALSE(recording::data::channel_index_exact(rec, "x"));
    EXPECT_FALSE(recording::data::channel_name_if_present(rec, "x"));
}

TEST(DataUpsert, ReplacesComputedChannelAndKeepsUserCalibration) {
    Recording rec = with_channels({"speed"});
    recording::data::upsert_channel(rec, "distance", {1, 2}, std::nullopt, "m");
    ASSERT_EQ(rec.channels.size(), 2u);
    EXPECT_TRUE(rec.channels[1].is_virtual);
    EXPECT_EQ(rec.channels[1].cal, (ChannelCal{1.0, 0.0, "m"}));
    // Stands for a calibration changed after the channel was computed. The next upsert still
    // passes "m", yet the scale of 0.001 and "km" must survive while values and times are
    // replaced.
    rec.channels[1].cal = ChannelCal{0.001, 0.0, "km"};
    recording::data::upsert_channel(rec, "distance", {3, 4, 5}, std::vector<double>{0, 1, 2}, "m");
    ASSERT_EQ(rec.channels.size(), 2u);
    EXPECT_EQ(rec.channels[1].values, (std::vector<double>{3, 4, 5}));
    EXPECT_EQ(rec.channels[1].times, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(rec.channels[1].cal, (ChannelCal{0.001, 0.0, "km"}));
}

TEST(DataUpsert, NeverTouchesRecordedOrFormulaChannels) {
    Recording rec = with_channels({"speed", "f"});
    rec.channels[0].values = {9};
    rec.channels[1].formula = "speed*2";
    // Neither existing channel may be overwritten, so both upserts append and the count goes from
    // 2 to 4. Two channels are then named "speed", and lookup returns the earlier, recorded one.
    recording::data::upsert_channel(rec, "speed", {1}, std::nullopt, "");
    recording::data::upsert_channel(rec, "f", {2}, std::nullopt, "");
    ASSERT_EQ(rec.channels.size(), 4u);
    EXPECT_EQ(rec.channels[0].values, std::vector<double>{9});
    EXPECT_FALSE(rec.channels[2].cal);  // empty unit: no calibration
    EXPECT_EQ(recording::data::channel_index(rec, "speed"), 0u);
}

TEST(DataUpsert, FusedChannelsReplacedButRecordedOnesKept) {
    Recording rec = with_channels({"fused_roll", "a"});
    // Going through upsert_channel makes this one virtual, unlike fused_roll, which shares the
    // prefix but counts as recorded. Only fused_old is dropped, so two recorded channels plus the
    // new one leave 3.
    recording::data::upsert_channel(rec, "fused_old", {1}, std::nullopt, "");
    Channel fused = named("fused_pitch");
    recording::data::replace_fused_channels(rec, {fused});
    ASSERT_EQ(rec.channels.size(), 3u);
    EXPECT_EQ(rec.channels[0].name, "fused_roll");
    EXPECT_EQ(rec.channels[1].name, "a");
    EXPECT_EQ(rec.channels[2].name, "fused_pitch");
    EXPECT_TRUE(rec.channels[2].is_virtual);

    // A name that matches no channel, here "zz", is ignored.
    recording::data::remove_channels_named(rec.channels, {"a", "zz"});
    ASSERT_EQ(rec.channels.size(), 2u);
    EXPECT_EQ(rec.channels[1].name, "fused_pitch");
}

TEST(DataRate, MedianOfCentredPositiveSteps) {
    Recording rec;
    auto rate_of = [&](std::vector<double> t) {
        Channel c;
        c.times = std::move(t);
        return recording::data::channel_rate_hz(rec, c);
    };
    std::vector<double> t100, t1000;
    for (int i = 0; i < 1000; ++i) t100.push_back(i * 0.01);
    // One step out of 1000 is 10 s too long. The median still gives 1000 Hz, where an average over
    // the 11 s span would give about 91.
    for (int i = 0; i < 1001; ++i) t1000.push_back(i * 0.001 + (i >= 500 ? 10.0 : 0.0));
    EXPECT_NEAR(rate_of(t100), 100.0, 1e-9);
    EXPECT_NEAR(rate_of(t1000), 1000.0, 1e-6);
    // With an even number of steps the upper middle one is taken: 0.3, not the mean 0.2.
    EXPECT_DOUBLE_EQ(rate_of(steps_of({0.1, 0.3})), 1.0 / 0.3);
    // Without a positive step the rate is 0: a single time has no step, repeated times have steps
    // of zero, and differences with NaN never compare greater than zero.
    EXPECT_EQ(rate_of({5.0}), 0.0);
    EXPECT_EQ(rate_of({2.0, 2.0, 2.0}), 0.0);
    EXPECT_EQ(rate_of({1.0, NAN, 0.5}), 0.0);

    // A channel without own times uses the recording's time base.
    rec.time = t100;
    EXPECT_NEAR(recording::data::channel_rate_hz(rec, Channel{}), 100.0, 1e-9);
}

TEST(DefaultStudioPage, WithoutRecording) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    records::studio::MiseEnPage p = recording::data::default_channels(nullptr);
    ASSERT_EQ(p.elements.size(), 4u);
    EXPECT_TRUE(p.nom.empty());
    const auto& speed = std::get<records::studio::ContenuCompteur>(p.elements[1].contenu);
    EXPECT_EQ(speed.canal, "gps_speed_kmh");
    EXPECT_EQ(speed.libelle, "Vitesse");
    EXPECT_EQ(speed.min, 0.0);
    // The scale starts at 0 but has no fixed upper end.
    EXPECT_FALSE(speed.max);
    const auto& gg = std::get<records::studio::ContenuGg>(p.elements[2].contenu);
    EXPECT_EQ(gg.lateral, "gps_a_lat");
    EXPECT_EQ(gg.longitudinal, "gps_a_long");
    EXPECT_TRUE(std::holds_alternative<records::studio::ContenuPlan>(p.elements[3].contenu));
    // The exact float matters here: the value lies one representable step above 0.78f, so a page
    // built from that literal would fail both checks.
    EXPECT_EQ(p.elements[3].cadre[0], std::nextafter(0.78f, 1.0f));
    EXPECT_NE(p.elements[3].cadre[0], 0.78f);
    EXPECT_EQ(p.elements[0].cadre, (std::array<float, 4>{0, 0, 1, 1}));
}

TEST(DefaultStudioPage, PicksBestChannels) {
    sys::ScopedLanguage en(sys::Lang::En);
    // Both spellings of the engine speed are present, and the lower-case one is chosen although it
    // comes second. Its gauge is the fifth element and moves the ContenuGg element from index 2 to
    // 3.
    Recording rec = with_channels({"GoPro:gps_speed_kmh", "RPM", "rpm", "acc_x"});
    records::studio::MiseEnPage p = recording::data::default_channels(&rec);
    ASSERT_EQ(p.elements.size(), 5u);
    const auto& speed = std::get<records::studio::ContenuCompteur>(p.elements[1].contenu);
    EXPECT_EQ(speed.canal, "GoPro:gps_speed_kmh");
    EXPECT_EQ(speed.libelle, "Speed");
    const auto& rpm = std::get<records::studio::ContenuCompteur>(p.elements[2].contenu);
    EXPECT_EQ(rpm.canal, "rpm");
    EXPECT_EQ(rpm.libelle, "Engine speed");
    EXPECT_EQ(rpm.style, records::studio::StyleCompteur::Numerique);
    const auto& gg = std::get<records::studio::ContenuGg>(p.elements[3].contenu);
    EXPECT_EQ(gg.lateral, "gps_a_lat");  // acc_y missing: no complete pair
}
