#pragma once
// An MP4 file with one H.264 track, playable at every moment: written in fragments, one a sample
// after an empty movie box, so that a film whose program was killed plays to its last frame
// written; finished, the whole movie box with the sample tables is written at the end and the
// fragments' boxes turned to 'free', an ordinary file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "system/lang.hpp"
#include "system/platform_files.hpp"

namespace scene3d::recorder {

struct AvcTrackInfo {
    std::uint32_t width = 0, height = 0;
    std::uint32_t timescale = 90000;  // ticks per second of the track
    std::vector<std::uint8_t> sps, pps;
    std::uint32_t frame_ticks = 3000;  // a frame's nominal length, while the film is in fragments
};

// The avcC payload: one SPS and one PPS, 4-byte NAL lengths.
std::vector<std::uint8_t> avcc_payload(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps);

class AvcMp4Writer {
  public:
    AvcMp4Writer() = default;
    ~AvcMp4Writer();
    AvcMp4Writer(const AvcMp4Writer&) = delete;
    AvcMp4Writer& operator=(const AvcMp4Writer&) = delete;

    // Every failure is kept in both languages.
    // Starts the file on the output road (its temporary) and writes ftyp and the open mdat.
    std::expected<void, sys::Bilingual> open(const std::filesystem::path& path, AvcTrackInfo info);
    // Appends one sample (length-prefixed NAL units) starting at `decode_time` ticks.
    std::expected<void, sys::Bilingual> write_sample(std::span<const std::uint8_t> bytes,
                                                     std::uint64_t decode_time, bool sync);
    // Writes the whole moov and puts the file in place; the last sample lasts `last_duration`
    // ticks. After a failed write (a full disk) the file ends with the last sample wholly
    // written, kept in its fragmented form when the movie box finds no room; `samples()` then
    // counts those kept.
    std::expected<void, sys::Bilingual> finish(std::uint32_t last_duration);
    // Drops the file being written; nothing is put in place.
    void abandon();
    std::size_t samples() const { return sizes_.size(); }
    bool is_open() const { return out_.has_value(); }
    // The file being written (its temporary beside the chosen one); empty when not open.
    std::filesystem::path temporary() const { return out_ ? out_->temporary() : std::filesystem::path(); }

  private:
    std::expected<void, sys::Bilingual> append(std::span<const std::uint8_t> bytes);
    std::expected<void, sys::Bilingual> flush();
    // The movie box of the first `n` samples.
    // `fragmented`: the empty movie box of the fragmented form, with its 'mvex'.
    std::vector<std::uint8_t> movie_box(std::size_t n, std::uint32_t last_duration, bool fragmented) const;

    std::optional<sys::platform::OutputFile> out_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;       // bytes waiting in the buffer
    std::uint64_t on_disk_ = 0;  // bytes the system took
    AvcTrackInfo info_;
    std::uint64_t initial_moov_ = 0;  // offset of the fragmented form's movie box
    std::uint64_t data_start_ = 0;    // first fragment
    std::uint64_t written_ = 0;       // sample bytes
    std::vector<std::uint32_t> sizes_;
    std::vector<std::uint64_t> times_;
    std::vector<std::uint32_t> syncs_;    // 1-based sample numbers
    std::vector<std::uint64_t> offsets_;  // each sample's first byte
    std::vector<std::uint64_t> moofs_;    // each sample's fragment box
};

}  // namespace scene3d::recorder
