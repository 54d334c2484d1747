#include "skeleton/RigSignature.h"

#include "core/Fnv1a.h"

#include <charconv>
#include <cmath>

namespace quorvel {
namespace {

// printf's "%.4f" into a buffer of 32 bytes keeps at most 31 characters.
constexpr std::size_t kMaxEntryTextLength = 31;

}  // namespace

std::string_view SignatureEntryText(double entry, SignatureTextBuffer& buffer) {
  const double rounded = std::round(entry * 10000.0) / 10000.0;
  // std::to_chars is locale-independent and, like glibc's printf, writes the exactly rounded
  // decimal expansion; infinities and NaNs come out as printf's "inf", "-inf", "nan", "-nan".
  const auto result = std::to_chars(
      buffer.data(), buffer.data() + buffer.size(), rounded, std::chars_format::fixed, 4);
  std::size_t length = static_cast<std::size_t>(result.ptr - buffer.data());
  if (result.ec != std::errc()) length = 0;  // cannot happen: the buffer fits every double
  return std::string_view(buffer.data(), std::min(length, kMaxEntryTextLength));
}

std::string RigSignature(const Skeleton& skeleton) {
  Fnv1aHash hash;
  SignatureTextBuffer buffer;
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    const SkeletonJoint& joint = skeleton.JointAt(i);
    hash.Feed(joint.name);
    // Eigen stores the matrix column-major, so data() runs down column 0 first.
    for (int k = 0; k < 16; ++k) hash.Feed(SignatureEntryText(joint.rest.data()[k], buffer));
  }
  return hash.Hex();
}

bool RigMatchesAnimation(const CharacterPerformance& animation, const Skeleton& skeleton) {
  if (!animation.rig_signature.empty()) return RigSignature(skeleton) == animation.rig_signature;
  if (animation.joints.size() != skeleton.JointCount()) return false;
  for (std::size_t i = 0; i < animation.joints.size(); ++i) {
    if (animation.joints[i] != skeleton.JointAt(i).name) return false;
  }
  return true;
}

}  // namespace quorvel
