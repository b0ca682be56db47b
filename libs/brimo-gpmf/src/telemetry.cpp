/*
 * Turns the telemetry track of an MP4 movie into continuous data series, camera facts and GPS
 * fixes. Data runs from open through read_telemetry, where up to four workers share the track's
 * samples: reading happens under one lock, parsing outside it, and each result lands in its
 * sample's own slot. Once the workers have ended, the payloads are joined in sample order and
 * streams_to_series merges their chunks by key, an order its timing depends on. GPS fixes and the
 * UTC origin are derived later, on request, from the finished series. Camera facts come from the
 * movie's user data instead of the track.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "brimo-gpmf/gpmf.hpp"

namespace brimo_gpmf {

// Values are stored row by row, so one column is every elements-th value: with 5 elements, column
// 2 takes indexes 2, 7, 12 and so on. A step of 1 stands in for zero elements, as a step of 0
// would never end the loop. The caller must keep l below elements.
std::vector<double> GpmfStream::column(std::size_t l) const {
    std::vector<double> out;
    const std::size_t step = elements == 0 ? 1 : elements;
    for (std::size_t i = l; i < values.size(); i += step) out.push_back(values[i]);
    return out;
}

namespace series {

// Works in two passes: the first groups the chunks by key, the second times and flattens each
// group. The groups hold pointers into the payloads, which must stay unchanged until this returns.
// Series come out in the order their keys first appear.
std::vector<GpmfStream> streams_to_series(const std::vector<GpmfPayload>& payloads) {
    struct Piece {
        const StreamChunk* chunk;
        double start_s, duration_s;
    };
    struct Group {
        GpmfStream head;
        std::vector<Piece> pieces;
    };
    std::vector<Group> groups;
    std::map<std::string_view, std::size_t> by_key;
    for (const GpmfPayload& p : payloads)
        for (const StreamChunk& c : p.device.streams) {
            // The index offered is the one the new group is about to get. For a known key
            // try_emplace ignores it and returns the stored index.
            auto [it, fresh] = by_key.try_emplace(c.key.view(), groups.size());
            if (fresh) {
                Group g;
                g.head.key = c.key;
                g.head.name = c.name;
                g.head.units = c.units;
                g.head.orin = c.orin;
                groups.push_back(std::move(g));
            }
            // Looked up only after the push_back above, which may move the groups and would leave
            // an earlier reference dangling.
            Group& g = groups[it->second];
            // The widest chunk sets the row width of the whole series; narrower ones are padded
            // further down.
            g.head.elements = std::max(g.head.elements, c.elements);
            g.pieces.push_back({&c, p.start_s, p.duration_s});
        }
    std::vector<GpmfStream> out;
    for (Group& g : groups) {
        GpmfStream s = std::move(g.head);
        // No chunk of this key had any elements, so there are no rows to build and the stream is
        // left out.
        if (s.elements == 0) continue;
        // Chunk stamps are used only if every piece has one. Mixing them with payload start times
        // would put two different clocks in one series.
        s.times_from_stmp = std::all_of(g.pieces.begin(), g.pieces.end(),
                                        [](const Piece& p) { return p.chunk->stmp.has_value(); });
        // The factor 1e-6 takes the stamp as microseconds: 2500000 gives 2.5 s. Dereferencing stmp
        // relies on the all_of test above.
        const auto start = [&](const Piece& p) {
            return s.times_from_stmp ? static_cast<double>(*p.chunk->stmp) * 1e-6 : p.start_s;
        };
        std::size_t total = 0;
        for (const Piece& p : g.pieces) total += p.chunk->samples.size();
        s.times.reserve(total);
        s.values.reserve(total * s.elements);
        // Kept across chunks on purpose: the last chunk has no successor to measure against and
        // reuses the spacing found before it.
        double period = 0.0;
        for (std::size_t c = 0; c < g.pieces.size(); ++c) {
            const StreamChunk& chunk = *g.pieces[c].chunk;
            const std::size_t k_samples = chunk.samples.size();
            if (k_samples == 0) continue;
            const double k = static_cast<double>(k_samples);
            const double t0 = start(g.pieces[c]);
            // Empty chunks are passed over, so the gap is measured to the next chunk that has
            // samples.
            std::size_t next = c + 1;
            while (next < g.pieces.size() && g.pieces[next].chunk->samples.empty()) ++next;
            // The spacing is the gap to the next start divided by the sample count: 20 samples
            // from 4.0 s with the next chunk at 5.0 s are 0.05 s apart. If the clock stands still
            // or steps back, the last positive spacing stays. Without one, the payload's duration
            // is spread over its samples, and failing that all samples share t0.
            const double d = next < g.pieces.size() ? start(g.pieces[next]) - t0 : 0.0;
            if (next < g.pieces.size() && d > 0)
                period = d / k;
            else if (!(period > 0))
                period = g.pieces[c].duration_s > 0 ? g.pieces[c].duration_s / k : 0.0;
            // Must come before this chunk's times are added, since the current size of times is
            // the index of its first sample. gps_fixes_from_stream finds its way by that index.
            if (chunk.gpsf || chunk.gpsu) s.gps_chunks.push_back({s.times.size(), chunk.gpsf, chunk.gpsu});
            for (std::size_t i = 0; i < k_samples; ++i)
                s.times.push_back(t0 + static_cast<double>(i) * period);
            if (chunk.elements == s.elements && chunk.samples.values.size() == k_samples * s.elements) {
                // Every sample whole: the chunk's values are the series' next values as they are.
                s.values.insert(s.values.end(), chunk.samples.values.begin(), chunk.samples.values.end());
                continue;
            }
            // Short samples are filled up with NaN so that row j still begins at j * elements.
            // Skipping the missing values would shift every later row.
            for (std::size_t i = 0; i < k_samples; ++i) {
                const auto v = chunk.samples[i];
                const std::size_t have = std::min(v.size(), s.elements);
                for (std::size_t l = 0; l < have; ++l) s.values.push_back(v[l]);
                for (std::size_t l = have; l < s.elements; ++l)
                    s.values.push_back(std::numeric_limits<double>::quiet_NaN());
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace series

namespace {

// NaN is caught first because clamp passes it through and converting it to an integer is
// undefined. Fractions are cut off, so 3.9 gives 3.
std::uint8_t fix_value(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // Integer division rounds towards zero, so negative years are shifted by 399 to round down to
    // the right 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year. For 1970-01-01 the year is 1969, era 4, yoe 369 and doy 306, so
    // doe is 135080; 4 * 146097 + 135080 - 719468 gives 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Writes plain decimals from 1e-4 up to but not including 1e16, and an exponent outside that
// range. Zero counts as plain, and infinities and NaN return as to_chars spells them.
std::string number_text(double v) {
    char buf[64];
    const double a = std::fabs(v);
    const bool sci = std::isfinite(v) && a != 0 && (a >= 1e16 || a < 1e-4);
    auto r = sci ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (!std::isfinite(v)) return s;
    if (sci) {
        const std::size_t e = s.find('e');
        std::string mant = s.substr(0, e), ex = s.substr(e + 1);
        // to_chars writes a signed exponent of at least two digits; the sign is kept only if
        // negative and leading zeros go, so 1e+16 becomes 1e16 and 1e-05 becomes 1e-5.
        if (ex[0] == '+') ex.erase(0, 1);
        const bool neg = !ex.empty() && ex[0] == '-';
        if (neg) ex.erase(0, 1);
        while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
        return mant + "e" + (neg ? "-" : "") + ex;
    }
    return s;
}

std::string shortest(double v) {
    // Whole numbers go through an integer because plain to_chars picks the shorter form and would
    // write 100000 as 1e+05. The bound of 1e16 also keeps the cast within long long.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e16) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
        return std::string(buf, r.ptr);
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string list_text(const std::vector<double>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        std::string t = number_text(v[i]);
        // Finite whole numbers get a decimal part, placed before any exponent: 1 becomes 1.0 and
        // 1e16 becomes 1.0e16.
        if (std::isfinite(v[i]) && t.find('.') == std::string::npos) {
            const std::size_t e = t.find('e');
            t.insert(e == std::string::npos ? t.size() : e, ".0");
        }
        out += t;
    }
    return out + "]";
}

// Takes the first match in device order, whichever device holds it. The pointer refers into
// devices and is null when the key is absent.
const DeviceKey* first_key(const std::vector<GpmfDevice>& devices, std::string_view k) {
    for (const GpmfDevice& d : devices)
        for (const DeviceKey& key : d.keys)
            if (key.key.view() == k) return &key;
    return nullptr;
}

// Looks in one device only, so that values repeated per lens or calibration block are not taken
// from a neighbour.
const DeviceKey* own_key(const GpmfDevice& d, std::string_view k) {
    for (const DeviceKey& key : d.keys)
        if (key.key.view() == k) return &key;
    return nullptr;
}

// Text wins over numbers. A single number is written bare, any other count as a bracketed list,
// and a missing key gives an empty string.
std::string key_text(const DeviceKey* k) {
    if (!k) return {};
    if (k->text) return *k->text;
    if (k->values.size() == 1) return shortest(k->values[0]);
    return list_text(k->values);
}

double value_or(const DeviceKey* k, std::size_t i, double dflt) {
    return k && i < k->values.size() ? k->values[i] : dflt;
}

// Out-of-range numbers are pinned to the limits, so -1 gives 0, and NaN gives 0 too. Both are
// dealt with before the cast, which is undefined for them.
std::uint32_t u32_or(const DeviceKey* k, std::size_t i, double dflt) {
    const double v = value_or(k, i, dflt);
    return std::isnan(v) ? 0 : static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0));
}

}  // namespace

// The first five elements of a row are the position, altitude and two speeds; streams with fewer
// give no fixes. Reading stops at the first row that values does not hold in full.
std::vector<GpsFix> gps_fixes_from_stream(const GpmfStream& s) {
    std::vector<GpsFix> out;
    const std::size_t e = s.elements;
    if (e < 5) return out;
    const bool gps9 = s.key.view() == "GPS9";
    const std::size_t n = s.times.size();
    out.reserve(n);
    // Only ever moves forward, which suffices because j rises and the chunk entries were added in
    // order of first_sample.
    std::size_t chunk = 0;
    for (std::size_t j = 0; j < n && j * e + e <= s.values.size(); ++j) {
        const double* v = s.values.data() + j * e;
        GpsFix f;
        f.lat = v[0], f.lon = v[1], f.alt = v[2], f.speed_2d = v[3], f.speed_3d = v[4];
        f.t = s.times[j];
        if (gps9) {
            if (e >= 7) {
                // Element 5 counts days from 2000-01-01, which is 946684800 in Unix time, and
                // element 6 the seconds within the day. Day 1 at 30 s gives 946771230.
                f.utc = v[5] * 86400 + 946684800 + v[6];
                f.utc_valid = true;
            }
            f.dop = e >= 8 ? v[7] : 0;
            f.fix = e >= 9 ? fix_value(v[8]) : 0;
        } else {
            // GPS5 carries its fix and UTC time once per chunk.
            while (chunk + 1 < s.gps_chunks.size() && s.gps_chunks[chunk + 1].first_sample <= j) ++chunk;
            if (chunk < s.gps_chunks.size() && s.gps_chunks[chunk].first_sample <= j) {
                const auto& c = s.gps_chunks[chunk];
                if (c.fix) f.fix = fix_value(*c.fix);
                if (c.utc && c.first_sample < n) {
                    // The chunk's time belongs to its first sample; later ones add the series time
                    // passed since. With UTC 1000 at t 4.0, the sample at 4.5 gets 1000.5.
                    f.utc = *c.utc + (f.t - s.times[c.first_sample]);
                    f.utc_valid = std::isfinite(f.utc);
                }
            }
        }
        out.push_back(f);
    }
    return out;
}

// Estimates the UTC time at which the series clock reads zero, as utc - t of each usable fix. The
// median keeps single outliers from deciding, and the result is then the earliest fix's origin
// that agrees with it. Nothing is returned when no fix has a fix value of 2 or more with a finite
// UTC time.
std::optional<double> utc_origin(const std::vector<GpsFix>& fixes) {
    std::vector<double> origins;
    for (const GpsFix& f : fixes)
        if (f.fix >= 2 && f.utc_valid && std::isfinite(f.utc - f.t)) origins.push_back(f.utc - f.t);
    if (origins.empty()) return std::nullopt;
    // nth_element reorders its input, while the search at the end needs the origins in recorded
    // order, hence the copy.
    std::vector<double> sorted = origins;
    const std::size_t mid = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(mid), sorted.end());
    double median = sorted[mid];
    // For an even count nth_element gives the upper middle value, and the largest one before it is
    // the lower. Origins 10, 12, 11, 50 give 12 and 11, so the median is 11.5.
    if (sorted.size() % 2 == 0) {
        const double below =
            *std::max_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(mid));
        median = below + (median - below) / 2;
    }
    for (double o : origins)
        if (std::abs(o - median) <= kUtcOriginAgreement) return o;
    // Reached when no origin lies near the median, as can happen when an even count splits into
    // two distant groups.
    return median;
}

namespace gopro {

// Takes twelve digits and an optional fraction, with years counted from 2000; anything else gives
// no value. For example, 240229120000.500 is noon on 2024-02-29 and gives 1709208000.5.
std::optional<double> gpsu_unix(std::string_view t) {
    // yymmddhhmmss.sss
    if (t.size() < 12) return std::nullopt;
    int f[6];
    for (int i = 0; i < 6; ++i) {
        const char a = t[static_cast<std::size_t>(2 * i)], b = t[static_cast<std::size_t>(2 * i + 1)];
        if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
        f[i] = (a - '0') * 10 + (b - '0');
    }
    double frac = 0;
    if (t.size() > 12) {
        if (t[12] != '.') return std::nullopt;
        double scale = 0.1;
        for (std::size_t i = 13; i < t.size(); ++i, scale /= 10) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            frac += (t[i] - '0') * scale;
        }
    }
    // Second 60 is let through for leap seconds and comes out as the first second of the next
    // minute.
    if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] > 23 || f[4] > 59 || f[5] > 60)
        return std::nullopt;
    const std::int64_t days =
        days_from_civil(2000 + f[0], static_cast<unsigned>(f[1]), static_cast<unsigned>(f[2]));
    return static_cast<double>(days * 86400 + f[3] * 3600 + f[4] * 60 + f[5]) + frac;
}

// Compares all four characters, trailing spaces included, so shorter codes must arrive padded as
// camera_info does it.
ProjectionKind projection_kind(std::string_view p) {
    if (p == "EACO") return ProjectionKind::Eaco;
    if (p == "EAC " || p == "EAC0") return ProjectionKind::Eac;
    if (p == "EQUI" || p == "ERP ") return ProjectionKind::Equirectangular;
    if (p == "FISH" || p == "FSFB") return ProjectionKind::Fisheye;
    return ProjectionKind::Other;
}

// Only devices whose id is BACK or FRNT count as lenses. Missing numbers become 0, except sftr,
// which falls back to 1.
std::vector<LensInfo> lenses(const std::vector<GpmfDevice>& devices) {
    std::vector<LensInfo> out;
    for (const GpmfDevice& d : devices) {
        if (!d.id_fourcc || (d.id_fourcc->view() != "BACK" && d.id_fourcc->view() != "FRNT")) continue;
        LensInfo l;
        l.lens_id = *d.id_fourcc;
        l.name = d.name;
        if (const DeviceKey* k = own_key(d, "KLNS")) l.klns = k->values;
        l.ctrx = value_or(own_key(d, "CTRX"), 0, 0.0);
        l.ctry = value_or(own_key(d, "CTRY"), 0, 0.0);
        l.mfov = value_or(own_key(d, "MFOV"), 0, 0.0);
        l.sftr = value_or(own_key(d, "SFTR"), 0, 1.0);
        out.push_back(std::move(l));
    }
    return out;
}

GoproCameraInfo camera_info(std::string_view bytes) {
    GoproCameraInfo c;
    // Items that cannot be read or parsed are skipped, so the remaining devices still contribute.
    for (std::size_t at : klv::find_devc(bytes))
        if (auto item = klv::item_at(bytes, at))
            if (auto d = klv::parse(*item)) c.devices.push_back(std::move(*d));
    const auto& dv = c.devices;
    c.model = key_text(first_key(dv, "MINF"));
    c.firmware = key_text(first_key(dv, "FMWR"));
    c.serial = key_text(first_key(dv, "CASN"));
    c.linf = key_text(first_key(dv, "LINF"));
    c.rfrm = key_text(first_key(dv, "RFRM"));
    c.a360 = key_text(first_key(dv, "A360")) == "Y";
    // Geometry is filled in only if a projection key exists; without it video stays unset even
    // when the other keys are there.
    if (const DeviceKey* prjt = first_key(dv, "PRJT")) {
        VideoGeometry g;
        if (prjt->text && !prjt->text->empty()) {
            // The first four characters, counted in code points.
            std::string chars;
            std::size_t count = 0;
            for (std::size_t i = 0; i < prjt->text->size() && count < 4; ++count) {
                std::size_t len = 1;
                const auto b = static_cast<unsigned char>((*prjt->text)[i]);
                // The lead byte gives the length of the UTF-8 sequence, and a stray continuation
                // byte counts as one character. If the text ends inside a sequence, substr takes
                // what is left and the loop ends.
                if (b >= 0xC0) len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                chars += prjt->text->substr(i, len);
                i += len;
            }
            // Padding turns a three-letter EAC into the form with a trailing space that
            // projection_kind compares against.
            for (; count < 4; ++count) chars += ' ';
            g.prjt = chars;
        }
        g.projection = projection_kind(g.prjt);
        const DeviceKey* pmod = first_key(dv, "PMOD");
        for (std::size_t i = 0; i < 4; ++i) g.pmod[i] = u32_or(pmod, i, 0);
        const DeviceKey* vres = first_key(dv, "VRES");
        g.vres = {u32_or(vres, 0, 0), u32_or(vres, 1, 0)};
        const DeviceKey* vfps = first_key(dv, "VFPS");
        // The second number defaults to 1 instead of 0, so a rate missing from the data reads as 0
        // over 1.
        g.vfps = {u32_or(vfps, 0, 0), u32_or(vfps, 1, 1)};
        g.srot = value_or(first_key(dv, "SROT"), 0, 0.0);
        g.soff = u32_or(first_key(dv, "SOFF"), 0, 0);
        c.video = g;
    }
    for (const GpmfDevice& d : dv) {
        if (!d.id_fourcc || d.id_fourcc->view() != "GEOC") continue;
        GeocCalibration g;
        const auto f = [&](std::string_view k, double dflt) { return value_or(own_key(d, k), 0, dflt); };
        const auto u = [&](std::string_view k) { return u32_or(own_key(d, k), 0, 0); };
        g.shfx = f("SHFX", 0), g.shfy = f("SHFY", 0), g.shfz = f("SHFZ", 0);
        g.angx = f("ANGX", 0), g.angy = f("ANGY", 0), g.angz = f("ANGZ", 0);
        g.calw = u("CALW"), g.calh = u("CALH"), g.capw = u("CAPW"), g.caph = u("CAPH");
        // The scales default to 1, leaving sizes unchanged, while offsets and angles default to 0.
        g.sclh = f("SCLH", 1.0), g.sclv = f("SCLV", 1.0);
        c.geoc = g;
        // The first GEOC device wins; later ones are ignored.
        break;
    }
    c.lenses = lenses(dv);
    return c;
}

}  // namespace gopro

const GpmfStream* GpmfTelemetry::stream(std::string_view key) const {
    for (const GpmfStream& s : streams)
        if (s.key.view() == key) return &s;
    return nullptr;
}

// GPS9 is preferred because it has time and fix per sample. No value means neither stream exists,
// whereas an empty list means the stream found had no usable rows.
std::optional<std::vector<GpsFix>> GpmfTelemetry::gps_fixes() const {
    if (const GpmfStream* s = stream("GPS9")) return gps_fixes_from_stream(*s);
    if (const GpmfStream* s = stream("GPS5")) return gps_fixes_from_stream(*s);
    return std::nullopt;
}

std::string GpmfError::text() const {
    if (kind == Kind::NoGpmdTrack) return "no GPMF telemetry track ('gpmd') in this file";
    return mp4.text();
}

// Takes the movie by value because it owns the reader the samples are fetched through. The first
// track that has either the gpmd codec or a metadata handler is used.
std::expected<GpmfTelemetry, GpmfError> read_telemetry(brimo_mp4::Mp4Movie movie) {
    const brimo_mp4::Mp4Track* track = nullptr;
    for (const auto& t : movie.tracks)
        if (t.codec == brimo_mp4::FourCc("gpmd") || t.handler == brimo_mp4::HandlerKind::Meta) {
            track = &t;
            break;
        }
    if (!track) return std::unexpected(GpmfError{GpmfError::Kind::NoGpmdTrack, {}});
    GpmfTelemetry tel;
    tel.duration_s = track->timescale == 0 ? 0.0 : static_cast<double>(track->duration) / track->timescale;
    // A zero timescale is replaced by 1 to avoid dividing by zero; sample times then stay in raw
    // units.
    const double divisor = track->timescale == 0 ? 1.0 : static_cast<double>(track->timescale);
    if (movie.udta.gpmf) tel.camera = gopro::camera_info(*movie.udta.gpmf);
    tel.truncated = track->samples_cut;
    std::size_t count = track->samples.size();
    for (std::size_t i = 0; i < count; ++i) {
        const brimo_mp4::Mp4Sample& s = track->samples[i];
        // Written as a subtraction after checking the offset, because offset + size could wrap
        // around in 64 bits.
        if (s.offset > movie.file_size || s.size > movie.file_size - s.offset) {
            // The file ends before this sample: keep what was read.
            tel.truncated = true;
            // Everything from this sample on is dropped, even later samples that would fit.
            count = i;
            break;
        }
    }
    // Each sample is read in turn (one file position), then parsed on its own by whichever worker
    // read it; the results keep the samples' order.
    struct Parsed {
        std::vector<GpmfPayload> payloads;
        std::vector<TimedPayload> disp;
        std::optional<brimo_mp4::Mp4Error> error;
    };
    // Sized before any worker starts, so each can fill its own slot without a lock and the vector
    // never moves under them.
    std::vector<Parsed> parsed(count);
    std::mutex reading;
    std::size_t next = 0;
    std::atomic<bool> stop{false};
    std::exception_ptr thrown;
    auto work = [&] {
        try {
            std::string bytes;
            for (;;) {
                std::size_t k = 0;
                {
                    // Covers both handing out the index and the read. It is released before
                    // parsing, which is the part that runs in parallel.
                    std::lock_guard lock(reading);
                    if (stop || next >= count) return;
                    k = next++;
                    const brimo_mp4::Mp4Sample& s = track->samples[k];
                    bytes.clear();
                    if (s.size > 0) {
                        auto read = movie.reader->read_exact(s.offset, s.size);
                        if (!read) {
                            parsed[k].error = std::move(read.error());
                            // Set while the lock is held, so no further sample is handed out and
                            // at most one slot ever carries an error.
                            stop = true;
                            return;
                        }
                        bytes = std::move(*read);
                    }
                }
                const brimo_mp4::Mp4Sample& s = track->samples[k];
                const double start = static_cast<double>(s.time) / divisor, duration = s.duration / divisor;
                for (std::size_t at : klv::find_devc(bytes)) {
                    auto item = klv::item_at(bytes, at);
                    if (!item) continue;
                    auto device = klv::parse(*item);
                    if (!device) continue;
                    collect_disp(*item, start, duration, parsed[k].disp);
                    parsed[k].payloads.push_back({std::move(*device), start, duration});
                }
            }
        } catch (...) {
            // Unwinding has already released the reading lock, so taking it again cannot deadlock.
            // Exceptions are stored because one escaping a thread's function would terminate the
            // program; only the first is kept.
            std::lock_guard lock(reading);
            if (!thrown) thrown = std::current_exception();
            stop = true;
        }
    };
    {
        // A few workers: past four, their page faults and allocations contend more than they gain.
        const std::size_t threads =
            count < 64 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
        // The calling thread is a worker too, so one thread fewer is started. Leaving this block
        // joins the pool, and only then may parsed and thrown be used without the lock.
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                pool.emplace_back(work);
            } catch (...) {
                break;  // the threads that started share the samples
            }
        }
        work();
    }
    if (thrown) std::rethrow_exception(thrown);
    std::vector<GpmfPayload> payloads;
    std::size_t total = 0;
    for (const Parsed& p : parsed) {
        // A failed read discards the whole result, unlike a sample beyond the end of the file,
        // which only marks it truncated.
        if (p.error) return std::unexpected(GpmfError{GpmfError::Kind::Mp4, *p.error});
        total += p.payloads.size();
    }
    payloads.reserve(total);
    for (Parsed& p : parsed) {
        for (GpmfPayload& g : p.payloads) {
            // Uses the first device name that is not empty. It must be copied before the payload
            // is moved away on the next line.
            if (tel.device_name.empty()) tel.device_name = g.device.name;
            payloads.push_back(std::move(g));
        }
        for (TimedPayload& d : p.disp) tel.disp.push_back(std::move(d));
    }
    tel.streams = series::streams_to_series(payloads);
    // Counts parsed device payloads, not track samples: a sample holding two devices adds two, and
    // one holding none adds nothing.
    tel.payload_count = payloads.size();
    return tel;
}

std::expected<GpmfTelemetry, GpmfError> open(const std::filesystem::path& path) {
    auto movie = brimo_mp4::open(path);
    if (!movie) return std::unexpected(GpmfError{GpmfError::Kind::Mp4, movie.error()});
    return read_telemetry(std::move(*movie));
}

}  // namespace brimo_gpmf
