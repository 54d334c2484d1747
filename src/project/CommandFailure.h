// A project command that failed, as the windows that posted it show it: the project controller
// publishes the latest one, and the window of its area shows the message (the one the log got)
// where the user acted, instead of leaving a failure that looks like success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

// Which windows a failure belongs to.
enum class CommandArea {
  kTakes,               // rating, note, rename and deletion of takes (Session window)
  kActors,              // saving measured actor profiles (Actors window)
  kCharacters,          // importing character rigs (Actors window)
  kCompositions,        // saving compositions (the composition windows); the subject is its id
  kCompositionDeletes,  // deleting compositions (Outliner); the subject is its id
  // A command made for a project that is no longer open, not carried out (status bar); the
  // subject is the project it was made for. Withdrawn when another project opens.
  kDropped,
  // The areas below hold a state, not an event: their failure stays published until a later
  // save of the same file (or, for kProjects, a later open) succeeds, which withdraws it.
  kCameras,        // saving cameras.json (Cameras window); the subject is the file
  kProjectConfig,  // saving config.json (capture actors, character, settings); the file
  kProjects,       // opening or making a project folder (menu, dialog); the folder
};
// How many areas there are: kept with the last one.
inline constexpr std::size_t kCommandAreaCount =
    static_cast<std::size_t>(CommandArea::kProjects) + 1;

struct CommandFailure {
  // Grows by one with every failure of the controller's life; 0 is none.
  std::uint64_t serial = 0;
  CommandArea area = CommandArea::kTakes;
  // The take or actor id the command was about.
  std::string subject;
  // The message the log got.
  std::string message;
};

}  // namespace quorvel
