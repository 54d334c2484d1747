#include "ui/capture/CaptureLink.h"

#include "capture/MocapController.h"

#include <algorithm>
#include <memory>

namespace quorvel {

// The link is told in a bare number, so that the windows need not include the controller.
static_assert(CaptureLink::kMocapState == MocapController::kMocap);

CaptureLink MakeCaptureLink(MocapController& mocap) {
  CaptureLink link;
  link.state = [&mocap] { return static_cast<std::int32_t>(mocap.GetState()); };
  link.request_run = [&mocap](bool run) {
    if (run) {
      mocap.Post(MocapStartCommand{});
    } else {
      mocap.Post(MocapPreviewCommand{});
    }
  };
  link.actors_ready = [&mocap] {
    const std::shared_ptr<const MocapController::ActorModels> models = mocap.Models();
    return models && !models->empty() &&
           std::none_of(models->begin(), models->end(), [](const auto& model) { return !model; });
  };
  link.last_error = [&mocap] { return mocap.LastError(); };
  link.devices = &mocap.Cameras();
  return link;
}

}  // namespace quorvel
