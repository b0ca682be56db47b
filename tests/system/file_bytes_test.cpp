#include "system/file_bytes.hpp"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{(1u << 20) - 1}, std::size_t{1u << 20}, std::size_t{(3u << 20) + 123},
          std::size_t{4u << 20}, std::size_t{8u << 20}, std::size_t{(16u << 20) + 1},
          std::size_t{(19u << 20) + 12345}}) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        auto f = sys::platform::FileBytes::open(temp.write("data.bin", bytes));
        ASSERT_TRUE(f) << size;
        EXPECT_EQ(f->bytes().size(), size);
        EXPECT_TRUE(f->bytes() == bytes) << size;
    }
    auto empty = sys::platform::FileBytes::open(temp.write("empty.bin", ""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes().empty());

    auto folder = sys::platform::FileBytes::open(dir.string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), EISDIR);
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto from_fifo = sys::platform::FileBytes::open(fifo.string());  // refused, never waiting for a writer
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
    sys::platform::advise_huge_pages(buffers);
    for (std::size_t k = 0; k < held.size(); ++k) {
        const std::size_t before = held[k].size();
        for (std::size_t i = 0; i < before; ++i) ASSERT_EQ(held[k][i], static_cast<double>(k * n + i * 997));
        std::vector<double> fresh;
        sys::platform::resize_populated(fresh, n);
        ASSERT_EQ(fresh.size(), n);
        for (double v : fresh) ASSERT_EQ(v, 0.0);
        sys::platform::resize_populated(held[k], n);
        ASSERT_EQ(held[k].size(), n);
        for (std::size_t i = 0; i < before; ++i) ASSERT_EQ(held[k][i], static_cast<double>(k * n + i * 997));
        for (std::size_t i = before; i < n; ++i) ASSERT_EQ(held[k][i], 0.0);
    }
}

namespace {

// A fresh System V segment of `n` bytes mapped here; removed with the mapping.
struct Segment {
    explicit Segment(std::size_t size) : n(size) {
        id = shmget(IPC_PRIVATE, n, IPC_CREAT | 0600);
        if (id < 0) return;
        void* p = shmat(id, nullptr, 0);
        at = p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<char*>(p);
    }
    ~Segment() {
        if (at) shmdt(at);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
    // Its pages that hold memory.
    std::size_t resident() const {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> v((n + page - 1) / page);
        if (mincore(at, n, v.data()) != 0) return 0;
        std::size_t k = 0;
        for (unsigned char r : v) k += r & 1u;
        return k;
    }
    std::size_t n;
    int id = -1;
    char* at = nullptr;
};

}  // namespace

TEST(FileBytes, SharedSegmentsOfTheSizeAskedAreMappedWhole) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const Segment asked(4046848), smaller(1u << 20), larger(8u << 20);
    ASSERT_TRUE(asked.at && smaller.at && larger.at);
    ASSERT_EQ(asked.resident(), 0u);
    EXPECT_GE(sys::platform::populate_shared_segments(3840000, 4046848), 1);
    EXPECT_EQ(asked.resident(), asked.n / page);
    EXPECT_EQ(smaller.resident(), 0u);
    EXPECT_EQ(larger.resident(), 0u);
    // Mapped, not written: the segment still reads as zeros.
    EXPECT_EQ(std::count(asked.at, asked.at + asked.n, '\0'), static_cast<std::ptrdiff_t>(asked.n));
}
