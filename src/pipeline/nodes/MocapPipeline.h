// The live motion-capture graph: one step turns one frame set into one frame record. It runs
// the input stages (copy, detection, whole-body pose, conversion, collection, or the cached
// keypoints of a replay, then the reconstruction and tracking) and every actor lane (streaming
// fit, calibration, solve), and answers the capture controller's questions per lane: its hand
// pose, its calibration and its profile comparison.
//
// Phases: the first step is "preparation" (copy, and model warm-up for images); later steps
// are "calibration" while some lane still calibrates and "capturing" once every lane does,
// for good.
//
// Thread safety: none. The capture controller owns the pipeline and makes every call on its
// thread; what a step returns is a value the controller may publish.
#pragma once

#include "core/AppConfig.h"
#include "pipeline/nodes/ActorLaneOptions.h"
#include "pipeline/nodes/PipeNode.h"
#include "pipeline/nodes/Pipeline.h"
#include "pipeline/nodes/SessionState.h"
#include "pipeline/records/FrameContext.h"
#include "pipeline/records/FrameSet.h"
#include "pipeline/solve/StandingCalibrator.h"
#include "skeleton/RetargetingData.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class ActorLanesNode;
class ActorModel;
class CopyInputImagesNode;
class HumanInferenceNode;
class PoseInferenceNode;
class ReconstructNode;
class SequenceNode;
struct ActorProfile;

// What the input stages are made of; every pointer points into the node list they were
// appended to.
struct InputStages {
  SequenceNode* main = nullptr;
  CopyInputImagesNode* copy = nullptr;
  HumanInferenceNode* detector = nullptr;  // null for a keypoint replay
  PoseInferenceNode* estimator = nullptr;  // null for a keypoint replay
  ReconstructNode* reconstruct = nullptr;
};

// Input modes of the pipeline.
inline constexpr unsigned kInputImages = 0;     // live or recorded images: detection runs
inline constexpr unsigned kInputKeypoints = 1;  // a 2D keypoint replay without images

// The exception of a model folder that is missing or holds no "end2end.onnx": its message names
// the folder in plain words, for the user to see as it is (no prefix, no inference library
// text): "No detector model in <setting>: put an exported model folder there", and the same
// with "pose" for the pose model.
class MissingModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws MissingModelError for the first of the detector and pose model folders of the
// settings (resolved against the executable's folder) that lacks its "end2end.onnx".
void CheckModelFolders(const PipelineConfig& pipeline_config);

// Builds the per-frame input stages into `nodes`. Throws what the model factories throw (a
// missing model folder or "pipeline.json", an unknown device, an inference library error).
InputStages BuildInputStages(std::vector<std::unique_ptr<PipeNode>>& nodes,
                             const PipelineConfig& pipeline_config,
                             bool hands,
                             unsigned mode,
                             std::size_t actor_count);

class MocapPipeline {
 public:
  // Never throws for a build failure: the pipeline is then left unbuilt with the message in
  // BuildError (logged as a warning). An empty lane list gets one lane from the defaults.
  MocapPipeline(std::shared_ptr<const AppConfig> config,
                unsigned mode,
                std::vector<ActorLaneOptions> lanes);
  ~MocapPipeline();
  MocapPipeline(const MocapPipeline&) = delete;
  MocapPipeline& operator=(const MocapPipeline&) = delete;

  // One frame set; `actor_models` has one entry per capture actor in lane order (may be
  // null). Node errors propagate to the caller.
  FrameContext Step(const FrameSet& frame_set, const std::vector<const ActorModel*>& actor_models);

  // "preparation", "calibration" or "capturing" for the current state.
  std::string_view PhaseName() const;

  void SetLaneHandPose(std::size_t index, const HandPoseSetting& setting);
  // Out of range: "tracking" on both hands over 0.2 s.
  const HandPoseSetting& LaneHandPose(std::size_t index) const;
  const std::optional<ProfileBoneComparison>& LaneProfileCheck(std::size_t index) const;
  const std::optional<RetargetingData>& LaneRetargeting(std::size_t index) const;

  bool Built() const { return built_; }
  const std::string& BuildError() const { return build_error_; }
  std::size_t LaneCount() const;
  // The graph's tracker owner, or null when unbuilt.
  ReconstructNode* Reconstruct() const { return reconstruct_; }

 private:
  void Build(const AppConfig& config, unsigned mode, const std::vector<ActorLaneOptions>& lanes);

  std::vector<std::unique_ptr<PipeNode>> nodes_;
  Pipeline pipeline_;
  ReconstructNode* reconstruct_ = nullptr;
  ActorLanesNode* lanes_ = nullptr;
  // Per lane the profile last handed to the tracker; held so its identity cannot be reused.
  std::vector<std::shared_ptr<const ActorProfile>> profile_cache_;
  bool built_ = false;
  std::string build_error_;
  SessionState session_;
};

}  // namespace quorvel
