/*
 * Draws people whose boxes and keypoints are known exactly, so that a detector's answers can be
 * compared with them. LoadSceneColours reads the colours once from the models folder; PlacePeople
 * derives the layout from image size, count and seed; DrawPeople paints that layout. The palette
 * links the two: its length sets the keypoints per person, and its order their colours.
 */
#include "support/SyntheticPeople.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace quorvel::testing {
namespace {

cv::Scalar Bgr(const nlohmann::json& rgb) {
  return cv::Scalar(rgb.at(2).get<double>(), rgb.at(1).get<double>(), rgb.at(0).get<double>());
}

// Sub-pixel bits of the disc drawing: centres and radii are given in 1/16 pixel.
constexpr int kShift = 4;

}  // namespace

std::filesystem::path TestModelsDir() {
  if (const char* data = std::getenv("QUORVEL_TEST_DATA"))
    return std::filesystem::path(data) / "models";
  return std::filesystem::path(QUORVEL_TEST_DATA_DIR) / "models";
}

std::string TestModelFolder(const std::string& name) { return (TestModelsDir() / name).string(); }

const SceneColours& LoadSceneColours() {
  // Read on the first call and then shared. If reading or parsing throws, nothing is kept and the
  // next call tries again.
  static const SceneColours colours = [] {
    const std::filesystem::path file = TestModelsDir() / "scene.json";
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    const nlohmann::json scene = nlohmann::json::parse(in);
    SceneColours result;
    result.person = Bgr(scene.at("person_rgb"));
    result.background = Bgr(scene.at("background_rgb"));
    for (const nlohmann::json& rgb : scene.at("palette_rgb")) result.palette.push_back(Bgr(rgb));
    for (const nlohmann::json& rgb : scene.at("wholebody_palette_rgb")) {
      result.wholebody_palette.push_back(Bgr(rgb));
    }
    result.keypoints = scene.at("pose_keypoints").get<int>();
    return result;
  }();
  return colours;
}

std::vector<DrawnPerson> PlacePeople(cv::Size size, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  const auto jitter = [&rng](int range) {
    return std::uniform_int_distribution<int>(-range, range)(rng);
  };
  const size_t palette = LoadSceneColours().palette.size();
  const int height = size.height / 2;
  const int width = height * 45 / 100;
  // The lower bound of 1 avoids dividing by zero when no people are asked for.
  const int slot = size.width / std::max(count, 1);
  std::vector<DrawnPerson> people;
  for (int i = 0; i < count; ++i) {
    DrawnPerson person;
    // For 1280x720 and two people: height 360, width 162, slot 640, so the first x is 239 plus or
    // minus 32.
    const int x = slot * i + (slot - width) / 2 + jitter(slot / 20);
    // With height 720, y is 180 plus or minus 144, so the box ends at 684 at the lowest and stays
    // inside the image.
    const int y = size.height / 4 + jitter(size.height / 5);
    person.rect = cv::Rect(x, y, width, height);
    person.dot_radius_px = std::max(3, height / 60);
    // Three columns and six rows of keypoints, each jittered a little.
    const int step_x = width / 4;
    // Sevenths leave a margin around six rows: a height of 360 gives steps of 51, with row 0 51
    // pixels below the top edge.
    const int step_y = height / 7;
    for (size_t k = 0; k < palette; ++k) {
      const int column = static_cast<int>(k % 3);
      const int row = static_cast<int>(k / 3);
      person.keypoints.emplace_back(x + step_x * (column + 1) + jitter(step_x / 8),
                                    y + step_y * (row + 1) + jitter(step_y / 8));
    }
    people.push_back(person);
  }
  return people;
}

cv::Mat DrawPeople(cv::Size size, const std::vector<DrawnPerson>& people) {
  const SceneColours& colours = LoadSceneColours();
  cv::Mat image(size, CV_8UC3, colours.background);
  for (const DrawnPerson& person : people) {
    cv::rectangle(image, person.rect, colours.person, cv::FILLED);
    for (size_t k = 0; k < person.keypoints.size(); ++k) {
      // OpenCV reads centre and radius as fixed point here: pixel (100, 50) becomes (1600, 800)
      // and radius 6 becomes 96.
      const cv::Point centre = person.keypoints[k] * (1 << kShift);
      cv::circle(image,
                 centre,
                 person.dot_radius_px << kShift,
                 colours.palette[k],
                 cv::FILLED,
                 cv::LINE_AA,
                 kShift);
    }
  }
  return image;
}

}  // namespace quorvel::testing
