/*
 * Checks that evaluating a whole composition at one time gives the right world matrix, visibility,
 * pose, aim and active camera for its entities. Tests build a document and, where characters or
 * props need skeletons or motion, a resolved composition by hand, then read entities from the
 * returned scene by id. Expected matrices come from the file's own formula, so an error in the
 * library's transform code is not repeated in the expectation. Later tests flatten a scene into a
 * list of numbers, to compare cached with uncached evaluation and to look for values that are not
 * finite under extreme input.
 */
#include "compose/evaluation/EvaluateComposition.h"
#include "compose/evaluation/ResolveComposition.h"
#include "compose/evaluation/SceneMath.h"
#include "support/ComposeScenes.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace quorvel {
namespace {

using testing::MakeClip;

constexpr double kDeg = M_PI / 180.0;

// Returned as a shared pointer because a resolved entity holds its skeleton that way. The static
// keeps one skeleton for all tests.
std::shared_ptr<const Skeleton> Rig() {
  static const auto rig = std::make_shared<const Skeleton>(testing::SyntheticRig().Build());
  return rig;
}

// The test's own matrix of a transform: translation · rotation · scale, from the quaternion's
// coefficients as they are.
Eigen::Matrix4d OwnMatrix(const Transform& transform) {
  // The quaternion is not normalized, so one that is not of unit length gives a matrix that is not
  // a pure rotation.
  const double x = transform.r.x(), y = transform.r.y(), z = transform.r.z(), w = transform.r.w();
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  // Each column is a rotated axis times its own scale, which is the same as applying scale first,
  // then rotation.
  m.block<3, 1>(0, 0) =
      transform.s.x() *
      Eigen::Vector3d(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y));
  m.block<3, 1>(0, 1) =
      transform.s.y() *
      Eigen::Vector3d(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x));
  m.block<3, 1>(0, 2) =
      transform.s.z() *
      Eigen::Vector3d(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y));
  m.block<3, 1>(0, 3) = transform.t;
  return m;
}

// The returned reference points into the entity vector. A later call may reallocate the vector and
// leave it dangling, so finish with one entity before adding the next, or reach it through the
// document.
Entity& Add(CompositionDocument& document,
            const std::string& id,
            const Eigen::Vector3d& at = Eigen::Vector3d::Zero()) {
  Entity entity;
  entity.id = id;
  entity.transform.t = at;
  document.entities.push_back(entity);
  return document.entities.back();
}

// An entity's forward direction is its y axis, the second column. Normalizing removes the scale,
// so scaled entities can be compared too.
Eigen::Vector3d Facing(const EntityPose& pose) { return pose.world.block<3, 1>(0, 1).normalized(); }

// The defaults evaluate a document with nothing resolved and no cache, which is enough for
// entities without skeletons.
ScenePose Evaluate(const CompositionDocument& document,
                   double t,
                   const ResolvedComposition& resolved = ResolvedComposition(),
                   EvaluationCache* cache = nullptr) {
  return EvaluateComposition(document, testing::PlainCheck(document), resolved, t, cache);
}

TEST(EvaluateTest, AnEmptyDocumentAndShots) {
  CompositionDocument document;
  document.active_camera = "front";
  ScenePose scene = Evaluate(document, 2.0);
  EXPECT_EQ(scene.time, 2.0);
  EXPECT_TRUE(scene.entities.empty());
  // No entity has this id; the document's active camera is passed on as it stands.
  EXPECT_EQ(scene.camera, "front");
  // A shot holds from its own time until the next one starts, so 4.99 s is still A and 5.0 s is
  // already B. Before the first shot the document's active camera applies.
  document.shots = {{0.0, "A"}, {5.0, "B"}};
  EXPECT_EQ(Evaluate(document, 4.99).camera, "A");
  EXPECT_EQ(Evaluate(document, 5.0).camera, "B");
  EXPECT_EQ(Evaluate(document, -0.1).camera, "front");
}

