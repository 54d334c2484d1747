// The Inspector's panels of an entity's kind: camera and aim, light, prop and primitive,
// character and clips.
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "compose/document/KeyTracks.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionCommand.h"
#include "compose/editing/CompositionController.h"
#include "compose/editing/DocumentOperations.h"
#include "offline/TaskQueue.h"
#include "offline/TaskQueueState.h"
#include "project/FileListings.h"
#include "project/ProjectController.h"
#include "skeleton/RigCheck.h"
#include "ui/compose/ComposeInspectorWindow.h"
#include "ui/compose/InspectorWidgets.h"
#include "ui/compose/SourceLookups.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <set>

namespace quorvel {

namespace {

// The grey that a character's colour field shows while it has no colour of its own. It is a
// starting value for the field and reaches the document only through a change made there.
constexpr Eigen::Vector3d::Scalar kNoCharacterColor[3] = {0.72, 0.72, 0.74};

// Ties a shape to its English label. The label is translated when it is drawn, not in the table.
struct ShapeLabel {
  PrimitiveShape shape;
  const char* label;
};
// In the order the combo lists them. kMesh is not among them: a mesh prop gets a combo of files in
// place of the shape and size rows.
constexpr ShapeLabel kShapes[] = {{PrimitiveShape::kBox, "Box"},
                                  {PrimitiveShape::kCylinder, "Cylinder"},
                                  {PrimitiveShape::kSphere, "Sphere"},
                                  {PrimitiveShape::kPlane, "Plane"},
                                  {PrimitiveShape::kWedge, "Wedge"}};

std::string IconLabel(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + text;
}

// The note the resolve step left for `id`; null without one.
const EntityNotes* NotesOf(const ComposeSession& session, const std::string& id) {
  // The result points into the state's own map, so it must not be kept longer than that state
  // lives.
  const std::shared_ptr<const CompositionState>& state = session.state();
  if (!state) return nullptr;
  const auto found = state->notes.find(id);
  return found == state->notes.end() ? nullptr : &found->second;
}

// Draws nothing without notes or with an empty text. The notes on single clips are separate and
// are shown with their clips.
void EntityNote(const ComposeSession& session, const std::string& id) {
  const EntityNotes* notes = NotesOf(session, id);
  if (notes && !notes->note.empty()) InspectorWarning(kIconTriangleExclamation.utf8, notes->note);
}

}  // namespace

// The light's limits: the ninth visible point light and a second sun are not drawn.
std::string LightLimitNote(const CompositionState& state, const std::string& id) {
  // Walks the poses in the scene's order and counts the visible lights that come before `id`,
  // since the order decides which are drawn. An id that is not met, or is not a light, ends in the
  // empty text, as does a state without a pose or document.
  if (!state.pose || !state.document) return std::string();
  int points_before = 0;
  bool sun_before = false;
  for (const EntityPose& pose : state.pose->entities) {
    const Entity* entity = state.document->FindEntity(pose.id);
    // An entity that is also a character or a camera is passed over before its id is compared: it
    // takes no place among the lights and gets no note.
    if (!entity || !entity->light || entity->character || entity->camera) continue;
    const bool sun = entity->light->kind == LightKind::kSun;
    if (pose.id == id) {
      // A hidden light needs no note, and hidden ones before it take no place (below).
      if (!pose.visible) return std::string();
      // With nine visible point lights, the ninth finds 8 before it and gets the note. Hide one of
      // the first eight and it finds 7, so the note goes.
      if (!sun && points_before >= 8) {
        return "Only 8 point lights are drawn: this one is past them.";
      }
      if (sun && sun_before) return "Another sun lights the scene: only the first is used.";
      return std::string();
    }
    if (!pose.visible) continue;
    if (sun) {
      sun_before = true;
    } else {
      ++points_before;
    }
  }
  return std::string();
}

// Shows the camera as sampled by the session and edits it in two ways. The focal length goes
// through its channel, which can be keyed; sensor and range are written straight to the camera
// part.
void ComposeInspectorWindow::RenderCamera(const CompositionDocument& document,
                                          const Entity& entity) {
  const std::optional<CameraComponent> sampled = session_->SampledCamera(entity);
  // The argument of value_or is evaluated either way, so entity.camera must be set even when there
  // is a sample. RenderEntity calls this only for an entity with a camera.
  const CameraComponent cam = sampled.value_or(*entity.camera);
  const Panel panel = BeginPanel(
      Translate("Camera"),
      Translate("What it frames: the lens over the sensor's width. The composition's aspect sets "
                "the frame's height."));
  if (!panel.open) {
    EndPanel(panel);
    return;
  }
  const std::string id = entity.id;
  // One place for two buttons: the id starts looking through this camera, an empty id goes back to
  // the editor's view.
  if (session_->look_through_id() != entity.id) {
    if (AccentButton((std::string(kIconEye.utf8) + " " + Translate("Look Through")).c_str())) {
      session_->LookThrough(id);
    }
  } else if (ImGui::Button((std::string(kIconEyeSlash.utf8) + " " + Translate("Back to the Editor"))
                               .c_str())) {
    session_->LookThrough(std::string());
  }
  // Refers to the last item drawn, so the one tooltip serves whichever of the two buttons was
  // shown.
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s",
                      Translate("See the scene as this camera frames it. With the pin on, "
                                "looking around moves the camera."));
  }
  if (BeginPropertyTable("##camera")) {
    PropertyLabel(Translate("Active"),
                  Translate("The camera seen where no shot chooses one: before the first cut, or "
                            "all along without shots."));
    bool active = document.active_camera == entity.id;
    if (ImGui::Checkbox("##active", &active)) {
      // The document holds a single id, so ticking this camera takes the mark from another, and
      // unticking leaves none active.
      session_->Apply("Active Camera", [&](CompositionDocument& edited) {
        edited.active_camera = active ? id : std::string();
      });
    }

    PropertyLabel(Translate("Focal length"));
    // Leaves room for the key button that follows on the same line.
    ImGui::SetNextItemWidth(WidthBesideButton());
    if (const auto focal = DragNumber("##focal", cam.focal_mm, 0.2f, 4.0, 1200.0, "%.1f mm")) {
      // Set through the channel that the diamond beside it keys, and not by writing the camera
      // part as the sensor and range do.
      session_->SetValue(
          "Focal Length", id, KeyChannel::kFocalLength, *CheckedPositive(*focal, 4.0));
    }
    ImGui::SameLine();
    if (ToolButton((std::string(kIconDiamond.utf8) + "##key_focal").c_str(),
                   Translate("Key the focal length at the playhead (a zoom over time)"))) {
      session_->KeyValue(id, KeyChannel::kFocalLength);
    }

    PropertyLabel(Translate("Sensor"));
    const int matched = SensorPresetIndex(cam.sensor_mm);
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The text is made from the size itself, so a sensor that matches no preset is still
    // described.
    if (BeginLabelledCombo("##sensor", SensorText(cam.sensor_mm).c_str())) {
      const auto& presets = SensorPresets();
      for (std::size_t i = 0; i < presets.size(); ++i) {
        if (ImGui::Selectable(presets[i].name, static_cast<int>(i) == matched)) {
          const Eigen::Vector2d size(presets[i].width_mm, presets[i].height_mm);
          EditEntity("Sensor", id, [&](Entity& edited) {
            // The edit is handed its own entity, separate from the one drawn, so the part is
            // looked for again there.
            if (edited.camera) edited.camera->sensor_mm = size;
          });
        }
      }
      ImGui::EndCombo();
    }

    PropertyLabel(Translate("Field of view"), Translate("Across and up the frame, in degrees."));
    // Worked out for display from the sampled lens and the composition's aspect; there is nothing
    // to edit here, and it follows the focal length and the sensor.
    const std::array<double, 2> fov = FieldOfViewDegrees(cam, document.aspect);
    ImGui::AlignTextToFramePadding();
    ImGui::Text("%.1f° x %.1f°", fov[0], fov[1]);

    PropertyLabel(Translate("Near / Far"), Translate("What is drawn, in metres from the camera."));
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (const auto clip = DragPair("##clip", {cam.near, cam.far}, 0.01f, 0.0, 0.0, "%.2f m")) {
      // A perspective view needs a near distance above 0 and a far one beyond it. 0 and 0 become
      // 0.001 and 0.011; near 5 with far 2 gives far 5.01, so it is the far end that yields.
      const double near = std::max((*clip)[0], 0.001);
      const double far = std::max((*clip)[1], near + 0.01);
      EditEntity("Camera Range", id, [&](Entity& edited) {
        if (!edited.camera) return;
        edited.camera->near = near;
        edited.camera->far = far;
      });
    }
    EndPropertyTable();
  }
  EndPanel(panel);
}

