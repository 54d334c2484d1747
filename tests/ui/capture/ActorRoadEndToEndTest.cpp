// The actor road on real controllers: a still studio person in front of two synthetic cameras
// measured by the measuring controller (test networks) through the Measure Actor window, named
// and applied, saved by the project controller on a temporary project and chosen for capture;
// then the capture controller builds the actor's model and the capture workspace's Actors
// window shows them ready. While the capture controller runs, "Start measuring" is disabled;
// once it has stopped, it is enabled again.
#include "app/toolkit/PanelText.h"
#include "capture/ActorProfileController.h"
#include "capture/MocapController.h"
#include "core/FileUtil.h"
#include "support/CaptureProgress.h"
#include "support/CaptureProject.h"
#include "support/StandingSubject.h"
#include "support/UiHarness.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/MeasureActorWindow.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/SaveMeasuredActor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing::UiHarness;

std::string StartMeasuring() { return IconLabel(kIconPlay, "Start measuring"); }
// Generous: the measuring runs the networks on the CPU, under load and under ThreadSanitizer.
constexpr auto kDeadline = std::chrono::seconds(300);

TEST(ActorRoadEndToEndTest, AMeasuredActorIsSavedChosenAndReadyForCapture) {
  testing::CaptureProjectOptions options;
  options.people = {testing::StandingPerson()};
  options.frames = 1;
  options.actors = {};
  testing::CaptureProject setup(options);
  ProjectController& project = setup.Project();
  MocapController& mocap = setup.Mocap();
  // The measuring controller opens the same cameras (not owned: the set-up outlives it).
  const std::shared_ptr<platform::CameraSource> cameras(std::shared_ptr<void>(), &setup.Cameras());
  ActorProfileController measuring(project, cameras);
  MeasureActorWindow measure(
      &measuring,
      [&project](std::shared_ptr<ActorProfile> profile) {
        SaveMeasuredActor(project, std::move(profile));
      },
      [&mocap] { return !mocap.IsStopped(); });
  CaptureActorsWindow actors(&project, &mocap, {});
  const UiFrame frame = MakeUiFrame(nullptr);
  const auto draw_measure = [&] {
    testing::PinWindow(measure, ImVec2(0.0f, 0.0f), ImVec2(420.0f, 780.0f));
    measure.Render(frame);
  };
  const auto draw_actors = [&] {
    testing::PinWindow(actors, ImVec2(0.0f, 0.0f), ImVec2(600.0f, 780.0f));
    actors.Render(MakeUiFrame(mocap.Frame()));
  };

  // Measured, named and applied.
  UiHarness ui;
  ui.Frames(2, draw_measure);
  ASSERT_TRUE(ui.Click(StartMeasuring(), draw_measure));
  // However long the measuring takes, the wait fails when its frames stop coming, or when they
  // have kept coming for minutes without a measurement.
  const auto measured = [&] {
    return testing::FrameProgress(measuring.State(), measuring.Frame());
  };
  ASSERT_TRUE(ui.FramesWhileMoving(
      draw_measure,
      [&] { return ui.FindItem("Apply") != nullptr; },
      measured,
      testing::CaptureWait("the actor's measurement")))
      << ui.DrawnText();
  EXPECT_STREQ(measure.Name(), "New Actor");
  ASSERT_TRUE(ui.Replace("##name", "Ann Lee", draw_measure));
  ASSERT_TRUE(ui.Click("Apply", draw_measure));
  ASSERT_TRUE(ui.FramesWhileMoving(
      draw_measure,
      [&] { return ui.FindItem(StartMeasuring()) != nullptr; },
      measured,
      testing::CaptureWait("the measuring to stop once applied")))
      << ui.DrawnText();
  EXPECT_FALSE(measure.Stopping());
  EXPECT_TRUE(measuring.IsStopped());
  EXPECT_EQ(measuring.State(), ActorProfileController::kIdle);

  // Saved under its id, with the measured height, and chosen for capture.
  std::shared_ptr<const ActorProfile> saved;
  ASSERT_TRUE(testing::Eventually(
      [&] {
        const auto profiles = project.actor_profiles();
        const auto config = project.app_config();
        if (profiles->size() != 1 || config->ui_config.capture_actors.size() != 1) return false;
        saved = profiles->front();
        return config->ui_config.capture_actors[0].actor_id == saved->id;
      },
      kDeadline));
  EXPECT_EQ(saved->name, "Ann Lee");
  EXPECT_THAT(saved->id, ::testing::MatchesRegex("actor_[0-9]+"));
  const nlohmann::json file =
      ReadJsonFile((setup.Folder() / "actors" / (saved->id + ".json")).string());
  EXPECT_EQ(file.at("name"), "Ann Lee");
  const double truth_m = testing::TrueMeasures(*setup.Studio().Truth(0, 0)).height_m;
  EXPECT_NEAR(file.at("measured_height_m").get<double>(), truth_m, 0.025);
  EXPECT_FLOAT_EQ(file.at("measured_height_m").get<float>(), saved->measured_height_m);
  EXPECT_EQ(project.app_config()->ui_config.capture_actors[0].character, "");

  // The capture controller builds the actor's model; the Actors window shows them ready.
  mocap.Start();
  ui.Frame(draw_measure);
  EXPECT_TRUE(ui.IsDisabled(StartMeasuring())) << "the capture controller holds the cameras";
  ASSERT_TRUE(ui.FramesWhileMoving(
      draw_actors,
      [&] {
        const auto models = mocap.Models();
        return mocap.GetState() == MocapController::kPreview && models && models->size() == 1 &&
               (*models)[0] != nullptr;
      },
      [&] { return testing::CaptureProgress(mocap); },
      testing::CaptureWait("the actor's model")));
  ui.Frame(draw_actors);
  const std::string default_name = project.characters()->FindCharacter("")->info.name;
  EXPECT_THAT(ui.DrawnText(), HasSubstr("| Ann Lee | " + default_name + " | Ready |"))
      << ui.DrawnText();

  // Once the capture thread has let the cameras go, measuring can start again.
  mocap.RequestStop();
  ASSERT_TRUE(ui.FramesWhileMoving(
      draw_measure,
      [&] { return mocap.IsStopped(); },
      [&] { return testing::CaptureProgress(mocap); },
      testing::CaptureWait("the capture controller to stop")));
  mocap.Stop();
  ui.Frame(draw_measure);
  EXPECT_FALSE(ui.IsDisabled(StartMeasuring()));
}

}  // namespace
}  // namespace quorvel
