#pragma once
// The video's sound played in step with its picture: a playback pipeline of the first AAC track,
// kept playing or paused with the video clock, pre-rolled at the picture's time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "system/lang.hpp"

typedef struct _GstElement GstElement;

namespace sound::video_son {

enum class PlayState : std::uint8_t { Null, Ready, Paused, Playing };

// What the synchronisation needs of a pipeline; the GStreamer one, or a fake in tests.
class SoundPipeline {
  public:
    virtual ~SoundPipeline() = default;
    // The first error message waiting on the bus, taken off it, in both languages.
    virtual std::optional<sys::Bilingual> pop_error() = 0;
    struct States {
        PlayState current = PlayState::Null;
        bool pending = false;  // a change is still on its way
        bool failed = false;   // the query failed
    };
    // Never waits.
    virtual States states() = 0;
    // Playback position in nanoseconds, none when unknown.
    virtual std::optional<std::int64_t> position_ns() = 0;
    // A flushing, accurate seek.
    virtual void seek_ns(std::int64_t ns) = 0;
    virtual void request(PlayState state) = 0;
    // From paused where it was sought: plays, the place it waits at rendered `delay_ns` from now
    // (a negative delay: as if started that long ago). By default at once.
    virtual void play_in(std::int64_t delay_ns) {
        (void)delay_ns;
        request(PlayState::Playing);
    }
    // Playing: what it renders from now on moved `delta_ns` later (earlier for a negative delta),
    // without stopping. False when it cannot; the link then sets a stray right by a seek only.
    virtual bool shift_ns(std::int64_t delta_ns) {
        (void)delta_ns;
        return false;
    }
    // The GStreamer pipeline itself, for a look at its elements; none for other pipelines.
    virtual GstElement* element() { return nullptr; }
};

struct SoundPlayer {
    // Set once GStreamer reports an error; nothing more is done. Read in the language in force.
    std::optional<sys::Bilingual> error;
    std::unique_ptr<SoundPipeline> pipeline;
    std::optional<double> cue_s;     // paused, sought there: the media time it starts from
    std::optional<double> starts_s;  // started, timed to play from there when the picture gets there
    std::optional<double> stands_s;  // started: where its position stood until the sink began
    double start_lag_s = 0.0;        // how long after its timed instant the sink begins playing
    int strays = 0;                  // frames in a row the playing sound strayed a little
    double least_stray_s = 0.0;      // the least of those strays, signed
    double lead_s = 0.2;             // how far ahead of a moving picture it is sought
    SoundPlayer() = default;
    explicit SoundPlayer(std::unique_ptr<SoundPipeline> p) : pipeline(std::move(p)) {}
    SoundPlayer(SoundPlayer&&) noexcept = default;
    SoundPlayer& operator=(SoundPlayer&&) noexcept;
    // The pipeline goes to the null state before it is released.
    ~SoundPlayer();
    void stop();
};

// The audio sink element: `VELKOR_AUDIO_SINK` when it names one ("fakesink" where there is no
// sound device), else "autoaudiosink".
std::string default_sink();
// A sink name usable in a launch description: letters, digits, '_' and '-' only.
bool valid_sink_name(const std::string& name);

// A player in the paused state, or the error text in both languages. Never waits for the pause
// to complete.
std::expected<SoundPlayer, sys::Bilingual> open_sound(const std::filesystem::path& path,
                                                      const std::string& sink = default_sink());

// Once per frame: `playing` only while the video plays at speed 1; `video_time` in seconds, the
// picture's. Standing still, the sound waits paused and pre-rolled at the picture's time; playing,
// it starts as the picture reaches the place it waits at, and when it strays by more than 60 ms
// it pauses, is sought a little ahead of the picture and starts again there. `frame_s` is the
// window's frame interval: the sound is started within a frame of its place, timed to the instant
// the picture reaches it, not to the frame, less the time the sink takes to begin (a sound
// server's, from the starts before); a sink that begins late is waited for up to 2.5 s and, less
// than a quarter of a second late, moved there unstopped. A stray of more than 10 ms three frames
// in a row (the picture's age moving with the load) moves the sound's rendering by the least of
// them, unstopped.
void sync_sound(SoundPlayer& player, bool playing, double video_time, double frame_s = 1.0 / 60.0);
// Whether a Play from `video_time` can start the picture now: the sound waits pre-rolled there,
// already plays, or has failed. Never waits.
bool sound_ready(SoundPlayer& player, double video_time);

// Links the demuxer's first sound pad ("audio_0") to the target's "sink" pad, holding the target
// by a weak reference.
void link_audio_pad(GstElement* demux, GstElement* target);

}  // namespace sound::video_son
