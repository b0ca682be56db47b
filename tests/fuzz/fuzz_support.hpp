#pragma once
// Shared by the fuzz targets: a private scratch folder for readers that take a path, the
// decoded-size budget, and the checks every reader's answer must pass.
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_FUZZ_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_FUZZ_HEAP 1
#endif
#endif
#ifdef VELKOR_FUZZ_HEAP
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
#include <cstddef>
// GCC ships the runtime's allocator hooks without their header.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

#include <atomic>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recording/data.hpp"

namespace fuzz {

// A folder of this process only (several fuzz workers may run at once), removed at exit.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::filesystem::path d = base / ("velkor-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(d, ec);
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(scratch(), e);
        });
        return d;
    }();
    return dir;
}

// An empty folder inside the scratch folder.
inline std::filesystem::path fresh_folder(std::string_view name) {
    const std::filesystem::path d = scratch() / std::string(name);
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    std::filesystem::create_directories(d);
    return d;
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes `bytes` to `name` in the scratch folder and returns its path.
inline std::string scratch_file(std::string_view name, std::string_view bytes) {
    const std::filesystem::path p = scratch() / std::string(name);
    write_file(p, bytes);
    return p.string();
}

// Every value a recording holds: its time axis, each channel's values and own times.
inline std::size_t decoded_values(const Recording& r) {
    std::size_t n = r.time.size();
    for (const Channel& c : r.channels) {
        n += c.values.size();
        if (c.times) n += c.times->size();
    }
    return n;
}

// Decoding more than `per_byte` values per input byte (plus a small allowance) is a finding in
// itself: such a file would take gigabytes once it is a few megabytes long.
inline void check_budget(std::size_t values, std::size_t input_bytes, std::size_t per_byte,
                         std::size_t allowance = 4096) {
    if (values > per_byte * input_bytes + allowance) __builtin_trap();
}

// Largest inflation ratio of deflate (a run of equal bytes): readers of compressed blocks may
// legitimately reach it, and no more.
inline constexpr std::size_t kDeflateRatio = 1032;

// A reader's answer: a recording whose channels each have one time per value, or an error text.
inline void check_import(const ImportResult& r, std::size_t input_bytes, std::size_t per_byte,
                         std::size_t allowance = 4096) {
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return;
    }
    for (const Channel& c : r->channels)
        if (c.values.size() != r->times_of(c).size()) __builtin_trap();
    check_budget(decoded_values(*r), input_bytes, per_byte, allowance);
}

// The heap's peak over a scope, through the address sanitizer's allocation hooks (0 without
// that sanitizer: the check below then holds trivially). Only one scope at a time.
class HeapPeak {
  public:
    HeapPeak() {
#ifdef VELKOR_FUZZ_HEAP
        static const bool installed = [] {
            __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
            return true;
        }();
        (void)installed;
        live() = 0;
        peak() = 0;
        active() = true;
#endif
    }
    ~HeapPeak() {
        stop();
    }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    // Largest number of bytes allocated in the scope and not yet freed, at any moment.
    std::size_t bytes() const {
#ifdef VELKOR_FUZZ_HEAP
        return peak().load();
#else
        return 0;
#endif
    }
    void stop() {
#ifdef VELKOR_FUZZ_HEAP
        active() = false;
#endif
    }

  private:
#ifdef VELKOR_FUZZ_HEAP
    static std::atomic<std::ptrdiff_t>& live() {
        static std::atomic<std::ptrdiff_t> v{0};
        return v;
    }
    static std::atomic<std::size_t>& peak() {
        static std::atomic<std::size_t> v{0};
        return v;
    }
    static std::atomic<bool>& active() {
        static std::atomic<bool> v{false};
        return v;
    }
    static void on_malloc(const volatile void*, std::size_t size) {
        if (!active().load(std::memory_order_relaxed)) return;
        const std::ptrdiff_t now =
            live().fetch_add(static_cast<std::ptrdiff_t>(size)) + static_cast<std::ptrdiff_t>(size);
        std::size_t seen = peak().load(std::memory_order_relaxed);
        while (now > 0 && static_cast<std::size_t>(now) > seen &&
               !peak().compare_exchange_weak(seen, static_cast<std::size_t>(now))) {
        }
    }
    // Frees of blocks from before the scope lower the count below zero, which never raises the peak.
    static void on_free(const volatile void* p) {
        if (!active().load(std::memory_order_relaxed) || p == nullptr) return;
        live().fetch_sub(
            static_cast<std::ptrdiff_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
    }
#endif
};

// A reader's heap at its peak: more than `per_byte` bytes per input byte plus `allowance` is a
// finding (a few megabytes of such input would take gigabytes).
inline void check_heap(const HeapPeak& heap, std::size_t input_bytes, std::size_t per_byte,
                       std::size_t allowance = std::size_t{1} << 20) {
    if (heap.bytes() > per_byte * input_bytes + allowance) __builtin_trap();
}

// Splits `bytes` into named files: "@@ name\n" starts each file; the bytes before the first
// marker belong to `first`.
inline std::vector<std::pair<std::string, std::string_view>> split_files(std::string_view bytes,
                                                                         std::string first) {
    std::vector<std::pair<std::string, std::string_view>> out;
    std::string name = std::move(first);
    constexpr std::string_view marker = "@@ ";
    std::size_t start = 0;
    while (true) {
        std::size_t at = bytes.find(marker, start);
        while (at != std::string_view::npos && at != 0 && bytes[at - 1] != '\n')
            at = bytes.find(marker, at + 1);
        const std::size_t end = at == std::string_view::npos ? bytes.size() : at;
        std::string_view body = bytes.substr(start, end - start);
        if (!body.empty() && body.back() == '\n' && at != std::string_view::npos) body.remove_suffix(1);
        out.emplace_back(name, body);
        if (at == std::string_view::npos) break;
        const std::size_t eol = bytes.find('\n', at);
        if (eol == std::string_view::npos) break;
        name = std::string(bytes.substr(at + marker.size(), eol - at - marker.size()));
        start = eol + 1;
    }
    return out;
}

// A relative name that stays inside its folder (no root, no "..", no empty part).
inline bool safe_relative(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part =
            name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace fuzz
