/*
 * Compares the fixed-size matrix kernels with a plain triple loop, bit for bit rather than within
 * a tolerance, so a kernel may be reshaped for speed but must keep the order of its additions.
 * Random operands from fixed seeds feed both sides, and some calls pass the output as an operand
 * too. Identity, unit-vector and NaN operands then check results that need no reference loop.
 */
#include "fusion/kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// The exponential factor spreads the magnitudes from near zero up to about 3·e³ ≈ 60, so sums
// taken in another order round differently and are noticed.
template <std::size_t N>
std::array<double, N> random_values(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::array<double, N> a;
    for (double& x : a) x = u(rng) * std::exp(u(rng));
    return a;
}

// The plain triple loop: sum from k = 0 upwards, column-major (i + rows·j).
template <std::size_t R, std::size_t K, std::size_t C>
std::array<double, R * C> naive(const std::array<double, R * K>& a, const std::array<double, K * C>& b) {
    std::array<double, R * C> c;
    for (std::size_t i = 0; i < R; ++i)
        for (std::size_t j = 0; j < C; ++j) {
            // Starts from the first product and not from 0.0, since 0.0 + (-0.0) is +0.0 and would
            // lose a sign bit. K must therefore be at least 1.
            double s = a[i] * b[K * j];
            for (std::size_t k = 1; k < K; ++k) s = s + a[i + R * k] * b[k + K * j];
            c[i + R * j] = s;
        }
    return c;
}

// Stricter than ==: it tells -0.0 from 0.0, and a NaN equals itself if its bits agree.
template <std::size_t N>
bool bit_equal(const std::array<double, N>& a, const std::array<double, N>& b) {
    return std::memcmp(a.data(), b.data(), sizeof(double) * N) == 0;
}

template <std::size_t N>
std::array<double, N * N> identity() {
    std::array<double, N * N> m{};
    for (std::size_t i = 0; i < N; ++i) m[i + N * i] = 1.0;
    return m;
}

}  // namespace

TEST(FusionKernels, ProductsMatchThePlainLoopBitForBitAndMayOverwriteAnOperand) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const auto a15 = random_values<225>(seed), b15 = random_values<225>(seed + 100);
        fusion::mono::Mat15 c15;
        fusion::mono::mat15_product(c15, a15, b15);
        // The extra parentheses keep the commas of the template arguments from splitting the
        // macro's arguments.
        EXPECT_TRUE(bit_equal(c15, (naive<15, 15, 15>(a15, b15)))) << seed;
        auto alias = a15;
        fusion::mono::mat15_product(alias, alias, b15);
        EXPECT_TRUE(bit_equal(alias, c15)) << seed;

        const auto v = random_values<15>(seed + 200);
        fusion::mono::Vec15 y;
        fusion::mono::mat15_vec_product(y, a15, v);
        EXPECT_TRUE(bit_equal(y, (naive<15, 15, 1>(a15, v)))) << seed;

        const auto a3 = random_values<45>(seed + 300);
        const auto b3 = random_values<9>(seed + 400);
        fusion::mono::Mat15x3 c3;
        fusion::mono::mat15x3_mat3_product(c3, a3, b3);
        EXPECT_TRUE(bit_equal(c3, (naive<15, 3, 3>(a3, b3)))) << seed;

        fusion::mono::Mat15 outer;
        const auto w = random_values<15>(seed + 500);
        fusion::mono::outer15_product(outer, v, w);
        // An outer product is 15x1 times 1x15: with K = 1 each element is a single product.
        EXPECT_TRUE(bit_equal(outer, (naive<15, 1, 15>(v, w)))) << seed;

        const auto a6 = random_values<36>(seed), b6 = random_values<36>(seed + 1);
        // Here the output is the right operand, elsewhere the left; writing elements before the
        // operand is fully read would spoil later ones.
        fusion::Mat6 c6 = b6;
        fusion::mat6_product(c6, a6, c6);
        EXPECT_TRUE(bit_equal(c6, (naive<6, 6, 6>(a6, b6)))) << seed;

        const auto a21 = random_values<441>(seed), b21 = random_values<441>(seed + 1);
        fusion::Mat21 c21 = a21;
        fusion::mat21_product(c21, c21, b21);
        EXPECT_TRUE(bit_equal(c21, (naive<21, 21, 21>(a21, b21)))) << seed;
    }
}

TEST(FusionKernels, IdentityUnitVectorsAndNaN) {
    const auto a = random_values<225>(3);
    const auto id = identity<15>();
    fusion::mono::Mat15 c;
    fusion::mono::mat15_product(c, id, a);
    EXPECT_TRUE(bit_equal(c, a));
    fusion::mono::mat15_product(c, a, id);
    EXPECT_TRUE(bit_equal(c, a));

    const auto v = random_values<15>(4);
    fusion::mono::Vec15 e0{};
    e0[0] = 1.0;
    fusion::mono::outer15_product(c, v, e0);
    // Compared by value, because a negative v[i] times 0.0 gives -0.0, which bit_equal would
    // reject.
    for (std::size_t j = 0; j < 15; ++j)
        for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(c[i + 15 * j], j == 0 ? v[i] : 0.0) << i << "," << j;

    const auto a3 = random_values<45>(5);
    fusion::mono::Mat15x3 c3;
    fusion::mono::mat15x3_mat3_product(c3, a3, fusion::mono::Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_TRUE(bit_equal(c3, a3));

    // One NaN in row 4 of the left operand: row 4 of the product is NaN, the rest finite.
    auto left = a;
    // Each element of row 4 sums over column 7 of the left operand, so the NaN reaches all 15
    // columns, and no other row reads it.
    left[4 + 15 * 7] = std::numeric_limits<double>::quiet_NaN();
    fusion::mono::mat15_product(c, left, random_values<225>(6));
    for (std::size_t j = 0; j < 15; ++j)
        for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(std::isnan(c[i + 15 * j]), i == 4) << i << "," << j;
}
