// The named edits of the compose session: each that changes the document is one Apply with a
// fixed label (or the caller's).
#include "compose/document/PrimitiveMesh.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/DocumentOperations.h"
#include "project/ProjectController.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

// The default sun shines down into the scene from above one side.
const Eigen::Vector3d kSunDirection(-0.341419844671904, 0.5623385676949008, -0.7531320103056706);

// A rate of zero or below falls back to 30, so EditTime can divide by the result and the key
// helpers get a positive rate to match times with.
double Fps(const CompositionDocument& document) { return document.fps > 0.0 ? document.fps : 30.0; }

// Gives the label KeyValue passes to Apply. A channel without a case of its own gets the intensity
// label, so a newly added channel needs its own case here.
const char* KeyValueLabel(KeyChannel channel) {
  switch (channel) {
    case KeyChannel::kFocalLength:
      return "Key Focal Length";
    case KeyChannel::kVisibility:
      return "Key Visibility";
    case KeyChannel::kPan:
      return "Key Pan";
    case KeyChannel::kTilt:
      return "Key Tilt";
    default:
      return "Key Intensity";
  }
}

// Removes the override's transform, and the override when nothing is left in it.
void ClearOverrideTransform(std::map<std::string, ComposeSession::LiveOverride>& overrides,
                            const std::string& id) {
  // The override entry is shared by the transform and the channel values, so it is erased only
  // once both are gone; values still being held for the same entity survive.
  const auto it = overrides.find(id);
  if (it == overrides.end()) return;
  it->second.transform.reset();
  if (it->second.values.empty()) overrides.erase(it);
}

// The editor view's placement: position, right, forward and up.
struct ViewAxes {
  Eigen::Vector3d position;
  Eigen::Vector3d right;
  Eigen::Vector3d forward;
  Eigen::Vector3d up;
};

// The pose looks along its negative third column, hence the minus sign. The fourth column is the
// position.
ViewAxes Axes(const Eigen::Matrix4d& pose) {
  return ViewAxes{pose.block<3, 1>(0, 3),
                  pose.block<3, 1>(0, 0),
                  -pose.block<3, 1>(0, 2),
                  pose.block<3, 1>(0, 1)};
}

}  // namespace

// The rotation takes local +Y onto the sun direction, so the light shines along the entity's +Y.
// AddNew's camera branch uses the same axis for its view direction.
void ComposeSession::MakeDefaultSun(Entity& entity) {
  entity.light = LightComponent{LightKind::kSun, Eigen::Vector3d::Ones(), 1.0, 5.0};
  entity.transform.t = Eigen::Vector3d(0, 0, 3);
  entity.transform.r = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitY(), kSunDirection);
}

// Rounds the playhead to the nearest whole frame, so keys land on the frame grid even when the
// playhead rests between frames. At 30 fps a time of 1.24 is frame 37.2, which becomes 37 / 30 =
// 1.2333. Without a document the grid is 30 fps.
double ComposeSession::EditTime() const {
  const auto& document = history_.current();
  const double fps = document ? Fps(*document) : 30.0;
  // std::round takes halves away from zero.
  return std::round(state_->time * fps) / fps;
}

// Splits the pairs into two groups. Entities without transform keys, or any entity while auto_key
// is on, are changed in the document through one shared Apply. Keyed entities with auto_key off
// get a live override instead, which leaves the document alone until KeyTransform stores it. Ids
// the document does not hold are skipped.
void ComposeSession::SetTransforms(const char* label,
                                   const std::vector<std::pair<std::string, Transform>>& pairs) {
  const auto& document = history_.current();
  if (!document) return;
  std::vector<std::pair<std::string, Transform>> kept;
  bool overridden = false;
  for (const auto& [id, transform] : pairs) {
    const Entity* entity = document->FindEntity(id);
    if (entity == nullptr) continue;
    if (entity->keys.transform.empty() || auto_key) {
      kept.emplace_back(id, transform);
    } else if (ShownAlike(transform, TransformAt(*entity, state_->time))) {
      // Back to what the keys give, as near as the Inspector shows (a drag that ended where it
      // began): nothing is changed.
      ClearOverrideTransform(overrides_, id);
      overridden = true;
    } else {
      overrides_[id].transform = transform;
      overridden = true;
    }
  }
  // One Apply covers the whole group, so a move of several entities is a single edit. The time is
  // taken once beforehand, which puts their keys on the same frame.
  if (!kept.empty()) {
    const double t = EditTime();
    Apply(label, [&](CompositionDocument& d) {
      for (const auto& [id, transform] : kept) {
        Entity* entity = d.FindEntity(id);
        if (entity == nullptr) continue;
        // The entity is looked up again in the document being edited, and the choice is made
        // there: without keys the fixed transform is replaced, otherwise a key is set at the
        // rounded time.
        if (entity->keys.transform.empty()) {
          entity->transform = transform;
        } else {
          SetTransformKey(entity->keys.transform, t, transform, Fps(d));
        }
      }
    });
  }
  // Overrides belong to the playhead time they were made at, so that time is noted unrounded.
  // Overrides are held outside the document, so they are published here, once for the whole batch.
  if (overridden) {
    overrides_time_ = state_->time;
    PublishDocument();
  }
}