TEST(EvaluateTest, WorldMatricesAreProductsAlongTheParentChain) {
  CompositionDocument document;
  Entity& root = Add(document, "root", {1, 2, 3});
  root.transform.r =
      Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
  // Uneven scale under rotated children gives a product with shear, which no single translation,
  // rotation and scale can express. The chain must therefore be multiplied as matrices.
  root.transform.s = {2, 1, 0.5};
  Entity& middle = Add(document, "middle", {0, 1, 0});
  // An empty joint name attaches to the entity itself and not to a joint of its skeleton.
  middle.parent = ParentRef{"root", ""};
  middle.transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(-1.1, Eigen::Vector3d::UnitX()));
  Entity& leaf = Add(document, "leaf", {0.5, 0, 0});
  leaf.parent = ParentRef{"middle", ""};
  leaf.transform.s = {1, 3, 1};
  const ScenePose scene = Evaluate(document, 0.0);
  const Eigen::Matrix4d expected = OwnMatrix(document.entities[0].transform) *
                                   OwnMatrix(document.entities[1].transform) *
                                   OwnMatrix(document.entities[2].transform);
  EXPECT_LT((scene.Find("leaf")->world - expected).norm(), 1e-12);
  // Compared exactly: the child must use the very matrix its parent was given, not one worked out
  // a second time.
  EXPECT_EQ(scene.Find("leaf")->parent_matrix, scene.Find("middle")->world);
}

TEST(EvaluateTest, VisibilityFollowsTheParent) {
  CompositionDocument document;
  Entity& parent = Add(document, "parent");
  // Constant keys switch without blending: visible from 0 s, hidden from 1 s and visible again
  // from 2 s. The child has no keys of its own, so what it shows comes from the parent.
  parent.keys.visible = {ScalarKey{0.0, 1.0, KeyInterpolation::kConstant, {}, {}},
                         ScalarKey{1.0, 0.0, KeyInterpolation::kConstant, {}, {}},
                         ScalarKey{2.0, 1.0, KeyInterpolation::kConstant, {}, {}}};
  Add(document, "child").parent = ParentRef{"parent", ""};
  // The parent does not exist, so the entity acts as a root: it stays visible and its parent
  // matrix is the identity.
  Add(document, "orphan").parent = ParentRef{"ghost", ""};
  EXPECT_TRUE(Evaluate(document, 0.5).Find("child")->visible);
  EXPECT_FALSE(Evaluate(document, 1.5).Find("child")->visible);
  EXPECT_TRUE(Evaluate(document, 2.5).Find("child")->visible);
  EXPECT_TRUE(Evaluate(document, 1.5).Find("orphan")->visible);
  EXPECT_EQ(Evaluate(document, 1.5).Find("orphan")->parent_matrix, Eigen::Matrix4d::Identity());
}

// A character standing at rest, turned and moved, with its skeleton resolved.
ResolvedComposition CharacterResolved(const std::string& id) {
  // Only the skeleton is resolved, with no clip performances, so the character stands in its rest
  // pose.
  ResolvedComposition resolved;
  resolved.entities[id].skeleton = Rig();
  return resolved;
}

TEST(EvaluateTest, APropInAPrefixedHandFollowsTheJoint) {
  CompositionDocument document;
  Entity& hero = Add(document, "hero", {1, 2, 0});
  hero.character = CharacterComponent{"hero", std::nullopt};
  hero.transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
  Entity& crate = Add(document, "crate", {0, 0, 0.1});
  crate.parent = ParentRef{"hero", "RightHand"};
  crate.prop = PropComponent();
  Entity& lost = Add(document, "lost");
  // The skeleton has no such joint. The entity then hangs from the character's world matrix, as if
  // no joint had been named.
  lost.parent = ParentRef{"hero", "Tail"};
  ResolvedComposition resolved = CharacterResolved("hero");
  // The crate needs a skeleton of its own to get a pose, whose joint 0 is read below.
  resolved.entities["crate"].skeleton = DefaultSkeleton();
  ScenePose scene = Evaluate(document, 0.0, resolved);
  EntityPose& character = *scene.Find("hero");
  const Eigen::Matrix4d hand =
      character.pose->GlobalMatrix(Rig()->JointIndex("mixamorig:RightHand"));
  // The hand's matrix already includes the character's placement, so the crate's parent matrix
  // equals it without another factor.
  EXPECT_LT((scene.Find("crate")->parent_matrix - hand).norm(), 1e-12);
  EXPECT_LT((scene.Find("crate")->pose->GlobalMatrix(0) -
             hand * OwnMatrix(document.entities[1].transform))
                .norm(),
            1e-12);
  EXPECT_EQ(scene.Find("lost")->parent_matrix, character.world);
}

