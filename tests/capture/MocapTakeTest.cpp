// The capture controller's live takes and actor slots, mostly on replayed 2D keypoints of a
// studio person who stands, then walks: what a take keeps by its flags, take names, closing a
// take when Mocap ends, the failures around takes (a take that cannot be written mid-take among
// them), the slots' reaction to project changes, the lost flag of an actor's view, the
// actors whose measured profiles the calibration could not use, and a pipeline that fails
// mid-take.
#include "capture/ImageRecording.h"
#include "capture/MocapController.h"
#include "platform/fbx/Importer.h"
#include "support/CaptureProject.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/StudioKeypointCache.h"
#include "support/Thrown.h"
#include "support/WriteFault.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CaptureProject;
using testing::Eventually;
using testing::FileSizeLimit;

constexpr int kStillFrames = 60;

// One studio person who stands for two seconds, then walks.
testing::SyntheticStudio StandingStudio(int frames = 120, int leave_frame = -1) {
  return testing::StudioBuilder()
      .Cameras(2)
      .Frames(frames)
      .Seed(3)
      .AddPerson({.start_m = {-0.4, -0.2},
                  .end_m = {0.4, 0.2},
                  .clip_frame = 100,
                  .leave_frame = leave_frame,
                  .still_frames = kStillFrames})
      .Build();
}

// Its 2D keypoint cache; without labels, the tracker tells which person plays which actor.
fs::path WriteReplay(const CaptureProject& setup,
                     const testing::SyntheticStudio& studio,
                     bool labelled = true) {
  const fs::path folder = setup.Folder() / "replays" / "standing";
  testing::WriteStudioCache(folder, studio, {.label_actors = labelled, .hands = false});
  return folder;
}

// A replay of the standing, then walking, person.
fs::path StandingReplay(const CaptureProject& setup, int frames = 120, int leave_frame = -1) {
  return WriteReplay(setup, StandingStudio(frames, leave_frame));
}

void ReplayFrom(MocapController& mocap, const fs::path& folder) {
  mocap.Post(MocapInputSourceCommand{std::make_shared<const std::string>(folder.string())});
}

// Starts the thread with Mocap on the replay and the recording request on.
void RecordFromTheStart(MocapController& mocap, const fs::path& replay) {
  ReplayFrom(mocap, replay);
  mocap.Post(MocapRecordCommand{.start = true});
  mocap.Post(MocapStartCommand{});
  mocap.Start();
}

nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in);
}

bool Recording(MocapController& mocap) { return mocap.Recording()->recording; }

// Records until the take holds at least `seconds`, then ends the request and waits for the
// take to close. Returns the take's name.
std::string RecordFor(MocapController& mocap, double seconds) {
  std::string name;
  EXPECT_TRUE(Eventually([&] {
    const auto state = mocap.Recording();
    name = state->take_name;
    return state->recording && state->duration_s >= seconds;
  }));
  mocap.Post(MocapRecordCommand{.start = false});
  EXPECT_TRUE(Eventually([&] { return !Recording(mocap); }));
  return name;
}

// What a record command's flags make of the request and of the take, from a 2D keypoint
// replay.
struct FlagsCase {
  const char* label;
  MocapRecordCommand command;
  bool keypoints_requested;
  bool animation_requested;
  bool take_keypoints;  // take.json names the 2D keypoint cache
  bool take_animation;  // a live FBX file is written
};

void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.label; }

class RecordFlagsTest : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(RecordFlagsTest, DecideWhatTheTakeKeeps) {
  const FlagsCase& c = GetParam();
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  ReplayFrom(mocap, StandingReplay(setup));
  mocap.Post(c.command);
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  ASSERT_TRUE(Eventually([&] { return Recording(mocap); }));
  const auto state = mocap.Recording();
  EXPECT_EQ(state->keep_keypoints, c.keypoints_requested);
  EXPECT_EQ(state->keep_images, c.command.images && ImageRecordingBuilt());
  EXPECT_EQ(state->keep_animation, c.animation_requested);
  EXPECT_EQ(state->take_name, "T001");
  EXPECT_EQ(RecordFor(mocap, 0.5), "T001");