void ComposeSession::SetTransform(const char* label,
                                  const std::string& id,
                                  const Transform& transform) {
  SetTransforms(label, {{id, transform}});
}

// Follows the same rule as SetTransforms for a single channel: an unkeyed channel changes its
// fixed value, a keyed one gets a live override while auto_key is off, and a key at the rounded
// time while it is on. An entity that lacks the channel is left alone.
void ComposeSession::SetValue(const char* label,
                              const std::string& id,
                              KeyChannel channel,
                              double value) {
  const auto& document = history_.current();
  if (!document) return;
  const Entity* entity = document->FindEntity(id);
  if (entity == nullptr || !entity->HasChannel(channel)) return;
  if (entity->keys.Track(channel).empty()) {
    Apply(label, [&](CompositionDocument& d) {
      if (Entity* e = d.FindEntity(id)) e->SetChannelValue(channel, value);
    });
  } else if (!auto_key) {
    overrides_[id].values[channel] = value;
    overrides_time_ = state_->time;
    PublishDocument();
  } else {
    const double t = EditTime();
    Apply(label, [&](CompositionDocument& d) {
      if (Entity* e = d.FindEntity(id)) SetChannelKey(e->keys, channel, t, value, Fps(d));
    });
  }
}

// Stores what the user sees as a key, including a live override. This is how an override made by
// SetTransforms gets into the document.
void ComposeSession::KeyTransform(const std::string& id) {
  const auto& document = history_.current();
  if (!document) return;
  const Entity* entity = document->FindEntity(id);
  if (entity == nullptr) return;
  // Must be read before the override is cleared, because LocalTransform prefers the override; in
  // the other order the key would only repeat the existing animation.
  const Transform shown = LocalTransform(*entity);
  ClearOverrideTransform(overrides_, id);
  const double t = EditTime();
  Apply("Key Transform", [&](CompositionDocument& d) {
    if (Entity* e = d.FindEntity(id)) SetTransformKey(e->keys.transform, t, shown, Fps(d));
  });
  // The override was dropped outside the document, so the change is published in its own right
  // after the edit.
  PublishDocument();
}

// Keys the channel's shown value, which ChannelValue takes from an operated camera's live pan or
// tilt first, then from an override, then from the animation.
void ComposeSession::KeyValue(const std::string& id, KeyChannel channel) {
  const auto& document = history_.current();
  if (!document) return;
  const Entity* entity = document->FindEntity(id);
  if (entity == nullptr || !entity->HasChannel(channel)) return;
  const double shown = ChannelValue(*entity, channel);
  // Only this channel's override is dropped. A transform or other channel values held for the
  // entity keep the entry alive.
  if (const auto it = overrides_.find(id); it != overrides_.end()) {
    it->second.values.erase(channel);
    if (!it->second.transform && it->second.values.empty()) overrides_.erase(it);
  }
  const double t = EditTime();
  Apply(KeyValueLabel(channel), [&](CompositionDocument& d) {
    if (Entity* e = d.FindEntity(id)) SetChannelKey(e->keys, channel, t, shown, Fps(d));
  });
  PublishDocument();
}

// Gives the aim to start from when editing at t: the fixed target without keys, the key itself
// when one matches t, otherwise a blend. The caller must make sure that entity.aim is set, and a
// keyed entity also needs a current document for its frame rate.
AimTarget ComposeSession::AimAt(const Entity& entity, double t) const {
  if (entity.keys.aim.empty()) return entity.aim->target;
  const auto& document = history_.current();
  if (const auto index = FindAimKey(entity.keys.aim, t, Fps(*document))) {
    return entity.keys.aim[*index].v;
  }
  // Between keys the target comes whole from the earlier side of the blend and only the frame is
  // interpolated, since an entity or joint cannot be mixed. With frame x going from 0 to 0.4 and a
  // weight of 0.25, the result is 0.1.
  const AimBlend blend = SampleAim(entity, t);
  AimTarget aim = blend.from;
  aim.frame = blend.from.frame + (blend.to.frame - blend.from.frame) * blend.weight;
  return aim;
}