TEST(EvaluateTest, ACharacterIsPlacedRigidly) {
  CompositionDocument document;
  Entity& hero = Add(document, "hero", {1, 2, 0});
  hero.character = CharacterComponent{"hero", std::nullopt};
  hero.transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
  // The scale must not reach the skeleton: the expected placement below has the same translation
  // and rotation but scale 1.
  hero.transform.s = {2, 2, 2};
  ScenePose scene = Evaluate(document, 0.0, CharacterResolved("hero"));
  SkeletonPose rest(*Rig());
  const Eigen::Matrix4d rigid =
      OwnMatrix(Transform{hero.transform.t, hero.transform.r, Eigen::Vector3d::Ones()});
  // Every seventh joint is enough of a sample, as one placement matrix applies to the whole
  // skeleton.
  for (std::int32_t j = 0; j < static_cast<std::int32_t>(rest.JointCount()); j += 7) {
    EXPECT_LT((scene.Find("hero")->pose->GlobalMatrix(j) - rigid * rest.GlobalMatrix(j)).norm(),
              1e-12)
        << j;
  }
}

TEST(AimTest, ACameraTurnsToItsTargetAndPlacesItInTheFrame) {
  CompositionDocument document;
  // An unturned camera looks along +Y, so a target on +X needs a quarter turn.
  Add(document, "target", {10, 0, 0});
  Entity& camera = Add(document, "camera");
  camera.camera = CameraComponent();
  camera.aim = AimComponent{AimTarget{"target", "", Eigen::Vector2d::Zero()}, 0.0};
  ScenePose centred = Evaluate(document, 0.0);
  EXPECT_LT((Facing(*centred.Find("camera")) - Eigen::Vector3d::UnitX()).norm(), 1e-12);
  // Row 2 of column 0 is the height of the camera's x axis; zero means that aiming added no roll.
  EXPECT_NEAR(centred.Find("camera")->world(2, 0), 0.0, 1e-12);  // x axis level
  EXPECT_EQ(*centred.Find("camera")->aim_point, Eigen::Vector3d(10, 0, 0));

  // Asks for the target at the right edge of the picture instead of its centre.
  document.entities[1].aim->target.frame = Eigen::Vector2d(1, 0);
  const ScenePose right = Evaluate(document, 0.0);
  // The target lies on the right edge: seen from the camera, along (36 / 70, 1, 0).
  const Eigen::Matrix3d r = right.Find("camera")->world.topLeftCorner<3, 3>();
  // The transpose of a rotation is its inverse, so this gives the target's direction in the
  // camera's own axes.
  const Eigen::Vector3d seen = r.transpose() * Eigen::Vector3d::UnitX();
  EXPECT_NEAR(seen.x() / seen.y(), 36.0 / 70.0, 1e-12);
  EXPECT_NEAR(seen.z(), 0.0, 1e-12);
  // The camera turned a further atan(36 / 70) to the left of +X.
  const Eigen::Vector3d facing = Facing(*right.Find("camera"));
  // To put the target at the right edge the camera has to look to the left of it, by atan(36 /
  // 70), about 27.2 degrees.
  EXPECT_NEAR(std::atan2(facing.y(), facing.x()), std::atan(36.0 / 70.0), 1e-12);

  // A light ignores the frame; a camera without a usable lens aims like a light.
  document.entities[1].camera.reset();
  // The frame is still (1, 0) from above, so facing straight at the target shows that it was
  // ignored.
  document.entities[1].light = LightComponent();
  EXPECT_LT((Facing(*Evaluate(document, 0.0).Find("camera")) - Eigen::Vector3d::UnitX()).norm(),
            1e-12);
  document.entities[1].light.reset();
  document.entities[1].camera = CameraComponent();
  // A negative focal length gives no usable picture width, so the frame cannot be applied and the
  // target is centred.
  document.entities[1].camera->focal_mm = -1.0;
  EXPECT_LT((Facing(*Evaluate(document, 0.0).Find("camera")) - Eigen::Vector3d::UnitX()).norm(),
            1e-12);
}

