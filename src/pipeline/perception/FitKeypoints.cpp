/*
 * Turns a folder of cached 2D keypoints into fitted 3D trajectories of one actor. Triangulation
 * supplies the starting positions and frame times, then a world correction moves body, hands and
 * cameras together. The body is fitted once without detected contacts and again for each contact
 * round, using the contacts found in the previous fit. Hands come after the last body fit because
 * their job takes its positions. A refused progress report ends the run with OfflineCancelled, so
 * no partial result is returned.
 */
#include "pipeline/perception/FitKeypoints.h"

#include "core/OfflineCancelled.h"
#include "core/ParallelFor.h"
#include "pipeline/perception/CameraPose.h"
#include "pipeline/perception/FitPassProgress.h"
#include "pipeline/perception/HandChecks.h"
#include "pipeline/perception/HandFitJob.h"
#include "pipeline/perception/TwoViewTriangulator.h"
#include "pipeline/solve/FootContacts.h"
#include "skeleton/BonePairTable.h"
#include "takes/Keypoints2DCacheReader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {
namespace {

using BonePairs = std::vector<std::pair<std::size_t, std::size_t>>;
using Positions = std::vector<std::vector<Keypoint3D>>;

// Each body slot's left/right partner in the halpe26 order.
constexpr std::array<std::size_t, kBodyKeypointCount> kMirror = {
    0, 2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15, 17, 18, 19, 21, 20, 23, 22, 25, 24};

}  // namespace

// Only the reprojection limit follows the options; the rest is fixed for offline use. FitKeypoints
// hands the same settings to triangulation, the hand job and the final hand merge, so changing a
// limit here reaches each of them.
ReconstructionConfig OfflineReconstructionSettings(const KeypointFitOptions& options) {
  ReconstructionConfig settings;
  settings.max_reprojection_error_mrad = options.max_reprojection_error_mrad;
  settings.recover_from_single_view = true;
  settings.max_recovered_frames = 15;
  settings.max_recovery_jump_m = 0.3;
  settings.max_hand_span_m = 0.25;
  settings.max_hand_wrist_gap_m = 0.15;
  settings.max_finger_flexion_pip_deg = 150.0;
  settings.max_finger_flexion_dip_deg = 120.0;
  settings.max_finger_hyperextension_deg = 45.0;
  settings.max_thumb_bend_deg = 110.0;
  settings.min_hand_chirality = 0.05;
  return settings;
}

namespace {

Keypoint3D Corrected(const WorldCorrection& correction, const Keypoint3D& slot) {
  // An invalid slot passes through untouched, so the correction never makes one valid.
  if (!slot.valid) return slot;
  const Eigen::Vector3d p = correction.Apply(Eigen::Vector3d(slot.x, slot.y, slot.z));
  return {p.x(), p.y(), p.z(), true};
}

// The body's 25 bones, then the shoulder and hip widths.
BonePairs BodyBones() {
  BonePairs bones;
  for (const BonePair& pair : BonePairTable()) {
    bones.emplace_back(static_cast<std::size_t>(pair.parent), static_cast<std::size_t>(pair.child));
  }
  // The widths follow the table's bones. This order matters because SymmetricBones refers to bones
  // by index and the result publishes the same list beside the fitted lengths.
  bones.emplace_back(kLeftShoulder, kRightShoulder);
  bones.emplace_back(kLeftHip, kRightHip);
  return bones;
}

// Pairs (i, j), i < j, of bones that mirror each other, so that left and right keep one length.
BonePairs SymmetricBones(const BonePairs& bones) {
  BonePairs symmetric;
  for (std::size_t i = 0; i < bones.size(); ++i) {
    // With the mirror table, bone (5, 7) becomes (6, 8). The reversed form also finds a partner
    // whose two ends are listed the other way round.
    const std::pair<std::size_t, std::size_t> mirrored(kMirror[bones[i].first],
                                                       kMirror[bones[i].second]);
    const std::pair<std::size_t, std::size_t> reversed(mirrored.second, mirrored.first);
    for (std::size_t j = i + 1; j < bones.size(); ++j) {
      // Starting j after i lists each pair once. A midline bone or a width is its own mirror, and
      // the last test keeps a repeated entry of such a bone from being paired with its twin.
      if ((bones[j] == mirrored || bones[j] == reversed) && bones[j] != bones[i]) {
        symmetric.emplace_back(i, j);
      }
    }
  }
  return symmetric;
}

double AccelerationSigma(const KeypointFitOptions& options, std::size_t k) {
  switch (k) {
    case kNose:
    case kLeftEye:
    case kRightEye:
    case kLeftEar:
    case kRightEar:
    case kHead:
      return options.acc_head;
    case kLeftElbow:
    case kRightElbow:
    case kLeftKnee:
    case kRightKnee:
      return options.acc_limb;
    case kLeftWrist:
    case kRightWrist:
    case kLeftAnkle:
    case kRightAnkle:
      return options.acc_extremity;
    default:
      // Relies on the foot keypoints being the last slots of the body order: everything from the
      // left big toe on counts as an extremity, and whatever is left over counts as torso.
      return k >= kLeftBigToe ? options.acc_extremity : options.acc_torso;
  }
}

// Face keypoints are less sure than joints, feet even less.
double PixelSigmaFactor(std::size_t k) {
  // Works by slot order, not by name, so the head keypoint, which lies after the ears, gets 1.0
  // even though AccelerationSigma groups it with the face.
  if (k <= kRightEar) return 1.5;
  if (k >= kLeftBigToe) return 2.0;
  return 1.0;
}

}  // namespace

