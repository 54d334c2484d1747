/*
 * Draw turns one studio frame into one image per camera. It first projects each person into a
 * Picture of discs with a box around them, then checks the pictures against the image border and
 * against each other, and last paints them from far to near. The checks only collect messages: a
 * camera's image is painted whether or not they find something, so callers have to look at the
 * problems themselves. The crop check depends on the pose network's input size and padding, so the
 * constants below must change together with that network.
 */
#include "support/StudioImages.h"

#include "pipeline/perception/ImagePrep.h"
#include "support/SyntheticPeople.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace quorvel::testing {
namespace {

// Sub-pixel bits of the disc drawing: centres and radii are given in 1/16 pixel.
constexpr int kShift = 4;
// The crop geometry of the test pose network (its pipeline.json).
constexpr int kPoseWidth = 192;
constexpr int kPoseHeight = 256;
constexpr float kPosePadding = 1.25f;
// Dark columns the detector needs between two people: two pixels of its quarter-size input.
constexpr int kColumnGapPx = 8;

// The disc of one keypoint in one camera. The depth is the z coordinate in the camera's frame and
// decides which of two overlapping discs stays visible.
struct Disc {
  Eigen::Vector2d centre;
  double depth = 0.0;
  int keypoint = 0;  // whole-body index
};

// One person as one camera sees it.
struct Picture {
  int person = 0;
  double depth = 0.0;
  std::vector<Disc> discs;
  cv::Rect box;
  bool complete = true;  // every keypoint in front of the camera
};

// Projects the 23 whole-body keypoints of one person, keeps the extremes of their pixel positions
// and derives the box from them. Returns nothing when no keypoint could be projected, because the
// box would then have no extent.
std::optional<Picture> Photograph(const StudioCamera& camera,
                                  const PersonTruth& truth,
                                  const StudioImageOptions& options) {
  Picture picture;
  picture.person = truth.person;
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
  for (int k = 0; k < static_cast<int>(kWholebodyBodySlots.size()); ++k) {
    // The table maps whole-body index k to the body slot holding its position. The disc keeps k
    // itself, since the palette is indexed by whole-body keypoint.
    const Eigen::Vector3d& world = truth.body[static_cast<std::size_t>(kWholebodyBodySlots[k])];
    const std::optional<Eigen::Vector2d> pixel = camera.Project(world);
    if (!pixel) {
      // A keypoint that cannot be projected loses its disc but the person stays. The box then
      // covers only the remaining keypoints, and Draw uses this flag to report the person.
      picture.complete = false;
      continue;
    }
    picture.discs.push_back({*pixel, camera.ToCamera(world).z(), k});
    left = std::min(left, pixel->x());
    right = std::max(right, pixel->x());
    top = std::min(top, pixel->y());
    bottom = std::max(bottom, pixel->y());
  }
  if (picture.discs.empty()) return std::nullopt;
  const double margin = options.disc_radius_px + options.box_margin_px;
  // The second corner of a cv::Rect is exclusive, hence the + 1. With the default margin of 4 + 8
  // = 12, keypoints from x = 100 to x = 140 give columns 88 to 152, a width of 65.
  picture.box = cv::Rect(cv::Point(static_cast<int>(std::floor(left - margin)),
                                   static_cast<int>(std::floor(top - margin))),
                         cv::Point(static_cast<int>(std::ceil(right + margin)) + 1,
                                   static_cast<int>(std::ceil(bottom + margin)) + 1));
  picture.depth = camera.ToCamera(truth.Pelvis()).z();
  return picture;
}

// The image region that the pose network's crop of this box shows.
cv::Rect2d CropRegion(const cv::Rect& box) {
  // The - 1 turns the exclusive far edge back into the last covered pixel: x = 88 with width 65
  // passes 152. The crop comes back as centre and size, so half the size is subtracted to get its
  // corner.
  const CropBox crop = MakeCropBox(static_cast<float>(box.x),
                                   static_cast<float>(box.y),
                                   static_cast<float>(box.x + box.width - 1),
                                   static_cast<float>(box.y + box.height - 1),
                                   kPoseWidth,
                                   kPoseHeight,
                                   kPosePadding);
  return {crop.cx - crop.sw / 2.0, crop.cy - crop.sh / 2.0, crop.sw, crop.sh};
}

std::string Where(std::size_t camera) { return "camera " + std::to_string(camera) + ": "; }

}  // namespace

