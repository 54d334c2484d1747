// The synthetic studio: calibrated cameras and people whose 3D keypoints come from real motion
// capture (the CMU clip 01_01 in Debian's assimp-testmodels, resampled to 30 fps), projected
// into every camera with pixel noise, outliers, missed detections and left/right swaps. Tests
// of triangulation, tracking, fitting, solving and calibration draw known-truth data from it.
//
// The clip has no fingers, eyes, ears, heels or small toes: those keypoints sit at fixed
// offsets in the frames of the head, hands and feet, and the fingers follow procedural poses.
// Each person walks a straight line across the room at constant speed while performing the
// clip. Everything is deterministic for a given seed; a frame can be drawn in any order.
//
//   SyntheticStudio studio = StudioBuilder()
//                                .Cameras(2)
//                                .Frames(90)
//                                .AddPerson({.start_m = {-1, 0}, .end_m = {1, 0}})
//                                .Noise({.pixel_sigma_px = 3.0})
//                                .Build();
//   StudioFrame frame = studio.Frame(10);
#pragma once

#include "pipeline/records/ReconstructedRecords.h"
#include "support/StudioCamera.h"
#include "support/StudioHands.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// Where the studio's motion clip is installed.
inline constexpr const char* kStudioClipPath = "/usr/share/assimp/models/BVH/01_01.bvh";

// One person of the studio.
struct StudioPerson {
  Eigen::Vector2d start_m{-1.0, 0.0};        // floor position at the first frame in the room
  Eigen::Vector2d end_m{1.0, 0.0};           // floor position at the last frame in the room
  double scale = 1.0;                        // body size relative to the captured subject
  int clip_frame = 1;                        // clip frame (120 fps) at the first frame in the room
  int enter_frame = 0;                       // first studio frame in the room
  int leave_frame = -1;                      // first studio frame out of the room; -1: never leaves
  double hand_phase = 0.0;                   // phase of the procedural finger motion, radians
  std::optional<HandPose> left_hand_pose{};  // a fixed pose instead of the procedural one
  std::optional<HandPose> right_hand_pose{};  // a fixed pose instead of the procedural one
  bool mirror_left_hand = false;              // give the left hand the handedness of a right hand
  bool mirror_right_hand = false;             // give the right hand the handedness of a left hand
  // Share of the person's frames, centred on the middle, in which the person glides from
  // start_m to end_m; before it the person stands at start_m, after it at end_m. 1 walks at
  // constant speed the whole time.
  double glide_fraction = 1.0;
  // Studio frames from entering in which the person stands still at start_m in clip frame
  // `clip_frame`; the walk and the clip then start from there.
  int still_frames = 0;
};

// What goes wrong between the truth and the detections. Probabilities are per keypoint unless
// said otherwise.
struct StudioNoise {
  double pixel_sigma_px = 0.0;       // Gaussian noise on every keypoint
  double outlier_probability = 0.0;  // moved far away, still with a high score
  double outlier_min_px = 40.0;      // outlier displacement range
  double outlier_max_px = 120.0;
  double dropout_probability = 0.0;           // a low score and a wrong position
  double missed_detection_probability = 0.0;  // per person and camera: no detection at all
  double swap_probability = 0.0;              // per detection: left and right exchanged
  bool shuffle_detections = false;            // random person order within each camera
};

// The true keypoints of one person in one frame, world metres.
struct PersonTruth {
  int person = 0;
  std::array<Eigen::Vector3d, 26> body;        // halpe26 order
  std::array<Eigen::Vector3d, 21> left_hand;   // 21-point hand order
  std::array<Eigen::Vector3d, 21> right_hand;  // 21-point hand order

  std::array<Keypoint3D, 26> BodySlots() const;
  Eigen::Vector3d Pelvis() const { return body[19]; }
};

// One person as one camera's detector reports it.
struct StudioDetection {
  int person = 0;                        // index of the true person
  bool swapped = false;                  // left and right exchanged
  std::vector<Keypoint2D> body;          // 26, halpe26 order
  HandKeypoints2D hands;                 // 21 per side
  std::array<bool, 26> body_outliers{};  // keypoints moved as outliers
};

struct StudioFrame {
  int index = 0;
  int64_t time_ms = 0;
  std::vector<PersonTruth> truth;                     // the people in the room
  std::vector<std::vector<StudioDetection>> cameras;  // per camera, the detections

  // Per camera, per detection, the 26 body keypoints.
  std::vector<std::vector<std::vector<Keypoint2D>>> BodyLists() const;
  // Per camera, per detection, the hands.
  std::vector<std::vector<HandKeypoints2D>> HandLists() const;
  // The truth of one person, or null when that person is not in the room. The pointer is into
  // this frame, so a frame that is about to go (the result of SyntheticStudio::Frame) cannot
  // be asked: SyntheticStudio::Truth gives a person's truth by value.
  const PersonTruth* Truth(int person) const&;
  const PersonTruth* Truth(int person) const&& = delete;
};

class SyntheticStudio {
 public:
  static constexpr double kFps = 30.0;

  const std::vector<StudioCamera>& Cameras() const { return cameras_; }
  int FrameCount() const { return frame_count_; }
  int PersonCount() const { return static_cast<int>(people_.size()); }
  static int64_t FrameTimeMs(int frame) { return static_cast<int64_t>(frame) * 1000 / 30; }

  // The person's truth in a frame; none while the person is out of the room.
  std::optional<PersonTruth> Truth(int person, int frame) const;
  // The frame with its truth and every camera's detections. Throws std::out_of_range for a
  // frame outside the studio's frames.
  StudioFrame Frame(int frame) const;

 private:
  friend class StudioBuilder;

  std::vector<StudioCamera> cameras_;
  std::vector<StudioPerson> people_;
  std::vector<std::vector<std::optional<PersonTruth>>> truth_;  // per person, per frame
  StudioNoise noise_;
  uint64_t seed_ = 1;
  int frame_count_ = 0;
};

class StudioBuilder {
 public:
  StudioBuilder& Cameras(int count);  // the fixed layout (2 to 4 cameras)
  StudioBuilder& Cameras(std::vector<StudioCamera> cameras);
  StudioBuilder& Frames(int count);
  StudioBuilder& AddPerson(const StudioPerson& person);
  StudioBuilder& Noise(const StudioNoise& noise);
  StudioBuilder& Seed(uint64_t seed);
  StudioBuilder& Clip(std::filesystem::path bvh_file);

  // Poses every person in every frame. Throws when the clip cannot be read.
  SyntheticStudio Build() const;

 private:
  std::vector<StudioCamera> cameras_ = StudioCameras(2);
  std::vector<StudioPerson> people_;
  StudioNoise noise_;
  uint64_t seed_ = 1;
  int frame_count_ = 60;
  std::filesystem::path clip_ = kStudioClipPath;
};

}  // namespace quorvel::testing
