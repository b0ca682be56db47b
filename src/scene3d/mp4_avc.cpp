/*
 * Writes an H.264 track to an MP4 file that can be played while still growing, then turns it into
 * an ordinary indexed one. Opening writes the file type and an empty movie box; each sample then
 * follows as its own fragment, buffered and flushed before its position, size and time are
 * recorded. Finishing uses those records to drop whatever did not reach the disk whole, appends a
 * full movie box and renames the fragment headers to 'free'. The sum of on_disk_ and used_ is the
 * current end of the file, and the offsets rest on it. Calls go open, write_sample for each
 * sample, then finish; a writer dropped earlier does not commit its file.
 */
#include "scene3d/mp4_avc.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "brimo-mp4/writer.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace scene3d::recorder {
namespace {

using namespace brimo_mp4::write;

constexpr std::size_t kBufferBytes = 8192;

// The system's reason for a failed write, in both languages.
sys::Bilingual reason(int err) {
    return sys::in_both([err] { return sys::base::errno_text(err); });
}

}  // namespace

// Builds the decoder configuration record. The SPS must come without a start code: its byte 0 is
// the NAL header, and bytes 1 to 3 are the profile, compatibility flags and level copied here. A
// shorter SPS falls back to profile 66, flags 0 and level 30 (3.0).
Bytes avcc_payload(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps) {
    Bytes b;
    u8(b, 1);
    u8(b, sps.size() > 1 ? sps[1] : 66);
    u8(b, sps.size() > 2 ? sps[2] : 0);
    u8(b, sps.size() > 3 ? sps[3] : 30);
    // Samples must therefore hold NAL units prefixed with 4-byte lengths; write_sample stores its
    // bytes as given and converts nothing.
    u8(b, 0xFF);  // 4-byte lengths
    u8(b, 0xE1);  // one SPS
    u16(b, static_cast<std::uint32_t>(sps.size()));
    b.insert(b.end(), sps.begin(), sps.end());
    u8(b, 1);
    u16(b, static_cast<std::uint32_t>(pps.size()));
    b.insert(b.end(), pps.begin(), pps.end());
    const std::uint8_t profile = sps.size() > 1 ? sps[1] : 66;
    // For these profiles the record carries four more bytes: chroma format, the two bit depths and
    // a count of SPS extensions, 0 here. The values are fixed, not read from the SPS, so the
    // stream has to be 8-bit 4:2:0.
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        u8(b, 0xFC | 1);  // 4:2:0
        u8(b, 0xF8);      // 8-bit luma
        u8(b, 0xF8);      // 8-bit chroma
        u8(b, 0);
    }
    return b;
}

AvcMp4Writer::~AvcMp4Writer() {
    abandon();
}

void AvcMp4Writer::abandon() {
    out_.reset();
    used_ = 0;
}

// on_disk_ advances only once the whole buffer is written, so finish can rely on it to tell which
// samples are complete.
std::expected<void, sys::Bilingual> AvcMp4Writer::flush() {
    if (used_ == 0) return {};
    const auto w = sys::platform::write_full(out_->fd(), buffer_.data(), used_);
    if (!w) return std::unexpected(reason(w.error()));
    on_disk_ += used_;
    used_ = 0;
    return {};
}

// Flushes only when the buffer is full and bytes remain: 20000 bytes into an empty 8192-byte
// buffer cause two flushes and leave 3616 waiting. The buffer must have been sized by open, as an
// empty one would make this loop endless.
std::expected<void, sys::Bilingual> AvcMp4Writer::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (used_ == buffer_.size())
            if (auto f = flush(); !f) return f;
        const std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes.data(), n);
        used_ += n;
        bytes = bytes.subspan(n);
    }
    return {};
}

