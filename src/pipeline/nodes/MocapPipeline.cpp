/*
 * Builds the node graph and steps it once per frame set. A single list owns the nodes, while the
 * states, wrappers and members refer to them by raw pointer. The build wires a preparation state
 * that leads on to a running state, where the input stages fill the frame and the actor lanes then
 * work on it. Step passes actor models and changed bone profiles to the nodes before running the
 * state, then stamps the frame with its duration. Per-lane queries read and write the lane
 * sessions.
 */
#include "pipeline/nodes/MocapPipeline.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "pipeline/nodes/ActorLanesNode.h"
#include "pipeline/nodes/CollectKeypoints2DNode.h"
#include "pipeline/nodes/CopyInputImagesNode.h"
#include "pipeline/nodes/HumanInferenceNode.h"
#include "pipeline/nodes/LoadKeypoints2DNode.h"
#include "pipeline/nodes/PoseInferenceNode.h"
#include "pipeline/nodes/ReconstructNode.h"
#include "pipeline/nodes/SequenceNode.h"
#include "pipeline/nodes/TimedNode.h"
#include "pipeline/nodes/WarmupNode.h"
#include "pipeline/nodes/WholebodyConvertNode.h"
#include "pipeline/records/PipelineContext.h"
#include "pipeline/solve/ActorModel.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

constexpr std::int32_t kPreparation = 0;
constexpr std::int32_t kRunning = 1;

// Appends the node to the owning list and returns a borrowed pointer. The node lives on the heap,
// so the pointer stays good when the list grows, for as long as the list keeps the node.
template <typename T, typename... Args>
T* AddNode(std::vector<std::unique_ptr<PipeNode>>& nodes, Args&&... args) {
  auto node = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = node.get();
  nodes.push_back(std::move(node));
  return raw;
}

// The steady clock never goes backwards, so a step duration cannot be distorted by a change of the
// system time.
std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A model folder setting as the UTF-8 path the inference nodes take.
std::string ResolvedModelFolder(const std::string& setting) {
  // In C++20 u8string yields char8_t, so the bytes are copied one by one into an ordinary string.
  const std::u8string path = ResolveResourcePath(setting).u8string();
  return std::string(path.begin(), path.end());
}

}  // namespace

void CheckModelFolders(const PipelineConfig& pipeline_config) {
  const struct {
    const char* kind;
    const std::string& setting;
  } kModels[] = {{"detector", pipeline_config.rtm_det_path},
                 {"pose", pipeline_config.rtm_pose_path}};
  for (const auto& model : kModels) {
    // With an error code the file test does not throw on a file system error; such a path simply
    // counts as a missing model.
    std::error_code error;
    const bool present = std::filesystem::is_regular_file(
        ResolveResourcePath(model.setting) / "end2end.onnx", error);
    if (!present) {
      throw MissingModelError(std::string("No ") + model.kind + " model in " + model.setting +
                              ": put an exported model folder there");
    }
  }
}

