/*
 * Runs one small state machine per actor for each frame. The constructor builds each lane's nodes
 * and wires its calibrating and capturing states. Process then points the shared context at one
 * lane after another, runs that lane's current state and writes the resulting status to both the
 * frame record and the lane's session. FillMissingLanes later reads the remembered status for
 * lanes that have no record.
 */
#include "pipeline/nodes/ActorLanesNode.h"

#include "pipeline/nodes/AnimateNode.h"
#include "pipeline/nodes/CalibrateNode.h"
#include "pipeline/nodes/StreamingFitNode.h"
#include "pipeline/nodes/TimedNode.h"
#include "pipeline/records/PipelineContext.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {
namespace {

// Accepted standing samples a lane's calibration needs.
constexpr std::uint64_t kCalibrationSamples = 30;

constexpr std::int32_t kCalibrating = 0;
constexpr std::int32_t kCapturing = 1;

template <typename T, typename... Args>
T* AddNode(std::vector<std::unique_ptr<PipeNode>>& nodes, Args&&... args) {
  // The returned pointer stays valid while the list grows, because only the owning pointers move
  // and not the node.
  auto node = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = node.get();
  nodes.push_back(std::move(node));
  return raw;
}

}  // namespace

ActorLanesNode::ActorLanesNode(const PipelineConfig& config,
                               const std::vector<ActorLaneOptions>& lanes,
                               bool fit_stage) {
  for (const ActorLaneOptions& options : lanes) {
    // Lanes are held by pointer, so a lane's pipeline and session keep their addresses as `lanes_`
    // grows. Within a lane the nodes are declared first and so outlive the pipeline that points to
    // them.
    auto lane = std::make_unique<Lane>(options);
    PipeNode* fit = nullptr;
    if (fit_stage) {
      PipeNode* stream = AddNode<StreamingFitNode>(lane->nodes, config.streaming_fit);
      fit = AddNode<TimedNode>(lane->nodes, "fit", stream);
    }
    PipeNode* calibrate =
        AddNode<CalibrateNode>(lane->nodes, kCalibrationSamples, options.posture_correction);
    PipeNode* animate = AddNode<AnimateNode>(lane->nodes, AnimateSettingsFrom(config));
    PipeNode* solve = AddNode<TimedNode>(lane->nodes, "solve", animate);

    Pipeline::StateBuilder calibrating(lane->pipeline, kCalibrating);
    if (fit != nullptr) calibrating.Add(fit);
    calibrating.Add(calibrate).To(kCapturing).When([](const PipelineContext& context) {
      // The cast holds because Process sets the context's session to the lane's own
      // MocapSessionState before running its pipeline.
      return static_cast<const MocapSessionState*>(context.session)->retargeting.has_value();
    });
    Pipeline::StateBuilder capturing(lane->pipeline, kCapturing);
    if (fit != nullptr) capturing.Add(fit);
    capturing.Add(solve);
    lanes_.push_back(std::move(lane));
  }
}

ActorLanesNode::~ActorLanesNode() = default;

void ActorLanesNode::Process(PipelineContext& context) {
  const std::size_t saved_lane = context.lane;
  SessionState* saved_session = context.session;
  const ActorModel* saved_model = context.actor_model;
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    Lane& lane = *lanes_[i];
    context.lane = i;
    context.actor_model = i < actor_models_.size() ? actor_models_[i] : nullptr;
    context.session = &lane.session;
    // Read before the run, which may change it: the frame that completes a calibration is still
    // reported as calibrating.
    const std::int32_t state = lane.pipeline.CurrentState();
    lane.pipeline.RunState(context);
    ActorLane& record = context.Lane();
    // An empty record, a lane without an actor, keeps its status although the lane ran.
    if (record.status != ActorLane::kEmpty) {
      if (state == kCapturing) {
        record.status = record.pose ? ActorLane::kPosed : ActorLane::kUnposed;
      } else {
        record.status = ActorLane::kCalibrating;
      }
    }
    lane.session.status = record.status;
  }
  context.lane = saved_lane;
  context.session = saved_session;
  context.actor_model = saved_model;
  // Cleared rather than restored, so that a stop raised inside a lane does not reach beyond this
  // node.
  context.stop = false;
}

void ActorLanesNode::SetActorModels(std::vector<const ActorModel*> models) {
  actor_models_ = std::move(models);
}

MocapSessionState& ActorLanesNode::LaneSession(std::size_t lane) {
  if (lane >= lanes_.size()) throw std::out_of_range("no actor lane " + std::to_string(lane));
  return lanes_[lane]->session;
}

const MocapSessionState& ActorLanesNode::LaneSession(std::size_t lane) const {
  return const_cast<ActorLanesNode*>(this)->LaneSession(lane);
}

bool ActorLanesNode::AllLanesCapturing() const {
  for (const std::unique_ptr<Lane>& lane : lanes_) {
    if (lane->pipeline.CurrentState() != kCapturing) return false;
  }
  return true;
}

void ActorLanesNode::FillMissingLanes(FrameContext& frame) const {
  // With three lanes and one record present, lanes 1 and 2 are appended; a complete frame is left
  // as it is.
  for (std::size_t i = frame.lanes.size(); i < lanes_.size(); ++i) {
    ActorLane record;
    const std::int32_t status = lanes_[i]->session.status;
    record.status = status == ActorLane::kPosed ? ActorLane::kUnposed : status;
    record.ts_ms = frame.ts_ms;
    frame.lanes.push_back(std::move(record));
  }
}

}  // namespace quorvel
