// The capture controller's states and commands on synthetic cameras: the first tick opens
// Preview, commands of one tick act together, camera changes reopen Preview (or wait in
// Mocap), actors that cannot be built keep Mocap from starting, a pipeline that cannot be
// built or fails falls back to Preview, and so does a start with nothing to capture from.
#include "capture/CameraDevices.h"
#include "capture/MocapController.h"
#include "support/CaptureProject.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CaptureProject;
using testing::CaptureProjectOptions;
using testing::Eventually;
using State = MocapController::State;

bool ReachesState(MocapController& mocap, State state) {
  return Eventually([&] { return mocap.GetState() == state; });
}

// A preview frame: the camera ids and images, nothing of the pipeline.
bool IsPreviewFrame(const FrameSnapshot& snapshot) {
  return snapshot.frame && !snapshot.frame->images.empty() && snapshot.frame->phase.empty();
}

TEST(MocapControllerTest, FirstTickOpensPreviewAndStopPublishesAnEmptyFrame) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  EXPECT_EQ(mocap.GetState(), MocapController::kInactive);
  EXPECT_EQ(mocap.Frame()->frame, nullptr);
  EXPECT_TRUE(mocap.Frame()->cameras->empty());
  EXPECT_TRUE(mocap.Models()->empty()) << "nothing is published before the first tick";
  EXPECT_FALSE(mocap.Recording()->requested);
  EXPECT_TRUE(mocap.Recording()->keep_keypoints);
  EXPECT_TRUE(mocap.Recording()->keep_animation);

  mocap.Start();
  ASSERT_TRUE(ReachesState(mocap, MocapController::kPreview));
  std::shared_ptr<const FrameSnapshot> preview;
  ASSERT_TRUE(Eventually([&] {
    preview = mocap.Frame();
    return IsPreviewFrame(*preview);
  }));
  const FrameContext& frame = *preview->frame;
  EXPECT_EQ(frame.camera_ids, (std::vector<std::string>{"cam0", "cam1"}));
  ASSERT_EQ(frame.images.size(), 2u);
  EXPECT_EQ(frame.images[0].size(), cv::Size(1280, 720));
  EXPECT_TRUE(frame.lanes.empty());
  EXPECT_TRUE(frame.keypoints2d.body.empty());
  EXPECT_TRUE(preview->actors->empty());
  ASSERT_EQ(preview->cameras->size(), 2u);
  EXPECT_EQ((*preview->cameras)[1].id_path, "cam1");
  ASSERT_EQ(mocap.Models()->size(), 1u);
  EXPECT_NE(mocap.Models()->front(), nullptr);
  EXPECT_EQ(setup.Cameras().OpenCount("cam0"), 1);

  mocap.Stop();
  EXPECT_EQ(mocap.GetState(), MocapController::kInactive);
  EXPECT_EQ(mocap.Frame()->frame, nullptr);
  EXPECT_TRUE(mocap.Frame()->cameras->empty());
  EXPECT_EQ(setup.Cameras().OpenStreams(), 0) << "the cameras are closed";
}

// Commands posted before the thread starts are all drained by its first tick, so they act
// together: the later request wins, and two starts start once.
struct TickCase {
  const char* label;
  std::vector<MocapCommand> commands;
  State state;
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.label; }

class CommandsOfOneTickTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(CommandsOfOneTickTest, ActTogether) {
  const TickCase& c = GetParam();
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  for (const MocapCommand& command : c.commands) mocap.Post(command);
  mocap.Start();
  ASSERT_TRUE(ReachesState(mocap, c.state));
  // Later ticks change nothing more.
  ASSERT_TRUE(setup.WaitForFrames(4));
  EXPECT_EQ(mocap.GetState(), c.state);
  EXPECT_EQ(setup.Cameras().OpenCount("cam0"), 1) << "the cameras were opened once";
  EXPECT_EQ(mocap.LastError(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Commands,
    CommandsOfOneTickTest,
    ::testing::Values(TickCase{"TwoStartsStartOnce",
                               {MocapStartCommand{}, MocapStartCommand{}},
                               MocapController::kMocap},
                      TickCase{"StartThenPreviewEndsInPreview",
                               {MocapStartCommand{}, MocapPreviewCommand{}},
                               MocapController::kPreview},
                      TickCase{"PreviewThenStartEndsInMocap",
                               {MocapPreviewCommand{}, MocapStartCommand{}},
                               MocapController::kMocap},
                      TickCase{"InputSourceAloneChangesNothing",
                               {MocapInputSourceCommand{
                                   std::make_shared<const std::string>("/nowhere")}},
                               MocapController::kPreview}),
    testing::CaseLabel());

// A change of the project's cameras while previewing: only what capture depends on reopens
// the cameras.
struct CameraChangeCase {
  const char* label;
  ProjectCommand command;
  bool reopens;
  // The reopening fails (the synthetic cameras offer one size only).
  bool fails = false;
};

void PrintTo(const CameraChangeCase& c, std::ostream* os) { *os << c.label; }

class PreviewCameraChangeTest : public ::testing::TestWithParam<CameraChangeCase> {};

TEST_P(PreviewCameraChangeTest, ReopensOnlyForWhatCaptureUses) {
  const CameraChangeCase& c = GetParam();
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  testing::LogCapture log;
  mocap.Start();
  ASSERT_TRUE(ReachesState(mocap, MocapController::kPreview));
  ASSERT_TRUE(setup.WaitForFrames(2));
  const auto before = setup.Project().cameras();
  ASSERT_TRUE(setup.Change(c.command, [&] { return setup.Project().cameras() != before; }));
  // Ticks that began after the change was published.
  ASSERT_TRUE(setup.WaitForFrames(3));
  EXPECT_EQ(mocap.GetState(), MocapController::kPreview);
  const int opens = setup.Cameras().OpenCount("cam0") + setup.Cameras().OpenCount("cam1");
  // A reopening that fails still tries every camera (to name each one that cannot be opened):
  // cam1 opens once more.
  EXPECT_EQ(opens, !c.reopens ? 2 : (c.fails ? 3 : 4));
  const std::string failure = "error|Failed to activate mocap controller loop: ";
  EXPECT_EQ(log.Text().find(failure) != std::string::npos, c.fails) << log.Text();
  if (c.fails) {
    const auto snapshot = mocap.Frame();
    ASSERT_NE(snapshot->frame, nullptr);
    EXPECT_TRUE(snapshot->frame->images.empty()) << "without input every tick is empty";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes,
    PreviewCameraChangeTest,
    ::testing::Values(
        CameraChangeCase{"Rename", ProjectSetCameraNameCommand{"cam0", "Front"}, false},
        CameraChangeCase{"Rotation", ProjectSetCameraRotationCommand{"cam1", 2}, true},
        CameraChangeCase{
            "Calibration",
            ProjectSetCameraExtrinsicsCommand{
                "cam1", cv::Mat::eye(3, 3, CV_64F), cv::Mat(cv::Vec3d(0.1, -3.0, 1.5))},
            true},
        CameraChangeCase{"Resolution", ProjectSetCameraResolutionCommand{"cam0", 1}, true, true}),
    testing::CaseLabel());

TEST(MocapControllerTest, CameraChangeInMocapWaitsForTheNextPreview) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  ASSERT_TRUE(ReachesState(mocap, MocapController::kMocap));
  const auto before = setup.Project().cameras();
  ASSERT_TRUE(setup.Change(ProjectSetCameraRotationCommand{"cam1", 2},
                           [&] { return setup.Project().cameras() != before; }));
  ASSERT_TRUE(setup.WaitForFrames(3));
  EXPECT_EQ(mocap.GetState(), MocapController::kMocap);
  EXPECT_EQ(setup.Cameras().OpenCount("cam1"), 1);
  mocap.Post(MocapPreviewCommand{});
  ASSERT_TRUE(ReachesState(mocap, MocapController::kPreview));
  ASSERT_TRUE(setup.WaitForFrames(2));
  EXPECT_EQ(setup.Cameras().OpenCount("cam1"), 2);
  EXPECT_EQ(mocap.Frame()->cameras->at(1).rotation, CameraRotation::Deg180);
}

CaptureActor Actor(const std::string& actor_id, const std::string& character) {
  CaptureActor actor;
  actor.actor_id = actor_id;
  actor.character = character;
  return actor;
}

// Mocap needs every capture actor built: a profile and a usable character rig.
struct UnbuildableCase {
  const char* label;
  std::vector<std::string> actors;
  // Applied to the running project before the start.
  std::optional<ProjectCommand> change{};
};

void PrintTo(const UnbuildableCase& c, std::ostream* os) { *os << c.label; }

class UnbuildableActorsTest : public ::testing::TestWithParam<UnbuildableCase> {};

TEST_P(UnbuildableActorsTest, KeepMocapFromStarting) {
  const UnbuildableCase& c = GetParam();
  CaptureProject setup({.actors = c.actors});
  MocapController& mocap = setup.Mocap();
  testing::LogCapture log;
  if (c.change) {
    const auto before = setup.Project().app_config();
    const auto profiles = setup.Project().actor_profiles();
    ASSERT_TRUE(setup.Change(*c.change, [&] {
      return setup.Project().app_config() != before || setup.Project().actor_profiles() != profiles;
    }));
  }
  mocap.Start();
  ASSERT_TRUE(ReachesState(mocap, MocapController::kPreview));
  mocap.Post(MocapStartCommand{});
  const std::string warning = "warning|[MocapController] cannot start: an actor cannot be built";
  ASSERT_TRUE(Eventually([&] { return log.Count(warning) == 1; })) << log.Text();
  ASSERT_TRUE(setup.WaitForFrames(3));
  EXPECT_EQ(mocap.GetState(), MocapController::kPreview);
  EXPECT_EQ(setup.Cameras().OpenCount("cam0"), 1) << "the cameras stay open";
  mocap.Post(MocapStartCommand{});
  ASSERT_TRUE(Eventually([&] { return log.Count(warning) == 2; })) << "each attempt logs";
}

INSTANTIATE_TEST_SUITE_P(
    Actors,
    UnbuildableActorsTest,
    ::testing::Values(UnbuildableCase{"NoCaptureActors", {}},
                      UnbuildableCase{"NoProfile",
                                      {"ann", "ben"},
                                      ProjectSetCaptureActorCommand{1, Actor("zed", "default")}},
                      UnbuildableCase{"UnknownCharacter",
                                      {"ann"},
                                      ProjectSetCaptureActorCommand{0, Actor("ann", "nobody")}}),
    testing::CaseLabel());

TEST(MocapControllerTest, TwoActorsOnOneRigShareTheLoadedRig) {
  CaptureProject setup({.actors = {"ann", "ben"}});
  setup.Mocap().Start();
  ASSERT_TRUE(Eventually([&] { return setup.Mocap().Models()->size() == 2; }));
  const auto models = setup.Mocap().Models();
  ASSERT_NE((*models)[0], nullptr);
  ASSERT_NE((*models)[1], nullptr);
  EXPECT_EQ((*models)[0]->name, "Actor ann");
  EXPECT_EQ((*models)[1]->id, "ben");
  EXPECT_EQ((*models)[0]->skeleton, (*models)[1]->skeleton) << "one rig read for both";
  EXPECT_EQ((*models)[0]->mesh, (*models)[1]->mesh);
  EXPECT_NE((*models)[0]->mesh, nullptr) << "the built-in rig is skinned";
}

TEST(MocapControllerTest, PipelineThatCannotBeBuiltReportsAndFallsBackToPreview) {
  CaptureProject setup({.detector = "/nonexistent/detector"});
  MocapController& mocap = setup.Mocap();
  mocap.Start();
  ASSERT_TRUE(ReachesState(mocap, MocapController::kPreview));
  mocap.Post(MocapRecordCommand{.start = true});
  mocap.Post(MocapStartCommand{});
  // Preview, Mocap for one tick, then Preview again: the cameras open three times.
  ASSERT_TRUE(Eventually([&] { return setup.Cameras().OpenCount("cam0") == 3; }));
  ASSERT_TRUE(ReachesState(mocap, MocapController::kPreview));
  const auto error = mocap.LastError();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(*error,
            "No detector model in /nonexistent/detector: put an exported model folder there");
  ASSERT_TRUE(setup.WaitForFrames(3));
  EXPECT_EQ(mocap.GetState(), MocapController::kPreview);
  EXPECT_FALSE(mocap.Recording()->requested) << "leaving Mocap ends the request";
  EXPECT_EQ(setup.Cameras().OpenCount("cam0"), 3);
}

// Applies a camera command through the project and waits until the cameras are republished.
void ChangeCameras(CaptureProject& setup, ProjectCommand command) {
  const auto before = setup.Project().cameras();
  EXPECT_TRUE(
      setup.Change(std::move(command), [&] { return setup.Project().cameras() != before; }));
}

// Start with nothing to capture from: the controller says why in plain words, as it does for a
// pipeline that cannot be built, and stays in Preview with the request ended, instead of
// capturing nothing for ever.
struct NoInputCase {
  const char* label;
  // Takes the cameras or the input away before Start; returns the error Start must give.
  std::string (*prepare)(CaptureProject& setup);
};

void PrintTo(const NoInputCase& c, std::ostream* os) { *os << c.label; }

class MocapStartWithoutInputTest : public ::testing::TestWithParam<NoInputCase> {};

TEST_P(MocapStartWithoutInputTest, SaysWhyAndStaysInPreview) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  mocap.Start();
  ASSERT_TRUE(ReachesState(mocap, MocapController::kPreview));
  const std::string expected = GetParam().prepare(setup);
  // The preview has opened the changed input again before Start is pressed.
  ASSERT_TRUE(setup.WaitForFrames(3));
  testing::LogCapture log;
  mocap.Post(MocapRecordCommand{.start = true});
  mocap.Post(MocapStartCommand{});
  ASSERT_TRUE(Eventually([&] { return mocap.LastError() != nullptr; })) << log.Text();
  const std::string error = *mocap.LastError();
  EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
  ASSERT_TRUE(setup.WaitForFrames(3));
  // Logged once: not again in other words, nor by the preview that follows the failed Start.
  EXPECT_EQ(log.Count("warning|[ActiveObject] " + error), 1) << log.Text();
  const std::size_t colon = error.find(": ");
  const std::string cause = colon == std::string::npos ? error : error.substr(colon + 2);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(
      std::count_if(lines.begin(),
                    lines.end(),
                    [&](const std::string& line) { return line.find(cause) != std::string::npos; }),
      1)
      << log.Text();
  EXPECT_EQ(mocap.GetState(), MocapController::kPreview);
  EXPECT_FALSE(mocap.Recording()->requested) << "a start that cannot capture ends the request";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs,
    MocapStartWithoutInputTest,
    ::testing::Values(
        NoInputCase{"NoCameras",
                    [](CaptureProject& setup) {
                      for (const char* id : {"cam0", "cam1"}) {
                        ChangeCameras(setup, ProjectRemoveCameraCommand{id});
                      }
                      return std::string(kNoCamerasError);
                    }},
        // The synthetic cameras offer one size only: another cannot be opened. The error
        // names the camera, its device and the device's reason.
        NoInputCase{"CamerasThatCannotBeOpened",
                    [](CaptureProject& setup) {
                      ChangeCameras(setup, ProjectSetCameraNameCommand{"cam0", "Front"});
                      ChangeCameras(setup, ProjectSetCameraResolutionCommand{"cam0", 1});
                      return std::string(
                          "Failed to open cameras: Front (cam0): camera does not "
                          "support 640x360 MJPEG");
                    }},
        // Cameras configured but not plugged in: each is named with its device.
        NoInputCase{"CamerasNotPluggedIn",
                    [](CaptureProject& setup) {
                      for (const char* id : {"cam0", "cam1"}) {
                        ChangeCameras(setup, ProjectRemoveCameraCommand{id});
                      }
                      for (const char* id : {"usb-1-1", "usb-1-2"}) {
                        CameraData camera;
                        camera.id_path = id;
                        camera.name = std::string("Side ") + id;
                        ChangeCameras(setup, ProjectAddCameraCommand{camera});
                      }
                      return std::string(
                          "Failed to open cameras: Side usb-1-1 (usb-1-1): not connected; "
                          "Side usb-1-2 (usb-1-2): not connected");
                    }},
        NoInputCase{"TakeThatIsGone",
                    [](CaptureProject& setup) {
                      const fs::path take = setup.TakesFolder() / "T053";
                      setup.Mocap().Post(MocapInputSourceCommand{
                          std::make_shared<const std::string>(take.string())});
                      return std::string(
                          "Take T053 is no longer in the project: choose another input");
                    }},
        NoInputCase{"FolderThatIsGone",
                    [](CaptureProject& setup) {
                      const fs::path folder = setup.Folder() / "replays" / "moved";
                      setup.Mocap().Post(MocapInputSourceCommand{
                          std::make_shared<const std::string>(folder.string())});
                      return "The folder " + folder.string() + " is gone: choose another input";
                    }},
        NoInputCase{"FolderThatIsNoRecording",
                    [](CaptureProject& setup) {
                      const fs::path folder = setup.Folder() / "replays" / "nothing";
                      fs::create_directories(folder);
                      setup.Mocap().Post(MocapInputSourceCommand{
                          std::make_shared<const std::string>(folder.string())});
                      return std::string("cannot replay: ");
                    }}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
