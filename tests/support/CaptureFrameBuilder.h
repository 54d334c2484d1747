// Frames of live capture made from the synthetic studio, as a capture controller publishes them
// for the windows: the studio cameras' ids and records (optionally turned), the cameras'
// pictures of the studio's people or none (a replay of 2D keypoints), the detections projected
// from the truth with chosen actor labels, and actor lanes with a chosen status and calibration.
//
//   const FrameSnapshotPtr snapshot = CaptureFrameBuilder(studio)
//                                         .Rotations({CameraRotation::Deg90})
//                                         .Actors({0, -1})
//                                         .Lane(ActorLane::kCalibrating, LaneCalibration{0.5f, 2})
//                                         .Snapshot(10);
//
// Thread safety: the test's main thread.
#pragma once

#include "core/CameraData.h"
#include "pipeline/records/FrameSnapshot.h"
#include "support/StudioImages.h"
#include "support/SyntheticStudio.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::testing {

using FrameSnapshotPtr = std::shared_ptr<const FrameSnapshot>;

class CaptureFrameBuilder {
 public:
  // `studio` outlives the builder.
  explicit CaptureFrameBuilder(const SyntheticStudio& studio) : studio_(&studio) {}

  // Camera i is turned by rotations[i] (cameras beyond the list are not turned).
  CaptureFrameBuilder& Rotations(std::vector<CameraRotation> rotations);
  // With false the frame carries no images at all, as a replay of 2D keypoints does; else the
  // studio's pictures drawn with `options`.
  CaptureFrameBuilder& Pictures(bool pictures, StudioImageOptions options = {});
  // The actor label of each studio person (-1: not a captured actor); a person beyond the list
  // is labelled with its own index.
  CaptureFrameBuilder& Actors(std::vector<std::int32_t> actor_per_person);
  // With false the hands list is empty, as with hand processing off.
  CaptureFrameBuilder& Hands(bool hands);
  // Appends an actor lane.
  CaptureFrameBuilder& Lane(std::int32_t status,
                            std::optional<LaneCalibration> calibration = std::nullopt);
  // The pipeline phase ("capturing" unless set).
  CaptureFrameBuilder& Phase(std::string_view phase);

  // The studio's cameras as the project records them, with the rotations.
  std::vector<CameraData> Cameras() const;
  // The frame record of studio frame `frame`, still open to changes by the test.
  std::shared_ptr<FrameContext> Context(int frame) const;
  // The published snapshot of studio frame `frame` with its cameras.
  FrameSnapshotPtr Snapshot(int frame) const;

 private:
  const SyntheticStudio* studio_;
  std::vector<CameraRotation> rotations_;
  bool pictures_ = true;
  StudioImageOptions picture_options_;
  std::vector<std::int32_t> actors_;
  bool hands_ = true;
  std::vector<ActorLane> lanes_;
  std::string_view phase_ = "capturing";
};

}  // namespace quorvel::testing
