// 4x4 float matrices as the renderers hand them to each other and to OpenGL: 16 floats in
// column-major order (element [column * 4 + row]), so they upload with transpose off.
#pragma once

#include <array>

namespace quorvel {

using Mat4f = std::array<float, 16>;

constexpr Mat4f IdentityMat4() {
  return {1.0f,
          0.0f,
          0.0f,
          0.0f,
          0.0f,
          1.0f,
          0.0f,
          0.0f,
          0.0f,
          0.0f,
          1.0f,
          0.0f,
          0.0f,
          0.0f,
          0.0f,
          1.0f};
}

// out = a x b: column j of out is a applied to column j of b. `out` may be `a` or `b`.
void MultiplyMat4(Mat4f& out, const Mat4f& a, const Mat4f& b);

// out = the inverse of m, as the adjugate divided by the determinant (Cramer's rule, expanded
// over 2x2 sub-determinants). There is no test for a singular matrix: callers pass rigid or
// projective matrices, and a singular one gives non-finite elements. `out` may be `m`.
void InvertMat4(Mat4f& out, const Mat4f& m);

// The right-handed look-at view from `eye` toward `target` with the approximate `up`:
// f = normalise(target - eye), s = normalise(f x up), u = s x f; the rows are (s, -s.eye),
// (u, -u.eye), (-f, f.eye) and (0, 0, 0, 1), so the eye looks down its -z with u up.
// `up` must not be parallel to the viewing direction.
Mat4f LookAtMat4(const std::array<float, 3>& eye,
                 const std::array<float, 3>& target,
                 const std::array<float, 3>& up);

}  // namespace quorvel
