/*
 * Gives an actor's edits, either from a stored edits file or, when none can be read, from the
 * hand-pose settings recorded in take.json. The derivation goes in steps: the JSON becomes a list
 * of changes in take frame numbers, the list becomes runs of animation frame indices for each
 * hand, and the runs that name a hand-shape preset become sections with fades. Stored documents
 * are converted through a FrameTimes clock in both directions. Derived edits are only returned;
 * loading writes nothing to disk.
 */
#include "takes/TakeEdits.h"

#include "core/FileUtil.h"
#include "core/JsonFields.h"
#include "core/Log.h"
#include "core/UiConfig.h"
#include "pipeline/solve/HandShape.h"
#include "takes/EditDocumentJson.h"
#include "takes/StoredFrameLines.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel {
namespace {

using nlohmann::json;

// In seconds; at 30 frames per second it makes a fade of 6 frames.
constexpr double kDefaultTransitionS = 0.2;

// One setting, in force until the frame of the next change in the list, or to the animation's end
// for the last one.
struct HandPoseChange {
  std::uint64_t frame = 0;  // the take frame from which the setting holds
  HandPoseSetting setting;
};

// A stretch of animation frames [start, end) with one preset name.
struct Run {
  // Both bounds are indices into the animation's lists, not take frame numbers.
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string name;
};

// Gives nothing both for a missing file and for one that fails to open, parse or convert, so that
// the caller can go on to its next source; only the failures are logged.
std::optional<EditDocument> ReadEditsFile(const std::filesystem::path& path,
                                          const FrameTimes& clock) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("the file cannot be opened");
    return EditDocumentFromJson(json::parse(file), clock);
  } catch (const std::exception& e) {
    LogLine(2) << "[TakeEdits] cannot read " << path.string() << ": " << e.what();
    return std::nullopt;
  }
}

// The first entry is the starting setting, in force from frame 0, so the result is never empty. A
// missing or non-object level on the way to it leaves the defaults. Each recorded change is read
// into a fresh setting, so nothing carries over from the change before it.
std::vector<HandPoseChange> HandPoseChanges(const json& take) {
  HandPoseChange start;
  if (take.is_object()) {
    const auto app = take.find("app_config");
    if (app != take.end() && app->is_object()) {
      const auto pipeline = app->find("pipeline_config");
      if (pipeline != app->end() && pipeline->is_object()) {
        const auto hand_pose = pipeline->find("hand_pose");
        if (hand_pose != pipeline->end()) ReadJsonFields(*hand_pose, start.setting);
      }
    }
  }
  std::vector<HandPoseChange> changes = {start};
  // For a take that is not an object this call throws, although the lookups above pass over it.
  const json recorded = take.value("hand_pose_changes", json::array());
  RequireJsonArray(recorded);
  for (const json& entry : recorded) {
    HandPoseChange change;
    change.frame = WholeNumber<std::uint64_t>(entry.at("frame"));
    ReadJsonFields(entry.at("hand_pose"), change.setting);
    changes.push_back(std::move(change));
  }
  return changes;
}

// The transition in frames: the starting setting's time at the animation's rate, at most the
// whole animation. A time that is not finite or negative takes the default.
std::int64_t TransitionFrames(double transition_s, double fps, std::int64_t frame_count) {
  if (!std::isfinite(transition_s) || transition_s < 0.0) transition_s = kDefaultTransitionS;
  double frames = transition_s * fps;
  // The negated test also turns NaN into 0, which a plain comparison with zero would let through.
  if (!(frames > 0.0)) frames = 0.0;
  frames = std::min(frames, static_cast<double>(frame_count));
  return std::lround(frames);
}

std::vector<Run> RunsOf(const std::vector<HandPoseChange>& changes,
                        const std::vector<std::uint64_t>& take_frames,
                        std::int64_t frame_count,
                        bool left) {
  // Index of the first animation frame at or after a take frame; the binary search needs
  // take_frames in ascending order. With take frames 10, 11, 12 and 13, a change at 12 gives 2,
  // one at 0 gives 0, and one at 20 gives 4, the end.
  const auto first_at = [&take_frames](std::uint64_t frame) {
    return static_cast<std::int64_t>(
        std::lower_bound(take_frames.begin(), take_frames.end(), frame) - take_frames.begin());
  };
  std::vector<Run> runs;
  for (std::size_t k = 0; k < changes.size(); ++k) {
    const std::int64_t s = first_at(changes[k].frame);
    const std::int64_t e = k + 1 < changes.size() ? first_at(changes[k + 1].frame) : frame_count;
    const std::string& name = left ? changes[k].setting.left : changes[k].setting.right;
    // A repeated name extends the run, so a change that touched only the other hand does not split
    // this hand's section.
    if (!runs.empty() && runs.back().name == name) {
      runs.back().end = e;
    } else if (e > s) {
      // When two changes land on the same animation frame, the earlier one covers no frame and
      // gets no run.
      runs.push_back({s, e, name});
    }
  }
  return runs;
}

