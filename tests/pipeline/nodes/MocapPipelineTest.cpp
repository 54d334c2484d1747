// The whole live graph: the pipeline's build, its phases and lane answers, and known truth
// from studio camera images (the test networks) through detection, reconstruction, the
// streaming fit, the standing calibration and the solve.
#include "core/ActorProfile.h"
#include "pipeline/nodes/MocapPipeline.h"
#include "pipeline/nodes/ReconstructNode.h"
#include "pipeline/solve/ActorModel.h"
#include "pipeline/solve/HandRigPair.h"
#include "pipeline/solve/HandShape.h"
#include "pipeline/solve/PoseHandShape.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/StudioImages.h"
#include "support/SyntheticPeople.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Puts the test networks on the CPU with the hands off, so that the streaming fit is the one
// setting in which two configurations from here differ.
std::shared_ptr<const AppConfig> TestConfig(bool fit) {
  auto config = std::make_shared<AppConfig>();
  config->pipeline_config.rtm_det_path = testing::TestModelFolder("detector");
  config->pipeline_config.rtm_pose_path = testing::TestModelFolder("pose-feet");
  config->pipeline_config.inference_device = "cpu";
  config->pipeline_config.hand_pipeline_enabled = false;
  config->pipeline_config.streaming_fit.enabled = fit;
  return config;
}

// An empty folder means the working test model, so a case names just the folder it breaks.
struct ModelFolderCase {
  std::string label;
  std::string detector;  // "" the test detector
  std::string pose;      // "" the test pose model
  std::string error;     // "" none
};

void PrintTo(const ModelFolderCase& c, std::ostream* os) { *os << c.label; }

class ModelFolderTest : public ::testing::TestWithParam<ModelFolderCase> {};

