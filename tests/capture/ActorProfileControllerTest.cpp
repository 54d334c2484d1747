// The actor profile controller over a real project and synthetic cameras serving studio
// pictures: its states and failures tick by tick (the hooks run on the test thread), a studio
// actor measured against known truth, and the whole road on the controller's own thread while
// the GUI thread posts and reads.
#include "capture/ActorProfileController.h"
#include "capture/CameraDevices.h"
#include "pipeline/nodes/ActorProfilePipeline.h"
#include "project/ProjectTesting.h"
#include "support/CaptureProgress.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/StandingSubject.h"
#include "support/SyntheticCameraSource.h"
#include "support/SyntheticPeople.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <ostream>
#include <regex>
#include <source_location>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

// Where the measuring has got to: its state and the time of its last frame. The suite runs under
// load and under ThreadSanitizer, so its waits have no short deadline: they fail once no frame
// has come for a long while, or once the frames have kept coming for minutes without what the
// wait is for (the cameras' frames come whether or not a measurement is ever made).
testing::ProgressValue Measuring(const ActorProfileController& controller) {
  return testing::FrameProgress(controller.State(), controller.Frame());
}

std::string ModelFolder(bool present, const std::string& name) {
  return present ? testing::TestModelFolder(name) : "/nonexistent/" + name;
}

AppConfig Config(bool models) {
  AppConfig config;
  config.pipeline_config.rtm_det_path = ModelFolder(models, "detector");
  config.pipeline_config.rtm_pose_path = ModelFolder(models, "pose-feet");
  config.pipeline_config.inference_device = "cpu";
  return config;
}

// A still studio actor in front of `count` cameras; each camera serves its one picture.
struct Studio {
  explicit Studio(int count)
      : studio(testing::StudioBuilder()
                   .Cameras(count)
                   .Frames(1)
                   .AddPerson(testing::StandingPerson())
                   .Build()) {
    const auto pictures = testing::StudioMjpegFrames(studio, 1, {1280, 720});
    configured = testing::ToCameraData(studio.Cameras());
    for (int c = 0; c < count; ++c) {
      testing::SyntheticCamera camera;
      camera.id = "cam" + std::to_string(c);
      camera.size = {1280, 720};
      camera.phase_ms = 5.0 * c;
      camera.payloads = pictures[static_cast<std::size_t>(c)];
      served.push_back(std::move(camera));
      configured[static_cast<std::size_t>(c)].id_path = "cam" + std::to_string(c);
    }
  }
  testing::SyntheticStudio studio;
  std::vector<testing::SyntheticCamera> served;
  std::vector<CameraData> configured;
};

enum class Cameras { kNone, kMissing, kServed, kStalled };

// A saved project with the cameras and models asked for, its project controller (not
// started), a camera source and the actor profile controller on them.
struct MeasuringProject {
  MeasuringProject(Cameras cameras, bool models, int count = 2) : studio(count) {
    std::vector<CameraData> configured = studio.configured;
    if (cameras == Cameras::kNone) configured.clear();
    if (cameras == Cameras::kMissing) {
      for (CameraData& camera : configured) camera.id_path = "ghost-" + camera.id_path;
    }
    testing::WriteProject(folder.path(), Config(models), configured, {});
    project = testing::MakeController(folder.path());
    source = std::make_shared<testing::SyntheticCameraSource>(studio.served);
    if (cameras == Cameras::kStalled) {
      for (const testing::SyntheticCamera& camera : studio.served) source->Stall(camera.id, true);
    }
    controller = std::make_unique<ActorProfileController>(*project, source);
  }

  // Ticks until `done` holds; false, failing with the waiting line, once the ticks have
  // published no new frame for a long while or have published frames for minutes without
  // `done`.
  bool TickUntil(const std::function<bool()>& done,
                 std::source_location at = std::source_location::current()) {
    if (done()) return true;
    return testing::StepsWhileMoving([this] { controller->Tick(); },
                                     done,
                                     [this] { return Measuring(*controller); },
                                     testing::CaptureWait(testing::ConditionAt(at)));
  }

  Studio studio;
  testing::TempDir folder;
  std::unique_ptr<ProjectController> project;
  std::shared_ptr<testing::SyntheticCameraSource> source;
  std::unique_ptr<ActorProfileController> controller;
};