// Fills in the parts of the problem that do not depend on the recording. The two sigma lists are
// indexed by keypoint and are cleared first, so a repeated call replaces them instead of
// appending. The symmetric pairs are indices into body.bones and must be rebuilt whenever that
// list changes.
void AddBodyFitTerms(const KeypointFitOptions& options,
                     double acceleration_scale,
                     TrajectoryFitter::Problem& body) {
  body.bones = BodyBones();
  body.symmetric_bones = SymmetricBones(body.bones);
  body.acc_sigma.clear();
  body.pixel_sigma_scale.clear();
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    body.acc_sigma.push_back(AccelerationSigma(options, k) * acceleration_scale);
    body.pixel_sigma_scale.push_back(PixelSigmaFactor(k));
  }
  body.floor_keypoints = {
      kLeftBigToe, kRightBigToe, kLeftSmallToe, kRightSmallToe, kLeftHeel, kRightHeel};
}

namespace {

// Per site keypoint a contact term whose weights are the site's contact probabilities, an
// unknown one counting as no contact.
std::vector<TrajectoryFitter::ContactTerm> ContactTerms(const std::vector<ContactSite>& sites,
                                                        const std::vector<ContactTrack>& tracks) {
  std::vector<TrajectoryFitter::ContactTerm> terms;
  // Sites and tracks correspond by index; the shorter list ends the loop.
  for (std::size_t s = 0; s < sites.size() && s < tracks.size(); ++s) {
    for (std::uint64_t keypoint : sites[s].keypoints) {
      TrajectoryFitter::ContactTerm term;
      term.keypoint = static_cast<std::size_t>(keypoint);
      // Every keypoint of a site gets the same weights, one per probability: {0.2, NaN, 0.9}
      // becomes {0.2, 0, 0.9}. A NaN weight would otherwise carry into any sum it enters.
      for (double p : tracks[s].probabilities) term.weights.push_back(std::isnan(p) ? 0.0 : p);
      terms.push_back(std::move(term));
    }
  }
  return terms;
}

// Pass 0 is the fit before any contact round, and the rounds count from 1.
TrajectoryFitter::Result FitBody(const TrajectoryFitter& fitter,
                                 const TrajectoryFitter::Problem& body,
                                 std::int32_t pass,
                                 const KeypointFitProgress& progress,
                                 const std::int32_t& passes) {
  TrajectoryFitter::Result result = fitter.Fit(body, FitPassProgress(pass, progress, passes));
  // The pass progress throws rather than answering false; a fit that still stopped early was
  // cancelled all the same.
  if (result.cancelled) throw OfflineCancelled();
  return result;
}

// An absent callback counts as consent; only an answer of false cancels.
void Report(const KeypointFitProgress& progress, std::string_view stage, double fraction) {
  if (progress && !progress(stage, fraction)) throw OfflineCancelled();
}

}  // namespace

