/*
 * Works out the values and ffmpeg argument lists of a studio export; it starts no process itself.
 * portion picks the frames, shift_timecode and shift_creation_time move the source's time tags to
 * a new start, and encoder_choice gives the encoder part that encoder_args reads from its plan.
 * probe_args and copy_args write the commands that inspect the source and copy out its sound and
 * telemetry. Functions that can fail return an empty optional or an error text, and no state is
 * kept between calls.
 */
#include "studio/export_args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/rfc3339.hpp"

namespace studio::exporter {
namespace {

// Rounds towards minus infinity where C++ division truncates: −1 by 10 gives −1, and floor_mod
// then gives 9. Times before zero rely on this.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    return a - floor_div(a, b) * b;
}

// from_chars accepts a minus sign but no plus, so a leading plus is removed first. The whole text
// must be used up: "12a" gives nothing.
std::optional<std::int64_t> parse_int(std::string_view s) {
    s = sys::base::trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// 29.97 becomes "30000/1001". The tolerance of 0.05 % is half the 0.1 % gap between a 1001 rate
// and its whole neighbour, so the two cannot be confused.
std::string frame_rate_text(double fps) {
    struct Nominal {
        double rate;
        const char* text;
    };
    static constexpr Nominal table[] = {
        {24000.0 / 1001.0, "24000/1001"},   {24, "24"},   {25, "25"},
        {30000.0 / 1001.0, "30000/1001"},   {30, "30"},   {50, "50"},
        {60000.0 / 1001.0, "60000/1001"},   {60, "60"},   {100, "100"},
        {120000.0 / 1001.0, "120000/1001"}, {120, "120"}, {240, "240"},
    };
    for (const Nominal& n : table)
        if (std::abs(fps / n.rate - 1.0) < 0.0005) return n.text;
    return fmt::format("{:.6f}", fps);
}

// Splits each line at its first colon only, so a value such as 01:00:00:00 stays whole. The first
// line with the name wins.
std::optional<std::string> find_probe_tag(std::string_view text, std::string_view name) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = sys::base::trim(line);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (sys::base::trim(line.substr(0, colon)) == name)
            return std::string(sys::base::trim(line.substr(colon + 1)));
    }
    return std::nullopt;
}

// Turns the label into a frame number, adds the shift, and turns the sum back into a label,
// wrapping at 24 hours. At 29.97 frames a second, 00:00:59;29 moved by one frame becomes
// 00:01:00;02.
std::optional<std::string> shift_timecode(std::string_view value, double fps, double start_s) {
    const bool drop = value.find(';') != std::string_view::npos;
    std::vector<std::int64_t> parts;
    std::size_t from = 0;
    // Runs one step past the end so that the last part is closed like the others. An empty part
    // fails to parse and refuses the value.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i == value.size() || value[i] == ':' || value[i] == ';') {
            const auto v = parse_int(value.substr(from, i - from));
            if (!v) return std::nullopt;
            parts.push_back(*v);
            from = i + 1;
        }
    }
    if (parts.size() != 4) return std::nullopt;
    // Parts beyond any real timecode would overflow: such a value is not a timecode.
    for (std::int64_t p : parts)
        if (p < -1000000 || p > 1000000) return std::nullopt;
    std::int64_t r =
        std::clamp<std::int64_t>(sys::base::saturating_cast<std::int64_t>(std::round(fps)), 0, 4294967295);
    // r is the number of labels in a second, 30 for 29.97; it divides below, so it must not be
    // zero.
    if (r == 0) r = 1;
    const double sf = std::round(start_s * fps);
    const std::int64_t s = std::isnan(sf) ? 0 : sys::base::saturating_cast<std::int64_t>(sf);
    const std::int64_t shift = std::clamp<std::int64_t>(s, -(std::int64_t{1} << 40), std::int64_t{1} << 40);
    const auto [hours, minutes, seconds, frames] = std::tuple{parts[0], parts[1], parts[2], parts[3]};
    // Drop-frame labels skip the first frames of every minute but each tenth: two at 30 frames
    // a second, four at 60.
    const std::int64_t dropped = drop && r % 30 == 0 ? r / 15 : 0;
    const std::int64_t minutes_total = hours * 60 + minutes;
    const std::int64_t label_frames = (minutes_total * 60 + seconds) * r + frames;
    const std::int64_t day_labels = r * 86400;
    // At 30: 18000 labels less 9 × 2 leaves 17982 real frames in ten minutes, and 144 such blocks
    // make a day.
    const std::int64_t per_ten = r * 600 - dropped * 9;
    const std::int64_t day_frames = dropped ? per_ten * 144 : day_labels;
    // Label 00:10:00;00 is 18000; ten minutes less the one tenth minute is 9 × 2 = 18 skipped
    // labels, hence frame 17982.
    std::int64_t number = label_frames - dropped * (minutes_total - floor_div(minutes_total, 10));
    number = floor_mod(number + shift, day_frames);
    std::int64_t label = number;
    if (dropped) {
        const std::int64_t per_minute = r * 60 - dropped;
        const std::int64_t tens = number / per_ten, rest = number % per_ten;
        // Puts the skipped labels back: 18 for each full ten minutes, then 2 for each further
        // minute begun. Frame 1800 has tens 0 and (1800 − 2) / 1798 = 1, so its label is 1802, or
        // 00:01:00;02.
        label =
            number + dropped * 9 * tens + (rest > dropped ? dropped * ((rest - dropped) / per_minute) : 0);
    }
    label = floor_mod(label, day_labels);
    const std::int64_t ff = label % r, secs = label / r;
    return fmt::format("{:02}:{:02}:{:02}{}{:02}", secs / 3600, (secs / 60) % 60, secs % 60, drop ? ';' : ':',
                       ff);
}

