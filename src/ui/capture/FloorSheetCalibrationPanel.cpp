/*
 * Draws a two-step floor calibration and moves it on once per Render call. The floor step collects
 * grey images for a set time, hands them to a background task that takes medians and solves, then
 * shows the polled result; the origin step counts down, gathers standing poses and derives a shift
 * and a turn from them. Each step advances before its section is drawn, so a collapsed section
 * keeps running. Per-camera lists are matched by position, which holds because a changed camera
 * list ends the run. Applied poses and mocap requests are only left in members for the owner to
 * collect.
 */
#include "ui/capture/FloorSheetCalibrationPanel.h"

#include "app/toolkit/CameraDisplayName.h"
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/ImageView.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "core/Log.h"
#include "pipeline/calibrate/FloorSheetDetection.h"
#include "ui/capture/CameraCalibrationState.h"
#include "ui/capture/FloorThumbnail.h"

#include <imgui.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

namespace quorvel {
namespace {

// At most ten grabs a second per camera, so a capture of 5 s gives the median about 50 images
// each.
constexpr std::int64_t kGrabIntervalNs = 100'000'000;
constexpr FloorOriginOptions kOriginOptions{0.06, 20.0, 15};

// The solve's fixed values; the pixel thresholds are stated for a 640-pixel-wide image.
floor_sheets::Options SolveOptions(std::int32_t sheets) {
  floor_sheets::Options options;
  options.sheets = sheets;
  // An A4 sheet with its long side as the width, in metres. These known lengths give the solved
  // poses their scale.
  options.sheet_width_m = 0.297;
  options.sheet_height_m = 0.21;
  options.max_single_sheet_error_px = 2.0;
  options.max_reprojection_px = 2.0;
  options.max_candidates = 8;
  return options;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    // The separator depends on the text so far, so there is none at the front: {"A", "B"} gives
    // "A, B" and an empty list gives an empty string.
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

// The panel's hints: wrapped text in the disabled colour.
void Hint(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  // The text goes through "%s" because it can hold file names or messages with a percent sign,
  // which would otherwise be read as a format.
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

void ColouredWrapped(const ImVec4& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// A button that takes `width` (a negative width fills the line), drawn in the accent colours
// when `accent`; returns whether it was clicked while enabled.
bool PanelButton(const std::string& label, float width, bool accent, bool enabled) {
  const ThemePalette& palette = ActivePalette();
  if (accent) {
    ImGui::PushStyleColor(ImGuiCol_Button, palette.accent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette.accent_hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette.accent_strong);
    ImGui::PushStyleColor(ImGuiCol_Text, palette.on_accent);
  }
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label.c_str(), ImVec2(width, 0.0f));
  ImGui::EndDisabled();
  // The count must match the four colours pushed above, or ImGui's style stack is left unbalanced
  // for whatever is drawn next.
  if (accent) ImGui::PopStyleColor(4);
  return clicked && enabled;
}

// ImGui reads a negative width as a distance from the right edge; the smallest float makes that
// distance practically zero.
constexpr float kFullWidth = -FLT_MIN;
// Least width for all thumbnails on one row; largest thumbnail width.
constexpr float kThumbnailRowMinWidth = 140.0f;
constexpr float kThumbnailMaxWidth = 320.0f;

// Width of one of two buttons sharing a line: with 400 px left and a gap of 8 px, each gets 196.
// Ask for it before placing the first button, since the space left is measured from the cursor.
float HalfWidth() {
  return (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2.0f;
}

// A collapsible section whose header shows `description` as its tooltip.
bool BeginSection(const std::string& title, const char* description) {
  // A collapsing header needs no closing call, so callers can return at once on false. The hover
  // test comes straight after it because it refers to the last item drawn, and it works on a
  // closed section too.
  const bool open = ImGui::CollapsingHeader(title.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", description);
  return open;
}

// A two-column table of labelled values; rows go through PropertyRow.
bool BeginProperties(const char* id) {
  // On false the caller must not call EndTable; on true it must, once its rows are done.
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchProp)) return false;
  // Fixed weights: a table sized from its first frame's contents would squeeze the fields.
  ImGui::TableSetupColumn("##name", ImGuiTableColumnFlags_WidthStretch, 0.4f);
  ImGui::TableSetupColumn("##value", ImGuiTableColumnFlags_WidthStretch, 0.6f);
  return true;
}

// Starts a row and leaves the cursor in the value column, so the next widget drawn becomes the
// row's value. The tooltip has to be attached before moving on, while the label is still the last
// item.
void PropertyLabel(const char* label, const char* tooltip = nullptr) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(label);
  if (tooltip != nullptr) ItemTooltip(tooltip);
  ImGui::TableNextColumn();
}

// The fraction is capped because the clock can pass the end of a phase before the phase changes.
// An empty overlay is passed as "" and not as null, since ImGui writes its own percentage for
// null.
void ProgressBar(float fraction, const std::string& overlay) {
  ImGui::ProgressBar(
      std::min(1.0f, fraction), ImVec2(kFullWidth, 0.0f), overlay.empty() ? "" : overlay.c_str());
}

// A camera matrix as doubles; zeros when it is not 3 x 3, which the solve then reports.
cv::Matx33d CameraMatrix(const cv::Mat& k) {
  if (k.rows != 3 || k.cols != 3 || k.channels() != 1) return cv::Matx33d::zeros();
  cv::Mat k64;
  k.convertTo(k64, CV_64F);
  return cv::Matx33d(k64);
}

// A camera's current pose as doubles, row-major; a matrix that is missing (or of another shape)
// reads as the identity rotation or the zero position the project gives a camera without one.
void CurrentPose(const CameraData& camera,
                 std::array<double, 9>& rotation,
                 std::array<double, 3>& position) {
  // The defaults are written first and each half is replaced on its own, so a camera with a valid
  // rotation but no position keeps the rotation.
  rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  position = {0, 0, 0};
  cv::Mat r;
  cv::Mat t;
  if (camera.extrinsics.R.total() == 9) camera.extrinsics.R.convertTo(r, CV_64F);
  if (camera.extrinsics.t.total() == 3) camera.extrinsics.t.convertTo(t, CV_64F);
  if (!r.empty()) {
    // Made a single column so that one index walks the matrix row by row: element (1, 0) lands in
    // rotation[3]. The conversion above produced a new continuous matrix, which this reshape
    // needs.
    r = r.reshape(1, 9);
    for (int i = 0; i < 9; ++i) rotation[static_cast<std::size_t>(i)] = r.at<double>(i);
  }
  if (!t.empty()) {
    t = t.reshape(1, 3);
    for (int i = 0; i < 3; ++i) position[static_cast<std::size_t>(i)] = t.at<double>(i);
  }
}

// Keeps the order of the cameras, so comparing two such lists also notices a reorder.
std::vector<std::string> IdPaths(const std::vector<CalibrationCamera>& cameras) {
  std::vector<std::string> ids;
  ids.reserve(cameras.size());
  for (const CalibrationCamera& c : cameras) ids.push_back(c.camera->id_path);
  return ids;
}

bool ImageEmpty(const CalibrationCamera& camera) {
  return camera.image == nullptr || camera.image->empty();
}

// The floor task: medians, solve, attempt record. Runs on the task's own thread and owns all it
// reads.
FloorSheetCalibrationPanel::Solved SolveFloor(std::vector<std::vector<cv::Mat>> frames,
                                              FloorSheetInputs inputs,
                                              std::filesystem::path folder,
                                              floor_sheets::Options options) {
  // Rebuilt from the frames with one entry per camera. A camera without frames gets an empty image
  // instead of being skipped, which would pair later medians with the wrong lens.
  inputs.medians.clear();
  for (const std::vector<cv::Mat>& list : frames) {
    inputs.medians.push_back(list.empty() ? cv::Mat() : floor_sheets::MedianImage(list));
  }
  // The medians replace the raw frames from here on, so their memory is given back before the
  // solve.
  frames.clear();
  FloorSheetCalibrationPanel::Solved solved;
  // Fills only the base part of the result; the attempt folder is set separately below.
  static_cast<FloorSheetSolveOutput&>(solved) =
      SolveFloorSheets(inputs.medians, inputs.intrinsics, inputs.distortions, options);
  // The folder is named in the result only when the record was written, so the panel never points
  // to one that failed. An empty path means no record is wanted.
  if (!folder.empty() && WriteFloorSheetAttempt(folder, inputs, solved)) {
    solved.attempt_folder = folder;
  }
  return solved;
}

}  // namespace

// Two clocks for two uses: the steady one measures elapsed time and does not jump when the system
// time is set, the wall clock only names attempt folders.
FloorPanelClock FloorPanelClock::System() {
  return FloorPanelClock{
      [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
      },
      [] { return std::time(nullptr); }};
}

CameraExtrinsics MakeExtrinsics(const cv::Matx33d& rotation, const cv::Vec3d& position) {
  CameraExtrinsics extrinsics;
  // The flag asks for a copy. Without it the matrix would point into the caller's argument and
  // could outlive it, since these poses are queued for later.
  extrinsics.R = cv::Mat(rotation, true);
  extrinsics.t = cv::Mat(position, true);
  return extrinsics;
}

// Local time to the second, year first. The text is 15 characters for a four-digit year, well
// within the buffer, and localtime_r fills the caller's struct instead of a shared static one.
std::string FloorAttemptFolderName(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char name[32];
  const std::size_t size = std::strftime(name, sizeof(name), "%Y%m%d_%H%M%S", &local);
  return std::string(name, size);
}

// A one-channel image is returned as it is and shares its pixels with the source, so neither may
// be written to afterwards. Four channels are read as BGRA and anything else as BGR, so a colour
// image must have three or four.
cv::Mat FloorCaptureGrey(const cv::Mat& image) {
  if (image.channels() == 1) return image;
  cv::Mat grey;
  cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return grey;
}

FloorSheetCalibrationPanel::FloorSheetCalibrationPanel(FloorPanelClock clock)
    : clock_(std::move(clock)) {}

// The slot's destructor waits for a solve still in flight; the task owns everything it uses.
FloorSheetCalibrationPanel::~FloorSheetCalibrationPanel() { ReleaseThumbnails(); }

// Emptying the list is also the signal to draw anew: RenderThumbnails rebuilds when the number of
// textures differs from the number of cameras.
void FloorSheetCalibrationPanel::ReleaseThumbnails() {
  for (Texture& texture : thumbnails) texture.Release();
  thumbnails.clear();
  thumbnail_images.clear();
}

// Ends both steps and drops their data, but keeps the user's settings and the poses already queued
// in pending_extrinsics. RenderResult relies on that, as it queues the poses and then resets.
void FloorSheetCalibrationPanel::Reset() {
  phase = Phase::Idle;
  origin_phase = OriginPhase::Idle;
  pose_records.clear();
  run_cameras.clear();
  run_frames.clear();
  solved.reset();
  ReleaseThumbnails();
  solve.Discard();
}

// Takes over a finished solve. An exception from the task becomes a failed result with its
// message, so it reaches the user by the same route as a solve that found nothing.
void FloorSheetCalibrationPanel::PollSolve() {
  std::optional<Solved> arrived;
  try {
    arrived = solve.Poll();
  } catch (const std::exception& error) {
    LogLine(kLogWarning) << "[Calibration] floor solve failed: " << error.what();
    Solved failed;
    failed.result.ok = false;
    failed.result.message = error.what();
    arrived = std::move(failed);
  }
  if (!arrived) return;
  if (phase != Phase::Solving) return;  // a result the panel no longer waits for
  solved = std::make_unique<Solved>(std::move(*arrived));
  // Pictures of an earlier result must go, or RenderThumbnails would find the right count and keep
  // showing them.
  ReleaseThumbnails();
  phase = Phase::Done;
}

// The order matters: the stale-run check comes first so that everything after it can index results
// by camera position, and polling comes before the capture tick, so a solve launched in this call
// is looked at in the next one at the earliest.
void FloorSheetCalibrationPanel::Render(const std::vector<CalibrationCamera>& cameras,
                                        bool mocap_running,
                                        bool actors_ready,
                                        const FrameContext* frame) {
  if (phase != Phase::Idle) {
    // A run or result ends when a camera is added, removed or reordered, or mocap starts.
    if (IdPaths(cameras) != run_cameras || mocap_running) Reset();
  }
  PollSolve();
  if (phase == Phase::Capturing) CaptureTick(cameras);
  RenderSheets(cameras, mocap_running);
  RenderOrigin(cameras, mocap_running, actors_ready, frame);
}

void FloorSheetCalibrationPanel::CaptureTick(const std::vector<CalibrationCamera>& cameras) {
  const std::int64_t now = clock_.steady_ns();
  if (now - last_grab_ns >= kGrabIntervalNs) {
    // Set to the present time instead of being advanced by one interval, so a stalled window is
    // followed by one grab and not by a burst of catch-up grabs.
    last_grab_ns = now;
    for (std::size_t i = 0; i < cameras.size() && i < run_frames.size(); ++i) {
      // A camera without a picture at this moment just misses the grab, so the lists can differ in
      // length.
      if (ImageEmpty(cameras[i])) continue;
      run_frames[i].push_back(FloorCaptureGrey(*cameras[i].image));
    }
  }
  // Checked after the grab, so the last tick still adds its images. The limit is in seconds and is
  // scaled to nanoseconds: 5 s is compared as 5e9.
  if (static_cast<float>(now - capture_start_ns) >= capture_s * 1e9f) StartSolve(cameras);
}

// Gathers on the GUI thread all that the task will read, so the task never touches the project's
// cameras while they may be changing.
void FloorSheetCalibrationPanel::StartSolve(const std::vector<CalibrationCamera>& cameras) {
  FloorSheetInputs inputs;
  for (const CalibrationCamera& c : cameras) {
    inputs.id_paths.push_back(c.camera->id_path);
    inputs.intrinsics.push_back(CameraMatrix(c.camera->intrinsics.K));
    // Copying a cv::Mat shares its data; the clone gives the task coefficients of its own.
    inputs.distortions.push_back(c.camera->intrinsics.D.clone());
  }
  inputs.sheets = sheets;
  std::filesystem::path folder;
  // With no attempts directory the path stays empty, which turns the record off.
  if (!attempts_dir.empty()) folder = attempts_dir / FloorAttemptFolderName(clock_.wall());
  const floor_sheets::Options options = SolveOptions(sheets);
  std::vector<std::vector<cv::Mat>> frames = std::move(run_frames);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
  run_frames.clear();
  solve.Launch([frames = std::move(frames),
                inputs = std::move(inputs),
                folder = std::move(folder),
                options]() mutable {
    // The lambda is mutable so that its captures can really be moved out; const captures would be
    // copied, images and all. It can therefore run only once.
    return SolveFloor(std::move(frames), std::move(inputs), std::move(folder), options);
  });
  phase = Phase::Solving;
}

void FloorSheetCalibrationPanel::RenderSheets(const std::vector<CalibrationCamera>& cameras,
                                              bool mocap_running) {
  // Starts false for an empty list, so the header shows no check mark when there are no cameras.
  bool all_placed = !cameras.empty();
  std::vector<std::string> uncalibrated;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const CameraData& camera = *cameras[i].camera;
    if (!HasPosition(camera)) all_placed = false;
    if (!LensCalibrated(camera)) uncalibrated.push_back(CameraDisplayName(camera, i));
  }

