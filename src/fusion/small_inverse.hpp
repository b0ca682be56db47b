/*
 * Both functions write inv only after the determinant test, so a false return leaves it untouched.
 * s and inv must be different arrays, since s is still read after the first entries of inv are
 * written.
 */
#pragma once
// Closed-form inverses of the 2×2 and 3×3 innovation covariances, from the determinant and the
// cofactors; false when the determinant is exactly 0.
namespace fusion {

// For s = {4, 1; 1, 3} the determinant is 11 and inv becomes {3, -1; -1, 4} / 11.
inline bool invert2(const double (&s)[2][2], double (&inv)[2][2]) {
    const double det = s[0][0] * s[1][1] - s[0][1] * s[1][0];
    if (det == 0.0) return false;
    inv[0][0] = s[1][1] / det;
    inv[0][1] = -s[0][1] / det;
    inv[1][0] = -s[1][0] / det;
    inv[1][1] = s[0][0] / det;
    return true;
}

inline bool invert3(const double (&s)[3][3], double (&inv)[3][3]) {
    const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                       s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                       s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
    if (det == 0.0) return false;
    // The cofactors are transposed: inv[0][1] comes from the cofactor of s[1][0]. Their minus
    // signs are absorbed by swapping the two products.
    inv[0][0] = (s[1][1] * s[2][2] - s[1][2] * s[2][1]) / det;
    inv[0][1] = (s[0][2] * s[2][1] - s[0][1] * s[2][2]) / det;
    inv[0][2] = (s[0][1] * s[1][2] - s[0][2] * s[1][1]) / det;
    inv[1][0] = (s[1][2] * s[2][0] - s[1][0] * s[2][2]) / det;
    inv[1][1] = (s[0][0] * s[2][2] - s[0][2] * s[2][0]) / det;
    inv[1][2] = (s[0][2] * s[1][0] - s[0][0] * s[1][2]) / det;
    inv[2][0] = (s[1][0] * s[2][1] - s[1][1] * s[2][0]) / det;
    inv[2][1] = (s[0][1] * s[2][0] - s[0][0] * s[2][1]) / det;
    inv[2][2] = (s[0][0] * s[1][1] - s[0][1] * s[1][0]) / det;
    return true;
}

}  // namespace fusion
