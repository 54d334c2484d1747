// Everything the GUI draws of one frame, published whole by the controllers that feed the
// scene (capture, actor measuring, post-process playback, composition), each filling the
// members that concern it. Shared between threads only as a pointer to a constant snapshot.
#pragma once

#include "core/CameraData.h"
#include "pipeline/records/ActorRenderView.h"
#include "pipeline/records/BackdropRenderView.h"
#include "pipeline/records/FrameContext.h"
#include "pipeline/records/LightRenderView.h"

#include <memory>
#include <utility>
#include <vector>

namespace quorvel {

struct FrameSnapshot {
  // May be null: no frame yet, or the controller stopped.
  std::shared_ptr<const FrameContext> frame;
  // Never null.
  std::shared_ptr<const std::vector<ActorRenderView>> actors;
  // The cameras the frame's images belong to; never null.
  std::shared_ptr<const std::vector<CameraData>> cameras;
  // Null except from the composition controller.
  std::shared_ptr<const std::vector<LightRenderView>> lights;
  std::shared_ptr<const BackdropRenderView> backdrop;
};

// A new snapshot of the five pointers, a null actor or camera list replaced by a new empty one.
inline std::shared_ptr<const FrameSnapshot> MakeFrameSnapshot(
    std::shared_ptr<const FrameContext> frame,
    std::shared_ptr<const std::vector<ActorRenderView>> actors,
    std::shared_ptr<const std::vector<CameraData>> cameras,
    std::shared_ptr<const std::vector<LightRenderView>> lights,
    std::shared_ptr<const BackdropRenderView> backdrop) {
  auto snapshot = std::make_shared<FrameSnapshot>();
  snapshot->frame = std::move(frame);
  snapshot->actors =
      actors ? std::move(actors) : std::make_shared<const std::vector<ActorRenderView>>();
  snapshot->cameras =
      cameras ? std::move(cameras) : std::make_shared<const std::vector<CameraData>>();
  snapshot->lights = std::move(lights);
  snapshot->backdrop = std::move(backdrop);
  return snapshot;
}

}  // namespace quorvel
