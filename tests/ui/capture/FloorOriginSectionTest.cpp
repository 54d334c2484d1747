// The origin section with synthetic lanes: the studio's CMU person standing at a known spot and
// heading, its body records with 1 cm noise, published as the capture controller's frames.
#include "app/toolkit/Icons.h"
#include "support/CaseLabel.h"
#include "support/SyntheticStudio.h"
#include "support/UiHarness.h"
#include "ui/capture/FloorPanelTesting.h"
#include "ui/capture/FloorSheetCalibrationPanel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <deque>
#include <iostream>
#include <numbers>
#include <random>
#include <regex>
#include <set>

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using testing::FloorPanelHost;
using ::testing::HasSubstr;
using testing::UiHarness;
using OriginPhase = FloorSheetCalibrationPanel::OriginPhase;

constexpr double kPi = std::numbers::pi;
const std::string kCapturePose = "Capture standing pose (starts in 5 s)";

// The studio person's first frame, turned about z and moved so that its foot centre (between the
// heel and toe centres) stands at `spot` and it faces `heading_rad` (from +x); the facing is the
// left-to-right direction of hips (twice) and shoulders turned by +90 degrees.
struct StandingPerson {
  std::array<cv::Vec3d, 26> body;
  cv::Vec3d foot_centre;
  double heading_rad = 0.0;

  StandingPerson(cv::Vec2d spot, double heading) : heading_rad(heading) {
    const testing::SyntheticStudio studio = testing::StudioBuilder()
                                                .Cameras(2)
                                                .Frames(1)
                                                .AddPerson({.start_m = {0, 0}, .end_m = {0, 0}})
                                                .Build();
    const testing::PersonTruth truth = *studio.Truth(0, 0);
    std::array<cv::Vec3d, 26> raw;
    for (std::size_t i = 0; i < 26; ++i) {
      raw[i] = cv::Vec3d(truth.body[i].x(), truth.body[i].y(), truth.body[i].z());
    }
    const cv::Vec3d foot = ((raw[24] + raw[25]) / 2 + (raw[20] + raw[21]) / 2) / 2;
    const auto unit = [](cv::Vec3d v) {
      v[2] = 0;
      return v / cv::norm(v);
    };
    const cv::Vec3d side = 2 * unit(raw[12] - raw[11]) + unit(raw[6] - raw[5]);
    const double facing = std::atan2(side[0], -side[1]);
    const double turn = heading - facing;
    const cv::Matx33d rz(
        std::cos(turn), -std::sin(turn), 0, std::sin(turn), std::cos(turn), 0, 0, 0, 1);
    const cv::Vec3d moved(spot[0], spot[1], 0);
    for (std::size_t i = 0; i < 26; ++i) {
      const cv::Vec3d relative = raw[i] - cv::Vec3d(foot[0], foot[1], 0);
      body[i] = rz * relative + moved;
    }
    foot_centre = cv::Vec3d(spot[0], spot[1], foot[2]);
  }

  // One body record with 1 cm noise on every coordinate, every slot valid.
  ReconstructedBody Record(std::mt19937& random) const {
    std::normal_distribution<double> noise(0.0, 0.01);
    ReconstructedBody record;
    for (std::size_t i = 0; i < 26; ++i) {
      record.slots[i] = Keypoint3D{
          body[i][0] + noise(random), body[i][1] + noise(random), body[i][2] + noise(random), true};
      record.confidences[i] = 1.0f;
    }
    return record;
  }
};

// The capture controller's published frames: a new one every 33 ms (every second GUI frame).
struct LiveFrames {
  const StandingPerson* person = nullptr;
  std::deque<FrameContext> published;
  std::mt19937 random{7};
  int tick = 0;
  bool tracked = true;

  const FrameContext* Next() {
    if (tick++ % 2 == 0 || published.empty()) {
      FrameContext frame;
      frame.lanes.resize(1);
      if (tracked) frame.lanes[0].body.push_back(person->Record(random));
      published.push_back(std::move(frame));
    }
    return &published.back();
  }
};

struct OriginHost {
  FloorPanelHost host;
  LiveFrames live;

  explicit OriginHost(const StandingPerson& person) {
    live.person = &person;
    host.mocap_running = true;
    // Two placed cameras, turned arbitrarily.
    for (int i = 0; i < 2; ++i) {
      CameraData camera =
          testing::PlacedCamera("/dev/video" + std::to_string(i), "Cam " + std::to_string(i));
      cv::Mat r;
      cv::Rodrigues(cv::Vec3d(1.9 + 0.3 * i, -0.4 * i, 0.5 - i), r);
      camera.extrinsics.R = r;
      camera.extrinsics.t = (cv::Mat_<double>(3, 1) << -2.0 + 4 * i, -3.0, 1.8 + 0.3 * i);
      host.cameras.push_back(camera);
      host.images.emplace_back(48, 64, CV_8UC3, cv::Scalar(90, 90, 90));
    }
  }

  std::function<void()> Drawer() {
    return [this] {
      host.frame = live.Next();
      host.Draw();
    };
  }
};