std::optional<std::string> shift_creation_time(std::string_view value, double start_s) {
    const auto micros = sys::base::parse_rfc3339_micros(value);
    if (!micros) return std::nullopt;
    const std::int64_t us = *micros + sys::base::saturating_cast<std::int64_t>(std::round(start_s * 1e6));
    const std::int64_t day_us = std::int64_t{86400} * 1000000;
    // Floor division keeps the time of day positive for dates before 1970 as well. A start of 1.5
    // s after 23:59:59 lands on the next day at 00:00:00.500000.
    const std::int64_t days = floor_div(us, day_us);
    const std::int64_t in_day = us - days * day_us;
    const sys::base::CivilDate date = sys::base::civil_from_days(days);
    const std::int64_t secs = in_day / 1000000;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", date.year, date.month, date.day,
                       secs / 3600, (secs / 60) % 60, secs % 60, in_day % 1000000);
}

// Takes megabits: 25 gives a peak of 37, as the half is cut off, and a buffer of 50. The 64-bit
// products cannot overflow.
std::vector<std::string> bitrate_args(std::uint32_t b) {
    const std::uint64_t m = std::uint64_t{b} * 3 / 2;
    return {"-b:v",     fmt::format("{}M", b),
            "-maxrate", fmt::format("{}M", m),
            "-bufsize", fmt::format("{}M", std::uint64_t{b} * 2)};
}

// Gives a size only when a flat source is wider than the target. The height is cut to an even
// number, which 4:2:0 chroma needs: 2704 × 1520 at width 1280 gives 719, then 718.
std::optional<std::pair<std::uint32_t, std::uint32_t>> decode_size(bool spherical, std::uint32_t ws,
                                                                   std::uint32_t hs, std::uint32_t w) {
    if (spherical || ws <= w || ws == 0) return std::nullopt;
    const auto h = static_cast<std::uint32_t>(std::uint64_t{w} * hs / ws) & ~1u;
    return std::pair{w, h};
}