// Clamps before narrowing, so an out-of-range index becomes 0 or the 32-bit maximum instead of
// wrapping.
std::int32_t ToFrame(std::int64_t frame) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(frame, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

EditDocument EditsFromTakeJson(const json& take, const CharacterPerformance& animation) {
  const std::vector<HandPoseChange> changes = HandPoseChanges(take);
  const auto frame_count = static_cast<std::int64_t>(animation.FrameCount());
  // Every fade uses the starting setting's time; the transition times of later changes are not
  // read.
  const std::int64_t transition =
      TransitionFrames(changes.front().setting.transition_s, animation.fps, frame_count);

  EditDocument document;
  for (const bool left : {true, false}) {
    EditTrack track;
    // Tracks and sections draw from one counter, so no id repeats within the document.
    track.id = document.next_id++;
    track.kind = EditTrackKind::kHandShape;
    track.target = left ? "left" : "right";
    const std::vector<Run> runs = RunsOf(changes, animation.frame, frame_count, left);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const Run& run = runs[r];
      if (FindHandShape(run.name) == nullptr) continue;  // "tracking" makes no section
      const bool at_end = run.end >= frame_count;
      // When another preset follows directly, its section fades in over this one's tail, so this
      // one keeps no fade-out of its own.
      const bool next_is_preset = r + 1 < runs.size() && runs[r + 1].start == run.end &&
                                  FindHandShape(runs[r + 1].name) != nullptr;
      EditSection section;
      section.start = ToFrame(run.start);
      // The fade-out lies after the run: with a transition of 6 in 100 frames, a run [30, 60)
      // gives a section [30, 66).
      section.end = ToFrame(at_end ? run.end : std::min(run.end + transition, frame_count));
      // Changes listed out of frame order can merge a run backwards; such a run holds no frame.
      if (section.end <= section.start) continue;
      section.id = document.next_id++;
      // A run that begins at the first frame has nothing before it to fade from.
      section.ease_in = ToFrame(run.start > 0 ? transition : 0);
      section.ease_out = ToFrame(at_end || next_is_preset ? 0 : transition);
      section.curve = EditCurve::kSmooth;
      section.payload = HandShapePayload{run.name};
      track.sections.push_back(std::move(section));
    }
    document.tracks.push_back(std::move(track));
  }
  return document;
}

namespace TakeEdits {

std::filesystem::path FilePath(const std::filesystem::path& results_folder) {
  return results_folder / "edits" / "actor.json";
}

std::filesystem::path LegacyFilePath(const std::filesystem::path& results_folder) {
  return results_folder / "edits.json";
}

EditDocument Load(const std::filesystem::path& results_folder,
                  const CharacterPerformance& animation) {
  const FrameTimes clock(animation);
  for (const std::filesystem::path& path :
       {FilePath(results_folder), LegacyFilePath(results_folder)}) {
    if (std::optional<EditDocument> document = ReadEditsFile(path, clock)) return *document;
  }
  json take = json::object();
  std::ifstream file(results_folder / "take.json", std::ios::binary);
  if (file) {
    // Text that is not JSON gives a discarded value instead of a throw, and the empty object stays
    // in use, which derives from default settings.
    json parsed = json::parse(file, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) take = std::move(parsed);
  }
  return EditsFromTakeJson(take, animation);
}

void Save(const std::filesystem::path& results_folder,
          const EditDocument& document,
          const FrameTimes& clock) {
  const std::filesystem::path path = FilePath(results_folder);
  // Only the edits folder is made, inside a results folder that is there, and the file is
  // written into it without making any folder: a take deleted or renamed meanwhile, even
  // between the two, is not made again by a late save, which fails instead.
  std::error_code error;
  // Makes one level only, and a folder that already exists is no error.
  std::filesystem::create_directory(path.parent_path(), error);
  if (error) throw std::runtime_error(CannotWriteMessage(path, error.value()));
  WriteFileAtomicInFolder(path, FileText(document, clock));
}

std::string FileText(const EditDocument& document, const FrameTimes& clock) {
  return JsonDocumentText(EditDocumentToJson(document, clock));
}

}  // namespace TakeEdits
}  // namespace quorvel
