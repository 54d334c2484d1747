/*
 * Feeds scripted detector answers to PersonDetectionStage and checks what becomes of them: boxes
 * are filtered by score, area and label, a camera that loses its people repeats its last boxes for
 * a few frames, and after that it reports a single zero box. The result is one flat box list with
 * a count per camera, and each camera contributes at least one box. Every detector call uses up
 * one scripted frame, so frames are queued in call order, and a call on an empty queue throws. The
 * last test swaps the script for a real network.
 */
#include "pipeline/perception/PersonDetectionStage.h"
#include "support/CaseLabel.h"
#include "support/SyntheticPeople.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Frame = std::vector<std::vector<DetectedBox>>;

// A detector that answers with scripted frames, one per call, and counts its calls.
class ScriptedDetector : public PersonDetector {
 public:
  // The counter belongs to the test, because the stage takes over the detector itself. It has to
  // be declared before the stage so that it outlives the pointer kept here.
  explicit ScriptedDetector(std::deque<Frame> frames, int* calls)
      : frames_(std::move(frames)), calls_(calls) {}
  std::vector<std::vector<DetectedBox>> Detect(const std::vector<cv::Mat>& images) override {
    ++*calls_;
    // The call has been counted by now, so a failing call shows in the counter too.
    if (frames_.empty()) throw std::runtime_error("detector failed");
    Frame frame = frames_.front();
    frames_.pop_front();
    // Fits the script to the number of cameras: missing ones become empty lists and surplus ones
    // are dropped. An empty frame therefore means that no camera saw anyone, however many images
    // come in.
    frame.resize(images.size());
    return frame;
  }
  // Queues a frame after construction; tests reach it through stage.Detector().
  void Push(Frame frame) { frames_.push_back(std::move(frame)); }

 private:
  std::deque<Frame> frames_;
  int* calls_;
};

// Copies of a cv::Mat share one pixel buffer, here an uninitialised one. That is enough because
// the scripted detector looks only at how many images there are.
std::vector<cv::Mat> Images(size_t n) { return std::vector<cv::Mat>(n, cv::Mat(4, 4, CV_8UC3)); }

// Score comes before label here but after it in DetectedBox, so the two swap places in the return
// value.
DetectedBox Person(float x1, float y1, float x2, float y2, float score = 0.9f, int label = 0) {
  return {x1, y1, x2, y2, label, score};
}