// Writes the aim already in force at the rounded time as a key, which fixes it there for later
// edits. Entities without an aim are skipped, as AimAt needs one.
void ComposeSession::KeyAim(const std::string& id) {
  const auto& document = history_.current();
  if (!document) return;
  const Entity* entity = document->FindEntity(id);
  if (entity == nullptr || !entity->aim) return;
  const double t = EditTime();
  Apply("Key Aim", [&](CompositionDocument& d) {
    Entity* e = d.FindEntity(id);
    if (e == nullptr || !e->aim) return;
    SetAimKey(e->keys.aim, t, AimAt(*e, t), Fps(d));
  });
  PublishDocument();
}

// The caller's change works on a copy of the aim at the rounded time, so it can alter one part and
// keep the rest. The result goes back to the fixed target or, if aim keys exist, into a key at
// that time.
void ComposeSession::EditAim(const char* label,
                             const std::string& id,
                             const std::function<void(AimTarget&)>& change) {
  const double t = EditTime();
  Apply(label, [&](CompositionDocument& d) {
    Entity* e = d.FindEntity(id);
    if (e == nullptr || !e->aim) return;
    AimTarget aim = AimAt(*e, t);
    change(aim);
    if (e->keys.aim.empty()) {
      // Only these three fields are written to the fixed target; whatever else the change did to
      // the copy is not carried over.
      e->aim->target.entity = aim.entity;
      e->aim->target.joint = aim.joint;
      e->aim->target.frame = aim.frame;
    } else {
      SetAimKey(e->keys.aim, t, std::move(aim), Fps(d));
    }
  });
}

// Adds the clip to the given entity if it already carries this character, otherwise to a new
// entity made in the same edit, so both count as one step. The new entity's name falls back to the
// character id when the project has no matching entry.
void ComposeSession::AddSource(const std::string& character_id,
                               const ClipSource& source,
                               double length_s,
                               const std::string& entity_id,
                               std::optional<double> start) {
  if (!history_.current()) return;
  std::string display_name = character_id;
  if (const auto characters = project_->characters()) {
    for (const CharacterEntry& entry : characters->characters) {
      if (entry.info.id == character_id) {
        display_name = entry.info.name;
        break;
      }
    }
  }
  std::string target_id;
  Apply("Add Clip", [&](CompositionDocument& d) {
    Entity* target = d.FindEntity(entity_id);
    if (target == nullptr || !target->character || target->character->id != character_id) {
      // Characters are counted before the new one exists, and the count becomes its x position:
      // with two in the scene the third stands at x = 2, so newcomers do not all start on the same
      // spot.
      const auto characters = std::count_if(
          d.entities.begin(), d.entities.end(), [](const Entity& e) { return e.character; });
      const Eigen::Vector3d colour = NextCharacterColor(d);
      const std::string id = AddEntity(d, display_name);
      target = d.FindEntity(id);
      target->character = CharacterComponent{character_id, colour};
      target->transform.t = Eigen::Vector3d(static_cast<double>(characters), 0.0, 0.0);
    }
    if (!target->animation) target->animation.emplace();
    auto& clips = *target->animation;
    ClipInstance clip;
    clip.id = NextClipId(*target);
    clip.source = source;
    clip.in = 0.0;
    // A source of unknown length, given as zero or less, gets a 10 second clip, so the clip has a
    // positive span.
    clip.out = length_s > 0.0 ? length_s : 10.0;
    clip.speed = 1.0;
    clip.follow_range = true;
    if (start) {
      clip.start = *start;
      // With a given start, the clip continues from the others only if one begins before it. The
      // small margin keeps a clip at practically the same time from counting as earlier, so the
      // first clip stays placed in the world.
      const bool earlier = std::any_of(clips.begin(), clips.end(), [&](const ClipInstance& c) {
        return c.start < *start - 1e-6;
      });
      clip.root = earlier ? RootMode::kContinue : RootMode::kWorld;
    } else {
      // Without a start, the clip goes after the latest end, or at the range start if that is
      // later. A clip with in 1, out 5, speed 2 and start 3 plays for 2 seconds and ends at 5.
      double latest = d.range_start;
      for (const ClipInstance& c : clips) {
        latest = std::max(latest, (c.out - c.in) / c.speed + c.start);
      }
      clip.start = latest;
      clip.root = clips.empty() ? RootMode::kWorld : RootMode::kContinue;
    }
    clips.push_back(std::move(clip));
    // Has to follow the push, so the range takes the new clip into account.
    d.ExtendRangeToClips();
    target_id = target->id;
  });
  // The id was filled in while Apply ran, and the entity is selected only if the current document
  // really holds it.
  if (!target_id.empty() && history_.current()->FindEntity(target_id) != nullptr) {
    Select(target_id);
  }
}