bool EmptyFrame(const FrameSnapshot& snapshot) {
  return snapshot.frame && snapshot.frame->camera_ids.empty() && snapshot.frame->images.empty() &&
         snapshot.frame->lanes.empty();
}

struct TickCase {
  const char* label;
  Cameras cameras;
  bool models;
  std::size_t camera_list;       // cameras published
  const char* log_line;          // logged once per rebuild; empty: none expected
  const char* last_error_start;  // empty: no last error
  bool empty_frames;             // every tick publishes an empty frame
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.label; }

class ActorProfileControllerTicks : public ::testing::TestWithParam<TickCase> {};

// Start, three ticks, a restart and a tick, then stop: the state word, the published camera
// list and frames, the log and the last error.
TEST_P(ActorProfileControllerTicks, PublishesWhatTheProjectAllows) {
  const TickCase& c = GetParam();
  testing::LogCapture log;
  MeasuringProject setup(c.cameras, c.models);
  ActorProfileController& controller = *setup.controller;
  const std::shared_ptr<const FrameSnapshot> initial = controller.Frame();
  ASSERT_TRUE(initial);
  EXPECT_FALSE(initial->frame);
  EXPECT_TRUE(controller.Cameras()->empty());
  EXPECT_EQ(controller.State(), ActorProfileController::kIdle);

  controller.OnStart();
  for (int tick = 0; tick < 3; ++tick) {
    controller.Tick();
    EXPECT_EQ(controller.State(), ActorProfileController::kMeasuring);
    EXPECT_EQ(controller.Cameras()->size(), c.camera_list);
    if (c.empty_frames) {
      EXPECT_TRUE(EmptyFrame(*controller.Frame())) << "tick " << tick;
    }
    if (c.cameras == Cameras::kStalled) {
      EXPECT_EQ(controller.Frame(), initial) << "a tick without a frame set publishes nothing";
    }
  }
  if (*c.log_line != '\0') {
    EXPECT_EQ(log.Count(c.log_line), 1) << log.Text();
  }
  const std::shared_ptr<const std::string> error = controller.LastError();
  if (*c.last_error_start == '\0') {
    EXPECT_FALSE(error) << *error;
  } else {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind(c.last_error_start, 0), 0u) << *error;
    // Logged once: in the controller's own words when the row names them.
    EXPECT_EQ(log.Count("warning|[ActiveObject] " + *error), *c.log_line == '\0' ? 1 : 0)
        << log.Text();
  }

  // A restart rebuilds what has no pipeline, and only restarts a built one.
  controller.PostRestart();
  controller.Tick();
  const int rebuilds = c.models ? 1 : 2;
  if (*c.log_line != '\0') {
    EXPECT_EQ(log.Count(c.log_line), rebuilds) << log.Text();
  }
  if (*c.last_error_start != '\0' && *c.log_line == '\0') {
    EXPECT_EQ(log.Count("warning|[ActiveObject] " + *error), 2) << log.Text();
  }
  EXPECT_FALSE(controller.Profile());

  controller.OnStop();
  EXPECT_EQ(controller.State(), ActorProfileController::kIdle);
  EXPECT_TRUE(controller.Cameras()->empty());
  EXPECT_FALSE(controller.Profile());
  EXPECT_EQ(setup.source->OpenStreams(), 0) << "the cameras are closed";
}

INSTANTIATE_TEST_SUITE_P(
    Projects,
    ActorProfileControllerTicks,
    ::testing::Values(
        TickCase{"NoCameras",
                 Cameras::kNone,
                 true,
                 0,
                 "warning|[ActorProfileController] No cameras configured.",
                 kNoCamerasError,
                 true},
        TickCase{"CamerasThatCannotBeOpened",
                 Cameras::kMissing,
                 true,
                 0,
                 "error|[ActorProfileController] Failed to open cameras: cam0 (ghost-cam0): not "
                 "connected; cam1 (ghost-cam1): not connected",
                 "Failed to open cameras: cam0 (ghost-cam0): not connected; cam1 (ghost-cam1): "
                 "not connected",
                 true},
        TickCase{"APipelineThatCannotBeBuilt",
                 Cameras::kServed,
                 false,
                 2,
                 "",
                 "No detector model in /nonexistent/detector: put an exported model folder there",
                 true},
        TickCase{"CamerasThatDeliverNothing", Cameras::kStalled, true, 2, "", "", false}),
    testing::CaseLabel());