  const fs::path take = setup.TakesFolder() / "T001";
  const nlohmann::json record = ReadJson(take / "take.json");
  EXPECT_EQ(record["complete"], true);
  EXPECT_EQ(record["keypoints2d"].is_null(), !c.take_keypoints) << record.dump();
  EXPECT_EQ(fs::exists(take / "keypoints2d" / "frames.jsonl"), c.take_keypoints);
  EXPECT_EQ(fs::exists(take / "live_capture.fbx"), c.take_animation);
  EXPECT_EQ(record["animation"],
            c.take_animation ? nlohmann::json("live_capture.fbx") : nlohmann::json())
      << record.dump();
  EXPECT_FALSE(fs::exists(take / "images")) << "a keypoint replay has no images to keep";
  EXPECT_TRUE(fs::exists(take / "calibration.json"));
  EXPECT_EQ(record["source"]["type"], "replay");
  EXPECT_EQ(mocap.GetState(), MocapController::kMocap);
}

INSTANTIATE_TEST_SUITE_P(
    Flags,
    RecordFlagsTest,
    ::testing::Values(
        FlagsCase{"NoneKeptKeepsKeypoints", {true, false, false, false}, true, false, true, false},
        FlagsCase{"KeypointsAndAnimation", {true, true, false, true}, true, true, true, true},
        FlagsCase{"AnimationAloneStaysAlone", {true, false, false, true}, false, true, false, true},
        // Images are dropped by the standard build's switch, or by the replay in a build that
        // records them; either way the take keeps its keypoints.
        FlagsCase{"ImagesAloneBecomeKeypoints",
                  {true, false, true, false},
                  !ImageRecordingBuilt(),
                  false,
                  true,
                  false}),
    testing::CaseLabel());

TEST(MocapTakeTest, RequestInPreviewWaitsForMocapAndItsCapturingPhase) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  ReplayFrom(mocap, StandingReplay(setup));
  mocap.Start();
  ASSERT_TRUE(Eventually([&] { return mocap.GetState() == MocapController::kPreview; }));
  mocap.Post(MocapRecordCommand{.start = true});
  ASSERT_TRUE(Eventually([&] { return mocap.Recording()->requested; }));
  EXPECT_FALSE(mocap.Recording()->waiting) << "Preview records nothing, nor waits";
  EXPECT_FALSE(mocap.Recording()->recording);
  mocap.Post(MocapStartCommand{});
  ASSERT_TRUE(Eventually([&] { return mocap.Recording()->waiting; }));
  EXPECT_NE(mocap.Frame()->frame->phase, "capturing");
  ASSERT_TRUE(Eventually([&] { return Recording(mocap); }));
  EXPECT_FALSE(fs::exists(setup.TakesFolder() / "T002"));
}

// Two takes in a row get consecutive names, each said as made; leaving Mocap closes the second
// one, saves its live FBX file and ends the request.
TEST(MocapTakeTest, ConsecutiveTakesAndLeavingMocapWhileRecording) {
  CaptureProject setup;
  fs::remove_all(setup.TakesFolder());
  MocapController& mocap = setup.Mocap();
  RecordFromTheStart(mocap, StandingReplay(setup));
  EXPECT_EQ(RecordFor(mocap, 0.3), "T001");
  // The take the writer made is still said once it closed: the listing may show it much later.
  EXPECT_EQ(mocap.Recording()->made_take, (setup.TakesFolder() / "T001").string());
  mocap.Post(MocapRecordCommand{.start = true});
  ASSERT_TRUE(Eventually([&] {
    const auto state = mocap.Recording();
    return state->recording && state->take_name == "T002" && state->duration_s > 0.3;
  }));
  mocap.Post(MocapPreviewCommand{});
  ASSERT_TRUE(Eventually([&] { return mocap.GetState() == MocapController::kPreview; }));
  // The take's end is written aside: it is recorded until its writer has finished it.
  ASSERT_TRUE(Eventually([&] { return !mocap.Recording()->requested && !Recording(mocap); }));
  EXPECT_EQ(mocap.Recording()->made_take, (setup.TakesFolder() / "T002").string());
  for (const char* name : {"T001", "T002"}) {
    SCOPED_TRACE(name);
    const fs::path take = setup.TakesFolder() / name;
    EXPECT_EQ(ReadJson(take / "take.json")["complete"], true);
    EXPECT_TRUE(fs::exists(take / "live_capture.fbx"));
  }
  // Back in Mocap no take follows: the request ended with Mocap.
  mocap.Post(MocapStartCommand{});
  ASSERT_TRUE(Eventually([&] { return mocap.GetState() == MocapController::kMocap; }));
  ASSERT_TRUE(setup.WaitForFrames(60));
  EXPECT_FALSE(fs::exists(setup.TakesFolder() / "T003"));
}

