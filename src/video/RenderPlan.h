// The render plan: the rules that turn a composition into the clips a render writes. Generative
// video models take clips of a fixed frame rate, a bounded length, a frame count of the form
// k × n + 1 and a size that is a multiple of a block size; the built-in presets give those of
// known models. BuildRenderJobs cuts the composition's range at its shots and each shot into
// parts; the size rules give the setup dialog's size choices.
//
// Thread safety: pure functions; the preset table is built once, thread-safely, on first use.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct VideoPresetSize {
  std::string label;
  int width = 0;
  int height = 0;
};

// A built-in preset for a video model.
struct VideoPreset {
  std::string name;
  double fps = 0;
  int longest = 0;   // the most frames a clip may have
  int step = 1;      // k of the k × n + 1 frame counts
  int multiple = 2;  // both sides are multiples of it (pixels)
  std::vector<VideoPresetSize> sizes;
};

// The rules a render's clips follow. The defaults are those of a render without clip rules.
struct ClipRules {
  double fps = 0;    // 0 or less: the composition's own rate
  int longest = 0;   // the longest clip in frames; below 1: no limit
  int step = 1;      // frame counts are step × n + 1; below 2: any count
  int multiple = 2;  // the size multiple in pixels (for the size rules only)
  int overlap = 0;   // frames each part of a cut shot repeats of the part before
};

// One clip to write; the job list is in playback order.
struct RenderJob {
  int shot = 0;  // 1-based number among the segments that produce clips
  int part = 0;  // 0 when the segment gives one clip, else the 1-based part
  std::string camera;
  std::string name;  // "01_Main", "01_Main_p2"
  double start = 0;  // seconds
  double end = 0;
  std::vector<double> times;  // of the clip's frames, in order
};

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The renders of a composition never hold more frames than this (9 hours at 30 fps): a plan
// beyond it gives no jobs instead of exhausting memory.
inline constexpr std::int64_t kMaxRenderFrames = 1000000;

const std::vector<VideoPreset>& VideoPresets();

// The clips of a render; none when the range is empty, the frame rate or the range is not
// finite, or the clips would hold more than kMaxRenderFrames frames.
std::vector<RenderJob> BuildRenderJobs(const CompositionDocument& document, const ClipRules& rules);

// A text usable as a file or folder name on every system: control bytes and \"/:<>?\\|* become
// "_", trailing dots and spaces go, and nothing left gives "_".
std::string SafeFileName(const std::string& text);

// A preset size fitted to the composition's aspect (width over height): the preset's own shape,
// or turned upright, or its pixel area at the composition's shape; sides multiples of
// `multiple`.
PixelSize PresetSize(int width, int height, double aspect, int multiple);
PixelSize SizeForWidth(int width, double aspect, int multiple);

}  // namespace quorvel
