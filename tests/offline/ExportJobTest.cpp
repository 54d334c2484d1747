/*
 * Checks how many frames an export writes, what pose each frame holds, and which file a task
 * produces or refuses to produce. The count tests call ExportFrameCount alone. The job tests build
 * a rig in a temporary folder, export an animation to FBX, import that file again and compare it
 * with poses computed here by ExpectedPose. ExportRig supplies the rig and Animation the motion.
 * Output frame g lies g * 1000 / 30 ms after the first stamp, so the counts, the sampled frames
 * and the expected poses must all agree on that grid.
 */
#include "offline/ExportJob.h"
#include "offline/OfflineJobs.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/RigSignature.h"
#include "support/CaseLabel.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "takes/BakedEdits.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/FrameTimes.h"
#include "takes/TakeEdits.h"
#include "takes/TakeLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;

// A span between two stamps in milliseconds, both ends included, and the number of frames it must
// export.
struct CountCase {
  std::string label;
  std::int64_t t0, t1, count;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a failed
// case instead of the struct's raw bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }

class ExportFrameCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(ExportFrameCountTest, CountsThirtyFramesASecondWithBothEnds) {
  EXPECT_EQ(ExportFrameCount(GetParam().t0, GetParam().t1), GetParam().count);
}

// Forward spans follow floor((t1 - t0 + 1) * 30 / 1000) + 1. From 33 to 98 that is 66 * 30 / 1000
// = 1, so 2 frames; one millisecond more gives 2010 / 1000 = 2, so 3 frames. A backward span still
// yields one frame. In the huge case the span of 8e18 fits in 64 bits, but 30 times the span does
// not, so multiplying first would overflow.
const CountCase kCountCases[] = {
    {"OneSecond", 0, 1000, 31},
    {"SingleFrame", 500, 500, 1},
    // floor((4.1 - 0) * 30) + 1 in doubles gives 123: 4.1 * 30 is 122.99999999999999.
    {"FourPointOneSeconds", 0, 4100, 124},
    {"FromThirtyThree", 33, 1033, 31},
    {"FromThirtyThreeFourPointOne", 33, 4133, 124},
    {"JustShortOfAFrame", 33, 98, 2},
    {"WithinAMillisecondOfAFrame", 33, 99, 3},
    {"ExactlyTwoFrames", 0, 67, 3},
    // A take's stamps are whole milliseconds: frame f of a 30 fps take is at floor(f * 1000 / 30).
    {"ThreeHundredFramesAtThirty", 0, 9966, 300},
    {"SixHundredFramesAtSixty", 0, 9983, 300},
    {"SixtyFramesAtSixtyFromLater", 1000, 1983, 30},
    {"TenMinutes", 0, 600000, 18001},
    {"BackwardSpan", 100, 50, 1},
    {"HugeSpanDoesNotOverflow",
     -4'000'000'000'000'000'000,
     4'000'000'000'000'000'000,
     240'000'000'000'000'001},
};

INSTANTIATE_TEST_SUITE_P(Spans,
                         ExportFrameCountTest,
                         ::testing::ValuesIn(kCountCases),
                         testing::CaseLabel());

// Every whole-millisecond span up to 600 s against exact integer arithmetic, with the one
// millisecond the stamps' rounding may take.
TEST(ExportFrameCountSweepTest, NoWholeMillisecondSpanLosesItsLastFrame) {
  // Starting at 33 rather than 0 makes the sweep also cover the subtraction of the first stamp. A
  // span of 0 gives 30 / 1000 = 0, plus 1, which is the single frame at the start.
  for (std::int64_t span = 0; span <= 600000; ++span) {
    ASSERT_EQ(ExportFrameCount(33, 33 + span), (span + 1) * 30 / 1000 + 1) << span;
  }
}

// Every take of whole-millisecond stamps at 30 fps exports each of its frames.
TEST(ExportFrameCountSweepTest, ATakeAtThirtyFramesASecondKeepsEveryFrame) {
  // Integer division cuts the last stamp down: three frames end at 2000 / 30 = 66 ms. Without the
  // extra millisecond, 66 * 30 / 1000 would be 1 and the count 2, one frame short.
  for (std::int64_t frames = 1; frames <= 20000; ++frames) {
    ASSERT_EQ(ExportFrameCount(0, (frames - 1) * 1000 / 30), frames) << frames;
  }
}

// A character rig with a skin, bones along X so that its rest rotations are not the identity,
// and an armature root that the standard skeleton folds away.
struct ExportRig {
  // Declared first, so it is destroyed last, after the rig that was loaded from a file inside it.
  TempDir dir;
  std::string file;
  LoadedRig rig;

  // Writes the synthetic skeleton to FBX and loads it back, so the tests get the standard
  // skeleton, the mapping and the mesh from the importer and not from the builder.
  ExportRig() {
    const Skeleton skeleton =
        testing::SyntheticRig()
            .BonesAlongX()
            .ArmatureRoot((Eigen::Affine3d(Eigen::Translation3d(0.1, -0.2, 0.0)) *
                           Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()))
                              .matrix())
            .Build();
    const SkinMesh skin = testing::SyntheticSkin(skeleton, 7);
    file = testing::WriteRigFbx(dir, "hero.fbx", skeleton, &skin);
    rig = LoadCharacterRig(file);
  }
};

// An animation of the rig's standard skeleton at uneven times: every joint turns by its own
// small, smooth angle about its own axis, and the hips travel.
CharacterPerformance Animation(const Skeleton& skeleton, const std::vector<std::int64_t>& ts) {
  CharacterPerformance a;
  a.fps = 30.0;
  a.rig = "hero";
  // The signature ties the results to this skeleton; the AnotherRig case below replaces it to get
  // the export refused.
  a.rig_signature = RigSignature(skeleton);
  a.actor_fingerprint = "0123456789abcdef";
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j)
    a.joints.push_back(skeleton.JointAt(j).name);
  for (std::size_t f = 0; f < ts.size(); ++f) {
    a.frame.push_back(f);
    a.ts_ms.push_back(ts[f]);
    a.observed.push_back(true);
    a.root.emplace_back(0.1 * static_cast<double>(f), 0.02 * static_cast<double>(f), 0.95);
    std::vector<Eigen::Quaterniond> rotations;
    for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
      // The angle stays within 0.3 radians either way and the joint index shifts its phase, so
      // joints differ from each other while neighbouring frames stay close enough for a clear
      // interpolation.
      const double angle = 0.3 * std::sin(0.7 * static_cast<double>(f) + static_cast<double>(j));
      // The constant third component keeps the vector's length above zero, so normalizing it is
      // defined for every joint.
      const Eigen::Vector3d axis =
          Eigen::Vector3d(std::cos(static_cast<double>(j)), std::sin(1.3 * j), 0.5).normalized();
      rotations.emplace_back(Eigen::AngleAxisd(angle, axis));
    }
    a.rot.push_back(std::move(rotations));
  }
  return a;
}