  std::string title = std::string("1  ") + Translate("Floor");
  if (all_placed) title += std::string("  ") + kIconCheck.utf8;
  // ImGui takes the header's identity from "###floor" alone, so it stays open or closed as it was
  // when the check mark appears or the language changes the title.
  title += "###floor";
  const std::string description = FormatTranslated(
      "Places every camera from blank A4 sheets on the floor: lay {} sheets flat, apart and at "
      "different angles, where every camera sees all of them. People may walk around while it "
      "captures.",
      sheets);
  if (!BeginSection(title, description.c_str())) return;
  ImGui::PushID("floor_sheets");

  // The first condition that applies decides what is shown, so the settings and the start button
  // at the end can count on stopped mocap, at least two cameras and calibrated lenses.
  if (mocap_running) {
    Hint(Translate("Mocap is running; the sheets need the plain preview."));
    if (PanelButton(IconLabel(kIconStop, "Stop mocap"), kFullWidth, false, true)) {
      mocap_request = false;
    }
  } else if (cameras.size() < 2) {
    Hint(Translate("At least two cameras are required."));
  } else if (!uncalibrated.empty()) {
    Hint(Printf(Translate("Calibrate the lens first: %s"), Joined(uncalibrated).c_str()));
  } else if (phase == Phase::Solving) {
    ImGui::TextUnformatted(Translate("Solving..."));
    if (PanelButton(Translate("Cancel"), kFullWidth, false, true)) Reset();
  } else if (phase == Phase::Capturing) {
    const float elapsed_s = static_cast<float>(clock_.steady_ns() - capture_start_ns) / 1e9f;
    // The count shown is the first camera's; the others may have missed a grab.
    const std::size_t first = run_frames.empty() ? 0 : run_frames[0].size();
    ProgressBar(elapsed_s / capture_s, FormatTranslated("{} frames", first));
    if (PanelButton(Translate("Cancel"), kFullWidth, false, true)) Reset();
  } else if (phase == Phase::Done) {
    RenderThumbnails(cameras);
    RenderResult(cameras);
  } else {
    if (BeginProperties("##floor")) {
      PropertyLabel(Translate("Sheets"));
      ImGui::SetNextItemWidth(kFullWidth);
      ImGui::InputInt("##sheets", &sheets, 1, 100);
      PropertyLabel(Translate("Capture (s)"), Translate("Seconds of video to take the floor from"));
      ImGui::SetNextItemWidth(kFullWidth);
      ImGui::InputFloat("##seconds", &capture_s, 1.0f, 0.0f, "%.0f");
      ImGui::EndTable();
    }
    // Applied after the fields and before the start button, so a typed 9 becomes 6 before a
    // capture can use it. The lower limit on the seconds also keeps the progress division away
    // from zero.
    sheets = std::clamp<std::int32_t>(sheets, 3, 6);
    capture_s = std::clamp(capture_s, 1.0f, 20.0f);
    std::vector<std::string> without_picture;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      if (ImageEmpty(cameras[i]))
        without_picture.push_back(CameraDisplayName(*cameras[i].camera, i));
    }
    const bool images = without_picture.empty();
    // Start needs a picture from every camera and an empty task slot; a cancelled solve may still
    // occupy the slot for a while.
    if (PanelButton(
            IconLabel(kIconPlay, "Start capture"), kFullWidth, true, images && !solve.HasTask())) {
      run_cameras = IdPaths(cameras);
      run_frames.assign(cameras.size(), {});
      capture_start_ns = clock_.steady_ns();
      // Zero lies far behind the steady clock's reading, so the first tick grabs at once.
      last_grab_ns = 0;
      phase = Phase::Capturing;
    }
    if (!images) {
      ItemTooltip(
          Printf(Translate("No picture yet from %s"), Joined(without_picture).c_str()).c_str());
    } else if (solve.HasTask()) {
      ItemTooltip(Translate("The last capture is still being solved"));
    }
  }
  ImGui::PopID();
}