// A character changed while a take records ends Mocap, and with it the take: the actor's slot
// is replaced before the take closes, and its live animation is saved and named all the same.
TEST(MocapTakeTest, ACharacterChangedWhileRecordingKeepsTheNamedLiveAnimation) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  RecordFromTheStart(mocap, StandingReplay(setup));
  ASSERT_TRUE(Eventually([&] { return mocap.Recording()->duration_s > 0.3; }));
  CaptureActor actor = setup.Project().app_config()->ui_config.capture_actors.at(0);
  actor.character = "quorl";
  const auto before = setup.Project().app_config();
  ASSERT_TRUE(setup.Change(ProjectSetCaptureActorCommand{0, actor},
                           [&] { return setup.Project().app_config() != before; }));
  ASSERT_TRUE(Eventually(
      [&] { return mocap.GetState() == MocapController::kPreview && !Recording(mocap); }));
  const fs::path take = setup.TakesFolder() / "T001";
  const nlohmann::json record = ReadJson(take / "take.json");
  EXPECT_EQ(record["complete"], true);
  EXPECT_EQ(record["animation"], "live_capture.fbx") << record.dump();
  EXPECT_TRUE(fs::is_regular_file(take / "live_capture.fbx"));
}

// A folder chosen as the input while Mocap runs is the input of the next start only: a take
// recorded meanwhile says what it was recorded from, the replay Mocap started on.
TEST(MocapTakeTest, AnInputChosenDuringMocapIsNotTheTakesSource) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  const fs::path replay = StandingReplay(setup);
  ReplayFrom(mocap, replay);
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  ASSERT_TRUE(Eventually([&] { return mocap.GetState() == MocapController::kMocap; }));
  const fs::path chosen = setup.Folder() / "replays" / "chosen later";
  ReplayFrom(mocap, chosen);
  ASSERT_TRUE(Eventually([&] {
    const std::shared_ptr<const std::string> source = mocap.InputSource();
    return source != nullptr && *source == chosen.string();
  }));
  mocap.Post(MocapRecordCommand{.start = true});
  EXPECT_EQ(RecordFor(mocap, 0.3), "T001");
  EXPECT_EQ(ReadJson(setup.TakesFolder() / "T001" / "take.json")["source"],
            (nlohmann::json{{"type", "replay"}, {"path", replay.string()}}));
}

// Failures around takes never end Mocap.
struct TakeFailureCase {
  const char* label;
  // Prepares the takes folder before the take opens.
  void (*prepare)(const fs::path& takes);
  // The log line the take's start writes, or empty.
  const char* start_warning;
  bool starts;
};

void PrintTo(const TakeFailureCase& c, std::ostream* os) { *os << c.label; }

class TakeFailureTest : public ::testing::TestWithParam<TakeFailureCase> {};

TEST_P(TakeFailureTest, LeavesMocapRunning) {
  const TakeFailureCase& c = GetParam();
  CaptureProject setup;
  c.prepare(setup.TakesFolder());
  MocapController& mocap = setup.Mocap();
  testing::LogCapture log;
  RecordFromTheStart(mocap, StandingReplay(setup));
  if (c.starts) {
    EXPECT_EQ(RecordFor(mocap, 0.3), "T001");
  } else {
    ASSERT_TRUE(Eventually([&] { return log.Text().find(c.start_warning) != std::string::npos; }))
        << log.Text();
    ASSERT_TRUE(Eventually([&] { return !mocap.Recording()->requested; }))
        << "the request is cleared";
    EXPECT_FALSE(Recording(mocap));
  }
  ASSERT_TRUE(setup.WaitForFrames(5));
  EXPECT_EQ(mocap.GetState(), MocapController::kMocap);
  EXPECT_NE(mocap.Frame()->frame, nullptr);
  EXPECT_FALSE(mocap.Frame()->actors->empty()) << "the actor is still posed";
}