// A model folder that is not there, or holds no exported model, is named in plain words, the
// first one missing first; the folder setting is shown as the user wrote it.
TEST_P(ModelFolderTest, AMissingModelIsNamedInPlainWords) {
  const ModelFolderCase& c = GetParam();
  PipelineConfig config;
  config.rtm_det_path = c.detector.empty() ? testing::TestModelFolder("detector") : c.detector;
  config.rtm_pose_path = c.pose.empty() ? testing::TestModelFolder("pose-feet") : c.pose;
  // Stays empty when the check returns without throwing, which is what BothThere expects. Just
  // MissingModelError is caught, so another kind of exception fails the test instead of being
  // compared as text.
  std::string error;
  try {
    CheckModelFolders(config);
  } catch (const MissingModelError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Folders,
    ModelFolderTest,
    ::testing::Values(
        ModelFolderCase{"BothThere", "", "", ""},
        ModelFolderCase{"NoDetectorBesideTheExecutable",
                        "models/rtmdet-nano-missing",
                        "",
                        "No detector model in models/rtmdet-nano-missing: put an exported model "
                        "folder there"},
        ModelFolderCase{"NoPoseModel",
                        "",
                        "/nonexistent/rtmw",
                        "No pose model in /nonexistent/rtmw: put an exported model folder there"},
        ModelFolderCase{"AFolderWithoutTheModelFile",
                        "/tmp",
                        "",
                        "No detector model in /tmp: put an exported model folder there"},
        ModelFolderCase{"BothMissingNamesTheDetectorFirst",
                        "/nonexistent/a",
                        "/nonexistent/b",
                        "No detector model in /nonexistent/a: put an exported model folder there"}),
    testing::CaseLabel());

// A failed build does not throw out of the constructor. The pipeline stays usable as an object: it
// keeps the message, remains in its first phase, and Step answers with the time but no phase,
// camera ids or lanes.
TEST(MocapPipelineTest, MissingModelFolderLeavesAnInertPipelineWithTheBuildError) {
  auto config = std::make_shared<AppConfig>();
  config->pipeline_config.rtm_det_path = "/nonexistent/detector";
  config->pipeline_config.rtm_pose_path = "/nonexistent/pose";
  config->pipeline_config.inference_device = "cpu";
  // Has to exist before the pipeline, because the warning is logged while the constructor runs.
  testing::LogCapture log;
  MocapPipeline pipeline(config, kInputImages, {});
  EXPECT_FALSE(pipeline.Built());
  const std::string& error = pipeline.BuildError();
  // In plain words: what is missing and what to do, without the inference library's text.
  EXPECT_EQ(error,
            "No detector model in /nonexistent/detector: put an exported model folder there");
  EXPECT_EQ(log.Count("warning|" + error), 1) << log.Text();
  EXPECT_EQ(pipeline.PhaseName(), "preparation");
  FrameSet set;
  set.ts_ms = 77;
  // Two cameras are given so that the empty camera_ids below come from the inert step and not from
  // an empty frame set.
  set.cameras.resize(2);
  const FrameContext frame = pipeline.Step(set, {});
  EXPECT_EQ(frame.ts_ms, 77);
  EXPECT_TRUE(frame.phase.empty());
  EXPECT_TRUE(frame.camera_ids.empty());
  EXPECT_TRUE(frame.lanes.empty());
}

// A keypoint replay without keypoints in its frame sets: the load stops every step, and the
// lanes still get one record per lane from their sessions.
TEST(MocapPipelineTest, ReplayPipelineAnswersPerLaneAndFillsStoppedFrames) {
  auto config = std::make_shared<AppConfig>();
  config->pipeline_config.hand_pose.left = "fist";
  // An empty list of lane options still makes one lane, and that lane takes its hand pose from the
  // configuration.
  MocapPipeline empty(config, kInputKeypoints, {});
  ASSERT_TRUE(empty.Built()) << empty.BuildError();
  EXPECT_EQ(empty.LaneCount(), 1u);
  EXPECT_EQ(empty.LaneHandPose(0).left, "fist") << "the configuration's default lane";

  MocapPipeline pipeline(config, kInputKeypoints, {ActorLaneOptions{}, ActorLaneOptions{}});
  ASSERT_TRUE(pipeline.Built());
  // Lane 7 is out of range for two lanes. Reading it gives a default setting, writing to it
  // changes nothing, and the optional answers further down are empty, so callers need no range
  // check of their own.
  const HandPoseSetting& outside = pipeline.LaneHandPose(7);
  EXPECT_EQ(outside, HandPoseSetting{});
  EXPECT_EQ(outside.transition_s, 0.2);
  pipeline.SetLaneHandPose(7, {.left = "open"});  // ignored
  pipeline.SetLaneHandPose(1, {.left = "grip", .right = "point", .transition_s = 0.5});
  EXPECT_EQ(pipeline.LaneHandPose(1).right, "point");
  EXPECT_FALSE(pipeline.LaneRetargeting(9).has_value());
  EXPECT_FALSE(pipeline.LaneProfileCheck(9).has_value());

  FrameSet set;
  set.cameras.resize(2);
  set.cameras[0].id_path = "cam-a";
  set.cameras[1].id_path = "cam-b";
  for (int step = 0; step < 3; ++step) {
    set.ts_ms = 1000 + step;
    // One model pointer per lane, in lane order. Null stands for a lane without a model, which
    // still gets its record.
    const FrameContext frame = pipeline.Step(set, {nullptr, nullptr});
    // The first step reports the phase the pipeline was built in; the change to calibration shows
    // from the second step on.
    EXPECT_EQ(frame.phase, step == 0 ? "preparation" : "calibration");
    EXPECT_EQ(frame.ts_ms, set.ts_ms);
    EXPECT_EQ(frame.camera_ids, (std::vector<std::string>{"cam-a", "cam-b"}));
    ASSERT_EQ(frame.lanes.size(), 2u);
    for (const ActorLane& lane : frame.lanes) {
      EXPECT_EQ(lane.status, ActorLane::kEmpty);
      EXPECT_EQ(lane.ts_ms, set.ts_ms);
    }
    std::vector<std::string_view> stages;
    for (const StageTiming& timing : frame.timings) stages.push_back(timing.stage);
    if (step > 0) {
      ASSERT_FALSE(stages.empty());
      EXPECT_EQ(stages.front(), "copy");
    }
  }
}

// Makes a new object per call, so two calls with the same length give equal content at different
// addresses. The length is stored as a float, 0.30 becoming about 0.30000001, hence the tolerance
// of 1e-6 in the checks.
std::shared_ptr<const ActorProfile> Profile(double upper_arm_m) {
  auto profile = std::make_shared<ActorProfile>();
  profile->bone_lengths_m["left_upper_arm"] = static_cast<float>(upper_arm_m);
  return profile;
}

// The tracker learns a lane's profile once per profile object: the same object again is not
// handed over a second time, another object (even with equal content) is.
TEST(MocapPipelineTest, EachProfileObjectReachesTheTrackerOnce) {
  MocapPipeline pipeline(std::make_shared<AppConfig>(), kInputKeypoints, {ActorLaneOptions{}});
  ASSERT_TRUE(pipeline.Built());
  ActorTracker& tracker = pipeline.Reconstruct()->Tracker();
  // Asks the tracker anew at each call, so it shows the state after the latest step. A bone
  // without a profile length reads as 0.0, which matches none of the lengths expected below.
  const auto upper_arm = [&] { return tracker.Lanes()[0].profile_bones[0].value_or(0.0); };
  ActorModel model("actor", "Actor", nullptr);
  model.profile = Profile(0.30);
  FrameSet set;
  pipeline.Step(set, {&model});
  EXPECT_NEAR(upper_arm(), 0.30, 1e-6);
  tracker.SetLaneBones(0, *Profile(0.25));  // stands for what a second hand-over would undo
  pipeline.Step(set, {&model});
  EXPECT_NEAR(upper_arm(), 0.25, 1e-6) << "the same profile object is not handed over again";
  // The same length as at first but in a new object: 0.30 replaces the 0.25 written by hand, so it
  // is the object's identity that counts and not its content.
  model.profile = Profile(0.30);
  pipeline.Step(set, {&model});
  EXPECT_NEAR(upper_arm(), 0.30, 1e-6) << "a new profile object is";
  pipeline.Step(set, {nullptr});
  EXPECT_NEAR(upper_arm(), 0.30, 1e-6) << "a lane without a model keeps its profile";
}

// The truth of body slot k as the conversion forms the head, neck and hip centre.
Eigen::Vector3d TrueSlot(const testing::PersonTruth& truth, std::size_t k) {
  const auto& b = truth.body;
  // Needed by two slots: it is the answer for the neck and the lower end of the line on which the
  // head is placed.
  const Eigen::Vector3d neck = (b[kLeftShoulder] + b[kRightShoulder]) / 2.0;
  if (k == kNeck) return neck;
  if (k == kHipCentre) return (b[kLeftHip] + b[kRightHip]) / 2.0;
  if (k == kHead) {
    const Eigen::Vector3d ears = (b[kLeftEar] + b[kRightEar]) / 2.0;
    // Goes on from the ears, away from the neck, by 0.8 of the neck-to-ear distance. With the neck
    // at a height of 1.4 and the ears at 1.6 the head lies at 1.6 + 0.8 * 0.2 = 1.76.
    return ears + 0.8 * (ears - neck);
  }
  return b[k];
}

// The angle between two directions, from 0 to 180 degrees. The inputs need not be unit vectors, as
// both arguments of atan2 scale alike: (1, 0, 0) and (0, 2, 0) give atan2(2, 0), which is 90.
// Unlike acos of a normalised dot product it stays accurate near 0 and 180. A zero vector gives 0.
double AngleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::atan2(a.cross(b).norm(), a.dot(b)) * 180.0 / EIGEN_PI;
}