TEST(AimTest, OverheadTargetsKeepTheOrientationAndScaleStays) {
  CompositionDocument document;
  // Straight above the camera, the direction is parallel to the vertical, and no level x axis
  // follows from it. The camera then keeps its own orientation, while the aim point is still
  // reported.
  Add(document, "sky", {0, 0, 10});
  Entity& camera = Add(document, "camera");
  camera.camera = CameraComponent();
  camera.transform.s = {2, 1, 1};
  camera.aim = AimComponent{AimTarget{"sky", "", Eigen::Vector2d::Zero()}, 0.0};
  ScenePose scene = Evaluate(document, 0.0);
  EXPECT_EQ(scene.Find("camera")->world, OwnMatrix(camera.transform));
  EXPECT_EQ(*scene.Find("camera")->aim_point, Eigen::Vector3d(0, 0, 10));

  // Moved off the vertical, the target turns the camera. The first column must keep length 2, the
  // x scale, and the position must not move.
  document.entities[0].transform.t = {3, 4, 1};
  scene = Evaluate(document, 0.0);
  const Eigen::Matrix4d world = scene.Find("camera")->world;
  EXPECT_NEAR(world.col(0).norm(), 2.0, 1e-12);
  EXPECT_EQ(world.col(3), Eigen::Vector4d(0, 0, 0, 1));
}

TEST(AimTest, SmoothingAveragesTheTargetsPathOverAGaussianWindow) {
  CompositionDocument document;
  Entity& target = Add(document, "target");
  // The target jumps from y = 0 to y = 1 at 5 s, so the smoothed y shows how much of the window
  // lies past the jump.
  target.keys.transform = {
      TransformKey{0.0,
                   Transform{{10, 0, 0}, Eigen::Quaterniond::Identity(), Eigen::Vector3d::Ones()},
                   KeyInterpolation::kConstant,
                   {},
                   {}},
      TransformKey{5.0,
                   Transform{{10, 1, 0}, Eigen::Quaterniond::Identity(), Eigen::Vector3d::Ones()},
                   KeyInterpolation::kConstant,
                   {},
                   {}}};
  Entity& camera = Add(document, "camera");
  camera.camera = CameraComponent();
  camera.aim = AimComponent{AimTarget{"target", "", Eigen::Vector2d::Zero()}, 0.25};
  // Each call evaluates the document as it is then, so the change of smoothing below takes effect
  // without a new lambda.
  const auto point = [&](double t) { return *Evaluate(document, t).Find("camera")->aim_point; };
  EXPECT_LT((point(4.49) - Eigen::Vector3d(10, 0, 0)).norm(), 1e-12);
  // With smoothing 0.25 the window reaches 0.5 s each way. At 4.49 s it ends at 4.99 s and misses
  // the jump; at 4.5 s its edge just touches 5.0 s. At 5.5 s it has left the old position
  // entirely.
  EXPECT_GT(point(4.5).y(), 1e-3);
  EXPECT_LT(point(5.0).y(), 1.0);
  EXPECT_LT((point(5.5) - Eigen::Vector3d(10, 1, 0)).norm(), 1e-12);
  // Without smoothing the aim point is the target's position at that instant, so the jump appears
  // in full at 5 s.
  document.entities[1].aim->smoothing = 0.0;
  EXPECT_EQ(point(4.999), Eigen::Vector3d(10, 0, 0));
  EXPECT_EQ(point(5.0), Eigen::Vector3d(10, 1, 0));
}

TEST(AimTest, AimKeysBlendBetweenTargets) {
  CompositionDocument document;
  Add(document, "a", {10, 0, 0});
  Add(document, "b", {0, 10, 0});
  Entity& camera = Add(document, "camera");
  camera.camera = CameraComponent();
  camera.aim = AimComponent{AimTarget{"a", "", Eigen::Vector2d::Zero()}, 0.0};
  // At 1 s, halfway between the keys, both the aim point and the frame are blended: (10, 0, 0) and
  // (0, 10, 0) give (5, 5, 0), and frame x goes from 0 to 0.5.
  camera.keys.aim = {AimKey{0.0, AimTarget{"a", "", {0, 0}}, KeyInterpolation::kLinear, {}, {}},
                     AimKey{2.0, AimTarget{"b", "", {1, 0}}, KeyInterpolation::kLinear, {}, {}}};
  const ScenePose half = Evaluate(document, 1.0);
  EXPECT_LT((*half.Find("camera")->aim_point - Eigen::Vector3d(5, 5, 0)).norm(), 1e-12);
  EXPECT_EQ(half.Find("camera")->frame, Eigen::Vector2d(0.5, 0));
  // The second target now names no entity. The aim point stays on the first target and is not
  // drawn towards the origin.
  document.entities[2].keys.aim[1].v.entity = "ghost";
  EXPECT_EQ(*Evaluate(document, 1.0).Find("camera")->aim_point, Eigen::Vector3d(10, 0, 0));
}

