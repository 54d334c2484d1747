/*
 * Draws small skinned scenes into off-screen images and reads the pixels back to check the skinned
 * mesh renderer: its skinning, normals, bone limits, mesh cache, fault logging, twist tint and
 * shadows. Most tests build an actor view from a skeleton, a mesh and a pose, pass it to the
 * fixture's flat or lit helper, and then compare pixels with a CPU reference, a second picture or
 * a fixed expectation. A lit draw has to sit between Begin and End of the renderer, while the flat
 * draw takes its matrix directly and needs neither. The fixture's renderer keeps its cached meshes
 * and shader state from one draw to the next within a test, and the cache and stale-matrix tests
 * depend on that. The normal fix, bone matrix and front flag tests call plain functions and need
 * no GL context.
 */
#include "HumanoidSubjects.h"
#include "SceneViews.h"
#include "SkinnedShapes.h"
#include "render/FitShadowMatrix.h"
#include "render/ShadowMap.h"
#include "render/SkinnedMeshRenderer.h"
#include "skeleton/FbxAnimationSource.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/LoadedRig.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"

#include <Eigen/Geometry>
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::PixelAt;
using testing::Rgb;
using testing::RgbImage;
using testing::Vec3;

constexpr Vec3 kBlack = {0.0f, 0.0f, 0.0f};
const Eigen::Matrix3f kIdentity = Eigen::Matrix3f::Identity();

class SkinnedMeshRendererTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so control
    // still arrives here. Without this check Init would run even when the base has given up on the
    // test.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(meshes_.Init());
  }

  void TearDown() override {
    // The renderer goes first because GL objects can only be deleted while their context is
    // current, and the base class looks after the context. One test calls Shutdown itself, so this
    // can be the second call on the same renderer and has to be harmless then.
    meshes_.Shutdown();
    GlTest::TearDown();
  }

  // The view drawn flat in white through `matrix` over black.
  RgbImage RenderFlat(const ActorRenderView& view,
                      const Mat4f& matrix,
                      int size,
                      const Eigen::Matrix3f& transform = Eigen::Matrix3f::Identity()) {
    // The lambda dereferences view.mesh, so a view passed here must have a mesh. The draw happens
    // inside RenderImage, which makes the references captured here valid for as long as they are
    // used.
    return testing::RenderImage(size, size, kBlack, [&] {
      meshes_.DrawFlat(view, *view.mesh, view.pose, matrix, transform);
    });
  }

  // The view drawn lit with `frame` over black.
  RgbImage RenderLit(const ActorRenderView& view,
                     const SceneFrame& frame,
                     int size,
                     const std::array<float, 3>& colour,
                     const TwistTint& twist = {},
                     const Eigen::Matrix3f& transform = Eigen::Matrix3f::Identity()) {
    return testing::RenderImage(size, size, kBlack, [&] {
      // Begin hands over the frame (camera, lighting, shadow texture) that Draw then relies on.
      // Without it Draw only logs a warning and leaves the image black, as
      // DrawOutsideBeginWarnsAndDrawsNothing checks.
      meshes_.Begin(frame);
      meshes_.Draw(view, *view.mesh, view.pose, colour, twist, transform);
      meshes_.End();
    });
  }

  // googletest builds a new fixture object for each test, so the mesh cache starts empty every
  // time and nothing cached leaks from one test into another.
  SkinnedMeshRenderer meshes_;
};

// ---- Silhouettes against the CPU skinning ----

// Which pixels of a square image a shape covers; rows top first.
struct Silhouette {
  // There is no bounds check: x and y must both lie in 0 to size - 1. Compare keeps to this by
  // staying one pixel away from the border when it looks at neighbours.
  bool At(int x, int y) const { return inside[static_cast<std::size_t>(y * size + x)]; }

  int size = 0;
  std::vector<bool> inside;
};

Silhouette SilhouetteOf(const RgbImage& image) {
  // The width alone becomes the size, so the image has to be square. There are three bytes per
  // pixel, hence the division by 3.
  Silhouette silhouette{image.width, std::vector<bool>(image.pixels.size() / 3)};
  for (std::size_t i = 0; i < silhouette.inside.size(); ++i) {
    // Only the red byte is read, which is enough for a picture drawn in white over black. The cut
    // at 128 is halfway, so a blended edge pixel goes to the side that covers more of it.
    silhouette.inside[i] = image.pixels[i * 3] >= 128;
  }
  return silhouette;
}

// The triangles rasterised at pixel centres, as the GPU samples them.
Silhouette Rasterise(const std::vector<Eigen::Vector3d>& positions,
                     const std::vector<std::uint32_t>& indices,
                     const Mat4f& view_proj,
                     int size) {
  // Every vertex is projected once and stored at its own index, so the triangle indices can be
  // used on this list directly.
  std::vector<std::array<float, 2>> pixels;
  for (const Eigen::Vector3d& p : positions) {
    pixels.push_back(testing::PixelOf(
        view_proj,
        size,
        size,
        {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())}));
  }
  Silhouette silhouette{size, std::vector<bool>(static_cast<std::size_t>(size * size))};
  // Testing t + 2 against the size, rather than t against size - 2, keeps an empty index list from
  // wrapping round to a huge unsigned bound. One or two leftover indices at the end are ignored.
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const auto& a = pixels[indices[t]];
    const auto& b = pixels[indices[t + 1]];
    const auto& c = pixels[indices[t + 2]];
    // The cross product of the edge p to q with the vector from p to the point; its sign tells on
    // which side of the edge the point lies. For p = (0, 0) and q = (4, 0), the point (1, 1) gives
    // 4 * 1 - 0 = 4 and the point (1, -1) gives -4.
    const auto edge =
        [](const std::array<float, 2>& p, const std::array<float, 2>& q, float x, float y) {
          return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0]);
        };
    // The triangle's bounding box is clamped to the image, which keeps the writes below in range.
    // A triangle wholly outside gives an empty loop: with x from 600 to 610 in a 512 pixel image,
    // x0 is 600 and x1 is 511.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a[0], b[0], c[0]}))));
    const int x1 = std::min(size - 1, static_cast<int>(std::ceil(std::max({a[0], b[0], c[0]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a[1], b[1], c[1]}))));
    const int y1 = std::min(size - 1, static_cast<int>(std::ceil(std::max({a[1], b[1], c[1]}))));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        const float py = static_cast<float>(y) + 0.5f;
        const float e0 = edge(a, b, px, py);
        const float e1 = edge(b, c, px, py);
        const float e2 = edge(c, a, px, py);
        // Both signs are accepted, so triangles of either winding fill the shape. Neither depth
        // nor facing matters for a silhouette, which is simply the union of all triangles.
        if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) {
          silhouette.inside[static_cast<std::size_t>(y * size + x)] = true;
        }
      }
    }
  }
  return silhouette;
}

