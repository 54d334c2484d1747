/*
 * Saves a solved performance as a file of frame lines plus a JSON header, and loads it back.
 * Writing checks the whole performance first, then passes every frame line through one running
 * hash, then adds parts of the header to that hash; the fingerprint is therefore known only once
 * the lines are out, and the header comes last. Reading runs the other way: the tagged header
 * yields the skeleton, whose joint count is needed to check the keypoints and to read each frame
 * line. The fingerprint alone can be fetched without touching the frames.
 */
#include "takes/ActorPerformanceFiles.h"

#include "core/FileUtil.h"
#include "core/Fnv1a.h"
#include "core/JsonFields.h"
#include "takes/ResultFileIo.h"
#include "takes/StoredFrameLines.h"
#include "takes/TakeLayout.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace quorvel {
namespace {

using nlohmann::json;

// Both the writer and the readers use this tag, so changing it makes files already on disk read as
// absent.
constexpr const char* kFormatVersion = "quorvel-actor-perf/1";
constexpr const char* kWhat = "actor performance";

std::filesystem::path HeaderPath(const std::filesystem::path& folder) {
  return folder / "performance.json";
}

void Require(bool condition, const std::string& problem) {
  if (!condition) throw std::invalid_argument(std::string(kWhat) + ": " + problem);
}

// Accepts -1 as well as real joints: with 20 joints, -1 and 19 pass while -2 and 20 fail. The
// count is cast to a signed type because a comparison with the unsigned size would turn -1 into a
// huge value and refuse it.
bool IsJointIndex(std::int32_t index, std::size_t joint_count) {
  return index >= -1 && index < static_cast<std::int64_t>(joint_count);
}

// The header's parts that the fingerprint covers are checked here; the frames by
// CheckStoredFrames.
void CheckHeader(const ActorPerformance& p) {
  const std::size_t joints = p.skeleton.JointCount();
  // nlohmann::json dumps NaN and infinity as null, which would not read back as a number, so such
  // values are refused before they reach the file.
  Require(std::isfinite(p.fps), "the frame rate is not finite");
  for (std::size_t j = 0; j < joints; ++j) {
    Require(p.skeleton.JointAt(j).rest.allFinite(),
            "joint " + p.skeleton.JointAt(j).name + ": the rest transform is not finite");
  }
  for (std::size_t k = 0; k < p.keypoints.size(); ++k) {
    const KeypointAttachment& a = p.keypoints[k];
    Require(IsJointIndex(a.anchor_joint, joints) && IsJointIndex(a.frame_joint, joints),
            "keypoint " + std::to_string(k) + " is attached outside the skeleton");
    Require(a.offset.allFinite(), "keypoint " + std::to_string(k) + ": the offset is not finite");
  }
}

json SkeletonToJson(const Skeleton& skeleton) {
  json joints = json::array();
  // A joint's place in the array is its index, which parents and keypoints refer to, so the order
  // must not change.
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    const SkeletonJoint& joint = skeleton.JointAt(j);
    json rest = json::array();
    // Only the top three rows are stored, row by row, so element (1, 3) lands at position 7. The
    // fourth row is dropped, and ReadSkeleton puts back 0 0 0 1.
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) rest.push_back(joint.rest(r, c));
    }
    joints.push_back({{"name", joint.name}, {"parent", joint.parent}, {"rest", std::move(rest)}});
  }
  return joints;
}

json KeypointsToJson(const ActorPerformance& p) {
  json keypoints = json::array();
  for (const KeypointAttachment& a : p.keypoints) {
    keypoints.push_back({{"frame", a.frame_joint},
                         {"joint", a.anchor_joint},
                         {"offset", {a.offset.x(), a.offset.y(), a.offset.z()}}});
  }
  return keypoints;
}

// Throws runtime_error because the bad index comes from file content; CheckHeader uses
// invalid_argument for the same rule when the caller's data is at fault.
std::int32_t JointIndexOf(const json& value, std::size_t joint_count, const std::string& what) {
  const auto index = IntegerNumber<std::int32_t>(value);
  if (!IsJointIndex(index, joint_count)) {
    throw std::runtime_error(what + " names joint " + value.dump() + " outside the skeleton");
  }
  return index;
}

void ReadSkeleton(const json& joints, Skeleton& skeleton) {
  RequireJsonArray(joints);
  for (std::size_t j = 0; j < joints.size(); ++j) {
    const json& entry = joints[j];
    const json& rest = entry.at("rest");
    RequireJsonArray(rest);
    const std::string what = "joint " + std::to_string(j);
    // The size must be checked before the loop below, since indexing a const JSON array past its
    // end is undefined behaviour.
    if (rest.size() != 12) {
      throw std::runtime_error(what + ": rest holds " + std::to_string(rest.size()) +
                               " numbers, expected 12");
    }
    // Starting from identity supplies the fourth row, which the file does not hold.
    Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) transform(r, c) = FiniteNumber(rest[4 * r + c], what + " rest");
    }
    skeleton.AddJoint(entry.at("name").get<std::string>(),
                      IntegerNumber<std::int32_t>(entry.at("parent")),
                      transform);
  }
}