// Only the address of the studio is kept, so the studio must outlive this object.
StudioImages::StudioImages(const SyntheticStudio& studio, StudioImageOptions options)
    : studio_(&studio), options_(options) {}

StudioImageFrame StudioImages::Draw(const StudioFrame& frame) const {
  const SceneColours& colours = LoadSceneColours();
  StudioImageFrame result;
  const std::vector<StudioCamera>& cameras = studio_->Cameras();
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    const StudioCamera& camera = cameras[c];
    std::vector<Picture> pictures;
    for (const PersonTruth& truth : frame.truth) {
      if (std::optional<Picture> picture = Photograph(camera, truth, options_)) {
        pictures.push_back(std::move(*picture));
      }
    }
    const cv::Rect image_rect(0, 0, camera.width_px, camera.height_px);
    for (const Picture& p : pictures) {
      // The intersection with the image equals the box only when the box lies entirely inside the
      // image.
      if (!p.complete || (p.box & image_rect) != p.box) {
        result.problems.push_back(Where(c) + "person " + std::to_string(p.person) +
                                  " is not wholly in the image");
      }
      const cv::Rect2d crop = CropRegion(p.box);
      for (const Picture& q : pictures) {
        if (&q == &p) continue;
        // Vector elements have ascending addresses, so this comparison reports a pair once. Both
        // overlap tests must hold: a box ending before column 153 clashes with one starting at
        // 160, as 160 - 8 < 153, but not with one starting at 161.
        if (&q > &p && p.box.x - kColumnGapPx < q.box.x + q.box.width &&
            q.box.x - kColumnGapPx < p.box.x + p.box.width) {
          result.problems.push_back(Where(c) + "persons " + std::to_string(p.person) + " and " +
                                    std::to_string(q.person) + " share image columns");
        }
        const double r = options_.disc_radius_px;
        // Unlike the column test, this one runs for both orders of a pair, because each person has
        // their own crop. A disc counts by its bounding square, so one that merely comes near a
        // crop corner is reported too.
        const bool seen = std::any_of(q.discs.begin(), q.discs.end(), [&](const Disc& d) {
          return d.centre.x() + r >= crop.x && d.centre.x() - r <= crop.x + crop.width &&
                 d.centre.y() + r >= crop.y && d.centre.y() - r <= crop.y + crop.height;
        });
        if (seen) {
          result.problems.push_back(Where(c) + "the crop of person " + std::to_string(p.person) +
                                    " shows discs of person " + std::to_string(q.person));
        }
      }
    }

    cv::Mat image(camera.height_px, camera.width_px, CV_8UC3, colours.background);
    // Painting far to near lets nearer people cover farther ones. The sort has to follow the
    // checks, which compare element addresses and report in the order of the frame's truth.
    std::sort(pictures.begin(), pictures.end(), [](const Picture& a, const Picture& b) {
      return a.depth > b.depth;
    });
    for (Picture& p : pictures) {
      cv::rectangle(image, p.box, colours.person, cv::FILLED);
      std::sort(p.discs.begin(), p.discs.end(), [](const Disc& a, const Disc& b) {
        return a.depth > b.depth;
      });
      for (const Disc& d : p.discs) {
        // Pixel coordinates name pixel centres, as in the cameras' projection and in the
        // networks' decoding.
        const cv::Point centre(static_cast<int>(std::lround(d.centre.x() * (1 << kShift))),
                               static_cast<int>(std::lround(d.centre.y() * (1 << kShift))));
        // Centre and radius must carry the same scale, as the shift applies to both. A radius of
        // 4.0 becomes 64, and an x of 100.3 becomes 1605, which is drawn at 100.3125.
        cv::circle(image,
                   centre,
                   static_cast<int>(std::lround(options_.disc_radius_px * (1 << kShift))),
                   colours.wholebody_palette[static_cast<std::size_t>(d.keypoint)],
                   cv::FILLED,
                   cv::LINE_AA,
                   kShift);
      }
    }
    // Encoding and decoding in memory gives the image real compression artefacts. At quality 0 the
    // painted pixels stay exact.
    if (options_.jpeg_quality > 0) {
      std::vector<uchar> bytes;
      cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, options_.jpeg_quality});
      image = cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
    result.images.push_back(image);
  }
  return result;
}

}  // namespace quorvel::testing
