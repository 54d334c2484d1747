#include "pipeline/nodes/StreamingFitNode.h"

#include "core/Log.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "pipeline/perception/FitKeypoints.h"
#include "pipeline/perception/KeypointFitOptions.h"
#include "pipeline/records/PipelineContext.h"

#include <opencv2/core/mat.hpp>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// Frame times needed before the rate is measured and a stream opened.
constexpr std::size_t kRateFrames = 10;
// Frame times kept for the measurement.
constexpr std::size_t kMaxRateFrames = 30;
// Relative rate change that reopens the stream.
constexpr double kRateTolerance = 0.15;

// One frame pushed into the stream and not yet returned, with what travels with it.
struct PendingFrame {
  std::int64_t ts_ms = 0;
  std::vector<cv::Mat> images;  // lane 0 only
  std::vector<ReconstructedHands> hands;
  Keypoints2DFrame keypoints2d;  // lane 0 only
};

// The person of camera `camera` that belongs to `lane`: the first person without labels,
// else the last labelled with the lane among the labelled persons; -1 for none.
int PersonForLane(const Keypoints2DFrame& keypoints, std::size_t camera, std::size_t lane) {
  const std::size_t persons = keypoints.body[camera].size();
  if (keypoints.actors.empty()) return persons > 0 ? 0 : -1;
  if (camera >= keypoints.actors.size()) return -1;
  const std::vector<std::int32_t>& labels = keypoints.actors[camera];
  int chosen = -1;
  for (std::size_t p = 0; p < std::min(persons, labels.size()); ++p) {
    if (labels[p] >= 0 && static_cast<std::size_t>(labels[p]) == lane) {
      chosen = static_cast<int>(p);
    }
  }
  return chosen;
}

TrajectoryFitter::FrameInput MakeFrameInput(const PipelineContext& context, ActorLane& lane) {
  TrajectoryFitter::FrameInput input;
  const Keypoints2DFrame& keypoints = context.frame->keypoints2d;
  const std::size_t cameras = context.frame_set->cameras.size();
  input.observations.assign(cameras,
                            std::vector<TrajectoryFitter::Observation>(kBodyKeypointCount));
  for (std::size_t c = 0; c < cameras && c < keypoints.body.size(); ++c) {
    const int person = PersonForLane(keypoints, c, context.lane);
    if (person < 0) continue;
    const std::vector<Keypoint2D>& body = keypoints.body[c][static_cast<std::size_t>(person)];
    for (std::size_t k = 0; k < kBodyKeypointCount && k < body.size(); ++k) {
      input.observations[c][k] = {body[k].x, body[k].y, body[k].score};
    }
  }
  input.positions.assign(kBodyKeypointCount, Keypoint3D{});
  if (!lane.body.empty()) {
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
      if (lane.body.front().slots[k].valid) input.positions[k] = lane.body.front().slots[k];
    }
  }
  return input;
}

void EmptyAndStop(PipelineContext& context, ActorLane& lane) {
  lane.body.clear();
  lane.hands.clear();
  context.stop = true;
}

}  // namespace

double MeasureFrameRate(const std::deque<std::int64_t>& times_ms) {
  if (times_ms.size() < 2 || times_ms.back() <= times_ms.front()) return 30.0;
  return static_cast<double>(times_ms.size() - 1) * 1000.0 /
         static_cast<double>(times_ms.back() - times_ms.front());
}

struct StreamingFitNode::State {
  StreamingFitConfig settings;
  std::optional<TrajectoryFitter::Stream> stream;
  std::deque<PendingFrame> pending;
  std::deque<std::int64_t> times_ms;
  double rate_fps = 0.0;