// The last two counts are subsets of the first. A test needs covered as well as differing, because
// two empty silhouettes would agree on every pixel.
struct Agreement {
  // Pixels farther than one pixel from both silhouettes' edges.
  int compared = 0;
  // Of those, the ones inside the shape, and the ones the two silhouettes disagree on.
  int covered = 0;
  int differing = 0;
};

// Compares the silhouettes away from their edges: a pixel counts when its 3 x 3 neighbourhood
// is all inside or all outside in each of them.
Agreement Compare(const Silhouette& a, const Silhouette& b) {
  // Tells whether a pixel and its eight neighbours all have the same state. It reads one pixel
  // beyond x and y on each side, so callers must leave out the outermost rows and columns.
  const auto uniform = [](const Silhouette& s, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (s.At(x + dx, y + dy) != s.At(x, y)) return false;
      }
    }
    return true;
  };
  Agreement agreement;
  for (int y = 1; y + 1 < a.size; ++y) {
    for (int x = 1; x + 1 < a.size; ++x) {
      // Skipping pixels near an edge in either image absorbs small rasterisation differences. Say
      // one shape ends after column 10. If the other ends after column 12, columns 10 to 13 are
      // skipped and nothing differs. If it ends after column 13, columns 10, 11, 13 and 14 are
      // skipped but column 12 is compared and counted as differing. Parts thinner than three
      // pixels are not compared at all.
      if (!uniform(a, x, y) || !uniform(b, x, y)) continue;
      ++agreement.compared;
      if (a.At(x, y)) ++agreement.covered;
      if (a.At(x, y) != b.At(x, y)) ++agreement.differing;
    }
  }
  return agreement;
}

using testing::BlenderHumanoidInItsClip;
using testing::SkinSubject;

// The synthetic humanoid, skinned densely, in seeded random poses.
SkinSubject SyntheticSkinInRandomPoses() {
  auto skeleton = std::make_shared<const Skeleton>(testing::SyntheticRig().Build());
  SkinSubject subject{
      skeleton,
      std::make_shared<const SkinMesh>(testing::SyntheticSkin(*skeleton, 3, {}, 30)),
      {},
      nullptr};
  // The fixed seed repeats the same poses from run to run. The distribution's algorithm and the
  // evaluation order of the three constructor arguments below are left open by C++, so another
  // toolchain may produce other poses; no expectation should depend on one particular pose.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int p = 0; p < 3; ++p) {
    SkeletonPose pose(*skeleton);
    for (int j = 0; j < static_cast<int>(skeleton->JointCount()); ++j) {
      // The axis has to be normalised because Eigen's AngleAxis expects a unit vector and would
      // otherwise not give a pure rotation. The angle on the next line stays within 0.7 radians,
      // about 40 degrees, either way.
      const Eigen::Vector3d axis = Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized();
      const Eigen::Quaterniond turn(Eigen::AngleAxisd(0.7 * unit(rng), axis));
      Eigen::Vector3d translation = pose.LocalTranslation(j);
      // Only joint 0 is shifted, by up to 0.3 along each axis. The other joints keep their local
      // translations, so the bones keep their lengths and only turn.
      if (j == 0) translation += 0.3 * Eigen::Vector3d(unit(rng), unit(rng), unit(rng));
      pose.SetLocal(j, pose.LocalRotation(j) * turn, translation);
    }
    subject.poses.push_back(pose);
  }
  return subject;
}

// The mesh with `transform` put between each joint and its inverse bind matrix, so that the
// CPU skinning applies it as the renderer does.
SkinMesh WithTransform(const SkinMesh& mesh, const Eigen::Matrix3f& transform) {
  SkinMesh out = mesh;
  // The 3 x 3 transform fills the upper left corner of an identity, so it adds no translation of
  // its own.
  Eigen::Matrix4d widened = Eigen::Matrix4d::Identity();
  widened.topLeftCorner<3, 3>() = transform.cast<double>();
  for (Eigen::Matrix4d& inverse_bind : out.inverse_bind_matrices) {
    // Multiplying from the left lets the transform act after the vertex has reached the joint's
    // space and before the joint's pose moves it. For a joint whose bind frame is only shifted to
    // x = 1, a vertex at x = 1.2 has the offset 0.2; doubled that is 0.4, and in the bind pose the
    // vertex lands at x = 1.4. The other order would scale the distance from the origin instead.
    inverse_bind = widened * inverse_bind;
  }
  return out;
}

// Orthographic views from the front (along +Y) and from the side (along -X) that hold every
// point with a margin.
std::vector<SceneCamera> FramingCameras(const std::vector<Eigen::Vector3d>& points) {
  // An AlignedBox3d starts out empty and grows with each point, so at least one point is needed
  // for the centre and the sizes to mean anything.
  Eigen::AlignedBox3d box;
  for (const Eigen::Vector3d& p : points) box.extend(p);
  const Eigen::Vector3f c = box.center().cast<float>();
  // Half of the longest side would just touch the points; 0.55 adds a margin and 0.02 keeps the
  // extent above zero even for a single point. With a longest side of 1.8 the half extent is 0.99
  // + 0.02 = 1.01, against the 0.9 needed. Using the longest of the three sides lets both views
  // share one scale.
  const float half = static_cast<float>(box.sizes().maxCoeff()) * 0.55f + 0.02f;
  const Vec3 target = {c.x(), c.y(), c.z()};
  // The order is part of the contract: the silhouette test labels index 0 as the front and every
  // other index as the side.
  return {testing::OrthographicLookingAt({c.x(), c.y() - 20.0f, c.z()}, target, half, half),
          testing::OrthographicLookingAt({c.x() + 20.0f, c.y(), c.z()}, target, half, half)};
}

// The subject is given as a function, not as a finished object, so that meshes are built or loaded
// when the test body runs and not while googletest is collecting the parameters.
struct SkinCase {
  const char* label;
  std::function<SkinSubject()> make;
  Eigen::Matrix3f transform;
};

// googletest finds this overload through argument-dependent lookup and uses it to name the case in
// failure messages, so it has to stay in the same namespace as SkinCase. The other case types
// below follow the same pattern.
void PrintTo(const SkinCase& c, std::ostream* os) { *os << c.label; }

// WithParamInterface is added instead of deriving from TestWithParam, because the fixture already
// descends from googletest's Test class and a second copy of that base would make the class
// ambiguous.
class SkinnedSilhouetteTest : public SkinnedMeshRendererTest,
                              public ::testing::WithParamInterface<SkinCase> {};

