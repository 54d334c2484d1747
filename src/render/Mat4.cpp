#include "render/Mat4.h"

#include <cmath>
#include <cstddef>

namespace quorvel {

void MultiplyMat4(Mat4f& out, const Mat4f& a, const Mat4f& b) {
  Mat4f result{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      result[column * 4 + row] = sum;
    }
  }
  out = result;
}

void InvertMat4(Mat4f& out, const Mat4f& m) {
  // Read as a(i, j) = m[4i + j], the array is the transpose of the matrix; the formula below
  // writes r the same way, and the inverse of a transpose is the transpose of the inverse, so
  // r comes out column-major like m. The 2x2 sub-determinants of the first two (s) and last
  // two (c) rows of the Laplace expansion by complementary minors make each cofactor three
  // products.
  const auto a = [&m](int i, int j) { return m[static_cast<std::size_t>(4 * i + j)]; };
  const float s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
  const float s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
  const float s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
  const float s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
  const float s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
  const float s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
  const float c5 = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
  const float c4 = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
  const float c3 = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
  const float c2 = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
  const float c1 = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
  const float c0 = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
  const float inv_det = 1.0f / (s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);

  const Mat4f r = {
      (a(1, 1) * c5 - a(1, 2) * c4 + a(1, 3) * c3) * inv_det,
      (-a(0, 1) * c5 + a(0, 2) * c4 - a(0, 3) * c3) * inv_det,
      (a(3, 1) * s5 - a(3, 2) * s4 + a(3, 3) * s3) * inv_det,
      (-a(2, 1) * s5 + a(2, 2) * s4 - a(2, 3) * s3) * inv_det,
      (-a(1, 0) * c5 + a(1, 2) * c2 - a(1, 3) * c1) * inv_det,
      (a(0, 0) * c5 - a(0, 2) * c2 + a(0, 3) * c1) * inv_det,
      (-a(3, 0) * s5 + a(3, 2) * s2 - a(3, 3) * s1) * inv_det,
      (a(2, 0) * s5 - a(2, 2) * s2 + a(2, 3) * s1) * inv_det,
      (a(1, 0) * c4 - a(1, 1) * c2 + a(1, 3) * c0) * inv_det,
      (-a(0, 0) * c4 + a(0, 1) * c2 - a(0, 3) * c0) * inv_det,
      (a(3, 0) * s4 - a(3, 1) * s2 + a(3, 3) * s0) * inv_det,
      (-a(2, 0) * s4 + a(2, 1) * s2 - a(2, 3) * s0) * inv_det,
      (-a(1, 0) * c3 + a(1, 1) * c1 - a(1, 2) * c0) * inv_det,
      (a(0, 0) * c3 - a(0, 1) * c1 + a(0, 2) * c0) * inv_det,
      (-a(3, 0) * s3 + a(3, 1) * s1 - a(3, 2) * s0) * inv_det,
      (a(2, 0) * s3 - a(2, 1) * s1 + a(2, 2) * s0) * inv_det,
  };
  out = r;
}

Mat4f LookAtMat4(const std::array<float, 3>& eye,
                 const std::array<float, 3>& target,
                 const std::array<float, 3>& up) {
  using V = std::array<float, 3>;
  const auto normalise = [](const V& v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return V{v[0] / length, v[1] / length, v[2] / length};
  };
  const auto cross = [](const V& a, const V& b) {
    return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const auto dot = [](const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const V f = normalise({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
  const V s = normalise(cross(f, up));
  const V u = cross(s, f);
  // Column-major: element [column * 4 + row].
  return {s[0],
          u[0],
          -f[0],
          0.0f,
          s[1],
          u[1],
          -f[1],
          0.0f,
          s[2],
          u[2],
          -f[2],
          0.0f,
          -dot(s, eye),
          -dot(u, eye),
          dot(f, eye),
          1.0f};
}

}  // namespace quorvel
