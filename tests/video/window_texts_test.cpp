// The video window's failure texts, made once and shown for as long as the failure stands: the
// opening's, a compared lap's, the decoding's and the sound's, each read in the language in force
// when drawn, whatever the language it was made in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "format_builders.hpp"
#include "recording/data.hpp"
#include "sound/sound_clips.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "video/opening.hpp"
#include "video/video_fixture.hpp"
#include "video/window.hpp"

namespace {

namespace fs = std::filesystem;
using sys::Lang;
using video::window::VideoWindow;

// A kept text as the pane draws it.
template <class Text>
std::string drawn(const Text& text) {
    std::ostringstream o;
    o << text;
    return o.str();
}

// Updates the window until `done`, a minute of the clock at most.
bool update_until(VideoWindow& w, const std::function<bool()>& done) {
    Recording rec;
    rec.time = {0.0, 10.0};
    double cursor = 0.0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
        video::window::update(w, rec, cursor);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// `text()` holds every French part and no English one in French, and the other way round.
void expect_follows(const std::function<std::string()>& text,
                    const std::vector<std::pair<const char*, const char*>>& parts) {
    for (const Lang lang : {Lang::Fr, Lang::En, Lang::Fr}) {
        sys::ScopedLanguage in(lang);
        const std::string shown = text();
        for (const auto& [fr, en] : parts) {
            const bool english = lang == Lang::En;
            EXPECT_NE(shown.find(english ? en : fr), std::string::npos) << shown;
            EXPECT_EQ(shown.find(english ? fr : en), std::string::npos) << shown;
        }
    }
}

// The window's openings run on the opening thread, with the ffmpeg given (none: not found).
video::window::Opener opening_with(std::optional<fs::path> ffmpeg) {
    return [ffmpeg](const fs::path& path, std::uint32_t cap, double start,
                    std::optional<video::player::PictureBox> box) {
        video::player::OpenHooks hooks;
        hooks.ffmpeg = [ffmpeg] { return ffmpeg; };
        return video::player::spawn_open_thread(path, cap, {}, 0, start, hooks, box);
    };
}

}  // namespace

// The opening's failures, for the window's own video and for a compared lap's: made while the
// interface is in English, read in French after the switch and in English again.
TEST(VideoWindowFailureTexts, OpeningFailuresFollowTheLanguageSwitch) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir t;
    const fs::path not_video = t.path / "notes.mp4";
    std::ofstream(not_video) << "these are notes, not a film";
    const fs::path sound_only = soundfx::sound_clip("beep_only.m4a", "sine=frequency=440", 1.0);
    struct Case {
        const char* what;
        fs::path video;
        std::optional<fs::path> ffmpeg;
        std::vector<std::pair<const char*, const char*>> parts;  // French, English
    };
    const std::vector<Case> cases = {
        {"ffmpeg not found",
         videofx::h264_clip(),
         std::nullopt,
         {{"ffmpeg est introuvable : la lecture vidéo en a besoin.",
           "ffmpeg was not found: video playback needs it."}}},
        {"not a video",
         not_video,
         videofx::ffmpeg_program(),
         {{"Vidéo illisible « ", "Unreadable video \u201c"},
          {"ce n'est pas une vidéo MP4 ou MOV, ou le fichier est abîmé",
           "this is not an MP4 or MOV video, or the file is damaged"}}},
        {"sound without picture",
         sound_only,
         videofx::ffmpeg_program(),
         {{"Vidéo illisible « ", "Unreadable video \u201c"},
          {"le fichier n'a aucune piste vidéo", "the file has no video track"}}},
    };
    for (const Case& c : cases) {
        for (const bool lane : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (lane ? ", compared lap" : ", the window's video"));
            std::unique_ptr<VideoWindow> w;
            {
                sys::ScopedLanguage en(Lang::En);
                w = std::make_unique<VideoWindow>(
                    VideoLink{std::nullopt, lane ? "" : c.video.string(), 0.0, false});
                w->opener = opening_with(c.ffmpeg);
                if (lane) {
                    video::window::LaneDescriptor d;
                    d.link = {std::nullopt, c.video.string(), 0.0, false};
                    d.key = "lap 3";
                    d.label = "Tour 3";
                    video::window::sync_lanes(w->lanes, {d});
                }
                ASSERT_TRUE(update_until(
                    *w, [&] { return lane ? bool(w->lanes[0].open_error) : bool(w->open_error); }));
            }
            expect_follows([&] { return drawn(lane ? *w->lanes[0].open_error : *w->open_error); }, c.parts);
        }
    }
}

