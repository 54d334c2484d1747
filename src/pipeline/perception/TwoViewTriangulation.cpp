/*
 * Turns one part's 2D keypoints from cameras 0 and 1 into 3D slots with confidences.
 * TwoViewCameras prepares the geometry; TriangulateTwoViews picks one person per view, solves the
 * slots seen well in both, then judges each solution by depth and reprojection error. A rejected
 * slot may be replaced by a point on one camera's ray near the position remembered in
 * KeypointHold. That hold carries state between calls, so frames must come in time order, with a
 * separate hold for each part.
 */
#include "pipeline/perception/TwoViewTriangulation.h"

#include "pipeline/perception/KeypointGeometry.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvel {
namespace {

// The fewest slots seen well in both views before a part is triangulated at all.
constexpr std::size_t kMinCommonSlots = 5;

// Depth in metres in front of a camera below which a point counts as behind it.
constexpr double kMinDepthM = 1e-6;

// Confidence of a slot recovered from a single view.
constexpr float kRecoveredConfidence = 0.25f;

// Confidence ramps from 0 at a score of 0.4 to 1 at 0.7, in single precision.
float SlotConfidence(float score_a, float score_b) {
  // The weaker view decides: scores 0.9 and 0.55 give (0.55 - 0.4) / 0.3 = 0.5. A slot scored 0.38
  // in one view can still be triangulated, but its confidence is 0.
  const float low = std::min(score_a, score_b);
  return std::clamp((low - 0.4f) / (0.7f - 0.4f), 0.0f, 1.0f);
}

// Takes the first match in list order, not the best scored one. The pointer refers into `persons`
// and must not outlive it.
const KeypointList* FirstUsable(const std::vector<KeypointList>& persons,
                                std::size_t slot_count,
                                std::size_t low_score_bound) {
  for (const KeypointList& person : persons) {
    if (IsUsableDetection(person, slot_count, low_score_bound)) return &person;
  }
  return nullptr;
}

bool SeenInBoth(const Keypoint2D& a, const Keypoint2D& b) {
  return a.score > kKeypointScoreBound && b.score > kKeypointScoreBound;
}

// The weighted DLT solution of one keypoint seen in both views, or an invalid slot when the
// homogeneous coordinate vanishes.
Keypoint3D SolveLinear(const Keypoint2D& a,
                       const Keypoint2D& b,
                       const cv::Matx34d& p0,
                       const cv::Matx34d& p1) {
  cv::Matx44d m;
  // Row `out` of the system: weight * (coordinate * P[2] - P[p_row]).
  auto set_row = [&m](int out, const cv::Matx34d& p, float weight, float coordinate, int p_row) {
    for (int c = 0; c < 4; ++c) {
      m(out, c) =
          static_cast<double>(weight) * (static_cast<double>(coordinate) * p(2, c) - p(p_row, c));
    }
  };
  // Each view gives two equations that vanish at the true point. Scaling by the score lets a weak
  // view pull less: with scores 0.9 and 0.45 the second view's residuals count half as much.
  set_row(0, p0, a.score, a.x, 0);
  set_row(1, p0, a.score, a.y, 1);
  set_row(2, p1, b.score, b.x, 0);
  set_row(3, p1, b.score, b.y, 1);
  cv::Mat w, u, vt;
  cv::SVD::compute(cv::Mat(m), w, u, vt, cv::SVD::FULL_UV);
  // The last row of V^T belongs to the smallest singular value, so it is the unit vector that
  // minimises |m x|; dividing by its fourth entry gives world coordinates.
  const double* x = vt.ptr<double>(3);
  Keypoint3D slot;
  if (std::abs(x[3]) <= std::numeric_limits<double>::epsilon()) return slot;
  slot.x = x[0] / x[3];
  slot.y = x[1] / x[3];
  slot.z = x[2] / x[3];
  slot.valid = true;
  return slot;
}

cv::Vec3d Position(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

// The point of camera `c`'s viewing ray through pixel (u, v) nearest to `last`.
cv::Vec3d NearestOnRay(const TwoViewCameras& cameras,
                       std::size_t c,
                       const Keypoint2D& pixel,
                       const cv::Vec3d& last) {
  cv::Vec3d d = cameras.rays[c] * cv::Vec3d(pixel.x, pixel.y, 1.0);
  const double length = cv::norm(d);
  if (length != 0.0) d /= length;
  const cv::Vec3d& centre = cameras.centres[c];
  return centre + ((last - centre).dot(d)) * d;
}

}  // namespace

void TwoViewCameras::Clear() {
  projections.clear();
  rays.clear();
  centres.clear();
  focal_lengths.clear();
  optical_axes.clear();
}

// Appends to all five lists, whose shared index is the camera number. The pose arrives as camera
// to world, so it is inverted here before K is applied.
void TwoViewCameras::Add(const cv::Matx33d& k, const cv::Matx33d& r, const cv::Vec3d& t) {
  const cv::Matx33d r_t = r.t();
  const cv::Vec3d translation = -(r_t * t);
  cv::Matx34d extrinsic;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) extrinsic(i, j) = r_t(i, j);
    extrinsic(i, 3) = translation[i];
  }
  projections.push_back(k * extrinsic);
  rays.push_back(r * InverseOrZero(k));
  centres.push_back(t);
  focal_lengths.push_back(k(0, 0));
  optical_axes.push_back(cv::Vec3d(r(0, 2), r(1, 2), r(2, 2)));
}