// Both lists get one slot per camera even where there is no picture, which keeps positions aligned
// and tells RenderThumbnails that the work is done.
void FloorSheetCalibrationPanel::MakeThumbnails(const std::vector<CalibrationCamera>& cameras) {
  ReleaseThumbnails();
  thumbnail_images.assign(cameras.size(), cv::Mat());
  thumbnails.resize(cameras.size());
  // Without a renderer (a windowless context) there is no GL context to upload into.
  const bool upload = ImGui::GetIO().BackendRendererName != nullptr;
  for (std::size_t e = 0; e < cameras.size() && e < solved->undistorted.size(); ++e) {
    if (solved->undistorted[e].empty()) continue;
    const std::vector<floor_sheets::Quad> none;
    const std::vector<floor_sheets::Quad>& quads =
        e < solved->sheets.size() ? solved->sheets[e] : none;
    thumbnail_images[e] = DrawFloorThumbnail(solved->undistorted[e],
                                             quads,
                                             solved->result,
                                             e,
                                             CameraMatrix(cameras[e].camera->intrinsics.K));
    if (upload) thumbnails[e].SetImage(thumbnail_images[e]);
  }
}

void FloorSheetCalibrationPanel::RenderThumbnails(const std::vector<CalibrationCamera>& cameras) {
  if (thumbnails.size() != cameras.size()) MakeThumbnails(cameras);
  const std::size_t n = cameras.size();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float available = ImGui::GetContentRegionAvail().x;
  const float w = n == 0
                      ? available
                      : (available - spacing * static_cast<float>(n - 1)) / static_cast<float>(n);
  // Example: three cameras in 600 px with 8 px gaps get (600 - 16) / 3, about 195 px, and share a
  // row. Four in 500 px would get 119 px, below the minimum, so they are stacked at min(500, 320)
  // = 320 px.
  const bool one_row = w >= kThumbnailRowMinWidth;
  const float width = std::min(one_row ? w : available, kThumbnailMaxWidth);
  bool first = true;
  for (std::size_t e = 0; e < n; ++e) {
    const Texture& texture = thumbnails[e];
    // An id of zero means nothing was uploaded for this camera; it takes no space in the row.
    if (texture.id() == 0) continue;
    const int rotation = static_cast<int>(cameras[e].camera->rotation);
    const float height = width / ImageAspect(texture.width(), texture.height(), rotation);
    if (one_row && !first) ImGui::SameLine();
    first = false;
    // The position is read before Dummy moves the cursor on. Dummy only reserves the space in the
    // layout, as drawing through the window's draw list does not.
    const ImVec2 place = ImGui::GetCursorScreenPos();
    ImGui::PushID(static_cast<int>(e));
    ImGui::Dummy(ImVec2(width, height));
    ImGui::PopID();
    FitImageView(place, ImVec2(width, height), texture.width(), texture.height(), rotation)
        .DrawImage(ImGui::GetWindowDrawList(), static_cast<ImTextureID>(texture.id()));
  }
  ImGui::Separator();
}

