#include "video/ComposeVideo.h"

#include <utility>

namespace quorvel {

ComposeVideo::ComposeVideo(std::shared_ptr<ComposeSession> session, SceneRenderer* renderer)
    : session_(std::move(session)), renderer_(renderer) {}

}  // namespace quorvel
