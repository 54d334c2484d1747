/*
 * Runs the lens calibration as a state machine that advances when Tick is called. Tick first
 * collects a finished detection, then a finished solve, and only then starts new work, so a launch
 * sees the state those results left behind. Captured views grow in image_points and object_points,
 * which must stay equal in length and order because a solve answers by index. Once the target is
 * reached, a background task solves copies of them, and OnSolution either accepts the result or
 * removes the poor views and resumes capturing. Failures caught in Tick end in OnTaskFailed, which
 * resets the run.
 */
#include "pipeline/calibrate/IntrinsicCalibrator.h"

#include "core/Log.h"

#include <fmt/format.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace quorvel {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// The steady clock never jumps when the system time is changed, so intervals keep their length.
std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Camera frames are BGR (or BGRA); the chessboard photographs and grey frames have one channel.
cv::Mat GreyImage(const cv::Mat& image) {
  // A one-channel image comes back as a header on the same pixels, so callers must not write to
  // the result.
  if (image.channels() == 1) return image;
  cv::Mat grey;
  cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return grey;
}

}  // namespace

// An empty clock function is replaced here, so clock_ can be called without a check.
IntrinsicCalibrator::IntrinsicCalibrator(std::string camera, Clock clock)
    : intrinsics(DefaultIntrinsics()),
      camera_(std::move(camera)),
      clock_(clock ? std::move(clock) : Clock(SteadyNowNs)) {}

void IntrinsicCalibrator::Tick(const cv::Mat& image) {
  try {
    if (std::optional<Detection> d = detection.Poll()) OnDetection(std::move(*d));
  } catch (const std::exception& error) {
    OnTaskFailed("detection", error.what());
    return;
  } catch (...) {
    OnTaskFailed("detection", "unknown error");
    return;
  }
  try {
    // The mismatch error thrown by OnSolution is caught here too and ends the run like a failed
    // task.
    if (std::optional<Solution> s = solve.Poll()) OnSolution(std::move(*s));
    // A solve that could not be started (an earlier one was still to be collected) starts now.
    if (state == Solving && !solve.HasTask()) StartSolve();
  } catch (const std::exception& error) {
    OnTaskFailed("solve", error.what());
    return;
  } catch (...) {
    OnTaskFailed("solve", "unknown error");
    return;
  }

  if ((state != Capturing && state != Recapturing) || image.empty()) return;
  // With an interval of 5 s, a capture is due once 5,000,000,000 ns have passed. The flag then
  // outlives this call: if the slot is busy, later Ticks try again, and a due capture does not
  // wait for the preview gap.
  const std::int64_t now = clock_();
  if (now - last_capture_ns >= std::int64_t{interval_s} * kNsPerSecond) {
    // The interval restarts when a capture becomes due, not when it succeeds.
    last_capture_ns = now;
    capture_due = true;
  } else if (!capture_due && now - last_launch_ns < kPreviewGap_ns) {
    return;
  }
  // Copied before the launch, since the flag is cleared below while the task may still be running.
  const bool capture = capture_due;
  // The task's own header of the image: the pixels are shared, never written.
  cv::Mat shared = image;
  bool launched = false;
  try {
    launched = detection.Launch([shared, capture] { return Detect(shared, capture); });
  } catch (const std::exception& error) {
    OnTaskFailed("detection", error.what());
    return;
  }
  // Without a launch, both values stay as they are, so a due capture is not lost.
  if (launched) {
    capture_due = false;
    last_launch_ns = now;
  }
}

void IntrinsicCalibrator::OnDetection(Detection d) {
  // A detection may finish after the run has moved on to solving; adding its view then would break
  // the match with the views being solved.
  if (state != Capturing && state != Recapturing) return;
  // Timed captures update the overlay as well as previews. The corners are copied here because a
  // successful capture moves them into the view list below.
  preview_found = d.found;
  preview_corners = d.corners;
  if (!d.capture) return;
  if (!d.found) {
    status = Text("Chessboard not detected, retrying next interval...");
    return;
  }
  // Both lists grow together: entry i of one holds the image corners of the board points in entry
  // i of the other.
  image_points.push_back(std::move(d.corners));
  object_points.push_back(BoardObjectPoints());
  image_size = d.image_size;
  RecomputeCoverage();
  const auto views = static_cast<std::int32_t>(image_points.size());
  status = Format("Captured {} / {}", views, target_views);
  if (views >= target_views) StartSolve();
}

void IntrinsicCalibrator::StartSolve() {
  // The task owns copies of the views, so that the GUI thread may change its own at once.
  status = Text("Solving...");
  state = Solving;
  // The state is set before the launch on purpose: if the slot still holds an earlier task, Tick
  // finds Solving without a task once that one is collected, and calls this again. The error limit
  // is copied too, so changing the setting does not affect a running solve.
  solve.Launch([object = object_points,
                image = image_points,
                size = image_size,
                max_error = static_cast<double>(max_error_px)] {
    return Solve(object, image, size, max_error);
  });
}