std::expected<void, sys::Bilingual> AvcMp4Writer::open(const std::filesystem::path& path, AvcTrackInfo info) {
    info_ = std::move(info);
    // A film: what was written before a kill is kept and put in place at the next start.
    auto out = sys::platform::OutputFile::create(path, false, true);
    if (!out) return std::unexpected(std::move(out.error()));
    out_.emplace(std::move(*out));
    buffer_.assign(kBufferBytes, 0);
    used_ = 0;
    on_disk_ = 0;
    Bytes b;
    box(b, "ftyp", [](Bytes& x) {
        type(x, "isom");
        u32(x, 512);
        for (const char* t : {"isom", "iso2", "avc1", "mp41", "iso6"}) type(x, t);
    });
    // The fragmented form's movie box: no samples, each one then in a fragment of its own.
    initial_moov_ = b.size();
    // initial_moov_ marks where this box starts, so that finish can rename it. No sample exists
    // yet, hence the zero count and duration.
    const Bytes m = movie_box(0, 0, true);
    b.insert(b.end(), m.begin(), m.end());
    // The length of the header; finish gives up on a file with less than this on disk.
    data_start_ = b.size();
    if (auto w = append(b); !w) return w;
    if (auto f = flush(); !f) return f;
    return {};
}

std::expected<void, sys::Bilingual> AvcMp4Writer::write_sample(std::span<const std::uint8_t> bytes,
                                                               std::uint64_t decode_time, bool sync) {
    if (!out_) return std::unexpected(sys::either("not open"));
    // The mdat size field is 32 bits and also counts its own 8-byte header, so some room is kept
    // below the maximum.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max() - 256)
        return std::unexpected(sys::either("sample too large"));
    // One fragment a sample ('moof' then 'mdat'), each reaching the system whole before the
    // next: the file plays to its last whole fragment whatever ends the program, and a disk that
    // fills loses no more than the sample it refused.
    Bytes moof;
    const auto size = static_cast<std::uint32_t>(bytes.size());
    const auto fragment = [&](std::uint32_t data_offset) {
        moof.clear();
        box(moof, "moof", [&](Bytes& f) {
            // Fragment numbers start at 1 and follow the count of recorded samples.
            full_box(f, "mfhd", 0, [&](Bytes& x) { u32(x, static_cast<std::uint32_t>(sizes_.size() + 1)); });
            box(f, "traf", [&](Bytes& t) {
                full_box(t, "tfhd", 0x020000, [](Bytes& x) { u32(x, 1); });  // offsets from the moof
                box(t, "tfdt", [&](Bytes& x) {
                    u32(x, 0x01000000);  // version 1: a 64-bit decode time
                    u64(x, decode_time);
                });
                // The flags announce a data offset (0x001) and, per sample, a duration (0x100),
                // size (0x200) and flags (0x400); the fields below must keep that order after the
                // sample count.
                full_box(t, "trun", 0x000701, [&](Bytes& x) {
                    u32(x, 1);
                    u32(x, data_offset);
                    // A nominal duration, since the next decode time is not known yet; finish
                    // works out the real gaps.
                    u32(x, info_.frame_ticks);
                    u32(x, size);
                    // 0x02000000 says the sample depends on no other; 0x01010000 says it does and
                    // is not a sync sample.
                    u32(x, sync ? 0x02000000u : 0x01010000u);
                });
            });
        });
    };
    // The first pass only measures the moof. The fields have fixed widths, so the second has the
    // same length and can hold the real offset: a moof of 100 bytes plus the 8-byte mdat header
    // puts the data at 108.
    fragment(0);
    fragment(static_cast<std::uint32_t>(moof.size() + 8));
    const std::uint64_t moof_at = on_disk_ + used_;
    if (auto w = append(moof); !w) return w;
    Bytes head;
    u32(head, size + 8);
    type(head, "mdat");
    if (auto w = append(head); !w) return w;
    if (auto w = append(bytes); !w) return w;
    if (auto f = flush(); !f) return f;
    // Recorded only after the flush succeeded, so a refused sample leaves no entry. These four
    // lists stay parallel, while syncs_ holds sample numbers counted from 1.
    moofs_.push_back(moof_at);
    offsets_.push_back(moof_at + moof.size() + 8);
    sizes_.push_back(size);
    times_.push_back(decode_time);
    if (sync) syncs_.push_back(static_cast<std::uint32_t>(sizes_.size()));
    written_ += bytes.size();
    return {};
}

