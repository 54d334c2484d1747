#include "FileIdentity.h"
#include "core/OfflineCancelled.h"
#include "offline/ExportJob.h"
#include "offline/ProcessTakeJob.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "offline/ResultSwap.h"
#include "offline/RetargetJobs.h"
#include "offline/TaskQueue.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigSignature.h"
#include "support/CaseLabel.h"
#include "support/RigFbxFile.h"
#include "support/StudioKeypointCache.h"
#include "support/SyntheticRig.h"
#include "support/TaskProgress.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"
#include "takes/ActorPerformanceFiles.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/Keypoints3DCache.h"
#include "takes/TakeLayout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::Inode;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

constexpr int kFrames = 45;

// Every file below a folder with its content, by relative path.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
    }
  }
  return files;
}

// Records every stage reported and answers false from the first report of `cancel_at` on.
struct Progress {
  std::string cancel_at;
  std::function<void(std::string_view)> on_report;
  std::mutex mutex;
  std::vector<std::string> stages;

  OfflineProgress Callback() {
    return [this](std::string_view stage, double) {
      std::lock_guard<std::mutex> lock(mutex);
      if (stages.empty() || stages.back() != stage) stages.emplace_back(stage);
      if (on_report) on_report(stage);
      return cancel_at.empty() || stage != cancel_at;
    };
  }
};

// One studio take of 4 cameras and 2 actors, its 2D keypoint cache written once for the suite,
// and two character rigs of other proportions.
class StudioTakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = std::make_unique<TempDir>();
    testing::StudioBuilder builder;
    builder.Cameras(4).Frames(kFrames);
    builder.AddPerson({.start_m = {-0.5, 0.0}, .end_m = {-0.3, 0.1}});
    builder.AddPerson({.start_m = {0.6, 0.2}, .end_m = {0.7, -0.1}, .clip_frame = 300});
    testing::WriteStudioCache(*source_ / "keypoints2d", builder.Build());
    rig_a_ = std::make_unique<LoadedRig>(
        LoadCharacterRig(testing::WriteRigFbx(*source_, "a.fbx", testing::SyntheticRig().Build())));
    rig_b_ = std::make_unique<LoadedRig>(LoadCharacterRig(testing::WriteRigFbx(
        *source_, "b.fbx", testing::SyntheticRig().Proportions(1.1, 0.95, 1.05).Build())));
  }
  static void TearDownTestSuite() {
    rig_a_.reset();
    rig_b_.reset();
    source_.reset();
  }

  // A take folder with the studio's cache and a take.json.
  fs::path MakeTake() {
    const fs::path take = dir_ / "takes" / "T001";
    fs::create_directories(take);
    fs::copy(*source_ / "keypoints2d", take / "keypoints2d", fs::copy_options::recursive);
    WriteFile(take / "take.json", R"({"format_version": "quorvel-take/1"})");
    return take;
  }

  // Processing actor 0 of `take` onto character a from its rig file, as the Library queues it.
  static TakeTask ProcessTask(const fs::path& take) {
    TakeTask task;
    task.take = take;
    task.character = "a";
    task.rig = "RigA";
    task.rig_file = *source_ / "a.fbx";
    return task;
  }
  // Waits until the queue has run every task; the tasks' entries as they ended.
  static std::vector<TaskEntry> RunAll(const TaskQueue& queue) {
    // However long the jobs take, the wait fails only when none reports for a long while.
    EXPECT_TRUE(testing::WaitWhileMoving([&] { return !queue.State()->HasPendingTasks(); },
                                         [&] { return testing::TaskProgress(*queue.State()); }));
    return queue.State()->entries;
  }

  static OfflineJobOptions Options(const std::string& character, const std::string& rig) {
    OfflineJobOptions options;
    options.actor = 1;
    options.character = character;
    options.rig = rig;
    return options;
  }

  TempDir dir_;
  static std::unique_ptr<TempDir> source_;
  static std::unique_ptr<LoadedRig> rig_a_;
  static std::unique_ptr<LoadedRig> rig_b_;
};

std::unique_ptr<TempDir> StudioTakeTest::source_;
std::unique_ptr<LoadedRig> StudioTakeTest::rig_a_;
std::unique_ptr<LoadedRig> StudioTakeTest::rig_b_;

