// The calibrator's run as the GUI thread drives it, on an injected steady clock. Detections
// are either real (on a blank picture, or on a picture that breaks the grey conversion) or
// handed to the detection slot directly with the corners of known board views, so that every
// step is decided by the test and not by the detector.
#include "pipeline/calibrate/BoardViews.h"
#include "pipeline/calibrate/IntrinsicCalibrator.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Calibrator = IntrinsicCalibrator;

// The 64-bit type matters in products: an int interval times kSecond is computed in 64 bits.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMillisecond = 1'000'000;
const cv::Size kSize(640, 360);

// Built on first use and shared by the whole file, so the corners fed to the solve and the focal
// lengths it is checked against come from the same lens.
const testing::PlanarCamera& TruthCamera() {
  static const testing::PlanarCamera camera = testing::LensCamera(kSize);
  return camera;
}

// Fourteen views, so valid indexes are 0 to 13. Capture reads them with at(), which throws on a
// larger index instead of reading past the end.
const std::vector<testing::PlanarCamera>& TruthViews() {
  static const std::vector<testing::PlanarCamera> views = testing::BoardViews(TruthCamera(), 14, 5);
  return views;
}

// A timed capture that found the board of view `index`, its corners off by `noise_px`.
Calibrator::Detection Capture(std::size_t index, double noise_px = 0.05) {
  // The last argument of BoardCorners depends only on the index. Tests rely on the result being
  // repeatable: they call Capture(4) a second time and expect exactly the corners that were stored
  // earlier.
  Calibrator::Detection d;
  d.capture = true;
  d.found = true;
  d.corners = testing::BoardCorners(TruthViews().at(index), noise_px, 100 + index);
  d.image_size = kSize;
  return d;
}

// The calibrator with its clock in the test's hands.
class Harness {
 public:
  // Declared before cal, so it has its value before the calibrator can ask for the time. The clock
  // lambda holds this, so a Harness must stay where it was built: a copy's calibrator would go on
  // reading the first object's time.
  std::int64_t now = 1'000 * kSecond;
  Calibrator cal{"cam-1", [this] { return now; }};
  cv::Mat blank = cv::Mat(kSize, CV_8UC3, cv::Scalar(90, 90, 90));

  // Ticks with `image` on a clock that stands still until no task is left and no capture is
  // waiting to start.
  void Settle(const cv::Mat& image = cv::Mat()) {
    // The time limit runs on the real clock, because now does not move in here while the tasks run
    // on real threads. The still clock also keeps the 200 ms preview throttle closed, so ticking
    // with an image does not start one preview after another and the loop can end.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      cal.Tick(image);
      // All three have to be clear in the same pass: a detection that has just been collected can
      // be followed by a solve, as after the last view of a run, and a waiting capture would still
      // start a detection.
      if (!cal.detection.HasTask() && !cal.solve.HasTask() && !cal.capture_due) return;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the calibrator's tasks did not finish";
  }

  // Hands a detection to the calibrator as if its task had just produced it.
  void Inject(const Calibrator::Detection& d) {
    // The task owns a copy of d, so it does not depend on the caller's object. Settle gets no
    // image here, which keeps real detections from starting in between. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_TRUE(cal.detection.Launch([d] { return d; }));
    Settle();
  }

  // A finished result of `views` clean views.
  void RunToDone(int views) {
    cal.frames = views;
    cal.StartCapture();
    // The last Inject also waits for the solve that follows the final view, so the state can be
    // checked right after the loop.
    for (int i = 0; i < views; ++i) Inject(Capture(static_cast<std::size_t>(i)));
    ASSERT_EQ(cal.state, Calibrator::Done) << cal.status;
  }
};

// The tolerance is relative: 0.01 allows one per cent of the true focal length. Only fx and fy are
// compared, not the principal point.
void ExpectNear(const cv::Mat& K, double tolerance) {
  EXPECT_NEAR(K.at<double>(0, 0), TruthCamera().K(0, 0), tolerance * TruthCamera().K(0, 0));
  EXPECT_NEAR(K.at<double>(1, 1), TruthCamera().K(1, 1), tolerance * TruthCamera().K(1, 1));
}