void FloorSheetCalibrationPanel::RenderResult(const std::vector<CalibrationCamera>& cameras) {
  const floor_sheets::Result& r = solved->result;
  const ThemePalette& palette = ActivePalette();
  const auto name = [&](std::size_t i) { return CameraDisplayName(*cameras[i].camera, i); };
  // Stays empty after a failed solve, so the warning and the "Apply anyway" label belong to
  // successful ones only.
  std::vector<std::uint64_t> suspects;
  if (r.ok) {
    suspects = FocalSuspects(r, solved->options);
    ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_CheckMark),
                       "%s %s",
                       kIconCheck.utf8,
                       Translate("Calibration found"));
    if (BeginProperties("##floor_result")) {
      PropertyLabel(Translate("Corner error"),
                    Translate("Mean and largest reprojection error of the sheet corners"));
      ImGui::Text("%.2f / %.2f px", r.reprojection_mean_px, r.reprojection_max_px);
      PropertyLabel(Translate("Sheets agree"),
                    Translate("How far single sheets disagreed before the joint fit"));
      ImGui::Text(
          "%.2f° / %.1f cm", r.single_sheet_rotation_deg, r.single_sheet_translation_m * 100.0);
      for (std::size_t i = 0; i < r.poses.size() && i < cameras.size(); ++i) {
        const std::string label = name(i);
        PropertyLabel(label.c_str());
        // The first camera is the reference, so its own row shows 0.00 m.
        const double distance = cv::norm(r.poses[i].center - r.poses[0].center);
        ImGui::TextUnformatted(
            Printf(Translate("%.2f m high, %.2f m from the first"), r.poses[i].center[2], distance)
                .c_str());
      }
      PropertyLabel(Translate("Lens focal"),
                    Translate("How far the focal length the sheets measure is from each camera's "
                              "lens calibration. A few percent is measurement; more means the "
                              "lens calibration is off, and the camera's height and distance with "
                              "it."));
      for (std::size_t i = 0; i < r.camera_fits.size() && i < cameras.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const bool suspect = std::find(suspects.begin(), suspects.end(), i) != suspects.end();
        // The ratio is shown as a signed deviation: 1.03 reads as +3%, 0.95 as -5%.
        ImGui::TextColored(suspect ? palette.warning : ImGui::GetStyleColorVec4(ImGuiCol_Text),
                           "%s %+.0f%%",
                           name(i).c_str(),
                           (r.camera_fits[i].focal_ratio - 1.0) * 100.0);
      }
      ImGui::EndTable();
    }
    if (!suspects.empty()) {
      std::vector<std::string> names;
      for (std::uint64_t i : suspects) {
        if (i < cameras.size()) names.push_back(name(static_cast<std::size_t>(i)));
      }
      const std::string message = FormatTranslated(
          "The sheets disagree with the lens calibration of {}: its height and distance are off "
          "with it. Calibrate that lens again, then the floor.",
          Joined(names));
      ColouredWrapped(palette.warning,
                      Printf("%s %s", kIconTriangleExclamation.utf8, message.c_str()));
    }
    Hint(
        Translate("Origin at the sheets' centre, z up (blue), x red, y green. Check the camera "
                  "heights and distance against a tape measure."));
  } else {
    ImGui::TextColored(palette.error, "%s", Translate("Calibration failed"));
    Hint(r.message);
    const int suspect = solved->distortion_suspect;
    // A negative index means no lens is suspected. The sign is tested before the cast, which would
    // turn it into a huge number.
    if (suspect >= 0 && static_cast<std::size_t>(suspect) < cameras.size()) {
      const std::string message = FormatTranslated(
          "{}'s lens distortion looks wrong: without it the sheets fit to {:.2f} px. Calibrate "
          "that lens again, then the floor.",
          name(static_cast<std::size_t>(suspect)),
          solved->distortion_suspect_max_px);
      ColouredWrapped(palette.warning,
                      Printf("%s %s", kIconTriangleExclamation.utf8, message.c_str()));
    }
    for (std::size_t i = 0; i < solved->sheets.size() && i < cameras.size(); ++i) {
      const std::string line =
          i < r.camera_fits.size()
              ? Printf(
                    Translate("%s: %zu bright quadrilaterals found, corners off by up to %.1f px"),
                    name(i).c_str(),
                    solved->sheets[i].size(),
                    r.camera_fits[i].max_px)
              : Printf(Translate("%s: %zu bright quadrilaterals found"),
                       name(i).c_str(),
                       solved->sheets[i].size());
      ImGui::TextDisabled("%s", line.c_str());
    }
  }

  if (!solved->attempt_folder.empty()) {
    Hint(Printf(Translate("Kept in %s"),
                reinterpret_cast<const char*>(solved->attempt_folder.u8string().c_str())));
  }
  // Suspect lenses do not block the result; they only take the accent colour from the button and
  // change its wording.
  const bool plain_apply = !suspects.empty();
  const bool apply = PanelButton(
      Translate(plain_apply ? "Apply anyway" : "Apply"), HalfWidth(), !plain_apply, r.ok);
  // The tooltip belongs to the last item drawn, so it must stay between the two buttons.
  if (!r.ok) ItemTooltip(Translate("Nothing to apply: the sheets gave no calibration"));
  ImGui::SameLine();
  const bool retry = PanelButton(Translate("Retry"), kFullWidth, false, true);
  if (apply) {
    for (std::size_t i = 0; i < cameras.size() && i < r.poses.size(); ++i) {
      // The extrinsics' t holds the camera's centre in the world, the same meaning CurrentPose
      // gives it when it reads it back as a position.
      const CameraExtrinsics pose = MakeExtrinsics(r.poses[i].R, r.poses[i].center);
      pending_extrinsics.push_back({cameras[i].camera->id_path, pose.R, pose.t});
    }
    // This frees `solved`, which `r` refers to, so nothing after it may read the result.
    Reset();
  } else if (retry) {
    Reset();
  }
}

