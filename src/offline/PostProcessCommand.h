// The requests the windows post to the post-process controller: open an FBX file or one
// actor's processed result of a take, close, pause, play, seek, set the live results' distance,
// hand over new edits, set the play range, and show or hide the live results.
//
// Thread safety: plain values, made on the GUI thread and moved into the controller's ring.
#pragma once

#include "takes/EditDocument.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// A colour as capture actors store it: red, green, blue, each 0 to 1.
using PostProcessColour = std::array<double, 3>;

// One further actor of the take, shown along with the one asked for.
struct PostProcessRequestActor {
  // The actor's results folder (UTF-8).
  std::string results_dir;
  // The character's rig name, resolved by the project controller.
  std::string rig;
  // The character whose animation is shown.
  std::string character;
  std::string actor_name;
  std::optional<PostProcessColour> colour;
  // The actor's live-capture FBX (UTF-8); may be empty.
  std::string live_file;
};

// Opens one actor's result of a processed take on one character. The Library fills it from
// the chosen take actor; the application also posts it to show a finished task's result.
struct PostProcessRequest {
  // The actor's results folder (UTF-8): the take folder for actor 0, its "actor_<n>" for the
  // others, or an imported clip's results folder.
  std::string results_dir;
  std::string rig;
  // Also open each actor's live result and draw it beside the offline one.
  bool compare_with_live = false;
  // Open without starting playback.
  bool start_paused = false;
  std::string character;
  std::string live_file;
  std::string actor_name;
  // The take's other actors with results for their characters, in the take's order.
  std::vector<PostProcessRequestActor> other_actors;
  std::optional<PostProcessColour> colour;
};

// Opens an FBX animation file (UTF-8 path) on its own.
struct PostProcessOpenFileCommand {
  std::string path;
  bool start_paused = false;
};

struct PostProcessCloseCommand {};
struct PostProcessPauseCommand {};
struct PostProcessPlayCommand {};

struct PostProcessSeekCommand {
  std::uint64_t frame = 0;
};

// The sideways distance, in metres, at which live results are drawn.
struct PostProcessSetGapCommand {
  double gap_m = 1.0;
};

// New edits for the actor whose results folder is `key`.
struct PostProcessSetEditsCommand {
  std::string key;
  EditDocument edits;
};

// Sets the play range [first, second), or clears it when empty.
struct PostProcessSetPlayRangeCommand {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
};

struct PostProcessCompareWithLiveCommand {
  bool compare = false;
};

using PostProcessCommand = std::variant<PostProcessOpenFileCommand,
                                        PostProcessCloseCommand,
                                        PostProcessPauseCommand,
                                        PostProcessPlayCommand,
                                        PostProcessSeekCommand,
                                        PostProcessRequest,
                                        PostProcessSetGapCommand,
                                        PostProcessSetEditsCommand,
                                        PostProcessSetPlayRangeCommand,
                                        PostProcessCompareWithLiveCommand>;

}  // namespace quorvel