INSTANTIATE_TEST_SUITE_P(
    Failures,
    TakeFailureTest,
    ::testing::Values(TakeFailureCase{"TakesPathIsAFile",
                                      [](const fs::path& takes) {
                                        fs::remove_all(takes);
                                        std::ofstream(takes) << "not a folder";
                                      },
                                      "warning|[MocapController] cannot start take: ",
                                      false},
                      TakeFailureCase{"TakeNumberTooLarge",
                                      [](const fs::path& takes) {
                                        fs::create_directories(takes / "T99999999999");
                                      },
                                      "",
                                      true}),
    testing::CaseLabel());

// A live FBX file that cannot be saved: the failure is reported, and every later step of
// closing the take still runs, whether the request ends or the thread stops.
TEST(MocapTakeTest, UnsavableLiveAnimationStillClosesEverything) {
  for (const bool stop_thread : {false, true}) {
    SCOPED_TRACE(stop_thread ? "thread stopped" : "request ended");
    CaptureProject setup;
    MocapController& mocap = setup.Mocap();
    testing::LogCapture log;
    RecordFromTheStart(mocap, StandingReplay(setup));
    ASSERT_TRUE(Eventually([&] { return mocap.Recording()->duration_s > 0.3; }));
    const fs::path take = setup.TakesFolder() / "T001";
    // A folder in the file's place makes the save's final rename fail.
    fs::create_directories(take / "live_capture.fbx" / "blocked");
    if (stop_thread) {
      mocap.Stop();
      EXPECT_EQ(mocap.GetState(), MocapController::kInactive);
    } else {
      mocap.Post(MocapRecordCommand{.start = false});
      ASSERT_TRUE(Eventually([&] { return !Recording(mocap); }));
    }
    const std::string warning = "warning|[MocapController] cannot save live animation: ";
    ASSERT_TRUE(Eventually([&] { return log.Text().find(warning) != std::string::npos; }))
        << log.Text();
    const auto error = mocap.LastError();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->rfind("cannot save live animation: ", 0), 0u) << *error;
    const nlohmann::json record = ReadJson(take / "take.json");
    EXPECT_EQ(record["complete"], true) << "the take was closed";
    EXPECT_TRUE(record["animation"].is_null()) << "no file, none claimed: " << record.dump();
    if (!stop_thread) {
      ASSERT_TRUE(setup.WaitForFrames(3));
      EXPECT_EQ(mocap.GetState(), MocapController::kMocap);
    }
  }
}

// What a case sets to make the take's writes fail: the limit holds until the failure has been
// seen, the refused writes until the end of the case.
struct TakeFaults {
  std::optional<testing::FileSizeLimit> limit;
  std::optional<testing::RefusedWrites> refused;
};

// A take that cannot be written mid-take (a full disk): the recording ends at once, as Stop
// would end it, keeping what reached the disk; the failure that ended it stays the controller's
// last error (said of the take left unfinished where its last take.json fails too), no next
// take opens, and Mocap goes on.
struct WriteFailureCase {
  const char* label;
  // Makes the take's writes fail once it records; returns the file that cannot be written.
  fs::path (*fail)(CaptureProject& setup, TakeFaults& faults);
  const char* reason;  // the system's, at the end of the error
  bool live_saved;     // the live animation's FBX file is written all the same
  bool unfinished;     // the take's last take.json cannot be written either
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.label; }

class TakeWriteFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(TakeWriteFailureTest, EndsTheRecordingAtOnce) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  testing::LogCapture log;
  RecordFromTheStart(mocap, StandingReplay(setup));
  ASSERT_TRUE(Eventually([&] { return mocap.Recording()->duration_s > 0.2; }));
  const fs::path take = setup.TakesFolder() / "T001";
  TakeFaults faults;
  const fs::path unwritable = GetParam().fail(setup, faults);
  // Read once the fault is in force: until then the capture thread may still rewrite the record
  // (an actor's calibration completing), and a refused record stays as the last write left it.
  const std::string take_json_before = testing::ReadFile(take / "take.json");

  // The request ends at once; the take's end is written aside, and said once it is.
  ASSERT_TRUE(Eventually([&] { return !mocap.Recording()->requested && !Recording(mocap); }))
      << log.Text();
  const std::shared_ptr<const std::string> reported = mocap.LastError();
  ASSERT_NE(reported, nullptr);
  const std::string failure = "cannot write " + unwritable.string() + ": " + GetParam().reason;
  // A live animation lost with the take is told beside the failure that ended it.
  EXPECT_EQ(*reported,
            (GetParam().unfinished ? "take T001 is left unfinished: " + failure : failure) +
                (GetParam().live_saved ? "" : "; the live animation could not be saved"));
  EXPECT_EQ(log.Count("warning|[MocapController] recording ended: " + failure), 1) << log.Text();
  ASSERT_TRUE(setup.WaitForFrames(10));
  EXPECT_EQ(mocap.GetState(), MocapController::kMocap);
  EXPECT_EQ(mocap.LastError(), reported) << "a later failure of closing does not hide it";
  EXPECT_FALSE(fs::exists(setup.TakesFolder() / "T002")) << "no next take on the same disk";
  faults.limit.reset();

  // What reached the disk stays: the lines written before the failure, and a take record.
  const nlohmann::json record = ReadJson(take / "take.json");
  EXPECT_GT(record["frame_count"].get<int>(), 0);
  std::ifstream lines(take / "keypoints2d" / "frames.jsonl");
  std::string first;
  ASSERT_TRUE(std::getline(lines, first));
  EXPECT_EQ(nlohmann::json::parse(first)["frame"], 0);
  // The live animation is saved as Stop saves it: a whole FBX file, or, where the disk refuses
  // it too, no file and the reason in the log.
  const fs::path live = take / "live_capture.fbx";
  if (unwritable.filename() != "take.json") {
    EXPECT_EQ(record["animation"],
              GetParam().live_saved ? nlohmann::json("live_capture.fbx") : nlohmann::json())
        << "the record names the animation only when its file was saved";
  }
  if (GetParam().live_saved) {
    ASSERT_TRUE(fs::is_regular_file(live)) << log.Text();
    const std::string fbx = testing::ReadFile(live);
    EXPECT_EQ(testing::Thrown([&] {
                fbx::ReadRecords(std::vector<std::uint8_t>(fbx.begin(), fbx.end()), live.string());
              }),
              "<no exception>");
  } else {
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(log.Count("warning|[MocapController] cannot save live animation: cannot write " +
                        live.string() + ": " + GetParam().reason),
              1)
        << log.Text();
  }
  if (unwritable.filename() == "take.json") {
    EXPECT_EQ(testing::ReadFile(take / "take.json"), take_json_before)
        << "the record that could not be rewritten stays as it was";
  } else {
    EXPECT_EQ(record["complete"], true) << "closed as Stop closes it";
  }
}

const WriteFailureCase kWriteFailures[] = {
    // The lines outgrow every other file of the take: a limit at their size fails the next
    // write to them and no other.
    {"KeypointLines",
     [](CaptureProject& setup, TakeFaults& faults) {
       const fs::path take = setup.TakesFolder() / "T001";
       const fs::path lines = take / "keypoints2d" / "frames.jsonl";
       // Past the cache's first flush, so that the take holds frames surely written.
       EXPECT_TRUE(Eventually([&] { return setup.Mocap().Recording()->duration_s > 1.5; }));
       EXPECT_TRUE(Eventually([&] {
         std::error_code error;
         const std::uintmax_t written = fs::file_size(lines, error);
         return !error && written > 4 * fs::file_size(take / "take.json", error) && !error;
       }));
       faults.limit.emplace(fs::file_size(lines));
       return lines;
     },
     "File too large",
     false,
     false},
    // A folder where the atomic write prepares its file makes the take record's next rewrite,
    // at a change of the actor's hand pose, fail.
    {"TakeRecord",
     [](CaptureProject& setup, TakeFaults& faults) {
       const fs::path take_json = setup.TakesFolder() / "T001" / "take.json";
       faults.refused.emplace(take_json);
       CaptureActor actor = setup.Project().app_config()->ui_config.capture_actors.at(0);
       actor.hand_pose = {"fist", "fist", 0.2};
       const auto before = setup.Project().app_config();
       EXPECT_TRUE(setup.Change(ProjectSetCaptureActorCommand{0, actor},
                                [&] { return setup.Project().app_config() != before; }));
       return take_json;
     },
     "Is a directory",
     true,
     true},
};

