/*
 * Builds and steps a three-state graph that measures one actor's profile from camera frames.
 * Warm-up passes to collecting after one step, and collecting passes to measured once the session
 * holds a profile. Taking the profile or restarting empties both the session and the collecting
 * node, so no old samples reach the next measurement. Process-wide atomic counters track how many
 * of these objects exist and their peak.
 */
#include "pipeline/nodes/ActorProfilePipeline.h"

#include "core/Log.h"
#include "pipeline/nodes/CopyInputImagesNode.h"
#include "pipeline/nodes/MocapPipeline.h"
#include "pipeline/nodes/ProfileCollectNode.h"
#include "pipeline/nodes/SequenceNode.h"
#include "pipeline/nodes/WarmupNode.h"
#include "pipeline/records/PipelineContext.h"

#include <atomic>
#include <exception>
#include <utility>

namespace quorvel {

namespace {

std::atomic<int> g_pipelines{0};
std::atomic<int> g_most_pipelines{0};

}  // namespace

ActorProfilePipeline::ActorProfilePipeline(const std::shared_ptr<const AppConfig>& config,
                                           std::uint64_t needed_samples) {
  // Counted before the build, so a pipeline still being built is part of the peak, and one whose
  // build failed counts until it is destroyed.
  const int now = g_pipelines.fetch_add(1) + 1;
  int most = g_most_pipelines.load();
  // A failed exchange reloads `most`, so the loop ends once the peak is stored or another thread
  // has stored one at least as high.
  while (now > most && !g_most_pipelines.compare_exchange_weak(most, now)) {
  }
  try {
    Build(*config, needed_samples);
    // Reached only when Build has finished, so Step never runs a partly wired graph.
    built_ = true;
  } catch (const MissingModelError& error) {
    // What the user must do, in plain words.
    build_error_ = error.what();
    LogLine(kLogWarning) << build_error_;
  } catch (const std::exception& error) {
    build_error_ = std::string("cannot build the actor measuring pipeline: ") + error.what() +
                   " (device " + config->pipeline_config.inference_device + ")";
    LogLine(kLogWarning) << build_error_;
  }
}

// Members go in reverse order: the session, the states, then the nodes they point to.
ActorProfilePipeline::~ActorProfilePipeline() { g_pipelines.fetch_sub(1); }

int ActorProfilePipeline::MostAtOnce() { return g_most_pipelines.load(); }

// Restarts from the pipelines alive now, not from 0, as they still count towards the next peak.
void ActorProfilePipeline::ResetMostAtOnce() { g_most_pipelines.store(g_pipelines.load()); }

void ActorProfilePipeline::Build(const AppConfig& config, std::uint64_t needed_samples) {
  // Measuring needs the body only, and one actor.
  const InputStages stages =
      BuildInputStages(nodes_, config.pipeline_config, false, kInputImages, 1);
  auto warmup = std::make_unique<WarmupNode>(stages.detector, stages.estimator);
  PipeNode* warmup_node = warmup.get();
  nodes_.push_back(std::move(warmup));
  auto collect = std::make_unique<ProfileCollectNode>(needed_samples);
  collect_ = collect.get();
  nodes_.push_back(std::move(collect));

  Pipeline::StateBuilder(pipeline_, kWarmup).Add(stages.copy).Add(warmup_node).Always(kCollecting);
  Pipeline::StateBuilder(pipeline_, kCollecting)
      .Add(stages.main)
      .Add(collect_)
      .To(kMeasured)
      .When([](const PipelineContext& context) {
        return static_cast<const ProfileSessionState*>(context.session)->measured.has_value();
      });
  Pipeline::StateBuilder(pipeline_, kMeasured).Add(stages.copy);
}

FrameContext ActorProfilePipeline::Step(const FrameSet& frame_set) {
  FrameContext frame;
  frame.ts_ms = frame_set.ts_ms;
  for (const CameraData& camera : frame_set.cameras) frame.camera_ids.push_back(camera.id_path);
  // An unbuilt pipeline still returns the time and camera ids.
  if (!built_) return frame;
  PipelineContext context;
  context.frame_set = &frame_set;
  context.frame = &frame;
  context.session = &session_;
  pipeline_.RunState(context);
  return frame;
}

std::optional<ActorProfile> ActorProfilePipeline::TakeMeasuredProfile() {
  if (State() != kMeasured) return std::nullopt;
  std::optional<ActorProfile> profile = std::move(session_.measured);
  // Moving from an optional leaves it engaged, so without this reset the collecting state would
  // see a profile at once and count as measured again.
  session_.measured.reset();
  pipeline_.SetState(kCollecting);
  collect_->Reset();
  return profile;
}

void ActorProfilePipeline::Restart() {
  // The collecting node is null if the build failed before creating it.
  if (collect_ != nullptr) collect_->Reset();
  session_.measured.reset();
  if (State() == kMeasured) pipeline_.SetState(kCollecting);
}

}  // namespace quorvel
