// Real result folders of a processed take for the playback tests, written with the take
// files' own writers: a project whose rig is a synthetic rig file, a take whose first actor's
// character animation follows the studio's CMU motion with one hand-shape section in its edits,
// a second actor in actor_2 that starts half a second later, and each actor's live-capture FBX
// at another frame rate.
#pragma once

#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkinMesh.h"
#include "takes/EditDocument.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel::testing {

// The character animation of `skeleton` that follows the CMU clip from its frame
// `clip_start` on: `frames` frames at `fps`, the first stamped `start_ms`, every frame observed.
// The clip's joints of the same name (prefix aside) take the clip's global rotations; the
// others keep their rest orientation relative to their parents.
CharacterPerformance CmuPerformance(
    const Skeleton& skeleton, int frames, double fps, std::int64_t start_ms, int clip_start = 0);

// What WritePlaybackTake wrote.
struct PlaybackTake {
  static constexpr const char* kCharacter = "hero";
  static constexpr const char* kRig = "Hero";
  static constexpr double kFps = 60.0;      // the character animations
  static constexpr int kFrames = 90;        // frames of the first actor
  static constexpr int kSecondFrames = 40;  // frames of the second actor
  static constexpr std::int64_t kSecondStartMs = 500;
  // The hand-shape section of the first actor: the right hand makes a fist.
  static constexpr std::int32_t kSectionStart = 20;
  static constexpr std::int32_t kSectionEnd = 50;

  std::filesystem::path project;   // holds rigs/Hero.fbx
  std::filesystem::path rig_file;  // rigs/Hero.fbx
  std::filesystem::path take;      // the first actor's results folder
  std::filesystem::path actor_2;   // the second actor's results folder
  std::filesystem::path live_1;    // live_capture.fbx of the first actor
  std::filesystem::path live_2;    // live_capture_2.fbx of the second actor
  // A third actor (actor_3, from 250 ms, 60 frames) with live_capture_3.fbx, when asked for.
  std::filesystem::path actor_3;
  std::filesystem::path live_3;
  // The rig's standard skeleton as loading the rig file gives it, with its mesh.
  std::shared_ptr<const Skeleton> skeleton;
  std::shared_ptr<const SkinMesh> mesh;
  // The edits written for the first actor.
  EditDocument edits;
};

// Writes the project and take under `root` (created when missing), with a third actor when
// `third_actor` is set.
PlaybackTake WritePlaybackTake(const std::filesystem::path& root, bool third_actor = false);

}  // namespace quorvel::testing