// The GPU skinning of the flat pass against the CPU reference skinning, posed, from the front
// and from the side: a wrong joint, weight or matrix order would move whole limbs.
TEST_P(SkinnedSilhouetteTest, MatchesTheCpuSkinningAwayFromEdges) {
  constexpr int kSize = 512;
  const SkinSubject subject = GetParam().make();
  const Eigen::Matrix3f& transform = GetParam().transform;
  // Only the CPU side uses this altered mesh. The renderer gets the untouched mesh and the
  // transform as an argument, so the two results meet only if the renderer puts the transform at
  // the same place in the matrix chain.
  const SkinMesh reference = WithTransform(*subject.mesh, transform);
  ActorRenderView view = testing::ShapeView("subject", subject.skeleton, subject.mesh);
  for (std::size_t p = 0; p < subject.poses.size(); ++p) {
    view.pose = subject.poses[p];
    SkeletonPose cpu_pose = subject.poses[p];
    const std::vector<Eigen::Vector3d> skinned = testing::DeformSkin(reference, cpu_pose);
    // The cameras are fitted to the skinned points of each pose, with the transform already
    // applied, so a doubled or shifted body still fits into the picture.
    const std::vector<SceneCamera> cameras = FramingCameras(skinned);
    for (std::size_t c = 0; c < cameras.size(); ++c) {
      SCOPED_TRACE("pose " + std::to_string(p) + (c == 0 ? ", front" : ", side"));
      const Mat4f view_proj = testing::FrameOf(cameras[c]).view_proj;
      const Silhouette gpu = SilhouetteOf(RenderFlat(view, view_proj, kSize, transform));
      const Silhouette cpu = Rasterise(skinned, subject.mesh->indices, view_proj, kSize);
      const Agreement agreement = Compare(gpu, cpu);
      // Guards against an empty comparison: if the renderer drew nothing, or only slivers, there
      // would be few covered pixels and possibly no differing ones.
      EXPECT_GT(agreement.covered, 800);
      EXPECT_EQ(agreement.differing, 0) << "of " << agreement.compared << " pixels";
    }
  }
}

Eigen::Matrix3f TurnedAndStretched() {
  // The stretch acts first, along the joint's axes, and the turn follows. The product is not
  // symmetric, so unlike the purely diagonal cases it also shows a transposed matrix or a swapped
  // order.
  return Eigen::AngleAxisf(0.4f, Eigen::Vector3f(1, 2, 3).normalized()).toRotationMatrix() *
         Eigen::Vector3f(1.5f, 1.0f, 0.7f).asDiagonal();
}

INSTANTIATE_TEST_SUITE_P(
    Meshes,
    SkinnedSilhouetteTest,
    ::testing::Values(SkinCase{"BlenderHumanoidClip", BlenderHumanoidInItsClip, kIdentity},
                      SkinCase{"SyntheticSkinRandomPoses", SyntheticSkinInRandomPoses, kIdentity},
                      // Doubled, every vertex lies twice as far from the joints that carry it.
                      SkinCase{"SyntheticSkinDoubled",
                               SyntheticSkinInRandomPoses,
                               Eigen::Vector3f(2.0f, 2.0f, 2.0f).asDiagonal()},
                      SkinCase{"BlenderHumanoidDoubled",
                               BlenderHumanoidInItsClip,
                               Eigen::Vector3f(2.0f, 2.0f, 2.0f).asDiagonal()},
                      SkinCase{"SyntheticSkinTurnedAndStretched",
                               SyntheticSkinInRandomPoses,
                               TurnedAndStretched()}),
    testing::CaseLabel());

// ---- Mesh transform and normals ----

// A prop stretched by its mesh transform is shaded as the same prop stretched on the CPU with
// correctly transformed normals: the normals are kept perpendicular to the stretched surface.
TEST_F(SkinnedMeshRendererTest, StretchedPropIsLitLikeTheSamePropStretchedOnTheCpu) {
  constexpr int kSize = 200;
  // The written-out type matters: asDiagonal returns a light expression that refers to the
  // temporary vector, and with auto it would outlive that vector.
  const Eigen::Matrix3f stretch = Eigen::Vector3f(2.0f, 1.0f, 1.0f).asDiagonal();
  const SkinMesh sphere = testing::SphereMesh(0.4f);
  SkinMesh stretched = sphere;
  for (SkinVertex& vertex : stretched.vertices) {
    vertex.position = stretch * vertex.position;
    // Normals need the inverse transpose to stay perpendicular. With a stretch of 2 along X, the
    // normal (0.6, 0.8, 0) becomes (0.3, 0.8, 0) before it is normalised, while the tangent (0.8,
    // -0.6, 0) becomes (1.6, -0.6, 0); their dot product is 0.48 - 0.48 = 0. Multiplying the
    // normal by the stretch itself would tilt it the wrong way.
    vertex.normal = (stretch.inverse().transpose() * vertex.normal).normalized();
  }
  const auto skeleton = testing::StarSkeleton(1);
  ActorRenderView gpu =
      testing::ShapeView("gpu", skeleton, std::make_shared<const SkinMesh>(sphere));
  // The turned joint makes the order of stretch and pose visible: applied after the pose, the
  // stretch would run along the world's X axis instead of the joint's.
  gpu.pose.SetLocal(
      0,
      Eigen::Quaterniond(Eigen::AngleAxisd(0.5, Eigen::Vector3d(0.2, 0.3, 1.0).normalized())),
      {0.2, 0.1, 0.6});
  ActorRenderView cpu = gpu;
  cpu.id = "cpu";
  cpu.mesh = std::make_shared<const SkinMesh>(stretched);

  const SceneFrame frame = testing::FrameOf(
      testing::LookingAt({1.5f, -4.0f, 2.5f}, {0.2f, 0.1f, 0.6f}, kSize, kSize, 30.0f));
  const std::array<float, 3> grey = {0.8f, 0.8f, 0.8f};
  const RgbImage a = RenderLit(gpu, frame, kSize, grey, {}, stretch);
  const RgbImage b = RenderLit(cpu, frame, kSize, grey);
  int compared = 0;
  int worst = 0;
  for (int y = 1; y + 1 < kSize; ++y) {
    for (int x = 1; x + 1 < kSize; ++x) {
      // Only pixels whose whole 3 x 3 neighbourhood shows the prop in the CPU picture are
      // compared, since at the outline a tiny shift would set the surface against the black
      // background.
      bool interior = true;
      for (int dy = -1; dy <= 1 && interior; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (testing::Brightness(PixelAt(b, x + dx, y + dy)) == 0) interior = false;
        }
      }
      if (!interior) continue;
      ++compared;
      const Rgb pa = PixelAt(a, x, y);
      const Rgb pb = PixelAt(b, x, y);
      for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(pa[i] - pb[i]));
    }
  }
  EXPECT_GT(compared, 3000);
  // One step out of 255 is allowed for rounding, because the two pictures reach the same normal
  // through different floating-point operations.
  EXPECT_LE(worst, 1);
}