TEST(ActorProfileControllerTest, TakeProfileWithNothingPublishedPostsNothing) {
  MeasuringProject setup(Cameras::kNone, true);
  EXPECT_FALSE(setup.controller->TakeProfile());
  EXPECT_TRUE(setup.controller->DrainForTest().empty());
}

TEST(ActorProfileControllerTest, ARestartBeforeAnyPipelineBuildsInTheSameTick) {
  testing::LogCapture log;
  MeasuringProject setup(Cameras::kNone, true);
  setup.controller->PostRestart();
  setup.controller->Tick();
  EXPECT_EQ(log.Count("warning|[ActorProfileController] No cameras configured."), 1);
  EXPECT_EQ(setup.controller->State(), ActorProfileController::kMeasuring);
  EXPECT_TRUE(EmptyFrame(*setup.controller->Frame()));
}

// After a failed tick the pipeline is gone: empty frames until a restart rebuilds it.
TEST(ActorProfileControllerTest, RecoverDropsThePipelineUntilARestart) {
  MeasuringProject setup(Cameras::kServed, true);
  ActorProfileController& controller = *setup.controller;
  const auto live = [&] {
    const std::shared_ptr<const FrameSnapshot> snapshot = controller.Frame();
    return snapshot->frame && !snapshot->frame->camera_ids.empty();
  };
  controller.OnStart();
  ASSERT_TRUE(setup.TickUntil(live));
  controller.Recover();
  for (int tick = 0; tick < 3; ++tick) {
    controller.Tick();
    EXPECT_TRUE(EmptyFrame(*controller.Frame())) << "tick " << tick;
  }
  EXPECT_EQ(controller.Cameras()->size(), 2u) << "the cameras stay open";
  controller.PostRestart();
  EXPECT_TRUE(setup.TickUntil(live));
  controller.OnStop();
}

// A start while a measuring graph exists (the controller started again without a stop in
// between) builds a new graph, and the old one goes first: the two sets of inference sessions
// never exist at once.
TEST(ActorProfileControllerTest, ARebuildLetsTheOldGraphGoBeforeItBuildsTheNew) {
  MeasuringProject setup(Cameras::kServed, true);
  ActorProfileController& controller = *setup.controller;
  const auto live = [&] {
    const std::shared_ptr<const FrameSnapshot> snapshot = controller.Frame();
    return snapshot->frame && !snapshot->frame->camera_ids.empty();
  };
  ActorProfilePipeline::ResetMostAtOnce();
  controller.OnStart();
  ASSERT_TRUE(setup.TickUntil(live));
  EXPECT_EQ(ActorProfilePipeline::MostAtOnce(), 1);
  controller.OnStart();
  controller.Tick();
  EXPECT_EQ(ActorProfilePipeline::MostAtOnce(), 1);
  EXPECT_TRUE(setup.TickUntil(live));
  controller.OnStop();
}

struct TruthCase {
  const char* label;
  int cameras;
};

void PrintTo(const TruthCase& c, std::ostream* os) { *os << c.label; }

class ActorProfileControllerTruth : public ::testing::TestWithParam<TruthCase> {};

