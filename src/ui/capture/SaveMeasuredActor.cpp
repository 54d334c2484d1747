/*
 * Posts a measured profile to the project, followed by its choice for capture when no capture
 * actor is listed.
 */
#include "ui/capture/SaveMeasuredActor.h"

#include "project/ProjectController.h"

#include <string>
#include <utility>

namespace quorvel {

void SaveMeasuredActor(ProjectController& project, std::shared_ptr<ActorProfile> profile) {
  if (profile == nullptr) return;
  // Copied before the move below empties the pointer.
  const std::string id = profile->id;
  project.Post(ProjectAddActorProfileCommand{std::move(profile)});
  const std::shared_ptr<const AppConfig> config = project.app_config();
  if (config == nullptr || config->ui_config.capture_actors.empty()) {
    project.Post(ProjectAddCaptureActorCommand{id});
  }
}

}  // namespace quorvel