void KeypointHold::Resize(std::size_t slot_count) {
  // A matching size keeps the history; any other size discards it, so one hold must not alternate
  // between body and hands.
  if (last.size() == slot_count && age.size() == slot_count) return;
  last.assign(slot_count, Keypoint3D{});
  age.assign(slot_count, 0);
}

double ReprojectionErrorPx(const cv::Matx34d& p, const cv::Vec4d& x, double u, double v) {
  const cv::Vec3d projected = p * x;
  const double du = projected[0] / projected[2] - u;
  const double dv = projected[1] / projected[2] - v;
  return std::sqrt(du * du + dv * dv);
}

std::optional<std::vector<Keypoint3D>> TriangulateTwoViews(
    const std::vector<KeypointList>& persons0,
    const std::vector<KeypointList>& persons1,
    const cv::Matx34d& p0,
    const cv::Matx34d& p1,
    std::size_t slot_count,
    std::size_t low_score_bound,
    const TriangulationContext& context,
    std::vector<SlotReprojection>* errors) {
  if (context.cameras == nullptr || context.cameras->Count() < 2 || context.hold == nullptr ||
      context.confidences == nullptr) {
    throw std::invalid_argument("two-view triangulation needs two cameras, a hold and confidences");
  }
  const TwoViewCameras& cameras = *context.cameras;

  const KeypointList* person_a = FirstUsable(persons0, slot_count, low_score_bound);
  const KeypointList* person_b = FirstUsable(persons1, slot_count, low_score_bound);
  if (person_a == nullptr || person_b == nullptr) return std::nullopt;
  const KeypointList& a = *person_a;
  const KeypointList& b = *person_b;

  std::size_t common = 0;
  for (std::size_t i = 0; i < slot_count; ++i) common += SeenInBoth(a[i], b[i]) ? 1 : 0;
  // The returns up to here leave the hold, the confidences and the error list untouched, so ages
  // do not advance on a frame without a usable pair.
  if (common < kMinCommonSlots) return std::nullopt;

  std::vector<Keypoint3D> slots(slot_count);
  for (std::size_t i = 0; i < slot_count; ++i) {
    if (SeenInBoth(a[i], b[i])) slots[i] = SolveLinear(a[i], b[i], p0, p1);
  }

  KeypointHold& hold = *context.hold;
  hold.Resize(slot_count);
  // Entries are reused between calls, so old `set` flags must be cleared; a slot without a
  // solution then reads as unset.
  if (errors != nullptr) {
    errors->resize(slot_count);
    for (SlotReprojection& entry : *errors) entry.set = false;
  }
  std::vector<float>& confidences = *context.confidences;
  confidences.assign(slot_count, 0.0f);

  const double f0 = cameras.focal_lengths[0];
  const double f1 = cameras.focal_lengths[1];
  const double limit = context.reprojection_limit_mrad;
  for (std::size_t i = 0; i < slot_count; ++i) {
    Keypoint3D& slot = slots[i];
    if (!slot.valid) {
      ++hold.age[i];
      continue;
    }
    const cv::Vec4d homogeneous(slot.x, slot.y, slot.z, 1.0);
    const double e0 = ReprojectionErrorPx(p0, homogeneous, a[i].x, a[i].y);
    const double e1 = ReprojectionErrorPx(p1, homogeneous, b[i].x, b[i].y);
    if (errors != nullptr) (*errors)[i] = {e0, e1, true};

    const cv::Vec3d position = Position(slot);
    const double depth0 = (position - cameras.centres[0]).dot(cameras.optical_axes[0]);
    const double depth1 = (position - cameras.centres[1]).dot(cameras.optical_axes[1]);
    // Written so that a NaN error or depth never passes: every comparison with NaN is false.
    const bool in_front = depth0 > kMinDepthM && depth1 > kMinDepthM;
    const bool finite = std::isfinite(e0) && std::isfinite(e1);
    // For small errors, pixels over focal length is the angle in radians: 5 px at a focal length
    // of 1000 px is 5 mrad.
    const bool reprojects =
        limit <= 0.0 || (1000.0 * (e0 / f0) <= limit && 1000.0 * (e1 / f1) <= limit);
    if (in_front && finite && reprojects) {
      confidences[i] = SlotConfidence(a[i].score, b[i].score);
      hold.last[i] = slot;
      hold.age[i] = 0;
      continue;
    }

    slot.valid = false;
    if (context.rejected != nullptr) context.rejected->push_back(static_cast<int32_t>(i));
    // Recovery reads the age before it grows. With a maximum of 3, a slot accepted on the previous
    // frame can be recovered at ages 0, 1 and 2, but not at 3.
    const Keypoint3D& last = hold.last[i];
    if (context.allow_recovery && last.valid && hold.age[i] < context.max_recovered_frames) {
      // The camera with the smaller error supplies the ray; a tie or a NaN picks camera 0.
      const bool use_camera1 = e1 < e0;
      const cv::Vec3d candidate =
          NearestOnRay(cameras, use_camera1 ? 1 : 0, use_camera1 ? b[i] : a[i], Position(last));
      if (cv::norm(candidate - Position(last)) <= context.max_recovery_jump_m) {
        slot = {candidate[0], candidate[1], candidate[2], true};
        if (context.recovered != nullptr) context.recovered->push_back(static_cast<int32_t>(i));
        confidences[i] = kRecoveredConfidence;
      }
    }
    // A recovered point becomes the next reference, but the age still grows, so a chain of
    // recoveries ends until the slot is accepted again.
    if (slot.valid) hold.last[i] = slot;
    ++hold.age[i];
  }
  return slots;
}

}  // namespace quorvel
