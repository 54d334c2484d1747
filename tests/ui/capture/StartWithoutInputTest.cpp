// Starts that cannot capture, on the real controllers: with no camera configured, a missing
// model or a replayed take that has been deleted, Start in Transport leaves the actors of the
// Actors window looking ready or looking for their person for ever unless the capture
// controller's error is shown. Transport and Actors show it, in plain words that name the real
// cause; Measure Actor shows its own controller's error for a measuring without cameras, and
// Floor & Origin its Start's error while the input it was about is still the input.
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "capture/ActorProfileController.h"
#include "capture/CameraDevices.h"
#include "project/ProjectTesting.h"
#include "support/CaptureProject.h"
#include "support/CaseLabel.h"
#include "support/ProjectControllerTesting.h"
#include "support/StudioKeypointCache.h"
#include "support/UiHarness.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/FloorOriginWindow.h"
#include "ui/capture/MeasureActorWindow.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/TakeWindowsTesting.h"
#include "ui/capture/TransportWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CaptureProject;
using testing::CaptureProjectOptions;
using testing::Eventually;
using testing::UiHarness;

// Takes both studio cameras out of the project.
void RemoveCameras(CaptureProject& setup) {
  for (const char* id : {"cam0", "cam1"}) {
    const auto before = setup.Project().cameras();
    ASSERT_TRUE(setup.Change(ProjectRemoveCameraCommand{id},
                             [&] { return setup.Project().cameras() != before; }));
  }
}

// A complete take T053 that kept its 2D keypoints, chosen as the input as the Session's Replay
// and the Transport's list choose it.
void ChooseATake(CaptureProject& setup) {
  const fs::path take = setup.TakesFolder() / "T053";
  testing::WriteStudioCache(
      take / "keypoints2d",
      testing::StudioBuilder().Cameras(2).Frames(30).Seed(3).AddPerson({}).Build(),
      {.hands = false});
  testing::WriteFile(take / "take.json",
                     R"({"complete": true, "keypoints2d": "keypoints2d", "duration_s": 1.0})");
  ASSERT_TRUE(Eventually([&] { return setup.ListedTake("T053").has_value(); }));
  setup.Mocap().Post(MocapInputSourceCommand{std::make_shared<const std::string>(take.string())});
}

// The same take chosen, then deleted through the project.
void ChooseATakeThenDeleteIt(CaptureProject& setup) {
  ASSERT_NO_FATAL_FAILURE(ChooseATake(setup));
  const fs::path take = setup.TakesFolder() / "T053";
  ASSERT_TRUE(setup.Change(ProjectDeleteTakeCommand{"T053"},
                           [&] { return !setup.ListedTake("T053").has_value(); }));
  ASSERT_FALSE(fs::exists(take));
}

// Starts the capture thread; true once it previews with its one actor built.
bool StartsInPreviewWithItsActor(MocapController& mocap) {
  mocap.Start();
  return Eventually([&] {
    const auto models = mocap.Models();
    return mocap.GetState() == MocapController::kPreview && models->size() == 1 &&
           models->front() != nullptr;
  });
}

struct StartCase {
  std::string label;
  CaptureProjectOptions options;
  std::function<void(CaptureProject&)> prepare;
  // The error both windows show.
  std::string shown;
  // A text neither shows; empty: none.
  std::string not_shown{};
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.label; }

class StartWithoutInputTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartWithoutInputTest, TransportAndActorsShowTheControllersError) {
  const StartCase& c = GetParam();
  CaptureProject setup(c.options);
  MocapController& mocap = setup.Mocap();
  ASSERT_TRUE(StartsInPreviewWithItsActor(mocap));
  ASSERT_NO_FATAL_FAILURE(c.prepare(setup));