// Clamps the start to the video, pulls it back to a telemetry sample if there is one, then counts
// frames. At 30 frames a second, 1 s to 2 s gives first frame 30 and 30 frames. `start` keeps the
// cut point, while `frame_start` is the time of the first frame.
std::expected<Portion, std::string> portion(double requested_start, double requested_end, double duration,
                                            double fps, std::span<const double> telemetry_starts) {
    Portion p;
    p.start = std::clamp(std::isnan(requested_start) ? 0.0 : requested_start, 0.0, std::max(duration, 0.0));
    if (!telemetry_starts.empty()) {
        // The latest sample start at or before the start (the list is in decode order).
        std::optional<double> best;
        // Scans the whole list, since decode order need not be time order. With no sample early
        // enough, the start stays as requested.
        for (double t : telemetry_starts)
            if (t <= p.start + 0.000001 && (!best || t > *best)) best = t;
        if (best) p.start = *best;
    }
    p.end = std::min(requested_end, duration);
    const double d = p.end - p.start;
    const auto empty = [] {
        return std::unexpected(
            std::string(sys::tr("Portion vide : rien à exporter.", "Empty range: nothing to export.")));
    };
    // Written as negations so that NaN also counts as empty.
    if (!(fps > 0) || !(d > 0)) return empty();
    // Frame k shows at k / fps; a start within a microsecond of a frame takes that frame, and
    // every frame that shows before the end is in (the last one of a lap too, however close to
    // its end).
    const double first = std::max(std::ceil(p.start * fps - 1e-6 * fps), 0.0),
                 last = std::ceil(p.end * fps - 1e-6 * fps);
    if (!(last > first)) return empty();
    p.first_frame = sys::base::saturating_cast<std::uint64_t>(first);
    p.frame_start = first / fps;
    p.frames = sys::base::saturating_cast<std::uint64_t>(last - first);
    return p;
}

// A card counts only if it offers both codecs, so encoder_choice can take either one without
// asking again.
CardEncoders card_encoders_from(std::string_view list, bool nvidia_device, std::string vaapi_device) {
    auto listed = [&](std::string_view name) {
        // Looks for the name as a whole word, with a space or the list's start before it, so a
        // longer name that contains it does not match.
        for (std::size_t at = 0; (at = list.find(name, at)) != std::string_view::npos; at += name.size()) {
            const bool left = at == 0 || list[at - 1] == ' ';
            const std::size_t end = at + name.size();
            const bool right =
                end == list.size() || list[end] == ' ' || list[end] == '\n' || list[end] == '\r';
            if (left && right) return true;
        }
        return false;
    };
    CardEncoders c;
    c.nvenc = nvidia_device && listed("h264_nvenc") && listed("hevc_nvenc");
    c.vaapi = !vaapi_device.empty() && listed("h264_vaapi") && listed("hevc_vaapi");
    if (c.vaapi) c.vaapi_device = std::move(vaapi_device);
    return c;
}

// NVENC comes before VAAPI, and a card request with neither falls back to the software encoders.
EncoderChoice encoder_choice(Codec codec, Encodeur encodeur, const CardEncoders& card) {
    const bool hevc = codec == Codec::Hevc;
    EncoderChoice e;
    if (encodeur == Encodeur::Carte && card.nvenc) {
        e.codec = {"-c:v", hevc ? "hevc_nvenc" : "h264_nvenc", "-preset", "p4", "-pix_fmt", "yuv420p"};
    } else if (encodeur == Encodeur::Carte && card.vaapi) {
        e.global = {"-vaapi_device", card.vaapi_device};
        e.codec = {"-c:v", hevc ? "hevc_vaapi" : "h264_vaapi"};
        // VAAPI encodes from surfaces on the card, so the frames are converted and uploaded by a
        // filter instead of getting a -pix_fmt.
        e.filter = "format=nv12,hwupload";
    } else {
        e.codec = {"-c:v", hevc ? "libx265" : "libx264", "-preset", "medium", "-pix_fmt", "yuv420p"};
    }
    // Apple players expect HEVC in MP4 under the tag hvc1; ffmpeg would write hev1 by default.
    if (hevc) e.codec.insert(e.codec.end(), {"-tag:v", "hvc1"});
    return e;
}

