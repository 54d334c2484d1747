// A unit direction filtered against outliers: a direction within 60 degrees of the value is
// blended in by 85 % of its weight, one further away is ignored until three consecutive such
// sightings agree with each other within 60 degrees, when the value jumps to the latest. The
// hand solver keeps one per palm so that a palm normal flipped for a frame or two by a
// mislabelled knuckle does not flip the hand.
//
// Thread safety: none; owned by one solver.
#pragma once

#include <Eigen/Core>

#include <cstdint>

namespace velkorn {

class DirectionFilter {
 public:
  // Takes a direction (any length; a zero vector is taken as it is) with a weight in [0, 1];
  // a weight of 0 or less changes nothing.
  void Update(const Eigen::Vector3d& v, double weight);

  const Eigen::Vector3d& value() const { return value_; }
  bool has_value() const { return has_value_; }
  std::int32_t pending() const { return pending_; }
  // The hand solver moves the value with a held wrist.
  void set_value(const Eigen::Vector3d& value) { value_ = value; }

 private:
  Eigen::Vector3d value_ = Eigen::Vector3d::UnitZ();
  bool has_value_ = false;
  std::int32_t pending_ = 0;
  Eigen::Vector3d candidate_ = Eigen::Vector3d::UnitZ();
};

}  // namespace velkorn

namespace quorvel {
using velkorn::DirectionFilter;
}  // namespace quorvel