// A point is a key (which 0) or one of its two handles (2 for the outgoing side). The transform
// override goes first, since it would otherwise hide the moved key in the view.
void ComposeSession::MovePathPoint(const PathPoint& point, const Eigen::Vector3d& position) {
  if (!history_.current()) return;
  ClearOverrideTransform(overrides_, point.entity);
  Apply(point.which == 0 ? "Move Key" : "Move Handle", [&](CompositionDocument& d) {
    Entity* e = d.FindEntity(point.entity);
    if (e == nullptr) return;
    const auto index = FindTransformKey(e->keys.transform, point.time, Fps(d));
    if (!index) return;
    TransformKey& key = e->keys.transform[*index];
    if (point.which == 0) {
      key.v.t = position;
    } else {
      // Handles are kept relative to their key: with the key at x = 1 and the handle dragged to x
      // = 1.5, the stored offset is 0.5. PathPointPosition adds the key position back.
      const Eigen::Vector3d offset = position - key.v.t;
      SetPathHandle(e->keys.transform, *index, point.which == 2, offset, e->keys.timing);
    }
  });
}

// Drops both stored handle values of the key at this time; its transform stays as it is.
void ComposeSession::ResetPathHandles(const std::string& id, double time) {
  Apply("Auto Handles", [&](CompositionDocument& d) {
    Entity* e = d.FindEntity(id);
    if (e == nullptr) return;
    const auto index = FindTransformKey(e->keys.transform, time, Fps(d));
    if (!index) return;
    e->keys.transform[*index].hi.reset();
    e->keys.transform[*index].ho.reset();
  });
}

// Creates an entity placed from the editor view, then parents and selects it. The view and
// playhead are read before the edit starts.
void ComposeSession::AddNew(NewEntity kind, const std::string& parent_id) {
  if (!history_.current()) return;
  const ViewAxes view = Axes(editor_view_pose);
  const double playhead = state_->time;
  std::string new_id;
  Apply("Add Entity", [&](CompositionDocument& d) {
    const char* base = "Empty";
    if (kind == NewEntity::Camera) base = "Camera";
    if (kind == NewEntity::Sun) base = "Sun";
    if (kind == NewEntity::PointLight) base = "Point Light";
    new_id = AddEntity(d, UniqueEntityName(d, base));
    Entity& e = *d.FindEntity(new_id);
    switch (kind) {
      case NewEntity::Camera: {
        e.camera = CameraComponent();
        e.transform.t = view.position;
        Eigen::Matrix3d axes;
        // Local X, Y and Z are mapped to the view's right, forward and up, so the new camera sees
        // what the editor view shows. These axes differ from the pose's own, so its rotation
        // cannot be copied directly.
        axes.col(0) = view.right;
        axes.col(1) = view.forward;
        axes.col(2) = view.up;
        e.transform.r = Eigen::Quaterniond(axes).normalized();
        // Only a document without an active camera adopts the new one; an existing choice is kept.
        if (d.active_camera.empty()) d.active_camera = new_id;
        break;
      }
      case NewEntity::Sun:
        MakeDefaultSun(e);
        break;
      case NewEntity::PointLight:
        e.light = LightComponent{LightKind::kPoint, Eigen::Vector3d::Ones(), 1.0, 5.0};
        // The light goes 3 units ahead of the view with its height held between 0.3 and 3. From a
        // height of 1.7, looking 30 degrees down gives 0.2, which is raised to 0.3.
        e.transform.t = view.position + 3.0 * view.forward;
        e.transform.t.z() = std::clamp(e.transform.t.z(), 0.3, 3.0);
        break;
      default:
        break;
    }
    // Parenting comes last, when the transform is final. An unknown parent leaves the entity at
    // the top level.
    if (!parent_id.empty() && d.FindEntity(parent_id) != nullptr) {
      ReparentEntity(d, new_id, ParentRef{parent_id, ""}, playhead);
    }
  });
  if (!new_id.empty() && history_.current()->FindEntity(new_id) != nullptr) Select(new_id);
}

