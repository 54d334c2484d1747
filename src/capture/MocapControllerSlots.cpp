// The capture controller's actor slots: each capture actor resolved against the project's
// profiles and characters, with its rig loaded through the cache and its actor model.
#include "capture/MocapController.h"

#include <memory>
#include <string>
#include <utility>

namespace quorvel {

void MocapController::UpdateActorSlots() {
  const std::vector<CaptureActor>& actors = app_config_->ui_config.capture_actors;
  const std::size_t n = actors.size();
  std::vector<ActorSlot> fresh(n);
  bool republish = true;
  if (n == slots_.size()) republish = actor_models_.load()->size() != n;

  for (std::size_t i = 0; i < n; ++i) {
    const CaptureActor& actor = actors[i];
    std::shared_ptr<const ActorProfile> profile;
    if (profiles_) {
      // The last profile of the id wins, as the project lists them.
      for (const std::shared_ptr<const ActorProfile>& p : *profiles_) {
        if (p && p->id == actor.actor_id) profile = p;
      }
    }
    const CharacterEntry* entry =
        characters_ ? characters_->FindCharacter(actor.character) : nullptr;
    const std::filesystem::path rig_path = entry ? entry->rig_path : std::filesystem::path();
    const std::string rig_signature = entry ? entry->rig_signature : std::string();
    const std::string character_id = entry ? entry->info.id : std::string();

    if (i < slots_.size()) {
      ActorSlot& current = slots_[i];
      if (current.capture_actor.actor_id == actor.actor_id && current.profile == profile &&
          current.rig_path == rig_path && current.rig_signature == rig_signature &&
          current.character.id == character_id) {
        // Colour, hand pose and posture correction change in place.
        fresh[i] = std::move(current);
        fresh[i].capture_actor = actor;
        continue;
      }
    }

    ActorSlot& slot = fresh[i];
    slot.capture_actor = actor;
    slot.profile = profile;
    slot.rig_path = rig_path;
    slot.rig_signature = rig_signature;
    republish = true;
    if (!entry) continue;
    slot.character = entry->info;
    const LoadedRig* rig = entry->usable ? rig_cache_.Load(rig_path, rig_signature) : nullptr;
    if (!profile || !rig) continue;
    auto model = std::make_shared<ActorModel>(profile->id, profile->name, rig->SharedSkeleton());
    model->mesh = rig->SharedMesh();
    model->profile = profile;
    slot.model = std::move(model);
    slot.rig_mapping = rig->mapping;
    slot.export_mesh = rig->imported_mesh;
  }
  // A slot replaced while a take records (its actor or character changed, which also ends
  // Mocap) hands its live animation to the take's writer now, as closing the take would, so
  // that the take names it.
  HandOverReplacedAnimations();
  slots_ = std::move(fresh);

  if (!republish) return;
  auto models = std::make_shared<ActorModels>();
  models->reserve(slots_.size());
  for (const ActorSlot& slot : slots_) models->push_back(slot.model);
  actor_models_.store(std::move(models));
  // Any change of the model list ends Mocap.
  if (state_.load() == kMocap && requested_state_ == 0) requested_state_ = kPreview;
}

}  // namespace quorvel
