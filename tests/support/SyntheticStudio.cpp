/*
 * Simulates people walking through a room and what a set of cameras would detect of them.
 * StudioBuilder::Build poses each person from a motion clip for every frame of their stay, lifts
 * them onto the floor and stores the result as the studio's truth. SyntheticStudio::Frame then
 * only reads that truth, projects it into each camera and adds noise through an Observer. Truth is
 * computed once and is free of randomness; all random draws happen in Frame, from a generator
 * seeded with the studio seed and the frame number.
 */
#include "support/SyntheticStudio.h"

#include "support/BvhMotion.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>

namespace quorvel::testing {
namespace {

// The CMU clips are in units of (1 / 0.45) inch.
constexpr double kClipUnitM = 0.0254 / 0.45;
constexpr int kClipFramesPerStudioFrame = 4;  // 120 fps to 30 fps

// Keypoints that the clip lacks, in metres in the frame of a joint at rest (+X the subject's
// left, +Y up, +Z forward). Right-side offsets mirror the left ones in X.
const Eigen::Vector3d kNoseInHead(0.0, 0.005, 0.105);
const Eigen::Vector3d kLeftEyeInHead(0.032, 0.035, 0.085);
const Eigen::Vector3d kLeftEarInHead(0.075, 0.01, -0.01);
const Eigen::Vector3d kLeftBigToeInToe(-0.015, -0.012, 0.065);
const Eigen::Vector3d kLeftSmallToeInToe(0.035, -0.012, 0.035);
const Eigen::Vector3d kLeftHeelInAnkle(0.0, -0.065, -0.055);

Eigen::Vector3d MirrorX(Eigen::Vector3d v) {
  v.x() = -v.x();
  return v;
}

// Parses each clip once per process and shares it between studios. The lock is held during
// loading, so a second thread asking for the same path waits and then finds the entry. A load that
// throws leaves nothing in the cache, and the next call tries again.
std::shared_ptr<const BvhMotion> LoadClip(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::shared_ptr<const BvhMotion>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = cache.find(path);
  if (found != cache.end()) return found->second;
  auto clip = std::make_shared<const BvhMotion>(BvhMotion::Load(path));
  cache.emplace(path, clip);
  return clip;
}

// Clip frame for a step count from the start, running back and forth over frames 1 to N-1
// (frame 0 of the CMU clips is a reference pose, not motion).
int PingPong(int frame, int count) {
  // With 5 frames the span is 3 and the period 6: steps 1 to 7 give frames 1, 2, 3, 4, 3, 2, 1.
  // Neither turning point is repeated, so the motion does not stall there.
  const int span = count - 2;
  // Clips too short to swing: two frames give frame 1, a single frame gives frame 0.
  if (span <= 0) return std::min(1, count - 1);
  const int period = 2 * span;
  int phase = (frame - 1) % period;
  // The remainder of a negative number is negative or zero in C++, so steps below 1 are brought
  // back into the period; step 0 of a 5-frame clip gives phase 5 and thus frame 2.
  if (phase < 0) phase += period;
  return 1 + (phase <= span ? phase : period - phase);
}

// Joint numbers of the clip, looked up by name once per Build instead of once per frame.
// PosePerson uses them directly as indices into the clip's transforms, so the clip must have all
// of these joints.
struct ClipJoints {
  int hips, neck, head, head_end;
  int left_up_leg, left_leg, left_foot, left_toe;
  int right_up_leg, right_leg, right_foot, right_toe;
  int left_arm, left_fore_arm, left_hand;
  int right_arm, right_fore_arm, right_hand;