INSTANTIATE_TEST_SUITE_P(Writes,
                         TakeWriteFailureTest,
                         ::testing::ValuesIn(kWriteFailures),
                         testing::CaseLabel());

// Project changes while Mocap runs: a colour changes the drawn actor in place, a character
// change rebuilds the slot and leaves Mocap.
TEST(MocapSlotsTest, ColourChangeKeepsMocapAndCharacterChangeLeavesIt) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  ReplayFrom(mocap, StandingReplay(setup));
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  ASSERT_TRUE(Eventually([&] { return !mocap.Frame()->actors->empty(); }));
  const auto models = mocap.Models();
  CaptureActor actor = setup.Project().app_config()->ui_config.capture_actors.at(0);
  actor.color = std::array<double, 3>{0.25, 0.5, 1.0};
  const auto before = setup.Project().app_config();
  ASSERT_TRUE(setup.Change(ProjectSetCaptureActorCommand{0, actor},
                           [&] { return setup.Project().app_config() != before; }));
  ASSERT_TRUE(Eventually([&] {
    const auto actors = mocap.Frame()->actors;
    return !actors->empty() && actors->front().colour == std::array<float, 3>{0.25f, 0.5f, 1.0f};
  }));
  EXPECT_EQ(mocap.GetState(), MocapController::kMocap);
  EXPECT_EQ(mocap.Models(), models) << "the model list is not republished";
  const ActorRenderView view = mocap.Frame()->actors->front();
  EXPECT_EQ(view.id, "ann");
  EXPECT_EQ(view.label, "Actor ann");
  EXPECT_TRUE(view.has_colour);
  EXPECT_EQ(view.skeleton, models->front()->skeleton);

  actor.character = "quorl";
  const auto coloured = setup.Project().app_config();
  ASSERT_TRUE(setup.Change(ProjectSetCaptureActorCommand{0, actor},
                           [&] { return setup.Project().app_config() != coloured; }));
  ASSERT_TRUE(Eventually([&] { return mocap.GetState() == MocapController::kPreview; }));
  const auto rebuilt = mocap.Models();
  ASSERT_EQ(rebuilt->size(), 1u);
  ASSERT_NE(rebuilt->front(), nullptr);
  EXPECT_NE(rebuilt->front()->skeleton, models->front()->skeleton) << "the taller rig";
  EXPECT_NE(rebuilt->front(), models->front());
}

