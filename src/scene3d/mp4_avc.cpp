#include "scene3d/mp4_avc.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "brimo-mp4/writer.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace recorder {
namespace {

using namespace brimo_mp4::write;

constexpr std::size_t kBufferBytes = 8192;

// The system's reason for a failed write, in both languages.
tarsk::Bilingual reason(int err) {
    return tarsk::in_both([err] { return base::errno_text(err); });
}

}  // namespace

Bytes avcc_payload(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps) {
    Bytes b;
    u8(b, 1);
    u8(b, sps.size() > 1 ? sps[1] : 66);
    u8(b, sps.size() > 2 ? sps[2] : 0);
    u8(b, sps.size() > 3 ? sps[3] : 30);
    u8(b, 0xFF);  // 4-byte lengths
    u8(b, 0xE1);  // one SPS
    u16(b, static_cast<std::uint32_t>(sps.size()));
    b.insert(b.end(), sps.begin(), sps.end());
    u8(b, 1);
    u16(b, static_cast<std::uint32_t>(pps.size()));
    b.insert(b.end(), pps.begin(), pps.end());
    const std::uint8_t profile = sps.size() > 1 ? sps[1] : 66;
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

std::expected<void, tarsk::Bilingual> AvcMp4Writer::flush() {
    if (used_ == 0) return {};
    const auto w = platform::write_full(out_->fd(), buffer_.data(), used_);
    if (!w) return std::unexpected(reason(w.error()));
    on_disk_ += used_;
    used_ = 0;
    return {};
}

std::expected<void, tarsk::Bilingual> AvcMp4Writer::append(std::span<const std::uint8_t> bytes) {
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

std::expected<void, tarsk::Bilingual> AvcMp4Writer::open(const std::filesystem::path& path, AvcTrackInfo info) {
    info_ = std::move(info);
    auto out = platform::OutputFile::create(path);
    if (!out) return std::unexpected(std::move(out.error()));
    out_.emplace(std::move(*out));
    buffer_.assign(kBufferBytes, 0);
    used_ = 0;
    on_disk_ = 0;
    Bytes b;
    box(b, "ftyp", [](Bytes& x) {
        type(x, "isom");
        u32(x, 512);
        for (const char* t : {"isom", "iso2", "avc1", "mp41"}) type(x, t);
    });
    mdat_start_ = b.size();
    u32(b, 8);
    type(b, "wide");  // room for a 64-bit mdat size
    u32(b, 0);
    type(b, "mdat");
    data_start_ = b.size();
    if (auto w = append(b); !w) return w;
    return {};
}

std::expected<void, tarsk::Bilingual> AvcMp4Writer::write_sample(std::span<const std::uint8_t> bytes,
                                                            std::uint64_t decode_time, bool sync) {
    if (!out_) return std::unexpected(tarsk::either("not open"));
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(tarsk::either("sample too large"));
    // Each sample reaches the system whole before the next: a disk that fills loses no more than
    // the sample it refused.
    if (auto w = append(bytes); !w) return w;
    if (auto f = flush(); !f) return f;
    sizes_.push_back(static_cast<std::uint32_t>(bytes.size()));
    times_.push_back(decode_time);
    if (sync) syncs_.push_back(static_cast<std::uint32_t>(sizes_.size()));
    written_ += bytes.size();
    return {};
}

Bytes AvcMp4Writer::movie_box(std::size_t n, std::uint32_t last_duration) const {
    // Durations: the gaps between decode times, the last one given.
    std::vector<std::uint32_t> durations(n);
    std::uint64_t total = 0;
    std::uint64_t sample_bytes = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t d = k + 1 < n ? times_[k + 1] - times_[k] : last_duration;
        durations[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(d, std::numeric_limits<std::uint32_t>::max()));
        total += durations[k];
        sample_bytes += sizes_[k];
    }
    const std::vector<std::uint32_t> sizes(sizes_.begin(), sizes_.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<std::uint32_t> syncs;
    for (std::uint32_t s : syncs_)
        if (s <= n) syncs.push_back(s);
    const std::uint64_t movie_duration = total * 1000 / std::max<std::uint32_t>(info_.timescale, 1);
    const bool wide_offsets = data_start_ + sample_bytes > std::numeric_limits<std::uint32_t>::max();

    Bytes m;
    box(m, "moov", [&](Bytes& moov) {
        const auto movie32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(movie_duration, 0xFFFFFFFFu));
        mvhd(moov, 1000, movie32);
        box(moov, "trak", [&](Bytes& trak) {
            tkhd(trak, movie32, info_.width, info_.height);
            box(trak, "mdia", [&](Bytes& mdia) {
                mdhd(mdia, info_.timescale, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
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
                            // All samples in one chunk.
                            u32(x, sizes.empty() ? 0 : 1);
                            if (!sizes.empty()) u32(x, 1), u32(x, static_cast<std::uint32_t>(sizes.size())), u32(x, 1);
                        });
                        full_box(stbl, "stsz", 0, [&](Bytes& x) {
                            u32(x, 0);
                            u32(x, static_cast<std::uint32_t>(sizes.size()));
                            for (std::uint32_t s : sizes) u32(x, s);
                        });
                        if (wide_offsets) {
                            full_box(stbl, "co64", 0, [&](Bytes& x) {
                                u32(x, sizes.empty() ? 0 : 1);
                                if (!sizes.empty()) u64(x, data_start_);
                            });
                        } else {
                            full_box(stbl, "stco", 0, [&](Bytes& x) {
                                u32(x, sizes.empty() ? 0 : 1);
                                if (!sizes.empty()) u32(x, static_cast<std::uint32_t>(data_start_));
                            });
                        }
                    });
                });
            });
        });
    });
    return m;
}

