/*
 * Reduces each frame to a foot centre and a facing angle, then combines the frames into one origin
 * and one turn about z. Frames lacking either value are dropped; the rest must be numerous enough
 * and agree in place and direction before a result is built. The resulting F and o are what
 * ApplyFloorOrigin later uses on a camera's pose.
 */
#include "pipeline/calibrate/FloorOrigin.h"

#include "core/Median.h"

#include <cmath>
#include <numbers>
#include <optional>

namespace quorvel {
namespace {

struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// A NaN or infinite coordinate would pass every later comparison unnoticed and give a NaN
// origin, so such a slot is treated as missing.
bool Usable(const Keypoint3D& k) {
  return k.valid && std::isfinite(k.x) && std::isfinite(k.y) && std::isfinite(k.z);
}

// Both sides are required, because a single foot would pull the centre towards itself.
std::optional<Point3> PairCentre(const ReconstructedBody& body, std::size_t a, std::size_t b) {
  const Keypoint3D& p = body.slots[a];
  const Keypoint3D& q = body.slots[b];
  if (!Usable(p) || !Usable(q)) return std::nullopt;
  return Point3{(p.x + q.x) / 2.0, (p.y + q.y) / 2.0, (p.z + q.z) / 2.0};
}

// Prefers the middle of the foot, from heels and toes together. When one of those pairs is
// missing, the ankles come next, and a lone heel or toe pair is the last resort; with no pair the
// result is empty.
std::optional<Point3> FootCentre(const ReconstructedBody& body) {
  const std::optional<Point3> heel = PairCentre(body, kLeftHeel, kRightHeel);
  const std::optional<Point3> toe = PairCentre(body, kLeftBigToe, kRightBigToe);
  if (heel && toe) {
    return Point3{(heel->x + toe->x) / 2.0, (heel->y + toe->y) / 2.0, (heel->z + toe->z) / 2.0};
  }
  if (std::optional<Point3> ankle = PairCentre(body, kLeftAnkle, kRightAnkle)) return ankle;
  if (heel) return heel;
  return toe;
}

// Adds `weight` times the horizontal unit vector from left to right, when both are usable and
// at least a millimetre apart.
void AddSide(const ReconstructedBody& body,
             std::size_t left,
             std::size_t right,
             double weight,
             double& sx,
             double& sy) {
  const Keypoint3D& l = body.slots[left];
  const Keypoint3D& r = body.slots[right];
  if (!Usable(l) || !Usable(r)) return;
  const double dx = r.x - l.x;
  const double dy = r.y - l.y;
  const double length = std::hypot(dx, dy);
  if (length < 0.001) return;
  // Dividing by the length leaves only the direction, so a wide pair counts no more than a narrow
  // one; the weight alone decides its share.
  sx += weight * dx / length;
  sy += weight * dy / length;
}

FloorOrigin Failed(std::string message) {
  FloorOrigin failed;
  failed.message = std::move(message);
  return failed;
}

}  // namespace

void FloorOrigin::ApplyFloorOrigin(std::array<double, 9>& rotation,
                                   std::array<double, 3>& position) const {
  // The results are built in separate arrays because every output element needs several old
  // inputs; writing in place would mix old and new values.
  std::array<double, 9> turned{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += F[r * 3 + k] * rotation[k * 3 + c];
      turned[r * 3 + c] = sum;
    }
  }
  // The shift comes before the turn because o is given in the old frame.
  const std::array<double, 3> shifted{position[0] - o[0], position[1] - o[1], position[2] - o[2]};
  std::array<double, 3> moved{};
  for (int r = 0; r < 3; ++r) {
    moved[r] = F[r * 3] * shifted[0] + F[r * 3 + 1] * shifted[1] + F[r * 3 + 2] * shifted[2];
  }
  rotation = turned;
  position = moved;
}

