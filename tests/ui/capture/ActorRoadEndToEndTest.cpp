// The actor road on real controllers: a still studio person in front of two synthetic cameras
// measured by the measuring controller (test networks) through the Measure Actor window, named
// and applied, saved by the project controller on a temporary project and chosen for capture;
// then the capture controller builds the actor's model and the capture workspace's Actors
// window shows them ready. While the capture controller still holds the cameras, "Start
// measuring" stays disabled.
#include "capture/ActorProfileController.h"
#include "capture/MocapController.h"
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
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::UiHarness;

constexpr const char* kMeasureName = "Measure Actor###actor.measure";
constexpr const char* kActorsName = "Actors###capture.actors";
const std::string kStart = "\uF04B  Start measuring";
// Generous: the measuring runs the networks on the CPU, under load and under ThreadSanitizer.
constexpr auto kDeadline = std::chrono::seconds(300);

// Frames at about 100 a second, as a GUI draws them, until `done` holds; false at the deadline.
bool DrawUntil(UiHarness& ui,
               const std::function<void()>& draw,
               const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < end) {
    ui.Frame(draw);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Disabled(const testing::UiItem* item) {
  return item != nullptr && (item->item_flags & ImGuiItemFlags_Disabled) != 0;
}

nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in);
}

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
    testing::PinWindow(kMeasureName, ImVec2(0.0f, 0.0f), ImVec2(420.0f, 780.0f));
    measure.Render(frame);
  };
  const auto draw_actors = [&] {
    testing::PinWindow(kActorsName, ImVec2(0.0f, 0.0f), ImVec2(600.0f, 780.0f));
    actors.Render(MakeUiFrame(mocap.Frame()));
  };

  // Measured, named and applied.
  UiHarness ui;
  ui.Frames(2, draw_measure);
  ASSERT_TRUE(ui.Click(kStart, draw_measure));
  ASSERT_TRUE(DrawUntil(ui, draw_measure, [&] { return ui.FindItem("Apply") != nullptr; }))
      << ui.DrawnText();
  EXPECT_STREQ(measure.Name(), "New Actor");
  ASSERT_TRUE(ui.Click("##name", draw_measure));
  ui.PressKey(ImGuiKey_A, draw_measure, ImGuiMod_Ctrl);
  ImGui::GetIO().AddInputCharactersUTF8("Ann Lee");
  ui.Frame(draw_measure);
  ui.PressKey(ImGuiKey_Enter, draw_measure);
  ASSERT_TRUE(ui.Click("Apply", draw_measure));
  ASSERT_TRUE(DrawUntil(ui, draw_measure, [&] { return ui.FindItem(kStart) != nullptr; }))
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
  const nlohmann::json file = ReadJson(setup.Folder() / "actors" / (saved->id + ".json"));
  EXPECT_EQ(file.at("name"), "Ann Lee");
  const double truth_m = testing::TrueMeasures(*setup.Studio().Truth(0, 0)).height_m;
  EXPECT_NEAR(file.at("measured_height_m").get<double>(), truth_m, 0.025);
  EXPECT_FLOAT_EQ(file.at("measured_height_m").get<float>(), saved->measured_height_m);
  EXPECT_EQ(project.app_config()->ui_config.capture_actors[0].character, "");

  // The capture controller builds the actor's model; the Actors window shows them ready.
  mocap.Start();
  ui.Frame(draw_measure);
  EXPECT_TRUE(Disabled(ui.FindItem(kStart))) << "the capture controller holds the cameras";
  ASSERT_TRUE(DrawUntil(ui, draw_actors, [&] {
    const auto models = mocap.Models();
    return mocap.GetState() == MocapController::kPreview && models && models->size() == 1 &&
           (*models)[0] != nullptr;
  }));
  ui.Frame(draw_actors);
  const std::string default_name = project.characters()->FindCharacter("")->info.name;
  EXPECT_THAT(ui.DrawnText(), HasSubstr("| Ann Lee | " + default_name + " | Ready |"))
      << ui.DrawnText();

  // Stopping: "Start measuring" stays disabled until the capture thread has finished.
  mocap.RequestStop();
  ASSERT_TRUE(DrawUntil(ui, draw_measure, [&] {
    const bool busy_before = !mocap.IsStopped();
    ui.Frame(draw_measure);
    const bool busy_after = !mocap.IsStopped();
    if (busy_before && busy_after) {
      EXPECT_TRUE(Disabled(ui.FindItem(kStart)));
    }
    return !busy_after;
  }));
  mocap.Stop();
  ui.Frame(draw_measure);
  EXPECT_FALSE(Disabled(ui.FindItem(kStart)));
}

}  // namespace
}  // namespace quorvel