// Nodes are appended as they are made, but the sequence decides the order they run in. Timed
// wrappers hold raw pointers to their inner nodes, so the node list must outlive the returned
// stages.
InputStages BuildInputStages(std::vector<std::unique_ptr<PipeNode>>& nodes,
                             const PipelineConfig& pipeline_config,
                             bool hands,
                             unsigned mode,
                             std::size_t actor_count) {
  InputStages stages;
  stages.copy = AddNode<CopyInputImagesNode>(nodes);
  stages.reconstruct = AddNode<ReconstructNode>(
      nodes, pipeline_config.reconstruction, pipeline_config.tracking, actor_count);
  // A replay returns from this branch before the model folder check, so it needs no models, and
  // the detector and estimator stay null.
  if (mode == kInputKeypoints) {
    PipeNode* load = AddNode<LoadKeypoints2DNode>(nodes, hands);
    std::vector<PipeNode*> sequence = {
        AddNode<TimedNode>(nodes, "copy", stages.copy),
        AddNode<TimedNode>(nodes, "load", load),
        AddNode<TimedNode>(nodes, "reconstruct", stages.reconstruct)};
    stages.main = AddNode<SequenceNode>(nodes, std::move(sequence));
    return stages;
  }
  // Checked before the inference nodes are constructed, so a missing model is reported by
  // MissingModelError and not by an error from loading it.
  CheckModelFolders(pipeline_config);
  stages.detector = AddNode<HumanInferenceNode>(
      nodes, ResolvedModelFolder(pipeline_config.rtm_det_path), pipeline_config.inference_device);
  stages.estimator = AddNode<PoseInferenceNode>(
      nodes, ResolvedModelFolder(pipeline_config.rtm_pose_path), pipeline_config.inference_device);
  PipeNode* convert = AddNode<WholebodyConvertNode>(nodes, hands);
  PipeNode* collect = AddNode<CollectKeypoints2DNode>(nodes);
  // Each stage reads what earlier ones left in the context: boxes first, then poses, then the
  // converted and collected keypoints for the reconstruction. Conversion and collection run
  // without a timing wrapper.
  std::vector<PipeNode*> sequence = {AddNode<TimedNode>(nodes, "copy", stages.copy),
                                     AddNode<TimedNode>(nodes, "detect", stages.detector),
                                     AddNode<TimedNode>(nodes, "pose", stages.estimator),
                                     convert,
                                     collect,
                                     AddNode<TimedNode>(nodes, "reconstruct", stages.reconstruct)};
  stages.main = AddNode<SequenceNode>(nodes, std::move(sequence));
  return stages;
}

MocapPipeline::MocapPipeline(std::shared_ptr<const AppConfig> config,
                             unsigned mode,
                             std::vector<ActorLaneOptions> lanes) {
  const PipelineConfig& pipeline_config = config->pipeline_config;
  if (lanes.empty()) {
    lanes.push_back({pipeline_config.posture_correction, pipeline_config.hand_pose});
  }
  // The built flag is set after Build returns, so an exception leaves it false. MissingModelError
  // derives from std::exception, so its handler has to come first for its message to be kept
  // without the added prefix.
  try {
    Build(*config, mode, lanes);
    built_ = true;
  } catch (const MissingModelError& error) {
    // What the user must do, in plain words, without the inference library's text.
    build_error_ = error.what();
    LogLine(kLogWarning) << build_error_;
  } catch (const std::exception& error) {
    build_error_ = std::string("cannot build the mocap pipeline: ") + error.what() + " (models " +
                   pipeline_config.rtm_det_path + ", " + pipeline_config.rtm_pose_path +
                   "; device " + pipeline_config.inference_device + ")";
    LogLine(kLogWarning) << build_error_;
  }
}

// Members go in reverse order: the build error, the profile cache, the states, then the nodes.
MocapPipeline::~MocapPipeline() = default;

void MocapPipeline::Build(const AppConfig& config,
                          unsigned mode,
                          const std::vector<ActorLaneOptions>& lanes) {
  const PipelineConfig& pipeline_config = config.pipeline_config;
  const InputStages stages = BuildInputStages(
      nodes_, pipeline_config, pipeline_config.hand_pipeline_enabled, mode, lanes.size());
  reconstruct_ = stages.reconstruct;
  lanes_ = AddNode<ActorLanesNode>(nodes_, pipeline_config, lanes, true);
  // Starts with null entries, so the first profile seen for a lane differs from its entry and is
  // passed to the tracker.
  profile_cache_.assign(lanes.size(), nullptr);

  Pipeline::StateBuilder preparation(pipeline_, kPreparation);
  preparation.Add(stages.copy);
  // Warm-up needs the detector and estimator, which are null in keypoint mode.
  if (mode == kInputImages) {
    preparation.Add(AddNode<WarmupNode>(nodes_, stages.detector, stages.estimator));
  }
  preparation.Always(kRunning);
  // The lanes come after the input stages because they work on the bodies that the reconstruction
  // produces.
  Pipeline::StateBuilder(pipeline_, kRunning).Add(stages.main).Add(lanes_);
}