// Replays the standing person who leaves at frame `leave`, the frames after that coming at
// `offsets` ms (then every 100 ms) after the last frame with the person, and returns for each
// age of the drawn pose whether the actor was marked lost, once every age of `wanted` was seen.
std::map<std::int64_t, bool> LostByAge(const std::vector<std::int64_t>& offsets,
                                       const std::vector<std::int64_t>& wanted) {
  CaptureProject setup;
  constexpr int kLeave = 90;
  const fs::path replay = StandingReplay(setup, 110, kLeave);
  {
    const fs::path lines = replay / "frames.jsonl";
    std::ifstream in(lines);
    std::vector<nlohmann::json> frames;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) frames.push_back(nlohmann::json::parse(line));
    }
    in.close();
    const std::int64_t last_ms = frames[kLeave - 1]["ts_ms"];
    for (std::size_t f = kLeave; f < frames.size(); ++f) {
      const std::size_t k = f - kLeave;
      const std::int64_t ts =
          last_ms +
          (k < offsets.size()
               ? offsets[k]
               : offsets.back() + 100 * static_cast<std::int64_t>(k + 1 - offsets.size()));
      frames[f]["ts_ms"] = ts;
      for (auto& camera_ts : frames[f]["cam_ts_ms"]) camera_ts = ts;
    }
    std::ofstream out(lines);
    for (const nlohmann::json& frame : frames) out << frame.dump() << "\n";
  }
  MocapController& mocap = setup.Mocap();
  ReplayFrom(mocap, replay);
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  EXPECT_TRUE(Eventually([&] { return !mocap.Frame()->actors->empty(); }));
  // The snapshots as they come, over as many passes of the replay as it takes to see every
  // wanted age (a busy machine may let one go by unseen).
  std::optional<std::int64_t> posed_ms;
  std::map<std::int64_t, bool> lost_at_age;  // age of the drawn pose -> lost
  std::shared_ptr<const FrameSnapshot> last;
  EXPECT_TRUE(Eventually([&] {
    std::shared_ptr<const FrameSnapshot> snapshot = mocap.Frame();
    if (snapshot == last) return false;
    last = snapshot;
    if (!snapshot->frame || snapshot->frame->lanes.empty() || snapshot->actors->empty()) {
      return false;
    }
    const FrameContext& frame = *snapshot->frame;
    if (frame.lanes[0].pose) {
      posed_ms = frame.ts_ms;
      EXPECT_FALSE(snapshot->actors->front().lost);
    } else if (posed_ms) {
      // An unseen frame with the last pose only makes the ages larger than the offsets.
      lost_at_age[frame.ts_ms - *posed_ms] = snapshot->actors->front().lost;
    }
    return std::ranges::all_of(wanted, [&](std::int64_t age) { return lost_at_age.contains(age); });
  })) << "the replay passed the person's leaving";
  return lost_at_age;
}

// The actor stays drawn where it was last posed once its person has left, and is marked lost
// from the first frame 300 ms after that pose; a frame 299 ms after it is not. The two edges
// come from two replays so that each of those frames is shown 100 ms, long enough to be seen.
TEST(MocapSlotsTest, ActorIsLostFromThreeHundredMilliseconds) {
  std::map<std::int64_t, bool> lost = LostByAge({100, 200, 299, 400}, {100, 299, 400});
  EXPECT_FALSE(lost[100]);
  EXPECT_FALSE(lost[299]);
  EXPECT_TRUE(lost[400]);
  lost = LostByAge({100, 200, 300, 400}, {200, 300});
  EXPECT_FALSE(lost[200]);
  EXPECT_TRUE(lost[300]);
}

bool Capturing(const MocapController& mocap) {
  const std::shared_ptr<const FrameSnapshot> snapshot = mocap.Frame();
  return snapshot->frame && snapshot->frame->phase == "capturing";
}

// The actor's measured profile against the person the session calibrates on, on unlabelled
// keypoints so that the tracker binds the actor to the person by the profile: every measured
// length scaled, within what the tracker binds (8 % over the limbs) but, when scaled, beyond
// what the standing calibration takes from a profile (3 %).
struct ProfileCase {
  const char* label;
  double scale;
  bool mismatch;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.label; }

class ProfileMismatchTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileMismatchTest, IsPublishedOncePerActorAndStartOfMocap) {
  const ProfileCase& c = GetParam();
  CaptureProject setup;
  const testing::SyntheticStudio studio = StandingStudio();
  ActorProfile profile = *testing::MeasuredProfile("ann", studio, 0);
  ASSERT_EQ(profile.bone_lengths_m.size(), 12u);
  for (auto& [bone, length_m] : profile.bone_lengths_m) {
    length_m = static_cast<float>(length_m * c.scale);
  }
  ASSERT_TRUE(setup.Change(
      ProjectUpdateActorProfileCommand{std::make_shared<const ActorProfile>(profile)}, [&] {
        const auto profiles = setup.Project().actor_profiles();
        return std::any_of(profiles->begin(), profiles->end(), [&](const auto& p) {
          return p->id == "ann" && p->bone_lengths_m == profile.bone_lengths_m;
        });
      }));

