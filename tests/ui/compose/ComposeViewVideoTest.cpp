// Looking through a composition camera shows what the video of that camera gets: coloured
// spheres and a sun through the real composition controller, the compose Scene window's view
// against the video frame rendered the way the render driver renders it, for a plain camera, a
// panned and tilted one under scaled parents, an aiming one and a wide one, in views wider and
// narrower than the frame; sphere centres are checked against a hand pinhole projection.
#include "compose/document/CompositionFile.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "ui/compose/ComposeViewTesting.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeEntity;
using testing::PixelRect;
using testing::RgbImage;

constexpr double kRadius = 0.2;

// The spheres' colours and how a shaded pixel of each is told apart from the grey backdrop
// and from the others.
constexpr std::array<std::array<double, 3>, 4> kColours = {
    {{0.9, 0.1, 0.1}, {0.1, 0.9, 0.1}, {0.1, 0.1, 0.9}, {0.9, 0.9, 0.1}}};

int SphereOf(const std::uint8_t* p) {
  const int r = p[0];
  const int g = p[1];
  const int b = p[2];
  if (r > 50 && g > 50 && b * 2 < std::min(r, g)) return 3;
  if (r > 40 && r > 2 * g && r > 2 * b) return 0;
  if (g > 40 && g > 2 * r && g > 2 * b) return 1;
  if (b > 40 && b > 2 * r && b > 2 * g) return 2;
  return -1;
}

struct Blob {
  int pixels = 0;
  Eigen::Vector2d centroid = Eigen::Vector2d::Zero();
  // Its leftmost column and the right edge of its rightmost one.
  int left = 1 << 20;
  int right = -1;
};

// Each sphere's pixels in `image`, pixel centres at +0.5.
std::array<Blob, 4> Blobs(const RgbImage& image) {
  std::array<Blob, 4> blobs;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int k = SphereOf(&image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3]);
      if (k < 0) continue;
      ++blobs[k].pixels;
      blobs[k].centroid += Eigen::Vector2d(x + 0.5, y + 0.5);
      blobs[k].left = std::min(blobs[k].left, x);
      blobs[k].right = std::max(blobs[k].right, x + 1);
    }
  }
  for (std::size_t k = 0; k < 4; ++k) {
    if (blobs[k].pixels > 0) blobs[k].centroid /= blobs[k].pixels;
  }
  return blobs;
}

enum class Rig { kPlain, kPanTilt, kAim, kWide };

// A camera's hand-made place and orientation (columns: right, ahead, up), and the sphere
// centres given in its own axes (right, ahead, up).
struct HandCamera {
  Eigen::Vector3d position;
  Eigen::Matrix3d axes;
  double focal_mm;
  double sensor_width_mm = 36.0;
};

// Where the scene stands: far from the world's origin, whose axes and floor lines the renderer
// draws in every view and would be taken for the spheres' colours.
const Eigen::Vector3d kPlace(300.0, 300.0, 0.0);

