// The Inspector's Entity and Transform panels.
#include "app/toolkit/Icons.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/DocumentOperations.h"
#include "skeleton/RigCheck.h"
#include "ui/compose/ComposeInspectorWindow.h"
#include "ui/compose/InspectorWidgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <set>

namespace quorvel {

namespace {

// The skeleton the latest evaluated scene holds for `id`; null without one.
std::shared_ptr<const Skeleton> EvaluatedSkeleton(const ComposeSession& session,
                                                  const std::string& id) {
  // Either the state or the pose inside it can be null, so both are checked. The caller gets the
  // same null for no state, no pose, an entity the pose does not hold and a pose without a
  // skeleton.
  const std::shared_ptr<const CompositionState>& state = session.state();
  if (!state || !state->pose) return nullptr;
  const EntityPose* pose = state->pose->Find(id);
  return pose ? pose->skeleton : nullptr;
}

}  // namespace

// The joint names from index `first` on, with the rig's prefix cut off. Where a prefix is found, a
// joint without it is left out: with the prefix "rig:", "rig:Head" gives "Head" and "Extra" is
// dropped. Without a prefix the names come back whole. A `first` past the last joint gives an
// empty list.
std::vector<std::string> JointChoices(const Skeleton& skeleton, std::size_t first) {
  const std::string prefix = FindJointPrefix(skeleton).value_or(std::string());
  std::vector<std::string> choices;
  for (std::size_t i = first; i < skeleton.JointCount(); ++i) {
    const std::string& name = skeleton.JointAt(i).name;
    if (prefix.empty()) {
      choices.push_back(name);
    } else if (name.compare(0, prefix.size(), prefix) == 0) {
      choices.push_back(name.substr(prefix.size()));
    }
  }
  return choices;
}

// Asks the document before the evaluated scene. The two are separate, so an entity whose character
// is gone from the document gives null even if the evaluated state still holds a skeleton for it.
std::shared_ptr<const Skeleton> InspectorSkeleton(const ComposeSession& session,
                                                  const CompositionDocument& document,
                                                  const std::string& id) {
  const Entity* entity = document.FindEntity(id);
  if (!entity || !entity->character) return nullptr;
  return EvaluatedSkeleton(session, id);
}

// Draws the Entity panel, then the transform, then the panels of one kind. Visible works on the
// whole selection; name, parent and joint belong to `entity` alone.
void ComposeInspectorWindow::RenderEntity(const CompositionDocument& document,
                                          const Entity& entity) {
  // Scopes the widgets' ids to this entity, so that an open combo or a drag does not carry over to
  // the next entity shown. The matching PopID is at the end, so a return in between would
  // unbalance ImGui's id stack.
  ImGui::PushID(entity.id.c_str());
  RenderWarnings(entity.id);
  const std::vector<const Entity*> selected = SelectedEntities(document);
  const Panel panel = BeginPanel(Translate("Entity"));
  if (panel.open && BeginPropertyTable("##entity")) {
    PropertyLabel(Translate("Name"));
    ImGui::SetNextItemWidth(-FLT_MIN);
    RenderName(entity.id);

    // Visible: one box for the whole selection, mixed when they disagree.
    PropertyLabel(Translate("Visible"), Translate("Hiding it hides what hangs from it too."));
    // Visibility is a number like the other channels: 0.5 and above counts as shown. The box takes
    // the primary's value, and one selected entity on the other side of 0.5 makes it mixed.
    const bool visible = session_->ChannelValue(entity, KeyChannel::kVisibility) >= 0.5;
    bool mixed = false;
    for (const Entity* other : selected) {
      if ((session_->ChannelValue(*other, KeyChannel::kVisibility) >= 0.5) != visible) mixed = true;
    }
    bool box = visible;
    // The flag holds for the widgets drawn until it is popped, hence the pop straight after the
    // checkbox.
    ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, mixed);
    const bool clicked = ImGui::Checkbox("##visible", &box);
    ImGui::PopItemFlag();
    if (clicked) {
      // The checkbox just flips the primary's value, which says little about a mixed selection.
      // With the primary shown and another hidden, the click turns `box` to false, yet all become
      // visible; a second click, no longer mixed, hides them all.
      const bool now_visible = mixed ? true : box;
      // One gesture around the loop holds the edits of all selected entities together.
      session_->BeginGesture();
      for (const Entity* other : selected) {
        session_->SetValue(
            "Visibility", other->id, KeyChannel::kVisibility, now_visible ? 1.0 : 0.0);
      }
      session_->EndGesture();
    }
    ImGui::SameLine();
    if (ToolButton(
            (std::string(kIconDiamond.utf8) + "##key_visible").c_str(),
            Translate("Key whether it is shown at the playhead (it pops in or out there)"))) {
      session_->BeginGesture();
      // No value is passed, so a mixed selection is not made to agree here, unlike a click on the
      // box.
      for (const Entity* other : selected) session_->KeyValue(other->id, KeyChannel::kVisibility);
      session_->EndGesture();
    }

    // Parent.
    PropertyLabel(Translate("Parent"),
                  Translate("It moves with its parent. Dragging it onto another in the Outliner "
                            "does the same."));
    // Null both without a parent and when the parent's id is not in the document; the combo reads
    // "None" in either case.
    const Entity* parent = entity.parent ? document.FindEntity(entity.parent->entity) : nullptr;
    std::string parent_text = Translate("None");
    if (parent) {
      parent_text = parent->name;
      if (!entity.parent->joint.empty()) parent_text += " (" + entity.parent->joint + ")";
    }
    // The time of the evaluated scene, handed to ReparentEntity with the new parent; 0 while there
    // is no state.
    const double t = session_->state() ? session_->state()->time : 0.0;
    // The edit finds its entity by this id in the document it is handed. `entity` is a const
    // reference into the document being drawn and is not what gets written.
    const std::string id = entity.id;
    // The choices of both combos below end here. No value unhangs the entity, a ParentRef with an
    // empty joint hangs it from the parent itself, and a joint name hangs it from that joint.
    auto set_parent = [&](std::optional<ParentRef> new_parent) {
      session_->Apply("Set Parent", [&](CompositionDocument& edited) {
        ReparentEntity(edited, id, new_parent, t);
      });
    };
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (BeginLabelledCombo("##parent", parent_text.c_str())) {
      if (ImGui::Selectable(Translate("None"), parent == nullptr)) set_parent(std::nullopt);
      // What hangs below the entity is not offered as its parent: that would close a loop of
      // parents.
      const std::vector<std::string> below = CollectSubtree(document, entity.id);
      const std::set<std::string> excluded(below.begin(), below.end());
      for (const Entity& candidate : document.entities) {
        if (excluded.count(candidate.id)) continue;
        // Names may repeat and ImGui tells widgets apart by their label, so the id keeps two
        // entities of one name separate.
        ImGui::PushID(candidate.id.c_str());
        // Compares addresses, which relies on FindEntity giving a pointer into this document's own
        // list and not to a copy.
        if (ImGui::Selectable(candidate.name.c_str(), parent == &candidate)) {
          // A newly picked parent starts without a joint. Picking the present parent again
          // therefore drops the joint too.
          set_parent(ParentRef{candidate.id, std::string()});
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }

    // Joint of a character parent, once its skeleton is evaluated.
    const std::shared_ptr<const Skeleton> skeleton =
        parent ? InspectorSkeleton(*session_, document, parent->id) : nullptr;
    // A skeleton here means that `parent` was found, and so that entity.parent is set; the
    // dereferences below rest on that.
    if (skeleton) {
      PropertyLabel(Translate("Joint"),
                    Translate("Hung from one of its parent's joints, it moves with the pose: a "
                              "prop in a hand, a camera on a head."));
      const std::string& joint = entity.parent->joint;
      ImGui::SetNextItemWidth(-FLT_MIN);
      if (BeginLabelledCombo("##joint", joint.empty() ? Translate("None") : joint.c_str())) {
        if (ImGui::Selectable(Translate("None"), joint.empty())) {
          set_parent(ParentRef{parent->id, std::string()});
        }
        // From index 0, so the first joint can be hung from as well. The choices come without the
        // rig's prefix and are stored that way, which is what makes the comparison with `joint`
        // match.
        for (const std::string& choice : JointChoices(*skeleton, 0)) {
          if (ImGui::Selectable(choice.c_str(), choice == joint)) {
            set_parent(ParentRef{parent->id, choice});
          }
        }
        ImGui::EndCombo();
      }
    }
    EndPropertyTable();
  }
  EndPanel(panel);

  RenderTransform(document, entity);
  // The first kind that fits wins: an entity with a camera and a light gets the camera's panels
  // and not the light's.
  if (entity.camera) {
    RenderCamera(document, entity);
    RenderAim(document, entity);
  } else if (entity.light) {
    RenderLight(entity);
    // A sun lights by the way it faces, so it is offered an aim even before it has one. A point
    // light shows the panel just while it has an aim, which can then be changed or taken off.
    if (entity.light->kind == LightKind::kSun || entity.aim) RenderAim(document, entity);
  } else if (entity.prop) {
    RenderProp(entity);
  } else {
    // Also reached by an entity of no kind, so that a character can be chosen for it. Clips follow
    // once it has one.
    RenderCharacter(entity);
    if (entity.character) RenderClips(entity);
  }
  ImGui::PopID();
}

// Gives the three rows their own lists out of the selection. With an aimed camera and a prop
// selected, Position moves both, while Rotation turns the prop alone and shows the prop's angles.
void ComposeInspectorWindow::RenderTransform(const CompositionDocument& document,
                                             const Entity& entity) {
  const Panel panel = BeginPanel(
      Translate("Transform"),
      Translate("Where it is from its parent. The handles over the scene move it too (W, E, R). "
                "With keys it is the keys' at the playhead."));
  // EndPanel belongs to BeginPanel even when the panel is folded, so the early return closes it
  // too.
  if (!panel.open) {
    EndPanel(panel);
    return;
  }
  if (BeginPropertyTable("##transform")) {
    const std::vector<const Entity*> all = SelectedEntities(document);
    std::vector<const Entity*> rotatable, scalable;
    for (const Entity* selected : all) {
      // An aim decides the rotation and a character keeps its size, the same limits as the gizmo's
      // can_rotate and can_scale. An empty list leaves the row disabled.
      if (!selected->aim) rotatable.push_back(selected);
      if (!selected->character) scalable.push_back(selected);
    }
    // Shown to the steps a change of a keyed entity must pass to count (kShownPositionStep_m
    // and the others, compose/editing/DocumentOperations.h).
    PropertyLabel(Translate("Position"));
    RenderTransformRow(
        TransformComponent::Position, "##position", all, entity, 0.01f, "%.3f m", "Move");
    PropertyLabel(Translate("Rotation"),
                  entity.aim ? Translate("It aims (below): the aim turns it, not this.")
                             : Translate("Degrees about x, y and z."));
    RenderTransformRow(
        TransformComponent::Rotation, "##rotation", rotatable, entity, 0.5f, "%.1f°", "Rotate");
    PropertyLabel(Translate("Scale"),
                  entity.character ? Translate("A character keeps its size: use another character.")
                                   : Translate("Along its own x, y and z."));
    RenderTransformRow(
        TransformComponent::Scale, "##scale", scalable, entity, 0.01f, "%.3f", "Scale");

    PropertyLabel(Translate("Keys"),
                  Translate("Key the transform shown at the playhead (the timeline's Transform "
                            "row). A move of a keyed entity is kept only when keyed, or with auto "
                            "key on."));
    if (ImGui::Button((std::string(kIconDiamond.utf8) + " " + Translate("Key")).c_str())) {
      session_->BeginGesture();
      // Keys the whole selection, while the status beside the button speaks of the primary alone.
      for (const Entity* selected : all) session_->KeyTransform(selected->id);
      session_->EndGesture();
    }
    if (session_->HasOverride(entity.id)) {
      const ImVec4 changed(0.95f, 0.65f, 0.25f, 1.0f);
      KeyStatus(Translate("Changed, not keyed"), &changed);
    } else {
      KeyStatus(KeyCount(entity.keys.transform.size()), nullptr);
    }

    // With fewer than two keys there is no stretch of path to go along at a speed.
    if (entity.keys.transform.size() >= 2) {
      const PathTiming& timing = entity.keys.timing;
      const std::string id = entity.id;
      PropertyLabel(Translate("Speed"),
                    Translate("As keyed, it is at each key at the key's time. Even, it goes along "
                              "the path at one speed from the first key to the last (or to a "
                              "constant key, which holds), easing in and out: the keys between "
                              "give only the path's shape."));
      ImGui::SetNextItemWidth(-FLT_MIN);
      if (BeginLabelledCombo("##path_speed",
                             timing.even ? Translate("Even") : Translate("As keyed"))) {
        for (const bool even : {false, true}) {
          if (ImGui::Selectable(even ? Translate("Even") : Translate("As keyed"),
                                timing.even == even)) {
            // Writes the flag and leaves the ease times as they are, so they are still there when
            // Even is chosen again.
            EditEntity("Path Speed", id, [&](Entity& edited) { edited.keys.timing.even = even; });
          }
        }
        ImGui::EndCombo();
      }
      if (timing.even) {
        PropertyLabel(Translate("Ease in / out"),
                      Translate("How long it takes to get up to speed at the start, and to come "
                                "to rest at the end. 0 starts or stops at once."));
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (const auto ease = DragPair(
                "##path_ease", {timing.ease_in, timing.ease_out}, 0.01f, 0.0, 10.0, "%.2f s")) {
          EditEntity("Path Ease", id, [&](Entity& edited) {
            // The limits are held here as well as given to the field, so whatever it returns, 25 s
            // is stored as 10 and -1 as 0.
            edited.keys.timing.ease_in = std::clamp((*ease)[0], 0.0, 10.0);
            edited.keys.timing.ease_out = std::clamp((*ease)[1], 0.0, 10.0);
          });
        }
      }
    }
    EndPropertyTable();
  }
  EndPanel(panel);
}

// One row for several entities: it shows the values of one, marks the axes on which they disagree
// and writes just the changed axes to all in `list`. Setting x to 10 on (1, 2, 3) and (4, 5, 6)
// gives (10, 2, 3) and (10, 5, 6).
void ComposeInspectorWindow::RenderTransformRow(TransformComponent component,
                                                const char* id,
                                                const std::vector<const Entity*>& list,
                                                const Entity& primary,
                                                float speed,
                                                const char* format,
                                                const char* label) {
  const bool rotation = component == TransformComponent::Rotation;
  const Entity* shown_entity = &primary;
  // The primary can be missing from the list, as an aimed entity is from the rotation's. The first
  // entity listed is shown then; with an empty list the primary's values stay, disabled.
  if (!list.empty() && std::find(list.begin(), list.end(), &primary) == list.end()) {
    shown_entity = list.front();
  }
  // While a rotation is dragged, the shown entity's angles come from the cache and not from its
  // transform. Several sets of angles can describe one rotation, so reading them back could make
  // the fields jump in mid-drag.
  auto value_of = [&](const Entity& entity) -> Vec3Values {
    if (rotation && rotation_dragging_ && &entity == shown_entity) {
      return {rotation_cache_[0], rotation_cache_[1], rotation_cache_[2]};
    }
    return GetTransformComponent(session_->LocalTransform(entity), component);
  };
  std::vector<Vec3Values> values;
  for (const Entity* entity : list) values.push_back(value_of(*entity));
  // Angles get the wider tolerance, 0.001 against 1e-6, so that rounding does not make equal
  // rotations look mixed.
  const std::array<bool, 3> mixed = MixedAxes(values, rotation ? 0.001 : 1e-6);
  const Vec3Values shown = value_of(*shown_entity);
  // Refreshed on frames without a drag, so a drag that starts finds the angles last shown in the
  // cache.
  if (rotation && !rotation_dragging_) std::copy(shown.begin(), shown.end(), rotation_cache_);

  double field[3] = {shown[0], shown[1], shown[2]};
  const bool mixed_flags[3] = {mixed[0], mixed[1], mixed[2]};
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::BeginDisabled(list.empty());
  const bool changed = DragVec3(id, field, speed, format, mixed_flags);
  ImGui::EndDisabled();
  // Asks about the last item, so it must stay behind DragVec3. The cache was filled above on this
  // same frame and serves value_of from here on.
  if (rotation && ImGui::IsItemActivated()) rotation_dragging_ = true;
  if (rotation && ImGui::IsItemDeactivated()) rotation_dragging_ = false;
  // Comes before the early return, since a drag can also begin or end on a frame that changes no
  // value.
  FollowDragGesture();
  if (!changed || list.empty()) return;

  // The typed or dragged axes, checked; a value that is not a number changes nothing.
  std::array<std::optional<double>, 3> axes;
  for (int axis = 0; axis < 3; ++axis) {
    // An exact comparison is right here: `field` was copied from `shown`, so an untouched axis is
    // still equal. Skipping it leaves the other entities their own values on that axis.
    if (field[axis] == shown[axis]) continue;
    axes[axis] = CheckedNumber(field[axis]);
    if (!axes[axis]) return;
  }
  std::vector<std::pair<std::string, Transform>> pairs;
  for (const Entity* entity : list) {
    Vec3Values value = value_of(*entity);
    for (int axis = 0; axis < 3; ++axis) {
      if (axes[axis]) value[axis] = *axes[axis];
      // Covers all three axes of a scale, edited or not. 0 or -2 becomes 0.001, and an entity
      // already outside the limits is brought inside by a change to another axis.
      if (component == TransformComponent::Scale)
        value[axis] = std::clamp(value[axis], 0.001, 1000.0);
    }
    // Keeps the angles as they were entered, for the next frame of the drag to show.
    if (rotation && entity == shown_entity) std::copy(value.begin(), value.end(), rotation_cache_);
    // Starts from the transform as shown and replaces one component, so the other two go back
    // unchanged.
    pairs.emplace_back(entity->id,
                       SetTransformComponent(session_->LocalTransform(*entity), component, value));
  }
  // All entities go in one call, under the row's label, which is also the gizmo's name for the
  // same edit.
  session_->SetTransforms(label, pairs);
}

}  // namespace quorvel