// Exact comparison works because the stage is expected to hand kept coordinates on unchanged.
bool Same(const PersonBox& a, const PersonBox& b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

struct FilterCase {
  const char* label;
  DetectedBox box;
  bool passes;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

class StageFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(StageFilterTest, KeepsConfidentLargePersonBoxes) {
  int calls = 0;
  PersonDetectionStage stage(
      std::make_unique<ScriptedDetector>(std::deque<Frame>{{{GetParam().box}}}, &calls));
  const PersonDetections result = stage.Detect(Images(1));
  // The count is 1 whether or not the box passes, since a rejected box leaves the zero box in its
  // place. Only the coordinates tell the two apart.
  ASSERT_EQ(result.counts, (std::vector<int>{1}));
  ASSERT_EQ(result.boxes.size(), 1u);
  const DetectedBox& box = GetParam().box;
  const PersonBox kept{box.x1, box.y1, box.x2, box.y2};
  EXPECT_EQ(Same(result.boxes[0], kept), GetParam().passes);
  if (!GetParam().passes) {
    EXPECT_TRUE(Same(result.boxes[0], PersonBox{}));
  }
}

// Both limits are inclusive: 40 * 100 is exactly 4000 with a score of exactly 0.5. A height of
// 99.9 gives 3996 and fails. Comparisons with NaN are false, so a filter written as "reject if
// score < 0.5" would let the NaN case through.
INSTANTIATE_TEST_SUITE_P(
    Boxes,
    StageFilterTest,
    ::testing::Values(FilterCase{"ScoreHalfAreaExactly4000", Person(10, 10, 50, 110, 0.5f), true},
                      FilterCase{"ScoreJustBelowHalf", Person(10, 10, 50, 110, 0.4999f), false},
                      FilterCase{"AreaJustBelow4000", Person(10, 10, 50, 109.9f, 0.9f), false},
                      FilterCase{"LabelOneWithFullScore", Person(10, 10, 500, 500, 1.0f, 1), false},
                      FilterCase{"ScoreNotANumber",
                                 Person(10, 10, 500, 500, std::numeric_limits<float>::quiet_NaN()),
                                 false},
                      FilterCase{"LargeConfidentPerson", Person(100, 50, 300, 650, 0.95f), true}),
    testing::CaseLabel());

TEST(PersonDetectionStageTest, NoImagesGiveNothing) {
  int calls = 0;
  PersonDetectionStage stage(std::make_unique<ScriptedDetector>(std::deque<Frame>{{}}, &calls));
  // The zero box is added per camera, so no cameras means no box at all.
  const PersonDetections result = stage.Detect({});
  EXPECT_TRUE(result.boxes.empty());
  EXPECT_TRUE(result.counts.empty());
}

TEST(PersonDetectionStageTest, BoxesOfCamerasFollowEachOtherWithTheirCounts) {
  int calls = 0;
  const Frame frame{
      {Person(0, 0, 100, 100), Person(200, 0, 300, 100)}, {}, {Person(5, 5, 105, 105)}};
  PersonDetectionStage stage(std::make_unique<ScriptedDetector>(std::deque<Frame>{frame}, &calls));
  const PersonDetections result = stage.Detect(Images(3));
  // A camera's boxes start at the sum of the counts before it: camera 2 starts at 2 + 1 = 3.
  EXPECT_EQ(result.counts, (std::vector<int>{2, 1, 1}));
  ASSERT_EQ(result.boxes.size(), 4u);
  EXPECT_TRUE(Same(result.boxes[1], PersonBox{200, 0, 300, 100}));
  EXPECT_TRUE(Same(result.boxes[2], PersonBox{}));  // camera 1 never saw anyone
  EXPECT_TRUE(Same(result.boxes[3], PersonBox{5, 5, 105, 105}));
}

TEST(PersonDetectionStageTest, LostPersonIsRepeatedForFiveFramesThenTheZeroBox) {
  int calls = 0;
  // Ten frames for the ten Detect calls below: two people, seven empty frames, one new box, one
  // empty frame.
  std::deque<Frame> frames{{{Person(0, 0, 100, 100), Person(200, 0, 300, 100)}}};
  for (int i = 1; i <= 7; ++i) frames.push_back({{}});
  frames.push_back({{Person(10, 10, 110, 110)}});
  frames.push_back({{}});
  PersonDetectionStage stage(std::make_unique<ScriptedDetector>(frames, &calls));
  const PersonDetections first = stage.Detect(Images(1));
  EXPECT_EQ(first.counts, (std::vector<int>{2}));
  for (int frame = 1; frame <= 5; ++frame) {
    const PersonDetections repeated = stage.Detect(Images(1));
    EXPECT_EQ(repeated.counts, (std::vector<int>{2})) << frame;
    ASSERT_EQ(repeated.boxes.size(), 2u);
    EXPECT_TRUE(Same(repeated.boxes[1], PersonBox{200, 0, 300, 100}));
  }
  for (int frame = 6; frame <= 7; ++frame) {
    const PersonDetections zero = stage.Detect(Images(1));
    // The count drops from 2 to 1: one zero box stands for the whole camera, not one per lost
    // person.
    EXPECT_EQ(zero.counts, (std::vector<int>{1})) << frame;
    EXPECT_TRUE(Same(zero.boxes[0], PersonBox{}));
  }
  // A box that passes again is kept and becomes the one repeated.
  EXPECT_EQ(stage.Detect(Images(1)).counts, (std::vector<int>{1}));
  // The new box is repeated although the camera had already run out of repeats, so a passing box
  // starts the allowance afresh. The two people from the first frame do not come back.
  const PersonDetections again = stage.Detect(Images(1));
  ASSERT_EQ(again.boxes.size(), 1u);
  EXPECT_TRUE(Same(again.boxes[0], PersonBox{10, 10, 110, 110}));
}

TEST(PersonDetectionStageTest, ChangingTheCameraCountResetsEveryCamera) {
  int calls = 0;
  const Frame three{{Person(0, 0, 100, 100)}, {Person(0, 0, 100, 100)}, {Person(0, 0, 100, 100)}};
  PersonDetectionStage stage(
      std::make_unique<ScriptedDetector>(std::deque<Frame>{three, {}}, &calls));
  stage.Detect(Images(3));
  // The answer for four cameras is empty. Without the reset, cameras 0 to 2 would repeat their
  // boxes from the call before.
  const PersonDetections four = stage.Detect(Images(4));
  EXPECT_EQ(four.counts, (std::vector<int>{1, 1, 1, 1}));
  for (const PersonBox& box : four.boxes) EXPECT_TRUE(Same(box, PersonBox{}));
}

TEST(PersonDetectionStageTest, DetectorFailureLeavesTheHistoryAlone) {
  int calls = 0;
  PersonDetectionStage stage(
      std::make_unique<ScriptedDetector>(std::deque<Frame>{{{Person(0, 0, 100, 100)}}}, &calls));
  stage.Detect(Images(1));
  // The script is used up, so the detector throws. The camera count changes from 1 to 2 in this
  // call; resetting the history before the detector has answered would lose the box checked below.
  EXPECT_THROW(stage.Detect(Images(2)), std::runtime_error);
  // Still one camera with its box: the failed frame changed nothing.
  static_cast<ScriptedDetector&>(stage.Detector()).Push({{}});
  const PersonDetections repeated = stage.Detect(Images(1));
  EXPECT_TRUE(Same(repeated.boxes.at(0), PersonBox{0, 0, 100, 100}));
}

TEST(PersonDetectionStageTest, WarmUpRunsTheDetectorAndKeepsTheHistory) {
  int calls = 0;
  const Frame kept{{Person(0, 0, 100, 100)}};
  PersonDetectionStage stage(
      std::make_unique<ScriptedDetector>(std::deque<Frame>{kept, {{}}}, &calls));
  WarmUpPersonDetector(stage, {});
  // With no images the warm-up does not reach the detector, so no scripted frame is used up.
  EXPECT_EQ(calls, 0);
  stage.Detect(Images(1));
  WarmUpPersonDetector(stage, Images(2));  // a different camera count does not reset anything
  EXPECT_EQ(calls, 2);
  static_cast<ScriptedDetector&>(stage.Detector()).Push({{}});
  // The warm-up's two empty cameras went past the history: camera 0 still has its box to repeat.
  EXPECT_TRUE(Same(stage.Detect(Images(1)).boxes.at(0), PersonBox{0, 0, 100, 100}));
}

TEST(PersonDetectionStageTest, RealDetectorKeepsThePeopleOfASyntheticScene) {
  PersonDetectionStage stage(testing::TestModelFolder("detector"), "cpu");
  const cv::Size size(1280, 720);
  const std::vector<testing::DrawnPerson> people = testing::PlacePeople(size, 3, 9);
  const cv::Mat empty(size, CV_8UC3, cv::Scalar::all(40));
  const PersonDetections result = stage.Detect({testing::DrawPeople(size, people), empty});
  EXPECT_EQ(result.counts, (std::vector<int>{3, 1}));
  ASSERT_EQ(result.boxes.size(), 4u);
  // The tolerance allows for the network's own error. Index 2 is the third person of camera 0, so
  // the order of the drawn people has to survive as well.
  EXPECT_NEAR(result.boxes[2].x1, people[2].rect.x, 3.0f);
  EXPECT_TRUE(Same(result.boxes[3], PersonBox{}));
}

}  // namespace
}  // namespace quorvel
