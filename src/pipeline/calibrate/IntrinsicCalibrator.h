// Measures one camera's lens (camera matrix K and distortion D) from views of a printed
// checkerboard of 9 x 7 squares of 2.5 cm (8 x 6 inner corners) held in front of the camera.
// Views are captured automatically once per interval, a preview detection marks the corners in
// between, and once enough views are there the lens is solved with OpenCV's calibrateCamera on
// a background task; views that reproject worse than the maximum error are thrown out and
// captured again. A result can be saved (its K and D stay readable after the reset that
// follows), extended with more views, or a view dropped and the rest solved again.
//
// Lives inside a camera's LensCalibrationRecord. The panel that draws the settings, progress
// and result calls the actions below (StartCapture, AddViews, Save, DropView, Reset) and reads
// the members; it keeps no state of its own.
//
// Thread safety: every member and method belongs to the GUI thread. Only Detect and Solve run
// elsewhere, as tasks held in `detection` and `solve`; a detection task shares the camera
// image's pixels (published frames are never written), a solve task owns copies of the views.
#pragma once

#include "core/CameraData.h"
#include "pipeline/calibrate/TaskSlot.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class IntrinsicCalibrator {
 public:
  enum State : std::int32_t {
    // Nothing captured; the panel shows the settings.
    Idle = 0,
    // Views are being captured towards target_views.
    Capturing = 1,
    // A solve threw out views; replacements are being captured.
    Recapturing = 2,
    // A solve task runs.
    Solving = 3,
    // A result is shown and can be saved, extended or discarded.
    Done = 4,
  };

  // The outcome of one detection task.
  struct Detection {
    // Started as a timed capture (true) or as a preview (false).
    bool capture = false;
    // The whole 8 x 6 pattern was found.
    bool found = false;
    // As findChessboardCorners leaves them; refined to sub-pixel precision for a capture that
    // found the board.
    std::vector<cv::Point2f> corners;
    // Columns and rows of the detected image.
    cv::Size image_size;
  };

  // The outcome of one solve task.
  struct Solution {
    // Per view: its reprojection error is at most the maximum error.
    std::vector<bool> keep;
    // Per-view reprojection error in pixels, in view order.
    std::vector<double> view_errors;
    // 3x3 CV_64F.
    cv::Mat K;
    // k1, k2, p1, p2, k3 (k3 held at 0), as calibrateCamera returns them.
    cv::Mat D;
    // The overall RMS reprojection error in pixels.
    double rms = 0.0;
    // Standard deviation of fx divided by fx.
    double focal_rel_std = 0.0;
  };

  // Steady-clock nanoseconds; injected so that tests can drive the intervals.
  using Clock = std::function<std::int64_t()>;
  // Turns a UI text into the current language; texts stay English without one.
  using Translator = std::function<std::string(std::string_view)>;

  // The board: 8 corners per row, 6 rows, squares of 25 mm.
  static constexpr int kPatternColumns = 8;
  static constexpr int kPatternRows = 6;
  static constexpr float kSquareSize_m = 0.025f;
  // The coverage grid over the image, cell = row x 8 + column.
  static constexpr int kCoverageColumns = 8;
  static constexpr int kCoverageRows = 6;
  static constexpr int kCoverageCells = kCoverageColumns * kCoverageRows;
  // A preview detection starts only when more than 200 ms have passed since the last start.
  static constexpr std::int64_t kPreviewGap_ns = 200'000'001;
  // "Add views" asks for this many more.
  static constexpr int kAddedViews = 3;
  // Fewer views than this after dropping one by hand go back to capturing.
  static constexpr int kMinimumViews = 5;
  // Advice is shown on a result above this relative focal uncertainty or below this coverage.
  static constexpr double kFocalAdviceAbove = 0.01;
  static constexpr double kCoverageAdviceBelow = 0.6;

  // `camera` names the camera in log lines; `clock` defaults to the steady clock.
  explicit IntrinsicCalibrator(std::string camera = std::string(), Clock clock = Clock());

  // Called every GUI frame with the camera's latest image (may be empty): collects finished
  // tasks, then, while capturing, starts the timed capture when its interval has come or a
  // preview when the detection slot is free and the preview gap has passed. A task that threw
  // ends the run: a warning names the camera, `status` reads "Calibration failed: " and the
  // error, and the calibrator is Idle.
  void Tick(const cv::Mat& image);

  // On a shown result (Done; nothing otherwise, nor for an index out of range): removes view
  // `index` and solves the rest again, or, with fewer than 5 left, returns to capturing with a
  // target of 5 and a capture due at once. In any other state the views belong to a run or a
  // solve in flight, whose answer must match them.
  void DropView(std::size_t index);

  // Back to Idle: views, coverage, status, preview and the RMS error cleared, tasks in flight
  // marked to be dropped. The result's K and D, its focal uncertainty, coverage and per-view
  // errors stay, so that a saved result can still be read after the reset.
  void Reset();

  // The panel's actions.
  //
  // "Start capture" is offered when the camera is connected and no earlier solve is still to be
  // collected.
  bool CanStartCapture(bool connected) const;
  // "Start capture": views emptied, target_views = frames, status "Starting...", capture due
  // at the next Tick.
  void StartCapture();
  // "Add views" on a result: three more views, captured from the next Tick on, then all of
  // them solved again.
  void AddViews();
  // "Save" or "Save anyway": save_requested, then Reset.
  void Save();
  // The settings' lower limits: frames 5, interval 1 s, maximum error 0.1 px.
  void ClampSettings();
  // Whether a result deserves advice (and the panel offers "Add views" first).
  bool FocalAdvised() const;
  bool CoverageAdvised() const;
  // Whole seconds until the next timed capture ("Next capture in: %ds"); below 1 the panel says
  // "Capturing...".
  std::int64_t SecondsToNextCapture() const;

  // The per-view list of a result: views by error, largest first (ties in any order), the
  // largest error, and the median (the upper middle one for an even count).
  struct ViewRanking {
    std::vector<std::size_t> order;
    double largest = 0.0;
    double median = 0.0;
  };
  static ViewRanking RankViews(const std::vector<double>& view_errors);
  // A view that stands out: above the maximum error or above twice the median.
  bool ViewStandsOut(double error, double median) const;

  // The detection task: converts the image to grey by its channel count (one channel as it
  // is, four as BGRA, otherwise BGR; OpenCV throws for two channels) and looks for the 8 x 6
  // corners; a capture searches thoroughly and refines what it found, a preview checks fast.
  static Detection Detect(cv::Mat image, bool capture);
  // The solve task over the views, with the per-view keep flags for `max_error_px`. Throws the
  // errors of calibrateCamera (too few views, degenerate views).
  static Solution Solve(std::vector<std::vector<cv::Point3f>> object_points,
                        std::vector<std::vector<cv::Point2f>> image_points,
                        cv::Size image_size,
                        double max_error_px);
  // The board's 48 corners in metres, row by row: (c x 0.025, r x 0.025, 0).
  static std::vector<cv::Point3f> BoardObjectPoints();
  // The half-size of the sub-pixel search window for corners this far apart: 0.4 of the
  // smallest distance between grid neighbours, 2 to 11 pixels. A fixed 11 would reach past
  // neighbouring corners on small boards (squares under 28 pixels) and pull them off.
  static int SubPixelHalfWindow(const std::vector<cv::Point2f>& corners);
  // The cells reached by any corner of `views` over an image of `image_size` (48 cells, all
  // false when the size is not positive); positions outside the image count in the edge cells.
  static std::vector<bool> Coverage(const std::vector<std::vector<cv::Point2f>>& views,
                                    cv::Size image_size);

  void SetTranslator(Translator translator) { translate_ = std::move(translator); }
  std::int64_t Now() const { return clock_(); }

  State state = Idle;
  // Set when the user saves the result; the record's host reads K and D, posts them to the
  // project and clears it.
  bool save_requested = false;
  // The "Frames" setting: views per run, at least 5.
  std::int32_t frames = 10;
  // Views the current run needs before it solves: frames at the start, views + 3 after
  // "Add views", the views left after a drop.
  std::int32_t target_views = 10;
  // The "Every (s)" setting: seconds between automatic captures, at least 1.
  std::int32_t interval_s = 5;
  // The "Max error (px)" setting: views above it are thrown out and recaptured; at least 0.1.
  float max_error_px = 1.0f;
  std::vector<std::vector<cv::Point2f>> image_points;
  std::vector<bool> coverage;
  std::vector<std::vector<cv::Point3f>> object_points;
  // Of the last captured view.
  cv::Size image_size;
  // How many views the last solve threw out.
  std::int32_t removed_views = 0;
  // The last status message, translated.
  std::string status;
  // The result: K (3x3 CV_64F) and D.
  CameraIntrinsics intrinsics;
  float rms_px = 0.0f;
  double focal_rel_std = 0.0;
  // Reached cells / 48 when the result came.
  double coverage_fraction = 0.0;
  std::vector<double> view_errors;
  // The view the overlay highlights; -1 for none.
  std::int32_t hovered_view = -1;
  // When the current capture interval began (steady-clock ns).
  std::int64_t last_capture_ns = 0;
  // An interval has elapsed and its capture has not been started yet.
  bool capture_due = false;
  // The most recent detection of any kind, for the overlay.
  std::vector<cv::Point2f> preview_corners;
  bool preview_found = false;
  // When the last detection task was started (steady-clock ns).
  std::int64_t last_launch_ns = 0;
  TaskSlot<Detection> detection;
  TaskSlot<Solution> solve;

 private:
  void StartSolve();
  void OnDetection(Detection d);
  void OnSolution(Solution s);
  void OnTaskFailed(const char* task, const std::string& error);
  void RecomputeCoverage();
  // Capturing from the next Tick on: the interval counts as elapsed.
  void CaptureDueNow();
  std::string Text(std::string_view english) const;
  template <typename... Args>
  std::string Format(std::string_view english, const Args&... args) const;

  std::string camera_;
  Clock clock_;
  Translator translate_;
};

}  // namespace quorvel
