/*
 * Packs timed float channels into GPMF payloads and lays such payloads out as the samples of a
 * one-track MP4. write_klv builds the payload of one time window, synthetic_samples calls it for
 * successive one-second windows, and mp4_bytes puts payloads behind a fixed-size head, then writes
 * the tables that point at them. The counters passed from call to call hold each channel's running
 * sample total, so windows must be written once and in time order. rebase_stmp and first_stmp work
 * on a finished payload through one recursive walk.
 */
#include "studio/gpmf.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "brimo-gpmf/gpmf.hpp"
#include "brimo-mp4/writer.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"

namespace studio::gpmf {
namespace {

namespace w = brimo_mp4::write;
namespace keys {
// write_klv nests them so: DEVC holds DVID, DVNM and then STRM containers; a STRM holds STMP,
// TSMP, STNM, SIUN when there is a unit, and last the values.
constexpr brimo_gpmf::Key devc{"DEVC"}, dvid{"DVID"}, dvnm{"DVNM"}, strm{"STRM"}, stmp{"STMP"}, tsmp{"TSMP"},
    stnm{"STNM"}, siun{"SIUN"};
}
// An item's header: key, type, structure size and repeat.
constexpr std::size_t kHeaderBytes = 8;

// A container's repeat counts 4-byte words in 16 bits.
constexpr std::size_t kMaxContainerData = std::size_t{65535} * 4;
constexpr char kDeviceName[] = "Quarn";

std::size_t padded(std::size_t n) {
    return (n + 3) / 4 * 4;
}

void text_item(Bytes& out, const brimo_gpmf::Key& key, const std::string& text) {
    // A text item declares at least one character.
    const std::string t = text.empty() ? std::string("_") : text;
    // The length goes into one byte, so the text must not pass 255 characters; sanitize_text keeps
    // to that.
    klv_item(out, key.view(), 'c', static_cast<std::uint8_t>(t.size()), 1,
             {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
}

// `data` must be whole padded items of at most kMaxContainerData bytes: 262140 / 4 = 65535 just
// fits the 16-bit repeat, and more would wrap.
void container(Bytes& out, const brimo_gpmf::Key& key, const Bytes& data) {
    klv_item(out, key.view(), 0, 4, static_cast<std::uint16_t>(data.size() / 4), data);
}

std::uint64_t be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// Calls `visit(offset of the data, item)` for every item of `bytes`, depth first; an item with
// four zero key bytes ends its container's walk.
template <class Visit>
void walk(std::span<const std::uint8_t> bytes, std::size_t base_offset, Visit& visit) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    brimo_gpmf::klv::KlvIter it(view);
    while (auto item = it.next()) {
        if (item->key.view() == std::string_view("\0\0\0\0", 4)) return;
        const auto data_at = static_cast<std::size_t>(item->payload.data() - view.data());
        // Offsets are summed on the way down, so `visit` gets them from the start of the outermost
        // payload. A false from `visit` ends only the container it was met in; the outer walk goes
        // on, so a visitor that is done must keep answering false.
        if (item->type_char == 0)
            walk(bytes.subspan(data_at, item->payload.size()), base_offset + data_at, visit);
        else if (!visit(base_offset + data_at, *item))
            return;
    }
}

// The size checks guarantee the 8 bytes that be64 reads.
bool is_stmp(const brimo_gpmf::klv::KlvItem& item) {
    return item.key == keys::stmp && item.struct_size == 8 && item.payload.size() >= 8;
}

// One channel's streams of the window: at most `max_n` samples each.
struct StreamPart {
    std::size_t channel = 0;
    std::size_t first = 0, count = 0;
};

}  // namespace

// Printable ASCII passes and other characters become '_': in valid UTF-8 "°C" gives "_C", while in
// invalid text each byte outside the range gets its own. The result stops at 255 characters, the
// limit of a one-byte structure size.
std::string sanitize_text(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    const bool utf8 = sys::base::valid_utf8(text);
    while (pos < text.size() && out.size() < 255) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 32 && c <= 126) {
            out.push_back(static_cast<char>(c));
            ++pos;
        } else {
            out.push_back('_');
            if (utf8)
                sys::base::decode_utf8(text, pos);
            else
                ++pos;
        }
    }
    return out;
}