struct NormalFixCase {
  const char* label;
  Eigen::Matrix3f transform;
  Eigen::Matrix3f expected;
};

void PrintTo(const NormalFixCase& c, std::ostream* os) { *os << c.label; }

class NormalFixTest : public ::testing::TestWithParam<NormalFixCase> {};

// For a transform T the expected value is the inverse of T transposed times T. Multiplying T by it
// gives the inverse transpose of T: for a stretch of 2 along X, T transposed times T is diag(4, 1,
// 1), its inverse is diag(0.25, 1, 1), and T times that is diag(0.5, 1, 1). A pure rotation gives
// the identity, and so does a flattened transform, which has no inverse.
TEST_P(NormalFixTest, IsTheInverseGramMatrixOrTheIdentity) {
  const std::array<float, 9> fix = NormalFix(GetParam().transform);
  // The map reads the nine floats in place and in column order, so the array must outlive it. The
  // expected matrices are symmetric, which means this test does not distinguish row order from
  // column order.
  const Eigen::Map<const Eigen::Matrix3f> actual(fix.data());
  EXPECT_TRUE(actual.isApprox(GetParam().expected, 1e-6f)) << actual;
}

INSTANTIATE_TEST_SUITE_P(
    Transforms,
    NormalFixTest,
    ::testing::Values(NormalFixCase{"Doubled",
                                    Eigen::Vector3f(2, 2, 2).asDiagonal(),
                                    Eigen::Vector3f(0.25f, 0.25f, 0.25f).asDiagonal()},
                      NormalFixCase{"StretchedAlongX",
                                    Eigen::Vector3f(2, 1, 1).asDiagonal(),
                                    Eigen::Vector3f(0.25f, 1, 1).asDiagonal()},
                      NormalFixCase{
                          "Rotation",
                          Eigen::AngleAxisf(0.8f, Eigen::Vector3f::UnitZ()).toRotationMatrix(),
                          Eigen::Matrix3f::Identity()},
                      NormalFixCase{"FlattenedIsSingular",
                                    Eigen::Vector3f(1, 1, 0).asDiagonal(),
                                    Eigen::Matrix3f::Identity()}),
    testing::CaseLabel());

// ---- The built-in characters ----

// Each built-in character stands in its rest pose, seen from the front at 2 mm a pixel: its
// forearms have a body, at least 6 cm high where they are thinnest (a driven character whose
// arms are flat plates seen edge-on looks armless).
class TemplateCharacterTest : public SkinnedMeshRendererTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(TemplateCharacterTest, ForearmsAreThickSeenFromTheFront) {
  constexpr int kSize = 1000;
  constexpr float kHalf = 1.0f;
  const LoadedRig rig =
      LoadCharacterRig(std::string(QUORVEL_TEMPLATE_DIR) + "/" + GetParam() + ".fbx");
  // This has to be a fatal check, since drawing the view dereferences the mesh.
  ASSERT_NE(rig.mesh, nullptr);
  ActorRenderView view = testing::ShapeView(GetParam(), rig.skeleton, rig.mesh);
  // With the eye at height 1 and a half extent of 1, the picture shows x from -1 to 1 and heights
  // from 0 to 2. Two metres over 1000 pixels give the 2 mm a pixel that the limit at the end is
  // based on.
  const SceneCamera camera =
      testing::OrthographicLookingAt({0.0f, -5.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, kHalf, kHalf);
  const RgbImage image = RenderFlat(view, testing::FrameOf(camera).view_proj, kSize);
  SkeletonPose pose = view.pose;
  for (const std::string side : {"Left", "Right"}) {
    SCOPED_TRACE(side);
    // The rig's own names, with their prefix.
    const auto joint = [&](const std::string& name) {
      for (std::size_t i = 0; i < rig.skeleton->JointCount(); ++i) {
        // The colon together with ends_with requires the complete name after the prefix: a search
        // for LeftHand does not stop at a joint whose name goes on after LeftHand. A joint without
        // a prefix is not found, and the -1 then fails the checks below.
        if (rig.skeleton->JointAt(i).name.ends_with(":" + name)) return static_cast<int>(i);
      }
      return -1;
    };
    const std::int32_t forearm = joint(side + "ForeArm");
    const std::int32_t hand = joint(side + "Hand");
    ASSERT_GE(forearm, 0);
    ASSERT_GE(hand, 0);
    const Eigen::Vector3d elbow = pose.GlobalPosition(forearm);
    const Eigen::Vector3d wrist = pose.GlobalPosition(hand);
    int thinnest = kSize;
    // Samples only the middle part of the forearm, because near the elbow and the wrist the
    // neighbouring parts would add to the measured height.
    for (double t = 0.2; t <= 0.8; t += 0.1) {
      const Eigen::Vector3d p = elbow + t * (wrist - elbow);
      // Maps x from the range -kHalf to kHalf onto the columns: x = 0.35 gives (0.35 + 1) * 0.5 *
      // 1000 = 675. The two checks that follow keep the pixel access inside the image.
      const int column = static_cast<int>((p.x() / kHalf + 1.0) * 0.5 * kSize);
      ASSERT_GE(column, 0);
      ASSERT_LT(column, kSize);
      // Counts the covered pixels of the whole column, so the result is the arm's height only
      // where no other part of the body stands in that column, as with arms held out to the sides.
      int covered = 0;
      for (int row = 0; row < kSize; ++row) {
        covered += testing::Brightness(PixelAt(image, column, row)) > 0 ? 1 : 0;
      }
      thinnest = std::min(thinnest, covered);
    }
    // 6 cm at 2 mm a pixel.
    EXPECT_GE(thinnest, 30);
  }
}

INSTANTIATE_TEST_SUITE_P(Characters,
                         TemplateCharacterTest,
                         ::testing::Values("Quor", "Quorl"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The parameter becomes part of the test's name, so it may hold only
                           // letters, digits and underscores.
                           return std::string(info.param);
                         });

// ---- Joints without matrices ----

struct ProgramCase {
  const char* label;
  bool lit;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.label; }

class StaleBoneTest : public SkinnedMeshRendererTest,
                      public ::testing::WithParamInterface<ProgramCase> {
 protected:
  // Draws `view` with the case's program, clip space straight through: the frame's
  // view-projection is the identity.
  void DrawInClipSpace(const ActorRenderView& view) {
    const SceneFrame frame;
    if (GetParam().lit) {
      meshes_.Begin(frame);
      meshes_.Draw(view, *view.mesh, view.pose, {1.0f, 1.0f, 1.0f}, {}, kIdentity);
      meshes_.End();
    } else {
      meshes_.DrawFlat(view, *view.mesh, view.pose, IdentityMat4(), kIdentity);
    }
  }
};

// A vertex on a joint that its mesh has no matrix for is moved by no bone, also when an actor
// with more joints drew just before and left its matrices in the shader.
TEST_P(StaleBoneTest, JointBeyondTheMeshsMatricesMovesNothing) {
  constexpr int kSize = 64;
  auto small_mesh = std::make_shared<SkinMesh>();
  testing::AddRectangle(*small_mesh, -0.9f, -0.9f, -0.1f, -0.1f, 0.0f, 0);
  // Joint 40 lies beyond the ten matrices set on the next line, and also beyond the ten joints of
  // the skeleton. The rectangle on joint 0 is the control that shows the mesh is drawn at all.
  testing::AddRectangle(*small_mesh, 0.1f, 0.1f, 0.9f, 0.9f, 0.0f, 40);
  small_mesh->inverse_bind_matrices = testing::IdentityBinds(10);
  const ActorRenderView small = testing::ShapeView("small", testing::StarSkeleton(10), small_mesh);
  auto big_mesh = std::make_shared<SkinMesh>();
  testing::AddRectangle(*big_mesh, -0.2f, 0.5f, -0.1f, 0.6f, 0.0f, 40);
  // Sixty matrices leave a usable one for joint 40 in the shader. If the small mesh's draw read
  // it, its second rectangle would appear.
  big_mesh->inverse_bind_matrices = testing::IdentityBinds(60);
  const ActorRenderView big = testing::ShapeView("big", testing::StarSkeleton(60), big_mesh);

  const RgbImage alone =
      testing::RenderImage(kSize, kSize, kBlack, [&] { DrawInClipSpace(small); });
  const RgbImage after = testing::RenderImage(kSize, kSize, kBlack, [&] {
    DrawInClipSpace(big);
    // Clearing removes the big actor's pixels but not the shader's uniforms, so any difference
    // from the picture drawn alone must come from leftover state.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawInClipSpace(small);
  });
  // Rows count from the top. Pixel (16, 48) of 64 has its centre at clip position (-0.48, -0.52),
  // inside the first rectangle, and pixel (48, 16) is at (0.52, 0.48), inside the second.
  EXPECT_GT(testing::Brightness(PixelAt(alone, 16, 48)), 0) << "the rectangle on joint 0";
  EXPECT_EQ(PixelAt(alone, 48, 16), (Rgb{0, 0, 0})) << "the rectangle on joint 40";
  EXPECT_EQ(alone.pixels, after.pixels);
}

INSTANTIATE_TEST_SUITE_P(Programs,
                         StaleBoneTest,
                         ::testing::Values(ProgramCase{"Flat", false}, ProgramCase{"Lit", true}),
                         testing::CaseLabel());

// The shader holds 128 bone matrices: a skeleton of 200 joints draws its first 128 joints'
// vertices, and a vertex on a joint past them is moved by no bone (it does not read past the
// shader's matrices), in both programs. The draw uploads 128 matrices and says so: the shader's
// bone count stays within its array.
TEST_P(StaleBoneTest, JointsPastTheShadersMatricesMoveNothing) {
  constexpr int kSize = 64;
  auto mesh = std::make_shared<SkinMesh>();
  // Joint 127 is the last one with a slot among 128 matrices, numbered 0 to 127, so the two
  // rectangles lie on either side of the limit.
  testing::AddRectangle(*mesh, -0.9f, -0.9f, -0.1f, -0.1f, 0.0f, 127);
  testing::AddRectangle(*mesh, 0.1f, 0.1f, 0.9f, 0.9f, 0.0f, 150);
  mesh->inverse_bind_matrices = testing::IdentityBinds(200);
  const ActorRenderView view = testing::ShapeView("many", testing::StarSkeleton(200), mesh);
  GLint program = 0;
  GLint bone_count = -1;
  const RgbImage image = testing::RenderImage(kSize, kSize, kBlack, [&] {
    DrawInClipSpace(view);
    // Reads the program that is still bound after the draw, so the check depends on the renderer
    // leaving it bound. If none is bound, or the uniform is not found, bone_count keeps its -1 and
    // the test fails instead of passing by chance.
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program != 0) {
      glGetUniformiv(static_cast<GLuint>(program),
                     glGetUniformLocation(static_cast<GLuint>(program), "u_boneCount"),
                     &bone_count);
    }
  });
  EXPECT_EQ(bone_count, 128) << "program " << program;
  EXPECT_GT(testing::Brightness(PixelAt(image, 16, 48)), 0) << "the rectangle on joint 127";
  EXPECT_EQ(PixelAt(image, 48, 16), (Rgb{0, 0, 0})) << "the rectangle on joint 150";
}