FrameContext MocapPipeline::Step(const FrameSet& frame_set,
                                 const std::vector<const ActorModel*>& actor_models) {
  const std::int64_t start_ns = SteadyNowNs();
  FrameContext frame;
  frame.ts_ms = frame_set.ts_ms;
  // An unbuilt pipeline returns a frame carrying just the timestamp, before any node pointer is
  // used.
  if (!built_) return frame;
  for (const CameraData& camera : frame_set.cameras) frame.camera_ids.push_back(camera.id_path);

  if (reconstruct_ != nullptr) {
    // The shorter of the two lists bounds the loop, so surplus models are ignored here.
    for (std::size_t i = 0; i < actor_models.size() && i < profile_cache_.size(); ++i) {
      const ActorModel* model = actor_models[i];
      // Profiles are compared by pointer, so the tracker gets new bones when the profile object
      // changes, not on every step. A null model or missing profile leaves the lane's earlier
      // bones in place.
      if (model == nullptr || !model->profile || model->profile == profile_cache_[i]) continue;
      reconstruct_->Tracker().SetLaneBones(i, *model->profile);
      profile_cache_[i] = model->profile;
    }
  }
  lanes_->SetActorModels(actor_models);
  // Read before the state runs, so the frame names the phase the step began in, even if this step
  // finishes the preparation or a lane's calibration.
  frame.phase = PhaseName();

  PipelineContext context;
  context.frame_set = &frame_set;
  context.frame = &frame;
  context.session = &session_;
  pipeline_.RunState(context);
  // Tests the state as it stands after the run, which may differ from the one the step began in.
  if (pipeline_.CurrentState() == kRunning) lanes_->FillMissingLanes(frame);

  const std::int64_t end_ns = SteadyNowNs();
  // Set again because the nodes had write access to the frame during the run.
  frame.ts_ms = frame_set.ts_ms;
  // Nanoseconds to milliseconds: 16,500,000 ns becomes 16.5. The division is done in double before
  // narrowing to float.
  frame.step_ms = static_cast<float>(static_cast<double>(end_ns - start_ns) / 1e6);
  return frame;
}

std::string_view MocapPipeline::PhaseName() const {
  // Preparation is tested first, so the lanes' progress counts only once that state has been left.
  if (pipeline_.CurrentState() == kPreparation) return "preparation";
  if (lanes_ != nullptr && !lanes_->AllLanesCapturing()) return "calibration";
  return "capturing";
}

std::size_t MocapPipeline::LaneCount() const { return lanes_ ? lanes_->LaneCount() : 0; }

void MocapPipeline::SetLaneHandPose(std::size_t index, const HandPoseSetting& setting) {
  // An index out of range, or a pipeline without lanes, is ignored silently.
  if (lanes_ == nullptr || index >= lanes_->LaneCount()) return;
  // Stored in the lane's session, from which AnimateNode reads the left and right shapes on each
  // solve.
  lanes_->LaneSession(index).hand_pose = setting;
}

const HandPoseSetting& MocapPipeline::LaneHandPose(std::size_t index) const {
  // Static, so the returned reference stays valid after the call; the two getters below do the
  // same with an empty optional.
  static const HandPoseSetting kDefault;
  if (lanes_ == nullptr || index >= lanes_->LaneCount()) return kDefault;
  return lanes_->LaneSession(index).hand_pose;
}

const std::optional<ProfileBoneComparison>& MocapPipeline::LaneProfileCheck(
    std::size_t index) const {
  static const std::optional<ProfileBoneComparison> kNone;
  if (lanes_ == nullptr || index >= lanes_->LaneCount()) return kNone;
  // Empty until a calibration succeeds with an actor model that has a profile.
  return lanes_->LaneSession(index).profile_comparison;
}

const std::optional<RetargetingData>& MocapPipeline::LaneRetargeting(std::size_t index) const {
  static const std::optional<RetargetingData> kNone;
  if (lanes_ == nullptr || index >= lanes_->LaneCount()) return kNone;
  // Empty until the lane's calibration succeeds.
  return lanes_->LaneSession(index).retargeting;
}

}  // namespace quorvel
