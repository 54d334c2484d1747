// A composition played on a real project: the playback take's hero plays two clips of T001 (as
// captured, then continuing with a second of overlap) with a crate in its right hand, beside a
// box, watched by a camera that aims at its head, under a sun; resolved once and evaluated
// every half second while another thread reads copies of the published poses.
#include "compose/document/CompositionValidation.h"
#include "compose/evaluation/EvaluateComposition.h"
#include "compose/evaluation/ResolveComposition.h"
#include "compose/evaluation/ResolveLookups.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "skeleton/RigCheck.h"
#include "support/FbxTestSupport.h"
#include "support/PlaybackResults.h"
#include "support/TempDir.h"
#include "takes/BakedEdits.h"
#include "takes/TakeEdits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::PlaybackTake;

// Every clip here plays the same take and leaves the in point at its default, so clips differ only
// by the arguments given.
ClipInstance Clip(const std::string& id, double start, double out, double speed, RootMode root) {
  ClipInstance clip;
  clip.id = id;
  clip.source = ClipSource{ClipSourceKind::kTake, "T001", 0};
  clip.start = start;
  clip.out = out;
  clip.speed = speed;
  clip.root = root;
  return clip;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The take must be written before the rest, since the paths used below come from its result.
    take_ = testing::WritePlaybackTake(dir_.path());
    fs::create_directories(take_.project / "props");
    // The file's name without its extension is what the crate's mesh refers to below.
    fs::copy_file(fbx::testing::FixturePath("prop_crate.fbx"),
                  take_.project / "props" / "crate.fbx");

    Entity hero;
    hero.id = "hero";
    hero.character = CharacterComponent{PlaybackTake::kCharacter, std::nullopt};
    // The hero is moved and turned away from the origin, so a pose that missed the entity's
    // placement would not match.
    hero.transform.t = {1.0, -2.0, 0.0};
    hero.transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitZ()));
    // T001 lasts 89/60 s: A plays 0 to 1.4 s of it at half speed (until 2.8 s), B continues
    // from 1.8 s, a second before A ends.
    hero.animation = std::vector<ClipInstance>{Clip("A", 0.0, 1.4, 0.5, RootMode::kWorld),
                                               Clip("B", 1.8, 1.4, 1.0, RootMode::kContinue)};
    Entity crate;
    crate.id = "crate";
    // The joint is named without the rig's prefix; evaluation has to find the prefixed joint in
    // the skeleton.
    crate.parent = ParentRef{"hero", "RightHand"};
    crate.transform.t = {0.0, 0.0, 0.08};
    crate.prop = PropComponent();
    crate.prop->mesh = "crate";
    Entity box;
    box.id = "box";
    box.transform.t = {3.0, 0.0, 0.25};
    box.prop = PropComponent();
    box.prop->shape = PrimitiveShape::kBox;
    box.prop->size = {0.5, 0.5, 0.5};
    Entity camera;
    camera.id = "camera";
    camera.transform.t = {5.0, 4.0, 1.7};
    camera.camera = CameraComponent();
    // Smoothing is 0, so the camera must face the head's position at the very same time and can be
    // compared exactly.
    camera.aim = AimComponent{AimTarget{"hero", "Head", Eigen::Vector2d::Zero()}, 0.0};
    Entity sun;
    sun.id = "sun";
    sun.transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(-0.8, Eigen::Vector3d::UnitX()));
    sun.light = LightComponent();
    // The test reads the hero's and the crate's transforms by index 0 and 1, so keep these two
    // first and in this order.
    document_.entities = {hero, crate, box, camera, sun};
    document_.active_camera = "camera";
    // B ends at 1.8 + 1.4 = 3.2 s, so the rest of the range shows held poses.
    document_.range_end = 5.0;

    auto characters = std::make_shared<ProjectCharacters>();
    CharacterEntry entry;
    entry.info = CharacterInfo{PlaybackTake::kCharacter, "Hero", PlaybackTake::kRig};
    entry.rig_path = take_.rig_file;
    entry.usable = true;
    characters->characters = {entry};
    // Only the characters are listed; the scene uses nothing from the other three listings.
    const ResolveLookups lookups =
        MakeResolveLookups(ResolveListings{characters, nullptr, nullptr, nullptr},
                           take_.project / "takes",
                           take_.project);
    resolved_ = ResolveComposition(document_, lookups, nullptr);
    check_ = ValidateComposition(document_);

    const std::optional<CharacterPerformance> raw =
        ReadTakeCharacterAnimation(take_.take, PlaybackTake::kCharacter);
    raw_ = *raw;
    // The expected motion is built straight from the take, apart from the resolving under test.
    // The raw motion is kept as well, to show that the edits really change the fingers.
    edited_ = ApplyTakeEdits(raw_, TakeEdits::Load(take_.take, raw_), *take_.skeleton);
  }

  // Declared first and therefore destroyed last, so the folder outlasts the members filled from
  // it.
  testing::TempDir dir_;
  PlaybackTake take_;
  CompositionDocument document_;
  ResolvedComposition resolved_;
  CompositionCheck check_;
  CharacterPerformance raw_;
  CharacterPerformance edited_;
};

