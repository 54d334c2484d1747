// One texture per camera for the live camera images: updated once per UI frame from the active
// mode's frame snapshot, looked up by the camera's id path by the camera view windows. A frame's
// images are uploaded at most once: the frame context is compared by identity. Entries are never
// removed; a camera that stops delivering keeps its last picture.
//
// GUI thread only, with the application's OpenGL context current. Holding the last frame
// context keeps that frame's pixels alive until a newer frame replaces it.
#pragma once

#include "pipeline/records/FrameSnapshot.h"
#include "render/Texture.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace quorvel {

class CameraTextureCache {
 public:
  // Uploads the images of the snapshot's frame context unless that context was the last one.
  void Update(const FrameSnapshot& snapshot);

  // Deletes every texture while the context still exists (the shell's shutdown); the entries
  // stay, empty.
  void Release();

  // The camera's texture, or null when no image has arrived for it yet.
  const Texture* Find(const std::string& camera_id) const;

  const std::unordered_map<std::string, Texture>& textures() const { return textures_; }

 private:
  std::shared_ptr<const FrameContext> last_context_;
  std::unordered_map<std::string, Texture> textures_;
};

}  // namespace quorvel
