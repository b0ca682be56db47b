/*
 * Decodes MP4/MOV boxes already held in memory into track and user-data records. BoxIter::next
 * cuts an area into boxes, and find_child and find_path build on it to reach a nested payload.
 * parse_trak uses them to fill an Mp4Track from a 'trak' payload, and parse_udta walks the user
 * data in the same way. Payloads travel as views into the caller's buffer, which must outlive
 * them; the text and codec records that are kept are copied into strings. Fixed fields are read
 * with be, which checks no bounds, so callers test the size first.
 */
#include "brimo-mp4/movie.hpp"

namespace brimo_mp4::boxes {

namespace {

// Shifts each byte in from the low end: 01 02 gives 0x0102 = 258. There is no bounds check, so at
// + n must stay within s, and with n above 8 the first bytes would be shifted out.
std::uint64_t be(std::string_view s, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

bool printable_utf8(std::string_view s) {
    if (!valid_utf8(s)) return false;
    // Control characters: below 32 and 127 to 159 (U+0080–U+009F are C2 80–C2 9F).
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 32 || c == 127) return false;
        // Validity was checked first, so the byte after C2 is known to be at least 80 and only the
        // upper limit needs a test.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
    }
    return true;
}

// The name may be a counted string (QuickTime) or a NUL-terminated one. The first byte is taken as
// a count only if that many printable bytes follow: 05 and then Video gives "Video", while the V
// of "VideoHandler" would count 86 bytes, more than there are, so the text is read up to its NUL.
std::string handler_name(std::string_view name) {
    if (!name.empty()) {
        const auto n = static_cast<unsigned char>(name[0]);
        if (n != 0 && n < name.size() && printable_utf8(name.substr(1, n)))
            return std::string(name.substr(1, n));
    }
    const std::size_t z = name.find('\0');
    return utf8_lossy(z == std::string_view::npos ? name : name.substr(0, z));
}

bool is_video_entry(const FourCc& t) {
    for (std::string_view v : {"avc1", "avc3", "hvc1", "hev1", "vp09", "av01"})
        if (t == FourCc(v)) return true;
    return false;
}

std::optional<std::string> find_codec_config(std::string_view children) {
    BoxIter it(children);
    while (auto b = it.next())
        for (std::string_view k : {"avcC", "av1C", "esds", "hvcC", "vpcC"})
            if (b->type == FourCc(k)) return std::string(b->payload);
    return std::nullopt;
}

// A 'colr' box of type nclx (with its range flag) or nclc (QuickTime, no range).
std::optional<ColourTags> find_colour_box(std::string_view children) {
    BoxIter it(children);
    while (auto b = it.next()) {
        if (b->type != FourCc("colr") || b->payload.size() < 10) continue;
        const std::string_view kind = b->payload.substr(0, 4);
        if (kind != "nclx" && kind != "nclc") continue;
        const auto code = [&](std::size_t at) {
            return static_cast<std::uint8_t>(be(b->payload, at, 2) & 0xFF);
        };
        ColourTags c{code(4), code(6), code(8), std::nullopt};
        if (kind == "nclx" && b->payload.size() >= 11)
            c.full_range = (static_cast<unsigned char>(b->payload[10]) & 0x80) != 0;
        return c;
    }
    return std::nullopt;
}

// Reads only the first sample entry, which starts at byte 8, after version, flags and entry count.
// Its size must be at least 8 because the type is taken from its bytes 4 to 7. When the table is
// refused, the track's codec fields stay as they were.
void parse_stsd(std::string_view stbl, Mp4Track& t) {
    auto stsd = find_child(stbl, "stsd");
    if (!stsd || stsd->size() < 12 || be(*stsd, 4, 4) == 0) return;
    const std::uint64_t e = be(*stsd, 8, 4);
    if (e < 8 || e + 8 > stsd->size()) return;
    const std::string_view entry = stsd->substr(8, static_cast<std::size_t>(e));
    const FourCc type(entry.substr(4, 4));
    std::size_t child_start;
    if (is_video_entry(type)) {
        if (entry.size() < 36) return;
        t.width = static_cast<std::uint32_t>(be(entry, 32, 2));
        t.height = static_cast<std::uint32_t>(be(entry, 34, 2));
        // The child boxes follow 8 bytes of box header and 78 of fixed video fields.
        child_start = 86;
    } else {
        // Other entries are read with the sound layout, 8 header bytes and 28 fixed ones.
        // QuickTime version 1 adds 16 bytes, giving 52, and version 2 has a longer form that ends
        // at 72.
        child_start = 36;
        if (entry.size() >= 18) {
            const auto version = be(entry, 16, 2);
            if (version == 1) child_start = 52;
            if (version == 2) child_start = 72;
        }
    }
    t.codec = type;
    if (entry.size() >= child_start) {
        t.codec_config = find_codec_config(entry.substr(child_start));
        if (is_video_entry(type)) t.colour_box = find_colour_box(entry.substr(child_start));
    }
}

std::int64_t first_edit_media_time(std::string_view trak) {
    auto elst = find_path(trak, {"edts", "elst"});
    if (!elst || elst->size() < 8 || be(*elst, 4, 4) == 0) return 0;
    if (static_cast<unsigned char>((*elst)[0]) == 1) {
        if (elst->size() < 24) return 0;
        return static_cast<std::int64_t>(be(*elst, 16, 8));
    }
    if (elst->size() < 16) return 0;
    // The step through a signed 32-bit type extends the sign: 0xFFFFFFFF becomes −1, not
    // 4294967295.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(be(*elst, 12, 4)));
}

// The summed length of the edits with no media (media time −1) before the first one with media.
std::uint64_t leading_empty_edits(std::string_view trak) {
    auto elst = find_path(trak, {"edts", "elst"});
    if (!elst || elst->size() < 8) return 0;
    const bool wide = static_cast<unsigned char>((*elst)[0]) == 1;
    // An entry holds a duration, a media time and a 4-byte rate: 8 + 8 + 4 bytes in version 1,
    // else 4 + 4 + 4.
    const std::size_t entry = wide ? 20 : 12, field = wide ? 8 : 4;
    const std::uint64_t count = be(*elst, 4, 4);
    std::uint64_t delay = 0;
    // The loop also stops at the last entry that fits the payload, whatever the declared count.
    // Durations 1000 and 500 with media time −1, then an edit at 0, give 1500.
    for (std::uint64_t i = 0; i < count && 8 + (i + 1) * entry <= elst->size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(8 + i * entry);
        const std::uint64_t media = be(*elst, at + field, field);
        if (media != (wide ? ~std::uint64_t{0} : std::uint64_t{0xFFFFFFFF})) break;
        delay += be(*elst, at, field);
    }
    return delay;
}

}  // namespace