// The prefix makes ffmpeg read the rest as a file name, even with a colon in it, and the absolute
// path cannot be taken for an option.
std::string ffmpeg_path(const std::filesystem::path& p) {
    return "file:" + std::filesystem::absolute(p).lexically_normal().string();
}

// Names no output, so ffmpeg prints what it finds in the source on its error stream and ends with
// a failure status; that status does not mean the probe failed.
std::vector<std::string> probe_args(const std::filesystem::path& ffmpeg,
                                    const std::filesystem::path& source) {
    return {ffmpeg.string(), "-hide_banner", "-protocol_whitelist", "file", "-i", ffmpeg_path(source)};
}

// -ss and -t stand after the input, so they cut the output. If there is neither sound nor a
// telemetry track, no -map is written and ffmpeg chooses the streams itself.
std::vector<std::string> copy_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                                   double start_s, double duration_s, bool has_sound,
                                   std::optional<std::size_t> telemetry_track,
                                   const std::filesystem::path& out) {
    std::vector<std::string> a = {ffmpeg.string(),
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-y",
                                  "-protocol_whitelist",
                                  "file",
                                  "-i",
                                  ffmpeg_path(source),
                                  "-ss",
                                  fmt::format("{:.6f}", start_s),
                                  "-t",
                                  fmt::format("{:.6f}", duration_s)};
    if (has_sound) a.insert(a.end(), {"-map", "0:a"});
    if (telemetry_track) a.insert(a.end(), {"-map", fmt::format("0:{}", *telemetry_track)});
    a.insert(a.end(), {"-c", "copy", "-copy_unknown", "-f", "mov", ffmpeg_path(out)});
    return a;
}

// The order matters: ffmpeg applies options to the next file named. Input 0 is the raw picture on
// the pipe, then comes the data file if there is one, then the gpmf file.
std::vector<std::string> encoder_args(const EncoderPlan& p) {
    std::vector<std::string> a = {p.ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y"};
    a.insert(a.end(), p.encoder.global.begin(), p.encoder.global.end());
    // The frames come limited-range yuv420p in the source's matrix, tagged as such on the way in
    // and out, so nothing converts them again.
    const std::vector<std::string> tags = {"-color_range",     "tv",
                                           "-colorspace",      std::to_string(p.colour.matrix_code),
                                           "-color_primaries", std::to_string(p.colour.primaries),
                                           "-color_trc",       std::to_string(p.colour.transfer)};
    // Raw video has no header, so the size, pixel format and rate must be given before the pipe.
    a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", fmt::format("{}x{}", p.width, p.height),
                       "-r", p.rate});
    a.insert(a.end(), tags.begin(), tags.end());
    a.insert(a.end(), {"-i", "pipe:0"});
    // The negative offset moves this input earlier: a lead of 0.02 s gives -0.020000.
    if (p.data_input)
        a.insert(a.end(), {"-copyts", "-itsoffset", fmt::format("{:.6f}", -p.data_lead),
                           "-protocol_whitelist", "file", "-i", ffmpeg_path(*p.data_input)});
    if (p.gpmf_input) a.insert(a.end(), {"-protocol_whitelist", "file", "-i", ffmpeg_path(*p.gpmf_input)});
    a.insert(a.end(), {"-map", "0:v"});
    // The question mark makes the sound optional, so a data file without any does not stop the
    // export.
    if (p.data_input) a.insert(a.end(), {"-map", "1:a?", "-c:a", "copy"});
    // The gpmf file is input 2 after a data file and input 1 without one; a wrong index would map
    // another file's streams.
    if (p.gpmf_input)
        a.insert(a.end(), {"-map", fmt::format("{}:d", p.data_input ? 2 : 1), "-c:d", "copy", "-tag:d",
                           "gpmd", "-copy_unknown"});
    if (!p.encoder.filter.empty()) a.insert(a.end(), {"-vf", p.encoder.filter});
    a.insert(a.end(), p.encoder.codec.begin(), p.encoder.codec.end());
    a.insert(a.end(), tags.begin(), tags.end());
    const auto rate = bitrate_args(p.mbps);
    a.insert(a.end(), rate.begin(), rate.end());
    if (p.timecode) a.insert(a.end(), {"-timecode", *p.timecode});
    if (p.creation_time) a.insert(a.end(), {"-metadata", "creation_time=" + *p.creation_time});
    // faststart moves the index to the front of the finished file, so playback can begin before
    // all of it is loaded.
    a.insert(a.end(), {"-movflags", "+faststart", ffmpeg_path(p.output)});
    return a;
}

