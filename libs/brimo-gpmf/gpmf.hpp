#pragma once
// GPMF telemetry: KLV entries, typed values, compressed payloads, devices and their streams,
// timed series, GPS fixes, the camera description and the telemetry track of an MP4.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimo-mp4/movie.hpp"

namespace brimo_gpmf {

using Key = brimo_mp4::FourCc;

namespace klv {

struct KlvItem {
    Key key;
    std::uint8_t type_char = 0;
    std::uint8_t struct_size = 0;
    std::uint16_t repeat = 0;
    std::string_view payload;
};

class KlvIter {
  public:
    explicit KlvIter(std::string_view bytes) : bytes_(bytes) {}
    std::optional<KlvItem> next();

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace klv

struct SampleLayout {
    std::vector<std::uint8_t> types;
    std::vector<std::size_t> offsets;
    std::size_t stride = 0;
};

struct DeviceKey {
    Key key;
    std::uint8_t type_char = 0;
    std::vector<double> values;
    std::optional<std::string> text;
};

// Samples of one stream chunk, their values held one after another.
struct SampleList {
    std::vector<double> values;
    std::vector<std::size_t> starts;  // where each sample begins in `values`
    std::size_t size() const { return starts.size(); }
    bool empty() const { return starts.empty(); }
    std::span<const double> operator[](std::size_t i) const {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : values.size();
        return {values.data() + starts[i], end - starts[i]};
    }
    void push(std::span<const double> v) {
        starts.push_back(values.size());
        values.insert(values.end(), v.begin(), v.end());
    }
};

struct StreamChunk {
    Key key;
    std::uint8_t type_char = 0;
    std::string name;
    std::vector<std::string> units;
    bool si_units = false;
    SampleList samples;
    std::size_t elements = 0;
    std::optional<std::uint64_t> stmp;
    std::optional<std::uint32_t> tsmp;
    std::optional<double> tmpc;
    std::uint32_t empt = 0;
    std::optional<std::string> orin;
    std::vector<std::pair<Key, std::string>> text_keys;
    std::optional<double> gpsf;  // GPS fix of the chunk (numeric GPSF)
    std::optional<double> gpsu;  // UTC of the chunk's first sample (GPSU), Unix seconds
};

struct GpmfDevice {
    std::string name;
    std::vector<StreamChunk> streams;
    std::vector<DeviceKey> keys;
    std::uint32_t id = 0;
    std::optional<Key> id_fourcc;
};

namespace value {

std::optional<double> scalar(std::uint8_t type, std::string_view bytes);
std::vector<double> values(const klv::KlvItem& item);
std::string latin1_to_string(std::string_view bytes);
std::string text(const klv::KlvItem& item);
std::vector<std::string> strings(const klv::KlvItem& item);
std::optional<SampleLayout> sample_layout(const klv::KlvItem& item, const std::optional<std::string>& type);
std::optional<std::vector<std::vector<double>>> decode_samples(const klv::KlvItem& item,
                                                               const std::optional<std::string>& type,
                                                               const std::vector<double>& scal);
// The same, appended to `out`; false (and `out` unchanged) where decode_samples gives none.
bool decode_samples_into(const klv::KlvItem& item, const std::optional<std::string>& type,
                         const std::vector<double>& scal, SampleList& out);

}  // namespace value

namespace klv {

std::vector<std::size_t> find_devc(std::string_view bytes);
std::optional<GpmfDevice> parse(const KlvItem& item);
// The first entry at `offset` of `bytes`.
std::optional<KlvItem> item_at(std::string_view bytes, std::size_t offset);

}  // namespace klv

namespace compressed {

struct DecompressedPayload {
    std::string bytes;
    std::uint8_t type_char = 0;
    std::uint8_t struct_size = 0;
    std::uint16_t repeat = 0;
};

// Output larger than this many bytes per compressed byte (plus a small allowance) is refused.
inline constexpr std::size_t kMaxRatio = 1024;
std::optional<DecompressedPayload> decompress(std::string_view payload);
// The payload's header declares an output `decompress` would make (its codes are not read).
bool plausible(std::string_view payload);

}  // namespace compressed

struct TimedPayload {
    std::string bytes;
    double time_s = 0.0;
};

// The compressed DISP payloads of a container and of a device's streams, kept as they are (each
// may inflate a thousand times): one is decoded when it is needed, with compressed::decompress.
std::vector<std::string> disp_in_container(std::string_view container);
void collect_disp(const klv::KlvItem& devc, double start_s, double duration_s,
                  std::vector<TimedPayload>& out);
// The payload in force at `t` (the last one starting at or before it, else the first).
const std::string* payload_at_time(const std::vector<TimedPayload>& list, double t);

struct GpmfPayload {
    GpmfDevice device;
    double start_s = 0.0;
    double duration_s = 0.0;
};

struct GpmfStream {
    Key key;
    std::string name;
    std::vector<std::string> units;
    std::optional<std::string> orin;
    std::size_t elements = 0;
    std::vector<double> times;
    std::vector<double> values;
    bool times_from_stmp = false;
    // Per chunk that carried a GPS fix or UTC time: its first sample and those values.
    struct GpsChunk {
        std::size_t first_sample = 0;
        std::optional<double> fix;
        std::optional<double> utc;
    };
    std::vector<GpsChunk> gps_chunks;
    // Element `l` of every sample.
    std::vector<double> column(std::size_t l) const;
};

namespace series {
std::vector<GpmfStream> streams_to_series(const std::vector<GpmfPayload>& payloads);
}

struct GpsFix {
    bool utc_valid = false;
    double utc = 0.0;
    double t = 0.0;
    double lat = 0.0, lon = 0.0, alt = 0.0, speed_2d = 0.0, speed_3d = 0.0;
    double dop = 0.0;
    std::uint8_t fix = 0;
};

// The fixes of one GPS5 or GPS9 stream. A GPS5 sample takes its chunk's GPSF as its fix and its
// chunk's GPSU plus its time from the chunk's first sample as its UTC time.
std::vector<GpsFix> gps_fixes_from_stream(const GpmfStream& stream);

// How far a fix's UTC origin may lie from the median of them all and still be taken.
inline constexpr double kUtcOriginAgreement = 0.2;
// The UTC time of camera time 0, from the fixes with a 2D or 3D lock and a UTC time, each giving
// that time less its camera time: the first origin within kUtcOriginAgreement of their median, so
// that a chunk whose GPS time disagrees with the others is passed over. None without such a fix.
std::optional<double> utc_origin(const std::vector<GpsFix>& fixes);

enum class ProjectionKind : std::uint8_t { Eaco, Eac, Equirectangular, Fisheye, Other };

struct VideoGeometry {
    ProjectionKind projection = ProjectionKind::Other;
    std::string prjt = "    ";
    std::array<std::uint32_t, 4> pmod{};
    std::array<std::uint32_t, 2> vres{};
    std::array<std::uint32_t, 2> vfps{0, 1};
    double srot = 0.0;
    std::uint32_t soff = 0;
};

struct GeocCalibration {
    double shfx = 0, shfy = 0, shfz = 0, angx = 0, angy = 0, angz = 0;
    std::uint32_t calw = 0, calh = 0, capw = 0, caph = 0;
    double sclh = 1.0, sclv = 1.0;
};

struct LensInfo {
    Key lens_id;
    std::string name;
    std::vector<double> klns;
    double ctrx = 0, ctry = 0, mfov = 0, sftr = 1.0;
};

struct GoproCameraInfo {
    std::vector<GpmfDevice> devices;
    std::string model, firmware, serial, linf, rfrm;
    bool a360 = false;
    std::optional<VideoGeometry> video;
    std::optional<GeocCalibration> geoc;
    std::vector<LensInfo> lenses;
};

namespace gopro {
// A GPSU text "yymmddhhmmss.sss" as Unix seconds.
std::optional<double> gpsu_unix(std::string_view text);
GoproCameraInfo camera_info(std::string_view bytes);
std::vector<LensInfo> lenses(const std::vector<GpmfDevice>& devices);
ProjectionKind projection_kind(std::string_view prjt);
}  // namespace gopro

struct GpmfTelemetry {
    std::optional<GoproCameraInfo> camera;
    std::string device_name;
    std::vector<GpmfStream> streams;
    std::vector<TimedPayload> disp;
    double duration_s = 0.0;
    std::size_t payload_count = 0;
    // Samples lie past the end of the file (a copy cut short): the telemetry stops before them.
    bool truncated = false;

    const GpmfStream* stream(std::string_view key) const;
    std::optional<std::vector<GpsFix>> gps_fixes() const;
};

struct GpmfError {
    enum class Kind : std::uint8_t { NoGpmdTrack, Mp4 };
    Kind kind = Kind::NoGpmdTrack;
    brimo_mp4::Mp4Error mp4;
    std::string text() const;
};

std::expected<GpmfTelemetry, GpmfError> open(const std::filesystem::path& path);
std::expected<GpmfTelemetry, GpmfError> read_telemetry(brimo_mp4::Mp4Movie movie);

}  // namespace brimo_gpmf