// Follows the two time stamps through one interval. last_launch_ns moves with every detection seen
// here, last_capture_ns only with a timed capture, so comparing both tells a preview from a
// capture.
void FirstCaptureAtOnceThenEveryInterval(Harness& h, int interval_s) {
  h.cal.interval_s = interval_s;
  h.cal.StartCapture();
  EXPECT_EQ(h.cal.status, "Starting...");
  // The tick without an image must not use up the due capture: the next tick, at the same time but
  // with an image, still starts it.
  h.cal.Tick(cv::Mat());
  EXPECT_FALSE(h.cal.detection.HasTask()) << "no image, no detection";

  const std::int64_t start = h.now;
  h.cal.Tick(h.blank);
  EXPECT_TRUE(h.cal.detection.HasTask());
  EXPECT_EQ(h.cal.last_capture_ns, start) << "the first capture is due at once";
  EXPECT_EQ(h.cal.last_launch_ns, start);
  EXPECT_FALSE(h.cal.capture_due);
  h.Settle(h.blank);
  EXPECT_EQ(h.cal.status, "Chessboard not detected, retrying next interval...");
  EXPECT_TRUE(h.cal.image_points.empty());

  // Just before the interval ends a preview runs, not a capture.
  h.now = start + interval_s * kSecond - 1;
  h.cal.Tick(h.blank);
  EXPECT_EQ(h.cal.last_launch_ns, h.now);
  EXPECT_EQ(h.cal.last_capture_ns, start);
  h.Settle(h.blank);

  // The interval counts from the start of the last capture, not from the preview launched 1 ns
  // ago. That preview also shows that the 200 ms throttle does not hold back a capture that is
  // due.
  h.now = start + interval_s * kSecond;
  h.cal.Tick(h.blank);
  EXPECT_EQ(h.cal.last_capture_ns, h.now) << "the next capture, one interval on";
  EXPECT_EQ(h.cal.last_launch_ns, h.now);
  h.Settle(h.blank);
}

// The throttle counts from the last launch, even when that was a capture, and needs strictly more
// than 200 ms: nothing starts at start + 200 ms, and a preview starts 1 ns later.
void PreviewsThrottledTo200ms(Harness& h) {
  h.cal.StartCapture();
  const std::int64_t start = h.now;
  h.cal.Tick(h.blank);
  h.Settle(h.blank);

  h.now = start + 200 * kMillisecond;
  h.cal.Tick(h.blank);
  EXPECT_FALSE(h.cal.detection.HasTask()) << "200 ms exactly is not enough";
  EXPECT_EQ(h.cal.last_launch_ns, start);

  h.now += 1;
  // A marker text: if the preview wrote any status of its own, the check at the end would see it
  // replaced.
  h.cal.status = "after the capture";
  h.cal.Tick(h.blank);
  EXPECT_TRUE(h.cal.detection.HasTask());
  EXPECT_EQ(h.cal.last_launch_ns, h.now);
  EXPECT_EQ(h.cal.last_capture_ns, start) << "a preview, not a capture";
  h.Settle(h.blank);
  EXPECT_EQ(h.cal.status, "after the capture") << "a preview that finds nothing says nothing";
}