void IntrinsicCalibrator::OnSolution(Solution s) {
  if (state != Solving) return;
  const std::size_t before = image_points.size();
  // The flags are applied by index, so an answer for another number of views cannot be used.
  if (s.keep.size() != before || s.view_errors.size() != before) {
    throw std::logic_error("lens solve answered for " + std::to_string(s.keep.size()) + " views, " +
                           std::to_string(before) + " were captured");
  }
  // Kept views are moved forward in place, in their old order. With flags true, false, true, view
  // 2 moves to slot 1 and kept ends at 2. The check for kept != i avoids moving a vector onto
  // itself.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < before; ++i) {
    if (!s.keep[i]) continue;
    if (kept != i) {
      image_points[kept] = std::move(image_points[i]);
      object_points[kept] = std::move(object_points[i]);
    }
    ++kept;
  }
  image_points.resize(kept);
  object_points.resize(kept);
  RecomputeCoverage();
  const auto removed = static_cast<std::int32_t>(before - kept);
  // A result is accepted only when no view was thrown out. Otherwise K and D keep their earlier
  // values, since this solve was influenced by the rejected views, and a new solve follows once
  // they are replaced. With 10 views and a target of 10, losing 2 leaves 8 and asks for 2 more.
  if (removed == 0) {
    intrinsics.K = s.K.clone();
    intrinsics.D = s.D.clone();
    view_errors = std::move(s.view_errors);
    // The highlighted index may refer to an older list of views.
    hovered_view = -1;
    rms_px = static_cast<float>(s.rms);
    focal_rel_std = s.focal_rel_std;
    // 36 reached cells of 48 give 0.75.
    coverage_fraction =
        static_cast<double>(std::count(coverage.begin(), coverage.end(), true)) / kCoverageCells;
    status = Text("Done");
    state = Done;
    return;
  }
  // target_views and last_capture_ns stay: capturing resumes at the next interval.
  removed_views = removed;
  status = Format("{} frame(s) exceeded the error threshold, {} more needed", removed, removed);
  state = Recapturing;
}

void IntrinsicCalibrator::DropView(std::size_t index) {
  // Views are dropped from a shown result only; in any other state they belong to a run.
  if (state != Done || index >= image_points.size()) return;
  // The same position leaves both lists, which keeps image corners and board points paired.
  image_points.erase(image_points.begin() + static_cast<std::ptrdiff_t>(index));
  object_points.erase(object_points.begin() + static_cast<std::ptrdiff_t>(index));
  // The old errors are indexed by the list before the removal and come from a fit that included
  // the dropped view.
  view_errors.clear();
  hovered_view = -1;
  RecomputeCoverage();
  const auto left = static_cast<std::int32_t>(image_points.size());
  if (left >= kMinimumViews) {
    // The target follows the number left, so that if the new solve throws out views, capturing
    // refills to this number and not to the former target.
    target_views = left;
    StartSolve();
    return;
  }
  // With 4 views left, one more capture reaches the target of 5 and starts the solve.
  target_views = kMinimumViews;
  status.clear();
  state = Capturing;
  CaptureDueNow();
}

void IntrinsicCalibrator::Reset() {
  // Leaving the capturing and solving states also makes OnDetection and OnSolution ignore results.
  state = Idle;
  image_points.clear();
  object_points.clear();
  coverage.clear();
  status.clear();
  rms_px = 0.0f;
  removed_views = 0;
  capture_due = false;
  preview_found = false;
  preview_corners.clear();
  // Tasks run to their end; what they bring is dropped when they are polled.
  detection.Discard();
  solve.Discard();
}

bool IntrinsicCalibrator::CanStartCapture(bool connected) const {
  // A solve dropped by Reset still occupies its slot until it has finished and been polled; a new
  // run started before that might have to wait for it.
  return connected && !solve.HasTask();
}

void IntrinsicCalibrator::StartCapture() {
  image_points.clear();
  object_points.clear();
  // The setting is copied, so editing it during a run does not move that run's target.
  target_views = frames;
  status = Text("Starting...");
  state = Capturing;
  CaptureDueNow();
}

void IntrinsicCalibrator::AddViews() {
  // The existing views are kept: with 10 of them the target becomes 13, and the solve then uses
  // all 13.
  target_views = static_cast<std::int32_t>(image_points.size()) + kAddedViews;
  status.clear();
  state = Capturing;
  CaptureDueNow();
}

void IntrinsicCalibrator::Save() {
  // Reset leaves this flag and the intrinsics alone, which is what lets the host pick up the
  // result afterwards.
  save_requested = true;
  Reset();
}