TEST(PanTiltTest, PanTurnsRightAboutTheVerticalAndTiltRaises) {
  CompositionDocument document;
  Entity& camera = Add(document, "camera");
  camera.camera = CameraComponent();
  // A single key holds its value at all times. Turning from +Y by 10 degrees to the right gives
  // (sin 10°, cos 10°, 0), about (0.174, 0.985, 0).
  camera.keys.pan_deg = {ScalarKey{0.0, 10.0, KeyInterpolation::kSmooth, {}, {}}};
  EXPECT_LT((Facing(*Evaluate(document, 0.0).Find("camera")) -
             Eigen::Vector3d(std::sin(10 * kDeg), std::cos(10 * kDeg), 0))
                .norm(),
            1e-12);
  // Pan is cleared first, so tilt is tested alone.
  document.entities[0].keys.pan_deg.clear();
  document.entities[0].keys.tilt_deg = {ScalarKey{0.0, 10.0, KeyInterpolation::kSmooth, {}, {}}};
  EXPECT_LT((Facing(*Evaluate(document, 0.0).Find("camera")) -
             Eigen::Vector3d(0, std::cos(10 * kDeg), std::sin(10 * kDeg)))
                .norm(),
            1e-12);
}

// Every number of a scene, for bitwise comparison.
std::vector<double> Numbers(ScenePose scene) {
  // Ids, visibility and the camera's name are not included. An aim point or pose present in only
  // one of two scenes makes the lists differ in length, so they compare unequal.
  std::vector<double> numbers = {scene.time};
  for (EntityPose& entity : scene.entities) {
    numbers.insert(numbers.end(), entity.world.data(), entity.world.data() + 16);
    numbers.insert(numbers.end(), entity.parent_matrix.data(), entity.parent_matrix.data() + 16);
    if (entity.aim_point)
      numbers.insert(numbers.end(), entity.aim_point->data(), entity.aim_point->data() + 3);
    numbers.push_back(entity.frame.x());
    numbers.push_back(entity.frame.y());
    if (entity.pose) {
      for (std::int32_t j = 0; j < static_cast<std::int32_t>(entity.pose->JointCount()); ++j) {
        const Eigen::Matrix4d m = entity.pose->GlobalMatrix(j);
        numbers.insert(numbers.end(), m.data(), m.data() + 16);
      }
    }
  }
  return numbers;
}

// A walking character with a continue transition, a crate in its hand and a camera aiming at
// its head with smoothing.
struct WalkScene {
  CompositionDocument document;
  ResolvedComposition resolved;
  WalkScene() {
    Entity& hero = Add(document, "hero", {1, 0, 0});
    hero.character = CharacterComponent{"hero", std::nullopt};
    // B starts at 3 s while A runs until 4 s, so the continue transition takes one second.
    hero.animation = std::vector<ClipInstance>{
        MakeClip("A", 0.0, 0.0, 4.0), MakeClip("B", 3.0, 0.5, 6.0, 1.0, RootMode::kContinue)};
    Entity& crate = Add(document, "crate");
    crate.parent = ParentRef{"hero", "RightHand"};
    crate.prop = PropComponent();
    Entity& camera = Add(document, "camera", {5, -5, 1.6});
    camera.camera = CameraComponent();
    // Smoothing makes the camera need the head's position at times around the one asked for, so a
    // single evaluation samples the hero's clips at more than one time.
    camera.aim = AimComponent{AimTarget{"hero", "Head", Eigen::Vector2d::Zero()}, 0.25};
    ResolvedEntity& character = resolved.entities["hero"];
    character.skeleton = Rig();
    // The keys must match the clip ids above, since performances are looked up by clip id.
    character.clip_performances["A"] = std::make_shared<const CharacterPerformance>(
        testing::SteadyPerformance(*Rig(), 300, 30.0, {1.2, 0.3, 0.0}, 0.3));
    character.clip_performances["B"] = std::make_shared<const CharacterPerformance>(
        testing::SteadyPerformance(*Rig(), 300, 30.0, {-0.4, 1.1, 0.0}, -0.5));
    resolved.entities["crate"].skeleton = DefaultSkeleton();
  }
};

