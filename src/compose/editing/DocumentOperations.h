// The operations that change or query a composition document as a value: adding entities with
// fresh ids, copying and pasting subtrees with their references remapped, duplicating,
// removing and re-parenting while keeping what the user sees in place, and the id and range
// helpers. Each works on a document the caller owns (a copy made for one named edit); none
// validates, saves or sends it.
//
// Generated ids are a letter and a decimal number: e for entities, k for clips, c for
// compositions. Only the letter followed by one to nine digits is taken for one; any other id
// (hand-written, or with more digits than the counters hold) is left alone.
//
// Matrices are column-major 4x4 affine transforms (translation · rotation · scale), world z up.
//
// Thread safety: plain functions of their arguments; any thread.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The number of a generated id with the given letter ("e12" → 12), none for any other id.
std::optional<std::int32_t> GeneratedIdNumber(const std::string& id, char letter);

// Appends a default entity named `name` with a fresh generated id (never an id the document
// holds) and returns the id. The id counts on from the largest generated id and the stored
// counter; once the counter is at the top of its range, the smallest free generated id is
// taken instead.
std::string AddEntity(CompositionDocument& document, std::string name);

// Copies of the entity and of everything hanging below it, root first, then breadth first in
// list order, each once even when parents form a cycle. Empty when no entity has the id.
std::vector<Entity> CopySubtree(const CompositionDocument& document, const std::string& id);
// The same walk over ids: [id] (even when no entity has it), then what hangs below, each once.
std::vector<std::string> CollectSubtree(const CompositionDocument& document, const std::string& id);

// Adds the copies with fresh ids and unique names, remaps the references among them and hangs
// the first from `target` (when it names an entity). Returns the first copy's new id; empty
// when there are no copies.
std::string PasteSubtree(CompositionDocument& document,
                         std::vector<Entity> copies,
                         const std::optional<ParentRef>& target);
// Pastes a copy of the entity's subtree where the entity hangs. Empty when it does not exist.
std::string DuplicateEntity(CompositionDocument& document, const std::string& id);

// `name` when no entity bears it, else name + " " + n for the first free n from 2.
std::string UniqueEntityName(const CompositionDocument& document, const std::string& name);
// The first palette colour no character entity wears (a character without a colour counts as
// (−1, −1, −1)), else the palette colour at the count modulo 8.
Eigen::Vector3d NextCharacterColor(const CompositionDocument& document);

// Removes the entity: its children are re-hung on its parent at the same world place at `t`
// (their keys at their own times), aims, aim keys, shots and the active camera that named it
// are dropped or retargeted. False when no entity has the id.
bool RemoveEntity(CompositionDocument& document, const std::string& id, double t);

// The entity's world matrix at `t` from the document alone: none for a missing entity, a parent
// cycle, or a joint parent (its place needs the evaluated pose). A missing parent is the world.
std::optional<Eigen::Matrix4d> EntityWorldMatrix(const CompositionDocument& document,
                                                 const std::string& id,
                                                 double t);

// The transform of an affine matrix: its translation, the proper rotation nearest to its 3x3
// part, and its column lengths (a length below 1e-12 taken as 1).
Transform TransformFromMatrix(const Eigen::Matrix4d& matrix);

// The steps the Inspector shows a transform in: positions to the millimetre ("%.3f m"),
// rotations to a tenth of a degree ("%.1f°"), scale to a thousandth ("%.3f").
inline constexpr double kShownPositionStep_m = 0.001;
inline constexpr double kShownRotationStep_deg = 0.1;
inline constexpr double kShownScaleStep = 0.001;
// Whether `a` and `b` differ in each part by less than half the Inspector's step: in position
// and scale along each axis, in rotation by the angle between them. What is left of a drag
// brought back to its start (a float's rounding, a micrometre) is no change.
bool ShownAlike(const Transform& a, const Transform& b);

// Hangs the entity from `new_parent` (none: the world) keeping its world placement at `t`, and
// of each transform key at its time, where both parents' world matrices are known. False, with
// nothing changed, for a missing entity or parent, or a parent that is the entity or hangs
// below it.
bool ReparentEntity(CompositionDocument& document,
                    const std::string& id,
                    const std::optional<ParentRef>& new_parent,
                    double t);

// "k" + one more than the entity's largest generated clip number ("k1" without clips).
std::string NextClipId(const Entity& entity);
// "c" + one more than the largest generated composition id among `ids`, or the first number
// after it that no id of `ids` (of any length) spells.
std::string NextCompositionId(const std::vector<std::string>& ids);

// The ids that name an entity, each once, that have no listed ancestor, in the given order.
// A parent cycle ends the walk upwards; an entity inside a cycle counts as a root.
std::vector<std::string> SelectionRoots(const CompositionDocument& document,
                                        const std::vector<std::string>& ids);

// Where the ray from `origin` along `direction` meets the floor z = 0: none unless the origin is
// above the floor and the ray goes down.
std::optional<Eigen::Vector3d> RayHitFloor(const Eigen::Vector3d& origin,
                                           const Eigen::Vector3d& direction);

}  // namespace quorvel