// Overwrites one side of each frame's first hand record with the fitted slots, then checks the
// outcome again, because fitting can move a hand that was plausible before into an implausible
// shape. The other side of the record is left as it was. Frame and slot counts must match, since
// both lists are walked by the same index.
void MergeFittedHand(bool left,
                     const std::vector<std::vector<Keypoint3D>>& fitted,
                     const ReconstructionConfig& settings,
                     std::vector<std::vector<ReconstructedHands>>& hands,
                     nlohmann::json& gate) {
  if (fitted.size() != hands.size()) {
    throw std::invalid_argument("hand merge: " + std::to_string(fitted.size()) +
                                " fitted frames for " + std::to_string(hands.size()) + " frames");
  }
  std::uint64_t mirrored = 0;
  std::uint64_t fingers = 0;
  const FingerLimits limits = FingerLimitsOf(settings);
  for (std::size_t f = 0; f < hands.size(); ++f) {
    if (fitted[f].size() != kHandKeypointCount) {
      throw std::invalid_argument("hand merge: frame " + std::to_string(f) + " has " +
                                  std::to_string(fitted[f].size()) + " hand slots");
    }
    // Edits a copy, so a frame without a record gains one only if a usable hand comes out.
    ReconstructedHands record = hands[f].empty() ? ReconstructedHands{} : hands[f].front();
    const std::span<Keypoint3D, kHandKeypointCount> side = record.Side(left);
    bool any = false;
    for (std::size_t i = 0; i < kHandKeypointCount; ++i) {
      const Keypoint3D& slot = fitted[f][i];
      // The fit alone decides validity. A slot it left invalid keeps its earlier coordinates but
      // loses its flag, even if triangulation had found it.
      if (slot.valid) side[i] = slot;
      side[i].valid = slot.valid;
      any = any || slot.valid;
    }
    if (any) {
      // Chirality is judged before the finger angles, and a mirrored hand is dropped whole.
      // Clearing any then stops a frame that had no record from receiving one for this rejected
      // hand.
      if (!IsPlausibleChirality(HandChirality(side), left, settings.min_hand_chirality)) {
        for (Keypoint3D& slot : side) slot.valid = false;
        ++mirrored;
        any = false;
      } else {
        fingers += static_cast<std::uint64_t>(CheckFingerAngles(side, limits, left));
      }
    }
    // An existing record is written back even when nothing on this side survived; otherwise the
    // slots from before the fit would still be marked valid.
    if (!hands[f].empty()) {
      hands[f].front() = record;
    } else if (any) {
      hands[f].push_back(record);
    }
  }
  gate["mirrored_after_fit"] = mirrored;
  gate["fingers_after_fit"] = fingers;
}

// Builds K * [R^T | -R^T * t], because the stored rotation turns camera directions into world
// directions and t is the camera centre. With K and R as identity and t = (0, 0, -2), the last
// column is (0, 0, 2), so the world origin lies at depth 2.
Eigen::Matrix<double, 3, 4> CameraProjection(const CameraData& camera) {
  const CameraPose pose = ReadCameraPose(camera);
  Eigen::Matrix3d k;
  Eigen::Matrix3d r;
  Eigen::Vector3d t;
  for (int i = 0; i < 3; ++i) {
    t[i] = pose.t[i];
    for (int j = 0; j < 3; ++j) {
      k(i, j) = pose.k(i, j);
      r(i, j) = pose.r(i, j);
    }
  }
  Eigen::Matrix<double, 3, 4> p;
  p.leftCols<3>() = k * r.transpose();
  p.col(3) = -k * r.transpose() * t;
  return p;
}

// Any resolution value other than 1 or 2 gives 1280 by 720. Rotations 1 and 3 swap the sides, so
// resolution 1 with rotation 3 gives 360 by 640.
ImageSizePx CameraImageSize(const CameraData& camera) {
  ImageSizePx size{1280.0, 720.0};
  switch (static_cast<int>(camera.resolution)) {
    case 1:
      size = {640.0, 360.0};
      break;
    case 2:
      size = {320.0, 180.0};
      break;
    default:
      break;
  }
  const int rotation = static_cast<int>(camera.rotation);
  if (rotation == 1 || rotation == 3) std::swap(size.width, size.height);
  return size;
}