TEST(EvaluateTest, RandomOrderTimesWithACacheEqualSequentialOnesBitForBit) {
  const WalkScene scene;
  std::vector<double> times;
  // Covers A alone, the transition from 3 to 4 s and B alone.
  for (double t = 2.5; t < 6.5; t += 0.07) times.push_back(t);
  std::vector<std::vector<double>> sequential;
  for (const double t : times)
    sequential.push_back(Numbers(Evaluate(scene.document, t, scene.resolved)));
  std::vector<std::size_t> order(times.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  // One cache serves every shuffled time, so state left by a later time must not change the result
  // for an earlier one.
  EvaluationCache cache;
  for (const std::size_t k : order) {
    EXPECT_EQ(Numbers(Evaluate(scene.document, times[k], scene.resolved, &cache)), sequential[k])
        << times[k];
  }
}

bool AllFinite(const std::vector<double>& numbers) {
  return std::all_of(numbers.begin(), numbers.end(), [](double v) { return std::isfinite(v); });
}

// Times that are not finite, speeds that make transitions endless, a lens below 0 and scales
// of 0 and −1: evaluation returns (its runs stop at the step limit) with nothing but finite
// numbers. The time these take is measured by the evaluation benchmark.
TEST(HostileTest, EvaluationStaysPromptAndFinite) {
  for (const double speed : {1e-310, 1e-300, 1e-6, -1e-310, -1e-300, -1e-6}) {
    // A negative value here slows the earlier clip, whose end then ends the transition.
    WalkScene scene;
    (*scene.document.entities[0].animation)[speed > 0.0 ? 1 : 0].speed = std::abs(speed);
    scene.document.entities[2].camera->focal_mm = -1.0;
    // Kept across the times below, so 3.5 s is evaluated with a cache that has already seen times
    // that are not finite.
    EvaluationCache cache;
    for (const double t : {std::nan(""),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           3.5}) {
      const ScenePose pose = Evaluate(scene.document, t, scene.resolved, &cache);
      EXPECT_TRUE(AllFinite(Numbers(pose))) << speed << " " << t;
      if (!std::isfinite(t)) {
        // A time that is not finite is replaced by the start of the range, and the scene reports
        // the time really used.
        EXPECT_EQ(pose.time, scene.document.range_start);
      }
    }
  }
  for (const double scale : {0.0, -1.0}) {
    WalkScene scene;
    scene.document.entities[0].transform.s = Eigen::Vector3d::Constant(scale);
    scene.document.entities[2].transform.s = Eigen::Vector3d::Constant(scale);
    ScenePose pose = Evaluate(scene.document, 3.5, scene.resolved);
    EXPECT_TRUE(AllFinite(Numbers(pose))) << scale;
    const Eigen::Matrix3d root = pose.Find("hero")->pose->GlobalMatrix(0).topLeftCorner<3, 3>();
    // Determinant 1 means a proper rotation: a scale of 0 would give 0 and a mirroring scale of -1
    // would give -1, so neither may reach the skeleton.
    EXPECT_NEAR(root.determinant(), 1.0, 1e-9) << scale;
  }
}

TEST(SceneMathTest, RotationPartIsAlwaysProper) {
  const Eigen::Matrix3d turn =
      Eigen::AngleAxisd(0.8, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
  // Positive scales only change the lengths of the columns, so the rotation must be recovered
  // exactly, up to rounding.
  EXPECT_LT((RotationPart(turn * Eigen::Vector3d(2, 3, 0.5).asDiagonal()) - turn).norm(), 1e-12);
  // The zero matrix has no direction at all, -turn is a mirror image with determinant -1, and the
  // last has lost one axis. Each must still give a rotation with determinant 1.
  for (const Eigen::Matrix3d& m : {Eigen::Matrix3d(Eigen::Matrix3d::Zero()),
                                   Eigen::Matrix3d(-turn),
                                   Eigen::Matrix3d(turn * Eigen::Vector3d(1, 0, 1).asDiagonal())}) {
    EXPECT_NEAR(RotationPart(m).determinant(), 1.0, 1e-12);
  }
  Eigen::Matrix3d bad = turn;
  // A single NaN is enough to give up on the matrix, and the result is exactly the identity.
  bad(1, 1) = std::nan("");
  EXPECT_EQ(RotationPart(bad), Eigen::Matrix3d::Identity());
}

}  // namespace
}  // namespace quorvel