struct GraphCase {
  const char* label;
  int cameras;
  // Turns on the streaming fit, with which the lane describes an earlier frame than the one just
  // stepped.
  bool fit;
  int leave_frame = -1;  // the person's first frame out of the room; -1: stays
  bool repeat = false;   // run the frame sets twice and compare the lanes
};

void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.label; }

// The person stands for frames 0 to 59 and walks in the 40 that remain; the calibration has to
// finish within the standing part.
constexpr int kStillFrames = 60;
constexpr int kFrames = 100;
// The lane's body is published after the solve's one-euro filters and bone-length hold, whose
// smoothing trails a walking person by a few millimetres more than the reconstruction alone.
constexpr double kBodyBoundMm = 25.0;

struct GraphRun {
  // One entry per studio frame, so the index is the frame number.
  std::vector<FrameContext> frames;
  int calibrated_at = -1;  // the step whose lane record first showed the calibration done
};

// Draws the studio's frames one by one and steps them through a pipeline built here, so two calls
// share no pipeline state and can be compared. The checks are EXPECT ones because gtest's ASSERT
// macros return without a value, which does not compile in a function that returns a GraphRun.
GraphRun RunGraph(const GraphCase& c,
                  const testing::SyntheticStudio& studio,
                  const ActorModel& model) {
  const testing::StudioImages images(studio);
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  MocapPipeline pipeline(TestConfig(c.fit), kInputImages, {ActorLaneOptions{}});
  EXPECT_TRUE(pipeline.Built()) << pipeline.BuildError();
  GraphRun run;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const testing::StudioFrame truth = studio.Frame(f);
    testing::StudioImageFrame drawn = images.Draw(truth);
    // The message after the check is built only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(drawn.problems.empty()) << drawn.problems.front();
    FrameSet set;
    set.ts_ms = truth.time_ms;
    set.images = std::move(drawn.images);
    set.cameras = cameras;
    run.frames.push_back(pipeline.Step(set, {&model}));
    // Asked after the step, so f is the step that completed the calibration; the test on a
    // negative value keeps the first such step.
    if (run.calibrated_at < 0 && pipeline.LaneRetargeting(0)) run.calibrated_at = f;
  }
  return run;
}

