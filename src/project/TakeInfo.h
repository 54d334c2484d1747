// A listed take of the project: the summary of its take.json, what its folder holds, and per
// actor the state of the offline results. The take listing publishes a vector of these once a
// second; the Library, Session and Transport windows read it.
#pragma once

#include "project/ResultStates.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One actor of a take.
struct TakeActorEntry {
  // The actor's position in the take (0 is the first actor).
  std::size_t index = 0;
  // Display name.
  std::string name;
  // Actor profile id.
  std::string id;
  // The character the actor drove, and its display name.
  std::string character_id;
  std::string character_name;
  // Rig name (an FBX file name without extension).
  std::string rig;
  bool posture_correction = true;
  // Red, green, blue.
  std::optional<std::array<double, 3>> color;
  // The options stored in the animation of the actor's own character.
  AnimationOptions own_options;
  // ActorResultsPath of the take folder and index.
  std::filesystem::path results_dir;
  // LiveCaptureFbxPath of the take folder and index: empty when there is no such file.
  std::filesystem::path live_capture_fbx;
  // Ids of the characters that have an animation in this actor's results.
  std::vector<std::string> result_characters;
  bool has_character_results = false;
  bool has_performance = false;
  // Character results without a performance (made by an older version).
  bool results_without_performance = false;
  std::vector<OutdatedResult> outdated;
};

struct TakeInfo {
  // The take folder's name (UTF-8) and the folder.
  std::string name;
  std::filesystem::path path;
  bool complete = false;
  double duration_s = 0.0;
  std::uint64_t frame_count = 0;
  // Never empty: a fresh take holds one default actor.
  std::vector<TakeActorEntry> actors = std::vector<TakeActorEntry>(1);
  std::string started_at;
  bool has_keypoints2d = false;
  bool has_images = false;
  bool has_live_capture = false;
  // 0 none, 1 good, 2 ng.
  int rating = 0;
  std::string note;
  // Empty when take.json was read whole; else "cannot read <take.json path>: <what>" ("the
  // file is missing" for a take folder without one). Such a take is damaged: it is listed with
  // what was read before the fault.
  std::string read_error;
};

// A take folder's summary from its take.json: never throws. A take.json that cannot be read or
// holds unexpected types keeps what was read before the fault and defaults for the rest, and
// sets `read_error`; the actors are numbered and get their results folders in any case.
TakeInfo ReadTakeInfo(const std::filesystem::path& folder);
// As ReadTakeInfo, of the take.json read through the take's held folder: its bytes, or none
// when it did not open, `open_error` then the system's reason (ENOENT: the file is missing).
TakeInfo TakeInfoOf(const std::filesystem::path& folder,
                    const std::optional<std::string>& bytes,
                    int open_error);

// NextTakeName over the names of the listed takes, in list order, and `also` (takes made and not
// listed yet): the name the Transport window shows for the next take.
std::string NextTakeNameFor(const std::vector<TakeInfo>& takes,
                            const std::vector<std::string>& also = {});

}  // namespace quorvel