// Every decoding mode refused by ffmpeg: the reason under the picture, made by the decoding
// thread in English, reads in French after the switch.
TEST(VideoWindowFailureTexts, DecodingFailureFollowsTheLanguageSwitch) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir t;
    const fs::path refusing = videofx::script(t.path, "ffmpeg", "echo 'no decoder here' >&2; exit 1");
    std::unique_ptr<VideoWindow> w;
    {
        sys::ScopedLanguage en(Lang::En);
        w = std::make_unique<VideoWindow>(VideoLink{std::nullopt, videofx::h264_clip().string(), 0.0, false});
        w->opener = opening_with(refusing);
        ASSERT_TRUE(update_until(*w, [&] { return w->player && w->player->status().error; }));
    }
    expect_follows([&] { return drawn(*w->player->status().error); },
                   {{"Décodage impossible. Dernier essai — ", "Cannot decode. Last attempt — "}});
    EXPECT_TRUE(drawn(*w->player->status().error).ends_with(" : no decoder here")) << "ffmpeg's own words";
}

// The sound's failures: a video without sound, a sink that cannot start. Made while the
// interface is in English; the sound button's note reads them in the language in force.
TEST(VideoWindowFailureTexts, SoundFailuresFollowTheLanguageSwitch) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    struct Case {
        const char* what;
        const char* sink;
        fs::path video;
        std::pair<const char*, const char*> text;  // French, English
    };
    const Case cases[] = {
        {"video without sound",
         "fakesink",
         videofx::h264_clip(),
         {"pas de son dans cette vidéo", "no sound in this video"}},
        {"sink that cannot start",
         "filesink",
         soundfx::sound_clip("beep_film.mp4", "sine=frequency=440", 1.0, true),
         {"le son ne démarre pas", "sound does not start"}},
    };
    // The sink variable as it was, whatever the cases do.
    struct SinkKept {
        std::optional<std::string> before = sys::platform::env("VELKOR_AUDIO_SINK");
        ~SinkKept() {
            if (before)
                sys::platform::set_env("VELKOR_AUDIO_SINK", *before);
            else
                sys::platform::unset_env("VELKOR_AUDIO_SINK");
        }
    } kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sys::platform::set_env("VELKOR_AUDIO_SINK", c.sink);
        // The picture's opening never answers: the sound is tried on its own.
        auto [tx, rx] = sys::jobs::channel<video::player::OpenResult>();
        auto pending =
            std::make_shared<std::optional<sys::jobs::Receiver<video::player::OpenResult>>>(std::move(rx));
        std::unique_ptr<VideoWindow> w;
        {
            sys::ScopedLanguage en(Lang::En);
            w = std::make_unique<VideoWindow>(VideoLink{std::nullopt, c.video.string(), 0.0, false});
            w->opener = [pending](const fs::path&, std::uint32_t, double,
                                  std::optional<video::player::PictureBox>) {
                return video::window::Opener::result_type(video::player::PendingOpen{std::move(**pending)});
            };
            w->sound_on = true;
            ASSERT_TRUE(update_until(*w, [&] { return bool(w->sound_error); }));
        }
        expect_follows([&] { return drawn(*w->sound_error); }, {c.text});
    }
}