// The result holds one matrix per inverse bind. Fewer binds than joints is a valid mesh that
// simply does not use the later joints, whereas no binds or too many give an empty list.
// DrawFaultTest shows what the renderer does in those two cases.
TEST(ComputeBoneMatricesTest, MeshAndPoseThatDoNotBelongTogetherGiveNoMatrices) {
  const auto skeleton = testing::StarSkeleton(5);
  const SkeletonPose pose(*skeleton);
  SkinMesh mesh;
  EXPECT_TRUE(ComputeBoneMatrices(mesh, pose, kIdentity).empty()) << "no inverse binds";
  mesh.inverse_bind_matrices = testing::IdentityBinds(6);
  EXPECT_TRUE(ComputeBoneMatrices(mesh, pose, kIdentity).empty()) << "more binds than joints";
  mesh.inverse_bind_matrices = testing::IdentityBinds(4);
  EXPECT_EQ(ComputeBoneMatrices(mesh, pose, kIdentity).size(), 4u) << "fewer binds than joints";
}

// ---- The GPU mesh cache ----

// Four rectangles (16 vertices, 24 indices) in clip space; the cache samples vertices 0, 2, 4,
// 6, 8, 10, 12 and 15.
std::shared_ptr<SkinMesh> FourRectangles(float x) {
  auto mesh = std::make_shared<SkinMesh>();
  for (int i = 0; i < 4; ++i) {
    // The lower edges lie at -0.8, -0.4, 0.0 and 0.4, and each rectangle is 0.3 high, so they stay
    // inside clip space with gaps of 0.1 between them.
    const float y = -0.8f + 0.4f * static_cast<float>(i);
    testing::AddRectangle(*mesh, x, y, x + 0.3f, y + 0.3f, 0.0f, 0);
  }
  mesh->inverse_bind_matrices = testing::IdentityBinds(1);
  return mesh;
}