Eigen::Matrix3d PanTilt(double pan_deg, double tilt_deg) {
  const double d = std::numbers::pi / 180.0;
  return (Eigen::AngleAxisd(-pan_deg * d, Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(tilt_deg * d, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

HandCamera HandRig(Rig rig) {
  switch (rig) {
    case Rig::kPanTilt:
      // rig at (0.5, −7, 0.3) scaled 2; the camera 0.25 ahead and 0.4 up in it.
      return {kPlace + Eigen::Vector3d(0.5, -6.5, 1.1), PanTilt(20.0, -10.0), 35.0};
    case Rig::kWide:
      return {kPlace + Eigen::Vector3d(0.0, -6.0, 1.0), Eigen::Matrix3d::Identity(), 18.0};
    default:
      return {kPlace + Eigen::Vector3d(0.0, -6.0, 1.2), Eigen::Matrix3d::Identity(), 35.0};
  }
}

// Sphere centres in the camera's axes: inside the narrowest frame of the cases (16:9 at 35 mm
// sees ±0.51 across and ±0.29 up at 1 m ahead), the wide rig's first two on its frame's edges
// at 45°.
std::array<Eigen::Vector3d, 4> SpheresSeen(Rig rig) {
  if (rig == Rig::kWide) {
    return {Eigen::Vector3d(-3.0, 3.0, 0.0),
            Eigen::Vector3d(3.0, 3.0, 0.0),
            Eigen::Vector3d(0.0, 5.0, 0.5),
            Eigen::Vector3d(1.0, 6.0, -0.6)};
  }
  return {Eigen::Vector3d(0.0, 6.0, 0.0),
          Eigen::Vector3d(1.6, 7.0, 0.9),
          Eigen::Vector3d(-2.0, 6.5, -0.8),
          Eigen::Vector3d(-1.0, 5.0, 0.5)};
}

// The aimed-at sphere's place in frame: across and up, −1 to 1.
const Eigen::Vector2d kAimFrame(0.3, 1.0 / 3.0);

CompositionDocument Scene(Rig rig, double aspect) {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Spheres";
  d.fps = 30.0;
  d.range_end = 2.0;
  d.aspect = aspect;
  d.backdrop.sky = d.backdrop.horizon = d.backdrop.floor = Eigen::Vector3d::Constant(0.45);
  d.backdrop.checker = false;

  Entity sun = MakeEntity("sun");
  sun.light = LightComponent();
  sun.transform.t = kPlace + Eigen::Vector3d(0, 0, 5);
  sun.transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(-1.1, Eigen::Vector3d::UnitX()));
  d.entities.push_back(sun);

  const HandCamera hand = HandRig(rig);
  Entity camera = MakeEntity("cam");
  camera.camera = CameraComponent();
  camera.camera->focal_mm = hand.focal_mm;
  camera.transform.t = hand.position;
  if (rig == Rig::kPanTilt) {
    Entity parent = MakeEntity("rig");
    parent.transform.t = kPlace + Eigen::Vector3d(0.5, -7.0, 0.3);
    parent.transform.s = Eigen::Vector3d::Constant(2.0);
    d.entities.push_back(parent);
    camera.parent = ParentRef{"rig", ""};
    camera.transform.t = Eigen::Vector3d(0.0, 0.25, 0.4);
    camera.transform.s = Eigen::Vector3d(0.5, 3.0, 1.0);
    camera.keys.pan_deg = {
        ScalarKey{0.0, 20.0, KeyInterpolation::kSmooth, std::nullopt, std::nullopt}};
    camera.keys.tilt_deg = {
        ScalarKey{0.0, -10.0, KeyInterpolation::kSmooth, std::nullopt, std::nullopt}};
  }
  if (rig == Rig::kAim) {
    camera.aim = AimComponent();
    camera.aim->target.entity = "s0";
    camera.aim->target.frame = kAimFrame;
  }
  d.entities.push_back(camera);
  d.active_camera = "cam";

  const auto seen = SpheresSeen(rig);
  for (std::size_t k = 0; k < seen.size(); ++k) {
    const std::string id = "s" + std::to_string(k);
    // An empty at the sphere's centre, the sphere standing on it from half its height below.
    Entity centre = MakeEntity(id);
    centre.transform.t = hand.position + hand.axes * seen[k];
    if (rig == Rig::kAim && k == 0) centre.transform.t = kPlace + Eigen::Vector3d(0.8, 0.0, 1.6);
    Entity ball = MakeEntity(id + "_ball", id);
    ball.transform.t = Eigen::Vector3d(0, 0, -kRadius);
    ball.prop = PropComponent();
    ball.prop->shape = PrimitiveShape::kSphere;
    ball.prop->size = Eigen::Vector3d::Constant(2 * kRadius);
    ball.prop->color = Eigen::Vector3d(kColours[k][0], kColours[k][1], kColours[k][2]);
    d.entities.push_back(centre);
    d.entities.push_back(ball);
  }
  d.next_id = 100;
  return d;
}

// Where a camera-axes point lands in a frame of `width` x `height` pixels.
Eigen::Vector2d Project(const HandCamera& camera,
                        const Eigen::Vector3d& seen,
                        int width,
                        int height) {
  const double f = width * camera.focal_mm / camera.sensor_width_mm;
  return {width / 2.0 + f * seen.x() / seen.y(), height / 2.0 - f * seen.z() / seen.y()};
}

struct ViewCase {
  std::string label;
  Rig rig;
  double aspect;
  ImVec2 region;
  int frame_width;
  int frame_height;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.label; }

class ComposeViewVideoTest : public testing::ComposeViewTest,
                             public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ComposeViewVideoTest, TheViewsFrameIsTheVideoFrame) {
  const ViewCase& c = GetParam();
  const auto project = dir_.path() / "project";
  std::filesystem::create_directories(project / "compositions");
  SaveComposition(project / "compositions" / "c1.json", Scene(c.rig, c.aspect));
  StartProject(project);
  ASSERT_TRUE(Until([&] {
    const auto files = project_->compositions();
    return files && !files->documents.empty();
  }));
  session_->Open(project_->compositions()->documents.front());
  session_->LookThrough("cam");
  ASSERT_TRUE(Shown());

  const RgbImage view = View(c.region);
  ASSERT_EQ(view.width, static_cast<int>(c.region.x));
  ASSERT_EQ(view.height, static_cast<int>(c.region.y));
  const PixelRect rect = testing::FrameInView(view.width, view.height, c.aspect);
  ASSERT_EQ(rect.width, c.frame_width);
  ASSERT_EQ(rect.height, c.frame_height);
  const RgbImage framed = testing::Crop(view, rect);
  const RgbImage video = VideoFrame("cam", 0.0, c.frame_width, c.frame_height);
  ASSERT_EQ(video.width, c.frame_width);

  const double alike = testing::ShareAlike(framed, video, 3);
  EXPECT_GE(alike, 0.995);
  if (alike < 0.995) {
    const auto out = testing::GoldenOutputDir();
    testing::WritePng(out / ("compose_view_" + c.label + ".png"), framed);
    testing::WritePng(out / ("compose_video_" + c.label + ".png"), video);
  }

  const HandCamera hand = HandRig(c.rig);
  const auto seen = SpheresSeen(c.rig);
  const auto in_view = Blobs(framed);
  const auto in_video = Blobs(video);
  for (std::size_t k = 0; k < seen.size(); ++k) {
    SCOPED_TRACE("sphere " + std::to_string(k));
    ASSERT_GT(in_view[k].pixels, 20);
    ASSERT_GT(in_video[k].pixels, 20);
    if (c.rig == Rig::kAim && k > 0) continue;  // only the aimed-at one has a hand place
    Eigen::Vector2d expected;
    if (c.rig == Rig::kAim) {
      expected = Eigen::Vector2d((kAimFrame.x() + 1.0) / 2.0 * c.frame_width,
                                 (1.0 - kAimFrame.y()) / 2.0 * c.frame_height);
    } else {
      expected = Project(hand, seen[k], c.frame_width, c.frame_height);
    }
    if (c.rig == Rig::kWide && k < 2) {
      // Cut in half by the frame's edge: its inner outline is seen at 45° less the angle the
      // sphere spans, its centre's row as any other.
      const double spans = std::asin(kRadius / seen[k].norm());
      const double inner =
          c.frame_width / 2.0 * (1.0 + (k == 0 ? -1 : 1) * std::tan(std::numbers::pi / 4 - spans));
      for (const Blob* blob : {&in_view[k], &in_video[k]}) {
        EXPECT_NEAR(k == 0 ? blob->right : blob->left, inner, 1.0);
        EXPECT_EQ(k == 0 ? blob->left : blob->right, k == 0 ? 0 : c.frame_width);
        EXPECT_NEAR(blob->centroid.y(), expected.y(), 1.0);
      }
      continue;
    }
    EXPECT_LT((in_view[k].centroid - expected).norm(), 1.0) << in_view[k].centroid.transpose();
    EXPECT_LT((in_video[k].centroid - expected).norm(), 1.0) << in_video[k].centroid.transpose();
  }
}

constexpr double kWide = 16.0 / 9.0;
constexpr double kTall = 9.0 / 16.0;

std::vector<ViewCase> Cases() {
  const std::pair<const char*, Rig> rigs[] = {{"Plain", Rig::kPlain},
                                              {"PanTiltScaled", Rig::kPanTilt},
                                              {"Aim", Rig::kAim},
                                              {"Wide", Rig::kWide}};
  std::vector<ViewCase> cases;
  for (const auto& [name, rig] : rigs) {
    cases.push_back({std::string(name) + "InAWiderView", rig, kWide, ImVec2(480, 180), 320, 180});
    cases.push_back(
        {std::string(name) + "InANarrowerView", rig, kWide, ImVec2(320, 300), 320, 180});
    cases.push_back(
        {std::string(name) + "PortraitInAWiderView", rig, kTall, ImVec2(400, 320), 180, 320});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cameras,
                         ComposeViewVideoTest,
                         ::testing::ValuesIn(Cases()),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