// Ten captures, of which the solve rejects two. The run then asks for just the missing two and
// solves again, without repeating the eight good views.
void TwoOfTenThrownOut(Harness& h) {
  h.cal.StartCapture();
  for (std::size_t i = 0; i < 10; ++i) {
    // Views 3 and 7 are four pixels off: far above the 1 px limit.
    h.Inject(Capture(i, i == 3 || i == 7 ? 4.0 : 0.05));
    // Views 3 and 7 still count here. Captures are only judged by the solve, which runs once the
    // tenth view is in.
    if (i == 8) {
      EXPECT_EQ(h.cal.status, "Captured 9 / 10");
    }
  }
  EXPECT_EQ(h.cal.state, Calibrator::Recapturing);
  EXPECT_EQ(h.cal.status, "2 frame(s) exceeded the error threshold, 2 more needed");
  EXPECT_EQ(h.cal.removed_views, 2);
  ASSERT_EQ(h.cal.image_points.size(), 8u);
  EXPECT_EQ(h.cal.object_points.size(), 8u);
  // With views 3 and 7 gone, index 3 holds the former view 4. The object points shrink along with
  // the image points, since the solve pairs the two lists by index.
  EXPECT_EQ(h.cal.image_points[3], Capture(4).corners) << "the kept views in their order";
  EXPECT_EQ(h.cal.preview_corners, Capture(9).corners) << "the overlay keeps the live corners";
  EXPECT_EQ(h.cal.target_views, 10);

  // The count goes on from the eight kept views, so one more makes 9 of 10 and the state stays
  // Recapturing until the tenth arrives.
  h.Inject(Capture(10));
  EXPECT_EQ(h.cal.status, "Captured 9 / 10");
  EXPECT_EQ(h.cal.state, Calibrator::Recapturing);
  h.Inject(Capture(11));
  ASSERT_EQ(h.cal.state, Calibrator::Done) << h.cal.status;
  EXPECT_EQ(h.cal.status, "Done");
  EXPECT_EQ(h.cal.image_points.size(), 10u);
  EXPECT_EQ(h.cal.view_errors.size(), 10u);
  ExpectNear(h.cal.intrinsics.K, 0.01);
  // The fraction is the number of marked cells over the 48 cells of the coverage grid.
  const auto reached = std::count(h.cal.coverage.begin(), h.cal.coverage.end(), true);
  EXPECT_DOUBLE_EQ(h.cal.coverage_fraction, reached / 48.0);
  EXPECT_LT(h.cal.rms_px, 0.2f);
}

// Each task waits on a gate that the test opens after Reset, so the cancel is certain to come
// before the result. Settling before the gate is open would only run into the 60 s limit.
void ResultsAfterCancelDropped(Harness& h) {
  h.cal.StartCapture();
  std::promise<void> detected;
  std::shared_future<void> detection_gate = detected.get_future().share();
  const Calibrator::Detection late = Capture(0);
  ASSERT_TRUE(h.cal.detection.Launch([detection_gate, late] {
    detection_gate.wait();
    return late;
  }));
  h.cal.Reset();
  detected.set_value();
  h.Settle();
  EXPECT_EQ(h.cal.state, Calibrator::Idle);
  EXPECT_TRUE(h.cal.image_points.empty());
  EXPECT_TRUE(h.cal.preview_corners.empty());

  // A solve cancelled while it runs: "Start capture" waits until it has been collected.
  h.cal.state = Calibrator::Solving;
  // The solve is launched by hand, which is why the state was set to Solving by hand as well. Its
  // K is twice the identity, so a first element of 2 instead of the initial 1 would reveal that
  // the dropped result had been taken over.
  std::promise<void> solved;
  std::shared_future<void> solve_gate = solved.get_future().share();
  ASSERT_TRUE(h.cal.solve.Launch([solve_gate] {
    solve_gate.wait();
    Calibrator::Solution s;
    s.K = cv::Mat::eye(3, 3, CV_64F) * 2.0;
    s.D = cv::Mat::zeros(1, 5, CV_64F);
    return s;
  }));
  h.cal.Reset();
  EXPECT_EQ(h.cal.state, Calibrator::Idle);
  EXPECT_FALSE(h.cal.CanStartCapture(true));
  // This tick finds the solve still blocked, so there is nothing to collect and a new capture
  // stays refused. Only the ticks after the gate opens free the slot.
  h.cal.Tick(h.blank);
  EXPECT_FALSE(h.cal.CanStartCapture(true)) << "still running";
  solved.set_value();
  h.Settle();
  EXPECT_TRUE(h.cal.CanStartCapture(true));
  EXPECT_FALSE(h.cal.CanStartCapture(false)) << "not without the camera";
  EXPECT_EQ(h.cal.state, Calibrator::Idle);
  EXPECT_EQ(h.cal.intrinsics.K.at<double>(0, 0), 1.0) << "the dropped result is not used";
}

