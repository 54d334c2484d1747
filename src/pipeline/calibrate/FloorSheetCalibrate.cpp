/*
 * Turns detected quads into camera poses in a common floor frame. Calibrate first derives pose
 * candidates for each quad, then MatchSheets picks which quad and which candidate stand for each
 * sheet in each camera, and BundleAdjust refines that choice twice, with fixed and with free focal
 * lengths. The fixed fit supplies the poses and the verdict; the free one is reported as a
 * diagnosis. From matching to fitting, the chosen candidates are passed as pointers into the
 * per-camera lists, so those lists must not change or go away until both fits are done.
 */
#include "pipeline/calibrate/FloorSheetCalibrate.h"

#include "pipeline/calibrate/FloorSheetBundleAdjust.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>

namespace quorvel::floor_sheets {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegPerRad = 180.0 / kPi;

// Views within this many pixels of a quad's best single-sheet error stay candidates (a fixed
// margin: the two mirror-free readings of a rectangle differ by far less).
constexpr double kViewMarginPx = 1.0;

// Each quad's single-sheet candidates, per camera.
using QuadViews = std::vector<std::vector<SheetView>>;

// Slot k of both vectors belongs to sheet k of the reference choice made in camera 0. The view
// pointers refer to the camera's candidate lists and own nothing.
struct Assignment {
  std::vector<int> quads;               // per reference sheet, -1 while unassigned
  std::vector<const SheetView*> views;  // per reference sheet, null while unassigned
};

// Rotation angle between two rotations, degrees: arccos of (trace(a^T b) - 1) / 2.
double AngleBetweenDeg(const cv::Matx33d& a, const cv::Matx33d& b) {
  const double c = (cv::trace(a.t() * b) - 1.0) / 2.0;
  return std::acos(std::clamp(c, -1.0, 1.0)) * kDegPerRad;
}

struct RelativePose {
  cv::Matx33d R;
  cv::Vec3d t;
};

// The pose of camera j relative to camera 0 implied by one sheet seen by both.
RelativePose Relative(const SheetView& reference, const SheetView& view) {
  // From X_0 = R_0 X + t_0 and X_j = R_j X + t_j, eliminating the sheet point X gives X_j = R_j
  // R_0^T (X_0 - t_0) + t_j. The sheet's own position cancels out, so sheets that are matched
  // correctly should imply nearly the same result.
  const cv::Matx33d r = view.R * reference.R.t();
  return {r, view.t - r * reference.t};
}

// Disagreement of two relative poses in the search's score units: centimetres plus degrees.
double Disagreement(const RelativePose& a, const RelativePose& b) {
  // One centimetre weighs as much as one degree: poses 0.02 m and 1.5 degrees apart score 3.5.
  return 100.0 * cv::norm(b.t - a.t) + AngleBetweenDeg(a.R, b.R);
}

std::string FormatNumber(double value) {
  std::ostringstream out;
  // The classic locale keeps a point as decimal separator and adds no digit grouping, whatever the
  // global locale is.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// Single-sheet pose candidates of every quad of one camera, at most `max_candidates` quads.
QuadViews SingleSheetViews(const std::vector<Quad>& quads,
                           const cv::Matx33d& k,
                           const Options& options) {
  const double w = options.sheet_width_m;
  const double h = options.sheet_height_m;
  const std::vector<cv::Point3d> sheet_template = {
      {-w / 2, -h / 2, 0.0}, {w / 2, -h / 2, 0.0}, {w / 2, h / 2, 0.0}, {-w / 2, h / 2, 0.0}};
  // Detection lists quads by falling area, so the cap keeps the largest ones.
  const std::size_t used =
      static_cast<std::size_t>(std::min<std::uint64_t>(quads.size(), options.max_candidates));
  QuadViews lists;
  for (std::size_t index = 0; index < used; ++index) {
    const Quad& quad = quads[index];
    std::vector<SheetView> views;
    // The quad read forwards, then backwards, from each of its corners.
    for (const int direction : {1, -1}) {
      // Steps of 1 and 3 modulo 4 walk the quad in opposite directions. From r = 1 the forward
      // reading is corners 1, 2, 3, 0 and the backward one 1, 0, 3, 2. All eight readings are
      // needed because it is unknown which image corner is which template corner.
      const int s1 = direction > 0 ? 1 : 3;
      const int s2 = direction > 0 ? 3 : 1;
      for (int r = 0; r < 4; ++r) {
        const std::vector<cv::Point2d> image = {
            quad[r], quad[(r + s1) % 4], quad[(r + 2) % 4], quad[(r + s2) % 4]};
        std::vector<cv::Mat> rotations, translations;
        cv::Mat errors;
        // The IPPE solver can return two poses for one planar target, so each reading may add more
        // than one candidate. No distortion is passed, as the corners are already undistorted.
        cv::solvePnPGeneric(sheet_template,
                            image,
                            cv::Mat(k),
                            cv::noArray(),
                            rotations,
                            translations,
                            false,
                            cv::SOLVEPNP_IPPE,
                            cv::noArray(),
                            cv::noArray(),
                            errors);
        for (std::size_t i = 0; i < rotations.size(); ++i) {
          SheetView view;
          cv::Rodrigues(rotations[i], view.R);
          view.t = cv::Vec3d(translations[i].reshape(1, 3));
          view.error_px = errors.at<double>(static_cast<int>(i));
          // The camera must lie on the side the sheet's normal points to.
          const bool camera_above = (view.R.t() * view.t)[2] < 0.0;
          // The camera centre in the sheet frame is -R^T t, so a negative z of R^T t puts the
          // camera above the sheet. The negated comparison also drops an error that is not a
          // number.
          if (!camera_above || !(view.error_px < options.max_single_sheet_error_px)) continue;
          // The corners are stored in the order of this reading, so corners[k] matches template
          // corner k; BundleResiduals subtracts them index by index.
          std::copy(image.begin(), image.end(), view.corners.begin());
          views.push_back(view);
        }
      }
    }
    if (!views.empty()) {
      double best = views.front().error_px;
      for (const SheetView& v : views) best = std::min(best, v.error_px);
      // With a best error of 0.4 px, candidates up to 1.4 px stay. Near ties are left for the
      // matching to decide, since one sheet alone cannot settle them.
      std::erase_if(views, [&](const SheetView& v) { return v.error_px > best + kViewMarginPx; });
    }
    // A quad without candidates still gets an empty list, so a position in the result remains the
    // index of the quad.
    lists.push_back(std::move(views));
  }
  return lists;
}

// The best assignment of camera j's quads to the reference sheets by branch and bound: the
// relative pose implied by sheet 0 is the hypothesis, every further sheet adds its disagreement
// with it. On return `budget` holds the error of the assignment found.
std::optional<Assignment> MatchCamera(const std::vector<const SheetView*>& reference,
                                      const QuadViews& lists,
                                      double& budget) {
  const int sheets = static_cast<int>(reference.size());
  Assignment working{std::vector<int>(sheets, -1), std::vector<const SheetView*>(sheets, nullptr)};
  std::optional<Assignment> best;
  std::vector<bool> taken(lists.size(), false);
  RelativePose hypothesis{};
  std::function<void(int, double)> search = [&](int k, double error) {
    // Added disagreements are never negative, so a partial sum that has reached the budget cannot
    // recover. With a budget of 10, disagreements of 4 and then 7 end the branch at 11. The strict
    // comparison also means that a later assignment of equal error does not replace an earlier
    // one.
    if (!(error < budget)) return;
    if (k == sheets) {
      // Lowering the budget tightens the pruning for the rest of the search. The copy is needed
      // because `working` is cleared again on the way back.
      budget = error;
      best = working;
      return;
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (taken[i] || lists[i].empty()) continue;
      for (const SheetView& view : lists[i]) {
        const RelativePose relative = Relative(*reference[k], view);
        double added = 0.0;
        if (k == 0) {
          // Set at depth 0 only, so all deeper levels of this branch compare against the same
          // pose. Sheet 0 defines it and therefore adds no error itself.
          hypothesis = relative;
        } else {
          added = Disagreement(hypothesis, relative);
        }
        taken[i] = true;
        working.quads[k] = static_cast<int>(i);
        working.views[k] = &view;
        search(k + 1, error + added);
        // Undoing the choice frees the quad for other branches; while it is taken, no second sheet
        // can claim it.
        taken[i] = false;
        working.quads[k] = -1;
        working.views[k] = nullptr;
      }
    }
  };
  search(0, 0.0);
  return best;
}

// Distance of each further sheet from sheet 0's plane (cm) plus the tilt of its normal (deg).
double CoplanarityScore(const std::vector<const SheetView*>& views) {
  if (views.size() < 2) return 0.0;
  const SheetView& first = *views[0];
  // The third column of R is the sheet's z axis, its normal, in camera coordinates.
  const cv::Vec3d normal(first.R(0, 2), first.R(1, 2), first.R(2, 2));
  double score = 0.0;
  for (std::size_t k = 1; k < views.size(); ++k) {
    const cv::Vec3d other(views[k]->R(0, 2), views[k]->R(1, 2), views[k]->R(2, 2));
    // Only the offset along the normal counts, so sheets may lie any distance apart within the
    // plane.
    score += 100.0 * std::abs((views[k]->t - first.t).dot(normal));
    // Rounding can push the dot product of two unit normals just past 1, where acos would give no
    // number; the clamp prevents that.
    score += std::acos(std::clamp(normal.dot(other), -1.0, 1.0)) * kDegPerRad;
  }
  return score;
}

// Sheet k is the k-th entry of reference_quads, and that numbering carries through the
// assignments, the fit and the result.
struct Matching {
  std::vector<int> reference_quads;
  std::vector<const SheetView*> reference_views;
  std::vector<Assignment> assignments;  // cameras 1 .. C - 1
};

// The reference search: every combination of `sheets` usable quads of camera 0 and every choice
// of their views, scored by coplanarity plus each further camera's assignment error; the
// smallest total wins, the earliest of equal totals.
std::optional<Matching> MatchSheets(const std::vector<QuadViews>& views, int sheets) {
  // Later steps divide by the sheet count, so this return also keeps zero or negative counts away
  // from them.
  if (sheets < 1) return std::nullopt;
  const QuadViews& reference = views[0];
  std::vector<int> usable;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (!reference[i].empty()) usable.push_back(static_cast<int>(i));
  }
  double best_total = std::numeric_limits<double>::infinity();
  std::optional<Matching> best;
  std::vector<int> combination;
  std::vector<const SheetView*> choice(sheets, nullptr);

  const auto score_choice = [&]() {
    double score = CoplanarityScore(choice);
    // Coplanarity needs camera 0 alone, so a poor choice is dropped here before the costlier
    // matching of the other cameras.
    if (!(score < best_total)) return;
    std::vector<Assignment> assignments;
    for (std::size_t j = 1; j < views.size(); ++j) {
      // Each camera may spend only what is left below the best total. With a best of 12 and a
      // coplanarity score of 3, camera 1 gets 9; if it uses 4, camera 2 gets 5. MatchCamera
      // overwrites the budget with the error it found, which is then added to the score.
      double budget = best_total - score;
      std::optional<Assignment> assignment = MatchCamera(choice, views[j], budget);
      if (!assignment) return;
      score += budget;
      assignments.push_back(std::move(*assignment));
    }
    if (score < best_total) {
      best_total = score;
      best = Matching{combination, choice, std::move(assignments)};
    }
  };
  std::function<void(int)> choose_views = [&](int k) {
    if (k == sheets) {
      score_choice();
      return;
    }
    // The number of choices is the product of the list lengths: four candidates for each of three
    // sheets make 64 per combination of quads.
    for (const SheetView& view : reference[combination[k]]) {
      choice[k] = &view;
      choose_views(k + 1);
    }
  };
  std::function<void(std::size_t)> choose_quads = [&](std::size_t from) {
    if (static_cast<int>(combination.size()) == sheets) {
      choose_views(0);
      return;
    }
    // Starting after the last chosen quad yields each set once, in rising index order: four usable
    // quads and three sheets give four combinations. Permutations are not needed, because the
    // numbering of the sheets is arbitrary in camera 0 and the other cameras are matched to it.
    for (std::size_t i = from; i < usable.size(); ++i) {
      combination.push_back(usable[i]);
      choose_quads(i + 1);
      combination.pop_back();
    }
  };
  choose_quads(0);
  return best;
}

// Largest corner error of the residual vector, and per camera (8 S numbers each) and the mean.
struct CornerErrors {
  double max_px = 0.0;
  double mean_px = 0.0;
  std::vector<double> camera_max_px;
};

CornerErrors MeasureCorners(const Eigen::VectorXd& residuals, int cameras, int sheets) {
  CornerErrors errors;
  errors.camera_max_px.assign(cameras, 0.0);
  const Eigen::Index pairs = residuals.size() / 2;
  double sum = 0.0;
  for (Eigen::Index p = 0; p < pairs; ++p) {
    const double error = std::hypot(residuals[2 * p], residuals[2 * p + 1]);
    // Each camera owns 8 * sheets consecutive residuals. With 3 sheets that is 24, so corner pair
    // 12 starts at residual 24 and belongs to camera 1.
    const auto camera = static_cast<std::size_t>((2 * p) / (8 * sheets));
    errors.max_px = std::max(errors.max_px, error);
    errors.camera_max_px[camera] = std::max(errors.camera_max_px[camera], error);
    sum += error;
  }
  errors.mean_px = pairs > 0 ? sum / static_cast<double>(pairs) : 0.0;
  return errors;
}

// Moves the fitted poses from sheet 0's frame into the floor frame.
void PlaceInFloorFrame(const Eigen::VectorXd& x, int cameras, int sheets, Result& result) {
  // Entry 0 keeps zero position and yaw, since sheet 0 defines the frame in which the fit was
  // made.
  std::vector<cv::Vec3d> sheet_centres(sheets, cv::Vec3d(0.0, 0.0, 0.0));
  std::vector<double> sheet_yaws(sheets, 0.0);
  cv::Vec3d origin(0.0, 0.0, 0.0);
  for (int k = 0; k < sheets; ++k) {
    if (k > 0) {
      const int offset = 6 * cameras + 3 * (k - 1);
      sheet_centres[k] = cv::Vec3d(x[offset], x[offset + 1], 0.0);
      sheet_yaws[k] = x[offset + 2];
    }
    origin += sheet_centres[k] * (1.0 / sheets);
  }
  std::vector<cv::Matx33d> rotations(cameras);
  std::vector<cv::Vec3d> centres(cameras);
  cv::Vec2d camera_mean(0.0, 0.0);
  for (int c = 0; c < cameras; ++c) {
    cv::Rodrigues(cv::Vec3d(x[6 * c], x[6 * c + 1], x[6 * c + 2]), rotations[c]);
    const cv::Vec3d t(x[6 * c + 3], x[6 * c + 4], x[6 * c + 5]);
    // Solving 0 = R X + t for the point at the camera's optical centre gives X = -R^T t.
    centres[c] = -(rotations[c].t() * t);
    camera_mean += cv::Vec2d(centres[c][0], centres[c][1]) * (1.0 / cameras);
  }
  cv::Vec2d heading(origin[0] - camera_mean[0], origin[1] - camera_mean[1]);
  // When the cameras' mean lies straight above the sheets' centroid there is no direction to take,
  // and normalising would divide by nearly zero. Sheet 0's y axis then serves as the heading.
  if (cv::norm(heading) < 1e-9) heading = cv::Vec2d(0.0, 1.0);
  heading *= 1.0 / cv::norm(heading);
  const cv::Vec3d axis_x(heading[1], -heading[0], 0.0);
  const cv::Vec3d axis_y(heading[0], heading[1], 0.0);
  // The columns of b are the floor axes in sheet 0's frame, so b^T converts coordinates from that
  // frame to the floor frame.
  const cv::Matx33d b(
      axis_x[0], axis_y[0], 0.0, axis_x[1], axis_y[1], 0.0, axis_x[2], axis_y[2], 1.0);
  result.poses.resize(cameras);
  for (int c = 0; c < cameras; ++c) {
    // The fitted rotation goes from world to camera; its transpose goes back, and b^T then turns
    // the result into floor axes.
    result.poses[c].R = b.t() * rotations[c].t();
    result.poses[c].center = b.t() * (centres[c] - origin);
  }
  result.sheet_poses.resize(sheets);
  const double frame_yaw = std::atan2(axis_x[1], axis_x[0]);
  for (int k = 0; k < sheets; ++k) {
    const cv::Vec3d offset = sheet_centres[k] - origin;
    // For a heading of (1, 0), axis_x is (0, -1) and frame_yaw is -pi/2, so sheet 0 itself gets a
    // yaw of +pi/2.
    result.sheet_poses[k] = {axis_x.dot(offset), axis_y.dot(offset), sheet_yaws[k] - frame_yaw};
  }
}

}  // namespace

