#pragma once
// Fixed-size dense products of the fusion filters. Every matrix is stored column by column
// (element (i, j) at i + rows·j); every sum runs over ascending k from the k = 0 product, with
// separate multiplications and additions, so results are the same bit for bit everywhere.
#include <array>

namespace fusion {

using Mat6 = std::array<double, 36>;
using Mat21 = std::array<double, 441>;

// C = A·B; C may be A or B.
void mat6_product(Mat6& c, const Mat6& a, const Mat6& b);
void mat21_product(Mat21& c, const Mat21& a, const Mat21& b);

}  // namespace fusion

namespace fusion::mono {

using Mat15 = std::array<double, 225>;
using Vec15 = std::array<double, 15>;
using Mat15x3 = std::array<double, 45>;
using Mat3 = std::array<double, 9>;

// y = M·v; y may be v.
void mat15_vec_product(Vec15& y, const Mat15& m, const Vec15& v);
// C = A·B; C may be A or B.
void mat15_product(Mat15& c, const Mat15& a, const Mat15& b);
// C = a·bᵀ; C separate from the operands.
void outer15_product(Mat15& c, const Vec15& a, const Vec15& b);
// C = A·B (15×3 by 3×3); C separate from the operands.
void mat15x3_mat3_product(Mat15x3& c, const Mat15x3& a, const Mat3& b);

}  // namespace fusion::mono