// A still studio actor measured through the cameras and the whole measuring graph: every
// measure against the truth the conversion formulas give, and the window's taking.
TEST_P(ActorProfileControllerTruth, MeasuresTheStudioActor) {
  const TruthCase& c = GetParam();
  MeasuringProject setup(Cameras::kServed, true, c.cameras);
  ActorProfileController& controller = *setup.controller;
  controller.OnStart();
  ASSERT_TRUE(setup.TickUntil([&] { return controller.Profile() != nullptr; }));
  const std::shared_ptr<const ActorProfile> profile = controller.Profile();
  EXPECT_EQ(controller.Frame()->cameras->size(), static_cast<std::size_t>(c.cameras));

  EXPECT_EQ(profile->id, "");
  EXPECT_EQ(profile->name, "");
  EXPECT_EQ(profile->schema_version, "1");
  EXPECT_EQ(profile->keypoint_topology, "halpe26");
  EXPECT_TRUE(
      std::regex_match(profile->created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << profile->created_at;
  const testing::MeasuredTruth truth = testing::TrueMeasures(*setup.studio.studio.Truth(0, 0));
  ASSERT_EQ(profile->bone_lengths_m.size(), 13u);
  ASSERT_EQ(truth.lengths_m.size(), 13u);
  double worst_mm = 0.0;
  for (const auto& [name, true_m] : truth.lengths_m) {
    ASSERT_TRUE(profile->bone_lengths_m.contains(name)) << name;
    const double error_mm = 1000.0 * (profile->bone_lengths_m.at(name) - true_m);
    EXPECT_LE(std::abs(error_mm), 10.0) << name;
    worst_mm = std::max(worst_mm, std::abs(error_mm));
    std::cout << c.label << " " << name << ": " << error_mm << " mm\n";
    ::testing::Test::RecordProperty(name + "_error_mm", std::to_string(error_mm));
  }
  const double height_error_mm = 1000.0 * (profile->height_m - truth.height_m);
  EXPECT_LE(std::abs(height_error_mm), 15.0);
  EXPECT_EQ(profile->measured_height_m, profile->height_m);
  std::cout << c.label << " height " << truth.height_m << " m: " << height_error_mm
            << " mm; worst segment " << worst_mm << " mm\n";
  ::testing::Test::RecordProperty("height_error_mm", std::to_string(height_error_mm));

  // Two takes before the next tick: the same profile, two clears.
  const std::optional<ActorProfile> first = controller.TakeProfile();
  const std::optional<ActorProfile> second = controller.TakeProfile();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *profile);
  EXPECT_EQ(*second, *profile);
  const std::vector<ActorProfileCommand> posted = controller.DrainForTest();
  ASSERT_EQ(posted.size(), 2u);
  for (const ActorProfileCommand& command : posted) {
    EXPECT_TRUE(std::holds_alternative<ClearProfileCommand>(command));
  }
  // The clear is carried out by the next tick.
  controller.TakeProfile();
  controller.Tick();
  EXPECT_FALSE(controller.Profile());
  controller.OnStop();
}

INSTANTIATE_TEST_SUITE_P(Studio,
                         ActorProfileControllerTruth,
                         ::testing::Values(TruthCase{"TwoCameras", 2}, TruthCase{"FourCameras", 4}),
                         testing::CaseLabel());

// The whole road on the controller's thread: the GUI thread posts restarts and takes profiles
// while the controller, the capture threads and two snapshot readers run.
TEST(ActorProfileControllerTest, RunsOnItsThreadBesideTheGuiAndReaders) {
  MeasuringProject setup(Cameras::kServed, true);
  ActorProfileController& controller = *setup.controller;
  std::atomic<bool> done{false};
  std::atomic<int> frames_seen{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto snapshot = controller.Frame();
        if (snapshot->frame && !snapshot->frame->camera_ids.empty()) ++frames_seen;
        const auto cameras = controller.Cameras();
        const auto profile = controller.Profile();
        const auto error = controller.LastError();
        (void)controller.State();
        if (profile) (void)profile->height_m;
        if (cameras) (void)cameras->size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  controller.Start();
  const auto measuring = [&] { return Measuring(controller); };
  EXPECT_TRUE(testing::WaitWhileMoving([&] { return frames_seen.load() > 0; },
                                       measuring,
                                       testing::CaptureWait("a frame of the cameras")));
  for (int i = 0; i < 5; ++i) {
    controller.PostRestart();
    controller.TakeProfile();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::optional<ActorProfile> taken;
  EXPECT_TRUE(testing::WaitWhileMoving(
      [&] {
        taken = controller.TakeProfile();
        return taken.has_value();
      },
      measuring,
      testing::CaptureWait("a measured profile")));
  controller.Stop();
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->bone_lengths_m.size(), 13u);
  EXPECT_EQ(controller.State(), ActorProfileController::kIdle);
  EXPECT_FALSE(controller.LastError());
}

}  // namespace
}  // namespace quorvel