Result Calibrate(const std::vector<std::vector<Quad>>& quads,
                 const std::vector<cv::Matx33d>& K,
                 const Options& options) {
  Result result;
  const int cameras = static_cast<int>(quads.size());
  const int sheets = options.sheets;
  if (cameras < 2 || K.size() != quads.size()) {
    result.message = "need at least two cameras";
    return result;
  }

  std::vector<QuadViews> views(cameras);
  for (int c = 0; c < cameras; ++c) {
    views[c] = SingleSheetViews(quads[c], K[c], options);
    const auto usable = std::count_if(
        views[c].begin(), views[c].end(), [](const auto& list) { return !list.empty(); });
    // Checked per camera before the search, so the message can name the camera that lacks sheets.
    if (usable < sheets) {
      result.message = "camera " + std::to_string(c) + " sees " + std::to_string(usable) + " of " +
                       std::to_string(sheets) + " sheets";
      return result;
    }
  }

  const std::optional<Matching> matching = MatchSheets(views, sheets);
  if (!matching) {
    result.message = "no consistent assignment of sheets across cameras";
    return result;
  }

  CameraViews chosen{matching->reference_views};
  result.sheet_quads.push_back(matching->reference_quads);
  for (const Assignment& assignment : matching->assignments) {
    chosen.push_back(assignment.views);
    result.sheet_quads.push_back(assignment.quads);
  }

  // How far single sheets disagree on where each camera is, before any joint fit.
  if (sheets >= 2) {
    for (int j = 1; j < cameras; ++j) {
      // Sheet 0's implied camera pose is compared with that of each other sheet, not every pair.
      // With a single sheet there is nothing to compare and both figures stay zero.
      const RelativePose from_first = Relative(*chosen[0][0], *chosen[j][0]);
      for (int k = 1; k < sheets; ++k) {
        const RelativePose from_sheet = Relative(*chosen[0][k], *chosen[j][k]);
        result.single_sheet_rotation_deg =
            std::max(result.single_sheet_rotation_deg, AngleBetweenDeg(from_first.R, from_sheet.R));
        result.single_sheet_translation_m =
            std::max(result.single_sheet_translation_m, cv::norm(from_sheet.t - from_first.t));
      }
    }
  }

  const BundleAdjustment fixed =
      BundleAdjust(chosen, K, options.sheet_width_m, options.sheet_height_m, false);
  const CornerErrors fixed_errors = MeasureCorners(fixed.residuals, cameras, sheets);
  result.reprojection_max_px = fixed_errors.max_px;
  result.reprojection_mean_px = fixed_errors.mean_px;
  result.camera_fits.resize(cameras);
  for (int c = 0; c < cameras; ++c) result.camera_fits[c].max_px = fixed_errors.camera_max_px[c];

  const BundleAdjustment free =
      BundleAdjust(chosen, K, options.sheet_width_m, options.sheet_height_m, true);
  // Must match focal_offset in MakeBundleContext. The sheet count is at least 1 here, because
  // MatchSheets has returned a matching.
  const int focal_offset = 6 * cameras + 3 * (sheets - 1);
  for (int c = 0; c < cameras; ++c) {
    result.camera_fits[c].focal_ratio = std::exp(free.parameters[focal_offset + c]);
  }
  result.free_focal_max_px = MeasureCorners(free.residuals, cameras, sheets).max_px;

  // The poses are filled in before the verdict, so a result rejected for its corner error still
  // carries them for inspection.
  PlaceInFloorFrame(fixed.parameters, cameras, sheets, result);

  if (result.reprojection_max_px > options.max_reprojection_px) {
    result.message =
        "sheets do not fit: corner error up to " + FormatNumber(result.reprojection_max_px) + " px";
  } else {
    result.ok = true;
    result.message = "corner error " + FormatNumber(result.reprojection_mean_px) + " px mean, " +
                     FormatNumber(result.reprojection_max_px) + " px max";
  }
  return result;
}

}  // namespace quorvel::floor_sheets