TEST_F(EndToEndTest, TheScenePlaysAndAnotherThreadReadsCopiesOfThePublishedPoses) {
  // The message is built only when the assertion fails, so front() is not called on an empty list.
  ASSERT_TRUE(check_.problems.empty()) << check_.problems.front().message;
  ASSERT_EQ(resolved_.entities.at("hero").note, "");
  // Both clips use the same take, but performances are stored by clip id, so there are two
  // entries.
  ASSERT_EQ(resolved_.entities.at("hero").clip_performances.size(), 2u);
  ASSERT_EQ(resolved_.entities.at("crate").note, "");

  // Loading takes a shared reference, so a scene the reader holds stays alive when the next one
  // replaces it.
  std::atomic<std::shared_ptr<const ScenePose>> published;
  std::atomic<bool> done = false;
  std::atomic<int> copies_read = 0;
  // Spins until told to stop, passing over the time before the first scene. The counter rises once
  // per scene read, and the main thread waits on it.
  std::thread reader([&] {
    while (!done.load()) {
      const std::shared_ptr<const ScenePose> scene = published.load();
      if (!scene) continue;
      for (const EntityPose& entity : scene->entities) {
        if (!entity.pose) continue;
        // The reader asks its own copy for the global matrix and leaves the published pose
        // untouched.
        SkeletonPose copy = *entity.pose;
        const Eigen::Matrix4d root = copy.GlobalMatrix(0);
        if (!root.allFinite()) ADD_FAILURE() << entity.id;
      }
      ++copies_read;
    }
  });

  const Skeleton& skeleton = *take_.skeleton;
  // The hero has no parent, so its own transform is its whole placement in the world.
  const Eigen::Matrix4d placement = document_.entities[0].transform.ToMatrix();
  const std::int32_t hand =
      skeleton.JointIndex(FindJointPrefix(skeleton).value_or("") + "RightHand");
  const std::int32_t head = skeleton.JointIndex(FindJointPrefix(skeleton).value_or("") + "Head");
  const std::vector<std::string> fingers =
      FingerJointNames(FindJointPrefix(skeleton).value_or(""), "Right");
  bool fist_seen = false;
  // Steps of 0.5 are exact in binary, so the loop reaches 5.0 itself and evaluates 11 times.
  for (double t = 0.0; t <= 5.0; t += 0.5) {
    auto scene = std::make_shared<ScenePose>(EvaluateComposition(document_, check_, resolved_, t));
    ScenePose& pose = *scene;
    EXPECT_EQ(pose.camera, "camera");
    EntityPose& hero = *pose.Find("hero");
    ASSERT_TRUE(hero.pose);
    // B gives its name from its start on, although A keeps playing beneath it until 2.8 s.
    EXPECT_EQ(hero.clip, t < 1.8 ? "A" : "B");

    if (t < 1.8) {
      // As captured: the edited frame placed by the entity (source time t / 2, a whole frame).
      const auto frame = static_cast<std::uint64_t>(std::lround(t / 2.0 * PlaybackTake::kFps));
      SkeletonPose expected = edited_.PoseAt(skeleton, frame);
      for (std::int32_t j = 0; j < static_cast<std::int32_t>(skeleton.JointCount()); ++j) {
        EXPECT_LT((hero.pose->GlobalMatrix(j) - placement * expected.GlobalMatrix(j)).norm(), 1e-9)
            << t << " " << skeleton.JointAt(static_cast<std::size_t>(j)).name;
      }
      // The fist: inside its section the right fingers are the edited ones, not the raw ones.
      if (frame >= PlaybackTake::kSectionStart + 5 && frame < PlaybackTake::kSectionEnd - 5) {
        const std::int32_t finger = skeleton.JointIndex(fingers[6]);
        const Eigen::Quaterniond raw = raw_.rot[frame][static_cast<std::size_t>(finger)];
        // The dot product is cos(angle / 2), so the finger must differ from the raw one by more
        // than about 0.0028 rad. Equal poses would mean the edits were not applied.
        EXPECT_LT(std::abs(hero.pose->LocalRotation(finger).coeffs().dot(raw.coeffs())),
                  1.0 - 1e-6);
        fist_seen = true;
      }
    }

    // The crate rides in the hand; the box stands; the camera looks at the head; the sun shines.
    const Eigen::Matrix4d hand_matrix = hero.pose->GlobalMatrix(hand);
    EntityPose& crate = *pose.Find("crate");
    EXPECT_LT((crate.parent_matrix - hand_matrix).norm(), 1e-12);
    EXPECT_LT(
        (crate.pose->GlobalMatrix(0) - hand_matrix * document_.entities[1].transform.ToMatrix())
            .norm(),
        1e-9);
    EXPECT_TRUE(pose.Find("box")->mesh);
    const Eigen::Vector3d box_at = pose.Find("box")->pose->GlobalMatrix(0).topRightCorner<3, 1>();
    EXPECT_EQ(box_at, Eigen::Vector3d(3.0, 0.0, 0.25));
    const EntityPose& camera = *pose.Find("camera");
    const Eigen::Vector3d to_head =
        hero.pose->GlobalMatrix(head).topRightCorner<3, 1>() - camera.world.topRightCorner<3, 1>();
    // The camera faces along its own y axis, the second column of its world matrix.
    const Eigen::Vector3d facing = camera.world.col(1).head<3>().normalized();
    EXPECT_GT(facing.dot(to_head.normalized()), 1.0 - 1e-12) << t;
    EXPECT_TRUE(pose.Find("sun")->light);

    // Published only after the checks, because they work through non-const references into the
    // scene. From here on this thread does not touch it, and the reader may be using it.
    published.store(std::move(scene));
  }
  while (copies_read.load() < 3) std::this_thread::yield();
  // Set only after the reader has read scenes at least three times, so the test cannot pass
  // without any reading. The join comes before the locals that the thread refers to go away.
  done = true;
  reader.join();
  // Fails if no evaluated time fell inside the section, in which case the finger comparison above
  // would have been skipped without notice.
  EXPECT_TRUE(fist_seen);
}

}  // namespace
}  // namespace quorvel