// Gaps run from 26 to 40 ms, so output frames mostly fall between two stamps and the export has to
// interpolate instead of copying frames.
const std::vector<std::int64_t> kTimes = {0, 30, 70, 100, 133, 170, 200, 240, 266, 300, 333};

// Left hand in a fist over frames 2 to 5, and the used range frames 1 to 8.
EditDocument FistEdits() {
  // Section and range ends are exclusive: start 2 with end 6 covers frames 2 to 5, and the range
  // {1, 9} keeps frames 1 to 8.
  EditSection fist;
  fist.id = 2;
  fist.start = 2;
  fist.end = 6;
  fist.curve = EditCurve::kLinear;
  fist.payload = HandShapePayload{"fist"};
  EditTrack left;
  left.id = 1;
  left.target = "left";
  left.sections = {fist};
  EditDocument edits;
  edits.tracks = {left};
  edits.used_range = EditRange{1, 9};
  // Ids 1 and 2 are taken by the track and its section, so the next free id is 3.
  edits.next_id = 3;
  return edits;
}

// The standard pose at an output time, from our own reading of the resampling rule: the frames
// around the time, Eigen's spherical interpolation, the hips' position blended linearly.
SkeletonPose ExpectedPose(const CharacterPerformance& a, const Skeleton& skeleton, double t) {
  // Ends at the last frame whose stamp is not after t, or at 0 when t comes before all of them.
  std::size_t i = 0;
  while (i + 1 < a.FrameCount() && t >= static_cast<double>(a.ts_ms[i + 1])) ++i;
  // On the last frame the partner is the frame itself. The stamps are then equal, and the test
  // below picks weight 0 instead of dividing by zero. Between stamps 30 and 70, t = 63.33 gives w
  // = 33.33 / 40 = 0.83.
  const std::size_t o = std::min(i + 1, a.FrameCount() - 1);
  const double w = a.ts_ms[o] > a.ts_ms[i]
                       ? std::clamp((t - a.ts_ms[i]) / double(a.ts_ms[o] - a.ts_ms[i]), 0.0, 1.0)
                       : 0.0;
  // Joints other than the hips keep the translation this pose starts with; the animation stores
  // only rotations for them.
  SkeletonPose pose(skeleton);
  const int hips = skeleton.JointIndex("mixamorig:Hips");
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    const int joint = static_cast<int>(j);
    const Eigen::Vector3d translation = joint == hips
                                            ? Eigen::Vector3d((1 - w) * a.root[i] + w * a.root[o])
                                            : pose.LocalTranslation(joint);
    pose.SetLocal(joint, a.rot[i][j].slerp(w, a.rot[o][j]), translation);
  }
  return pose;
}