  MocapController& mocap = setup.Mocap();
  ReplayFrom(mocap, WriteReplay(setup, studio, false));
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  std::shared_ptr<const std::vector<MocapController::ProfileMismatch>> before;
  for (const int start : {1, 2}) {
    SCOPED_TRACE("start of Mocap " + std::to_string(start));
    // The list of an earlier start is replaced when Mocap starts, before the new pipeline runs.
    ASSERT_TRUE(Eventually([&] { return mocap.Mismatches() != before && Capturing(mocap); }));
    const auto mismatches = mocap.Mismatches();
    if (c.mismatch) {
      ASSERT_EQ(mismatches->size(), 1u);
      const MocapController::ProfileMismatch& m = mismatches->front();
      EXPECT_EQ(m.actor_name, profile.name);
      EXPECT_EQ(m.bones_compared, 7u) << "clavicles, upper arms, forearms and the spine";
      EXPECT_EQ(m.profile_bones_used, 0u);
      EXPECT_NEAR(m.ratio, c.scale, 0.015);
    } else {
      EXPECT_TRUE(mismatches->empty());
    }
    ASSERT_TRUE(setup.WaitForFrames(10));
    EXPECT_EQ(mocap.Mismatches(), mismatches) << "looked at once, not every frame";
    before = mismatches;
    if (start == 1) {
      mocap.Post(MocapPreviewCommand{});
      ASSERT_TRUE(Eventually([&] { return mocap.GetState() == MocapController::kPreview; }));
      mocap.Post(MocapStartCommand{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles,
                         ProfileMismatchTest,
                         ::testing::Values(ProfileCase{"AsMeasured", 1.0, false},
                                           ProfileCase{"SixPercentLonger", 1.06, true},
                                           ProfileCase{"SixPercentShorter", 0.94, true}),
                         testing::CaseLabel());

// A camera that breaks its promise of colour frames mid-take makes the pipeline throw: the
// error is published, Mocap falls back to Preview, the take is closed and the request ends.
TEST(MocapTakeTest, PipelineFailureMidTakeLeadsToPreviewWithTheTakeClosed) {
  CaptureProject setup({.people = {{.start_m = {-0.4, -0.2},
                                    .end_m = {0.4, 0.2},
                                    .clip_frame = 100,
                                    .still_frames = 1000}},
                        .frames = 2});
  MocapController& mocap = setup.Mocap();
  mocap.Post(MocapRecordCommand{.start = true});
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  ASSERT_TRUE(Eventually([&] { return mocap.Recording()->duration_s > 0.2; }));
  setup.GreyFrames(true);
  ASSERT_TRUE(Eventually([&] { return mocap.LastError() != nullptr; }));
  EXPECT_EQ(*mocap.LastError(), "person detection needs 8-bit, three-channel images");
  ASSERT_TRUE(Eventually([&] { return mocap.GetState() == MocapController::kPreview; }));
  // The take's end is written aside: it is recorded until its writer has finished it.
  ASSERT_TRUE(Eventually([&] { return !mocap.Recording()->requested && !Recording(mocap); }));
  EXPECT_EQ(ReadJson(setup.TakesFolder() / "T001" / "take.json")["complete"], true);
  EXPECT_TRUE(fs::exists(setup.TakesFolder() / "T001" / "live_capture.fbx"));
}

// Mocap beside the project's once-a-second rescans: the snapshots that do not change keep
// their pointers, so the actor slots stay and Mocap never leaves.
TEST(MocapSlotsTest, MocapRunsFiveSecondsBesideTheProjectRescans) {
  CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  ReplayFrom(mocap, StandingReplay(setup));
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  ASSERT_TRUE(Eventually([&] { return mocap.GetState() == MocapController::kMocap; }));
  const auto models = mocap.Models();
  const auto characters = setup.Project().characters();
  const auto profiles = setup.Project().actor_profiles();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int frames = 0;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(setup.WaitForFrames(1, [&](const FrameSnapshot& snapshot) {
      EXPECT_NE(snapshot.frame, nullptr);
      ++frames;
    }));
    ASSERT_EQ(mocap.GetState(), MocapController::kMocap) << "after " << frames << " frames";
  }
  EXPECT_EQ(mocap.Models(), models);
  EXPECT_EQ(setup.Project().characters(), characters);
  EXPECT_EQ(setup.Project().actor_profiles(), profiles);
  EXPECT_EQ(mocap.LastError(), nullptr);
}

}  // namespace
}  // namespace quorvel