TEST_F(SkinnedMeshRendererTest, SameIdWithAnotherMeshObjectShowsTheNewShape) {
  constexpr int kSize = 64;
  const auto skeleton = testing::StarSkeleton(1);
  const ActorRenderView left = testing::ShapeView("actor", skeleton, FourRectangles(-0.8f));
  const ActorRenderView right = testing::ShapeView("actor", skeleton, FourRectangles(0.5f));
  // With equal counts, a cache that compared only the id and the counts would keep showing the old
  // shape. Both meshes stay alive during the test, so their addresses differ as well.
  ASSERT_EQ(left.mesh->vertices.size(), right.mesh->vertices.size());
  // This picture is dropped on purpose; the draw is there to put the first mesh into the cache
  // under the shared id.
  RenderFlat(left, IdentityMat4(), kSize);
  const RgbImage image = RenderFlat(right, IdentityMat4(), kSize);
  EXPECT_EQ(testing::Brightness(PixelAt(image, 6, 52)), 0) << "the old shape";
  EXPECT_EQ(PixelAt(image, 52, 52), (Rgb{255, 255, 255})) << "the new shape";
}

struct MeshEditCase {
  const char* label;
  std::function<void(SkinMesh&)> edit;
  bool rebuilds;
};

void PrintTo(const MeshEditCase& c, std::ostream* os) { *os << c.label; }

class MeshCacheTest : public SkinnedMeshRendererTest,
                      public ::testing::WithParamInterface<MeshEditCase> {};

// The cache notices an edit of the mesh behind a view only through its address, its counts and
// eight sampled positions.
TEST_P(MeshCacheTest, EditOfTheSameMeshObject) {
  // The view shares ownership of this same object, so an edit through the non-const pointer
  // changes the mesh behind the view without changing its address.
  const auto mesh = FourRectangles(-0.5f);
  const ActorRenderView view = testing::ShapeView("actor", testing::StarSkeleton(1), mesh);
  const GpuMesh* first = meshes_.GetOrCreateGpuMesh(view, *mesh);
  ASSERT_NE(first, nullptr);
  // The name is copied before the second look-up, because a rebuild may replace the object that
  // first points to.
  const unsigned int first_name = first->vertex_array.name();
  GetParam().edit(*mesh);
  const GpuMesh* second = meshes_.GetOrCreateGpuMesh(view, *mesh);
  ASSERT_NE(second, nullptr);
  // GL may give out a freed name again, so the comparison reveals a rebuild only while the new
  // vertex array is created before the old one is deleted.
  EXPECT_EQ(second->vertex_array.name() != first_name, GetParam().rebuilds);
}

// Edits marked false stay invisible to the cache: vertex 1 is not among the samples, and weights
// are not compared at all. Code that changes such data has to supply a new mesh object for the
// change to show. Position changes at a sample count however small they are, as the 1e-6 case
// shows, and a changed index or vertex count is enough by itself.
INSTANTIATE_TEST_SUITE_P(
    Edits,
    MeshCacheTest,
    ::testing::Values(
        MeshEditCase{"Nothing", [](SkinMesh&) {}, false},
        MeshEditCase{
            "UnsampledVertexMoved", [](SkinMesh& m) { m.vertices[1].position.x() += 0.1f; }, false},
        MeshEditCase{"WeightChanged", [](SkinMesh& m) { m.vertices[2].weights[0] = 0.5f; }, false},
        MeshEditCase{
            "SampledVertexMoved", [](SkinMesh& m) { m.vertices[2].position.y() += 1e-6f; }, true},
        MeshEditCase{
            "LastVertexMoved", [](SkinMesh& m) { m.vertices.back().position.z() = 0.5f; }, true},
        MeshEditCase{"SampleBecameNan",
                     [](SkinMesh& m) {
                       m.vertices[0].position.x() = std::numeric_limits<float>::quiet_NaN();
                     },
                     true},
        MeshEditCase{"TriangleDropped", [](SkinMesh& m) { m.indices.resize(21); }, true},
        MeshEditCase{
            "VertexAdded", [](SkinMesh& m) { m.vertices.push_back(m.vertices.back()); }, true}),
    testing::CaseLabel());

TEST_F(SkinnedMeshRendererTest, NanSampleIsRebuiltAtEveryLookUp) {
  const auto mesh = FourRectangles(-0.5f);
  // Vertex 4 is one of the sampled ones. NaN is unequal even to itself, so the stored sample does
  // not match on the next look-up although nothing was edited in between.
  mesh->vertices[4].position.y() = std::numeric_limits<float>::quiet_NaN();
  const ActorRenderView view = testing::ShapeView("actor", testing::StarSkeleton(1), mesh);
  const unsigned int first = meshes_.GetOrCreateGpuMesh(view, *mesh)->vertex_array.name();
  EXPECT_NE(meshes_.GetOrCreateGpuMesh(view, *mesh)->vertex_array.name(), first);
}

TEST_F(SkinnedMeshRendererTest, ShutdownReleasesEveryCachedMesh) {
  const auto skeleton = testing::StarSkeleton(1);
  std::vector<unsigned int> buffers;
  std::vector<unsigned int> arrays;
  for (const char* id : {"a", "b", "c"}) {
    // The view and its mesh are gone at the end of each pass, and only the GL names are kept. The
    // three ids give three separate cache entries.
    const ActorRenderView view = testing::ShapeView(id, skeleton, FourRectangles(0.0f));
    const GpuMesh* mesh = meshes_.GetOrCreateGpuMesh(view, *view.mesh);
    ASSERT_NE(mesh, nullptr);
    buffers.push_back(mesh->vertex_buffer.name());
    buffers.push_back(mesh->index_buffer.name());
    arrays.push_back(mesh->vertex_array.name());
  }
  // Shows that the names were live beforehand; otherwise the checks after Shutdown would also pass
  // for names that had not been in use.
  for (const unsigned int name : buffers) EXPECT_TRUE(glIsBuffer(name));
  meshes_.Shutdown();
  for (const unsigned int name : buffers) EXPECT_FALSE(glIsBuffer(name)) << name;
  for (const unsigned int name : arrays) EXPECT_FALSE(glIsVertexArray(name)) << name;
}

// ---- Failures at draw time ----

struct DrawFaultCase {
  const char* label;
  // A fresh faulty mesh for a 5-joint skeleton.
  std::function<std::shared_ptr<const SkinMesh>()> mesh;
  std::string message;
};

void PrintTo(const DrawFaultCase& c, std::ostream* os) { *os << c.label; }

class DrawFaultTest : public SkinnedMeshRendererTest,
                      public ::testing::WithParamInterface<DrawFaultCase> {};