// Processing actor 1 after a crash that left its previous results in ".old" and an ended run's
// partial folder; then retargeting it onto a second character.
TEST_F(StudioTakeTest, ProcessesTheSecondActorAndRetargetsItOntoAnotherCharacter) {
  const fs::path take = MakeTake();
  const fs::path actor = take / "actor_2";
  const fs::path offline = actor / "offline";
  // An earlier swap stopped between its renames: the complete results lie in ".old", and they
  // hold character b's animation, which must survive.
  WriteFile(OldResultsPath(offline) / "characters" / "b" / "animation.json", "b's animation");
  const ino_t b_inode = Inode(OldResultsPath(offline) / "characters" / "b" / "animation.json");
  WriteFile(PartialResultsPath(offline) / "junk", "left by an ended run");

  Progress progress;
  const CharacterPerformance animation =
      ProcessTakeJob(take, rig_a_->skeleton, Options("a", "RigA"), progress.Callback());
  EXPECT_EQ(progress.stages,
            (std::vector<std::string>{"triangulate", "fit", "hands", "solve", "retarget"}));

  EXPECT_FALSE(fs::exists(take / "offline")) << "actor 0 is left alone";
  EXPECT_FALSE(fs::exists(OldResultsPath(offline)));
  EXPECT_FALSE(fs::exists(PartialResultsPath(offline)));
  EXPECT_EQ(Inode(offline / "characters" / "b" / "animation.json"), b_inode);

  // The keypoints name their take and actor; the frame rate comes from the frame times.
  const Keypoints3D keypoints = ReadKeypoints3DCache(offline / "keypoints3d");
  EXPECT_EQ(keypoints.source.at("take"), fs::absolute(take).string());
  EXPECT_EQ(keypoints.source.at("actor"), 1);
  ASSERT_EQ(keypoints.ts_ms.size(), static_cast<std::size_t>(kFrames));
  const double fps = (kFrames - 1) * 1000.0 / (keypoints.ts_ms.back() - keypoints.ts_ms.front());
  EXPECT_NEAR(fps, 30.0, 0.1);

  const std::optional<CharacterPerformance> stored = ReadTakeCharacterAnimation(actor, "a");
  ASSERT_TRUE(stored.has_value());
  EXPECT_DOUBLE_EQ(stored->fps, fps);
  EXPECT_EQ(stored->FrameCount(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(stored->ts_ms, keypoints.ts_ms);
  EXPECT_EQ(stored->rig, "RigA");
  EXPECT_EQ(stored->rig_signature, RigSignature(*rig_a_->skeleton));
  // The fingerprint chain: the animation names the performance it was made from.
  const std::string fingerprint = ReadPerformanceFingerprint(TakeActorResultsDir(actor));
  EXPECT_EQ(fingerprint.size(), 16u);
  EXPECT_EQ(stored->actor_fingerprint, fingerprint);
  EXPECT_EQ(animation.actor_fingerprint, fingerprint);
  for (const char* key : {"retarget", "refloor", "actor_height_m", "hands", "posture_correction"}) {
    EXPECT_TRUE(stored->options.contains(key)) << key;
  }
  EXPECT_EQ(stored->options.at("hands"), true);
  for (const char* key : {"created_at",
                          "seconds",
                          "root_scale",
                          "bone_scale",
                          "world_correction",
                          "retarget",
                          "joint_limits",
                          "posture"}) {
    EXPECT_TRUE(stored->info.contains(key)) << key;
  }
  EXPECT_GT(stored->info.at("seconds").get<double>(), 0.0);
  EXPECT_EQ(stored->info.at("world_correction"), keypoints.source.at("fit").at("world_correction"));

  // Retarget onto b: only b's folder is new; everything else stays the same files.
  std::map<std::string, ino_t> before;
  for (const auto& entry : fs::recursive_directory_iterator(offline)) {
    if (entry.is_regular_file())
      before[fs::relative(entry.path(), offline).string()] = Inode(entry);
  }
  Progress retarget;
  RetargetTakeJob(take, *rig_b_->skeleton, Options("b", "RigB"), retarget.Callback());
  EXPECT_EQ(retarget.stages, std::vector<std::string>{"retarget"});
  for (const auto& [file, inode] : before) {
    if (file.rfind("characters/b/", 0) == 0) continue;
    EXPECT_EQ(Inode(offline / file), inode) << file;
  }
  const std::optional<CharacterPerformance> b = ReadTakeCharacterAnimation(actor, "b");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->rig_signature, RigSignature(*rig_b_->skeleton));
  EXPECT_EQ(b->actor_fingerprint, fingerprint);
  EXPECT_FALSE(fs::exists(PartialResultsPath(offline)));
  EXPECT_FALSE(fs::exists(OldResultsPath(offline)));
}

struct CancelCase {
  std::string label;
  std::string stage;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.label; }

class ProcessCancelTest : public StudioTakeTest,
                          public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ProcessCancelTest, LeavesThePreviousResultsAsTheyWere) {
  const fs::path take = MakeTake();
  const fs::path offline = take / "actor_2" / "offline";
  WriteFile(offline / "keypoints3d" / "metadata.json", "previous keypoints");
  WriteFile(offline / "actor" / "performance.json", "previous performance");
  WriteFile(offline / "characters" / "a" / "animation.json", "previous animation");
  const auto before = Contents(offline);

  Progress progress;
  progress.cancel_at = GetParam().stage;
  EXPECT_THROW(ProcessTakeJob(take, rig_a_->skeleton, Options("a", "RigA"), progress.Callback()),
               OfflineCancelled);
  EXPECT_EQ(progress.stages.back(), GetParam().stage);
  EXPECT_EQ(Contents(offline), before);
  EXPECT_FALSE(fs::exists(PartialResultsPath(offline)));
  EXPECT_FALSE(fs::exists(OldResultsPath(offline)));
}