  explicit ClipJoints(const BvhMotion& clip)
      : hips(clip.JointIndex("Hips")),
        neck(clip.JointIndex("Neck")),
        head(clip.JointIndex("Head")),
        head_end(clip.JointIndex("Head_end")),
        left_up_leg(clip.JointIndex("LeftUpLeg")),
        left_leg(clip.JointIndex("LeftLeg")),
        left_foot(clip.JointIndex("LeftFoot")),
        left_toe(clip.JointIndex("LeftToeBase")),
        right_up_leg(clip.JointIndex("RightUpLeg")),
        right_leg(clip.JointIndex("RightLeg")),
        right_foot(clip.JointIndex("RightFoot")),
        right_toe(clip.JointIndex("RightToeBase")),
        left_arm(clip.JointIndex("LeftArm")),
        left_fore_arm(clip.JointIndex("LeftForeArm")),
        left_hand(clip.JointIndex("LeftHand")),
        right_arm(clip.JointIndex("RightArm")),
        right_fore_arm(clip.JointIndex("RightForeArm")),
        right_hand(clip.JointIndex("RightHand")) {}
};

// Poses one person in one frame, before the floor shift.
PersonTruth PosePerson(const BvhMotion& clip,
                       const ClipJoints& joints,
                       const StudioPerson& person,
                       int person_index,
                       int frame,
                       int last_frame) {
  // A person holding still keeps the first clip frame and the start position.
  const int still = std::max(person.still_frames, 0);
  // Studio frames of motion so far. Entering at 10 with 5 still frames, frame 17 gives step 2,
  // which moves the clip on by 8 frames; up to frame 15 the step stays 0.
  const int step = std::max(frame - person.enter_frame - still, 0);
  const int clip_frame =
      PingPong(person.clip_frame + kClipFramesPerStudioFrame * step, clip.FrameCount());
  const std::vector<Eigen::Isometry3d> global = clip.GlobalTransforms(clip_frame);

  // Clip space (Y up, units) to the room (Z up, metres): drop the clip's own horizontal
  // travel, turn the subject's rest facing (+Z) towards the walking direction, then put the
  // hips on the walked line.
  const Eigen::Vector3d root = global[joints.hips].translation();
  const Eigen::Vector3d root_horizontal(root.x(), 0.0, root.z());
  const Eigen::Vector2d direction = person.end_m - person.start_m;
  // The axis change below leaves the subject facing -Y, which lies at -90 degrees, so the turn is
  // the walking angle plus 90: a walk along +X needs a quarter turn. Without any distance to walk
  // there is no direction, and the subject keeps facing -Y.
  const double heading =
      direction.norm() > 0.0 ? std::atan2(direction.y(), direction.x()) + EIGEN_PI / 2 : 0.0;
  Eigen::Matrix3d y_up_to_z_up;
  // Row by row: X stays, the clip's Y becomes Z and its Z becomes -Y. This is a pure rotation, so
  // left and right are not exchanged.
  y_up_to_z_up << 1, 0, 0, 0, 0, -1, 0, 1, 0;
  const Eigen::Matrix3d to_room =
      Eigen::AngleAxisd(heading, Eigen::Vector3d::UnitZ()).toRotationMatrix() * y_up_to_z_up;
  // Share of the way covered, reaching 1 on the person's last frame. Entering at 0 with 10 still
  // frames and a last frame of 60, frame 35 gives 25 / 50 = 0.5. When the stay ends before any
  // motion the share is 0, which also avoids dividing by zero.
  double walked = last_frame > person.enter_frame + still
                      ? static_cast<double>(step) / (last_frame - person.enter_frame - still)
                      : 0.0;
  // Squeezes the travel into the middle part of the walk while the clip plays on. With a fraction
  // of 0.5 the person stays at the start until 0.25, is halfway at 0.5 and has arrived at 0.75.
  // The tiny lower bound keeps the division valid for a fraction of zero and turns the travel into
  // a jump at the midpoint.
  if (person.glide_fraction < 1.0) {
    const double glide = std::max(person.glide_fraction, 1e-9);
    walked = std::clamp((walked - 0.5 * (1.0 - glide)) / glide, 0.0, 1.0);
  }
  const Eigen::Vector2d floor_position = person.start_m + walked * direction;
  const Eigen::Vector3d placement(floor_position.x(), floor_position.y(), 0.0);
  const double metres = kClipUnitM * person.scale;
  // Only the horizontal part of the hips is subtracted, so their height and bobbing survive. The
  // explicit return type makes Eigen evaluate the result here; a deduced one would return an
  // expression that refers to temporaries already gone.
  auto room = [&](const Eigen::Vector3d& clip_point) -> Eigen::Vector3d {
    return to_room * (metres * (clip_point - root_horizontal)) + placement;
  };
  auto joint = [&](int j) { return room(global[j].translation()); };
  // A point given in metres in a joint's rest frame.
  auto attached = [&](int j, const Eigen::Vector3d& offset_m) {
    // Divides by the plain clip unit, not by `metres`, so the person's scale still applies in
    // room(): at scale 1.1 an offset of 0.105 m becomes 0.1155 m.
    return room(global[j] * (offset_m / kClipUnitM));
  };

  PersonTruth truth;
  truth.person = person_index;
  std::array<Eigen::Vector3d, 26>& b = truth.body;
  // The slots follow the halpe26 order that kBodyMirrorPairs relies on, so a change of order here
  // must be made there too.
  b[0] = attached(joints.head, kNoseInHead);
  b[1] = attached(joints.head, kLeftEyeInHead);
  b[2] = attached(joints.head, MirrorX(kLeftEyeInHead));
  b[3] = attached(joints.head, kLeftEarInHead);
  b[4] = attached(joints.head, MirrorX(kLeftEarInHead));
  b[5] = joint(joints.left_arm);
  b[6] = joint(joints.right_arm);
  b[7] = joint(joints.left_fore_arm);
  b[8] = joint(joints.right_fore_arm);
  b[9] = joint(joints.left_hand);
  b[10] = joint(joints.right_hand);
  b[11] = joint(joints.left_up_leg);
  b[12] = joint(joints.right_up_leg);
  b[13] = joint(joints.left_leg);
  b[14] = joint(joints.right_leg);
  b[15] = joint(joints.left_foot);
  b[16] = joint(joints.right_foot);
  b[17] = joint(joints.head_end);
  b[18] = joint(joints.neck);
  // The hip centre has no clip joint of its own here; it is the midpoint of slots 11 and 12, which
  // must be filled before it.
  b[19] = 0.5 * (b[11] + b[12]);
  b[20] = attached(joints.left_toe, kLeftBigToeInToe);
  b[21] = attached(joints.right_toe, MirrorX(kLeftBigToeInToe));
  b[22] = attached(joints.left_toe, kLeftSmallToeInToe);
  b[23] = attached(joints.right_toe, MirrorX(kLeftSmallToeInToe));
  b[24] = attached(joints.left_foot, kLeftHeelInAnkle);
  b[25] = attached(joints.right_foot, MirrorX(kLeftHeelInAnkle));

  const double time_s = frame / SyntheticStudio::kFps;
  auto hand = [&](bool left, const std::optional<HandPose>& fixed, bool mirrored, int j) {
    // Swings between 0 and 1 every 2.5 seconds, with the right hand one radian ahead so that the
    // two differ: at time 0 and phase 0 the left curl is 0.5 and the right about 0.92. It runs on
    // studio time rather than on steps, so the fingers of a person holding still keep moving.
    const double curl =
        0.5 + 0.5 * std::sin(2.0 * EIGEN_PI * 0.4 * time_s + person.hand_phase + (left ? 0 : 1));
    const HandPose pose = fixed ? *fixed : CurledHand(curl);
    // Made at scale 1.0 because attached() brings in the person's scale; another factor here would
    // count it twice.
    const std::array<Eigen::Vector3d, 21> local = HandKeypoints(left, pose, 1.0, mirrored);
    std::array<Eigen::Vector3d, 21> world;
    for (int i = 0; i < 21; ++i) world[i] = attached(j, local[i]);
    return world;
  };
  truth.left_hand = hand(true, person.left_hand_pose, person.mirror_left_hand, joints.left_hand);
  truth.right_hand =
      hand(false, person.right_hand_pose, person.mirror_right_hand, joints.right_hand);
  return truth;
}

// Left/right partners in the halpe26 order.
constexpr std::pair<int, int> kBodyMirrorPairs[] = {{1, 2},
                                                    {3, 4},
                                                    {5, 6},
                                                    {7, 8},
                                                    {9, 10},
                                                    {11, 12},
                                                    {13, 14},
                                                    {15, 16},
                                                    {20, 21},
                                                    {22, 23},
                                                    {24, 25}};

// Draws the noise for one frame. It keeps references to the noise settings and to the caller's
// generator, so both must outlive it, and its draws and the caller's own shuffle advance the same
// sequence. Adding, removing or reordering a draw therefore changes the noise that comes after it
// in the frame.
class Observer {
 public:
  Observer(const StudioNoise& noise, std::mt19937_64& rng) : noise_(noise), rng_(rng) {}