// The whole seconds the countdown shows in this frame's text, if any.
std::optional<int> CountdownShown(const std::string& text) {
  static const std::regex kLine("(^|\\n)(-?[0-9]+) s\\n");
  std::smatch match;
  if (!std::regex_search(text, match, kLine)) return std::nullopt;
  return std::stoi(match[2]);
}

// Captures the standing pose through the section: Capture pose, the countdown (its seconds
// shown go to `shown`), the hold, the result.
void CaptureStandingPose(UiHarness& ui, OriginHost& origin, std::vector<int>& shown) {
  FloorSheetCalibrationPanel& panel = origin.host.panel;
  ui.Frame(origin.Drawer());
  ASSERT_TRUE(ui.Click(kCapturePose, origin.Drawer()));
  ASSERT_EQ(panel.origin_phase, OriginPhase::Countdown);
  while (panel.origin_phase == OriginPhase::Countdown) {
    if (std::optional<int> seconds = CountdownShown(ui.DrawnText())) {
      if (shown.empty() || shown.back() != *seconds) shown.push_back(*seconds);
    }
    ui.Frame(origin.Drawer());
  }
  ASSERT_EQ(panel.origin_phase, OriginPhase::Holding);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Hold still..."));
  while (panel.origin_phase == OriginPhase::Holding) ui.Frame(origin.Drawer());
  ASSERT_EQ(panel.origin_phase, OriginPhase::Done);
  ASSERT_TRUE(panel.origin.ok) << panel.origin.message;
}

// Applies the captured origin and checks that every camera sees the world as before, with the
// person's feet at the new origin and the person facing -Y. A camera without a rotation or a
// position had the identity or the zero vector.
void ApplyAndCheck(UiHarness& ui, OriginHost& origin, const StandingPerson& person) {
  FloorSheetCalibrationPanel& panel = origin.host.panel;
  const std::vector<CameraData> before = origin.host.cameras;
  ASSERT_TRUE(ui.Click("Apply", origin.Drawer()));
  EXPECT_TRUE(panel.restart_mocap);
  EXPECT_EQ(panel.origin_phase, OriginPhase::Idle);
  EXPECT_TRUE(panel.pose_records.empty());
  ASSERT_EQ(panel.pending_extrinsics.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const ProjectSetCameraExtrinsicsCommand& c = panel.pending_extrinsics[i];
    EXPECT_EQ(c.camera_id, before[i].id_path);
    // The camera sees the world as before: a point's new coordinates are R' R^T (p - t) + t'.
    const cv::Mat& r = before[i].extrinsics.R;
    const cv::Mat& t = before[i].extrinsics.t;
    const cv::Matx33d r_old = r.empty() ? cv::Matx33d::eye() : cv::Matx33d(r);
    const cv::Vec3d t_old = t.empty() ? cv::Vec3d() : cv::Vec3d(t);
    const cv::Matx33d r_new(c.R);
    const cv::Vec3d t_new(c.t);
    const cv::Matx33d to_new = r_new * r_old.t();
    const cv::Vec3d feet = to_new * (person.foot_centre - t_old) + t_new;
    EXPECT_LT(std::hypot(feet[0], feet[1]), 0.01) << "camera " << i << ": " << feet;
    EXPECT_NEAR(feet[2], person.foot_centre[2], 1e-9);
    const cv::Vec3d facing(std::cos(person.heading_rad), std::sin(person.heading_rad), 0.0);
    const cv::Vec3d turned = to_new * facing;
    const double off_deg = std::atan2(turned[0], -turned[1]) * 180.0 / kPi;
    EXPECT_LT(std::abs(off_deg), 1.0) << "camera " << i << " faces " << turned;
    EXPECT_NEAR(turned[2], 0.0, 1e-12);
  }
}