void IntrinsicCalibrator::ClampSettings() {
  frames = std::max(frames, kMinimumViews);
  interval_s = std::max(interval_s, 1);
  max_error_px = std::max(max_error_px, 0.1f);
}

bool IntrinsicCalibrator::FocalAdvised() const { return focal_rel_std > kFocalAdviceAbove; }

bool IntrinsicCalibrator::CoverageAdvised() const {
  return coverage_fraction < kCoverageAdviceBelow;
}

std::int64_t IntrinsicCalibrator::SecondsToNextCapture() const {
  // The elapsed time is cut to whole seconds: 3.2 s into a 5 s interval gives 5 - 3 = 2. The value
  // reaches 0 when the interval is over and turns negative if no new interval begins.
  return std::int64_t{interval_s} - (clock_() - last_capture_ns) / kNsPerSecond;
}

IntrinsicCalibrator::ViewRanking IntrinsicCalibrator::RankViews(
    const std::vector<double>& view_errors) {
  ViewRanking ranking;
  const std::size_t n = view_errors.size();
  if (n == 0) return ranking;
  ranking.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) ranking.order[i] = i;
  // View indices are sorted and not the errors, so each entry still leads back to its view. Errors
  // 0.2, 0.8, 0.4, 0.6 give the order 1, 3, 2, 0 and, at position 4 - 1 - 2 = 1, the median 0.6.
  std::sort(ranking.order.begin(), ranking.order.end(), [&](std::size_t a, std::size_t b) {
    return view_errors[a] > view_errors[b];
  });
  ranking.largest = view_errors[ranking.order.front()];
  // Position n / 2 of the ascending errors is position n - 1 - n / 2 of the descending order.
  ranking.median = view_errors[ranking.order[n - 1 - n / 2]];
  return ranking;
}

bool IntrinsicCalibrator::ViewStandsOut(double error, double median) const {
  // With a maximum of 1.0 and a median of 0.3, an error of 0.7 stands out because it exceeds 0.6,
  // although the solve would keep that view.
  return error > static_cast<double>(max_error_px) || error > 2.0 * median;
}

IntrinsicCalibrator::Detection IntrinsicCalibrator::Detect(cv::Mat image, bool capture) {
  Detection d;
  d.capture = capture;
  d.image_size = cv::Size(image.cols, image.rows);
  const cv::Mat grey = GreyImage(image);
  int flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;
  // A preview only has to mark the board; the fast check gives up quickly when there is none.
  if (!capture) flags |= cv::CALIB_CB_FAST_CHECK;
  d.found =
      cv::findChessboardCorners(grey, cv::Size(kPatternColumns, kPatternRows), d.corners, flags);
  // Only captures feed the solve, so previews skip the cost of refinement.
  if (capture && d.found) {
    const int half = SubPixelHalfWindow(d.corners);
    cv::cornerSubPix(grey,
                     d.corners,
                     cv::Size(half, half),
                     cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.001));
  }
  return d;
}

IntrinsicCalibrator::Solution IntrinsicCalibrator::Solve(
    std::vector<std::vector<cv::Point3f>> object_points,
    std::vector<std::vector<cv::Point2f>> image_points,
    cv::Size image_size,
    double max_error_px) {
  Solution s;
  cv::Mat std_intrinsics;
  cv::Mat std_extrinsics;
  cv::Mat per_view_errors;
  std::vector<cv::Mat> rotations;
  std::vector<cv::Mat> translations;
  // The fit starts without a guess of K and stops after 30 iterations at the latest. Fixing k3
  // leaves it at 0, as its starting value is 0 when no guess is given.
  s.rms = cv::calibrateCamera(
      object_points,
      image_points,
      image_size,
      s.K,
      s.D,
      rotations,
      translations,
      std_intrinsics,
      std_extrinsics,
      per_view_errors,
      cv::CALIB_FIX_K3,
      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON));
  // The first entry of the deviations belongs to fx. A deviation of 5 pixels on an fx of 1000
  // gives 0.005, below the advice limit of 0.01.
  s.focal_rel_std = std_intrinsics.at<double>(0) / s.K.at<double>(0, 0);
  s.view_errors.reserve(image_points.size());
  s.keep.reserve(image_points.size());
  for (std::size_t i = 0; i < image_points.size(); ++i) {
    // An error that is not a number fails the comparison below, so its view is thrown out.
    const double error = per_view_errors.at<double>(static_cast<int>(i));
    s.view_errors.push_back(error);
    // A view exactly at the maximum stays.
    s.keep.push_back(error <= max_error_px);
  }
  return s;
}