std::expected<void, tarsk::Bilingual> AvcMp4Writer::finish(std::uint32_t last_duration) {
    if (!out_) return std::unexpected(tarsk::either("not open"));
    // What reached the disk: the samples wholly written are kept, a cut one is not.
    std::optional<tarsk::Bilingual> failure;
    if (auto f = flush(); !f) failure = f.error();
    used_ = 0;
    std::size_t kept = 0;
    std::uint64_t end = data_start_;
    while (kept < sizes_.size() && end + sizes_[kept] <= on_disk_) end += sizes_[kept++];
    if (on_disk_ < data_start_) {
        abandon();
        return std::unexpected(failure.value_or(reason(EIO)));
    }
    const int fd = out_->fd();
    // The movie box after the last kept sample; on a full disk, the last samples give it room.
    while (true) {
        const Bytes m = movie_box(kept, last_duration);
        if (::ftruncate(fd, static_cast<off_t>(end)) != 0 || ::lseek(fd, static_cast<off_t>(end), SEEK_SET) < 0) {
            tarsk::Bilingual e = reason(errno);
            abandon();
            return std::unexpected(std::move(e));
        }
        const auto w = platform::write_full(fd, reinterpret_cast<const char*>(m.data()), m.size());
        if (w) break;
        if ((w.error() != ENOSPC && w.error() != EDQUOT) || kept == 0) {
            abandon();
            return std::unexpected(reason(w.error()));
        }
        const std::size_t drop = std::max<std::size_t>(1, kept / 16);
        for (std::size_t k = 0; k < drop; ++k) end -= sizes_[--kept];
    }
    // The mdat size: 32 bits when it fits, else size 1 and the 64-bit size in the placeholder.
    Bytes head;
    const std::uint64_t mdat_size = 8 + (end - data_start_);
    std::uint64_t at = mdat_start_ + 8;
    if (mdat_size <= std::numeric_limits<std::uint32_t>::max()) {
        u32(head, static_cast<std::uint32_t>(mdat_size));
    } else {
        at = mdat_start_;
        u32(head, 1);
        type(head, "mdat");
        u64(head, mdat_size + 8);
    }
    if (::pwrite(fd, head.data(), head.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(head.size())) {
        tarsk::Bilingual e = reason(errno);
        abandon();
        return std::unexpected(std::move(e));
    }
    sizes_.resize(kept);
    times_.resize(kept);
    std::erase_if(syncs_, [kept](std::uint32_t s) { return s > kept; });
    auto done = out_->commit();
    out_.reset();
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace recorder
