/*
 * Runs RetargetClipJob on real FBX files and checks what it leaves in the results folder. The
 * first test retargets one clip onto two characters in turn and follows the clip stamp, the stored
 * animations and the swap folders across both runs. The second gives the job an unreadable clip
 * and expects the earlier results to be untouched.
 */
#include "FileIdentity.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "offline/ResultSwap.h"
#include "offline/RetargetJobs.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigSignature.h"
#include "support/FbxTestSupport.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "takes/ActorPerformanceFiles.h"
#include "takes/ClipStamp.h"
#include "takes/TakeLayout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::Inode;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;

// The rig name is derived from the id, so "a" gives "a rig" and the two characters' options differ
// in both fields.
OfflineJobOptions Options(const std::string& character) {
  OfflineJobOptions options;
  options.character = character;
  options.rig = character + " rig";
  return options;
}

// Answering true to each report lets the job run on to its end.
const OfflineProgress kNoCancel = [](std::string_view, double) { return true; };

// An imported clip retargeted onto two characters in turn; the clip file changes in between.
TEST(RetargetClipJobTest, StampsTheClipAndKeepsTheOtherCharacter) {
  TempDir dir;
  const fs::path clip = dir / "animations" / "walk.fbx";
  fs::create_directories(clip.parent_path());
  fs::copy_file(fbx::testing::FixturePath("clip_30fps.fbx"), clip);
  const fs::path results = dir / "derived" / "animations" / "walk";
  const LoadedRig a =
      LoadCharacterRig(testing::WriteRigFbx(dir, "a.fbx", testing::SyntheticRig().Build()));
  // Has other proportions and another rest pose than the first rig, so the two runs work on unlike
  // skeletons.
  const LoadedRig b = LoadCharacterRig(
      testing::WriteRigFbx(dir, "b.fbx", testing::SyntheticRig().Proportions(0.9).APose().Build()));

  const CharacterPerformance first =
      RetargetClipJob(clip, results, *a.skeleton, Options("a"), kNoCancel);
  const fs::path offline = TakeOfflineDir(results);
  // The expected text is built from the clip as it is at this moment, and again after the second
  // run, when the clip's time has changed.
  EXPECT_EQ(ReadFile(offline / "clip.json"), MakeClipStamp(clip).dump(2) + "\n");
  EXPECT_EQ(first.FrameCount(), 13u);
  EXPECT_EQ(first.options.at("hands"), false);
  EXPECT_EQ(first.options.at("posture_correction"), false);
  EXPECT_TRUE(first.info.at("world_correction").is_null());
  const std::string fingerprint = ReadPerformanceFingerprint(TakeActorResultsDir(results));
  EXPECT_EQ(first.actor_fingerprint, fingerprint);
  // Taken before the second run, because that run replaces the results folder. The same inode
  // afterwards means that character a's file was linked across and not written anew.
  const ino_t a_inode = Inode(TakeCharacterResultsDir(results, "a") / "animation.jsonl");

  // The clip is saved again: a later modification time.
  fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
  const CharacterPerformance second =
      RetargetClipJob(clip, results, *b.skeleton, Options("b"), kNoCancel);
  EXPECT_EQ(ReadFile(offline / "clip.json"), MakeClipStamp(clip).dump(2) + "\n");
  EXPECT_EQ(Inode(TakeCharacterResultsDir(results, "a") / "animation.jsonl"), a_inode);
  EXPECT_EQ(second.rig_signature, RigSignature(*b.skeleton));
  // Reads character a back from disk after b's run, so its animation must still be found and still
  // belong to a's rig.
  EXPECT_EQ(ReadTakeCharacterAnimation(results, "a")->rig_signature, RigSignature(*a.skeleton));
  EXPECT_FALSE(fs::exists(PartialResultsPath(offline)));
  EXPECT_FALSE(fs::exists(OldResultsPath(offline)));
}

TEST(RetargetClipJobTest, ABrokenClipLeavesThePreviousResults) {
  TempDir dir;
  const fs::path clip = dir / "walk.fbx";
  testing::WriteFile(clip, "not an FBX file");
  const fs::path results = dir / "derived" / "walk";
  // Arbitrary text that no job would write, so finding it again shows that the earlier file stayed
  // in place.
  testing::WriteFile(TakeOfflineDir(results) / "clip.json", "previous stamp");
  const LoadedRig a =
      LoadCharacterRig(testing::WriteRigFbx(dir, "a.fbx", testing::SyntheticRig().Build()));
  const std::string error =
      Thrown([&] { RetargetClipJob(clip, results, *a.skeleton, Options("a"), kNoCancel); });
  EXPECT_NE(error.find("Failed to initialize FBX importer"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(TakeOfflineDir(results) / "clip.json"), "previous stamp");
  // The failed run must not leave a half-made folder beside the results.
  EXPECT_FALSE(fs::exists(PartialResultsPath(TakeOfflineDir(results))));
}

}  // namespace
}  // namespace quorvel