// Describes the first n recorded samples; open calls it with none and the fragmented flag, finish
// with the kept ones and a full index.
Bytes AvcMp4Writer::movie_box(std::size_t n, std::uint32_t last_duration, bool fragmented) const {
    // Durations: the gaps between decode times, the last one given.
    std::vector<std::uint32_t> durations(n);
    std::uint64_t total = 0;
    std::uint64_t sample_bytes = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // Decode times must not go backwards, because the difference is unsigned. Times 0, 3000,
        // 7500 with a last duration of 3000 give 3000, 4500, 3000 and a total of 10500, which at a
        // timescale of 90000 is 116 ms.
        const std::uint64_t d = k + 1 < n ? times_[k + 1] - times_[k] : last_duration;
        durations[k] =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(d, std::numeric_limits<std::uint32_t>::max()));
        total += durations[k];
        sample_bytes += sizes_[k];
    }
    const std::vector<std::uint32_t> sizes(sizes_.begin(), sizes_.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<std::uint32_t> syncs;
    for (std::uint32_t s : syncs_)
        if (s <= n) syncs.push_back(s);
    const std::uint64_t movie_duration = total * 1000 / std::max<std::uint32_t>(info_.timescale, 1);
    (void)sample_bytes;
    // Offsets grow with each fragment, so checking the last one settles the choice for the whole
    // table.
    const bool wide_offsets = n > 0 && offsets_[n - 1] > std::numeric_limits<std::uint32_t>::max();

    Bytes m;
    box(m, "moov", [&](Bytes& moov) {
        const auto movie32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(movie_duration, 0xFFFFFFFFu));
        // The movie and track headers count in milliseconds, the media header below in the track's
        // own timescale.
        mvhd(moov, 1000, movie32);
        box(moov, "trak", [&](Bytes& trak) {
            tkhd(trak, movie32, info_.width, info_.height);
            box(trak, "mdia", [&](Bytes& mdia) {
                mdhd(mdia, info_.timescale,
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
                hdlr(mdia, "vide", "VideoHandler");
                box(mdia, "minf", [&](Bytes& minf) {
                    full_box(minf, "vmhd", 1, [](Bytes& x) { zeros(x, 8); });
                    dinf(minf);
                    box(minf, "stbl", [&](Bytes& stbl) {
                        full_box(stbl, "stsd", 0, [&](Bytes& x) {
                            u32(x, 1);
                            box(x, "avc1", [&](Bytes& e) {
                                zeros(e, 6);
                                u16(e, 1);  // data reference
                                zeros(e, 16);
                                u16(e, info_.width & 0xFFFF);
                                u16(e, info_.height & 0xFFFF);
                                // 72 dpi across and down, as 16.16 fixed point.
                                u32(e, 0x00480000), u32(e, 0x00480000);
                                u32(e, 0);
                                u16(e, 1);  // frames per sample
                                zeros(e, 32);
                                u16(e, 0x0018);
                                u16(e, 0xFFFF);
                                box(e, "avcC", [&](Bytes& c) {
                                    const Bytes p = avcc_payload(info_.sps, info_.pps);
                                    c.insert(c.end(), p.begin(), p.end());
                                });
                            });
                        });
                        stts(stbl, durations);
                        full_box(stbl, "stss", 0, [&](Bytes& x) {
                            u32(x, static_cast<std::uint32_t>(syncs.size()));
                            for (std::uint32_t s : syncs) u32(x, s);
                        });
                        full_box(stbl, "stsc", 0, [&](Bytes& x) {
                            // One sample a chunk: each in the 'mdat' of its fragment.
                            u32(x, sizes.empty() ? 0 : 1);
                            // First chunk 1, one sample per chunk, description 1; a single entry
                            // applies to all later chunks as well.
                            if (!sizes.empty()) u32(x, 1), u32(x, 1), u32(x, 1);
                        });
                        full_box(stbl, "stsz", 0, [&](Bytes& x) {
                            // A zero common size means that a table of individual sizes follows.
                            u32(x, 0);
                            u32(x, static_cast<std::uint32_t>(sizes.size()));
                            for (std::uint32_t s : sizes) u32(x, s);
                        });
                        if (wide_offsets) {
                            full_box(stbl, "co64", 0, [&](Bytes& x) {
                                u32(x, static_cast<std::uint32_t>(n));
                                for (std::size_t k = 0; k < n; ++k) u64(x, offsets_[k]);
                            });
                        } else {
                            full_box(stbl, "stco", 0, [&](Bytes& x) {
                                u32(x, static_cast<std::uint32_t>(n));
                                for (std::size_t k = 0; k < n; ++k)
                                    u32(x, static_cast<std::uint32_t>(offsets_[k]));
                            });
                        }
                    });
                });
            });
        });
        if (fragmented)
            box(moov, "mvex", [&](Bytes& x) {
                // Tells players that fragments follow the otherwise empty movie. These are
                // defaults, which each trun overrides with its own duration, size and flags.
                full_box(x, "trex", 0, [&](Bytes& t) {
                    u32(t, 1);  // track
                    u32(t, 1);  // sample description
                    u32(t, info_.frame_ticks);
                    u32(t, 0);
                    u32(t, 0);
                });
            });
    });
    return m;
}