// `struct_size` and `repeat` describe the data without its zero padding: a text of five characters
// takes 8 + 5 + 3 = 16 bytes. `key` must have at least four characters.
void klv_item(Bytes& out, std::string_view key, std::uint8_t type, std::uint8_t struct_size,
              std::uint16_t repeat, std::span<const std::uint8_t> data) {
    out.insert(out.end(), key.begin(), key.begin() + 4);
    out.push_back(type);
    out.push_back(struct_size);
    w::u16(out, repeat);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), padded(data.size()) - data.size(), 0);
}

// Two digits leave room for 100 keys: position 7 gives QR07, and so does 107.
std::string value_key(std::size_t position) {
    const auto n = static_cast<unsigned>(position % 100);
    return std::string{'Q', 'R', static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

std::optional<Bytes> write_klv(std::span<const GpmfChannel> channels, double t0, double t1,
                               std::int64_t stmp_offset_us, std::vector<std::uint32_t>& counters) {
    if (counters.size() < channels.size()) counters.resize(channels.size(), 0);
    Bytes dvid, dvnm;
    {
        const std::uint8_t id[4] = {'Q', 'R', 'N', 0};
        klv_item(dvid, keys::dvid.view(), 'L', 4, 1, id);
        text_item(dvnm, keys::dvnm, sanitize_text(kDeviceName));
    }
    const std::size_t device_head = dvid.size() + dvnm.size();

    std::vector<Bytes> streams;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const GpmfChannel& ch = channels[i];
        // Only samples with both a time and a value count. Times must ascend for the binary
        // searches, which give the window t0 ≤ t < t1: a sample exactly at t1 falls to the next
        // window and is not written twice.
        const std::size_t n_all = std::min(ch.times.size(), ch.values.size());
        const auto times = std::span(ch.times).first(n_all);
        const auto d =
            static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t0) - times.begin());
        const auto e =
            static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t1) - times.begin());
        if (d >= e) continue;
        const std::string name = sanitize_text(ch.name);
        const std::string unit = sanitize_text(ch.unit);
        // Bytes of a stream besides its samples. The sum must match the items written below, or a
        // full stream would overrun its container.
        const std::size_t fixed_items =
            (kHeaderBytes + 8) + (kHeaderBytes + 4) +
            (kHeaderBytes + padded(std::max<std::size_t>(name.size(), 1))) +
            (ch.unit.empty() ? 0 : kHeaderBytes + padded(std::max<std::size_t>(unit.size(), 1))) +
            kHeaderBytes;
        // A stream fits its device block with the device's own items.
        const std::size_t room = kMaxContainerData - device_head - kHeaderBytes - fixed_items;
        // For a 4-character name without a unit, room is 262140 − 28 − 8 − 48 = 262056 bytes,
        // hence 65514 samples; 100000 samples in the window split into streams of 65514 and 34486.
        const std::size_t max_n = std::min<std::size_t>(65535, room / 4);
        const std::string vkey = value_key(i);
        for (std::size_t first = d; first < e; first += max_n) {
            const std::size_t n = std::min(max_n, e - first);
            // Raised before TSMP is written, as that total includes the stream's own samples.
            counters[i] += static_cast<std::uint32_t>(n);
            Bytes s;
            const double us = std::round(times[first] * 1e6);
            std::int64_t stmp = sys::base::saturating_cast<std::int64_t>(us);
            // A sum past the largest value is caught before the addition, since signed overflow is
            // undefined. A sum below 1 is then written as 0.
            stmp = (stmp > 0 && stmp_offset_us > std::numeric_limits<std::int64_t>::max() - stmp)
                       ? std::numeric_limits<std::int64_t>::max()
                       : stmp + stmp_offset_us;
            Bytes v8;
            w::u64(v8, stmp < 1 ? 0 : static_cast<std::uint64_t>(stmp));
            klv_item(s, keys::stmp.view(), 'J', 8, 1, v8);
            Bytes v4;
            w::u32(v4, counters[i]);
            klv_item(s, keys::tsmp.view(), 'L', 4, 1, v4);
            text_item(s, keys::stnm, name);
            if (!ch.unit.empty()) text_item(s, keys::siun, unit);
            Bytes vals;
            vals.reserve(n * 4);
            for (std::size_t k = first; k < first + n; ++k)
                w::u32(vals, std::bit_cast<std::uint32_t>(ch.values[k]));
            klv_item(s, vkey, 'f', 4, static_cast<std::uint16_t>(n), vals);
            streams.push_back(std::move(s));
        }
    }
    if (streams.empty()) return std::nullopt;

    // Streams in order, as many per device block as its repeat allows.
    Bytes out;
    Bytes device = dvid;
    device.insert(device.end(), dvnm.begin(), dvnm.end());
    for (const Bytes& s : streams) {
        // A block is closed only when it already holds a stream; max_n makes any stream fit an
        // empty block, so no block is written without one.
        if (device.size() > device_head && device.size() + kHeaderBytes + s.size() > kMaxContainerData) {
            container(out, keys::devc, device);
            device.assign(dvid.begin(), dvid.end());
            device.insert(device.end(), dvnm.begin(), dvnm.end());
        }
        container(device, keys::strm, s);
    }
    container(out, keys::devc, device);
    return out;
}

