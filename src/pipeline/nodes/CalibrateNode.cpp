/*
 * Feeds the lane's body into a standing-pose collector and, once that is ready, tries to turn the
 * samples into retargeting data. The result goes into the session, where AnimateNode finds it when
 * building its solvers.
 */
#include "pipeline/nodes/CalibrateNode.h"

#include "core/Log.h"
#include "pipeline/nodes/MocapSessionState.h"
#include "pipeline/records/PipelineContext.h"
#include "pipeline/solve/ActorModel.h"
#include "pipeline/solve/StandingCalibrator.h"

#include <utility>

namespace quorvel {
namespace {

// The sample count and posture correction come from the caller; the other thresholds are fixed for
// all lanes.
StandingPoseCollector::Options CollectorOptions(std::uint64_t samples_needed,
                                                bool posture_correction) {
  StandingPoseCollector::Options options;
  options.needed_samples = samples_needed;
  options.max_lean_deg = 12.0;
  options.min_heel_contact = 0.5;
  options.window_samples = 300;
  options.max_ankle_drift_m = 0.01;
  options.posture_correction = posture_correction;
  return options;
}

}  // namespace

CalibrateNode::CalibrateNode(std::uint64_t samples_needed, bool posture_correction)
    : collector_(CollectorOptions(samples_needed, posture_correction)) {}

void CalibrateNode::Process(PipelineContext& context) {
  ActorLane& lane = context.Lane();
  // A step without a body adds no sample, but progress made so far is still reported.
  if (lane.body.empty()) {
    lane.calibration = LaneCalibration{static_cast<float>(collector_.Progress()),
                                       StandingPoseCollector::kKeypointMissing};
    return;
  }
  collector_.AddFrame(lane.body.front(), HeelContactScores{});
  lane.calibration =
      LaneCalibration{static_cast<float>(collector_.Progress()), collector_.Status()};
  if (!collector_.IsReady()) return;
  // Without a model there is no skeleton to calibrate against; the lane keeps collecting.
  if (context.actor_model == nullptr) return;

  auto& session = static_cast<MocapSessionState&>(*context.session);
  ProfileBoneComparison comparison;
  std::optional<RetargetingData> data =
      StandingCalibrator::Calibrate(collector_, *context.actor_model, &comparison);
  // Clearing the samples keeps the next step from retrying the calibration on the same set.
  if (!data) {
    collector_.Reset();
    LogLine(kLogWarning) << "[MocapPipeline] Calibration failed, resetting...";
    return;
  }
  // Logged before the move below, which hands the data over to the session.
  LogLine(kLogInfo) << "[MocapPipeline] Calibration complete! (Uniform Scale: "
                    << data->uniform_scale << ")";
  session.retargeting = std::move(data);
  // Without a profile the comparison is dropped and the session's value stays untouched.
  if (context.actor_model->profile) session.profile_comparison = comparison;
}

}  // namespace quorvel