// Writes the animation and the edits as a processed take's results.
fs::path WriteResults(const TempDir& dir, const CharacterPerformance& animation) {
  const fs::path take = dir / "takes" / "T007";
  WriteCharacterPerformance(TakeCharacterResultsDir(take, "hero"), animation);
  TakeEdits::Save(take, FistEdits(), FrameTimes(animation));
  return take;
}

// Leaves the clip, the export name and the options at their defaults; tests that need them set
// them on the returned task.
TakeTask ExportTask(const fs::path& take, const fs::path& rig_file, const fs::path& out) {
  TakeTask task;
  task.kind = TakeTask::Kind::Export;
  task.take = take;
  task.character = "hero";
  task.rig_file = rig_file;
  task.output_dir = out;
  return task;
}

TEST(ExportJobTest, WritesTheEditedAnimationResampledOnTheRig) {
  const ExportRig fixture;
  const LoadedRig& rig = fixture.rig;
  const Skeleton& standard = *rig.skeleton;
  const fs::path take = WriteResults(fixture.dir, Animation(standard, kTimes));
  const fs::path out = fixture.dir / "exports";

  // Goes through the job table, so this test also covers reading the stored results and edits,
  // which the direct calls to ExportAnimationJob skip.
  const fs::path written =
      DefaultOfflineJobs().export_animation(ExportTask(take, fixture.file, out), rig);
  EXPECT_EQ(written, out / "T007_offline.fbx");

  // What the export must show: the stored animation with the fist baked in, cut to frames 1-8.
  const CharacterPerformance stored =
      *ReadCharacterPerformance(TakeCharacterResultsDir(take, "hero"));
  // Edits go on before the crop, while frame positions still count from the start of the take. The
  // resampling is left to ExpectedPose, so an error in the export's own resampling is not copied
  // into the expectation.
  const CharacterPerformance edited =
      CropToEditRange(ApplyTakeEdits(stored, FistEdits(), standard), FistEdits());
  ASSERT_EQ(edited.ts_ms.front(), 30);
  ASSERT_EQ(edited.ts_ms.back(), 266);
  // 236 * 30 / 1000 is 7, plus 1 makes 8 output frames; the last lies at 263.33 ms, just before
  // the final stamp of 266.
  const std::int64_t count = (266 - 30) * 30 / 1000 + 1;

  ImportedFbxScene scene(written.string());
  EXPECT_DOUBLE_EQ(scene.FrameRate(), 30.0);
  ASSERT_EQ(scene.frame_count, count - 1) << "the span runs from the first key to the last";
  const RigMapping& mapping = *rig.mapping;
  double fist_change = 0.0;
  const int left_index = standard.JointIndex("mixamorig:LeftHandIndex2");
  for (std::int64_t g = 0; g < count; ++g) {
    // Time starts at the cropped animation's first stamp, 30 ms, not at zero.
    const double t = 30.0 + static_cast<double>(g) * 1000.0 / 30.0;
    const SkeletonPose expected_standard = ExpectedPose(edited, standard, t);
    const SkeletonPose expected = mapping.ToRigPose(expected_standard);
    // current_pose holds the frame sampled last, so it has to be read after this call.
    scene.SampleFrame(g);
    const SkeletonPose& seen = scene.current_pose.value();
    for (std::size_t j = 0; j < mapping.rig.JointCount(); ++j) {
      const std::string& name = mapping.rig.JointAt(j).name;
      // Joints are matched by name, so the test does not rely on the file keeping the rig's joint
      // order.
      const int k = scene.skeleton.JointIndex(name);
      EXPECT_LE(seen.LocalRotation(k).angularDistance(expected.LocalRotation(static_cast<int>(j))),
                1e-5)
          << name << " at output frame " << g;
    }
    // The same time taken from the stored animation without edits shows how far the fist moved the
    // finger.
    const SkeletonPose unedited = ExpectedPose(stored, standard, t);
    fist_change = std::max(fist_change,
                           expected_standard.LocalRotation(left_index)
                               .angularDistance(unedited.LocalRotation(left_index)));
  }
  // Without this check the test would still pass if the edits had no effect, because the
  // expectation is built with the same ApplyTakeEdits.
  EXPECT_GT(fist_change, 0.5) << "the fist bends the left index finger";
}

