/*
 * Chooses colours for actors and looks up their profiles, both by linear search in which the first
 * match wins. Nothing is stored between calls.
 */
#include "project/CaptureActors.h"

#include <cmath>

namespace quorvel {
namespace {

bool SameColor(const ActorColor& a, const ActorColor& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Negated so that a NaN component counts as different.
    if (!(std::abs(a[i] - b[i]) < 1e-6)) return false;
  }
  return true;
}

}  // namespace

ActorColor PickActorColor(const std::vector<ActorColor>& used) {
  for (const ActorColor& candidate : kActorPalette) {
    bool taken = false;
    for (const ActorColor& color : used) {
      if (SameColor(color, candidate)) {
        taken = true;
        break;
      }
    }
    if (!taken) return candidate;
  }
  // With ten used colours covering the palette, 10 % 8 picks index 2.
  return kActorPalette[used.size() % kActorPalette.size()];
}

std::shared_ptr<const ActorProfile> FindActorProfile(
    const std::vector<std::shared_ptr<const ActorProfile>>& profiles, const TakeActorEntry& actor) {
  if (!actor.id.empty()) {
    for (const auto& profile : profiles) {
      if (profile && profile->id == actor.id) return profile;
    }
    // An id without a match ends the search; the name is not tried, so a namesake's profile is
    // never returned.
    return nullptr;
  }
  if (!actor.name.empty()) {
    for (const auto& profile : profiles) {
      if (profile && profile->name == actor.name) return profile;
    }
  }
  return nullptr;
}

}  // namespace quorvel