std::expected<void, sys::Bilingual> AvcMp4Writer::finish(std::uint32_t last_duration) {
    if (!out_) return std::unexpected(sys::either("not open"));
    // What reached the disk: the fragments wholly written are kept, a cut one is not.
    std::optional<sys::Bilingual> failure;
    if (auto f = flush(); !f) failure = f.error();
    used_ = 0;
    // A sample counts only if its last byte is on disk: with data at 5000 and a size of 300,
    // on_disk_ must be at least 5300.
    std::size_t kept = 0;
    while (kept < sizes_.size() && offsets_[kept] + sizes_[kept] <= on_disk_) ++kept;
    // With no sample kept, the file is cut back to just its header.
    const std::uint64_t end = kept == 0 ? data_start_ : offsets_[kept - 1] + sizes_[kept - 1];
    if (on_disk_ < data_start_) {
        abandon();
        return std::unexpected(failure.value_or(reason(EIO)));
    }
    const int fd = out_->fd();
    // Cuts off the remains of an unfinished fragment. Truncating does not move the file position,
    // so the seek is needed for the movie box to land right at the new end.
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0 || ::lseek(fd, static_cast<off_t>(end), SEEK_SET) < 0) {
        // errno is read before abandon, whose own system calls could change it.
        sys::Bilingual e = reason(errno);
        abandon();
        return std::unexpected(std::move(e));
    }
    sizes_.resize(kept);
    times_.resize(kept);
    offsets_.resize(kept);
    moofs_.resize(kept);
    std::erase_if(syncs_, [kept](std::uint32_t s) { return s > kept; });
    // The whole movie box after the last fragment, then the fragmented form's boxes turned to
    // 'free': an ordinary file with one chunk a sample. Where the movie box finds no room the
    // file stays in its fragmented form, which plays as it is.
    const Bytes m = movie_box(kept, last_duration, false);
    if (const auto w = sys::platform::write_full(fd, reinterpret_cast<const char*>(m.data()), m.size()); !w) {
        // A full disk or an exhausted quota is not fatal: the partly written movie box is cut off
        // again and the fragments stay as they were. Other errors abandon the file.
        if (w.error() != ENOSPC && w.error() != EDQUOT) {
            abandon();
            return std::unexpected(reason(w.error()));
        }
        if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
            sys::Bilingual e = reason(errno);
            abandon();
            return std::unexpected(std::move(e));
        }
    } else {
        // Done only after the new movie box is completely written, since until then the old boxes
        // are the only index.
        std::vector<std::uint64_t> freed{initial_moov_};
        freed.insert(freed.end(), moofs_.begin(), moofs_.end());
        for (const std::uint64_t at : freed)
            if (::pwrite(fd, "free", 4, static_cast<off_t>(at + 4)) != 4) {
                sys::Bilingual e = reason(errno);
                abandon();
                return std::unexpected(std::move(e));
            }
    }
    // The writer is closed whether or not the commit succeeds; a second finish then reports "not
    // open".
    auto done = out_->commit();
    out_.reset();
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace scene3d::recorder
