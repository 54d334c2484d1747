// The floor and origin panel of the calibration workspace, in two sections. Floor (1): a few
// seconds of grey frames from every camera while blank A4 sheets lie on the floor; a background
// task takes each camera's median, finds the sheets, places every camera in one floor frame and
// keeps an attempt record; "Apply" queues every camera's new pose. Origin (2): with mocap
// running, a countdown, then two seconds of the tracked actor's body records, from which the
// origin moves to the actor's feet and the world turns so the actor faces minus y; "Apply"
// queues every camera's moved pose and asks for mocap to restart.
//
// The panel never writes project files and never talks to the controllers: its window reads the
// exchange members after every Render (pending_extrinsics, mocap_request, restart_mocap), posts
// them as commands and empties them, and sets attempts_dir before it.
//
// Thread safety: the panel, its Render and its window run on the GUI thread only. The floor solve
// runs on a task thread of its own, owns the frames, inputs and folder moved into it, and hands
// its result back only through the TaskSlot that Render polls without waiting.
#pragma once

#include "core/CameraData.h"
#include "pipeline/calibrate/FloorOrigin.h"
#include "pipeline/calibrate/FloorSheetAttempt.h"
#include "pipeline/calibrate/FloorSheetSolve.h"
#include "pipeline/calibrate/TaskSlot.h"
#include "pipeline/records/FrameContext.h"
#include "project/ProjectCommand.h"
#include "render/Texture.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One camera of the project as the window hands it to the panel every frame, in the project's
// order: its constant data and its latest image in the capture controller's current frame (a
// shared empty image when that frame has none). Both point into constant published data.
struct CalibrationCamera {
  const CameraData* camera = nullptr;
  const cv::Mat* image = nullptr;
};

// The clocks the panel reads: the steady clock for every duration, the wall clock only to name
// attempt folders. Tests substitute both.
struct FloorPanelClock {
  std::function<std::int64_t()> steady_ns;
  std::function<std::time_t()> wall;

  static FloorPanelClock System();
};

// The camera pose {R, t} as a project command carries it: 3 x 3 and 3 x 1 CV_64F copies.
CameraExtrinsics MakeExtrinsics(const cv::Matx33d& rotation, const cv::Vec3d& position);

// The name of an attempt folder started at `when`: its local time as "%Y%m%d_%H%M%S".
std::string FloorAttemptFolderName(std::time_t when);

// A grey frame of a camera image for the floor capture: a one-channel image as it is (sharing
// its pixels), four channels from BGRA, any other from BGR.
cv::Mat FloorCaptureGrey(const cv::Mat& image);

class FloorSheetCalibrationPanel {
 public:
  enum class Phase : std::int32_t { Idle = 0, Capturing = 2, Solving = 3, Done = 4 };
  enum class OriginPhase : std::int32_t { Idle = 0, Countdown = 1, Holding = 2, Done = 4 };

  // The floor task's result: the solve's output and the attempt record's folder (empty when no
  // record was written).
  struct Solved : FloorSheetSolveOutput {
    std::filesystem::path attempt_folder;
  };

  explicit FloorSheetCalibrationPanel(FloorPanelClock clock = FloorPanelClock::System());
  ~FloorSheetCalibrationPanel();
  FloorSheetCalibrationPanel(const FloorSheetCalibrationPanel&) = delete;
  FloorSheetCalibrationPanel& operator=(const FloorSheetCalibrationPanel&) = delete;

  // One frame of the panel inside the window. `mocap_running`: the capture controller is in its
  // Mocap state; `actors_ready`: at least one capture actor and every actor's model built;
  // `frame`: the capture controller's current frame, possibly null. Never throws a failed floor
  // task: it is logged and shown as a failed result.
  void Render(const std::vector<CalibrationCamera>& cameras,
              bool mocap_running,
              bool actors_ready,
              const FrameContext* frame);

  // Back to the settings: ends both sections' phases, drops the frames, the result and the
  // thumbnails, and marks a running solve to be dropped. Keeps `origin`, the settings and
  // `pending_extrinsics`.
  void Reset();

  // Exchanged with the window every frame.
  std::vector<ProjectSetCameraExtrinsicsCommand> pending_extrinsics;
  std::optional<bool> mocap_request;  // true: start mocap; false: back to preview
  // Why the last Start mocap failed (set by the host); shown under the button while mocap does
  // not run, so that the cause is told where it was pressed and not only in the status bar.
  std::string start_error;
  bool restart_mocap = false;

  Phase phase = Phase::Idle;
  OriginPhase origin_phase = OriginPhase::Idle;
  float hold_s = 2.0f;       // seconds of standing pose the origin collects
  float countdown_s = 5.0f;  // seconds between the start button and the collecting
  std::vector<ReconstructedBody> pose_records;
  const FrameContext* last_frame = nullptr;  // identity only: the frame collected last
  std::int64_t origin_start_ns = 0;
  FloorOrigin origin;
  std::int32_t sheets = 3;  // sheets on the floor, 3 to 6
  float capture_s = 4.0f;   // seconds of video the floor is taken from, 1 to 20
  std::vector<std::string> run_cameras;
  std::vector<std::vector<cv::Mat>> run_frames;
  std::filesystem::path attempts_dir;  // empty: no attempt record is written
  std::int64_t capture_start_ns = 0;
  std::int64_t last_grab_ns = 0;
  TaskSlot<Solved> solve;
  std::unique_ptr<Solved> solved;
  // One BGR thumbnail per listed camera of the shown result (empty for a camera without an
  // image), made once per result, and its texture (empty when the image is, or when no renderer
  // draws this ImGui context). The textures live until the next result or Reset.
  std::vector<cv::Mat> thumbnail_images;
  std::vector<Texture> thumbnails;

 private:
  void CaptureTick(const std::vector<CalibrationCamera>& cameras);
  void StartSolve(const std::vector<CalibrationCamera>& cameras);
  void RenderSheets(const std::vector<CalibrationCamera>& cameras, bool mocap_running);
  void RenderThumbnails(const std::vector<CalibrationCamera>& cameras);
  void MakeThumbnails(const std::vector<CalibrationCamera>& cameras);
  void RenderResult(const std::vector<CalibrationCamera>& cameras);
  void RenderOrigin(const std::vector<CalibrationCamera>& cameras,
                    bool mocap_running,
                    bool actors_ready,
                    const FrameContext* frame);
  void PollSolve();
  void ReleaseThumbnails();

  FloorPanelClock clock_;
};

}  // namespace quorvel
