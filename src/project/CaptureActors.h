// Who is captured live, and with which colour: the palette that new capture actors (and new
// composition characters) take their colours from, and the lookup of a listed take actor's
// profile.
//
// Thread safety: plain functions over their arguments; callable from any thread.
#pragma once

#include "core/ActorProfile.h"
#include "project/TakeInfo.h"

#include <array>
#include <memory>
#include <vector>

namespace quorvel {

// Red, green, blue, each 0 to 1: the form of a CaptureActor's colour.
using ActorColor = std::array<double, 3>;

// The colours given to capture actors, in the order they are handed out.
inline constexpr std::array<ActorColor, 8> kActorPalette = {{
    {0.36, 0.56, 0.92},
    {0.95, 0.56, 0.26},
    {0.42, 0.76, 0.42},
    {0.68, 0.46, 0.88},
    {0.88, 0.36, 0.38},
    {0.30, 0.76, 0.76},
    {0.92, 0.80, 0.30},
    {0.92, 0.52, 0.72},
}};

// The first palette colour that no entry of `used` matches (each component within 1e-6); when
// all eight are taken, palette[used.size() mod 8], so colours still spread out. An entry that
// matches no palette colour (such as (-1, -1, -1) for an actor without a colour) still counts
// towards that size.
ActorColor PickActorColor(const std::vector<ActorColor>& used);

// The profile of an actor listed in a take: the first whose id equals the actor's id when that
// is not empty, else the first whose name equals the actor's name when that is not empty; null
// otherwise. Byte-wise, case-sensitive.
std::shared_ptr<const ActorProfile> FindActorProfile(
    const std::vector<std::shared_ptr<const ActorProfile>>& profiles, const TakeActorEntry& actor);

}  // namespace quorvel
