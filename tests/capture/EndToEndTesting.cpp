#include "EndToEndTesting.h"

#include "platform/camera/CameraClock.h"
#include "platform/fbx/Importer.h"
#include "platform/fbx/Scene.h"
#include "support/CaptureProgress.h"
#include "support/FbxTestSupport.h"
#include "support/StudioImages.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <thread>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

const fbx::AnimCurve* RotationCurve(const fbx::Scene& scene,
                                    const std::string& joint,
                                    const char* component) {
  const fbx::Node* node = fbx::testing::FindNode(scene, joint);
  if (node == nullptr || scene.GetCurrentAnimationStack() == nullptr) return nullptr;
  const fbx::AnimCurveNode* curve_node = node->GetCurveNode(
      fbx::TransformChannel::kRotation, scene.GetCurrentAnimationStack()->GetMember(0));
  return curve_node != nullptr ? curve_node->GetCurve(curve_node->FindChannel(component)) : nullptr;
}

}  // namespace

LiveRecording RecordLive(CaptureProject& setup,
                         int stop_frame,
                         bool images,
                         const std::function<void(int)>& during,
                         const std::function<bool()>& may_end) {
  constexpr double kStandingS = 2.5;
  constexpr int kStandingFrames = 75;
  MocapController& mocap = setup.Mocap();
  mocap.Post(MocapStartCommand{});
  mocap.Post(MocapRecordCommand{.start = true, .keypoints = true, .images = images});
  mocap.Start();
  LiveRecording run;
  bool walking = false;
  std::shared_ptr<const FrameSnapshot> last;
  auto last_fresh = std::chrono::steady_clock::now();
  // However slowly the take runs on a busy machine, it fails only once the capture has not moved
  // (no new frame, state, model or recorded length) for a long while, or once its frames have
  // kept coming for minutes without the take reaching its end (a REC that never starts).
  const bool ended = StepsWhileMoving(
      [&] {
        const auto state = mocap.Recording();
        if (state->waiting && !state->recording) run.saw_waiting = true;
        if (state->recording && run.take.empty()) run.take = state->take_name;
        std::shared_ptr<const FrameSnapshot> snapshot = mocap.Frame();
        if (snapshot != last && snapshot->frame) {
          last_fresh = std::chrono::steady_clock::now();
          if (state->recording && !walking) ++run.standing_frames;
          const int frame = setup.ServedFrame(snapshot->frame->ts_ms, 0);
          for (const ActorRenderView& view : *snapshot->actors) {
            if (view.lost && !run.lost_from.contains(view.label)) run.lost_from[view.label] = frame;
          }
          // Stepped cameras serve the frame after the next once this one is stepped: the
          // master's queue then holds the next frame and the one after it, and the next set is
          // built from the next frame.
          if (walking && setup.Stepped() && snapshot->frame->ts_ms >= setup.SourceOriginMs()) {
            setup.Release(std::min(frame + 3, stop_frame + 2));
          }
        }
        last = std::move(snapshot);
        // A set the input dropped brings no frame: the stepped cameras move on after a while.
        if (walking && setup.Stepped() &&
            std::chrono::steady_clock::now() - last_fresh > std::chrono::milliseconds(500)) {
          setup.Release(setup.ServingNow() + 2);
          last_fresh = std::chrono::steady_clock::now();
        }
        if (!walking && state->recording && state->duration_s >= kStandingS &&
            run.standing_frames >= kStandingFrames) {
          setup.StartWalking();
          walking = true;
        }
        if (walking && during) during(setup.ServingNow());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      [&] { return walking && setup.ServingNow() >= stop_frame && (!may_end || may_end()); },
      [&] { return CaptureProgress(mocap); },
      CaptureWait("the live take to reach studio frame " + std::to_string(stop_frame)));
  if (!ended) {
    ADD_FAILURE() << "the live take did not come to its end; standing frames "
                  << run.standing_frames;
  }
  mocap.Post(MocapRecordCommand{.start = false});
  EXPECT_TRUE(Eventually([&] { return !mocap.Recording()->recording; }));
  return run;
}

std::string RecordReplay(CaptureProject& setup, const fs::path& source) {
  MocapController& mocap = setup.Mocap();
  const Keypoints2DRecording lines = ReadKeypointLines(source);
  const std::int64_t span_ms = lines.frame_times_ms.back() - lines.frame_times_ms.front();
  mocap.Post(MocapInputSourceCommand{std::make_shared<const std::string>(source.string())});
  mocap.Post(MocapRecordCommand{.start = true});
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  std::string take;
  // The replay plays the whole source: however long that takes on a busy machine, the wait
  // fails only once the capture has stopped moving, or once the replay's frames have kept coming
  // for minutes without the take recording them to the end.
  EXPECT_TRUE(WaitWhileMoving(
      [&] {
        const auto state = mocap.Recording();
        const auto snapshot = mocap.Frame();
        if (state->recording) take = state->take_name;
        return state->recording && snapshot->frame && snapshot->frame->ts_ms >= span_ms;
      },
      [&] { return CaptureProgress(mocap); },
      CaptureWait("the replayed take to record the whole source")));
  mocap.Post(MocapRecordCommand{.start = false});
  EXPECT_TRUE(Eventually([&] { return !mocap.Recording()->recording; }));
  mocap.Stop();
  return take;
}

nlohmann::json ReadTakeJson(const fs::path& take) {
  std::ifstream in(take / "take.json");
  return nlohmann::json::parse(in);
}

Keypoints2DRecording ReadKeypointLines(const fs::path& take) {
  return LoadKeypoints2DCache(take / "keypoints2d");
}

FbxKeys ReadLiveFbx(const fs::path& file, const std::vector<std::string>& joints) {
  FbxKeys keys;
  const std::unique_ptr<fbx::Scene> scene = fbx::ReadScene(file.string());
  for (const std::string& joint : joints) {
    const fbx::AnimCurve* x = RotationCurve(*scene, joint, "X");
    const fbx::AnimCurve* y = RotationCurve(*scene, joint, "Y");
    const fbx::AnimCurve* z = RotationCurve(*scene, joint, "Z");
    if (x == nullptr || y == nullptr || z == nullptr) {
      ADD_FAILURE() << "no rotation curves for " << joint << " in " << file;
      continue;
    }
    std::vector<Eigen::Quaterniond>& rotations = keys.rotations[joint];
    const bool first = keys.times_s.empty();
    for (int k = 0; k < x->KeyGetCount(); ++k) {
      const auto radians = [&](const fbx::AnimCurve* curve) {
        return static_cast<double>(curve->KeyAt(k).value) * 3.141592653589793 / 180.0;
      };
      // The file's rotation order XYZ: about X first, then Y, then Z.
      rotations.push_back(Eigen::AngleAxisd(radians(z), Eigen::Vector3d::UnitZ()) *
                          Eigen::AngleAxisd(radians(y), Eigen::Vector3d::UnitY()) *
                          Eigen::AngleAxisd(radians(x), Eigen::Vector3d::UnitX()));
      if (first) keys.times_s.push_back(x->KeyAt(k).time.GetSecondDouble());
    }
  }
  return keys;
}

std::vector<std::string> RigJointNames() {
  const Skeleton rig = SyntheticRig().Build();
  std::vector<std::string> names;
  for (std::size_t j = 0; j < rig.JointCount(); ++j) names.push_back(rig.JointAt(j).name);
  return names;
}

std::vector<double> KeypointErrorsPx(const CaptureProject& setup,
                                     const Keypoints2DRecording& lines) {
  std::vector<double> errors;
  for (std::size_t f = 0; f < lines.keypoints.size(); ++f) {
    const Keypoints2DFrame& frame = lines.keypoints[f];
    for (std::size_t c = 0; c < frame.body.size(); ++c) {
      const int served = setup.ServedFrame(lines.camera_times_ms[f][c], c);
      const StudioFrame truth = setup.Studio().Frame(served);
      for (const std::vector<Keypoint2D>& person : frame.body[c]) {
        // The true person nearest to the detection.
        double best = std::numeric_limits<double>::infinity();
        std::vector<double> best_errors;
        for (const StudioDetection& detection : truth.cameras[c]) {
          std::vector<double> distances;
          for (const int slot : kWholebodyBodySlots) {
            const Keypoint2D& found = person[static_cast<std::size_t>(slot)];
            const Keypoint2D& wanted = detection.body[static_cast<std::size_t>(slot)];
            if (found.score <= 0.3f) continue;
            distances.push_back(std::hypot(found.x - wanted.x, found.y - wanted.y));
          }
          if (distances.empty()) continue;
          const double mean = [&] {
            double sum = 0.0;
            for (const double d : distances) sum += d;
            return sum / static_cast<double>(distances.size());
          }();
          if (mean < best) best = mean, best_errors = std::move(distances);
        }
        errors.insert(errors.end(), best_errors.begin(), best_errors.end());
      }
    }
  }
  return errors;
}

double Median(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace quorvel::testing