// Gives the boxes in order; the first malformed header sets done_, so later calls keep returning
// nothing. A 32-bit size of 1 means that a 64-bit size follows the type, and 0 means that the box
// runs to the end of the area.
std::optional<Box> BoxIter::next() {
    if (done_) return std::nullopt;
    const std::uint64_t len = area_.size();
    const auto stop = [&] {
        done_ = true;
        return std::nullopt;
    };
    if (at_ + 8 > len) return stop();
    const std::size_t o = static_cast<std::size_t>(at_);
    std::uint64_t size = be(area_, o, 4);
    std::uint64_t header = 8;
    if (size == 1) {
        if (at_ + 16 > len) return stop();
        size = be(area_, o + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = len - at_;
    }
    // The size counts the header, so a smaller one is invalid, and this also guarantees that at_
    // moves forward. Comparing with len - at_ avoids the overflow that at_ + size could have with
    // a huge 64-bit size.
    if (size < header || size > len - at_) return stop();
    Box b{FourCc(area_.substr(o + 4, 4)), area_.substr(o + header, static_cast<std::size_t>(size - header)),
          at_, size};
    at_ += size;
    return b;
}

// Looks at direct children and returns the first match. A malformed box ends the walk, so whatever
// comes after it is not found.
std::optional<std::string_view> find_child(std::string_view payload, std::string_view type) {
    BoxIter it(payload);
    while (auto b = it.next())
        if (b->type == FourCc(type)) return b->payload;
    return std::nullopt;
}

// Follows the first match at each level without going back to try a later sibling.
std::optional<std::string_view> find_path(std::string_view payload,
                                          std::initializer_list<std::string_view> types) {
    std::optional<std::string_view> at = payload;
    for (std::string_view t : types) {
        at = find_child(*at, t);
        if (!at) return std::nullopt;
    }
    return at;
}

HandlerKind handler_kind(const FourCc& type) {
    if (type == FourCc("vide")) return HandlerKind::Video;
    if (type == FourCc("soun")) return HandlerKind::Sound;
    if (type == FourCc("tmcd")) return HandlerKind::Timecode;
    if (type == FourCc("meta")) return HandlerKind::Meta;
    return HandlerKind::Other;
}

// Needs 'tkhd', 'mdia', 'mdhd', 'hdlr', 'stbl' and a readable sample table; without one of them
// there is no track. The sample description and edit list may be absent. Version 1 headers hold
// 8-byte times, which moves the track id from byte 12 to 20 and the timescale likewise.
std::optional<Mp4Track> parse_trak(std::string_view trak, std::uint64_t byte_limit, std::uint64_t file_end) {
    Mp4Track t;
    auto tkhd = find_child(trak, "tkhd");
    if (!tkhd || tkhd->size() < 4) return std::nullopt;
    if (static_cast<unsigned char>((*tkhd)[0]) == 1) {
        if (tkhd->size() < 24) return std::nullopt;
        t.track_id = static_cast<std::uint32_t>(be(*tkhd, 20, 4));
    } else {
        if (tkhd->size() < 16) return std::nullopt;
        t.track_id = static_cast<std::uint32_t>(be(*tkhd, 12, 4));
    }
    auto mdia = find_child(trak, "mdia");
    if (!mdia) return std::nullopt;
    auto mdhd = find_child(*mdia, "mdhd");
    if (!mdhd || mdhd->size() < 4) return std::nullopt;
    if (static_cast<unsigned char>((*mdhd)[0]) == 1) {
        if (mdhd->size() < 32) return std::nullopt;
        t.timescale = static_cast<std::uint32_t>(be(*mdhd, 20, 4));
        t.duration = be(*mdhd, 24, 8);
    } else {
        if (mdhd->size() < 20) return std::nullopt;
        t.timescale = static_cast<std::uint32_t>(be(*mdhd, 12, 4));
        t.duration = be(*mdhd, 16, 4);
    }
    auto hdlr = find_child(*mdia, "hdlr");
    if (!hdlr || hdlr->size() < 12) return std::nullopt;
    t.handler_type = FourCc(hdlr->substr(8, 4));
    // The name starts after version, flags, a 4-byte field, the type and 12 more bytes: 4 + 4 + 4
    // + 12 = 24.
    if (hdlr->size() > 24) t.handler_name = handler_name(hdlr->substr(24));
    auto stbl = find_path(*mdia, {"minf", "stbl"});
    if (!stbl) return std::nullopt;
    auto samples = sample_table::read(*stbl, byte_limit, &t.samples_cut, file_end);
    if (!samples) return std::nullopt;
    t.samples = std::move(*samples);
    parse_stsd(*stbl, t);
    t.edit_media_time = first_edit_media_time(trak);
    t.edit_delay = leading_empty_edits(trak);
    t.handler = handler_kind(t.handler_type);
    return t;
}

// Keeps the text before the first NUL, replaces invalid UTF-8 and trims ASCII whitespace at both
// ends. Text of whitespace alone gives an empty string.
std::string udta_text(std::string_view bytes) {
    const std::size_t z = bytes.find('\0');
    std::string s = utf8_lossy(z == std::string_view::npos ? bytes : bytes.substr(0, z));
    constexpr std::string_view ws = " \t\n\v\f\r";
    const std::size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// When a known tag is repeated the last one wins, while unknown boxes are all kept in file order
// and padding is dropped. The location text comes after 4 bytes of length and language, which are
// skipped, so a payload shorter than that gives an empty location.
UdtaInfo parse_udta(std::string_view udta) {
    UdtaInfo u;
    BoxIter it(udta);
    while (auto b = it.next()) {
        if (b->type == FourCc("FIRM"))
            u.firmware = udta_text(b->payload);
        else if (b->type == FourCc("LENS"))
            u.lens = udta_text(b->payload);
        else if (b->type == FourCc("GPMF"))
            u.gpmf = std::string(b->payload);
        else if (b->type == FourCc("free") || b->type == FourCc("skip"))
            continue;
        else if (b->type == FourCc("\xA9xyz"))
            u.location = b->payload.size() < 4 ? std::string() : udta_text(b->payload.substr(4));
        else
            u.other.emplace_back(b->type, std::string(b->payload));
    }
    return u;
}

}  // namespace brimo_mp4::boxes
