// The video engine and ffmpeg acceleration settings.
#include "video/engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using video::decode::DecodeMode;
using video::decode::VideoEngine;
using video::player::AccelFfmpeg;

namespace {

// Sets TRELVO_VIDEO (or removes it) for one test and puts the old state back.
struct EngineEnv {
    // Empty means the variable was not set, which is not the same as set to an empty text.
    std::optional<std::string> saved;
    explicit EngineEnv(const char* value) {
        // Copied into a string, because the pointer from getenv may no longer hold once setenv has
        // run.
        if (const char* v = std::getenv("TRELVO_VIDEO")) saved = v;
        if (value)
            setenv("TRELVO_VIDEO", value, 1);
        else
            unsetenv("TRELVO_VIDEO");
    }
    ~EngineEnv() {
        if (saved)
            setenv("TRELVO_VIDEO", saved->c_str(), 1);
        else
            unsetenv("TRELVO_VIDEO");
        // The flag outlives a test; marking it unread makes the next one decide the engine afresh.
        video::decode::ENGINE_FLAG = video::decode::kEngineUnread;
    }
};

}  // namespace

TEST(VideoEngineSetting, NamesAreTrimmedAndCaseIgnored) {
    EXPECT_EQ(video::decode::parse_video_engine("ffmpeg"), VideoEngine::Ffmpeg);
    EXPECT_EQ(video::decode::parse_video_engine(" GStreamer\t"), VideoEngine::GStreamer);
    EXPECT_EQ(video::decode::parse_video_engine("FFMPEG"), VideoEngine::Ffmpeg);
    // An unknown or empty name gives no engine rather than a default, so the choice of a fallback
    // stays with the caller.
    EXPECT_EQ(video::decode::parse_video_engine("gst"), std::nullopt);
    EXPECT_EQ(video::decode::parse_video_engine(""), std::nullopt);
    EXPECT_EQ(video::decode::engine_pref_name(VideoEngine::GStreamer), "GStreamer");
    EXPECT_EQ(video::decode::engine_pref_name(VideoEngine::Ffmpeg), "ffmpeg");
}

TEST(VideoEngineSetting, VariableThenPreferenceAtStartUp) {
    // A null env removes the variable, while "" sets it to an empty text. A recognised variable
    // decides, otherwise a recognised preference does, and otherwise ffmpeg is used: "vlc" with
    // "nonsense" ends there.
    struct Case {
        const char* env;
        std::optional<std::string> pref;
        bool from_env;
        bool gst;
    } cases[] = {
        {"GStreamer", "ffmpeg", true, true},
        {"ffmpeg", "GStreamer", true, false},
        // A blank around the name: the variable still decides, and reads as GStreamer too.
        {" gstreamer", "ffmpeg", true, true},
        {"vlc", "GStreamer", false, true},
        {"vlc", "nonsense", false, false},
        {nullptr, std::nullopt, false, false},
        {nullptr, " gstreamer ", false, true},
        {"", "GStreamer", false, true},
    };
    for (const Case& c : cases) {
        // Made and destroyed in each round, so every case starts with the flag unread.
        EngineEnv env(c.env);
        EXPECT_EQ(video::decode::engine_from_env(), c.from_env) << (c.env ? c.env : "(unset)");
        video::decode::set_engine_at_startup(c.pref);
        EXPECT_EQ(video::decode::use_gstreamer_backend(), c.gst) << (c.env ? c.env : "(unset)");
        EXPECT_NE(video::decode::ENGINE_FLAG.load(), video::decode::kEngineUnread);
    }
    // A user's choice written into the flag holds over the variable.
    EngineEnv env("GStreamer");
    // The variable still says GStreamer here. Both 0 and the unknown value 7 count as already
    // decided, so the variable is not consulted and the answer is ffmpeg.
    video::decode::ENGINE_FLAG = 0;
    EXPECT_FALSE(video::decode::use_gstreamer_backend());
    video::decode::ENGINE_FLAG = 7;
    EXPECT_FALSE(video::decode::use_gstreamer_backend());
}

TEST(VideoAccelSetting, ParseApplyAndForget) {
    EXPECT_EQ(video::player::parse_accel_ffmpeg(" carte "), AccelFfmpeg::Carte);
    EXPECT_EQ(video::player::parse_accel_ffmpeg("processeur"), AccelFfmpeg::Processeur);
    EXPECT_EQ(video::player::parse_accel_ffmpeg("auto"), AccelFfmpeg::Auto);
    // Blanks are trimmed as for engine names, but the case matters here.
    EXPECT_EQ(video::player::parse_accel_ffmpeg("Carte"), std::nullopt);
    EXPECT_EQ(video::player::accel_from_byte(2), AccelFfmpeg::Processeur);
    // A byte outside the known values falls back to Auto.
    EXPECT_EQ(video::player::accel_from_byte(9), AccelFfmpeg::Auto);
    for (AccelFfmpeg a : {AccelFfmpeg::Auto, AccelFfmpeg::Carte, AccelFfmpeg::Processeur})
        EXPECT_EQ(video::player::parse_accel_ffmpeg(video::player::accel_pref_name(a)), a);

    using M = DecodeMode;
    const std::vector<M> mixed{M::Nvdec, M::Direct3d11, M::Qsv, M::Direct3d11, M::Cpu};
    // Direct3d11 goes to the front once and its two old places disappear: Nvdec, D3D11, Qsv,
    // D3D11, Cpu becomes D3D11, Nvdec, Qsv, Cpu. The next check shows that it is put in front even
    // when the list lacked it.
    EXPECT_EQ(video::player::apply_accel_setting(AccelFfmpeg::Carte, mixed),
              (std::vector<M>{M::Direct3d11, M::Nvdec, M::Qsv, M::Cpu}));
    EXPECT_EQ(video::player::apply_accel_setting(AccelFfmpeg::Carte, {M::Nvdec, M::Qsv, M::Cpu}),
              (std::vector<M>{M::Direct3d11, M::Nvdec, M::Qsv, M::Cpu}));
    EXPECT_EQ(video::player::apply_accel_setting(AccelFfmpeg::Processeur, mixed), (std::vector<M>{M::Cpu}));
    // Auto hands the list back untouched, with the repeated Direct3d11 still in it.
    EXPECT_EQ(video::player::apply_accel_setting(AccelFfmpeg::Auto, mixed), mixed);

    video::player::RememberedModes table{{"h264 1920x1080", "NVDEC"},
                                         {"hevc", "processeur"},
                                         {"h264 1920x1080", "Direct3D 11"},
                                         {"h264 1920X1080", "NVDEC"}};
    // Removes every entry with exactly this key, here the first and the third, whatever their
    // modes. The key with a capital X is a different one and stays, and the remaining entries keep
    // their order.
    video::player::forget_remembered_mode(table, "h264 1920x1080");
    EXPECT_EQ(table, (video::player::RememberedModes{{"hevc", "processeur"}, {"h264 1920X1080", "NVDEC"}}));
}