  void Open(const std::vector<CameraData>& cameras, double rate_fps_in) {
    rate_fps = rate_fps_in;
    pending.clear();
    TrajectoryFitter::Problem problem;
    problem.keypoint_count = kBodyKeypointCount;
    for (const CameraData& camera : cameras) problem.cameras.push_back(CameraProjection(camera));
    // The offline body fit's per-keypoint terms (accelerations at 30 fps, face and feet
    // trusted less, the feet kept above the floor), scaled to the measured rate; the live fit
    // ties no left and right bones together.
    const double scale = rate_fps > 0.0 ? (30.0 / rate_fps) * (30.0 / rate_fps) : 1.0;
    AddBodyFitTerms(KeypointFitOptions{}, scale, problem);
    problem.symmetric_bones.clear();

    TrajectoryFitter::Options options;
    options.iterations = 15;
    options.tolerance = 0.0001;
    options.sigma_px = settings.sigma_px;
    options.min_score = settings.min_score;
    options.cauchy_scale = settings.cauchy_scale;
    options.acc_cauchy_scale = 0.0;
    options.sigma_bone_m = 0.01;
    options.sigma_floor_m = 0.005;
    options.sigma_contact_step_m = 0.003;
    options.fit_bone_lengths = true;
    options.window = {.frames = 1200, .overlap = 60};
    options.threads = 4;
    options.streaming = {.enabled = true,
                         .lag = settings.lag,
                         .history = settings.history,
                         .stride = 1,
                         .iterations = settings.iterations};
    options.initial_lambda = 0.01;
    stream.emplace(problem, options);
  }
};

StreamingFitNode::StreamingFitNode(const StreamingFitConfig& settings)
    : state_(std::make_unique<State>()) {
  state_->settings = settings;
}

StreamingFitNode::~StreamingFitNode() = default;

void StreamingFitNode::Process(PipelineContext& context) {
  State& s = *state_;
  if (!s.settings.enabled) return;
  const std::vector<CameraData>& cameras = context.frame_set->cameras;
  if (cameras.empty()) return;
  ActorLane& lane = context.Lane();

  s.times_ms.push_back(context.frame->ts_ms);
  if (s.times_ms.size() > kMaxRateFrames) s.times_ms.pop_front();

  if (s.stream && s.times_ms.size() >= kRateFrames) {
    const double measured = MeasureFrameRate(s.times_ms);
    if (std::abs(measured / s.rate_fps - 1.0) > kRateTolerance) {
      LogLine(kLogInfo) << "[StreamingFit] frame rate moved from " << s.rate_fps
                        << " fps; measuring again";
      s.stream.reset();
      s.times_ms.erase(s.times_ms.begin(), s.times_ms.end() - 1);
    }
  }
  if (!s.stream) {
    if (s.times_ms.size() < kRateFrames) {
      EmptyAndStop(context, lane);
      return;
    }
    s.Open(cameras, MeasureFrameRate(s.times_ms));
  }

  TrajectoryFitter::FrameInput input = MakeFrameInput(context, lane);
  PendingFrame pending;
  pending.ts_ms = lane.ts_ms;
  pending.hands = lane.hands;
  if (context.lane == 0) {
    pending.images = context.frame->images;
    pending.keypoints2d = context.frame->keypoints2d;
  }
  s.pending.push_back(std::move(pending));

  std::vector<TrajectoryFitter::FrameOutput> fitted = s.stream->Push(std::move(input));
  if (fitted.empty()) {
    EmptyAndStop(context, lane);
    return;
  }

  PendingFrame oldest = std::move(s.pending.front());
  s.pending.pop_front();
  ReconstructedBody body;
  body.confidences.fill(1.0f);
  bool any_valid = false;
  const std::vector<Keypoint3D>& positions = fitted.front().positions;
  for (std::size_t k = 0; k < kBodyKeypointCount && k < positions.size(); ++k) {
    if (!positions[k].valid) continue;
    body.slots[k] = positions[k];
    any_valid = true;
  }
  lane.body.clear();
  // A fitted frame without any slot means the actor was not there: the lane gets no body, so
  // it is not solved and the controller can see the actor lost.
  if (any_valid) lane.body.push_back(body);
  lane.ts_ms = oldest.ts_ms;
  lane.hands = std::move(oldest.hands);
  if (context.lane == 0) {
    context.frame->images = std::move(oldest.images);
    context.frame->delayed_keypoints2d = std::move(oldest.keypoints2d);
  }
}

}  // namespace quorvel
