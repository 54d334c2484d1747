// The actor measuring graph: one step turns one frame set of live camera images into one frame
// record and, once an actor has stood still long enough, into a measured actor profile.
//
// States: 0 warm-up (copy and model warm-up, one step), 1 collecting (copy, detect, pose,
// reconstruct, then the collecting node), 2 measured (copy only) from the step that stored a
// profile until the profile is taken or the measurement restarted; both go back to 1 with an
// empty collector.
//
// Thread safety: none. The actor profile controller owns the pipeline and makes every call on
// its thread. The count of pipelines (MostAtOnce) is kept atomically.
#pragma once

#include "core/ActorProfile.h"
#include "core/AppConfig.h"
#include "pipeline/nodes/PipeNode.h"
#include "pipeline/nodes/Pipeline.h"
#include "pipeline/nodes/ProfileSessionState.h"
#include "pipeline/records/FrameContext.h"
#include "pipeline/records/FrameSet.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class ProfileCollectNode;

class ActorProfilePipeline {
 public:
  static constexpr std::int32_t kWarmup = 0;
  static constexpr std::int32_t kCollecting = 1;
  static constexpr std::int32_t kMeasured = 2;

  // Never throws for a build failure: the pipeline is then left unbuilt with the message in
  // BuildError (logged as a warning) and never steps.
  ActorProfilePipeline(const std::shared_ptr<const AppConfig>& config,
                       std::uint64_t needed_samples);
  ~ActorProfilePipeline();
  ActorProfilePipeline(const ActorProfilePipeline&) = delete;
  ActorProfilePipeline& operator=(const ActorProfilePipeline&) = delete;

  // A frame record with the set's time and camera ids; when built, after one step of the
  // graph over the set. Node errors propagate to the caller.
  FrameContext Step(const FrameSet& frame_set);

  // In the measured state: the profile, and collecting starts again from nothing. In any
  // other state none, and nothing changes.
  std::optional<ActorProfile> TakeMeasuredProfile();
  // Drops the collected samples and any finished profile; the measured state goes back to
  // collecting, the warm-up stays.
  void Restart();

  std::int32_t State() const { return pipeline_.CurrentState(); }
  bool Built() const { return built_; }
  const std::string& BuildError() const { return build_error_; }
  // The collecting node, for progress and status; null when unbuilt.
  const ProfileCollectNode* Collector() const { return collect_; }

  // The most pipelines (each with its own inference sessions) that existed at once in the
  // process since the last ResetMostAtOnce: what a rebuild costs at its peak.
  static int MostAtOnce();
  static void ResetMostAtOnce();

 private:
  void Build(const AppConfig& config, std::uint64_t needed_samples);

  std::vector<std::unique_ptr<PipeNode>> nodes_;
  Pipeline pipeline_;
  ProfileSessionState session_;
  ProfileCollectNode* collect_ = nullptr;
  bool built_ = false;
  std::string build_error_;
};

}  // namespace quorvel