class WholeGraphTest : public ::testing::TestWithParam<GraphCase> {};

// Runs the graph once and then walks through its frames in three stretches: up to the calibration
// just phase and status are checked, after it the 3D body and the limb directions are measured
// against the truth, and once the person has left the lane must empty. The errors are gathered
// over the whole run and judged at the end, so a single poor frame does not fail the test.
TEST_P(WholeGraphTest, StandingActorCalibratesAndWalksWithinTheBounds) {
  const GraphCase& c = GetParam();
  const testing::SyntheticStudio studio = testing::StudioBuilder()
                                              .Cameras(c.cameras)
                                              .Frames(kFrames)
                                              .Seed(3)
                                              .AddPerson({.start_m = {-0.4, -0.2},
                                                          .end_m = {0.4, 0.2},
                                                          .clip_frame = 100,
                                                          .leave_frame = c.leave_frame,
                                                          .still_frames = kStillFrames})
                                              .Build();
  const ActorModel model(
      "actor", "Actor", std::make_shared<const Skeleton>(testing::SyntheticRig().Build()));
  const GraphRun run = RunGraph(c, studio, model);
  // Frame 0 is excluded because it must still report preparation, and from frame 60 on the person
  // no longer stands.
  ASSERT_GE(run.calibrated_at, 1) << "the actor calibrates while standing";
  ASSERT_LT(run.calibrated_at, kStillFrames);
  // Leads from a lane's time back to the studio frame it describes. With the fit on that frame
  // lies before f, so the truth has to be found by the lane's ts_ms and not by the loop's index.
  std::map<std::int64_t, int> frame_of_time;
  for (int f = 0; f < kFrames; ++f) frame_of_time[testing::SyntheticStudio::FrameTimeMs(f)] = f;

  std::vector<double> limb_errors;
  double body_sum_m = 0.0;
  int body_count = 0;
  // The same slots are summed twice, above against the truth at the lane's time and here against
  // the truth of frame f; the gap between the two shows the lag.
  double current_sum_m = 0.0;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const FrameContext& frame = run.frames[static_cast<std::size_t>(f)];
    ASSERT_EQ(frame.lanes.size(), 1u);
    const ActorLane& lane = frame.lanes[0];
    if (f == 0) {
      EXPECT_EQ(frame.phase, "preparation");
      continue;
    }
    // The step that completes the calibration still belongs to it: when calibrated_at is 20, frame
    // 20 reports calibration and frame 21 is the first to report capturing.
    EXPECT_EQ(frame.phase, f <= run.calibrated_at ? "calibration" : "capturing");
    if (f == run.calibrated_at) {
      EXPECT_EQ(lane.status, ActorLane::kCalibrating) << "completing shows 1 in its own step";
    }
    if (f <= run.calibrated_at) continue;
    // Once the person has left, the lane has no pose from the fit's lag on, so the controller
    // can mark the actor lost.
    const int lag = c.fit ? static_cast<int>(StreamingFitConfig{}.lag) : 0;
    // With the fit on, the lane may go on answering for frames before the exit until the lag has
    // passed. For an exit at 88 and a lag of L, the empty lane is required from frame 88 + L; with
    // the fit off the lag is 0 and it is required from 88.
    if (c.leave_frame >= 0 && f >= c.leave_frame + lag) {
      EXPECT_FALSE(lane.pose.has_value());
      EXPECT_TRUE(lane.body.empty());
      continue;
    }
    // Between the exit and the end of the lag nothing is checked. With the fit off this line is
    // not reached for such a frame, as the branch above has already taken it.
    if (c.leave_frame >= 0 && f >= c.leave_frame) continue;
    EXPECT_EQ(lane.status, ActorLane::kPosed);
    ASSERT_TRUE(lane.pose.has_value());
    ASSERT_EQ(lane.body.size(), 1u);
    // Must come before the lookup: operator[] on a map inserts 0 for an unknown time, and the body
    // would then be measured against frame 0 without notice.
    ASSERT_TRUE(frame_of_time.contains(lane.ts_ms));
    const int source = frame_of_time[lane.ts_ms];
    // Both frames are kept in named variables because the references below point into them; taken
    // from a temporary they would dangle.
    const testing::StudioFrame source_frame = studio.Frame(source);
    const testing::StudioFrame current_frame = studio.Frame(f);
    const testing::PersonTruth& truth = source_frame.truth.front();
    const testing::PersonTruth& now = current_frame.truth.front();
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
      const Keypoint3D& p = lane.body.front().slots[k];
      // Slots that are not valid carry no position to compare. The head, neck and hip centre are
      // made from other keypoints and left out of the mean; the range test relies on these three
      // being neighbours in the slot order.
      if (!p.valid || (k >= kHead && k <= kHipCentre)) continue;
      body_sum_m += (Eigen::Vector3d(p.x, p.y, p.z) - TrueSlot(truth, k)).norm();
      current_sum_m += (Eigen::Vector3d(p.x, p.y, p.z) - TrueSlot(now, k)).norm();
      ++body_count;
    }
    SkeletonPose pose = *lane.pose;
    const Skeleton& skeleton = *model.skeleton;
    // Goes from the standard id to the rig's own joint name, from there to its index, and then to
    // the position. An id the rig does not map makes at() throw instead of yielding some other
    // joint.
    const auto joint = [&](int id) {
      return pose.GlobalPosition(skeleton.JointIndex(skeleton.StandardNames().at(id)));
    };
    // Standard joint ids: 7 to 9 and 11 to 13 the arms, 14 to 16 and 18 to 20 the legs.
    const auto segment = [&](std::size_t a, std::size_t b) {
      // The explicit Vector3d forces the difference to be worked out here. Returned as it is,
      // Eigen's expression would refer to the two temporaries from TrueSlot after they are gone.
      return Eigen::Vector3d(TrueSlot(truth, b) - TrueSlot(truth, a));
    };
    // Compares directions, so a rig whose bones are longer or shorter than the person's is not
    // punished for it. Two segments per limb give eight angles per measured frame.
    limb_errors.push_back(AngleDeg(joint(15) - joint(14), segment(kLeftHip, kLeftKnee)));
    limb_errors.push_back(AngleDeg(joint(16) - joint(15), segment(kLeftKnee, kLeftAnkle)));
    limb_errors.push_back(AngleDeg(joint(19) - joint(18), segment(kRightHip, kRightKnee)));
    limb_errors.push_back(AngleDeg(joint(20) - joint(19), segment(kRightKnee, kRightAnkle)));
    limb_errors.push_back(AngleDeg(joint(8) - joint(7), segment(kLeftShoulder, kLeftElbow)));
    limb_errors.push_back(AngleDeg(joint(9) - joint(8), segment(kLeftElbow, kLeftWrist)));
    limb_errors.push_back(AngleDeg(joint(12) - joint(11), segment(kRightShoulder, kRightElbow)));
    limb_errors.push_back(AngleDeg(joint(13) - joint(12), segment(kRightElbow, kRightWrist)));
  }
  // Guards the arithmetic below: without a measured slot the means would divide by zero, and
  // without an angle the index of the median would lie outside the list.
  ASSERT_GT(body_count, 0);
  ASSERT_FALSE(limb_errors.empty());
  std::sort(limb_errors.begin(), limb_errors.end());
  const double body_mm = 1000.0 * body_sum_m / body_count;
  const double current_mm = 1000.0 * current_sum_m / body_count;
  // Reads the quantiles straight from the sorted list by whole-number index. For 200 angles, from
  // 25 frames, the median is entry 100 and the p95 entry 190; both indices stay below the size for
  // a list that is not empty.
  const double median = limb_errors[limb_errors.size() / 2];
  const double p95 = limb_errors[limb_errors.size() * 95 / 100];
  std::cout << c.label << ": calibrated at frame " << run.calibrated_at << ", 3D body " << body_mm
            << " mm at the lane's time (" << current_mm
            << " mm at the current frame), limb directions median " << median << " deg, p95 " << p95
            << " deg\n";
  EXPECT_LE(body_mm, kBodyBoundMm);
  // Against the current frame the lagged body misses while the person walks.
  if (c.fit) {
    // Shows that the choice of truth matters: were this error within the bound too, a body
    // compared with the wrong frame would pass unnoticed.
    EXPECT_GT(current_mm, kBodyBoundMm) << "the lane's time lags the frame";
  }
  EXPECT_LE(median, 15.0);
  ::testing::Test::RecordProperty("body_mm", std::to_string(body_mm));
  ::testing::Test::RecordProperty("limb_median_deg", std::to_string(median));
  ::testing::Test::RecordProperty("limb_p95_deg", std::to_string(p95));

  if (!c.repeat) return;
  // The same frame sets again give the same lanes, bit for bit.
  const GraphRun again = RunGraph(c, studio, model);
  // The loops below index both runs together, so a difference in length has to end the test first,
  // here and for the lanes and bodies inside.
  ASSERT_EQ(again.frames.size(), run.frames.size());
  for (std::size_t f = 0; f < run.frames.size(); ++f) {
    const std::vector<ActorLane>& a = run.frames[f].lanes;
    const std::vector<ActorLane>& b = again.frames[f].lanes;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].status, b[i].status);
      EXPECT_EQ(a[i].ts_ms, b[i].ts_ms);
      ASSERT_EQ(a[i].body.size(), b[i].body.size());
      for (std::size_t n = 0; n < a[i].body.size(); ++n) {
        for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
          EXPECT_EQ(a[i].body[n].slots[k].x, b[i].body[n].slots[k].x) << "frame " << f;
          EXPECT_EQ(a[i].body[n].slots[k].z, b[i].body[n].slots[k].z) << "frame " << f;
        }
      }
      // Either both runs have a pose or neither has, so testing one of them is enough before both
      // are read.
      ASSERT_EQ(a[i].pose.has_value(), b[i].pose.has_value());
      if (!a[i].pose) continue;
      for (std::int32_t j = 0; j < static_cast<std::int32_t>(model.skeleton->JointCount()); ++j) {
        // Compares the four numbers themselves. A quaternion and its negative mean the same
        // rotation but would count as a difference here.
        EXPECT_EQ(a[i].pose->LocalRotation(j).coeffs(), b[i].pose->LocalRotation(j).coeffs());
      }
    }
  }
}

