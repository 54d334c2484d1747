// Evaluating a composition at one time into a ScenePose: key tracks, parents (entities and
// character joints), clips, aims with their smoothing, pan and tilt, and the posed skeletons of
// characters and props. A pure function of the document, its check, the resolved files and the
// time: what it cannot use it leaves out, and it never throws of its own.
//
// Inputs no user means are made harmless: a time that is not finite evaluates as the
// document's range_start; a lens whose focal length or sensor width is not a finite value
// above 0 aims like a light; a world matrix whose scale is 0 or negative still places poses by
// a proper rotation.
//
// Thread safety: reads only constant inputs and writes its own result (and the cache passed
// in, which belongs to the calling thread); safe from any thread.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "compose/document/CompositionValidation.h"
#include "compose/evaluation/EvaluationCache.h"
#include "compose/evaluation/ResolvedComposition.h"
#include "compose/evaluation/ScenePose.h"

#include <Eigen/Core>

#include <optional>
#include <utility>

namespace quorvel {

// The document at t. `cache` (optional, owned by the caller) keeps transition runs between
// calls; results are the same bits with or without it.
ScenePose EvaluateComposition(const CompositionDocument& document,
                              const CompositionCheck& check,
                              const ResolvedComposition& resolved,
                              double t,
                              EvaluationCache* cache = nullptr);

// One entity hung from its check parent among the records made so far, without its aim or
// pan and tilt.
EntityPose EvaluateEntity(const Entity& entity,
                          const std::optional<ParentRef>& parent,
                          ScenePose& so_far,
                          const ResolvedComposition& resolved,
                          double t,
                          EvaluationCache* cache = nullptr);

// The point the aiming entity looks at and the place in frame it uses, blended between aim
// keys.
std::pair<std::optional<Eigen::Vector3d>, Eigen::Vector2d> AimPointAt(
    const CompositionDocument& document,
    const CompositionCheck& check,
    const ResolvedComposition& resolved,
    const Entity& entity,
    double t,
    EvaluationCache* cache = nullptr);

// The world point of an aimed target (a joint of a character, else its root joint, else the
// entity's origin); none when it cannot be found.
std::optional<Eigen::Vector3d> AimTargetPoint(const CompositionDocument& document,
                                              const CompositionCheck& check,
                                              const ResolvedComposition& resolved,
                                              const AimTarget& target,
                                              double t,
                                              EvaluationCache* cache = nullptr);

}  // namespace quorvel
