// Helpers of the capture controller's record-then-replay tests: recording a live take on the
// synthetic cameras, recording a take from a replay, and reading back what a take holds (its
// 2D keypoint lines, its live FBX keys) to compare with the studio's truth and between takes.
#pragma once

#include "capture/KeypointReplayer.h"
#include "capture/MocapController.h"
#include "support/CaptureProject.h"

#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvel::testing {

// What a live recording showed on the way.
struct LiveRecording {
  std::string take;          // the take's name
  bool saw_waiting = false;  // the request waited for "capturing" before the take opened
  // Per actor view label, the first served studio frame at which it was drawn lost.
  std::map<std::string, int> lost_from;
  // Frames published while the take recorded before the people began to walk.
  int standing_frames = 0;
};

// On held cameras: starts Mocap with the recording request on (images as asked); once the take
// holds `standing_s` seconds and `standing_frames` frames of the people standing, lets them
// walk; when the cameras serve studio frame `stop_frame` and `may_end` (when given) says the
// work the test awaits is there, ends the request and waits for the take to close. `during`
// runs at every poll once the people walk, with the frame served.
LiveRecording RecordLive(CaptureProject& setup,
                         int stop_frame,
                         bool images,
                         const std::function<void(int)>& during = {},
                         const std::function<bool()>& may_end = {});

// Starts Mocap on `source` with the request on (keypoints and animation) and records until the
// replay has played the source's frames once, then ends the request and stops the thread.
// Returns the new take's name.
std::string RecordReplay(CaptureProject& setup, const std::filesystem::path& source);

nlohmann::json ReadTakeJson(const std::filesystem::path& take);

// The take's 2D keypoint cache as a replay loads it.
Keypoints2DRecording ReadKeypointLines(const std::filesystem::path& take);

// Per key of a live FBX file, its time and every named joint's rotation (from the keyed XYZ
// Euler angles).
struct FbxKeys {
  std::vector<double> times_s;
  std::map<std::string, std::vector<Eigen::Quaterniond>> rotations;
};
FbxKeys ReadLiveFbx(const std::filesystem::path& file, const std::vector<std::string>& joints);

// The joint names of the built-in rig the test project's characters use.
std::vector<std::string> RigJointNames();

// Per detected body keypoint (the 23 whole-body keypoints the networks find) of every line,
// its distance in pixels from the studio's projection of the person it belongs to, in the
// frame the camera served at its time.
std::vector<double> KeypointErrorsPx(const CaptureProject& setup,
                                     const Keypoints2DRecording& lines);

double Median(std::vector<double> values);

}  // namespace quorvel::testing