// Two capture actors and one person in view: the second lane never calibrates, so the
// pipeline never reaches "capturing" although the first lane is ready.
TEST(WholeGraphTest, TwoActorsWithOnePersonInViewStayInCalibration) {
  const testing::SyntheticStudio studio = testing::StudioBuilder()
                                              .Cameras(2)
                                              .Frames(kStillFrames)
                                              .Seed(3)
                                              .AddPerson({.start_m = {-0.4, -0.2},
                                                          .end_m = {0.4, 0.2},
                                                          .clip_frame = 100,
                                                          .still_frames = kStillFrames})
                                              .Build();
  const testing::StudioImages images(studio);
  const ActorModel model(
      "actor", "Actor", std::make_shared<const Skeleton>(testing::SyntheticRig().Build()));
  MocapPipeline pipeline(TestConfig(false), kInputImages, {ActorLaneOptions{}, ActorLaneOptions{}});
  ASSERT_TRUE(pipeline.Built()) << pipeline.BuildError();
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  for (int f = 0; f < studio.FrameCount(); ++f) {
    FrameSet set;
    set.ts_ms = studio.Frame(f).time_ms;
    set.images = images.Draw(studio.Frame(f)).images;
    set.cameras = cameras;
    const FrameContext frame = pipeline.Step(set, {&model, &model});
    // Checked in each step, because a phase that reached capturing and fell back again would not
    // show in the check after the loop.
    EXPECT_NE(frame.phase, "capturing") << "frame " << f;
    ASSERT_EQ(frame.lanes.size(), 2u);
    EXPECT_EQ(frame.lanes[1].status, ActorLane::kEmpty);
  }
  // With lane 0 calibrated by the end, lane 1 is what holds the phase back.
  EXPECT_TRUE(pipeline.LaneRetargeting(0).has_value());
  EXPECT_FALSE(pipeline.LaneRetargeting(1).has_value());
  EXPECT_EQ(pipeline.PhaseName(), "calibration");
}