const CancelCase kCancelCases[] = {
    {"Triangulate", "triangulate"},
    {"Fit", "fit"},
    {"Hands", "hands"},
    {"Solve", "solve"},
    {"Retarget", "retarget"},
};

INSTANTIATE_TEST_SUITE_P(Stages,
                         ProcessCancelTest,
                         ::testing::ValuesIn(kCancelCases),
                         testing::CaseLabel());

TEST_F(StudioTakeTest, ATakeDeletedWhileItIsFittedIsNotRecreated) {
  const fs::path take = MakeTake();
  Progress progress;
  progress.on_report = [&](std::string_view) {
    std::error_code ignored;
    fs::remove(take / "take.json", ignored);
  };
  EXPECT_EQ(Thrown([&] {
              ProcessTakeJob(take, rig_a_->skeleton, Options("a", "RigA"), progress.Callback());
            }),
            kTakeGoneMessage);
  EXPECT_FALSE(fs::exists(take / "actor_2"));
}

// The real jobs through the queue: processing actor 0 from the rig file, then its export.
TEST_F(StudioTakeTest, TheQueueRunsTheRealJobsFromTheRigFile) {
  const fs::path take = MakeTake();
  TaskQueue queue(DefaultOfflineJobs());
  TakeTask task = ProcessTask(take);
  queue.Enqueue(task);
  task.kind = TakeTask::Kind::Export;
  task.output_dir = dir_ / "exports";
  queue.Enqueue(task);
  const std::vector<TaskEntry> entries = RunAll(queue);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].status, TaskEntry::Status::Done) << entries[1].message;
  ASSERT_EQ(entries[0].status, TaskEntry::Status::Done) << entries[0].message;
  const fs::path written = dir_ / "exports" / "T001_offline.fbx";
  EXPECT_EQ(entries[0].message, written.string());

  const std::optional<CharacterPerformance> animation = ReadTakeCharacterAnimation(take, "a");
  ASSERT_TRUE(animation.has_value());
  const ImportedFbxScene scene(written.string());
  EXPECT_EQ(scene.frame_count,
            ExportFrameCount(animation->ts_ms.front(), animation->ts_ms.back()) - 1);
  EXPECT_EQ(scene.skeleton.JointCount(), rig_a_->mapping->rig.JointCount());
}

// A take whose 2D keypoint file holds no frame (a recording stopped before its first frame, or
// cut off in it), processed through the queue as the Library does: the task fails saying so, and
// nothing in the take changes.
struct EmptyKeypointsCase {
  std::string label;
  // What frames.jsonl holds, given the studio's lines.
  std::function<std::string(const std::string&)> frames;
};

void PrintTo(const EmptyKeypointsCase& c, std::ostream* os) { *os << c.label; }

class EmptyKeypointsTest : public StudioTakeTest,
                           public ::testing::WithParamInterface<EmptyKeypointsCase> {};

TEST_P(EmptyKeypointsTest, ProcessingSaysTheTakeHoldsNoKeypoints) {
  const fs::path take = MakeTake();
  const fs::path frames = take / "keypoints2d" / "frames.jsonl";
  WriteFile(frames, GetParam().frames(ReadFile(frames)));
  const std::map<std::string, std::string> before = Contents(take);

  TaskQueue queue(DefaultOfflineJobs());
  queue.Enqueue(ProcessTask(take));
  const std::vector<TaskEntry> entries = RunAll(queue);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, TaskEntry::Status::Failed);
  EXPECT_EQ(entries[0].message, frames.string() + " holds no keypoints");
  EXPECT_EQ(Contents(take), before);
}

const EmptyKeypointsCase kEmptyKeypointsCases[] = {
    {"EmptyFile", [](const std::string&) { return std::string(); }},
    {"OnlyACutOffFirstLine", [](const std::string& lines) { return lines.substr(0, 40); }},
};

INSTANTIATE_TEST_SUITE_P(Takes,
                         EmptyKeypointsTest,
                         ::testing::ValuesIn(kEmptyKeypointsCases),
                         testing::CaseLabel());

TEST_F(StudioTakeTest, RetargetingAnUnprocessedActorFailsAndWritesNothing) {
  const fs::path take = MakeTake();
  Progress progress;
  EXPECT_EQ(Thrown([&] {
              RetargetTakeJob(take, *rig_b_->skeleton, Options("b", "RigB"), progress.Callback());
            }),
            (take / "actor_2").string() + " holds no actor performance: process the take again");
  EXPECT_FALSE(fs::exists(take / "actor_2"));
}

}  // namespace
}  // namespace quorvel
