/*
 * Stores a character animation as rounded frame lines plus a JSON header, and reads back either
 * the whole of it or just the header fields needed to judge whether it is current. The writer
 * checks everything first, then writes the lines, then the header. The full reader takes the joint
 * list from the header before the lines, since each line is checked against the number of joints.
 * Both header-only readers end in HeaderOf and differ only in where the bytes come from.
 */
#include "takes/CharacterAnimationFiles.h"

#include "core/FileUtil.h"
#include "takes/ResultFileIo.h"
#include "takes/StoredFrameLines.h"
#include "takes/TakeLayout.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace quorvel {
namespace {

using nlohmann::json;

constexpr const char* kFormatVersion = "quorvel-anim/1";
constexpr const char* kWhat = "character animation";

}  // namespace

void WriteCharacterPerformance(const std::filesystem::path& folder,
                               const CharacterPerformance& animation) {
  if (!std::isfinite(animation.fps)) {
    throw std::invalid_argument(std::string(kWhat) + ": the frame rate is not finite");
  }
  // The check uses the same six-decimal rounding as the writing. A rotation whose components are
  // all around 0.0000004 is not zero in memory but would be stored as zero and then refused on
  // reading, so it has to fail here.
  CheckStoredFramesOf(
      animation,
      animation.joints.size(),
      [&animation](std::size_t j) { return animation.joints[j]; },
      StoredRounding::kMicro,
      kWhat);
  std::filesystem::create_directories(folder);

  const std::filesystem::path lines_path = folder / "animation.jsonl";
  std::ofstream lines = OpenForWriting(lines_path);
  for (std::size_t i = 0; i < animation.FrameCount(); ++i) {
    lines << StoredFrameLineOf(animation, i, StoredRounding::kMicro) << '\n';
    CheckWritten(lines, lines_path);
  }
  CloseChecked(lines, lines_path);

  json header = json::object();
  header["actor_fingerprint"] = animation.actor_fingerprint;
  header["format_version"] = kFormatVersion;
  header["fps"] = animation.fps;
  header["frame_count"] = static_cast<std::uint64_t>(animation.FrameCount());
  header["info"] = animation.info;
  header["joints"] = animation.joints;
  header["options"] = animation.options;
  header["rig"] = animation.rig;
  header["rig_signature"] = animation.rig_signature;
  WriteJsonDocumentChecked(folder / "animation.json", header);
  // Comes last, so a write that throws does not mark the take as changed.
  MarkTakeChanged(folder);
}

std::optional<CharacterPerformance> ReadCharacterPerformance(const std::filesystem::path& folder) {
  const std::filesystem::path header_path = folder / "animation.json";
  const std::optional<json> header = ReadTaggedHeader(header_path, kFormatVersion, true);
  if (!header) return std::nullopt;
  CharacterPerformance animation;
  WithFileContext(header_path, [&] {
    // The frame rate and joints are required, because frames cannot be interpreted without them;
    // the keys read with a default below may be absent.
    animation.fps = FiniteNumber(header->at("fps"), "fps");
    const json& joints = header->at("joints");
    RequireJsonArray(joints);
    animation.joints = joints.get<std::vector<std::string>>();
    animation.rig = header->value("rig", std::string());
    animation.rig_signature = header->value("rig_signature", std::string());
    animation.actor_fingerprint = header->value("actor_fingerprint", std::string());
    animation.options = header->contains("options") ? (*header)["options"] : json::object();
    animation.info = header->contains("info") ? (*header)["info"] : json::object();
  });

  const std::size_t joints = animation.joints.size();
  ForEachJsonLine(folder / "animation.jsonl", [&](const json& line) {
    // Rounding leaves quaternions slightly off unit length: 0.707107 stored twice gives a squared
    // length of about 1.0000006. Normalising on reading corrects this.
    ReadStoredFrameInto(line, joints, /*normalise=*/true, animation);
  });
  // A valid header without frames counts as no animation, although ReadAnimationHeader still
  // returns that header.
  if (animation.FrameCount() == 0) return std::nullopt;
  return animation;
}

namespace {

std::optional<AnimationHeader> HeaderOf(const std::filesystem::path& header_path,
                                        const std::optional<json>& header) {
  if (!header) return std::nullopt;
  AnimationHeader read;
  WithFileContext(header_path, [&] {
    read.actor_fingerprint = header->value("actor_fingerprint", std::string());
    read.rig_signature = header->value("rig_signature", std::string());
    const auto options = header->find("options");
    // An "options" value that is not an object is treated like a missing one and leaves the flags
    // unset, which differs from flags that are all true.
    if (options != header->end() && options->is_object()) {
      // Each absent flag counts as true, so {"hands": false} gives true, false, true. A flag that
      // is present but not a boolean throws.
      read.options = AnimationOptionFlags{options->value("retarget", true),
                                          options->value("hands", true),
                                          options->value("posture_correction", true)};
    }
  });
  return read;
}

}  // namespace

std::optional<AnimationHeader> ReadAnimationHeader(const std::filesystem::path& folder) {
  const std::filesystem::path header_path = folder / "animation.json";
  return HeaderOf(header_path, ReadTaggedHeader(header_path, kFormatVersion, false));
}

std::optional<AnimationHeader> AnimationHeaderOf(const std::filesystem::path& file,
                                                 std::string_view bytes) {
  return HeaderOf(file, TaggedHeaderOf(file, bytes, kFormatVersion, false));
}

}  // namespace quorvel