  // A probability of zero uses up no random number, so switching a kind of noise on shifts the
  // draws that follow.
  bool Chance(double probability) {
    return probability > 0.0 &&
           std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < probability;
  }

  // The detector's view of one world point; `outlier` tells whether it was moved far.
  Keypoint2D Observe(const StudioCamera& camera, const Eigen::Vector3d& world, bool* outlier) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const std::optional<Eigen::Vector2d> projected = camera.Project(world);
    // A point without a projection still yields a keypoint, placed at the image centre before
    // noise; only its low score sets it apart.
    Eigen::Vector2d pixel =
        projected.value_or(Eigen::Vector2d(camera.width_px / 2.0, camera.height_px / 2.0));
    double score = 0.7 + 0.27 * unit(rng_);
    // Points in the image score 0.7 to 0.97, the others 0.02 to 0.22. Points that project outside
    // the image keep their true pixel.
    if (!projected || !camera.InImage(*projected)) score = 0.02 + 0.2 * unit(rng_);
    pixel += noise_.pixel_sigma_px * Eigen::Vector2d(gauss(rng_), gauss(rng_));
    *outlier = false;
    // A dropout lowers the score to between 0.05 and 0.3 and blurs the position; an outlier is
    // moved in a random direction but keeps its score, so a confident keypoint can be far off. One
    // point cannot be both.
    if (Chance(noise_.dropout_probability)) {
      score = 0.05 + 0.25 * unit(rng_);
      pixel += 20.0 * Eigen::Vector2d(gauss(rng_), gauss(rng_));
    } else if (Chance(noise_.outlier_probability)) {
      const double angle = 2.0 * EIGEN_PI * unit(rng_);
      const double distance =
          noise_.outlier_min_px + (noise_.outlier_max_px - noise_.outlier_min_px) * unit(rng_);
      pixel += distance * Eigen::Vector2d(std::cos(angle), std::sin(angle));
      *outlier = true;
    }
    return {
        static_cast<float>(pixel.x()), static_cast<float>(pixel.y()), static_cast<float>(score)};
  }