// Also drawn for an entity without an aim: it then has the Target row alone, and picking a target
// creates the aim. What is shown is the aim at the playhead.
void ComposeInspectorWindow::RenderAim(const CompositionDocument& document, const Entity& entity) {
  const Panel panel = BeginPanel(
      Translate("Aim"),
      Translate("It turns to look at the target, level, whatever its own rotation: key only where "
                "it goes. Piloting it moves where the target sits in the frame. Keyed, it looks at "
                "another target from each key on."));
  if (!panel.open) {
    EndPanel(panel);
    return;
  }
  if (BeginPropertyTable("##aim")) {
    const std::string id = entity.id;
    const bool is_camera = entity.camera.has_value();
    AimTarget shown;
    if (entity.aim) {
      // Between two keys the target's entity and joint cannot be averaged, so those of the earlier
      // side are shown; the place in the frame is blended in a straight line. From y 0 to 0.4 at
      // weight 0.25 it shows 0.1.
      const AimBlend blend = SampleAim(entity, session_->Playhead());
      shown = blend.from;
      shown.frame = blend.from.frame + (blend.to.frame - blend.from.frame) * blend.weight;
    }
    // A target that is not in the document also reads "None" in the combo, though the entry None
    // is marked only when there is no aim at all.
    const Entity* target = entity.aim ? document.FindEntity(shown.entity) : nullptr;

    PropertyLabel(Translate("Target"));
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (BeginLabelledCombo("##aim_target", target ? target->name.c_str() : Translate("None"))) {
      if (ImGui::Selectable(Translate("None"), !entity.aim)) {
        // The keys go together with the aim; left behind, they would be keys of something the
        // entity no longer has.
        EditEntity("Aim", id, [](Entity& edited) {
          edited.aim.reset();
          edited.keys.aim.clear();
        });
      }
      // What hangs below the entity turns with it, so aiming at it would make the aim depend on
      // its own result.
      const std::vector<std::string> below = CollectSubtree(document, entity.id);
      const std::set<std::string> excluded(below.begin(), below.end());
      for (const Entity& candidate : document.entities) {
        if (excluded.count(candidate.id)) continue;
        ImGui::PushID(candidate.id.c_str());
        if (ImGui::Selectable(candidate.name.c_str(), target == &candidate)) {
          std::string joint;
          // A character is looked at by its head where its rig has one. The rig is asked with its
          // prefix but the name is stored without: "rig:Head" is looked up, "Head" is kept. The
          // joint stays empty for other targets and for a character whose skeleton is not
          // evaluated yet.
          if (const auto skeleton = InspectorSkeleton(*session_, document, candidate.id)) {
            const std::string prefix = FindJointPrefix(*skeleton).value_or(std::string());
            if (skeleton->HasJoint(prefix + "Head")) joint = "Head";
          }
          const std::string picked = candidate.id;
          // An aim that exists keeps its place in the frame: just the entity and the joint change,
          // through EditAim, which also serves the joint and frame rows. A new aim is built whole,
          // with its starting values.
          if (entity.aim) {
            session_->EditAim("Aim", id, [&](AimTarget& aim) {
              aim.entity = picked;
              aim.joint = joint;
            });
          } else {
            EditEntity("Aim", id, [&](Entity& edited) {
              AimComponent aim;
              aim.target.entity = picked;
              aim.target.joint = joint;
              aim.target.frame = Eigen::Vector2d::Zero();
              // Puts a head a third of the way from the picture's top. The frame runs from -1 to
              // 1, so 1/3 lies 2/3 below the top edge, out of a full height of 2. Other targets
              // and aims that are not a camera's start in the centre.
              if (joint == "Head" && edited.camera) aim.target.frame.y() = 1.0 / 3.0;
              // A new aim follows a little smoothed, a quarter of a second; the Smoothing row
              // changes it.
              aim.smoothing = 0.25;
              edited.aim = aim;
            });
          }
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }

    if (entity.aim) {
      const auto skeleton = target ? InspectorSkeleton(*session_, document, target->id) : nullptr;
      // The row appears for a target with a character and an evaluated skeleton; a prop or a light
      // has no joints to choose from.
      if (skeleton) {
        PropertyLabel(Translate("Joint"), Translate("Which of its joints; without one, its hips."));
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (BeginLabelledCombo(
                "##aim_joint",
                shown.joint.empty() ? Translate("Hips (root)") : shown.joint.c_str())) {
          if (ImGui::Selectable(Translate("Hips (root)"), shown.joint.empty())) {
            session_->EditAim("Aim", id, [](AimTarget& aim) { aim.joint.clear(); });
          }
          // Starts at index 1, since the empty entry above already stands for the first joint.
          for (const std::string& choice : JointChoices(*skeleton, 1)) {
            if (ImGui::Selectable(choice.c_str(), choice == shown.joint)) {
              session_->EditAim("Aim", id, [&](AimTarget& aim) { aim.joint = choice; });
            }
          }
          ImGui::EndCombo();
        }
      }
      // Just a camera has a picture in which the target can have a place; an aimed light skips the
      // row.
      if (is_camera) {
        PropertyLabel(Translate("In frame"),
                      Translate("Where the picture shows the target: across and up, -1 to 1 from "
                                "the centre to the edge (0.33 up: a third from the top)."));
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (const auto frame = DragPair(
                "##aim_frame", {shown.frame.x(), shown.frame.y()}, 0.005f, -1.0, 1.0, "%.2f")) {
          // Both axes are taken from the field, so the one left alone is written as shown. Between
          // two keys that is its blended value, not that of either key.
          const Eigen::Vector2d place((*frame)[0], (*frame)[1]);
          session_->EditAim("Aim Frame", id, [&](AimTarget& aim) { aim.frame = place; });
        }
      }
      PropertyLabel(
          Translate("Smoothing"),
          Translate("How much of the target's path either side it follows on average, "
                    "so its small shakes do not shake the camera. 0 follows it exactly."));
      ImGui::SetNextItemWidth(-FLT_MIN);
      if (const auto smoothing =
              DragNumber("##aim_smoothing", entity.aim->smoothing, 0.01f, 0.0, 2.0, "%.2f s")) {
        // Smoothing belongs to the aim as a whole and not to the keyed target, so it is written
        // directly, with 0 as its floor.
        const double value = std::max(*smoothing, 0.0);
        EditEntity("Aim Smoothing", id, [&](Entity& edited) {
          if (edited.aim) edited.aim->smoothing = value;
        });
      }
      PropertyLabel(Translate("Keys"),
                    Translate("Key what it looks at here (the timeline's Aim row). Once keyed, a "
                              "change of target, joint or frame keys it at the playhead. From one "
                              "key's target to the next it looks over as the key's interpolation "
                              "says: smooth across the whole stretch, constant at the next key."));
      if (ImGui::Button(
              (std::string(kIconDiamond.utf8) + " " + Translate("Key") + "##aim_key").c_str())) {
        session_->KeyAim(id);
      }
      // Counts the aim's own keys, which are separate from those of the transform.
      KeyStatus(KeyCount(entity.keys.aim.size()), nullptr);
    }
    EndPropertyTable();
  }
  EndPanel(panel);
}

// Needs entity.light to be set; RenderEntity sees to that. Kind, colour and range are written to
// the light part, while the intensity goes through a channel and can be keyed.
void ComposeInspectorWindow::RenderLight(const Entity& entity) {
  const Panel panel = BeginPanel(
      Translate("Light"),
      Translate("A sun lights everything the way it faces (turn it with E) and casts the shadows; "
                "a point light lights what is within its range, without a shadow."));
  if (!panel.open) {
    EndPanel(panel);
    return;
  }
  // The limits depend on the other lights of the evaluated scene, so there is no note until a
  // state exists. LightLimitNote returns plain English, which is translated here.
  if (const auto& state = session_->state()) {
    const std::string note = LightLimitNote(*state, entity.id);
    if (!note.empty()) InspectorWarning(kIconTriangleExclamation.utf8, Translate(note.c_str()));
  }
  const LightComponent& light = *entity.light;
  const std::string id = entity.id;
  // Finds the light again in the entity being edited and does nothing if it has none, so the
  // callers below need no check of their own.
  auto edit_light = [&](const char* label, const std::function<void(LightComponent&)>& edit) {
    EditEntity(label, id, [&](Entity& edited) {
      if (edited.light) edit(*edited.light);
    });
  };
  if (BeginPropertyTable("##light")) {
    PropertyLabel(Translate("Kind"));
    const bool sun = light.kind == LightKind::kSun;
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (BeginLabelledCombo("##kind", sun ? Translate("Sun") : Translate("Point Light"))) {
      if (ImGui::Selectable(Translate("Sun"), sun)) {
        // Writes the kind alone. A point light turned into a sun and back still has its range.
        edit_light("Light Kind", [](LightComponent& edited) { edited.kind = LightKind::kSun; });
      }
      if (ImGui::Selectable(Translate("Point Light"), !sun)) {
        edit_light("Light Kind", [](LightComponent& edited) { edited.kind = LightKind::kPoint; });
      }
      ImGui::EndCombo();
    }
    PropertyLabel(Translate("Color"));
    // The field works on this copy and tells whether it changed; the document is touched only
    // then.
    Eigen::Vector3d color = light.color;
    if (ColorField("##color", color)) {
      edit_light("Color", [&](LightComponent& edited) { edited.color = color; });
    }
    PropertyLabel(Translate("Intensity"));
    ImGui::SetNextItemWidth(WidthBesideButton());
    // Shows the channel's value rather than the one stored in the light, so a keyed intensity is
    // seen as it is at the playhead.
    if (const auto intensity = DragNumber("##intensity",
                                          session_->ChannelValue(entity, KeyChannel::kIntensity),
                                          0.01f,
                                          0.0,
                                          100.0,
                                          "%.2f")) {
      // Cuts negative values to 0. The 100 is passed to the field and is not enforced here.
      session_->SetValue("Intensity", id, KeyChannel::kIntensity, std::max(*intensity, 0.0));
    }
    ImGui::SameLine();
    // GCC 12 takes the append to the temporary label for a write past the string's own buffer
    // (a false report, under one name or the other, that comes and goes with inlining).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
    if (ToolButton((std::string(kIconDiamond.utf8) + "##key_intensity").c_str(),
                   Translate("Key the intensity at the playhead (a light that fades)"))) {
      session_->KeyValue(id, KeyChannel::kIntensity);
    }
#pragma GCC diagnostic pop
    // A sun reaches everywhere, so the range is offered for a point light alone.
    if (!sun) {
      PropertyLabel(Translate("Range"), Translate("How far it reaches, fading to nothing there."));
      ImGui::SetNextItemWidth(-FLT_MIN);
      if (const auto range = DragNumber("##range", light.range, 0.02f, 0.05, 500.0, "%.2f m")) {
        const double value = *CheckedPositive(*range, 0.05);
        edit_light("Light Range", [&](LightComponent& edited) { edited.range = value; });
      }
    }
    EndPropertyTable();
  }
  EndPanel(panel);
}

// Serves two sorts of prop: a mesh chooses its file, a primitive its shape and size. The colour
// row is common to both and is the one edit here that reaches the whole selection.
void ComposeInspectorWindow::RenderProp(const Entity& entity) {
  const PropComponent& prop = *entity.prop;
  const bool mesh = prop.shape == PrimitiveShape::kMesh;
  const Panel panel = BeginPanel(
      Translate("Prop"),
      mesh ? Translate("A static mesh from the project's props (Sources). Hang it from a "
                       "character's joint (Parent) to carry it.")
           : Translate("A primitive made to its size, to block a set out with. It stands on its "
                       "origin: put on the floor, it stands on it."));
  if (!panel.open) {
    EndPanel(panel);
    return;
  }
  if (BeginPropertyTable("##prop")) {
    if (!mesh) {
      RenderPrimitive(entity);
    } else {
      PropertyLabel(Translate("Mesh"));
      ImGui::SetNextItemWidth(-FLT_MIN);
      if (BeginLabelledCombo("##mesh", prop.mesh.c_str())) {
        // The listing is null without a project, and may be null with one. The combo then opens
        // empty but still names the present mesh, because its text comes from the prop and not
        // from the listing.
        const auto props = session_->project() ? session_->project()->props() : nullptr;
        if (props) {
          for (const PropFileInfo& file : *props) {
            if (ImGui::Selectable(file.name.c_str(), file.name == prop.mesh)) {
              const std::string name = file.name;
              EditEntity("Mesh", entity.id, [&](Entity& edited) {
                if (edited.prop) edited.prop->mesh = name;
              });
            }
          }
        }
        ImGui::EndCombo();
      }
    }
    PropertyLabel(Translate("Color"),
                  Translate("The mesh's one colour, which a video model tells things apart by."));
    Eigen::Vector3d color = prop.color;
    if (ColorField("##color", color)) {
      // One edit colours all selected props. Selected entities that are gone or are not props are
      // skipped, so a mixed selection does no harm.
      const std::vector<std::string> selection = session_->selection();
      session_->Apply("Color", [&](CompositionDocument& edited) {
        for (const std::string& selected : selection) {
          Entity* target = edited.FindEntity(selected);
          if (target && target->prop) target->prop->color = color;
        }
      });
    }
    EndPropertyTable();
  }
  // Stands outside the table, so it spans the panel's width under the rows.
  EntityNote(*session_, entity.id);
  EndPanel(panel);
}

// Adds its rows to the table that RenderProp has opened and will end. That is why the early
// returns below can leave without closing anything.
void ComposeInspectorWindow::RenderPrimitive(const Entity& entity) {
  const PropComponent& prop = *entity.prop;
  const std::string id = entity.id;
  PropertyLabel(Translate("Shape"));
  // Stays empty for a shape that is not in the table.
  const char* shape_text = "";
  for (const ShapeLabel& shape : kShapes) {
    if (shape.shape == prop.shape) shape_text = Translate(shape.label);
  }
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (BeginLabelledCombo("##shape", shape_text)) {
    for (const ShapeLabel& shape : kShapes) {
      if (ImGui::Selectable(Translate(shape.label), shape.shape == prop.shape)) {
        const PrimitiveShape picked = shape.shape;
        EditEntity("Shape", id, [&](Entity& edited) {
          if (!edited.prop) return;
          edited.prop->shape = picked;
          // A plane does not use its height, so it may be close to 0, and a solid made from it
          // would be flat. A height under 0.01 becomes 1 m; 2.5 stays 2.5. Turning into a plane
          // leaves the height alone, so it is back with the next solid.
          if (picked != PrimitiveShape::kPlane && edited.prop->size.z() < 0.01) {
            edited.prop->size.z() = 1.0;
          }
        });
      }
    }
    ImGui::EndCombo();
  }
  const bool plane = prop.shape == PrimitiveShape::kPlane;
  PropertyLabel(plane ? Translate("Width / Depth") : Translate("Width / Depth / Height"),
                Translate("Its extent along its own x, y and z, before its scale."));
  double size[3] = {prop.size.x(), prop.size.y(), prop.size.z()};
  const double min = 0.01, max = 1000.0;
  ImGui::SetNextItemWidth(-FLT_MIN);
  // A plane has two fields; its third value is neither shown nor checked.
  const bool changed = DragValues("##size", size, plane ? 2 : 3, 0.01f, min, max, "%.2f m");
  // Placed before the return for the same reason as in RenderTransformRow: a drag also starts and
  // ends on frames without a change.
  FollowDragGesture();
  if (!changed) return;
  // One value that is not a number drops the whole change, the good axes included. Others are
  // brought within the limits: 0 becomes 0.01 and 5000 becomes 1000.
  for (int axis = 0; axis < (plane ? 2 : 3); ++axis) {
    const std::optional<double> checked = CheckedNumber(size[axis]);
    if (!checked) return;
    size[axis] = std::clamp(*checked, min, max);
  }
  EditEntity("Size", id, [&](Entity& edited) {
    if (!edited.prop) return;
    edited.prop->size.x() = size[0];
    edited.prop->size.y() = size[1];
    // Asks the edited entity's own shape, so that a plane keeps the height it was left with.
    if (edited.prop->shape != PrimitiveShape::kPlane) edited.prop->size.z() = size[2];
  });
}

// Also shown for an entity that has no character yet, where the combo reads "None" and picking an
// entry makes it one.
void ComposeInspectorWindow::RenderCharacter(const Entity& entity) {
  const Panel panel = BeginPanel(
      Translate("Character"),
      Translate("Whose rig it is. Its clips play that character's results of their takes."));
  if (!panel.open) {
    EndPanel(panel);
    return;
  }
  const std::string id = entity.id;
  const auto characters = session_->project() ? session_->project()->characters() : nullptr;
  std::string text = Translate("None");
  if (entity.character) {
    // The entry's id is compared again, so its name is used only on an exact match. A character
    // the project does not list is shown by its bare id.
    const CharacterEntry* found =
        characters ? characters->FindCharacter(entity.character->id) : nullptr;
    text =
        found && found->info.id == entity.character->id ? found->info.name : entity.character->id;
  }
  ImGui::SetNextItemWidth(WidthBesideButton());
  if (BeginLabelledCombo("##character", text.c_str())) {
    if (characters) {
      for (const CharacterEntry& character : characters->characters) {
        ImGui::PushID(character.info.id.c_str());
        // Characters that cannot be used stay in the list, greyed out, rather than vanish from it.
        ImGui::BeginDisabled(!character.usable);
        const bool marked = entity.character && entity.character->id == character.info.id;
        if (ImGui::Selectable(character.info.name.c_str(), marked)) {
          const std::string picked = character.info.id;
          session_->Apply("Character", [&](CompositionDocument& edited) {
            Entity* target = edited.FindEntity(id);
            if (!target) return;
            // Swapping the character of an entity that has one keeps its colour and its clips. A
            // new one takes its colour from the document under edit, before it is itself added
            // there.
            if (!target->character) {
              CharacterComponent component;
              component.color = NextCharacterColor(edited);
              target->character = component;
            }
            target->character->id = picked;
            // A character keeps its size and the Scale row leaves characters out, so a scale left
            // from before could not be changed there. It goes back to 1.
            target->transform.s = Eigen::Vector3d::Ones();
          });
        }
        ImGui::EndDisabled();
        ImGui::PopID();
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  // GCC 12 takes the append to the temporary label for a write past the string's own buffer
  // (a false report, under one name or the other, that comes and goes with inlining).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  if (ToolButton((std::string(kIconTrashCan.utf8) + "##remove_character").c_str(),
                 Translate("Remove the character and its clips"),
                 entity.character.has_value())) {
    // The clips leave with the character they played on. Name, parent, transform and keys are not
    // touched.
    EditEntity("Remove Character", id, [](Entity& edited) {
      edited.character.reset();
      edited.animation.reset();
    });
  }
#pragma GCC diagnostic pop
  if (entity.character && BeginPropertyTable("##look")) {
    PropertyLabel(
        Translate("Color"),
        Translate("The mesh's one colour. A video model tells the characters apart by it."));
    Eigen::Vector3d color = entity.character->color.value_or(
        Eigen::Vector3d(kNoCharacterColor[0], kNoCharacterColor[1], kNoCharacterColor[2]));
    if (ColorField("##color", color)) {
      // Colours this one entity, unlike a prop's colour, which goes to the whole selection.
      EditEntity("Color", id, [&](Entity& edited) {
        if (edited.character) edited.character->color = color;
      });
    }
    EndPropertyTable();
  }
  EntityNote(*session_, id);
  EndPanel(panel);
}

// Draws one nested panel for each clip: the state of its retarget, the clips it blends from, its
// settings, then the buttons to seek to it and remove it.
void ComposeInspectorWindow::RenderClips(const Entity& entity) {
  const Panel panel = BeginPanel(
      Translate("Clips"), Translate("What it plays, one after another. Add more from Sources."));
  if (!panel.open) {
    EndPanel(panel);
    return;
  }
  // No animation part and a part without clips read the same; removing the last clip leads here as
  // well.
  if (!entity.animation || entity.animation->empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", Translate("None yet: add a take or a clip from Sources."));
    ImGui::PopStyleColor();
    EndPanel(panel);
    return;
  }
  const std::string id = entity.id;
  const EntityNotes* notes = NotesOf(*session_, id);
  const std::shared_ptr<const CompositionState>& state = session_->state();
  const EntityPose* pose = state && state->pose ? state->pose->Find(id) : nullptr;
  // Where a clip ends in the composition, in seconds. In 1, out 4 at speed 1.5 plays for 2 s, so
  // from start 2 it ends at 4. The speed must not be 0.
  auto clip_end = [](const ClipInstance& clip) {
    return clip.start + (clip.out - clip.in) / clip.speed;
  };
  for (const ClipInstance& clip : *entity.animation) {
    ImGui::PushID(clip.id.c_str());
    // The edits match clips by this id, since the document being edited has its own list of them.
    const std::string clip_id = clip.id;
    const std::string label = ClipSourceLabel(clip.source);
    // The play icon marks the clip that the evaluated pose names as the one playing; the others
    // get the film icon.
    const std::string head =
        std::string(pose && pose->clip == clip.id ? kIconPlay.utf8 : kIconFilm.utf8) + " " + label;
    char times[96];
    std::snprintf(times, sizeof(times), "   %.2f - %.2f s", clip.start, clip_end(clip));
    // A long source name is shortened so that the times stay in view; the header's tooltip
    // names it whole then.
    const std::string shown = ElideHeadKeepTail(head, times, PanelLabelWidth());
    // ImGui builds the id from "###" on, so the panel stays open while the title changes with the
    // times or the width. The id pushed above keeps the clips' panels apart.
    const std::string title = shown + "###clip";
    // The tooltip is given only when the title was in fact shortened, that is, when it differs
    // from the full text.
    const Panel clip_panel =
        BeginPanel(title.c_str(), shown != head + times ? label.c_str() : nullptr);
    if (clip_panel.open) {
      // Null and a text mean different things to RenderRetargetState, so a clip without a note
      // passes null and not an empty string.
      const std::string* note = nullptr;
      if (notes) {
        const auto found = notes->clips.find(clip.id);
        if (found != notes->clips.end()) note = &found->second;
      }
      RenderRetargetState(entity, clip, note);
      for (const ClipInstance& other : *entity.animation) {
        // A blend comes from a clip that starts earlier and is still running when this one starts.
        // Of two clips with the same start, neither counts as blending from the other.
        if (other.id == clip.id || !(other.start < clip.start) || !(clip_end(other) > clip.start)) {
          continue;
        }
        const std::string other_label = ClipSourceLabel(other.source);
        // The overlap ends with whichever clip ends first: another from 0 to 5 s and this one from
        // 4 to 8 s gives min(8, 5) - 4 = 1.00 s. A translation has to keep the %s and the %.2f in
        // this order.
        ImGui::TextDisabled(Translate("Blends from %s over %.2f s"),
                            other_label.c_str(),
                            std::min(clip_end(clip), clip_end(other)) - clip.start);
      }
      // The clip edits: every clip with this id, then the range takes in every clip.
      auto edit_clip = [&](const char* edit_label, const std::function<void(ClipInstance&)>& edit) {
        session_->Apply(edit_label, [&](CompositionDocument& edited) {
          Entity* target = edited.FindEntity(id);
          if (!target || !target->animation) return;
          for (ClipInstance& instance : *target->animation) {
            if (instance.id == clip_id) edit(instance);
          }
          edited.ExtendRangeToClips();
        });
      };
      if (BeginPropertyTable("##clip")) {
        PropertyLabel(Translate("Start"),
                      Translate("When it starts in the composition, in seconds."));
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (const auto start = DragNumber("##start", clip.start, 0.01f, 0.0, 1000000.0, "%.2f s")) {
          const double value = std::max(*start, 0.0);
          edit_clip("Move Clip", [&](ClipInstance& edited) { edited.start = value; });
        }
        PropertyLabel(Translate("In / Out"),
                      Translate("The part of the take it plays, in seconds from the take's first "
                                "frame. It is the take's range from Post Process until set here."));
        // The field gives up room for the reset button just when that button is drawn.
        ImGui::SetNextItemWidth(clip.follow_range ? -FLT_MIN : WidthBesideButton());
        if (const auto cut = DragPair("##cut", {clip.in, clip.out}, 0.01f, 0.0, 0.0, "%.2f s")) {
          // Keeps at least 0.01 s between in and out, so the clip has a length above zero. In 3
          // with out 2 gives out 3.01.
          const double in = std::max((*cut)[0], 0.0);
          const double out = std::max((*cut)[1], in + 0.01);
          edit_clip("Trim Clip", [&](ClipInstance& edited) {
            edited.in = in;
            edited.out = out;
            // Setting the cut by hand ends the following of the take's range; otherwise the clip
            // would still be marked as taking its cut from there.
            edited.follow_range = false;
          });
        }
        if (!clip.follow_range) {
          ImGui::SameLine();
          if (IconButton(kIconArrowRotateLeft.utf8)) {
            // Sets the flag alone; this edit does not itself write in and out.
            edit_clip("Fit Clip to Take", [](ClipInstance& edited) { edited.follow_range = true; });
          }
          if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", Translate("Back to the take's range, and follow it again"));
          }
        }
        PropertyLabel(Translate("Speed"));
        ImGui::SetNextItemWidth(-FLT_MIN);
        // A change of speed leaves the start where it is and moves the end: 3 s of a take last 1.5
        // s at 2x and 6 s at 0.5x.
        if (const auto speed = DragNumber("##speed", clip.speed, 0.01f, 0.05, 10.0, "%.2fx")) {
          const double value = *CheckedPositive(*speed, 0.05);
          edit_clip("Clip Speed", [&](ClipInstance& edited) { edited.speed = value; });
        }
        PropertyLabel(Translate("Root"),
                      Translate("As captured: where the take was recorded. Continue: on from where "
                                "the clip before it ends, turned to face the same way."));
        // There are two choices, and whatever is not kWorld is shown as Continue.
        const bool world = clip.root == RootMode::kWorld;
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (BeginLabelledCombo("##root",
                               world ? Translate("As captured") : Translate("Continue"))) {
          if (ImGui::Selectable(Translate("As captured"), world)) {
            edit_clip("Root Mode", [](ClipInstance& edited) { edited.root = RootMode::kWorld; });
          }
          if (ImGui::Selectable(Translate("Continue"), !world)) {
            edit_clip("Root Mode", [](ClipInstance& edited) { edited.root = RootMode::kContinue; });
          }
          ImGui::EndCombo();
        }
        EndPropertyTable();
      }
      // The button is drawn without a controller too, and a click then does nothing. Seeking is a
      // command posted to the controller and leaves the document unchanged.
      if (ImGui::Button(Translate("Seek here")) && session_->controller()) {
        session_->controller()->Post(CompositionSeekCommand{clip.start});
      }
      ImGui::SameLine();
      if (ImGui::Button(Translate("Remove clip"))) {
        // Does not use edit_clip, which changes clips in place and cannot take one out of the
        // list.
        EditEntity("Remove Clip", id, [&](Entity& edited) {
          if (!edited.animation) return;
          std::erase_if(*edited.animation,
                        [&](const ClipInstance& instance) { return instance.id == clip_id; });
        });
      }
    }
    EndPanel(clip_panel);
    ImGui::PopID();
  }
  EndPanel(panel);
}

// Shows at most one warning, then one of three things: the progress of a running retarget, a
// button to start one, or a hint that the take cannot be retargeted. A clip with current results
// and no note shows nothing.
void ComposeInspectorWindow::RenderRetargetState(const Entity& entity,
                                                 const ClipInstance& clip,
                                                 const std::string* note) {
  ProjectController* project = session_->project();
  // Without a project or a character there is nothing to compare the source with, so the resolve
  // step's note is all there is to show.
  if (!project || !entity.character) {
    if (note) InspectorWarning(kIconTriangleExclamation.utf8, *note);
    return;
  }
  const std::string& character = entity.character->id;
  const auto takes = project->takes();
  const auto clips = project->animations();
  // Stand in for a listing that is null, so that ResolveSource gets a list in every case. Being
  // static, they outlive `ref`, which holds pointers to what was found.
  static const std::vector<TakeInfo> kNoTakes;
  static const std::vector<AnimationFileInfo> kNoClips;
  const SourceRef ref =
      ResolveSource(takes ? *takes : kNoTakes, clips ? *clips : kNoClips, clip.source);
  // A take references something only through an actor with character results.
  const bool found = ref.clip != nullptr || ref.actor != nullptr;
  // The note's text is not used here, just whether there is one.
  const bool out_of_date = ref.OutOfDateNote(character) != nullptr;
  const bool has_results = ref.HasResultsFor(character);
  if (note) {
    // A source that is there but has no results for this character gets the short call to act. In
    // the other cases, such as a source that is not found, the resolve step's own words stay.
    const std::string text = !has_results && found ? Translate("Needs a retarget!") : *note;
    InspectorWarning(kIconTriangleExclamation.utf8, text);
  } else {
    // Without a note, current results end it here. Missing results raise no warning at this point
    // but go on to the button or the hint.
    if (has_results && !out_of_date) return;
    if (out_of_date) {
      InspectorWarning(kIconRotate.utf8,
                       Translate("Out of date: retarget it onto this character again"));
    }
  }
  const std::shared_ptr<const TaskQueueState> tasks = tasks_ ? tasks_->State() : nullptr;
  if (tasks) {
    // A task already under way takes the button's place, so the same retarget is not queued again
    // from here meanwhile. Its progress is a fraction: 0.42 shows as 42%.
    if (const TaskEntry* task = ref.FindRetargetTask(*tasks, character)) {
      ImGui::TextDisabled(Translate("Retargeting onto this character: %.0f%%"),
                          TaskOverallProgress(*task) * 100.0);
      return;
    }
  }
  // Nothing can be offered for a source that is not in the project; the warning above is all that
  // is shown.
  if (!found) return;
  if (ref.CanRetarget()) {
    const auto characters = project->characters();
    const CharacterEntry* entry = characters ? characters->FindCharacter(character) : nullptr;
    // Takes the character's entry only on an exact match of the id, as RenderCharacter does, since
    // its data is handed to the retarget. Without a task queue there is nowhere to send it, so no
    // button is drawn.
    if (!entry || entry->info.id != character || !tasks_) return;
    const std::string label =
        has_results ? IconLabel(kIconRotate, Translate("Retarget again"))
                    : IconLabel(kIconPeopleArrows, Translate("Retarget onto this character"));
    if (AccentButton(label.c_str())) RetargetSource(*project, *tasks_, ref, entry->info);
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s",
                        Translate("Queues it (Tasks): it plays here once it is done, on "
                                  "every entity of this character."));
    }
  } else {
    // Reached when the source was found but cannot be retargeted, so the user is sent to process
    // the take again rather than shown a button.
    HintText("%s",
             Translate("Not on this character yet, and the take kept no actor's performance "
                       "to put on it: process it again in Library. Added, it stands in its "
                       "rest pose until then."));
  }
}

}  // namespace quorvel
