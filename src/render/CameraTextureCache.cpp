#include "render/CameraTextureCache.h"

#include <algorithm>

namespace quorvel {

void CameraTextureCache::Update(const FrameSnapshot& snapshot) {
  if (snapshot.frame == last_context_) return;
  last_context_ = snapshot.frame;
  if (!last_context_ || last_context_->camera_ids.empty()) return;
  const std::size_t count =
      std::min(last_context_->images.size(), last_context_->camera_ids.size());
  for (std::size_t i = 0; i < count; ++i) {
    const cv::Mat& image = last_context_->images[i];
    // A camera that delivered nothing keeps its previous picture.
    if (image.empty()) continue;
    // A failed upload is logged by the texture; the next frame tries again.
    textures_[last_context_->camera_ids[i]].SetImage(image);
  }
}

void CameraTextureCache::Release() {
  // A later Update must upload again, even the same frame.
  last_context_.reset();
  for (auto& [id, texture] : textures_) texture.Release();
}

const Texture* CameraTextureCache::Find(const std::string& camera_id) const {
  const auto found = textures_.find(camera_id);
  return found == textures_.end() ? nullptr : &found->second;
}

}  // namespace quorvel