// Skips names the recording does not have, and channels with no sample in the range. With a shift
// of −10 and a duration of 5, a sample at 12 s is kept at 2 s, while one at 15 s falls on the end
// and is left out.
std::vector<gpmf::GpmfChannel> gpmf_channels(const Recording* rec, std::span<const std::string> names,
                                             double shift_s, double duration_s) {
    std::vector<gpmf::GpmfChannel> out;
    if (!rec) return out;
    for (const std::string& name : names) {
        const auto index = recording::data::channel_index(*rec, name);
        if (!index) continue;
        const Channel& ch = rec->channels[*index];
        const std::vector<double>& times = rec->times_of(ch);
        // Reads only as far as both lists go, in case times and values differ in length.
        const std::size_t n = std::min(times.size(), ch.values.size());
        gpmf::GpmfChannel g;
        g.name = name;
        if (ch.cal) g.unit = ch.cal->unit;
        for (std::size_t k = 0; k < n; ++k) {
            const double t = times[k] + shift_s;
            if (!(t >= 0.0 && t < duration_s)) continue;
            // The calibration is applied here, so the output holds values in the unit set above.
            const double v = ch.cal ? ch.values[k] * ch.cal->scale + ch.cal->offset : ch.values[k];
            g.times.push_back(t);
            g.values.push_back(static_cast<float>(v));
        }
        if (!g.times.empty()) out.push_back(std::move(g));
    }
    return out;
}

// `equivalent` recognises links to one file but needs both to exist. For an output not yet written
// the resolved paths are compared, and if resolving fails, the paths as text.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
    ec.clear();
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
    if (ec) return a.lexically_normal() == b.lexically_normal();
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
    if (ec) return a.lexically_normal() == b.lexically_normal();
    return ca == cb;
}

// Returns the first obstacle in this order, or nothing when the export may start. Ticked laps
// matter only if laps were chosen.
std::optional<std::string> start_refusal(const StartFacts& f) {
    if (!f.has_video) return sys::tr("Pas de vidéo dans la séance.", "No video in the session.");
    if (!f.has_gpu) return sys::tr("Carte graphique indisponible.", "Graphics card unavailable.");
    if (!f.has_ffmpeg) return sys::tr("ffmpeg introuvable.", "ffmpeg not found.");
    if (f.laps_chosen && !f.lap_ticked) return sys::tr("Aucun tour coché.", "No lap ticked.");
    return std::nullopt;
}

// The end is larger than any real duration; portion() cuts it down to the video's.
std::pair<double, double> whole_video() {
    return {0.0, std::numeric_limits<double>::max()};
}

// With offset 2, session epoch 1000 and video epoch 990 the shift is 12, so a lap from 5 to 8 s
// lies at 17 to 20 s in the video. If either epoch is missing, the offset alone counts.
std::pair<double, double> laps_to_video(std::pair<double, double> span, double video_offset,
                                        std::optional<double> session_epoch,
                                        std::optional<double> video_epoch) {
    double shift = video_offset;
    if (session_epoch && video_epoch) shift += *session_epoch - *video_epoch;
    return {span.first + shift, span.second + shift};
}

std::string suggested_name(const std::filesystem::path& source) {
    const std::string stem = source.stem().string();
    return fmt::format("{}_studio.mp4", stem.empty() ? std::string("video") : stem);
}

std::string replaces_source_text() {
    return sys::tr("Le fichier exporté ne peut pas remplacer la vidéo d'origine.",
                   "The export cannot replace the original video.");
}

}  // namespace studio::exporter
