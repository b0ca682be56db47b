/*
 * Checks the fusion panel's helper functions without drawing any window: presets applied to a
 * config, the preview and label texts in French and English, and the choice of filter and step.
 * Configs start from analysis::auto_input_refs, so expectations build on the same defaults a run
 * would get. The output note is checked against the channels that fusion::run_mode really returns,
 * which ties the panel's wording to the filters. The texts depend on the current language, so it
 * must be set before each call that returns one.
 */
#include "fusion/panel.hpp"

#include <gtest/gtest.h>

#include "analysis/fusion.hpp"
#include "fusion/filters.hpp"
#include "fusion/trajectory.hpp"
#include "system/lang.hpp"

using sys::Lang;
using sys::ScopedLanguage;

TEST(FusionPanel, PresetsAsTabled) {
    struct Row {
        fusion::window::Preset p;
        double gyro, accel, horiz, vert, vel;
    };
    const Row rows[] = {{fusion::window::Preset::ConsumerImu, 0.02, 0.3, 1.5, 3.0, 0.3},
                        {fusion::window::Preset::TacticalImu, 0.002, 0.05, 0.5, 1.0, 0.1},
                        {fusion::window::Preset::PrecisePpk, 7.0, 8.0, 0.05, 0.1, 0.05}};
    for (const Row& r : rows) {
        FusionConfig c = analysis::auto_input_refs(Recording{});
        // 7.0 and 8.0 differ from the noise values of the two IMU presets, so those presets must
        // overwrite them, while the PPK row expects the same 7.0 and 8.0 back.
        c.gyro_noise = 7.0;  // kept by the PPK preset
        c.accel_noise = 8.0;
        // Copied before the preset runs, so the comparison of whole configs also fails if a preset
        // changes a field not listed here.
        FusionConfig want = c;
        want.gyro_noise = r.gyro;
        want.accel_noise = r.accel;
        want.gnss_horiz_std = r.horiz;
        want.gnss_vert_std = r.vert;
        want.gnss_vel_std = r.vel;
        // The PPK preset has no branch: its four bias terms must stay as they were.
        if (r.p == fusion::window::Preset::ConsumerImu) {
            // The bias terms that the navigation filter needs with such an IMU.
            want.gyro_bias_std = 0.01;
            want.gyro_bias_tau = 600.0;
            want.accel_bias_std = 0.05;
            want.accel_bias_tau = 600.0;
        } else if (r.p == fusion::window::Preset::TacticalImu) {
            want.gyro_bias_std = 0.0005;
            want.gyro_bias_tau = 3600.0;
            want.accel_bias_std = 0.02;
            want.accel_bias_tau = 3600.0;
        }
        fusion::window::apply_preset(c, r.p);
        EXPECT_EQ(c, want) << int(r.p);
    }
    ScopedLanguage fr(Lang::Fr);
    EXPECT_STREQ(fusion::window::preset_label(fusion::window::Preset::PrecisePpk), "GNSS PPK précis");
    sys::set_language(Lang::En);
    EXPECT_STREQ(fusion::window::preset_label(fusion::window::Preset::ConsumerImu), "Consumer IMU (BNO055)");
}

TEST(FusionPanel, PreviewLinesInBothLanguages) {
    FusionConfig c = analysis::auto_input_refs(Recording{});
    {
        ScopedLanguage fr(Lang::Fr);
        EXPECT_EQ(fusion::window::preview_sigma_line(c),
                  "σ GPS ≈ 3,00 m (H) / 5,00 m (V) · σ vitesse 0,30 m/s");
        EXPECT_EQ(fusion::window::preview_mode_line(FusionMode::Navigation), "Mode : Navigation GNSS/INS");
    }
    ScopedLanguage en(Lang::En);
    EXPECT_EQ(fusion::window::preview_sigma_line(c), "σ GPS ≈ 3.00 m (H) / 5.00 m (V) · σ vitesse 0.30 m/s");
    EXPECT_EQ(fusion::window::preview_mode_line(FusionMode::Navigation), "Mode : GNSS/INS navigation");
}

TEST(FusionPanel, TheOutputNoteNamesEveryChannelOfTheMode) {
    const fixture::Generated g = fixture::generate(fixture::Drive{.seconds = 5.0});
    for (Lang lang : {Lang::Fr, Lang::En})
        for (FusionMode mode : fusion::window::mode_order) {
            ScopedLanguage l(lang);
            FusionConfig c = analysis::auto_input_refs(g.rec);
            c.mode = mode;
            const std::string note = fusion::window::preview_output_note(mode);
            const auto out = fusion::run_mode(g.rec, c).channels;
            ASSERT_FALSE(out.empty());
            // "fused_" is 6 characters long, so "fused_pitch" leaves "pitch".
            for (const Channel& ch : out) {
                // "fused_roll/pitch/yaw" names fused_pitch too: look for the part after its group's prefix.
                const std::string rest = ch.name.substr(6);
                EXPECT_NE(note.find(rest), std::string::npos) << ch.name << " in " << note;
            }
            if (mode == FusionMode::Orientation) {
                // A substring search: any word containing "lat" in the orientation note fails too,
                // in either language.
                EXPECT_EQ(note.find("lat"), std::string::npos);
            }
        }
}

TEST(FusionPanel, FilterChoicesAndSteps) {
    using K = dsp::Filter::Kind;
    dsp::Filter f;
    EXPECT_TRUE(fusion::window::choose_filter_kind(f, K::None));  // also when none was set
    EXPECT_TRUE(fusion::window::choose_filter_kind(f, K::LowPass));
    EXPECT_EQ(f, dsp::Filter::low_pass(5.0));
    f.param = 12.0;
    // Choosing the kind already set returns false and keeps the user's 12.0; a change of kind, as
    // below, replaces the parameter with the new kind's default.
    EXPECT_FALSE(fusion::window::choose_filter_kind(f, K::LowPass));
    EXPECT_EQ(f.param, 12.0);
    EXPECT_TRUE(fusion::window::choose_filter_kind(f, K::MovingAverage));
    EXPECT_EQ(f, dsp::Filter::moving_average(100.0));
    // 2 is the last step, so 7 is brought down to it, while 1 is in range and passes unchanged.
    EXPECT_EQ(fusion::window::clamp_step(7), 2);
    EXPECT_EQ(fusion::window::clamp_step(1), 1);
}