// Nine views are still at least the minimum of five, so dropping one lowers the target from 10 to
// 9 and solves at once, without a new capture.
void DropFromTenSolvesNine(Harness& h) {
  h.RunToDone(10);
  const std::vector<std::vector<cv::Point2f>> before = h.cal.image_points;
  // A dropped view shifts the indexes behind it: the former view 3 becomes view 2. A remembered
  // hover index or the old error list would then point at the wrong views, so both are cleared.
  h.cal.hovered_view = 4;
  h.cal.DropView(2);
  EXPECT_EQ(h.cal.state, Calibrator::Solving);
  EXPECT_EQ(h.cal.target_views, 9);
  EXPECT_TRUE(h.cal.view_errors.empty());
  EXPECT_EQ(h.cal.hovered_view, -1);
  ASSERT_EQ(h.cal.image_points.size(), 9u);
  EXPECT_EQ(h.cal.image_points[2], before[3]);
  h.Settle();
  ASSERT_EQ(h.cal.state, Calibrator::Done) << h.cal.status;
  EXPECT_EQ(h.cal.view_errors.size(), 9u);
  ExpectNear(h.cal.intrinsics.K, 0.01);

  // With nine views left the valid indexes are 0 to 8, so 9 is the first one out of range.
  h.cal.DropView(9);
  EXPECT_EQ(h.cal.state, Calibrator::Done) << "an index past the views drops nothing";
  EXPECT_EQ(h.cal.image_points.size(), 9u);

  h.cal.AddViews();
  h.cal.DropView(0);
  EXPECT_EQ(h.cal.image_points.size(), 9u) << "views are dropped from a shown result only";
  EXPECT_EQ(h.cal.state, Calibrator::Capturing);
}

// Dropping one of five leaves four, below the minimum of five. The target therefore stays at 5 and
// the calibrator goes back to capturing instead of solving.
void DropFromFiveCapturesAgain(Harness& h) {
  h.RunToDone(5);
  h.cal.DropView(4);
  EXPECT_EQ(h.cal.state, Calibrator::Capturing);
  EXPECT_EQ(h.cal.target_views, 5);
  EXPECT_TRUE(h.cal.status.empty());
  EXPECT_EQ(h.cal.image_points.size(), 4u);
  h.cal.Tick(h.blank);
  EXPECT_EQ(h.cal.last_capture_ns, h.now) << "the next capture starts at once";
  h.Settle(h.blank);
  h.Inject(Capture(5));
  EXPECT_EQ(h.cal.state, Calibrator::Done) << h.cal.status;
  EXPECT_EQ(h.cal.image_points.size(), 5u);
}

// The target rises by three, from 5 to 8. The solve then covers old and new views together, which
// is why eight errors are expected and not three.
void AddViewsSolvesAllAgain(Harness& h) {
  h.RunToDone(5);
  h.cal.AddViews();
  EXPECT_EQ(h.cal.state, Calibrator::Capturing);
  EXPECT_EQ(h.cal.target_views, 8);
  EXPECT_EQ(h.cal.image_points.size(), 5u) << "the result's views stay";
  for (std::size_t i = 5; i < 8; ++i) h.Inject(Capture(i));
  ASSERT_EQ(h.cal.state, Calibrator::Done) << h.cal.status;
  EXPECT_EQ(h.cal.view_errors.size(), 8u);
}

