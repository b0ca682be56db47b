#include "fusion/kernels.hpp"

#include <cstddef>

namespace {

// Column-major C = A·B for N×N, one column of C at a time: for each element the sum starts with
// the k = 0 product and adds the others in ascending k, so the loop over rows vectorises without
// changing any element's order of operations.
template <std::size_t N>
[[gnu::always_inline]] inline void square_product(std::array<double, N * N>& c,
                                                  const std::array<double, N * N>& a,
                                                  const std::array<double, N * N>& b) {
    std::array<double, N * N> s;
    for (std::size_t j = 0; j < N; ++j) {
        double* col = s.data() + N * j;
        const double b0 = b[N * j];
#pragma GCC unroll 32
        for (std::size_t i = 0; i < N; ++i) col[i] = a[i] * b0;
#pragma GCC unroll 32
        for (std::size_t k = 1; k < N; ++k) {
            const double bk = b[k + N * j];
            const double* ak = a.data() + N * k;
#pragma GCC unroll 32
            for (std::size_t i = 0; i < N; ++i) col[i] = col[i] + ak[i] * bk;
        }
    }
    c = s;
}

}  // namespace

namespace fusion {

void mat6_product(Mat6& c, const Mat6& a, const Mat6& b) {
    square_product<6>(c, a, b);
}
void mat21_product(Mat21& c, const Mat21& a, const Mat21& b) {
    square_product<21>(c, a, b);
}

}  // namespace fusion

namespace fusion::mono {

void mat15_product(Mat15& c, const Mat15& a, const Mat15& b) {
    square_product<15>(c, a, b);
}

void mat15_vec_product(Vec15& y, const Mat15& m, const Vec15& v) {
    Vec15 s;
    const double v0 = v[0];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < 15; ++i) s[i] = m[i] * v0;
#pragma GCC unroll 16
    for (std::size_t k = 1; k < 15; ++k) {
        const double vk = v[k];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < 15; ++i) s[i] = s[i] + m[i + 15 * k] * vk;
    }
    y = s;
}

void outer15_product(Mat15& c, const Vec15& a, const Vec15& b) {
#pragma GCC unroll 16
    for (std::size_t j = 0; j < 15; ++j) {
        const double bj = b[j];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < 15; ++i) c[i + 15 * j] = a[i] * bj;
    }
}

void mat15x3_mat3_product(Mat15x3& c, const Mat15x3& a, const Mat3& b) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 3; ++j) {
        const double b0 = b[3 * j], b1 = b[1 + 3 * j], b2 = b[2 + 3 * j];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < 15; ++i) c[i + 15 * j] = a[i] * b0 + a[i + 15] * b1 + a[i + 30] * b2;
    }
}

}  // namespace fusion::mono