  std::vector<Keypoint2D> ObserveHand(const StudioCamera& camera,
                                      const std::array<Eigen::Vector3d, 21>& hand) {
    std::vector<Keypoint2D> keypoints(21);
    bool outlier = false;
    // Outlier flags are recorded for body keypoints only; those of the hands are dropped here.
    for (int i = 0; i < 21; ++i) keypoints[i] = Observe(camera, hand[i], &outlier);
    return keypoints;
  }

 private:
  const StudioNoise& noise_;
  std::mt19937_64& rng_;
};

}  // namespace

// Truth has no gaps, so each slot is flagged as present.
std::array<Keypoint3D, 26> PersonTruth::BodySlots() const {
  std::array<Keypoint3D, 26> slots;
  for (int i = 0; i < 26; ++i) slots[i] = {body[i].x(), body[i].y(), body[i].z(), true};
  return slots;
}

// Indexed by camera, then by detection, in the same order as HandLists, so equal indices in the
// two belong to the same detection.
std::vector<std::vector<std::vector<Keypoint2D>>> StudioFrame::BodyLists() const {
  std::vector<std::vector<std::vector<Keypoint2D>>> lists(cameras.size());
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    for (const StudioDetection& detection : cameras[c]) lists[c].push_back(detection.body);
  }
  return lists;
}

std::vector<std::vector<HandKeypoints2D>> StudioFrame::HandLists() const {
  std::vector<std::vector<HandKeypoints2D>> lists(cameras.size());
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    for (const StudioDetection& detection : cameras[c]) lists[c].push_back(detection.hands);
  }
  return lists;
}

// Searches by person number because absent people are left out of `truth`, so a position in it is
// not a person number. The pointer refers into this frame and is valid only as long as its truth
// list is; null means the person is not in the frame.
const PersonTruth* StudioFrame::Truth(int person) const& {
  for (const PersonTruth& t : truth) {
    if (t.person == person) return &t;
  }
  return nullptr;
}

// A bad person or frame number throws, while an empty result means that the person is not in the
// room in that frame.
std::optional<PersonTruth> SyntheticStudio::Truth(int person, int frame) const {
  if (person < 0 || person >= PersonCount() || frame < 0 || frame >= frame_count_) {
    throw std::out_of_range("no such studio person or frame");
  }
  return truth_[person][frame];
}

