// The capture controller's choice of input: the live cameras for Preview, and for Mocap the
// recording set by the input source command when there is one.
#include "capture/CameraDevices.h"
#include "capture/InputBuffer.h"
#include "capture/InputReplayer.h"
#include "capture/KeypointReplayer.h"
#include "capture/MocapController.h"
#include "core/Log.h"

#include <exception>
#include <filesystem>

namespace quorvel {

namespace fs = std::filesystem;

std::unique_ptr<IInputHandler> MocapController::OpenInput(bool preview) {
  if (!preview && input_source_) return OpenReplay();
  std::unique_ptr<IInputHandler> handler;
  std::shared_ptr<const std::vector<CameraData>> cameras;
  const bool none = !camera_config_ || camera_config_->cameras.empty();
  input_error_.clear();
  if (none) {
    cameras = std::make_shared<const std::vector<CameraData>>();
    input_error_ = kNoCamerasError;
  } else {
    try {
      cameras = std::make_shared<const std::vector<CameraData>>(camera_config_->cameras);
      handler = std::make_unique<InputBuffer>(camera_config_->cameras, preview, camera_source_);
    } catch (const std::exception& error) {
      input_error_ = std::string("Failed to open cameras: ") + error.what();
      // A Start reports its failure itself, once.
      if (preview && input_error_ != logged_input_error_) {
        LogLine(kLogError) << "Failed to activate mocap controller loop: " << error.what();
        logged_input_error_ = input_error_;
      }
      handler.reset();
    }
  }
  if (handler) logged_input_error_.clear();
  camera_list_ = cameras ? cameras : std::make_shared<const std::vector<CameraData>>();
  return handler;
}

std::string MocapController::ReplayError(const fs::path& folder,
                                         const std::exception& error) const {
  // A folder that is gone (a deleted take, a moved folder) is said in plain words: the reader's
  // own text names a file inside it and not the cause.
  std::error_code ec;
  if (fs::exists(folder, ec) || ec) return std::string("cannot replay: ") + error.what();
  fs::path normal = folder.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  if (normal.parent_path() == project_.TakesFolder().lexically_normal()) {
    return "Take " + normal.filename().string() +
           " is no longer in the project: choose another input";
  }
  return "The folder " + folder.string() + " is gone: choose another input";
}

std::unique_ptr<IInputHandler> MocapController::OpenReplay() {
  const fs::path folder = fs::path(*input_source_);
  std::unique_ptr<IInputHandler> handler;
  std::shared_ptr<const std::vector<CameraData>> cameras;
  input_error_.clear();
  try {
    // A take replays its recorded images when it has them, else its 2D keypoints.
    fs::path replay = folder;
    if (fs::exists(folder / "images" / "metadata.json")) {
      replay = folder / "images";
    } else if (fs::exists(folder / "keypoints2d" / "metadata.json")) {
      replay = folder / "keypoints2d";
    }
    if (IsKeypoints2DCache(replay)) {
      Keypoints2DRecording recording = LoadKeypoints2DCache(replay);
      cameras = std::make_shared<const std::vector<CameraData>>(recording.cameras);
      handler = std::make_unique<KeypointReplayer>(std::move(recording), true, true);
    } else {
      ImageRecording recording = ReadImagesMetadata(replay);
      cameras = std::make_shared<const std::vector<CameraData>>(recording.cameras);
      handler = std::make_unique<InputReplayer>(std::move(recording), true, true);
    }
  } catch (const std::exception& error) {
    // Logged once, by the Start that asked for the replay.
    input_error_ = ReplayError(folder, error);
    handler.reset();
  }
  camera_list_ = cameras ? cameras : std::make_shared<const std::vector<CameraData>>();
  return handler;
}

}  // namespace quorvel