TEST(FloorOriginSectionTest, CountsDownCollectsAndAppliesTheNewOrigin) {
  const StandingPerson person(cv::Vec2d(0.8, -0.6), 40.0 * kPi / 180.0);
  UiHarness ui;
  OriginHost origin(person);
  FloorSheetCalibrationPanel& panel = origin.host.panel;
  std::vector<int> shown;
  ASSERT_NO_FATAL_FAILURE(CaptureStandingPose(ui, origin, shown));
  EXPECT_THAT(shown, ElementsAre(5, 4, 3, 2, 1));
  // 2 s of frames published every 33 ms.
  EXPECT_GE(panel.pose_records.size(), 55u);
  EXPECT_LE(panel.pose_records.size(), 62u);
  ui.Frame(origin.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Standing pose captured"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("1.00 m"));  // hypot(0.8, 0.6)
  EXPECT_THAT(ui.DrawnText(), HasSubstr("World turns"));
  EXPECT_NEAR(panel.origin.yaw_deg, -130.0, 0.5);  // from facing 40 degrees to -90
  EXPECT_NEAR(panel.origin.distance_m, 1.0, 0.01);
  std::cout << "origin: yaw " << panel.origin.yaw_deg << " deg, distance "
            << panel.origin.distance_m << " m, moved " << panel.origin.moved_m * 1000.0
            << " mm, turned " << panel.origin.turned_deg << " deg\n";
  ApplyAndCheck(ui, origin, person);
}

// A camera the project holds without a rotation, another without a position: the origin is
// applied to them as to the identity and the zero vector.
TEST(FloorOriginSectionTest, ACameraWithoutRotationOrPositionMovesFromTheIdentity) {
  const StandingPerson person(cv::Vec2d(0.8, -0.6), 40.0 * kPi / 180.0);
  UiHarness ui;
  OriginHost origin(person);
  origin.host.cameras[0].extrinsics.R = cv::Mat();
  origin.host.cameras[1].extrinsics.t = cv::Mat();
  std::vector<int> shown;
  ASSERT_NO_FATAL_FAILURE(CaptureStandingPose(ui, origin, shown));
  ApplyAndCheck(ui, origin, person);
}

TEST(FloorOriginSectionTest, ARepeatedFrameAddsOneRecordAndTooFewRecordsCannotBeApplied) {
  const StandingPerson person(cv::Vec2d(0, 0), -kPi / 2);
  UiHarness ui;
  OriginHost origin(person);
  FloorSheetCalibrationPanel& panel = origin.host.panel;
  ui.Frame(origin.Drawer());
  ASSERT_TRUE(ui.Click(kCapturePose, origin.Drawer()));
  // The capture controller stalls: one frame from the countdown to the end of the hold.
  const FrameContext* stalled = origin.live.Next();
  const auto stalled_draw = [&] {
    origin.host.frame = stalled;
    origin.host.Draw();
  };
  while (panel.origin_phase == OriginPhase::Countdown) ui.Frame(stalled_draw);
  while (panel.origin_phase == OriginPhase::Holding) ui.Frame(stalled_draw);
  ASSERT_EQ(panel.origin_phase, OriginPhase::Done);
  EXPECT_EQ(panel.pose_records.size(), 1u);
  EXPECT_FALSE(panel.origin.ok);
  ui.Frame(stalled_draw);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Could not use the standing pose"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Only 1 of 1 frames had both feet and hips"));
  // The disabled Apply says why.
  ASSERT_TRUE(ui.Hover("Apply", stalled_draw));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Nothing to apply: the standing pose could not be used"));
  ASSERT_TRUE(ui.Click("Apply", stalled_draw));
  EXPECT_TRUE(panel.pending_extrinsics.empty());
  EXPECT_FALSE(panel.restart_mocap);
  ASSERT_TRUE(ui.Click("Retry", stalled_draw));
  EXPECT_EQ(panel.origin_phase, OriginPhase::Idle);
}

struct StopCase {
  std::string label;
  OriginPhase phase;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class OriginStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(OriginStopTest, StoppingMocapReturnsToTheStart) {
  const StandingPerson person(cv::Vec2d(0, 0), -kPi / 2);
  UiHarness ui;
  OriginHost origin(person);
  FloorSheetCalibrationPanel& panel = origin.host.panel;
  ui.Frame(origin.Drawer());
  ASSERT_TRUE(ui.Click(kCapturePose, origin.Drawer()));
  while (panel.origin_phase != GetParam().phase) ui.Frame(origin.Drawer());
  for (int i = 0; i < 10; ++i) ui.Frame(origin.Drawer());
  origin.host.mocap_running = false;
  ui.Frame(origin.Drawer());
  EXPECT_EQ(panel.origin_phase, OriginPhase::Idle);
  EXPECT_TRUE(panel.pose_records.empty());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Needs mocap running with the actor tracked."));
}

INSTANTIATE_TEST_SUITE_P(Phases,
                         OriginStopTest,
                         ::testing::Values(StopCase{"DuringTheCountdown", OriginPhase::Countdown},
                                           StopCase{"WhileHolding", OriginPhase::Holding}),
                         testing::CaseLabel());

TEST(FloorOriginSectionTest, WaitsForATrackedActorAndForActorsToStartMocap) {
  const StandingPerson person(cv::Vec2d(0, 0), -kPi / 2);
  UiHarness ui;
  OriginHost origin(person);
  FloorSheetCalibrationPanel& panel = origin.host.panel;
  origin.live.tracked = false;
  ui.Frame(origin.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Waiting for the actor to be tracked..."));
  ASSERT_TRUE(ui.Click(kCapturePose, origin.Drawer()));
  EXPECT_EQ(panel.origin_phase, OriginPhase::Idle);

  const std::string start_mocap = std::string(kIconPlay.utf8) + "  Start mocap";
  origin.host.mocap_running = false;
  origin.host.actors_ready = false;
  ui.Frame(origin.Drawer());
  ASSERT_TRUE(ui.Hover(start_mocap, origin.Drawer()));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Choose an actor in Capture first."));
  ASSERT_TRUE(ui.Click(start_mocap, origin.Drawer()));
  EXPECT_FALSE(panel.mocap_request.has_value());
  origin.host.actors_ready = true;
  ASSERT_TRUE(ui.Click(start_mocap, origin.Drawer()));
  ASSERT_TRUE(panel.mocap_request.has_value());
  EXPECT_TRUE(*panel.mocap_request);
}

}  // namespace
}  // namespace quorvel