// A 2D keypoint replay with hands: the hand blocks reach the lane, and a hand pose set on the
// lane turns that hand's fingers into the preset over the transition time.
TEST(WholeGraphTest, ReplayedHandsReachTheLaneAndTheHandPoseBlendsToThePreset) {
  constexpr int kReplayFrames = 80;
  // The person stands for the whole replay, so changes in the fingers are not mixed with walking.
  const testing::SyntheticStudio studio = testing::StudioBuilder()
                                              .Cameras(2)
                                              .Frames(kReplayFrames)
                                              .Seed(3)
                                              .AddPerson({.start_m = {-0.4, -0.2},
                                                          .end_m = {0.4, 0.2},
                                                          .clip_frame = 100,
                                                          .still_frames = kReplayFrames})
                                              .Build();
  // The keypoints arrive with the frame sets, so no model folder or device is set here, just the
  // hand pipeline.
  auto config = std::make_shared<AppConfig>();
  config->pipeline_config.hand_pipeline_enabled = true;
  const ActorModel model(
      "actor", "Actor", std::make_shared<const Skeleton>(testing::SyntheticRig().Build()));
  MocapPipeline pipeline(config, kInputKeypoints, {ActorLaneOptions{}});
  ASSERT_TRUE(pipeline.Built()) << pipeline.BuildError();
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  const HandRigPair rigs(*model.skeleton, 0.2);
  // The rotations the left hand should end in, made directly from the preset and parallel to the
  // rig's joint list, so the lane is compared with values that do not come from its own solve.
  const std::vector<Eigen::Quaterniond> fist =
      PoseHandShape(rigs.hands[0].rig, *FindHandShape("fist"));
  // An empty list would give an error of 0 degrees, and the bound on the held fist would pass
  // without testing a joint.
  ASSERT_FALSE(fist.empty());
  // Takes the worst joint and not a mean, so one finger out of place is enough to fail.
  const auto fist_error_deg = [&](const SkeletonPose& pose) {
    double worst = 0.0;
    for (std::size_t i = 0; i < fist.size(); ++i) {
      const Eigen::Quaterniond& q = pose.LocalRotation(rigs.hands[0].rig.joints[i]);
      worst = std::max(worst, q.angularDistance(fist[i]) * 180.0 / 3.141592653589793);
    }
    return worst;
  };
  int fist_from = -1;
  double tracked_bend_deg = 0.0;  // the right hand's fingers, solved from the replayed hands
  // The reference for the right hand: a finger that is not solved would stay near its rest
  // rotation.
  const SkeletonPose rest(*model.skeleton);
  int calibrated_at = -1;
  int hands_seen = 0;
  double first_blend_error_deg = 0.0;
  for (int f = 0; f < kReplayFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const testing::StudioFrame truth = studio.Frame(f);
    FrameSet set;
    set.ts_ms = truth.time_ms;
    set.cameras = cameras;
    set.keypoints2d = Keypoints2DFrame{};
    set.keypoints2d->body = truth.BodyLists();
    set.keypoints2d->hands = truth.HandLists();
    // Asked before the step, unlike in RunGraph, so what it sees was done by the step before. A
    // calibration completed in step 20 is noticed at f = 21 and recorded as 20, and the fist is
    // then asked for at f = 25.
    if (calibrated_at < 0 && pipeline.LaneRetargeting(0)) calibrated_at = f - 1;
    // A few solved steps with tracked hands, then the left hand is asked for a fist.
    if (fist_from < 0 && calibrated_at >= 0 && f == calibrated_at + 5) {
      fist_from = f;
      // Set before this frame's step, so the same step already takes the first part of the blend.
      // The right hand is set to tracking and keeps following the replayed keypoints.
      pipeline.SetLaneHandPose(0, {.left = "fist", .right = "tracking", .transition_s = 0.2});
    }
    const FrameContext frame = pipeline.Step(set, {&model});
    ASSERT_EQ(frame.lanes.size(), 1u);
    const ActorLane& lane = frame.lanes[0];
    if (!lane.hands.empty()) ++hands_seen;
    if (fist_from < 0 || f < fist_from) continue;
    ASSERT_TRUE(lane.pose.has_value());
    const double error_deg = fist_error_deg(*lane.pose);
    // Keeps the largest bend seen over the joints and the frames since the request.
    for (const int joint : rigs.hands[1].rig.joints) {
      tracked_bend_deg =
          std::max(tracked_bend_deg,
                   lane.pose->LocalRotation(joint).angularDistance(rest.LocalRotation(joint)) *
                       180.0 / 3.141592653589793);
    }
    // The error right after the request; it has to be well above zero, or the hand would have
    // jumped to the preset in one step.
    if (f == fist_from) first_blend_error_deg = error_deg;
    // 0.2 s is six frames at 30 fps; from then on the hand holds the preset.
    if (f >= fist_from + 8) {
      // Two frames later than the six of the transition, which leaves room for rounding in the
      // frame times.
      EXPECT_LT(error_deg, 0.5);
    }
  }
  ASSERT_GE(fist_from, 0) << "the lane calibrated";
  // Makes sure the check on the held fist has run: a request at frame 25 is judged from frame 33
  // to 79, but one at 72 or later would leave no frame to judge.
  ASSERT_LT(fist_from + 8, kReplayFrames);
  EXPECT_GT(hands_seen, kReplayFrames / 2) << "hand blocks reach the lane";
  EXPECT_GT(first_blend_error_deg, 0.5) << "the fist blends in, it does not jump";
  EXPECT_GT(tracked_bend_deg, 10.0) << "the hand solver bends the tracked hand's fingers";
}

// The leaving cases go out at frame 88, 28 frames into the walk, which leaves 12 frames in which
// the lane has to empty. The repeat is asked for in one case with the fit on, since it runs the
// whole graph a second time.
INSTANTIATE_TEST_SUITE_P(Studio,
                         WholeGraphTest,
                         ::testing::Values(GraphCase{"TwoCamerasFitOff", 2, false},
                                           GraphCase{"TwoCamerasFitOn", 2, true, -1, true},
                                           GraphCase{"FourCamerasFitOn", 4, true},
                                           GraphCase{"LeavingFitOff", 2, false, 88},
                                           GraphCase{"LeavingFitOn", 2, true, 88}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
