// The project of the post-process roads: the built-in characters Quor and Quorl with synthetic
// rigs, and one take T001 of about 150 frames seen by four studio cameras (one actor standing two
// seconds, then walking), complete, with its 2D keypoints and nothing processed.
//
// Thread safety: the test's main thread.
#pragma once

#include "support/RigFbxFile.h"
#include "support/StudioKeypointCache.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>

namespace quorvel::testing {

// Writes the characters' rig files into `builtin` and T001 below `project`'s takes folder.
inline void WriteStudioTakeProject(const TempDir& builtin, const std::filesystem::path& project) {
  WriteRigFbx(builtin, "Quor.fbx", SyntheticRig().Build());
  WriteRigFbx(builtin, "Quorl.fbx", SyntheticRig().Proportions(1.1, 0.95, 1.05).Build());
  const std::filesystem::path take = project / "takes" / "T001";
  std::filesystem::create_directories(take);
  StudioBuilder builder;
  builder.Cameras(4).Frames(150);
  builder.AddPerson({.start_m = {-0.4, 0.0}, .end_m = {0.5, 0.2}, .still_frames = 60});
  WriteStudioCache(take / "keypoints2d", builder.Build());
  std::ofstream(take / "take.json")
      << R"({"format_version": "quorvel-take/1", "complete": true, "duration_s": 5.0})";
}

}  // namespace quorvel::testing
