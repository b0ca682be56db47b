#include "system/file_bytes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format_builders.hpp"

namespace fs = std::filesystem;

TEST(FileBytes, ReadsEveryByteAroundTheMappedSizes) {
    // Below 1 MiB the buffer comes from the allocator, from 1 MiB on it is mapped on its own at a
    // huge-page boundary: sizes on either side, and ones ending inside a huge page. From 8 MiB the
    // file is read in slices on several threads: sizes that split evenly and ones that do not.
    const fmtb::TempDir temp;
    const fs::path& dir = temp.path;
    std::mt19937 rng(7);
    for (const std::size_t size : {std::size_t{1}, std::size_t{(1u << 20) - 1}, std::size_t{1u << 20},
                                   std::size_t{(3u << 20) + 123}, std::size_t{4u << 20},
                                   std::size_t{8u << 20}, std::size_t{(16u << 20) + 1},
                                   std::size_t{(19u << 20) + 12345}}) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        auto f = platform::FileBytes::open(temp.write("data.bin", bytes));
        ASSERT_TRUE(f) << size;
        EXPECT_EQ(f->bytes().size(), size);
        EXPECT_TRUE(f->bytes() == bytes) << size;
    }
    auto empty = platform::FileBytes::open(temp.write("empty.bin", ""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes().empty());

    auto folder = platform::FileBytes::open(dir.string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), EISDIR);
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto from_fifo = platform::FileBytes::open(fifo.string());  // refused, never waiting for a writer
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error(), EINVAL);
}

TEST(FileBytes, PageHintsKeepWhatTheBuffersHold) {
    // Neighbouring buffers, some reused with values already in them: after the hints (huge pages
    // made over them, pages mapped ahead) every value written before is still there, and sized
    // vectors come zeroed.
    std::vector<std::vector<double>> held(12);
    std::vector<std::pair<const void*, std::size_t>> buffers;
    const std::size_t n = 360'000;
    for (std::size_t k = 0; k < held.size(); ++k) {
        held[k].reserve(n);
        if (k % 3 == 0)
            for (std::size_t i = 0; i < n; i += 997) held[k].push_back(static_cast<double>(k * n + i));
        buffers.emplace_back(held[k].data(), n * sizeof(double));
    }
    platform::advise_huge_pages(buffers);
    for (std::size_t k = 0; k < held.size(); ++k) {
        const std::size_t before = held[k].size();
        for (std::size_t i = 0; i < before; ++i) ASSERT_EQ(held[k][i], static_cast<double>(k * n + i * 997));
        std::vector<double> fresh;
        platform::resize_populated(fresh, n);
        ASSERT_EQ(fresh.size(), n);
        for (double v : fresh) ASSERT_EQ(v, 0.0);
        platform::resize_populated(held[k], n);
        ASSERT_EQ(held[k].size(), n);
        for (std::size_t i = 0; i < before; ++i) ASSERT_EQ(held[k][i], static_cast<double>(k * n + i * 997));
        for (std::size_t i = before; i < n; ++i) ASSERT_EQ(held[k][i], 0.0);
    }
}