void ComposeSession::Add(const Placeable& placeable,
                         const std::string& parent_id,
                         std::optional<Eigen::Vector3d> position) {
  if (!history_.current()) return;
  const bool prop = placeable.shape == PrimitiveShape::kMesh;
  const ViewAxes view = Axes(editor_view_pose);
  Eigen::Vector3d place = Eigen::Vector3d::Zero();
  // An explicit position wins, then the floor point the view looks at if it is within 20 units,
  // then the origin. The limit stops a nearly level view from placing things far away.
  if (const auto hit = RayHitFloor(view.position, view.forward);
      hit && (*hit - view.position).norm() <= 20.0) {
    place = *hit;
  }
  if (position) place = *position;
  const double playhead = state_->time;
  std::string new_id;
  Apply(prop ? "Add Prop" : "Add Primitive", [&](CompositionDocument& d) {
    PropComponent part;
    std::string base = placeable.prop;
    part.shape = placeable.shape;
    // A mesh is named after its prop and gets no size here, while a primitive takes its name and
    // size from the defaults for its shape.
    if (prop) {
      part.mesh = placeable.prop;
    } else {
      const PrimitiveDefault defaults = PrimitiveDefaults(placeable.shape);
      base = defaults.label;
      part.size = defaults.size;
    }
    part.color = Eigen::Vector3d::Constant(0.72);
    new_id = AddEntity(d, UniqueEntityName(d, base));
    Entity& e = *d.FindEntity(new_id);
    e.prop = std::move(part);
    e.transform.t = place;
    if (!parent_id.empty() && d.FindEntity(parent_id) != nullptr) {
      ReparentEntity(d, new_id, ParentRef{parent_id, ""}, playhead);
    }
  });
  if (!new_id.empty() && history_.current()->FindEntity(new_id) != nullptr) Select(new_id);
}

// Copies the selection's roots and selects the copies. The list is emptied at the start of the
// edit, so a repeated run of it could not leave stale ids.
void ComposeSession::Duplicate(const std::vector<std::string>& ids) {
  const auto& document = history_.current();
  if (!document) return;
  const std::vector<std::string> roots = SelectionRoots(*document, ids);
  if (roots.empty()) return;
  std::vector<std::string> made;
  Apply("Duplicate", [&](CompositionDocument& d) {
    made.clear();
    for (const std::string& root : roots) {
      std::string id = DuplicateEntity(d, root);
      if (!id.empty()) made.push_back(std::move(id));
    }
  });
  SetSelection(std::move(made));
}

void ComposeSession::RemoveEntities(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  const double playhead = state_->time;
  Apply("Delete Entity", [&](CompositionDocument& d) {
    for (const std::string& id : ids) RemoveEntity(d, id, playhead);
  });
}

// Copying comes first, while the entities still exist. The ids of each whole subtree are then
// gathered as strings, so nothing points into the old document during the edit.
void ComposeSession::Cut(const std::vector<std::string>& ids) {
  const auto& document = history_.current();
  if (!document) return;
  Copy(ids);
  std::vector<std::string> doomed;
  for (const std::string& root : SelectionRoots(*document, ids)) {
    for (const Entity& e : CopySubtree(*document, root)) doomed.push_back(e.id);
  }
  if (doomed.empty()) return;
  const double playhead = state_->time;
  Apply("Cut", [&](CompositionDocument& d) {
    // Removal runs backwards through the list: a, b, c goes as c, b, a. In a list with parents
    // first, children are gone before their parent is removed.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) RemoveEntity(d, *it, playhead);
  });
}

// Reads the clipboard without changing it, so the same content can be pasted again. Items that
// yield no id are left out of the new selection.
void ComposeSession::Paste() {
  if (!history_.current() || clipboard_.empty()) return;
  std::vector<std::string> made;
  Apply("Paste", [&](CompositionDocument& d) {
    made.clear();
    for (const ClipboardItem& item : clipboard_) {
      std::string id = PasteSubtree(d, item.entities, item.parent);
      if (!id.empty()) made.push_back(std::move(id));
    }
  });
  SetSelection(std::move(made));
}

// Holds the values for one camera at a time, outside the document. ChannelValue prefers them to
// overrides and keys until they are cleared.
void ComposeSession::SetLivePanTilt(const std::string& camera, double pan_deg, double tilt_deg) {
  operate_values_ = OperateValues{camera, pan_deg, tilt_deg};
}

void ComposeSession::ClearLivePanTilt() { operate_values_.reset(); }

}  // namespace quorvel
