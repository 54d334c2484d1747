// Exporting one character's animation of a processed take or a retargeted clip to FBX: the
// take's edits baked in and the animation cut to their range, resampled at 30 frames per
// second and posed on the character's own rig with its skinned mesh. A file that was there
// before is replaced only by a complete new one.
//
// Thread safety: runs on the task queue's worker; the FBX writer takes the process-wide FBX
// lock.
#pragma once

#include "offline/TakeTask.h"
#include "skeleton/CharacterPerformance.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigMapping.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkinMesh.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel {

// The number of 30 fps output frames over a span from t0 to t1 milliseconds, counted in whole
// milliseconds with one millisecond allowed for the stamps' rounding, so that no take loses its
// last frame: (t1 - t0 + 1) * 30 / 1000 + 1, and 1 for a span that does not go forward. The
// output frames past t1 (at most a millisecond) take the last source frame.
std::int64_t ExportFrameCount(std::int64_t t0_ms, std::int64_t t1_ms);

// The export file's base name: `export_name`, else the take folder's last element followed by
// "_offline".
std::string ExportBaseName(const TakeTask& task);

// The export of a task with its loaded rig: reads the character's animation of the task's
// results, checks it was made with this rig, bakes and cuts the edits, and writes the file.
// Returns the written path. Throws "take is not processed yet", "take was processed with
// another rig", and ExportAnimationJob's errors.
std::filesystem::path ExportTakeTask(const TakeTask& task, const LoadedRig& rig);

// Writes output_dir/base_name.fbx (creating the folder) from the animation resampled at 30 fps:
// per output frame the standard pose interpolated between the two source frames around its
// time (rotations by spherical interpolation, the hips' position linearly), converted to the
// rig's own skeleton when a mapping is given. Throws "empty animation", the file system's
// "create_directories" error and the writer's errors; a failure part-way leaves an earlier file
// of that name as it was.
std::filesystem::path ExportAnimationJob(const CharacterPerformance& animation,
                                         const Skeleton& skeleton,
                                         const std::shared_ptr<const SkinMesh>& mesh,
                                         const std::filesystem::path& output_dir,
                                         const std::string& base_name,
                                         const RigMapping* mapping);

}  // namespace quorvel
