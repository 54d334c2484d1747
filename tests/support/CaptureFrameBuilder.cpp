/*
 * Makes capture frames out of a synthetic studio. The setters only store choices and return the
 * builder for chaining; Cameras, Context and Snapshot work everything out afresh from the studio
 * at each call. One builder can therefore give many frames, and a later setter affects just the
 * frames made after it.
 */
#include "support/CaptureFrameBuilder.h"

#include "support/StudioKeypointCache.h"

#include <utility>

namespace quorvel::testing {

CaptureFrameBuilder& CaptureFrameBuilder::Rotations(std::vector<CameraRotation> rotations) {
  rotations_ = std::move(rotations);
  return *this;
}

CaptureFrameBuilder& CaptureFrameBuilder::Pictures(bool pictures, StudioImageOptions options) {
  pictures_ = pictures;
  picture_options_ = options;
  return *this;
}

CaptureFrameBuilder& CaptureFrameBuilder::Actors(std::vector<std::int32_t> actor_per_person) {
  actors_ = std::move(actor_per_person);
  return *this;
}

CaptureFrameBuilder& CaptureFrameBuilder::Hands(bool hands) {
  hands_ = hands;
  return *this;
}

// Lanes stand in the frame in the order of these calls. Their time is left to Context, as it
// depends on the frame.
CaptureFrameBuilder& CaptureFrameBuilder::Lane(std::int32_t status,
                                               std::optional<LaneCalibration> calibration) {
  ActorLane& lane = lanes_.emplace_back();
  lane.status = status;
  lane.calibration = calibration;
  return *this;
}

// Keeps a view, not a copy: the text must live until the last Context or Snapshot call.
CaptureFrameBuilder& CaptureFrameBuilder::Phase(std::string_view phase) {
  phase_ = phase;
  return *this;
}

std::vector<CameraData> CaptureFrameBuilder::Cameras() const {
  std::vector<CameraData> cameras = ToCameraData(studio_->Cameras());
  // Rotations beyond the last camera are ignored.
  for (std::size_t i = 0; i < cameras.size() && i < rotations_.size(); ++i) {
    cameras[i].rotation = rotations_[i];
  }
  return cameras;
}

std::shared_ptr<FrameContext> CaptureFrameBuilder::Context(int frame) const {
  const StudioFrame studio_frame = studio_->Frame(frame);
  auto context = std::make_shared<FrameContext>();
  context->ts_ms = studio_frame.time_ms;
  context->phase = phase_;
  for (const CameraData& camera : Cameras()) context->camera_ids.push_back(camera.id_path);
  if (pictures_)
    context->images = StudioImages(*studio_, picture_options_).Draw(studio_frame).images;
  context->keypoints2d = StudioKeypoints2D(studio_frame, {.hands = hands_});
  // The detections carry their person's index as label; turn it into the chosen one.
  for (std::vector<std::int32_t>& labels : context->keypoints2d.actors) {
    for (std::int32_t& label : labels) {
      // Each label is replaced once, from the person's index: with Actors({1, 0}) person 0 becomes
      // 1 and person 1 becomes 0. A negative label turns into a huge index here and so stays as it
      // is.
      const auto person = static_cast<std::size_t>(label);
      if (person < actors_.size()) label = actors_[person];
    }
  }
  context->lanes = lanes_;
  // Stamps the frame's copy; the builder's own lanes stay without this time.
  for (ActorLane& lane : context->lanes) lane.ts_ms = studio_frame.time_ms;
  return context;
}

FrameSnapshotPtr CaptureFrameBuilder::Snapshot(int frame) const {
  return MakeFrameSnapshot(Context(frame),
                           nullptr,
                           std::make_shared<const std::vector<CameraData>>(Cameras()),
                           nullptr,
                           nullptr);
}

}  // namespace quorvel::testing
