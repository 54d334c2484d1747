/*
 * Answers two questions about a take for the retargeting job. The posture setting is looked up for
 * the actor first and for the whole take second. Standing frames come from the frame numbers in
 * the 2D cache, matched against those of the 3D keypoints; only when too few match are the 3D
 * bodies and heel contacts judged instead. The two sources are never merged.
 */
#include "takes/TakeRetargetReaders.h"

#include "takes/ResultFileIo.h"
#include "takes/StoredFrameLines.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_set>

namespace quorvel {
namespace {

using nlohmann::json;

constexpr std::size_t kEnoughCalibrationFrames = 10;
constexpr double kLargestTrunkLeanDeg = 12.0;
constexpr double kWristDropM = 0.35;
constexpr double kHeelContact = 0.5;

// halpe26 slots of the standing test.
constexpr std::size_t kLeftShoulder = 5;
constexpr std::size_t kRightShoulder = 6;
constexpr std::size_t kLeftWrist = 9;
constexpr std::size_t kRightWrist = 10;
constexpr std::size_t kNeck = 18;
constexpr std::size_t kHipCentre = 19;

// An absent cache yields an empty set, since the first getline fails, and so sends the caller to
// its fallback. Skipped lines are still counted, so an error names the line's place in the file.
std::unordered_set<std::int64_t> CalibrationFrameNumbers(const std::filesystem::path& take_folder) {
  std::unordered_set<std::int64_t> frames;
  const std::filesystem::path path = take_folder / "keypoints2d" / "frames.jsonl";
  std::ifstream file(path, std::ios::binary);
  std::string line;
  std::uint64_t number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (IsBlankLine(line)) continue;
    const json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) continue;
    WithFileContext(path.string() + " line " + std::to_string(number), [&] {
      if (value.value("state", std::string()) != "calibration") return;
      const auto frame = value.find("frame");
      frames.insert(frame == value.end() ? 0 : WholeNumber<std::int64_t>(*frame));
    });
  }
  return frames;
}

// The contact series of a site by exact name, when the site has one.
const std::vector<double>* HeelSeries(const Keypoints3D& keypoints, const char* name) {
  // Stops at the shorter list, so a site without a series counts as absent. The pointer returned
  // is into the keypoints and lives no longer than they do.
  for (std::size_t k = 0; k < keypoints.contact_sites.size() && k < keypoints.contacts.size();
       ++k) {
    if (keypoints.contact_sites[k].name == name) return &keypoints.contacts[k].probabilities;
  }
  return nullptr;
}

bool HeelDown(const std::vector<double>& series, std::size_t p) {
  return p < series.size() && series[p] > kHeelContact;  // NaN never qualifies
}

bool IsStanding(const std::vector<Keypoint3D>& body) {
  for (std::size_t slot :
       {kLeftShoulder, kRightShoulder, kLeftWrist, kRightWrist, kNeck, kHipCentre}) {
    if (slot >= body.size() || !body[slot].valid) return false;
  }
  const Keypoint3D& neck = body[kNeck];
  const Keypoint3D& hips = body[kHipCentre];
  const double dx = neck.x - hips.x;
  const double dy = neck.y - hips.y;
  const double dz = neck.z - hips.z;
  // The angle from straight up, z being height: a neck 0.10 m aside and 0.50 m above the hips
  // leans 11.3 degrees and passes; 0.12 m aside gives 13.5 and fails.
  const double lean_deg = std::atan2(std::sqrt(dx * dx + dy * dy), dz) * 180.0 / std::numbers::pi;
  // Negated so that a NaN angle is rejected as well.
  if (!(lean_deg <= kLargestTrunkLeanDeg)) return false;
  return body[kLeftWrist].z <= body[kLeftShoulder].z - kWristDropM &&
         body[kRightWrist].z <= body[kRightShoulder].z - kWristDropM;
}

}  // namespace

bool ReadTakePostureCorrection(const std::filesystem::path& take_folder,
                               std::uint64_t actor_index) {
  std::ifstream file(take_folder / "take.json", std::ios::binary);
  if (!file) return true;
  const json take = json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (take.is_discarded()) return true;
  try {
    const auto actors = take.find("actors");
    if (take.is_object() && actors != take.end() && actors->is_array() &&
        actors->size() > actor_index) {
      // An actor entry without the key gives true here; the take-wide setting is not consulted for
      // it.
      return (*actors)[actor_index].value("posture_correction", true);
    }
    return take.at("app_config").at("pipeline_config").value("posture_correction", true);
  } catch (const std::exception&) {
    return true;
  }
}

std::vector<std::int64_t> FindStandingCalibrationFrames(const std::filesystem::path& take_folder,
                                                        const Keypoints3D& keypoints) {
  const std::unordered_set<std::int64_t> calibration = CalibrationFrameNumbers(take_folder);
  std::vector<std::int64_t> positions;
  for (std::size_t p = 0; p < keypoints.frame.size(); ++p) {
    const std::uint64_t frame = keypoints.frame[p];
    // A number past the signed range would turn negative in the cast, so it is ruled out first.
    if (frame <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
        calibration.contains(static_cast<std::int64_t>(frame))) {
      positions.push_back(static_cast<std::int64_t>(p));
    }
  }
  if (positions.size() >= kEnoughCalibrationFrames) return positions;

  // Nine matches are dropped just as none would be. The fallback has no minimum of its own, so the
  // result may be short or empty.
  positions.clear();
  const std::vector<double>* left = HeelSeries(keypoints, "left_heel");
  const std::vector<double>* right = HeelSeries(keypoints, "right_heel");
  if (left == nullptr || right == nullptr) return positions;
  for (std::size_t p = 0; p < keypoints.body.size(); ++p) {
    if (HeelDown(*left, p) && HeelDown(*right, p) && IsStanding(keypoints.body[p])) {
      positions.push_back(static_cast<std::int64_t>(p));
    }
  }
  return positions;
}

}  // namespace quorvel