FloorOrigin FloorOriginFromStandingPose(const std::vector<ReconstructedBody>& frames,
                                        const FloorOriginOptions& options) {
  std::vector<double> xs;
  std::vector<double> ys;
  std::vector<double> thetas;
  for (const ReconstructedBody& body : frames) {
    const std::optional<Point3> foot = FootCentre(body);
    if (!foot) continue;
    double sx = 0.0;
    double sy = 0.0;
    // Hips count twice as much as shoulders, and either pair alone gives a direction. With weights
    // 2 and 1 the two cannot cancel, so the length test below drops a frame only when neither pair
    // contributed.
    AddSide(body, kLeftHip, kRightHip, 2.0, sx, sy);
    AddSide(body, kLeftShoulder, kRightShoulder, 1.0, sx, sy);
    const double side_length = std::hypot(sx, sy);
    if (side_length < 1e-6) continue;
    sx /= side_length;
    sy /= side_length;
    xs.push_back(foot->x);
    ys.push_back(foot->y);
    // The facing is the side direction turned by +90 degrees about z: (-sy, sx).
    thetas.push_back(std::atan2(sx, -sy));
  }

  const std::size_t kept = xs.size();
  const auto count_message = [&] {
    return "Only " + std::to_string(kept) + " of " + std::to_string(frames.size()) +
           " frames had both feet and hips; stand so both cameras see all of you.";
  };
  // Zero kept frames are refused even when min_frames is 0, because the medians below are
  // dereferenced without a check.
  if (kept < options.min_frames || kept == 0) return Failed(count_message());

  // The medians work on copies, so xs[i] and ys[i] still belong to the same frame in the distance
  // loop.
  std::vector<double> median_x = xs;
  std::vector<double> median_y = ys;
  const double ox = *UpperMedian(median_x);
  const double oy = *UpperMedian(median_y);

  double moved_m = 0.0;
  for (std::size_t i = 0; i < kept; ++i) {
    moved_m = std::max(moved_m, std::hypot(xs[i] - ox, ys[i] - oy));
  }

  double c = 0.0;
  double s = 0.0;
  // Angles are averaged as unit vectors, since a plain mean fails at the wrap: 179 and -179
  // degrees give 180 here, not 0. Opposite facings cancel to a sum near zero, which has no
  // direction and is refused.
  for (double theta : thetas) {
    c += std::cos(theta);
    s += std::sin(theta);
  }
  if (std::sqrt(c * c + s * s) < 1e-6) {
    return Failed("The actor's facing direction was inconsistent.");
  }
  const double theta_mean = std::atan2(s, c);
  constexpr double kDegPerRad = 180.0 / std::numbers::pi;
  double turned_deg = 0.0;
  for (double theta : thetas) {
    // The remainder takes the short way round: a facing of 179 degrees against a mean of -179
    // differs by 2, not 358.
    turned_deg =
        std::max(turned_deg,
                 std::abs(std::remainder(theta - theta_mean, 2.0 * std::numbers::pi)) * kDegPerRad);
  }

  if (moved_m > options.max_move_m) {
    return Failed("The actor moved " + std::to_string(static_cast<long long>(moved_m * 100.0)) +
                  " cm while capturing; stand still.");
  }
  if (turned_deg > options.max_turn_deg) {
    return Failed("The actor turned " + std::to_string(static_cast<long long>(turned_deg)) +
                  " deg while capturing; keep facing one way.");
  }

  // The turn that brings the mean facing to -90 degrees, which is minus y. For a mean of 0 degrees
  // psi is -90, and F takes (1, 0) to (0, -1).
  const double psi = -std::numbers::pi / 2.0 - theta_mean;
  FloorOrigin origin;
  origin.ok = true;
  origin.F = {std::cos(psi), -std::sin(psi), 0.0, std::sin(psi), std::cos(psi), 0.0, 0.0, 0.0, 1.0};
  // The z offset stays 0, so the floor height does not change.
  origin.o = {ox, oy, 0.0};
  // psi can run from -270 to 90 degrees, so it is wrapped: a mean of 180 gives -270, stored as 90.
  origin.yaw_deg = std::remainder(psi, 2.0 * std::numbers::pi) * kDegPerRad;
  origin.distance_m = std::hypot(ox, oy);
  origin.moved_m = moved_m;
  origin.turned_deg = turned_deg;
  // Foot centres far beyond any studio (1e308) overflow the sums above; such a result is no
  // origin, and the actor is told the frames were unusable.
  const bool finite = std::isfinite(origin.distance_m) && std::isfinite(origin.moved_m) &&
                      std::isfinite(origin.turned_deg) && std::isfinite(origin.yaw_deg);
  if (!finite) return Failed(count_message());
  return origin;
}

}  // namespace quorvel