void FloorSheetCalibrationPanel::RenderOrigin(const std::vector<CalibrationCamera>& cameras,
                                              bool mocap_running,
                                              bool actors_ready,
                                              const FrameContext* frame) {
  // Poses and a finished result are only good while the mocap run they came from lasts, so
  // stopping it sends this step back to its start.
  if (!mocap_running && origin_phase != OriginPhase::Idle) {
    origin_phase = OriginPhase::Idle;
    pose_records.clear();
  }
  const ReconstructedBody* record = nullptr;
  if (frame != nullptr && mocap_running && !frame->lanes.empty() && !frame->lanes[0].body.empty()) {
    // Only the first body of the first lane is followed; it stays null when there is no frame, no
    // lane or no body.
    record = &frame->lanes[0].body[0];
  }
  const std::int64_t now = clock_.steady_ns();
  const auto elapsed_s = [&] { return static_cast<float>(now - origin_start_ns) / 1e9f; };
  if (origin_phase == OriginPhase::Countdown && elapsed_s() >= countdown_s) {
    pose_records.clear();
    // elapsed_s reads this member on each call, so the hold test below counts from zero in this
    // same call, and the current frame can already be the first pose.
    origin_start_ns = now;
    origin_phase = OriginPhase::Holding;
  }
  if (origin_phase == OriginPhase::Holding) {
    // The window can be drawn several times for one capture frame; comparing the pointer keeps the
    // same pose from being counted twice.
    if (record != nullptr && frame != last_frame) {
      last_frame = frame;
      pose_records.push_back(*record);
    }
    // The hold ends by time however many poses came in, even none. Whether they suffice is decided
    // in the next line's result, through its ok flag and message.
    if (elapsed_s() >= hold_s) {
      origin = FloorOriginFromStandingPose(pose_records, kOriginOptions);
      origin_phase = OriginPhase::Done;
    }
  }

  const std::string title = std::string("2  ") + Translate("Origin");
  if (!BeginSection(title,
                    Translate("The sheets fix the floor and the scale, but their centre and "
                              "heading are arbitrary. Stand where the origin should be, facing "
                              "the cameras, and this moves the origin to your feet and turns the "
                              "world to your facing."))) {
    return;
  }
  ImGui::PushID("person");
  const ThemePalette& palette = ActivePalette();
  if (!mocap_running) {
    Hint(Translate("Needs mocap running with the actor tracked."));
    if (PanelButton(IconLabel(kIconPlay, "Start mocap"), kFullWidth, false, actors_ready)) {
      mocap_request = true;
    }
    if (!actors_ready) ItemTooltip(Translate("Choose an actor in Capture first."));
    if (!start_error.empty()) ErrorLine(start_error.c_str());
  } else if (origin_phase == OriginPhase::Idle) {
    Hint(Translate("Stand on the spot, facing the cameras."));
    const std::string start =
        FormatTranslated("Capture standing pose (starts in {} s)", static_cast<int>(countdown_s));
    if (PanelButton(start, kFullWidth, true, record != nullptr)) {
      origin_start_ns = now;
      origin_phase = OriginPhase::Countdown;
    }
    if (record == nullptr) ItemTooltip(Translate("The actor is not tracked yet"));
    if (record == nullptr) Hint(Translate("Waiting for the actor to be tracked..."));
  } else if (origin_phase == OriginPhase::Countdown) {
    ImGui::TextDisabled("%s", Translate("Get into place"));
    // Rounded up, so with 5 s set and 3.2 s gone it shows 2, and it does not drop below 1 while
    // the countdown lasts.
    const int remaining = std::max(1, static_cast<int>(std::ceil(countdown_s - elapsed_s())));
    FontSet::Instance().Push(FontWeight::Bold);
    ImGui::TextUnformatted(Printf(Translate("%d s"), remaining).c_str());
    FontSet::Instance().Pop();
    ProgressBar(elapsed_s() / countdown_s, std::string());
    if (PanelButton(Translate("Cancel"), kFullWidth, false, true)) {
      origin_phase = OriginPhase::Idle;
    }
  } else if (origin_phase == OriginPhase::Holding) {
    ImGui::TextDisabled("%s", Translate("Hold still..."));
    ProgressBar(elapsed_s() / hold_s, FormatTranslated("{} frames", pose_records.size()));
  } else {
    if (origin.ok) {
      ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_CheckMark),
                         "%s %s",
                         kIconCheck.utf8,
                         Translate("Standing pose captured"));
      if (BeginProperties("##origin_result")) {
        PropertyLabel(Translate("Origin moves"));
        ImGui::Text("%.2f m", origin.distance_m);
        PropertyLabel(Translate("World turns"));
        ImGui::Text("%.1f°", origin.yaw_deg);
        PropertyLabel(Translate("You moved"),
                      Translate("Sway and turning while it captured; less is better"));
        ImGui::Text("%.0f mm, %.1f°", origin.moved_m * 1000.0, origin.turned_deg);
        ImGui::EndTable();
      }
    } else {
      ImGui::TextColored(palette.error, "%s", Translate("Could not use the standing pose"));
      Hint(origin.message);
    }
    const bool apply = PanelButton(Translate("Apply"), HalfWidth(), true, origin.ok);
    ItemTooltip(origin.ok
                    ? Translate("Applying restarts mocap, which reads the cameras when it starts.")
                    : Translate("Nothing to apply: the standing pose could not be used"));
    ImGui::SameLine();
    const bool retry = PanelButton(Translate("Retry"), kFullWidth, false, true);
    if (apply) {
      // The same origin is applied to each camera's current project pose, in place in the two
      // arrays, so all cameras move together. A camera without a pose starts from CurrentPose's
      // defaults.
      for (const CalibrationCamera& c : cameras) {
        std::array<double, 9> rotation{};
        std::array<double, 3> position{};
        CurrentPose(*c.camera, rotation, position);
        origin.ApplyFloorOrigin(rotation, position);
        const CameraExtrinsics pose =
            MakeExtrinsics(cv::Matx33d(rotation.data()), cv::Vec3d(position.data()));
        pending_extrinsics.push_back({c.camera->id_path, pose.R, pose.t});
      }
      // The running capture still uses the poses it read at its start, so it has to be restarted
      // to see the new ones.
      restart_mocap = true;
      // Leaving the finished phase also removes the Apply button; a second click would move the
      // already moved cameras again.
      origin_phase = OriginPhase::Idle;
      pose_records.clear();
    } else if (retry) {
      origin_phase = OriginPhase::Idle;
      pose_records.clear();
    }
  }
  ImGui::PopID();
}

}  // namespace quorvel
