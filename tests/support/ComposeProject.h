// A project to compose in, from the playback tests' take: the rig Hero worn by the character
// "hero" (whose results the take holds), and take T001 listed by the project (its take.json
// says it is complete and names hero for its first actor).
#pragma once

#include "core/FileUtil.h"
#include "support/PlaybackResults.h"
#include "takes/CharacterFiles.h"

#include <filesystem>

namespace quorvel::testing {

inline PlaybackTake WriteComposeProject(const std::filesystem::path& root) {
  PlaybackTake take = WritePlaybackTake(root);
  SaveCharacterFile(take.project,
                    CharacterInfo{PlaybackTake::kCharacter, "Hero", PlaybackTake::kRig});
  WriteFileAtomic(take.take / "take.json",
                  R"({"complete": true, "name": "T001", "character": {"id": "hero"}})");
  return take;
}

}  // namespace quorvel::testing