  TransportWindow transport(&setup.Project(), &mocap);
  CaptureActorsWindow actors(&setup.Project(), &mocap, nullptr);
  bool draw_transport = true;
  bool draw_actors = true;
  const auto draw = [&] {
    const UiFrame frame = MakeUiFrame(mocap.Frame());
    if (draw_transport) {
      testing::PinWindow(transport, ImVec2(0.0f, 0.0f), ImVec2(560.0f, 300.0f));
      transport.Render(frame);
    }
    if (draw_actors) {
      testing::PinWindow(actors, ImVec2(600.0f, 0.0f), ImVec2(420.0f, 400.0f));
      actors.Render(frame);
    }
  };
  UiHarness ui;
  ui.Frames(2, draw);
  EXPECT_EQ(mocap.LastError(), nullptr) << *mocap.LastError();
  ASSERT_TRUE(ui.Click(IconLabel(kIconPlay, "Start"), draw));
  ASSERT_TRUE(Eventually([&] { return mocap.LastError() != nullptr; }));
  ASSERT_TRUE(setup.WaitForFrames(3));
  EXPECT_EQ(mocap.GetState(), MocapController::kPreview) << "nothing to capture from";

  for (const bool in_transport : {true, false}) {
    SCOPED_TRACE(in_transport ? "Transport" : "Actors");
    draw_transport = in_transport;
    draw_actors = !in_transport;
    ui.Frames(2, draw);
    // Each shows the error on one line, the whole message in its tooltip.
    const std::string text = in_transport ? testing::TextWithTransportErrorHovered(ui, draw)
                                          : testing::TextWithActorsErrorHovered(ui, draw);
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    if (!c.not_shown.empty()) {
      EXPECT_EQ(text.find(c.not_shown), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("Looking for them"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts,
    StartWithoutInputTest,
    ::testing::Values(
        StartCase{"NoCameras", {}, RemoveCameras, kNoCamerasError},
        StartCase{"MissingModel",
                  {.detector = "/nonexistent/detector"},
                  [](CaptureProject&) {},
                  "No detector model in /nonexistent/detector: put an exported model folder there"},
        // The replay that cannot be opened must not be taken for live cameras, whose detector
        // model is missing here.
        StartCase{"TakeThatIsGone",
                  {.detector = "/nonexistent/detector"},
                  ChooseATakeThenDeleteIt,
                  "Take T053 is no longer in the project: choose another input",
                  "No detector model"}),
    testing::CaseLabel());

// The error of a Start on a take that is gone is about that input: once the input is another,
// chosen in the Transport's list or because another project opened, it goes from beside Start.
struct AnotherInputCase {
  std::string label;
  bool another_project;  // else the live cameras are chosen in the Transport's list
};

void PrintTo(const AnotherInputCase& c, std::ostream* os) { *os << c.label; }

class AnotherInputTest : public ::testing::TestWithParam<AnotherInputCase> {};

TEST_P(AnotherInputTest, TakesTheInputsErrorAway) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  ASSERT_TRUE(StartsInPreviewWithItsActor(mocap));
  ASSERT_NO_FATAL_FAILURE(ChooseATakeThenDeleteIt(setup));
  TransportWindow transport(&setup.Project(), &mocap);
  const auto draw = [&] {
    const UiFrame frame = MakeUiFrame(mocap.Frame());
    testing::PinWindow(transport, ImVec2(0.0f, 0.0f), ImVec2(560.0f, 300.0f));
    transport.Render(frame);
  };
  UiHarness ui;
  ui.Frames(2, draw);
  const std::string gone = "Take T053 is no longer in the project: choose another input";
  ASSERT_TRUE(ui.Click(IconLabel(kIconPlay, "Start"), draw));
  ASSERT_TRUE(Eventually([&] { return mocap.LastError() != nullptr; }));
  ASSERT_TRUE(setup.WaitForFrames(3));
  ui.Frames(2, draw);
  ASSERT_NE(testing::TextWithTransportErrorHovered(ui, draw).find(gone), std::string::npos)
      << ui.DrawnText();

  if (GetParam().another_project) {
    setup.Project().Post(ProjectOpenCommand{(setup.Folder().parent_path() / "other").string()});
  } else {
    ASSERT_TRUE(ui.Click("##source", draw)) << ui.DrawnText();
    ui.Frame(draw);
    ASSERT_TRUE(ui.Click(IconLabel(kIconVideo, "Live cameras"), draw)) << ui.DrawnText();
  }
  ASSERT_TRUE(Eventually([&] { return mocap.InputSource() == nullptr; }));
  ASSERT_TRUE(setup.WaitForFrames(3));
  ui.Frames(2, draw);
  EXPECT_EQ(mocap.LastError(), nullptr) << *mocap.LastError();
  EXPECT_EQ(testing::TextWithTransportErrorHovered(ui, draw).find(gone), std::string::npos)
      << ui.DrawnText();
}

INSTANTIATE_TEST_SUITE_P(Ways,
                         AnotherInputTest,
                         ::testing::Values(AnotherInputCase{"ChosenInTheList", false},
                                           AnotherInputCase{"AnotherProjectOpens", true}),
                         testing::CaseLabel());

// Measuring with the models in place and no camera configured: the Measure Actor window shows
// why, instead of waiting for standing frames that never come.
TEST(StartWithoutInputTest, MeasureActorWithoutCamerasShowsTheControllersError) {
  testing::TempDir folder;
  std::unique_ptr<ProjectController> project = testing::MakeProjectController(folder / "project");
  AppConfig config = *project->app_config();
  testing::UseTestNetworks(config, false);
  ProjectControllerTesting::SetAppConfig(*project, config);
  ActorProfileController controller(
      *project,
      std::make_shared<testing::SyntheticCameraSource>(std::vector<testing::SyntheticCamera>{}));
  MeasureActorWindow window(
      &controller,
      [](std::shared_ptr<ActorProfile>) {},
      [] { return false; },
      [] { return std::int64_t{0}; });
  const auto draw = [&] {
    testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(420.0f, 600.0f));
    window.Render(MakeUiFrame(nullptr));
  };
  UiHarness ui;
  ui.Frames(2, draw);
  ASSERT_TRUE(ui.Click(IconLabel(kIconPlay, "Start measuring"), draw));
  ASSERT_TRUE(Eventually([&] { return controller.LastError() != nullptr; }));
  ui.Frames(2, draw);
  const std::string text = ui.DrawnText();
  EXPECT_NE(text.find(kNoCamerasError), std::string::npos) << text;
  EXPECT_EQ(text.find("Waiting for standing frames..."), std::string::npos) << text;
  controller.Stop();
}

// Start mocap in Floor & Origin on a camera that cannot be opened: the reason shows under the
// button, as long as it is true. Once a take is the input, the capture controller withdraws the
// error, and the line goes too.
TEST(StartWithoutInputTest, FloorAndOriginDropsTheStartErrorOnceATakeIsTheInput) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  ASSERT_TRUE(StartsInPreviewWithItsActor(mocap));
  // The synthetic cameras offer one size only: another cannot be opened.
  const auto cameras = setup.Project().cameras();
  ASSERT_TRUE(setup.Change(ProjectSetCameraResolutionCommand{"cam0", 1},
                           [&] { return setup.Project().cameras() != cameras; }));
  ASSERT_TRUE(setup.WaitForFrames(3));
  FloorOriginWindow floor(setup.Project(), mocap);
  const auto draw = [&] {
    testing::PinWindow(floor, ImVec2(0.0f, 0.0f), ImVec2(480.0f, 780.0f));
    floor.Render(MakeUiFrame(mocap.Frame()));
  };
  UiHarness ui;
  ui.Frames(2, draw);
  ASSERT_TRUE(ui.Click(IconLabel(kIconPlay, "Start mocap"), draw)) << ui.DrawnText();
  ASSERT_TRUE(Eventually([&] { return mocap.LastError() != nullptr; }));
  ASSERT_TRUE(setup.WaitForFrames(3));
  ui.Frames(2, draw);
  const std::string failed = "Failed to open cameras: ";
  ASSERT_NE(ui.DrawnText().find(failed), std::string::npos) << ui.DrawnText();

  ASSERT_NO_FATAL_FAILURE(ChooseATake(setup));
  ASSERT_TRUE(Eventually([&] { return mocap.InputSource() != nullptr; }));
  ASSERT_TRUE(setup.WaitForFrames(3));
  ui.Frames(2, draw);
  EXPECT_EQ(mocap.LastError(), nullptr) << *mocap.LastError();
  EXPECT_NE(ui.DrawnText().find("Start mocap"), std::string::npos) << ui.DrawnText();
  EXPECT_EQ(ui.DrawnText().find(failed), std::string::npos) << ui.DrawnText();
}

}  // namespace
}  // namespace quorvel
