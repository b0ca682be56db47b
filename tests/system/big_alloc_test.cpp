#include "system/big_alloc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnMappings = false;
#else
constexpr bool kOwnMappings = true;
#endif

TEST(OwnMappings, LargeBuffersInScopeAreMappedOnTheirOwnAndEveryOneIsFreed) {
    if (!kOwnMappings) GTEST_SKIP() << "a sanitizer keeps its own allocator";
    const std::size_t big = sys::platform::kOwnMappingFrom / sizeof(double);
    // Outside any scope, and below the size inside one, malloc serves.
    {
        std::vector<double> outside(big);
        EXPECT_FALSE(sys::platform::in_own_mapping(outside.data()));
    }
    std::vector<double> small, large;
    {
        const sys::platform::OwnMappings scope;
        small.reserve(big - 1);
        {
            const sys::platform::OwnMappings nested;
            large.reserve(big);
        }
        // The nested scope's end keeps the outer one.
        std::vector<double> after(big);
        EXPECT_TRUE(sys::platform::in_own_mapping(after.data()));
    }
    EXPECT_FALSE(sys::platform::in_own_mapping(small.data()));
    ASSERT_TRUE(sys::platform::in_own_mapping(large.data()));
    // Written and read whole, grown out of its mapping (copied into malloc's memory), freed.
    large.assign(big, 2.5);
    const void* first = large.data();
    large.push_back(1.0);
    EXPECT_FALSE(sys::platform::in_own_mapping(large.data()));
    EXPECT_FALSE(sys::platform::in_own_mapping(first));
    EXPECT_EQ(std::count(large.begin(), large.end(), 2.5), static_cast<std::ptrdiff_t>(big));

    // As many live at once as the table of mappings holds (address space only, never touched):
    // the next comes from malloc. Freed in a shuffled order, half of them on another thread, each
    // stays known until its own free, and no other is lost.
    std::vector<std::unique_ptr<char[]>> held;
    {
        const sys::platform::OwnMappings scope;
        for (int k = 0; k < 40000; ++k) {
            held.emplace_back(new char[sys::platform::kOwnMappingFrom + 4096 * (k % 7)]);
            if (!sys::platform::in_own_mapping(held.back().get())) break;
        }
    }
    ASSERT_GT(held.size(), 30000u);
    ASSERT_LT(held.size(), 40000u);
    held.pop_back();
    std::mt19937 rng(11);
    std::shuffle(held.begin(), held.end(), rng);
    std::vector<const void*> addresses;
    for (const auto& p : held) addresses.push_back(p.get());
    const std::size_t half = held.size() / 2;
    std::vector<std::unique_ptr<char[]>> other(
        std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(half)),
        std::make_move_iterator(held.end()));
    held.resize(half);
    std::thread freer([&] { other.clear(); });
    for (std::size_t k = 0; k < held.size(); ++k) {
        held[k].reset();
        if (k % 500 != 0) continue;
        for (std::size_t j = k + 1; j < held.size(); ++j)
            ASSERT_TRUE(sys::platform::in_own_mapping(held[j].get()));
    }
    freer.join();
    for (const void* a : addresses) EXPECT_FALSE(sys::platform::in_own_mapping(a));
}

}  // namespace
