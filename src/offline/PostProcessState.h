// What the post-process workspace shows of its playback: what is open, where the playhead is,
// the frame count and rate, whether it plays, why nothing is open, and what waits to open. The
// player fills it once per step and the post-process controller publishes it for the windows.
//
// Thread safety: a plain value; shared between threads only as a pointer to a constant record.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

struct PostProcessState {
  // Something is open and playing back.
  bool open = false;
  // The file or results folder played, as UTF-8; the status bar shows its last element.
  std::string path;
  // 1 an FBX file, 2 a processed take, 0 nothing open.
  std::int32_t kind = 0;
  // The character id of an open take result; empty for an FBX file.
  std::string character;
  // The primary actor's live result is shown beside it.
  bool has_live = false;
  std::uint64_t frame = 0;
  std::uint64_t frame_count = 0;
  float fps = 0.0f;
  bool playing = false;
  // Why nothing is open ("take is not processed yet", ...); empty while something is.
  std::string message;
  // The file or results folder chosen to open next, as UTF-8, while its open reads its files;
  // empty otherwise. What is shown meanwhile (if anything) plays on.
  std::string opening;
  // That open waits for its folder to answer: none of its calls answered for a while.
  bool open_waits = false;
};

}  // namespace quorvel
