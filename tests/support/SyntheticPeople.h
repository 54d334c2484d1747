// Synthetic camera images for the perception tests and benchmarks: people drawn as light grey
// rectangles whose keypoints are small discs in palette colours, side by side on a dark
// background, with their true boxes and keypoint positions. The colours come from the
// scene.json that scripts/make_test_models.py writes beside the small test networks, which
// box such rectangles and find such discs.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// The folder of the small test networks (tests/data/models), from QUORVEL_TEST_DATA when set.
std::filesystem::path TestModelsDir();

// A test network's folder: TestModelsDir() / name.
std::string TestModelFolder(const std::string& name);

// The scene's colours, blue-green-red.
struct SceneColours {
  cv::Scalar person;
  cv::Scalar background;
  std::vector<cv::Scalar> palette;  // keypoint k is drawn in palette[k]
  // The palette of the "pose-feet" network: whole-body keypoint k (0 to 22, the body and the
  // feet) in wholebody_palette[k]; its first colours are `palette`.
  std::vector<cv::Scalar> wholebody_palette;
  int keypoints = 0;  // keypoints per pose of the test pose network
};

const SceneColours& LoadSceneColours();

// One drawn person: the rectangle (pixels rect.x to rect.x + rect.width - 1) and the centres of
// its keypoint discs, one per palette colour.
struct DrawnPerson {
  cv::Rect rect;
  std::vector<cv::Point> keypoints;
  int dot_radius_px = 0;
};

// `count` people side by side across an image of `size`, far enough apart that the crop of one
// never shows another's keypoints; positions jittered by `seed`.
std::vector<DrawnPerson> PlacePeople(cv::Size size, int count, uint32_t seed);

// The picture of `people` (8-bit, blue-green-red).
cv::Mat DrawPeople(cv::Size size, const std::vector<DrawnPerson>& people);

}  // namespace quorvel::testing