StudioFrame SyntheticStudio::Frame(int frame) const {
  if (frame < 0 || frame >= frame_count_) {
    throw std::out_of_range("studio frame out of range: " + std::to_string(frame));
  }
  // Each frame draws from its own stream, so frames can be asked for in any order.
  std::seed_seq seq{seed_, static_cast<uint64_t>(frame)};
  std::mt19937_64 rng(seq);
  Observer observer(noise_, rng);

  StudioFrame result;
  result.index = frame;
  result.time_ms = FrameTimeMs(frame);
  for (int p = 0; p < PersonCount(); ++p) {
    if (truth_[p][frame]) result.truth.push_back(*truth_[p][frame]);
  }
  result.cameras.resize(cameras_.size());
  for (std::size_t c = 0; c < cameras_.size(); ++c) {
    const StudioCamera& camera = cameras_[c];
    for (const PersonTruth& truth : result.truth) {
      // The chance is drawn per person and camera, so someone missed by one camera can still be
      // seen by another.
      if (observer.Chance(noise_.missed_detection_probability)) continue;
      StudioDetection detection;
      detection.person = truth.person;
      detection.body.resize(26);
      for (int i = 0; i < 26; ++i) {
        detection.body[i] = observer.Observe(camera, truth.body[i], &detection.body_outliers[i]);
      }
      detection.hands.left = observer.ObserveHand(camera, truth.left_hand);
      detection.hands.right = observer.ObserveHand(camera, truth.right_hand);
      // Exchanges the labels of the whole detection, hands included. The outlier flags move along
      // with their keypoints, and the frame's truth stays as it was.
      if (observer.Chance(noise_.swap_probability)) {
        detection.swapped = true;
        for (const auto& [l, r] : kBodyMirrorPairs) {
          std::swap(detection.body[l], detection.body[r]);
          std::swap(detection.body_outliers[l], detection.body_outliers[r]);
        }
        std::swap(detection.hands.left, detection.hands.right);
      }
      result.cameras[c].push_back(std::move(detection));
    }
    // Keeps the place in the list from giving away who is who; `person` in each detection still
    // tells.
    if (noise_.shuffle_detections)
      std::shuffle(result.cameras[c].begin(), result.cameras[c].end(), rng);
  }
  return result;
}

StudioBuilder& StudioBuilder::Cameras(int count) {
  cameras_ = StudioCameras(count);
  return *this;
}

StudioBuilder& StudioBuilder::Cameras(std::vector<StudioCamera> cameras) {
  cameras_ = std::move(cameras);
  return *this;
}

StudioBuilder& StudioBuilder::Frames(int count) {
  if (count < 1) throw std::invalid_argument("a studio needs at least one frame");
  frame_count_ = count;
  return *this;
}

// People are numbered from 0 in the order they are added; that number is used by Truth and by the
// detections.
StudioBuilder& StudioBuilder::AddPerson(const StudioPerson& person) {
  people_.push_back(person);
  return *this;
}

StudioBuilder& StudioBuilder::Noise(const StudioNoise& noise) {
  noise_ = noise;
  return *this;
}

StudioBuilder& StudioBuilder::Seed(uint64_t seed) {
  seed_ = seed;
  return *this;
}

// Keeps just the path; the clip is read in Build, and only when there are people.
StudioBuilder& StudioBuilder::Clip(std::filesystem::path bvh_file) {
  clip_ = std::move(bvh_file);
  return *this;
}

SyntheticStudio StudioBuilder::Build() const {
  SyntheticStudio studio;
  studio.cameras_ = cameras_;
  studio.people_ = people_;
  studio.noise_ = noise_;
  studio.seed_ = seed_;
  studio.frame_count_ = frame_count_;
  if (people_.empty()) return studio;

  const std::shared_ptr<const BvhMotion> clip = LoadClip(clip_);
  const ClipJoints joints(*clip);
  for (int p = 0; p < static_cast<int>(people_.size()); ++p) {
    const StudioPerson& person = people_[p];
    // The leave frame is exclusive and a negative one means staying to the end. The last visible
    // frame, leave - 1, goes to PosePerson as the end of the walk.
    const int leave =
        person.leave_frame < 0 ? frame_count_ : std::min(person.leave_frame, frame_count_);
    std::vector<std::optional<PersonTruth>> frames(frame_count_);
    double lowest_m = std::numeric_limits<double>::infinity();
    // Someone with a negative enter frame is already under way at frame 0: entering at -10 without
    // still frames starts at step 10. Frames outside the stay keep an empty value.
    for (int f = std::max(0, person.enter_frame); f < leave; ++f) {
      frames[f] = PosePerson(*clip, joints, person, p, f, leave - 1);
      for (const Eigen::Vector3d& k : frames[f]->body) lowest_m = std::min(lowest_m, k.z());
    }
    // Stand the person on the floor: the lowest body keypoint of the walk touches z = 0.
    for (std::optional<PersonTruth>& truth : frames) {
      if (!truth) continue;
      // One lift serves the whole stay, so the rise and fall between frames is kept. If the person
      // is never visible, the lowest height is still infinite, but then no frame gets this far.
      const Eigen::Vector3d lift(0.0, 0.0, -lowest_m);
      for (Eigen::Vector3d& k : truth->body) k += lift;
      for (Eigen::Vector3d& k : truth->left_hand) k += lift;
      for (Eigen::Vector3d& k : truth->right_hand) k += lift;
    }
    // Added even when all frames are empty, so that truth_ stays indexed by person number.
    studio.truth_.push_back(std::move(frames));
  }
  return studio;
}

}  // namespace quorvel::testing