std::vector<GpmfSample> synthetic_samples(std::span<const GpmfChannel> channels, std::size_t count,
                                          std::vector<std::uint32_t>& counters) {
    std::vector<GpmfSample> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto block = write_klv(channels, static_cast<double>(i), static_cast<double>(i + 1), 0, counters);
        // A second without data still yields a sample, an empty DEVC of 8 bytes, so that sample i
        // keeps covering second i.
        if (!block) {
            block.emplace();
            klv_item(*block, keys::devc.view(), 0, 4, 0, {});
        }
        // 1000 units stand for the one-second window, so the track needs a timescale of 1000.
        out.push_back({std::move(*block), 1000});
    }
    return out;
}

void rebase_stmp(std::span<std::uint8_t> payload, std::uint64_t us) {
    auto visit = [&](std::size_t at, const brimo_gpmf::klv::KlvItem& item) {
        // Times earlier than `us` are held at 0: with 2000000 to subtract, 5000000 becomes 3000000
        // and 1000 becomes 0. Only these 8 data bytes change, so the headers that steer the walk
        // stay intact.
        if (is_stmp(item) && item.repeat == 1) {
            const std::uint64_t v = be64(payload.data() + at);
            const std::uint64_t nv = v < us ? 0 : v - us;
            for (int k = 0; k < 8; ++k)
                payload[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(nv >> (56 - 8 * k));
        }
        return true;
    };
    walk(std::span<const std::uint8_t>(payload), 0, visit);
}

std::optional<std::uint64_t> first_stmp(std::span<const std::uint8_t> payload) {
    std::optional<std::uint64_t> found;
    auto visit = [&](std::size_t at, const brimo_gpmf::klv::KlvItem& item) {
        // Needed after a hit in a nested container, since walk then resumes in the outer one;
        // without it a later STMP could replace the first.
        if (found) return false;
        if (is_stmp(item)) found = be64(payload.data() + at);
        return !found;
    };
    walk(payload, 0, visit);
    return found;
}

Bytes mp4_box(std::string_view type, std::span<const std::uint8_t> payload) {
    Bytes b;
    const std::string t(type.substr(0, 4));
    w::box(b, t.c_str(), [&](Bytes& x) { x.insert(x.end(), payload.begin(), payload.end()); });
    return b;
}

Bytes mp4_full_box(std::string_view type, std::uint32_t flags, std::span<const std::uint8_t> payload) {
    Bytes b;
    const std::string t(type.substr(0, 4));
    w::full_box(b, t.c_str(), flags, [&](Bytes& x) { x.insert(x.end(), payload.begin(), payload.end()); });
    return b;
}

std::expected<Bytes, std::string> mp4_bytes(std::span<const GpmfSample> samples, std::uint32_t timescale) {
    constexpr std::uint64_t kHead = 32;  // ftyp (24) and the mdat header (8)
    std::uint64_t data = 0, duration = 0;
    for (const GpmfSample& s : samples) data += s.payload.size(), duration += s.duration;
    // The moov box: about 60 bytes of tables per sample and its fixed boxes.
    const std::uint64_t moov_estimate = 1024 + 16 * std::uint64_t{samples.size()};
    // Offsets in stco have 32 bits, so an oversized track is refused before its buffer is
    // reserved. The 16 bytes per sample cover its stsz and stco entries (4 each) and an stts entry
    // of its own (8): ten samples give 1024 + 160 = 1184.
    if (kHead + data + moov_estimate > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::string(sys::tr("Piste de télémétrie trop grande (plus de 4 Gio).",
                                                   "Telemetry track too large (over 4 GiB).")));
    const auto d32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(duration, 0xFFFFFFFFu));

    Bytes b;
    b.reserve(static_cast<std::size_t>(kHead + data + moov_estimate));
    // The 8-byte header and four 4-byte fields make the 24 bytes counted in kHead; one more brand
    // here would shift the payloads away from their stco offsets unless kHead grew too.
    w::box(b, "ftyp", [](Bytes& x) {
        w::type(x, "mp42");
        w::u32(x, 0);
        w::type(x, "mp42");
        w::type(x, "isom");
    });
    w::box(b, "mdat", [&](Bytes& x) {
        for (const GpmfSample& s : samples) x.insert(x.end(), s.payload.begin(), s.payload.end());
    });
    w::box(b, "moov", [&](Bytes& moov) {
        w::mvhd(moov, timescale, d32);
        w::box(moov, "trak", [&](Bytes& trak) {
            w::tkhd(trak, d32, 0, 0);
            w::box(trak, "mdia", [&](Bytes& mdia) {
                w::mdhd(mdia, timescale, d32);
                w::hdlr(mdia, "meta", "GoPro MET");
                w::box(mdia, "minf", [&](Bytes& minf) {
                    w::full_box(minf, "nmhd", 0, [](Bytes&) {});
                    w::dinf(minf);
                    w::box(minf, "stbl", [&](Bytes& stbl) {
                        w::full_box(stbl, "stsd", 0, [](Bytes& x) {
                            w::u32(x, 1);
                            w::box(x, "gpmd", [](Bytes& e) {
                                w::zeros(e, 6);
                                w::u16(e, 1);  // data reference
                            });
                        });
                        std::vector<std::uint32_t> durations;
                        durations.reserve(samples.size());
                        for (const GpmfSample& s : samples) durations.push_back(s.duration);
                        w::stts(stbl, durations);
                        // One entry serves all chunks: from chunk 1 on, one sample each,
                        // description 1. That is why stco lists an offset per sample.
                        w::full_box(stbl, "stsc", 0, [](Bytes& x) {
                            w::u32(x, 1);
                            w::u32(x, 1), w::u32(x, 1), w::u32(x, 1);
                        });
                        w::full_box(stbl, "stsz", 0, [&](Bytes& x) {
                            w::u32(x, 0);
                            w::u32(x, static_cast<std::uint32_t>(samples.size()));
                            for (const GpmfSample& s : samples)
                                w::u32(x, static_cast<std::uint32_t>(s.payload.size()));
                        });
                        w::full_box(stbl, "stco", 0, [&](Bytes& x) {
                            w::u32(x, static_cast<std::uint32_t>(samples.size()));
                            // Follows the order of the payloads in mdat: sizes of 100 and 60 bytes
                            // give offsets 32 and 132.
                            std::uint64_t at = kHead;
                            for (const GpmfSample& s : samples) {
                                w::u32(x, static_cast<std::uint32_t>(at));
                                at += s.payload.size();
                            }
                        });
                    });
                });
            });
        });
    });
    // The first check used an estimate of moov; this one measures the finished bytes.
    if (b.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::string(sys::tr("Piste de télémétrie trop grande (plus de 4 Gio).",
                                                   "Telemetry track too large (over 4 GiB).")));
    return b;
}

std::expected<void, std::string> write_mp4(const std::filesystem::path& path,
                                           std::span<const GpmfSample> samples, std::uint32_t timescale) {
    // The whole file is built in memory first, so a refused track returns before `path` is
    // touched.
    auto bytes = mp4_bytes(samples, timescale);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto w = sys::platform::write_file_atomic(
            path, {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
        !w)
        return std::unexpected(w.error().now());
    return {};
}

}  // namespace studio::gpmf