// Saving ends the run and clears its views, coverage and rms, but leaves the lens, the view errors
// and the focal spread in place for reading.
void SaveKeepsTheLensReadable(Harness& h) {
  h.RunToDone(10);
  // Cloned because copying a cv::Mat shares its data: a plain copy would compare the matrix with
  // itself and miss any change made by Save.
  const cv::Mat K = h.cal.intrinsics.K.clone();
  const cv::Mat D = h.cal.intrinsics.D.clone();
  h.cal.Save();
  EXPECT_TRUE(h.cal.save_requested);
  EXPECT_EQ(h.cal.state, Calibrator::Idle);
  EXPECT_TRUE(h.cal.image_points.empty());
  EXPECT_TRUE(h.cal.coverage.empty());
  EXPECT_EQ(h.cal.rms_px, 0.0f);
  EXPECT_EQ(cv::norm(h.cal.intrinsics.K, K, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(h.cal.intrinsics.D, D, cv::NORM_INF), 0.0);
  EXPECT_EQ(h.cal.view_errors.size(), 10u);
  EXPECT_GT(h.cal.focal_rel_std, 0.0);
  ExpectNear(h.cal.intrinsics.K, 0.01);
}

// An exception inside the detection task has to reach the user as a status and the log as a
// warning, and must leave the calibrator ready for another start.
void DetectionThatThrows(Harness& h) {
  testing::LogCapture log;
  // Two channels: the grey conversion refuses it.
  const cv::Mat two_channels(kSize, CV_8UC2, cv::Scalar(1, 2));
  h.cal.StartCapture();
  h.Settle(two_channels);
  EXPECT_EQ(h.cal.state, Calibrator::Idle);
  // rfind with position 0 only matches at the very start, so this is a prefix test. The size check
  // after it makes sure that some reason follows the prefix.
  EXPECT_EQ(h.cal.status.rfind("Calibration failed: ", 0), 0u) << h.cal.status;
  EXPECT_GT(h.cal.status.size(), std::string("Calibration failed: ").size());
  const std::string text = log.Text();
  EXPECT_NE(text.find("warning|[IntrinsicCalibrator] lens calibration of camera cam-1 failed"),
            std::string::npos)
      << text;
  EXPECT_TRUE(h.cal.CanStartCapture(true));
}

// Every detection is accepted although its corner count is wrong. The mismatch only shows when the
// fifth view starts the solve, so the failure has to be reported from there.
void SolveThatThrows(Harness& h) {
  testing::LogCapture log;
  h.cal.frames = 5;
  h.cal.StartCapture();
  for (std::size_t i = 0; i < 5; ++i) {
    Calibrator::Detection d = Capture(i);
    d.corners.pop_back();  // 47 image points for 48 board points
    h.Inject(d);
  }
  EXPECT_EQ(h.cal.state, Calibrator::Idle);
  EXPECT_EQ(h.cal.status.rfind("Calibration failed: ", 0), 0u) << h.cal.status;
  EXPECT_NE(log.Text().find("camera cam-1 failed in the solve"), std::string::npos) << log.Text();
}

struct RunCase {
  std::string label;
  std::function<void(Harness&)> run;
};

// GoogleTest finds this function by argument lookup when it prints a parameter. Without it,
// failure messages would show the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

class CalibratorRunTest : public ::testing::TestWithParam<RunCase> {};

// Each case gets a fresh Harness, so clock, settings and tasks do not carry over from one case to
// the next.
TEST_P(CalibratorRunTest, Runs) {
  Harness h;
  GetParam().run(h);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases,
    CalibratorRunTest,
    ::testing::Values(RunCase{"FirstCaptureAtOnceThenEvery5s",
                              [](Harness& h) { FirstCaptureAtOnceThenEveryInterval(h, 5); }},
                      // 3 s in nanoseconds does not fit 32 bits.
                      RunCase{"FirstCaptureAtOnceThenEvery3s",
                              [](Harness& h) { FirstCaptureAtOnceThenEveryInterval(h, 3); }},
                      RunCase{"PreviewsThrottledTo200ms", PreviewsThrottledTo200ms},
                      RunCase{"TwoOfTenThrownOut", TwoOfTenThrownOut},
                      RunCase{"ResultsAfterCancelDropped", ResultsAfterCancelDropped},
                      RunCase{"DropFromTenSolvesNine", DropFromTenSolvesNine},
                      RunCase{"DropFromFiveCapturesAgain", DropFromFiveCapturesAgain},
                      RunCase{"AddViewsSolvesAllAgain", AddViewsSolvesAllAgain},
                      RunCase{"SaveKeepsTheLensReadable", SaveKeepsTheLensReadable},
                      RunCase{"DetectionThatThrows", DetectionThatThrows},
                      RunCase{"SolveThatThrows", SolveThatThrows}),
    testing::CaseLabel());

// Takes the worst view's error from a first solve and uses that very number as the limit of the
// next two. This works because the same points give the same errors again, bit for bit. A limit
// equal to the error keeps all eight views; the next smaller double, from nextafter, drops the
// worst one and leaves seven.
TEST(IntrinsicCalibratorTest, AViewExactlyAtTheMaximumErrorStays) {
  std::vector<std::vector<cv::Point3f>> object_points;
  std::vector<std::vector<cv::Point2f>> image_points;
  for (std::size_t i = 0; i < 8; ++i) {
    object_points.push_back(Calibrator::BoardObjectPoints());
    image_points.push_back(Capture(i, 0.2).corners);
  }
  const Calibrator::Solution first = Calibrator::Solve(object_points, image_points, kSize, 1.0);
  const auto worst = static_cast<std::size_t>(
      std::max_element(first.view_errors.begin(), first.view_errors.end()) -
      first.view_errors.begin());
  const double at = first.view_errors[worst];
  const Calibrator::Solution exact = Calibrator::Solve(object_points, image_points, kSize, at);
  EXPECT_TRUE(exact.keep[worst]);
  EXPECT_EQ(std::count(exact.keep.begin(), exact.keep.end(), true), 8);
  const Calibrator::Solution below =
      Calibrator::Solve(object_points, image_points, kSize, std::nextafter(at, 0.0));
  EXPECT_FALSE(below.keep[worst]);
  EXPECT_EQ(std::count(below.keep.begin(), below.keep.end(), true), 7);
  EXPECT_GT(first.focal_rel_std, 0.0);
  EXPECT_LT(first.focal_rel_std, 0.05);
}

struct CoverageCase {
  std::string label;
  cv::Point2f corner;
  cv::Size size;
  int cell;  // -1: no cell
};

void PrintTo(const CoverageCase& c, std::ostream* os) { *os << c.label; }

class CoverageTest : public ::testing::TestWithParam<CoverageCase> {};

// The grid has 8 columns and 6 rows, numbered row by row, so at 640 x 360 a cell is 80 x 60 px.
// The corner (100, 200) lies in column 1 and row 3, cell 3 * 8 + 1 = 25. The loop also checks that
// no other cell is marked; with cell -1 all 48 must stay false.
TEST_P(CoverageTest, MarksTheCellOfTheCorner) {
  const CoverageCase& c = GetParam();
  const std::vector<bool> cells = Calibrator::Coverage({{c.corner}}, c.size);
  ASSERT_EQ(cells.size(), 48u);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(cells[static_cast<std::size_t>(i)], i == c.cell) << i;
}

// A corner on an inner edge belongs to the cell right of and below it. Corners on or beyond the
// picture's border count for the nearest cell: x = 640 would be column 8 and becomes 7, y = 360
// would be row 6 and becomes 5. Without an image size nothing is marked.
INSTANTIATE_TEST_SUITE_P(
    Corners,
    CoverageTest,
    ::testing::Values(CoverageCase{"Origin", {0, 0}, {640, 360}, 0},
                      CoverageCase{"Inside", {100, 200}, {640, 360}, 3 * 8 + 1},
                      CoverageCase{"CellEdgeGoesRight", {80, 60}, {640, 360}, 8 + 1},
                      CoverageCase{"XAtWidth", {640, 10}, {640, 360}, 7},
                      CoverageCase{"YAtHeight", {10, 360}, {640, 360}, 5 * 8},
                      CoverageCase{"NegativeX", {-0.5f, 100}, {640, 360}, 8},
                      CoverageCase{"FarNegative", {-50, -70}, {640, 360}, 0},
                      CoverageCase{"FarOutside", {5000, 5000}, {640, 360}, 47},
                      CoverageCase{"NoImageSize", {10, 10}, {0, 0}, -1}),
    testing::CaseLabel());

struct WindowCase {
  std::string label;
  float square_px;
  int half_window;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.label; }

class SubPixelWindowTest : public ::testing::TestWithParam<WindowCase> {};

// The expected values fit 0.4 times the smallest spacing, rounded down and held between 2 and 11:
// 24 px gives 9.6 and so 9, 27.4 px gives 10.96 and so 10, and 3 px gives 1.2, which is raised to
// 2.
TEST_P(SubPixelWindowTest, FollowsTheSmallestSquare) {
  const WindowCase& c = GetParam();
  // A board whose rows are 1.5 times as far apart as its columns: the columns decide.
  std::vector<cv::Point2f> corners;
  // Row by row with eight corners each, as in BoardObjectPoints. The function receives bare
  // points, so their order is all that tells it which ones are neighbours.
  for (int r = 0; r < 6; ++r) {
    for (int col = 0; col < 8; ++col)
      corners.emplace_back(10 + col * c.square_px, 10 + r * 1.5f * c.square_px);
  }
  EXPECT_EQ(Calibrator::SubPixelHalfWindow(corners), c.half_window);
}

INSTANTIATE_TEST_SUITE_P(Squares,
                         SubPixelWindowTest,
                         ::testing::Values(WindowCase{"Tiny", 3.0f, 2},
                                           WindowCase{"At640x360Far", 15.0f, 6},
                                           WindowCase{"At640x360Near", 24.0f, 9},
                                           WindowCase{"JustUnder28", 27.4f, 10},
                                           WindowCase{"From28On", 28.0f, 11},
                                           WindowCase{"Large", 80.0f, 11}),
                         testing::CaseLabel());

TEST(IntrinsicCalibratorTest, SettingsAreRaisedToTheirMinimum) {
  Calibrator cal;
  cal.frames = 3;
  cal.interval_s = 0;
  cal.max_error_px = 0.05f;
  cal.ClampSettings();
  EXPECT_EQ(cal.frames, 5);
  EXPECT_EQ(cal.interval_s, 1);
  EXPECT_EQ(cal.max_error_px, 0.1f);
  cal.frames = 500;
  cal.interval_s = 120;
  cal.max_error_px = 7.5f;
  cal.ClampSettings();
  EXPECT_EQ(cal.frames, 500) << "no upper limit";
  EXPECT_EQ(cal.interval_s, 120);
  EXPECT_EQ(cal.max_error_px, 7.5f);
}

// The two limits work in opposite directions: focal advice needs a spread above 0.01, coverage
// advice a fraction below 0.6. Exactly on the limit neither is given.
TEST(IntrinsicCalibratorTest, AdviceStartsAboveItsThresholds) {
  Calibrator cal;
  cal.focal_rel_std = 0.01;
  cal.coverage_fraction = 0.6;
  EXPECT_FALSE(cal.FocalAdvised());
  EXPECT_FALSE(cal.CoverageAdvised());
  cal.focal_rel_std = 0.0101;
  cal.coverage_fraction = 0.5999;
  EXPECT_TRUE(cal.FocalAdvised());
  EXPECT_TRUE(cal.CoverageAdvised());
}

// It is the elapsed time that is rounded down, not the rest. After 3.999999999 s three whole
// seconds have passed, so 5 - 3 = 2 is shown although barely more than one second remains; at
// exactly 4 s it turns to 1, and at 5 s to 0.
TEST(IntrinsicCalibratorTest, CountsDownToTheNextCapture) {
  Harness h;
  h.cal.interval_s = 5;
  h.cal.StartCapture();
  h.cal.Tick(h.blank);
  EXPECT_EQ(h.cal.SecondsToNextCapture(), 5);
  h.now += 4 * kSecond - 1;
  EXPECT_EQ(h.cal.SecondsToNextCapture(), 2) << "whole seconds, rounded down";
  h.now += 1;
  EXPECT_EQ(h.cal.SecondsToNextCapture(), 1);
  h.now += kSecond - 1;
  EXPECT_EQ(h.cal.SecondsToNextCapture(), 1);
  h.now += 1;
  EXPECT_EQ(h.cal.SecondsToNextCapture(), 0) << "the panel says \"Capturing...\"";
  h.Settle(h.blank);
}

struct RankingCase {
  std::string label;
  std::vector<double> errors;
  std::vector<std::size_t> order;
  double median;
};

void PrintTo(const RankingCase& c, std::ostream* os) { *os << c.label; }

class ViewRankingTest : public ::testing::TestWithParam<RankingCase> {};

// The order holds indexes into the errors, largest error first, so its front is the worst view. An
// empty list has no front, which is why that case is told apart before the largest error is looked
// up.
TEST_P(ViewRankingTest, PutsTheWorstFirst) {
  const RankingCase& c = GetParam();
  const Calibrator::ViewRanking ranking = Calibrator::RankViews(c.errors);
  EXPECT_EQ(ranking.order, c.order);
  EXPECT_EQ(ranking.median, c.median);
  EXPECT_EQ(ranking.largest, c.errors.empty() ? 0.0 : c.errors[c.order.front()]);
}

// The median is always one of the given errors, never a mean of two: 0.1, 0.2, 0.3, 0.4 gives 0.3,
// the element at index 4 / 2 in rising order.
INSTANTIATE_TEST_SUITE_P(
    Errors,
    ViewRankingTest,
    ::testing::Values(RankingCase{"None", {}, {}, 0.0},
                      RankingCase{"One", {0.4}, {0}, 0.4},
                      RankingCase{"OddCount", {0.3, 0.9, 0.1, 0.5, 0.2}, {1, 3, 0, 4, 2}, 0.3},
                      RankingCase{
                          "EvenCountTakesTheUpperMiddle", {0.1, 0.4, 0.2, 0.3}, {1, 3, 2, 0}, 0.3}),
    testing::CaseLabel());

// Either condition is enough, and both are strict. Doubling 0.35 is exact in binary, so 0.7 really
// sits on the border. In the last two checks twice the median is 1.8, so only the 1 px limit
// decides.
TEST(IntrinsicCalibratorTest, AViewStandsOutAboveTheLimitOrTwiceTheMedian) {
  Calibrator cal;
  cal.max_error_px = 1.0f;
  EXPECT_TRUE(cal.ViewStandsOut(0.8, 0.35)) << "below the limit, above twice the median";
  EXPECT_FALSE(cal.ViewStandsOut(0.7, 0.35)) << "twice the median exactly";
  EXPECT_TRUE(cal.ViewStandsOut(1.01, 0.9)) << "above the limit";
  EXPECT_FALSE(cal.ViewStandsOut(1.0, 0.9)) << "at the limit";
}

// The translator is given the English text with its placeholders still open, and the numbers are
// filled in afterwards. A text it does not know comes back unchanged.
TEST(IntrinsicCalibratorTest, StatusTextsPassThroughTheTranslator) {
  Harness h;
  h.cal.SetTranslator([](std::string_view text) -> std::string {
    if (text == "Captured {} / {}") return "Aufgenommen: {} von {}";
    if (text == "Starting...") return "Beginne...";
    // A broken translation with a placeholder too many.
    if (text == "{} frame(s) exceeded the error threshold, {} more needed") return "{} {} {}";
    return std::string(text);
  });
  h.cal.StartCapture();
  EXPECT_EQ(h.cal.status, "Beginne...");
  h.Inject(Capture(0));
  EXPECT_EQ(h.cal.status, "Aufgenommen: 1 von 10");
  // One bad view among the ten makes the solve ask for one more, which brings up the message with
  // the broken translation: three placeholders for two numbers.
  for (std::size_t i = 1; i < 10; ++i) h.Inject(Capture(i, i == 5 ? 4.0 : 0.05));
  EXPECT_EQ(h.cal.status, "1 frame(s) exceeded the error threshold, 1 more needed")
      << "a translation that does not fit falls back to English";
}

// The index is row * 8 + column, so 47 is column 7 of row 5. The order matters because the solve
// pairs each board point with the detected corner at the same index.
TEST(IntrinsicCalibratorTest, BoardPointsRunRowByRow) {
  const std::vector<cv::Point3f> points = Calibrator::BoardObjectPoints();
  ASSERT_EQ(points.size(), 48u);
  EXPECT_EQ(points[0], cv::Point3f(0, 0, 0));
  EXPECT_EQ(points[7], cv::Point3f(7 * 0.025f, 0, 0));
  EXPECT_EQ(points[8], cv::Point3f(0, 0.025f, 0));
  EXPECT_EQ(points[47], cv::Point3f(7 * 0.025f, 5 * 0.025f, 0));
}

}  // namespace
}  // namespace quorvel
