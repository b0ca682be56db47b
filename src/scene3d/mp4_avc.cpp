#include "scene3d/mp4_avc.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "brimo-mp4/writer.hpp"
#include "system/base.hpp"

namespace recorder {
namespace {

using namespace brimo_mp4::write;

std::string errno_text() {
    return base::errno_text(errno);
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
    if (file_) std::fclose(file_);
    file_ = nullptr;
    out_.reset();
}

std::expected<void, std::string> AvcMp4Writer::open(const std::filesystem::path& path, AvcTrackInfo info) {
    info_ = std::move(info);
    auto out = platform::OutputFile::create(path);
    if (!out) return std::unexpected(out.error());
    const int fd = ::dup(out->fd());
    if (fd < 0) return std::unexpected(errno_text());
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        return std::unexpected(errno_text());
    }
    out_.emplace(std::move(*out));
    buffer_.resize(8192);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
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
    if (std::fwrite(b.data(), 1, b.size(), file_) != b.size()) return std::unexpected(errno_text());
    return {};
}

std::expected<void, std::string> AvcMp4Writer::write_sample(std::span<const std::uint8_t> bytes,
                                                            std::uint64_t decode_time, bool sync) {
    if (!file_) return std::unexpected(std::string("not open"));
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(std::string("sample too large"));
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return std::unexpected(errno_text());
    sizes_.push_back(static_cast<std::uint32_t>(bytes.size()));
    times_.push_back(decode_time);
    if (sync) syncs_.push_back(static_cast<std::uint32_t>(sizes_.size()));
    written_ += bytes.size();
    return {};
}

std::expected<void, std::string> AvcMp4Writer::finish(std::uint32_t last_duration) {
    if (!file_) return std::unexpected(std::string("not open"));
    // Durations: the gaps between decode times, the last one given.
    std::vector<std::uint32_t> durations(sizes_.size());
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < sizes_.size(); ++k) {
        const std::uint64_t d = k + 1 < sizes_.size() ? times_[k + 1] - times_[k] : last_duration;
        durations[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(d, std::numeric_limits<std::uint32_t>::max()));
        total += durations[k];
    }
    const std::uint64_t movie_duration = total * 1000 / std::max<std::uint32_t>(info_.timescale, 1);
    const bool wide_offsets = data_start_ + written_ > std::numeric_limits<std::uint32_t>::max();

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
                            u32(x, static_cast<std::uint32_t>(syncs_.size()));
                            for (std::uint32_t s : syncs_) u32(x, s);
                        });
                        full_box(stbl, "stsc", 0, [&](Bytes& x) {
                            // All samples in one chunk.
                            u32(x, sizes_.empty() ? 0 : 1);
                            if (!sizes_.empty()) u32(x, 1), u32(x, static_cast<std::uint32_t>(sizes_.size())), u32(x, 1);
                        });
                        full_box(stbl, "stsz", 0, [&](Bytes& x) {
                            u32(x, 0);
                            u32(x, static_cast<std::uint32_t>(sizes_.size()));
                            for (std::uint32_t s : sizes_) u32(x, s);
                        });
                        if (wide_offsets) {
                            full_box(stbl, "co64", 0, [&](Bytes& x) {
                                u32(x, sizes_.empty() ? 0 : 1);
                                if (!sizes_.empty()) u64(x, data_start_);
                            });
                        } else {
                            full_box(stbl, "stco", 0, [&](Bytes& x) {
                                u32(x, sizes_.empty() ? 0 : 1);
                                if (!sizes_.empty()) u32(x, static_cast<std::uint32_t>(data_start_));
                            });
                        }
                    });
                });
            });
        });
    });
    if (std::fwrite(m.data(), 1, m.size(), file_) != m.size()) return std::unexpected(errno_text());
    // The mdat size: 32 bits when it fits, else size 1 and the 64-bit size in the placeholder.
    Bytes head;
    const std::uint64_t mdat_size = 8 + written_;
    std::uint64_t at = mdat_start_ + 8;
    if (mdat_size <= std::numeric_limits<std::uint32_t>::max()) {
        u32(head, static_cast<std::uint32_t>(mdat_size));
    } else {
        at = mdat_start_;
        u32(head, 1);
        type(head, "mdat");
        u64(head, mdat_size + 8);
    }
    if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0 ||
        std::fwrite(head.data(), 1, head.size(), file_) != head.size())
        return std::unexpected(errno_text());
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
        const std::string e = errno_text();
        out_.reset();
        return std::unexpected(e);
    }
    auto done = out_->commit();
    out_.reset();
    return done;
}

}  // namespace recorder
