/*
 * Edits a composition document in place and answers questions about its hierarchy, names, ids and
 * colours. Duplicating chains a copy of the subtree into a paste; the paste appends each copy
 * through the id generator and then rewrites references with an old-to-new id map. Removing and
 * re-parenting both express a change of parent as a correction matrix, multiply it onto the stored
 * transform and every transform key, and split the product back into translation, rotation and
 * scale. The document is the one state they share. Parents are looked up by id and may be missing
 * or form cycles, so the walks over them remember what they have met.
 */
#include "compose/editing/DocumentOperations.h"

#include "compose/document/KeyTracks.h"
#include "project/CaptureActors.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

namespace quorvel {
namespace {

// More digits than this are no generated id: the counters are 32-bit.
constexpr std::size_t kMaxIdDigits = 9;

// Names compare byte for byte, so "walk" and "Walk" are two different names.
bool NameTaken(const CompositionDocument& document, const std::string& name) {
  return std::any_of(document.entities.begin(), document.entities.end(), [&](const Entity& e) {
    return e.name == name;
  });
}

// The first name of base + " " + n, n from 2, that no entity bears.
std::string NumberedName(const CompositionDocument& document, const std::string& base) {
  // The loop ends because a document holds finitely many names. With "Walk 2" and "Walk 4"
  // present, base "Walk" gives "Walk 3": gaps are filled.
  for (long long n = 2;; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (!NameTaken(document, candidate)) return candidate;
  }
}

// The name without a final " <digits>", when it ends so.
std::string NameBase(const std::string& name) {
  const std::size_t space = name.find_last_of(' ');
  // The second test covers a name ending in a space. Without it the digit check below would run
  // over an empty range, hold, and cut the name.
  if (space == std::string::npos || space + 1 == name.size()) return name;
  const bool digits = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(space) + 1,
                                  name.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  // "Walk 7" gives "Walk", while "Walk 2b" comes back whole.
  return digits ? name.substr(0, space) : name;
}

// The largest generated number with `letter` among the ids, 0 when none.
template <typename Ids>
std::int64_t LargestGenerated(const Ids& ids, char letter) {
  std::int64_t largest = 0;
  for (const std::string& id : ids) {
    // Numbers are compared, not text, and other ids add nothing: k3, k10 and intro give 10 for the
    // letter k.
    if (auto n = GeneratedIdNumber(id, letter)) largest = std::max<std::int64_t>(largest, *n);
  }
  return largest;
}

// The world matrix of one side of a re-parenting at `u`: identity at the world or for a missing
// parent entity, none for a joint parent or a parent without a world matrix.
std::optional<Eigen::Matrix4d> ParentSide(const CompositionDocument& document,
                                          const std::optional<ParentRef>& parent,
                                          double u) {
  // A missing parent counts as the world here just as in EntityWorldMatrix, so both agree on where
  // an entity with a dangling parent stands.
  if (!parent || document.FindEntity(parent->entity) == nullptr) {
    return Eigen::Matrix4d::Identity();
  }
  if (!parent->joint.empty()) return std::nullopt;
  return EntityWorldMatrix(document, parent->entity, u);
}

// A correction that is not finite (a parent of scale 0, a NaN in a file) moves nothing: the
// values would otherwise become NaN, which the file cannot hold.
std::optional<Eigen::Matrix4d> Finite(std::optional<Eigen::Matrix4d> m) {
  if (m && !m->allFinite()) return std::nullopt;
  return m;
}

// Re-expresses a transform under a correction: correction × transform, split again.
void Correct(Transform& transform, const Eigen::Matrix4d& correction) {
  // A rotation combined with a non-uniform scale can leave shear in the product. Translation,
  // rotation and scale cannot hold shear, so the split drops it and the result is then only close
  // to the product.
  transform = TransformFromMatrix(correction * transform.ToMatrix());
}

}  // namespace

std::optional<std::int32_t> GeneratedIdNumber(const std::string& id, char letter) {
  // One letter and at most nine digits: the largest number is 999999999, which fits 32 bits.
  if (id.size() < 2 || id.size() > 1 + kMaxIdDigits || id[0] != letter) return std::nullopt;
  const char* first = id.data() + 1;
  const char* last = id.data() + id.size();
  // The digits are checked before parsing because from_chars accepts a minus sign and would read
  // "e-5" as -5. Leading zeros pass, so "e007" counts as 7.
  if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::string AddEntity(CompositionDocument& document, std::string name) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int32_t>::max();
  // Held in 64 bits so that stepping past the largest 32-bit number does not overflow.
  std::int64_t next = document.next_id;
  std::unordered_set<std::string> held;
  for (const Entity& entity : document.entities) {
    const auto n = GeneratedIdNumber(entity.id, 'e');
    // The stored counter is only a lower bound, since a document may hold higher ids. With next_id
    // 3 and the ids e5 and lamp, next becomes 6; an id that is not generated merely raises it to
    // at least 1.
    next = std::max<std::int64_t>(next, n ? std::int64_t{*n} + 1 : 1);
    held.insert(entity.id);
  }
  // The counter may stand on an id that is too long to count as generated (a file can hold
  // e2147483647): such ids are stepped over.
  while (next <= kLast && held.count("e" + std::to_string(next)) != 0) ++next;
  std::int64_t number = next;
  if (next > kLast) {
    // The counter cannot go on: the smallest number whose id no entity holds.
    number = 1;
    while (held.count("e" + std::to_string(number)) != 0) ++number;
  }
  Entity entity;
  entity.id = "e" + std::to_string(number);
  entity.name = std::move(name);
  // The counter stops at the largest 32-bit value. A later call finds that id held, steps beyond
  // the range and falls back to the smallest free number.
  document.next_id = static_cast<std::int32_t>(std::min(next + 1, kLast));
  document.entities.push_back(std::move(entity));
  return document.entities.back().id;
}

std::vector<std::string> CollectSubtree(const CompositionDocument& document,
                                        const std::string& id) {
  // The list is both the result and the queue of the walk: entities appended while one member is
  // handled are visited in later rounds.
  std::vector<std::string> ids = {id};
  std::unordered_set<std::string> seen = {id};
  for (std::size_t next = 0; next < ids.size(); ++next) {
    // Copied, not referenced, because push_back below can reallocate the list that holds it.
    const std::string parent = ids[next];
    for (const Entity& entity : document.entities) {
      // The insert stands last in the condition so that an id is marked as seen only once it is
      // found to hang from this parent. Its failure for a known id is what ends a cycle.
      if (entity.parent && entity.parent->entity == parent && seen.insert(entity.id).second) {
        ids.push_back(entity.id);
      }
    }
  }
  return ids;
}

std::vector<Entity> CopySubtree(const CompositionDocument& document, const std::string& id) {
  std::vector<Entity> copies;
  // CollectSubtree returns the id even when no entity has it, so this test is what keeps the
  // dereference below from meeting null. The other members come from the entity list itself and
  // are found.
  if (document.FindEntity(id) == nullptr) return copies;
  for (const std::string& member : CollectSubtree(document, id)) {
    copies.push_back(*document.FindEntity(member));
  }
  return copies;
}

std::string UniqueEntityName(const CompositionDocument& document, const std::string& name) {
  // The whole name is the base here: a taken "Walk 2" becomes "Walk 2 2". PasteSubtree strips the
  // number first and arrives at "Walk 3" if that is free.
  return NameTaken(document, name) ? NumberedName(document, name) : name;
}

Eigen::Vector3d NextCharacterColor(const CompositionDocument& document) {
  std::vector<ActorColor> used;
  for (const Entity& entity : document.entities) {
    if (!entity.character) continue;
    // A character without a colour still gets an entry, so the list is as long as the number of
    // characters, which matters once the palette is used up.
    const Eigen::Vector3d c = entity.character->color.value_or(Eigen::Vector3d::Constant(-1.0));
    used.push_back(ActorColor{c.x(), c.y(), c.z()});
  }
  const ActorColor picked = PickActorColor(used);
  return Eigen::Vector3d(picked[0], picked[1], picked[2]);
}

// Works in two passes. The first adds every copy and fills the id map; the second rewrites
// references, which has to wait because a copy can aim at or hang from one that is pasted after
// it.
std::string PasteSubtree(CompositionDocument& document,
                         std::vector<Entity> copies,
                         const std::optional<ParentRef>& target) {
  if (copies.empty()) return {};
  // Old id to new id, and the pasted entities' new ids by old id in ascending order.
  std::map<std::string, std::string> new_ids;
  // Kept beside the map because the map is sorted by old id. For a root e9 with a child e2 the map
  // begins with e2, yet the root is the one to hang from the target.
  std::vector<std::string> pasted_ids;
  for (Entity& copy : copies) {
    // Earlier copies are already in the document at this point, so two copies with the same name
    // also end up with different names.
    std::string name =
        NameTaken(document, copy.name) ? NumberedName(document, NameBase(copy.name)) : copy.name;
    const std::string new_id = AddEntity(document, name);
    new_ids.emplace(copy.id, new_id);
    pasted_ids.push_back(new_id);
    // The range stops one short of the end to leave out the default entity AddEntity has just
    // appended for this copy. Two characters without a colour count as wearing the same one.
    const bool colour_taken =
        copy.character &&
        std::any_of(document.entities.begin(), document.entities.end() - 1, [&](const Entity& e) {
          if (!e.character) return false;
          if (copy.character->color) {
            return e.character->color && *e.character->color == *copy.character->color;
          }
          return !e.character->color.has_value();
        });
    copy.id = new_id;
    copy.name = std::move(name);
    // The copy replaces the default entity as a whole, which is why its new id and name are set
    // beforehand and the colour test is done by now: the copy is moved from here.
    document.entities.back() = std::move(copy);
    if (colour_taken) {
      // The copy already stands in the document, so the colour it clashes with counts as used when
      // the new one is picked.
      document.entities.back().character->color = NextCharacterColor(document);
    }
  }
  const std::string& first_new = pasted_ids.front();
  for (const auto& [old_id, new_id] : new_ids) {
    // No entity is added or removed in this pass, so the pointer holds for the whole round.
    Entity* entity = document.FindEntity(new_id);
    if (entity == nullptr) continue;
    // The root's old parent is dropped in either case: it hangs from the target if that exists,
    // otherwise from the world.
    if (new_id == first_new) {
      if (target && document.FindEntity(target->entity) != nullptr) {
        entity->parent = target;
      } else {
        entity->parent.reset();
      }
    } else if (entity->parent) {
      const auto it = new_ids.find(entity->parent->entity);
      // Only the entity id changes; a joint named in the reference stays. A reference to something
      // outside the copies is left pointing at the original.
      if (it != new_ids.end()) entity->parent->entity = it->second;
    }
    if (entity->aim) {
      const auto it = new_ids.find(entity->aim->target.entity);
      if (it != new_ids.end()) entity->aim->target.entity = it->second;
    }
    for (AimKey& key : entity->keys.aim) {
      const auto it = new_ids.find(key.v.entity);
      if (it != new_ids.end()) key.v.entity = it->second;
    }
  }
  return first_new;
}

std::string DuplicateEntity(CompositionDocument& document, const std::string& id) {
  const Entity* entity = document.FindEntity(id);
  if (entity == nullptr) return {};
  // Taken as a value, because PasteSubtree reads its target after it has appended entities, which
  // can move the one this pointer refers to.
  const std::optional<ParentRef> parent = entity->parent;
  return PasteSubtree(document, CopySubtree(document, id), parent);
}

bool RemoveEntity(CompositionDocument& document, const std::string& id, double t) {
  const auto found = std::find_if(document.entities.begin(),
                                  document.entities.end(),
                                  [&](const Entity& e) { return e.id == id; });
  if (found == document.entities.end()) return false;
  // Copied before the erase because the children still need its parent, transform and keys
  // afterwards.
  const Entity removed = *found;
  document.entities.erase(found);

  const auto placement = [&](double u) {
    // A child hung from the entity itself stood at parent · removed · child. Folding the removed
    // transform into the child leaves the same product under the removed entity's parent. With the
    // removed entity at x = 2 and the child at x = 1, unrotated and unscaled, the child gets x =
    // 3.
    return Finite(Eigen::Matrix4d(TransformAt(removed, u).ToMatrix()));
  };
  for (Entity& entity : document.entities) {
    if (!entity.parent || entity.parent->entity != id) continue;
    entity.parent = removed.parent;
    // When two entities are each other's parent, removing one would leave the other hanging from
    // itself; it goes to the world instead.
    if (entity.parent && entity.parent->entity == entity.id) entity.parent.reset();
    if (const auto m = placement(t)) Correct(entity.transform, *m);
    for (TransformKey& key : entity.keys.transform) {
      // Each key takes the placement at its own time, since the removed entity may have been
      // moving.
      if (const auto m = placement(key.t)) Correct(key.v, *m);
    }
  }

  for (Entity& entity : document.entities) {
    auto& aim_keys = entity.keys.aim;
    // Keys go first, so that the front key used below as the new target cannot name the removed
    // entity.
    aim_keys.erase(std::remove_if(aim_keys.begin(),
                                  aim_keys.end(),
                                  [&](const AimKey& key) { return key.v.entity == id; }),
                   aim_keys.end());
    if (entity.aim && entity.aim->target.entity == id) {
      if (aim_keys.empty()) {
        entity.aim.reset();
      } else {
        entity.aim->target.entity = aim_keys.front().v.entity;
        entity.aim->target.joint = aim_keys.front().v.joint;
      }
    }
  }

  if (document.active_camera == id) document.active_camera.clear();
  document.shots.erase(std::remove_if(document.shots.begin(),
                                      document.shots.end(),
                                      [&](const Shot& shot) { return shot.camera == id; }),
                       document.shots.end());
  return true;
}

std::optional<Eigen::Matrix4d> EntityWorldMatrix(const CompositionDocument& document,
                                                 const std::string& id,
                                                 double t) {
  const Entity* entity = document.FindEntity(id);
  if (entity == nullptr) return std::nullopt;
  Eigen::Matrix4d accumulated = Eigen::Matrix4d::Identity();
  std::unordered_set<const Entity*> met;
  for (;;) {
    if (!met.insert(entity).second) return std::nullopt;
    // The walk climbs from child to parent, so each matrix is multiplied on the left: E, then P ·
    // E, then G · P · E.
    accumulated = TransformAt(*entity, t).ToMatrix() * accumulated;
    if (!entity->parent) return accumulated;
    if (!entity->parent->joint.empty()) return std::nullopt;
    const Entity* parent = document.FindEntity(entity->parent->entity);
    if (parent == nullptr) return accumulated;
    entity = parent;
  }
}

Transform TransformFromMatrix(const Eigen::Matrix4d& matrix) {
  Transform transform;
  transform.t = matrix.block<3, 1>(0, 3);
  const Eigen::Affine3d affine(matrix);
  Eigen::Matrix3d rotation;
  Eigen::Matrix3d scaling;
  // The rotation comes from a decomposition, not from normalised columns, so it is a proper
  // rotation even when the columns are not perpendicular. The scaling matrix it also yields may
  // have off-diagonal terms and is not used.
  affine.computeRotationScaling(&rotation, &scaling);
  Eigen::Quaterniond r(rotation);
  if (r.norm() > 0.0) r.normalize();
  transform.r = r;
  for (int i = 0; i < 3; ++i) {
    const double length = matrix.block<3, 1>(0, i).norm();
    // A collapsed axis gets scale 1, so the transform can still be inverted.
    transform.s[i] = length < 1e-12 ? 1.0 : length;
  }
  return transform;
}

bool ShownAlike(const Transform& a, const Transform& b) {
  // Half a step is 0.0005 m, 0.05 degrees and 0.0005 of scale. angularDistance takes a quaternion
  // and its negative as the same rotation.
  const double half_rotation_rad = 0.5 * kShownRotationStep_deg * M_PI / 180.0;
  return (a.t - b.t).cwiseAbs().maxCoeff() < 0.5 * kShownPositionStep_m &&
         (a.s - b.s).cwiseAbs().maxCoeff() < 0.5 * kShownScaleStep &&
         a.r.angularDistance(b.r) < half_rotation_rad;
}

bool ReparentEntity(CompositionDocument& document,
                    const std::string& id,
                    const std::optional<ParentRef>& new_parent,
                    double t) {
  Entity* entity = document.FindEntity(id);
  if (entity == nullptr) return false;
  if (new_parent) {
    if (document.FindEntity(new_parent->entity) == nullptr) return false;
    // The subtree contains the entity's own id, so one search refuses both hanging it from itself
    // and hanging it from something below it.
    const std::vector<std::string> below = CollectSubtree(document, id);
    if (std::find(below.begin(), below.end(), new_parent->entity) != below.end()) return false;
  }
  const std::optional<ParentRef> old_parent = entity->parent;
  const auto correction = [&](double u) -> std::optional<Eigen::Matrix4d> {
    const auto w_old = ParentSide(document, old_parent, u);
    const auto w_new = ParentSide(document, new_parent, u);
    if (!w_old || !w_new) return std::nullopt;
    // new · (new⁻¹ · old · local) equals old · local, so the world place stays. With unrotated
    // parents at x = 5 (old) and x = 2 (new), the correction is +3: a local x of 1 becomes 4, and
    // the world x remains 6.
    return Finite(Eigen::Matrix4d(w_new->inverse() * *w_old));
  };
  // Every correction is taken before anything changes: the parents' matrices must not see
  // the entity half moved.
  const auto at_t = correction(t);
  std::vector<std::optional<Eigen::Matrix4d>> at_keys;
  for (const TransformKey& key : entity->keys.transform) at_keys.push_back(correction(key.t));
  if (at_t) Correct(entity->transform, *at_t);
  for (std::size_t i = 0; i < at_keys.size(); ++i) {
    if (at_keys[i]) Correct(entity->keys.transform[i].v, *at_keys[i]);
  }
  // The parent changes even where no correction was available; those local values then stay as
  // they were and are read under the new parent.
  entity->parent = new_parent;
  return true;
}

std::string NextClipId(const Entity& entity) {
  if (!entity.animation) return "k1";
  std::vector<std::string> ids;
  for (const ClipInstance& clip : *entity.animation) ids.push_back(clip.id);
  // Numbers are unique within one entity, not across the document. Gaps are not filled: k1 and k4
  // give k5.
  return "k" + std::to_string(LargestGenerated(ids, 'k') + 1);
}

void CompositionDocument::ExtendRangeToClips() {
  for (const Entity& entity : entities) {
    if (!entity.animation) continue;
    for (const ClipInstance& clip : *entity.animation) {
      // A speed of zero is kept out of the division. The range only grows: a clip from 1 to 5 at
      // speed 2, starting at 2, ends at 4 and moves a range end of 3 to 4 but leaves one of 10
      // alone.
      if (clip.speed > 0.0 && clip.in < clip.out) {
        range_end = std::max(range_end, clip.start + (clip.out - clip.in) / clip.speed);
      }
    }
  }
}

std::string NextCompositionId(const std::vector<std::string>& ids) {
  // Ids too long to count as generated may still spell the next number: they are skipped.
  const std::unordered_set<std::string> taken(ids.begin(), ids.end());
  std::int64_t number = LargestGenerated(ids, 'c') + 1;
  while (taken.count("c" + std::to_string(number)) != 0) ++number;
  return "c" + std::to_string(number);
}

std::vector<std::string> SelectionRoots(const CompositionDocument& document,
                                        const std::vector<std::string>& ids) {
  const std::unordered_set<std::string> listed(ids.begin(), ids.end());
  std::vector<std::string> roots;
  std::unordered_set<std::string> kept;
  for (const std::string& id : ids) {
    const Entity* entity = document.FindEntity(id);
    if (entity == nullptr || kept.count(id) != 0) continue;
    // The walk upwards, ended by a missing parent or by an entity met before (files may hold
    // parent cycles). An entity inside a cycle has no root above it, so it counts as one; an
    // entity hanging below a cycle is still below what it reaches.
    std::vector<const Entity*> ancestors;
    // The starting entity is included so that a walk that comes back to it is noticed.
    std::unordered_set<const Entity*> met = {entity};
    bool in_cycle = false;
    for (const Entity* up = entity; up->parent;) {
      const Entity* parent = document.FindEntity(up->parent->entity);
      if (parent == nullptr) break;
      if (!met.insert(parent).second) {
        // Meeting the start again means it lies in the cycle; meeting another entity again means
        // it hangs below one. With a and b as each other's parent and c under a, listing a and c
        // keeps a alone, while listing a and b keeps both.
        in_cycle = parent == entity;
        break;
      }
      ancestors.push_back(parent);
      up = parent;
    }
    // The whole chain counts, so a listed grandparent covers an entity even when the parent
    // between them is not listed.
    const bool below_listed =
        !in_cycle && std::any_of(ancestors.begin(), ancestors.end(), [&](const Entity* a) {
          return listed.count(a->id) != 0;
        });
    if (below_listed) continue;
    kept.insert(id);
    roots.push_back(id);
  }
  return roots;
}

std::optional<Eigen::Vector3d> RayHitFloor(const Eigen::Vector3d& origin,
                                           const Eigen::Vector3d& direction) {
  // Written as negated comparisons so that a NaN height or direction also gives none. The limit on
  // the slope keeps the division below away from zero.
  if (!(origin.z() > 0.0) || !(direction.z() < -1e-12)) return std::nullopt;
  // From height 2 along (1, 0, -0.5) the factor is 4, which lands 4 further along x.
  Eigen::Vector3d hit = origin + direction * (-origin.z() / direction.z());
  // Rounding can leave a tiny height, so the point is put exactly on the floor.
  hit.z() = 0.0;
  return hit;
}

}  // namespace quorvel