// A view that cannot be drawn is skipped and logged once, not at every frame, until its mesh
// changes; the flat pass skips it silently.
TEST_P(DrawFaultTest, IsSkippedAndLoggedOncePerMesh) {
  constexpr int kSize = 32;
  const auto skeleton = testing::StarSkeleton(5);
  ActorRenderView view = testing::ShapeView("actor", skeleton, GetParam().mesh());
  const SceneFrame frame;
  // The capture has to exist before the first draw, since the message is expected only once and an
  // earlier one would be missed.
  testing::LogCapture log;
  for (int frame_number = 0; frame_number < 3; ++frame_number) {
    const RgbImage image = RenderLit(view, frame, kSize, {1.0f, 1.0f, 1.0f});
    EXPECT_EQ(*std::max_element(image.pixels.begin(), image.pixels.end()), 0);
  }
  const RgbImage flat = RenderFlat(view, IdentityMat4(), kSize);
  EXPECT_EQ(*std::max_element(flat.pixels.begin(), flat.pixels.end()), 0);
  EXPECT_EQ(log.Count("error|" + GetParam().message), 1) << log.Text();

  // The right-hand side is built while the view still holds the old mesh, so the new object is
  // sure to have a different address and counts as another mesh.
  view.mesh = GetParam().mesh();
  RenderLit(view, frame, kSize, {1.0f, 1.0f, 1.0f});
  RenderLit(view, frame, kSize, {1.0f, 1.0f, 1.0f});
  EXPECT_EQ(log.Count("error|" + GetParam().message), 2) << "another mesh\n" << log.Text();
  // Three lit frames give one line, the flat pass gives none, and two lit frames with the second
  // mesh give one more, so the log holds two lines in total.
  EXPECT_EQ(log.Lines().size(), 2u) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    DrawFaultTest,
    ::testing::Values(
        DrawFaultCase{"NoInverseBinds",
                      [] {
                        auto mesh = testing::RectangleMesh(-1, -1, 1, 1);
                        // The helper returns a pointer to a const mesh. Each case builds its own
                        // mesh, so changing it through the cast affects no other case.
                        std::const_pointer_cast<SkinMesh>(mesh)->inverse_bind_matrices.clear();
                        return mesh;
                      },
                      "Failed to compute bone matrices for skeleton."},
        DrawFaultCase{"MoreInverseBindsThanPoseJoints",
                      [] { return testing::RectangleMesh(-1, -1, 1, 1, 0.0f, 8); },
                      "Failed to compute bone matrices for skeleton."},
        DrawFaultCase{"IndexBeyondTheVertices",
                      [] {
                        auto mesh = testing::RectangleMesh(-1, -1, 1, 1);
                        // The rectangle has four vertices, numbered 0 to 3, so 4 is the smallest
                        // index that is out of range.
                        std::const_pointer_cast<SkinMesh>(mesh)->indices[4] = 4;
                        return mesh;
                      },
                      "Failed to get or create GPU mesh for skeleton."}),
    testing::CaseLabel());

TEST_F(SkinnedMeshRendererTest, DrawOutsideBeginWarnsAndDrawsNothing) {
  const ActorRenderView view =
      testing::ShapeView("actor", testing::StarSkeleton(1), testing::RectangleMesh(-1, -1, 1, 1));
  testing::LogCapture log;
  const RgbImage image = testing::RenderImage(16, 16, kBlack, [&] {
    meshes_.Draw(view, *view.mesh, view.pose, {1.0f, 1.0f, 1.0f}, {}, kIdentity);
  });
  EXPECT_EQ(*std::max_element(image.pixels.begin(), image.pixels.end()), 0);
  EXPECT_EQ(log.Count("warning|SkinnedMeshRenderer::Draw called without Begin."), 1) << log.Text();
}

// ---- Twist view ----

Eigen::Matrix4d TurnedAboutX(double angle) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitX()).toRotationMatrix();
  return m;
}

struct FrontCase {
  const char* label;
  std::array<std::int32_t, 4> joints;
  std::array<float, 4> weights;
  Eigen::Vector3f normal;
  float expected;
};

void PrintTo(const FrontCase& c, std::ostream* os) { *os << c.label; }

class FrontFlagTest : public ::testing::TestWithParam<FrontCase> {};

// Joint 0's bind frame is the world's; joint 1's inverse bind turns the world's -y into its +z;
// joint 2 has no inverse bind matrix.
TEST_P(FrontFlagTest, FollowsTheDominantJointsBindFrame) {
  // A turn by -90 degrees about X takes -y to +z and +z to +y. In joint 1's frame a normal along
  // the world's -y therefore faces front, while one pointing up has no z part and does not. The
  // list ends after joint 1, which leaves joint 2 without a matrix.
  const std::vector<Eigen::Matrix4d> binds = {Eigen::Matrix4d::Identity(),
                                              TurnedAboutX(-EIGEN_PI / 2)};
  SkinVertex vertex;
  vertex.joints = GetParam().joints;
  vertex.weights = GetParam().weights;
  vertex.normal = GetParam().normal;
  EXPECT_EQ(FrontFlag(vertex, binds), GetParam().expected);
}

const Eigen::Vector3f kUp = Eigen::Vector3f::UnitZ();
const Eigen::Vector3f kTowardMinusY = -Eigen::Vector3f::UnitY();

// The joint with the largest weight decides alone, the lower slot wins a tie, and there is no
// fallback: in JointWithoutMatrix the lighter joint 0 would face front, yet the flag is 0. The two
// threshold cases bracket the limit on the z part of the normal: after normalising, they have
// about 0.589 and 0.611.
INSTANTIATE_TEST_SUITE_P(
    Vertices,
    FrontFlagTest,
    ::testing::Values(
        FrontCase{"TieTakesSlotZeroFacing", {0, 1, -1, -1}, {0.5f, 0.5f, 0, 0}, kUp, 1.0f},
        FrontCase{"TieTakesSlotZeroFacingAway", {1, 0, -1, -1}, {0.5f, 0.5f, 0, 0}, kUp, 0.0f},
        FrontCase{"HeavierSlotWins", {0, 1, -1, -1}, {0.3f, 0.7f, 0, 0}, kUp, 0.0f},
        FrontCase{"BindFrameNotWorld", {1, -1, -1, -1}, {1, 0, 0, 0}, kTowardMinusY, 1.0f},
        FrontCase{"LastSlotDominant", {2, 0, 0, 1}, {0.1f, 0.1f, 0.1f, 0.7f}, kTowardMinusY, 1.0f},
        FrontCase{"JointWithoutMatrix", {2, 0, -1, -1}, {0.6f, 0.4f, 0, 0}, kUp, 0.0f},
        FrontCase{"EmptySlots", {-1, -1, -1, -1}, {0, 0, 0, 0}, kUp, 0.0f},
        FrontCase{"ZeroNormal", {0, -1, -1, -1}, {1, 0, 0, 0}, Eigen::Vector3f::Zero(), 0.0f},
        FrontCase{"JustBelowTheThreshold",
                  {0, -1, -1, -1},
                  {1, 0, 0, 0},
                  Eigen::Vector3f(0.81f, 0.0f, 0.59f).normalized(),
                  0.0f},
        FrontCase{"JustAboveTheThreshold",
                  {0, -1, -1, -1},
                  {1, 0, 0, 0},
                  Eigen::Vector3f(0.79f, 0.0f, 0.61f).normalized(),
                  1.0f}),
    testing::CaseLabel());