std::vector<cv::Point3f> IntrinsicCalibrator::BoardObjectPoints() {
  std::vector<cv::Point3f> points;
  points.reserve(kPatternColumns * kPatternRows);
  // Columns run fastest, matching the row-by-row order of findChessboardCorners. Point 9 is row 1,
  // column 1, at (0.025, 0.025, 0).
  for (int r = 0; r < kPatternRows; ++r) {
    for (int c = 0; c < kPatternColumns; ++c) {
      points.emplace_back(
          static_cast<float>(c) * kSquareSize_m, static_cast<float>(r) * kSquareSize_m, 0.0f);
    }
  }
  return points;
}

int IntrinsicCalibrator::SubPixelHalfWindow(const std::vector<cv::Point2f>& corners) {
  constexpr int kLargest = 11;
  constexpr int kSmallest = 2;
  // Any other number of corners cannot be read as the grid, so no spacing can be measured.
  if (corners.size() != static_cast<std::size_t>(kPatternColumns * kPatternRows)) return kLargest;
  float nearest = FLT_MAX;
  for (int r = 0; r < kPatternRows; ++r) {
    for (int c = 0; c < kPatternColumns; ++c) {
      const cv::Point2f& p = corners[static_cast<std::size_t>(r * kPatternColumns + c)];
      // Looking only right and down measures each pair of neighbours once. The smallest distance
      // counts because one window size serves the whole board, including its most foreshortened
      // part.
      if (c + 1 < kPatternColumns) {
        nearest = std::min(nearest,
                           static_cast<float>(cv::norm(corners[r * kPatternColumns + c + 1] - p)));
      }
      if (r + 1 < kPatternRows) {
        nearest = std::min(
            nearest, static_cast<float>(cv::norm(corners[(r + 1) * kPatternColumns + c] - p)));
      }
    }
  }
  // A nearest distance of 22 pixels gives 8.8, cut to 8; 4 pixels give 1, raised to 2; 30 pixels
  // give 12, lowered to 11.
  const int half = static_cast<int>(std::floor(0.4f * nearest));
  return std::clamp(half, kSmallest, kLargest);
}

std::vector<bool> IntrinsicCalibrator::Coverage(const std::vector<std::vector<cv::Point2f>>& views,
                                                cv::Size image_size) {
  std::vector<bool> cells(kCoverageCells, false);
  // Guards the divisions by width and height below; before the first capture the size is still
  // zero.
  if (image_size.width <= 0 || image_size.height <= 0) return cells;
  const auto width = static_cast<float>(image_size.width);
  const auto height = static_cast<float>(image_size.height);
  for (const std::vector<cv::Point2f>& view : views) {
    for (const cv::Point2f& p : view) {
      // Converting a NaN or an infinity to int is undefined behaviour, and the clamp would come
      // too late.
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      // Truncated towards zero, then clamped: x = width falls into the last column, negative
      // positions into the first.
      const int column =
          std::clamp(static_cast<int>(p.x * static_cast<float>(kCoverageColumns) / width),
                     0,
                     kCoverageColumns - 1);
      // In a 640 x 480 image, the point (200, 100) gives column 2 (2.5 cut) and row 1 (1.25 cut),
      // so cell 1 x 8 + 2 = 10.
      const int row = std::clamp(
          static_cast<int>(p.y * static_cast<float>(kCoverageRows) / height), 0, kCoverageRows - 1);
      cells[static_cast<std::size_t>(row * kCoverageColumns + column)] = true;
    }
  }
  return cells;
}

void IntrinsicCalibrator::RecomputeCoverage() { coverage = Coverage(image_points, image_size); }

void IntrinsicCalibrator::CaptureDueNow() {
  // Placing the start one full interval in the past makes the elapsed test in Tick pass at once.
  // If interval_s is raised before that Tick, the capture waits for the difference.
  last_capture_ns = clock_() - std::int64_t{interval_s} * kNsPerSecond;
}

void IntrinsicCalibrator::OnTaskFailed(const char* task, const std::string& error) {
  LogLine(kLogWarning) << "[IntrinsicCalibrator] lens calibration of camera " << camera_
                       << " failed in the " << task << ": " << error;
  // Reset clears the status, so the message has to be set after it.
  Reset();
  status = Text("Calibration failed: ") + error;
}

std::string IntrinsicCalibrator::Text(std::string_view english) const {
  return translate_ ? translate_(english) : std::string(english);
}

template <typename... Args>
std::string IntrinsicCalibrator::Format(std::string_view english, const Args&... args) const {
  // The pattern is known only at run time, so a placeholder that does not fit shows up as an
  // exception here and not as a compile error.
  const std::string pattern = Text(english);
  try {
    return fmt::format(fmt::runtime(pattern), args...);
  } catch (const fmt::format_error&) {
    // A translation whose placeholders do not fit falls back to the English text.
    return fmt::format(fmt::runtime(english), args...);
  }
}

}  // namespace quorvel