// The centre goes through the same Apply as the keypoints, while the camera's directions take only
// the rotation. Correcting points without cameras, or the reverse, would leave the projections out
// of line with the observed pixels. The intrinsics are not touched.
void CorrectCamera(const WorldCorrection& correction, CameraData& camera) {
  const CameraPose pose = ReadCameraPose(camera);
  Eigen::Matrix3d r;
  Eigen::Vector3d t;
  for (int i = 0; i < 3; ++i) {
    t[i] = pose.t[i];
    for (int j = 0; j < 3; ++j) r(i, j) = pose.r(i, j);
  }
  const Eigen::Matrix3d corrected_r = correction.rotation * r;
  const Eigen::Vector3d corrected_t = correction.Apply(t);
  // New matrices, so that no other copy of the camera shares them.
  camera.extrinsics.R = cv::Mat(3, 3, CV_64F);
  camera.extrinsics.t = cv::Mat(3, 1, CV_64F);
  for (int i = 0; i < 3; ++i) {
    camera.extrinsics.t.at<double>(i) = corrected_t[i];
    for (int j = 0; j < 3; ++j) camera.extrinsics.R.at<double>(i, j) = corrected_r(i, j);
  }
}

// Throws std::runtime_error for fewer than two cameras or a recording without frames, and
// OfflineCancelled when progress answers false.
Keypoints3D FitKeypoints(const std::filesystem::path& cache_folder,
                         const KeypointFitOptions& options,
                         const KeypointFitProgress& progress) {
  // Input and world frame.
  const Keypoints2DCacheReader reader(cache_folder);
  const std::vector<CameraData>& cameras = reader.Cameras();
  if (cameras.size() < 2) throw std::runtime_error("need at least 2 cameras");
  const ReconstructionConfig settings = OfflineReconstructionSettings(options);
  TrajectoryFitter::Problem body_template;
  body_template.keypoint_count = kBodyKeypointCount;
  std::vector<ImageSizePx> image_sizes;
  for (const CameraData& camera : cameras) {
    body_template.cameras.push_back(CameraProjection(camera));
    image_sizes.push_back(CameraImageSize(camera));
  }
  // Held at 1 or more so that a fraction of it stays defined when the reader counts no frames.
  const double total_frames = std::max<double>(1.0, static_cast<double>(reader.FrameCount()));

  // Both possible calls run before any camera is corrected, so the chosen actor and the one used
  // for the correction are triangulated in the same world frame.
  auto triangulate = [&](std::int32_t actor) {
    return TriangulateActor(cache_folder,
                            body_template,
                            settings,
                            progress,
                            total_frames,
                            cameras,
                            image_sizes,
                            options,
                            actor);
  };
  KeypointFitInput input = triangulate(options.actor);
  // A recording stopped before its first frame leaves an empty file: there is nothing to fit.
  if (input.frames.empty()) {
    throw std::runtime_error((cache_folder / "frames.jsonl").string() + " holds no keypoints");
  }
  std::vector<CameraData> result_cameras = cameras;

  double fps = reader.Fps();
  // Prefers the measured rate, counting intervals and not frames: 301 frames spanning 10000 ms
  // give 300 * 1000 / 10000 = 30. With a single frame or no time span the reader's rate stands.
  // The value chosen here drives the correction, the acceleration scale and the contact detection.
  if (input.times_ms.size() >= 2 && input.times_ms.back() > input.times_ms.front()) {
    fps = static_cast<double>(input.times_ms.size() - 1) * 1000.0 /
          static_cast<double>(input.times_ms.back() - input.times_ms.front());
  }

  WorldCorrection correction;
  // The correction may be estimated from another actor, yet it is applied to the chosen one. That
  // costs a second triangulation, so it happens only if a correction or a height is asked for and
  // from_actor names someone else; a negative from_actor means the chosen actor's own positions.
  if ((options.world_correction || options.actor_height_m > 0.0) && options.from_actor >= 0 &&
      options.from_actor != options.actor) {
    const KeypointFitInput other = triangulate(options.from_actor);
    correction = EstimateWorldCorrection(other.body.initial_positions, fps, options);
  } else {
    correction = EstimateWorldCorrection(input.body.initial_positions, fps, options);
  }
  for (std::vector<Keypoint3D>& frame : input.body.initial_positions) {
    for (Keypoint3D& slot : frame) slot = Corrected(correction, slot);
  }
  for (std::vector<ReconstructedHands>& records : input.hands) {
    for (ReconstructedHands& record : records) {
      for (Keypoint3D& slot : record.slots) slot = Corrected(correction, slot);
    }
  }
  // The projections taken from the template still belong to the uncorrected world. They are
  // rebuilt in the same camera order, and the corrected cameras are also the ones returned, so the
  // result's positions and cameras agree.
  input.body.cameras.clear();
  for (CameraData& camera : result_cameras) {
    CorrectCamera(correction, camera);
    input.body.cameras.push_back(CameraProjection(camera));
  }

  // Trajectory fits.
  const double acceleration_scale = AccelerationScale(fps);
  AddBodyFitTerms(options, acceleration_scale, input.body);
  const std::int32_t passes = BodyFitPasses(options.contact_rounds);
  const TrajectoryFitter body_fitter(options.fitter);
  KeypointFitMeasures measures;
  // The reported seconds cover the body and hand fits, not the triangulation or the correction.
  const auto start = std::chrono::steady_clock::now();

  // Contacts are detected from fitted positions, so this first fit has to run before any can be
  // set.
  TrajectoryFitter::Result fitted = FitBody(body_fitter, input.body, 0, progress, passes);
  measures.cost_per_round.push_back(fitted.cost_history);
  const std::vector<ContactSite> sites = DefaultContactSites();
  std::vector<ContactTrack> contacts =
      DetectContacts(options.contacts, fitted.positions, fps, sites);
  // Each round starts from the previous positions with contacts detected on them. Two rounds make
  // three fits, passes 0 to 2, and three entries in cost_per_round.
  for (std::int32_t round = 0; round < options.contact_rounds; ++round) {
    input.body.contacts = ContactTerms(sites, contacts);
    input.body.initial_positions = fitted.positions;
    fitted = FitBody(body_fitter, input.body, round + 1, progress, passes);
    measures.cost_per_round.push_back(fitted.cost_history);
    // Detecting again after each fit means the contacts returned belong to the final positions,
    // not to those of the round before.
    contacts = DetectContacts(options.contacts, fitted.positions, fps, sites);
  }

  if (options.fit_hands) {
    const TrajectoryFitter hand_fitter(HandFitterOptions(options));
    Report(progress, "hands", 0.0);
    std::array<TrajectoryFitter::Result, 2> hand_results;
    std::array<nlohmann::json, 2> gates;
    // Both arrays hold one entry per side, index 0 being the left hand. The job is given the
    // positions of the last body fit, so fitted must not be moved from until the hands are done.
    const HandFitJob job(input,
                         fitted.positions,
                         options,
                         settings,
                         acceleration_scale,
                         hand_fitter,
                         hand_results,
                         gates);
    ParallelFor(2, 2, [&job](std::size_t side) { job(side); });
    Report(progress, "hands", 1.0);
    // Merging waits until both fits are done and runs one side at a time: both sides share a
    // record, and each merge copies it and writes it back, so parallel merges could lose one hand.
    for (std::size_t side = 0; side < 2; ++side) {
      measures.hand_costs.push_back(hand_results[side].cost_history);
      MergeFittedHand(side == 0, hand_results[side].positions, settings, input.hands, gates[side]);
    }
    measures.hands_fitted = true;
    // Moved out only now, because the merge above adds its own counts to the gates.
    measures.left_hand_gate = std::move(gates[0]);
    measures.right_hand_gate = std::move(gates[1]);
  }
  const auto stop = std::chrono::steady_clock::now();

  measures.cache_metadata = reader.Metadata();
  measures.cache_folder = cache_folder;
  measures.fps = fps;
  measures.border_dropped = input.border_dropped;
  measures.world_correction = correction;
  measures.seconds = std::chrono::duration<double>(stop - start).count();

  Keypoints3D result;
  result.cameras = std::move(result_cameras);
  result.fps = fps;
  result.frame = std::move(input.frames);
  result.ts_ms = std::move(input.times_ms);
  // These moves empty fitted and input, so any new step that reads them belongs above.
  result.body = std::move(fitted.positions);
  result.reproj_px = std::move(fitted.reprojection_error_px);
  result.hands = std::move(input.hands);
  // Bone pairs and bone lengths are published side by side, as are contact sites and contacts, so
  // reordering one list means reordering its partner.
  result.bone_pairs = input.body.bones;
  result.bone_lengths = std::move(fitted.bone_lengths);
  result.contact_sites = sites;
  result.contacts = std::move(contacts);
  result.source = MakeKeypointFitReport(options, measures);
  return result;
}

}  // namespace quorvel