TEST(ExportJobTest, AFailureHalfWayLeavesTheEarlierFileByteForByte) {
  const ExportRig fixture;
  const Skeleton& standard = *fixture.rig.skeleton;
  const fs::path out = fixture.dir / "exports";
  const CharacterPerformance good = Animation(standard, kTimes);
  const fs::path written = ExportAnimationJob(
      good, standard, fixture.rig.imported_mesh, out, "take", fixture.rig.mapping.get());
  const std::string before = ReadFile(written);

  // The last frame lacks its rotations: the export fails after most frames were keyed.
  CharacterPerformance broken = good;
  broken.rot.back().resize(3);
  // Same folder and name as the good export, so a careless writer would overwrite the earlier file
  // before it reached the bad frame.
  const std::string error = Thrown([&] {
    ExportAnimationJob(
        broken, standard, fixture.rig.imported_mesh, out, "take", fixture.rig.mapping.get());
  });
  EXPECT_NE(error, "<no exception>");
  EXPECT_EQ(ReadFile(written), before);
  // One entry in the folder means that the failed export left no partial or temporary file beside
  // the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// A 300-frame take recorded at 30 fps with whole-millisecond stamps (0 ... 9966 ms) writes 300
// frames, the last one posed as the take's last frame.
TEST(ExportJobTest, TheLastFrameOfAThirtyFpsTakeIsWritten) {
  const ExportRig fixture;
  const Skeleton& standard = *fixture.rig.skeleton;
  std::vector<std::int64_t> ts;
  for (std::int64_t f = 0; f < 300; ++f) ts.push_back(f * 1000 / 30);
  ASSERT_EQ(ts.back(), 9966);
  const CharacterPerformance animation = Animation(standard, ts);
  const fs::path written =
      ExportAnimationJob(animation, standard, nullptr, fixture.dir / "out", "take", nullptr);
  ImportedFbxScene scene(written.string());
  ASSERT_EQ(scene.frame_count, 299) << "300 frames span 299 frame intervals";
  // Output frame 299 lies at 9966.67 ms, past the last stamp of 9966, so it must hold the last
  // frame's pose rather than an extrapolated one.
  scene.SampleFrame(299);
  const SkeletonPose expected = ExpectedPose(animation, standard, 9966.0);
  const SkeletonPose& seen = scene.current_pose.value();
  for (std::size_t j = 0; j < standard.JointCount(); ++j) {
    const int k = scene.skeleton.JointIndex(standard.JointAt(j).name);
    EXPECT_LE(seen.LocalRotation(k).angularDistance(expected.LocalRotation(static_cast<int>(j))),
              1e-5)
        << standard.JointAt(j).name;
  }
}

TEST(ExportJobTest, WithoutAMappingTheStandardSkeletonIsWritten) {
  const ExportRig fixture;
  const Skeleton& standard = *fixture.rig.skeleton;
  CharacterPerformance single = Animation(standard, {500});
  // Neither a nor b exists beforehand, so the export has to create the whole folder path.
  const fs::path written =
      ExportAnimationJob(single, standard, nullptr, fixture.dir / "a" / "b", "one", nullptr);
  ImportedFbxScene scene(written.string());
  EXPECT_EQ(scene.frame_count, 0) << "a single frame exports one frame";
  EXPECT_EQ(scene.skeleton.JointCount(), standard.JointCount());
  scene.SampleFrame(0);
  const SkeletonPose expected = ExpectedPose(single, standard, 500.0);
  const int spine = standard.JointIndex("mixamorig:Spine");
  EXPECT_LE(scene.current_pose->LocalRotation(scene.skeleton.JointIndex("mixamorig:Spine"))
                .angularDistance(expected.LocalRotation(spine)),
            1e-5);
}

// What the test puts on disk before the export: results for the character, results in the older
// folder, none at all, or results signed for a different rig.
enum class Results { kProcessed, kOlderLayout, kNone, kOtherRig };

struct TaskCase {
  std::string label;
  Results results;
  bool clip;
  std::string export_name;
  std::string file;   // written below the output folder; empty when the export fails
  std::string error;  // the failure's message
};

void PrintTo(const TaskCase& c, std::ostream* os) { *os << c.label; }

class ExportTakeTaskTest : public ::testing::TestWithParam<TaskCase> {};

// Stores results as the case asks, runs the task, and then checks either the written file or the
// failure message.
TEST_P(ExportTakeTaskTest, FindsTheAnimationAndNamesTheFile) {
  const TaskCase& c = GetParam();
  const ExportRig fixture;
  const Skeleton& standard = *fixture.rig.skeleton;
  // A clip's results folder, or actor 2's folder of a take.
  const fs::path folder =
      c.clip ? fixture.dir / "derived" / "walk" : fixture.dir / "takes" / "T003";
  // A clip keeps its results directly in its folder, while a take has one folder per actor. Folder
  // names count from 1 and the option from 0, so actor = 1 below reads actor_2.
  const fs::path results = c.clip ? folder : folder / "actor_2";
  CharacterPerformance animation = Animation(standard, {0, 33, 67});
  switch (c.results) {
    case Results::kProcessed:
      WriteCharacterPerformance(TakeCharacterResultsDir(results, "hero"), animation);
      break;
    case Results::kOlderLayout:
      WriteCharacterPerformance(TakeOfflineDir(results), animation);
      break;
    case Results::kOtherRig:
      animation.rig_signature = "00000000deadbeef";
      WriteCharacterPerformance(TakeCharacterResultsDir(results, "hero"), animation);
      break;
    case Results::kNone:
      break;
  }
  TakeTask task = ExportTask(folder, fixture.file, fixture.dir / "exports");
  task.options.actor = 1;
  task.export_name = c.export_name;
  if (c.clip) task.clip = fixture.dir / "animations" / "walk.fbx";
  const std::string error = Thrown([&] { ExportTakeTask(task, fixture.rig); });
  // On failure the output folder must not exist either, so the task has to check the results
  // before it creates anything.
  if (c.file.empty()) {
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(fs::exists(fixture.dir / "exports"));
  } else {
    EXPECT_EQ(error, "<no exception>");
    EXPECT_TRUE(fs::is_regular_file(fixture.dir / "exports" / c.file));
  }
}

// An export name replaces the whole stem, without the _offline suffix and with its space kept;
// otherwise the name comes from the take or clip.
const TaskCase kTaskCases[] = {
    {"TakeNamedAfterItsFolder", Results::kProcessed, false, "", "T003_offline.fbx", ""},
    {"ExportName", Results::kProcessed, false, "hero walk", "hero walk.fbx", ""},
    {"ClipResults", Results::kProcessed, true, "", "walk_offline.fbx", ""},
    {"OlderLayoutForAnyCharacter", Results::kOlderLayout, false, "", "T003_offline.fbx", ""},
    {"NotProcessed", Results::kNone, false, "", "", "take is not processed yet"},
    {"AnotherRig", Results::kOtherRig, false, "", "", "take was processed with another rig"},
};

INSTANTIATE_TEST_SUITE_P(Tasks,
                         ExportTakeTaskTest,
                         ::testing::ValuesIn(kTaskCases),
                         testing::CaseLabel());

TEST(ExportJobTest, AnEmptyAnimationIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const Skeleton skeleton = testing::SyntheticRig().Build();
  EXPECT_EQ(Thrown([&] {
              ExportAnimationJob(
                  CharacterPerformance{}, skeleton, nullptr, dir / "exports", "x", nullptr);
            }),
            "empty animation");
  EXPECT_FALSE(fs::exists(dir / "exports"));
}

}  // namespace
}  // namespace quorvel