// A cylinder along X carried by joint 1 of two, whose bind frame is the world's, turned a
// quarter about X in the pose: its bind +z side now faces -y, its bind +y side faces up.
ActorRenderView TurnedCylinder() {
  auto mesh = std::make_shared<SkinMesh>();
  testing::AddCylinder(*mesh, 1.0f, 0.15f, 1);
  mesh->inverse_bind_matrices = testing::IdentityBinds(2);
  ActorRenderView view = testing::ShapeView("cylinder", testing::StarSkeleton(2), mesh);
  // The zero translation keeps joint 1 at its parent's origin. The twist test looks for the sides
  // 0.15 away from the world's X axis, so an offset here would move the surface away from those
  // points.
  view.pose.SetLocal(1,
                     Eigen::Quaterniond(Eigen::AngleAxisd(EIGEN_PI / 2, Eigen::Vector3d::UnitX())),
                     Eigen::Vector3d::Zero());
  return view;
}

// Blue has less red than blue (0.2 against 1.0) and orange has more (1.0 against 0.1), so
// comparing these two channels tells which colour was used, whatever the brightness.
constexpr std::array<float, 3> kBlue = {0.2f, 0.4f, 1.0f};
constexpr std::array<float, 3> kOrange = {1.0f, 0.6f, 0.1f};

TEST_F(SkinnedMeshRendererTest, TwistTintsOnlyTheSideThatFacedTheBonesPlusZ) {
  constexpr int kSize = 160;
  const ActorRenderView view = TurnedCylinder();
  struct Side {
    const char* name;
    Vec3 centre;
    bool tinted;
  };
  // Seen from the front and above, then from behind and below.
  const std::vector<std::pair<Vec3, std::vector<Side>>> looks = {
      {{0.5f, -3.0f, 2.0f},
       {{"bind +z", {0.5f, -0.15f, 0.0f}, true}, {"bind +y", {0.5f, 0.0f, 0.15f}, false}}},
      {{0.5f, 3.0f, -2.0f},
       {{"bind -z", {0.5f, 0.15f, 0.0f}, false}, {"bind -y", {0.5f, 0.0f, -0.15f}, false}}}};
  for (const auto& [eye, sides] : looks) {
    const SceneFrame frame =
        testing::FrameOf(testing::LookingAt(eye, {0.5f, 0.0f, 0.0f}, kSize, kSize, 40.0f));
    const RgbImage image = RenderLit(view, frame, kSize, kBlue, {kOrange, true});
    for (const Side& side : sides) {
      const Rgb pixel =
          PixelAt(image, testing::PixelOf(frame.view_proj, kSize, kSize, side.centre));
      // Makes sure the pixel lies on a lit surface. On the black background red would not exceed
      // blue, and the untinted sides would pass without having been seen.
      EXPECT_GT(testing::Brightness(pixel), 60) << side.name;
      EXPECT_EQ(pixel[0] > pixel[2], side.tinted)
          << side.name << ": " << pixel[0] << ", " << pixel[1] << ", " << pixel[2];
    }
  }
}

TEST_F(SkinnedMeshRendererTest, TwistOffIgnoresTheTwistColour) {
  constexpr int kSize = 96;
  const ActorRenderView view = TurnedCylinder();
  const SceneFrame frame = testing::FrameOf(
      testing::LookingAt({0.5f, -3.0f, 2.0f}, {0.5f, 0.0f, 0.0f}, kSize, kSize, 40.0f));
  const RgbImage orange = RenderLit(view, frame, kSize, kBlue, {kOrange, false});
  const RgbImage green = RenderLit(view, frame, kSize, kBlue, {{0.0f, 1.0f, 0.0f}, false});
  // The third picture uses a default TwistTint, so switching the tint off must give exactly the
  // same result as not asking for one.
  const RgbImage plain = RenderLit(view, frame, kSize, kBlue);
  EXPECT_EQ(orange.pixels, green.pixels);
  EXPECT_EQ(orange.pixels, plain.pixels);
}

// ---- Shadows ----

// The flat pass draws a caster into the shadow map through the light's matrix, and the lit
// pass darkens the surface the caster hides from the key light.
TEST_F(SkinnedMeshRendererTest, LitSurfaceReceivesTheShadowOfAFlatCaster) {
  constexpr int kSize = 128;
  const auto skeleton = testing::StarSkeleton(1);
  const ActorRenderView ground =
      testing::ShapeView("ground", skeleton, testing::RectangleMesh(-2, -2, 2, 2));
  const ActorRenderView roof =
      testing::ShapeView("roof", skeleton, testing::RectangleMesh(-0.3f, -0.3f, 0.3f, 0.3f, 1.0f));
  const std::array<float, 3> to_light = {0.0f, 0.0f, 1.0f};
  // Both views go into the fit, so the light's matrix covers the ground as well as the roof,
  // although only the roof is drawn into the map.
  const ShadowCamera light = FitShadowMatrix({ground, roof}, to_light);
  ASSERT_TRUE(light.valid);

  ShadowMap map;
  map.Begin(kShadowMapSize);
  meshes_.DrawFlat(roof, *roof.mesh, roof.pose, light.light_view_proj, kIdentity);
  map.End();

  // The eye sits slightly off the vertical, because a camera looking exactly along Z has no
  // defined sideways direction when Z is also its up axis.
  SceneFrame frame = testing::FrameOf(
      testing::LookingAt({0.0f, -0.01f, 6.0f}, {0.0f, 0.0f, 0.0f}, kSize, kSize, 40.0f));
  // The shading must use the same direction and matrix that the map was drawn with; otherwise the
  // ground would look up its depth at the wrong place in the map.
  frame.lighting.key_direction = to_light;
  frame.light_view_proj = light.light_view_proj;
  frame.shadow_texture = map.texture();
  const RgbImage image = RenderLit(ground, frame, kSize, {0.8f, 0.8f, 0.8f});
  // The lit pass samples the map's texture, so the map can be released only after the picture has
  // been drawn.
  map.Release();
  const int shadowed = testing::Brightness(
      PixelAt(image, testing::PixelOf(frame.view_proj, kSize, kSize, {0, 0, 0})));
  // The light comes straight down and the roof reaches 0.3 from the centre, so the origin lies in
  // its shadow and x = 1.2 is well outside it. The roof is not drawn in the lit pass and so does
  // not hide the origin from the camera.
  const int lit = testing::Brightness(
      PixelAt(image, testing::PixelOf(frame.view_proj, kSize, kSize, {1.2f, 0.0f, 0.0f})));
  EXPECT_LT(shadowed + 150, lit) << shadowed << " in the shadow, " << lit << " in the light";
}

}  // namespace
}  // namespace quorvel