// Must run after ReadSkeleton, because the indices are checked against the joint count. Entries
// are matched to the existing slots by position: surplus entries are ignored, and slots without an
// entry keep their initial values.
void ReadKeypoints(const json& keypoints, ActorPerformance& p) {
  RequireJsonArray(keypoints);
  const std::size_t joints = p.skeleton.JointCount();
  for (std::size_t k = 0; k < p.keypoints.size() && k < keypoints.size(); ++k) {
    const json& entry = keypoints[k];
    const std::string what = "keypoint " + std::to_string(k);
    KeypointAttachment& a = p.keypoints[k];
    a.anchor_joint = JointIndexOf(entry.at("joint"), joints, what);
    a.frame_joint = JointIndexOf(entry.at("frame"), joints, what);
    const json& offset = entry.at("offset");
    RequireJsonArray(offset);
    if (offset.size() != 3) {
      throw std::runtime_error(what + ": offset holds " + std::to_string(offset.size()) +
                               " numbers, expected 3");
    }
    for (int i = 0; i < 3; ++i) a.offset[i] = FiniteNumber(offset[i], what + " offset");
  }
}

}  // namespace

std::string WriteActorPerformance(const std::filesystem::path& folder,
                                  const ActorPerformance& performance) {
  const Skeleton& skeleton = performance.skeleton;
  CheckHeader(performance);
  // The rounding given here must be the one used for StoredFrameLineOf below, so that the values
  // checked are the values written.
  CheckStoredFramesOf(
      performance,
      skeleton.JointCount(),
      [&skeleton](std::size_t j) { return skeleton.JointAt(j).name; },
      StoredRounding::kExact,
      kWhat);
  std::filesystem::create_directories(folder);

  // One hash runs over the frame lines, skeleton, keypoints and frame rate, in that order.
  // Reordering the feeds, or changing how any of them is turned into text, gives the same
  // performance a different fingerprint.
  Fnv1aHash hash;
  const std::filesystem::path lines_path = folder / "performance.jsonl";
  std::ofstream lines = OpenForWriting(lines_path);
  for (std::size_t i = 0; i < performance.FrameCount(); ++i) {
    const std::string line = StoredFrameLineOf(performance, i, StoredRounding::kExact);
    // The line is hashed without its newline.
    hash.Feed(line);
    lines << line << '\n';
    CheckWritten(lines, lines_path);
  }
  // Buffered output may fail only when it is flushed at closing, so the lines are settled before a
  // header is written that describes them.
  CloseChecked(lines, lines_path);

  json header = json::object();
  header["skeleton"] = SkeletonToJson(skeleton);
  header["keypoints"] = KeypointsToJson(performance);
  header["fps"] = performance.fps;
  // These are compact dumps of the very values stored in the header. The rig signature, the frame
  // count and the info are not fed, so a change in those alone keeps the fingerprint.
  hash.Feed(header["skeleton"].dump());
  hash.Feed(header["keypoints"].dump());
  hash.Feed(header["fps"].dump());
  std::string fingerprint = hash.Hex();

  header["base_rig_signature"] = performance.base_rig_signature;
  header["fingerprint"] = fingerprint;
  header["format_version"] = kFormatVersion;
  // ReadActorPerformance does not use this count; its frames come from the lines themselves.
  header["frame_count"] = static_cast<std::uint64_t>(performance.FrameCount());
  header["info"] = performance.info;
  WriteJsonDocumentChecked(HeaderPath(folder), header);
  // Reached only after both files are finished; an exception above leaves the take unmarked.
  MarkTakeChanged(folder);
  return fingerprint;
}

std::optional<ActorPerformance> ReadActorPerformance(const std::filesystem::path& folder) {
  // Passing true makes a header that is not JSON throw. The fingerprint readers pass false and get
  // no header instead.
  const std::optional<json> header = ReadTaggedHeader(HeaderPath(folder), kFormatVersion, true);
  if (!header) return std::nullopt;
  ActorPerformance performance;
  WithFileContext(HeaderPath(folder), [&] {
    performance.fps = FiniteNumber(header->at("fps"), "fps");
    performance.base_rig_signature = header->at("base_rig_signature").get<std::string>();
    // Taken as stored, not hashed again from the content; a header without the key gives an empty
    // string.
    performance.fingerprint = header->value("fingerprint", std::string());
    performance.info = header->contains("info") ? (*header)["info"] : json::object();
    ReadSkeleton(header->at("skeleton"), performance.skeleton);
    ReadKeypoints(header->at("keypoints"), performance);
  });

  const std::size_t joints = performance.skeleton.JointCount();
  ForEachJsonLine(folder / "performance.jsonl", [&](const json& line) {
    // The rotations were written with kExact, so they are kept as stored instead of being
    // normalised.
    ReadStoredFrameInto(line, joints, /*normalise=*/false, performance);
  });
  return performance;
}

namespace {

// Shared end of both fingerprint readers; an absent header and a header without the key both give
// an empty string.
std::string FingerprintOf(const std::filesystem::path& file, const std::optional<json>& header) {
  if (!header) return {};
  std::string fingerprint;
  WithFileContext(file, [&] { fingerprint = header->value("fingerprint", std::string()); });
  return fingerprint;
}

}  // namespace

std::string ReadPerformanceFingerprint(const std::filesystem::path& folder) {
  return FingerprintOf(HeaderPath(folder),
                       ReadTaggedHeader(HeaderPath(folder), kFormatVersion, false));
}

std::string PerformanceFingerprintOf(const std::filesystem::path& file, std::string_view bytes) {
  return FingerprintOf(file, TaggedHeaderOf(file, bytes, kFormatVersion, false));
}

}  // namespace quorvel
