// Plays an imported FBX clip: the AnimationSource over an ImportedFbxScene, which it owns.
// Frames are counted from the start of the clip's span in its time mode (30 fps for files with
// a default or custom rate); a frame beyond the span samples the curves where they hold their
// last keys.
//
// Thread safety: FrameRate and Seek take the FBX lock; the other operations read stored
// values. One thread drives a source at a time.
#pragma once

#include "skeleton/AnimationSource.h"
#include "skeleton/ImportedFbxScene.h"

#include <memory>

namespace quorvel {

class FbxAnimationSource : public AnimationSource {
 public:
  // Takes over a whole imported scene; throws std::invalid_argument for a null one.
  explicit FbxAnimationSource(std::unique_ptr<ImportedFbxScene> scene);
  // Destroys the scene (under the FBX lock).
  ~FbxAnimationSource() override = default;

  std::int32_t Kind() const override { return 1; }
  const std::string& Path() const override { return scene_->path; }
  double FrameRate() const override { return scene_->FrameRate(); }
  std::uint64_t FrameCount() const override;
  std::uint64_t CurrentFrame() const override;
  void Seek(std::uint64_t frame) override;
  // Throws std::bad_optional_access when the scene holds no pose, which a successful import
  // rules out.
  const SkeletonPose& Pose() const override { return scene_->current_pose.value(); }

  const ImportedFbxScene& scene() const { return *scene_; }

 private:
  std::unique_ptr<ImportedFbxScene> scene_;
};

}  // namespace quorvel
