#pragma once
// The least any reader of a save file does once its bytes are read: every blob inflated into fresh
// memory (one buffer for all, in huge pages), a blob per task on every processor, the largest
// first; no check, no decoding of the codes.
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string_view>
#include <thread>
#include <vector>

#include "recording/qrn.hpp"
#include "system/big_alloc.hpp"
#include "system/file_bytes.hpp"
#include "system/pool.hpp"

namespace bench {

// Inflates every blob of the save file whose bytes are `bytes`; false when a blob fails.
inline bool inflate_blobs(std::string_view bytes) {
    auto md = recording::qrn::read_metadata(bytes);
    if (!md) return false;
    struct Blob {
        std::string_view z;
        std::size_t at = 0, len = 0;
    };
    std::vector<Blob> blobs;
    std::size_t total = 0;
    for (std::size_t at = md->end + 4; at + 8 <= bytes.size();) {
        std::uint32_t z_len, raw_len;
        std::memcpy(&z_len, bytes.data() + at, 4);
        std::memcpy(&raw_len, bytes.data() + at + 4, 4);
        if (at + 8 + z_len > bytes.size()) return false;
        blobs.push_back({bytes.substr(at + 8, z_len), total, raw_len});
        total += raw_len;
        at += 8 + z_len;
    }
    std::unique_ptr<char[]> out;
    {
        const sys::platform::OwnMappings own_mappings;
        out.reset(new char[std::max<std::size_t>(total, 1)]);
    }
    std::vector<std::size_t> order(blobs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return blobs[a].z.size() > blobs[b].z.size(); });
    std::vector<char> ok(blobs.size(), 0);
    sys::base::run_pooled_tasks(
        blobs.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t j) {
            const Blob& b = blobs[order[j]];
            thread_local std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
                libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
            sys::platform::populate_for_write(out.get() + b.at, b.len);
            std::size_t actual = 0;
            ok[order[j]] = d &&
                           libdeflate_zlib_decompress(d.get(), b.z.data(), b.z.size(), out.get() + b.at,
                                                      b.len, &actual) == LIBDEFLATE_SUCCESS &&
                           actual == b.len;
        });
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

}  // namespace bench
