/*
 * Draws an ImGui inspector for whatever the session has selected: the backdrop, the primary
 * entity, or the composition itself when neither is chosen. The render pass takes the session's
 * current document as read-only, copies values out of it into widgets, and sends changes back
 * through session_->Apply with a label and a function that edits the document. Drags and colour
 * picks are bracketed by BeginGesture and EndGesture across frames. The name field keeps its text
 * and its subject in members between frames, so a pending rename must be settled before the buffer
 * is refilled.
 */
#include "ui/compose/ComposeInspectorWindow.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "compose/editing/ComposeSession.h"
#include "ui/compose/InspectorWidgets.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

namespace quorvel {

// The colour and wrap pushes must each be popped here, or the style would leak into later widgets.
// A wrap position of 0 wraps at the right edge, and TextUnformatted leaves any percent sign in the
// message as plain text.
void InspectorWarning(const char* glyph, const std::string& text) {
  ImGui::PushStyleColor(
      ImGuiCol_Text,
      ImVec4(
          kInspectorWarning[0], kInspectorWarning[1], kInspectorWarning[2], kInspectorWarning[3]));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted((std::string(glyph) + " " + text).c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The text is measured first so that WrapIfNarrow can act on its width before anything is drawn. A
// null colour keeps the current text colour, and the push and pop test the same pointer so they
// stay balanced.
void KeyStatus(const std::string& text, const ImVec4* colour) {
  WrapIfNarrow(ImGui::CalcTextSize(text.c_str()).x);
  ImGui::AlignTextToFramePadding();
  if (colour != nullptr) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  if (colour != nullptr) ImGui::PopStyleColor();
}

std::string KeyCount(std::size_t count) {
  if (count == 0) return Translate("No keys");
  return CountText(static_cast<int>(count), "%d key", "%d keys");
}

// Leaves room for one square button of frame height plus the gap before it: with 300 available, a
// frame height of 20 and a spacing of 8, the result is 272.
float WidthBesideButton() {
  return ImGui::GetContentRegionAvail().x - ImGui::GetFrameHeight() -
         ImGui::GetStyle().ItemSpacing.x;
}

ComposeInspectorWindow::ComposeInspectorWindow(std::shared_ptr<ComposeSession> session,
                                               TaskQueue* tasks)
    : UiWindow("compose.inspector", "Inspector", true),
      session_(std::move(session)),
      tasks_(tasks) {}

ComposeInspectorWindow::~ComposeInspectorWindow() = default;

// Update runs before the document is read, and the local shared_ptr keeps that document alive for
// the whole pass even if an Apply gives the session another one.
void ComposeInspectorWindow::OnRender(const UiFrame& /*frame*/) {
  session_->Update();
  const std::shared_ptr<const CompositionDocument> document = session_->document();
  if (!document) {
    name_active_ = false;
    HintText("%s", Translate("Open or make a composition first."));
    return;
  }
  const Entity* primary = session_->PrimaryEntity();
  std::optional<std::string> subject;
  // Three cases are kept apart: no value for the backdrop, which has no name field, an empty
  // string for the composition, and an id for an entity.
  if (!session_->backdrop_selected) subject = primary ? primary->id : std::string();
  FinishPendingRename(subject);

  // While the field is inactive the buffer follows the document each frame; refilling it during
  // typing would overwrite the user's text. The cut to one less than the buffer size leaves room
  // for the terminator that memcpy also copies.
  if (!name_active_) {
    const std::string name = primary ? primary->name : document->name;
    const std::string cut = CutName(name, sizeof(rename_buffer_) - 1);
    std::memcpy(rename_buffer_, cut.c_str(), cut.size() + 1);
    rename_subject_ = subject.value_or(std::string());
    rename_edited_ = false;
  }

  if (session_->backdrop_selected) {
    RenderBackdrop(*document);
  } else if (primary) {
    const int selected = static_cast<int>(session_->selection().size());
    if (selected >= 2) {
      // The translated text is itself the format string here, so every translation has to keep its
      // single %d.
      HintText(Translate("%d selected: visibility, transform and a prop's colour set them all; "
                         "the rest is the last picked's."),
               selected);
    }
    RenderEntity(*document, *primary);
  } else {
    RenderComposition(*document);
  }

  // A colour edit spans several ImGui items, so its gesture lasts until no item at all is active
  // rather than ending with one widget.
  if (color_gesture_ && !ImGui::IsAnyItemActive()) {
    session_->EndGesture();
    color_gesture_ = false;
  }
}

// Must run before the buffer is refilled. If "a" is being renamed and a click selects "b", the
// subject differs from what is shown and the typed text goes to "a", not "b". With no value, as
// for the backdrop, an active rename is always finished.
void ComposeInspectorWindow::FinishPendingRename(const std::optional<std::string>& shown) {
  if (!name_active_) return;
  if (shown && *shown == rename_subject_) return;
  // The field was left by a click that changed what is shown: it is never drawn again to
  // report its end, so the typed name is applied here.
  name_active_ = false;
  // Untouched or empty text is dropped, so the old name stays.
  if (!rename_edited_ || rename_buffer_[0] == '\0') return;
  const std::string name = CutName(rename_buffer_);
  const std::string target = rename_subject_;
  // The function captures locals by reference, so it relies on Apply calling it before returning.
  // An empty target names the composition; an id that is no longer found changes nothing.
  session_->Apply("Rename", [&](CompositionDocument& document) {
    if (target.empty()) {
      document.name = name;
    } else if (Entity* entity = document.FindEntity(target)) {
      entity->name = name;
    }
  });
}

// An empty subject means the composition. Keystrokes only mark the buffer as edited; the document
// changes once, when the field is left.
void ComposeInspectorWindow::RenderName(const std::string& subject) {
  if (ImGui::InputText("##name", rename_buffer_, sizeof(rename_buffer_))) {
    rename_edited_ = true;
    rename_subject_ = subject;
  }
  if (ImGui::IsItemActivated()) rename_subject_ = subject;
  // Remembered for the next frame, where it blocks the refill and tells FinishPendingRename that a
  // rename is open.
  name_active_ = ImGui::IsItemActive();
  // Leaving the field empty applies nothing, and the next frame's refill brings the old name back.
  if (ImGui::IsItemDeactivatedAfterEdit() && rename_buffer_[0] != '\0') {
    const std::string name = CutName(rename_buffer_);
    session_->Apply("Rename", [&](CompositionDocument& document) {
      if (subject.empty()) {
        document.name = name;
      } else if (Entity* entity = document.FindEntity(subject)) {
        entity->name = name;
      }
    });
    rename_edited_ = false;
  }
}

// Matches problems by exact id, so an empty id picks those that belong to no entity. Nothing is
// drawn while there is no state.
void ComposeInspectorWindow::RenderWarnings(const std::string& entity_id) {
  const std::shared_ptr<const CompositionState>& state = session_->state();
  if (!state) return;
  for (const CompositionProblem& problem : state->problems) {
    if (problem.entity == entity_id)
      InspectorWarning(kIconTriangleExclamation.utf8, problem.message);
  }
}

// Looks the entity up again by id in the document being edited, since the one being drawn is
// const. If the id is gone, edit is not called.
void ComposeInspectorWindow::EditEntity(const char* label,
                                        const std::string& id,
                                        const std::function<void(Entity&)>& edit) {
  session_->Apply(label, [&](CompositionDocument& document) {
    if (Entity* entity = document.FindEntity(id)) edit(*entity);
  });
}

// Asks about the last item submitted, so it must directly follow the widget or group it tracks.
void ComposeInspectorWindow::FollowDragGesture() {
  if (ImGui::IsItemActivated()) session_->BeginGesture();
  if (ImGui::IsItemDeactivated()) session_->EndGesture();
}

// Limits apply only when min is below max; passing 0 and 0 leaves the drag unbounded. The result
// is empty when nothing changed or CheckedNumber rejects the value.
std::optional<double> ComposeInspectorWindow::DragNumber(
    const char* id, double value, float speed, double min, double max, const char* format) {
  double shown = value;
  const bool changed = ImGui::DragScalar(id,
                                         ImGuiDataType_Double,
                                         &shown,
                                         speed,
                                         min < max ? &min : nullptr,
                                         min < max ? &max : nullptr,
                                         format);
  // Comes before the early return because pressing and releasing often fall on frames without a
  // change; otherwise the gesture might never open or close. It also opens the gesture before the
  // caller applies the value.
  FollowDragGesture();
  if (!changed) return std::nullopt;
  return CheckedNumber(shown);
}

// Edits the values in place and needs a count of at least 1, since the width is divided by it.
bool DragValues(const char* id,
                double* values,
                int count,
                float speed,
                double min,
                double max,
                const char* format) {
  const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
  const float total = ImGui::CalcItemWidth();
  // Widths are rounded down and the last field takes the remainder: for a total of 201, a spacing
  // of 4 and two fields, the first gets 98 and the last 99. The floor of 1 keeps a very narrow row
  // from giving these fields a zero or negative width.
  const float field = std::max(std::floor((total - spacing * (count - 1)) / count), 1.0f);
  bool changed = false;
  ImGui::BeginGroup();
  for (int i = 0; i < count; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, spacing);
    // Each value its own label ("##range_0", "##range_1"), so that it can be found by it.
    const std::string label = std::string(id) + "_" + std::to_string(i);
    ImGui::SetNextItemWidth(i + 1 < count ? field : total - (field + spacing) * (count - 1));
    changed |= ImGui::DragScalar(label.c_str(),
                                 ImGuiDataType_Double,
                                 &values[i],
                                 speed,
                                 min < max ? &min : nullptr,
                                 min < max ? &max : nullptr,
                                 format);
  }
  // Closing the group makes it the last item, so DragPair can follow one gesture for all the
  // fields.
  ImGui::EndGroup();
  return changed;
}

std::optional<std::array<double, 2>> ComposeInspectorWindow::DragPair(const char* id,
                                                                      std::array<double, 2> values,
                                                                      float speed,
                                                                      double min,
                                                                      double max,
                                                                      const char* format) {
  const bool changed = DragValues(id, values.data(), 2, speed, min, max, format);
  FollowDragGesture();
  if (!changed) return std::nullopt;
  const std::optional<double> first = CheckedNumber(values[0]);
  const std::optional<double> second = CheckedNumber(values[1]);
  // One rejected number drops the whole pair, so a half-valid edit is never returned.
  if (!first || !second) return std::nullopt;
  return std::array<double, 2>{*first, *second};
}

// Writes to color and returns true only for a finite change; the caller then applies it.
bool ComposeInspectorWindow::ColorField(const char* id, Eigen::Vector3d& color) {
  float rgb[3] = {
      static_cast<float>(color.x()), static_cast<float>(color.y()), static_cast<float>(color.z())};
  if (!ImGui::ColorEdit3(id, rgb, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_DisplayHex)) {
    return false;
  }
  for (float channel : rgb) {
    if (!std::isfinite(channel)) return false;
  }
  // Opened on the first change, before the caller's Apply, and left open so that later changes in
  // the same interaction fall in the same gesture. OnRender closes it.
  if (!color_gesture_) {
    session_->BeginGesture();
    color_gesture_ = true;
  }
  // Each channel is held to 0 to 1, so 1.2 becomes 1 and -0.1 becomes 0.
  color = Eigen::Vector3d(rgb[0], rgb[1], rgb[2]).cwiseMax(0.0).cwiseMin(1.0);
  return true;
}

// Keeps the selection's order and skips ids the document lacks. The pointers lead into the
// document, so they must not outlive it.
std::vector<const Entity*> ComposeInspectorWindow::SelectedEntities(
    const CompositionDocument& document) const {
  std::vector<const Entity*> entities;
  for (const std::string& id : session_->selection()) {
    if (const Entity* entity = document.FindEntity(id)) entities.push_back(entity);
  }
  return entities;
}

void ComposeInspectorWindow::RenderBackdrop(const CompositionDocument& document) {
  const Panel panel = BeginPanel(Translate("Backdrop"));
  if (panel.open && BeginPropertyTable("##backdrop_properties")) {
    const Backdrop& backdrop = document.backdrop;
    PropertyLabel(Translate("Preset"),
                  Translate("The sky and floor the scene and the video stand in; a video model "
                            "reads the characters better against a plain one."));
    // A null name means the backdrop matches no preset, and the combo then shows "Custom".
    const char* preset_name = BackdropPresetName(backdrop);
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (BeginLabelledCombo("##preset", Translate(preset_name ? preset_name : "Custom"))) {
      for (const BackdropPreset& preset : BackdropPresets()) {
        if (ImGui::Selectable(Translate(preset.name), preset.backdrop == backdrop)) {
          const Backdrop picked = preset.backdrop;
          session_->Apply("Backdrop",
                          [&](CompositionDocument& edited) { edited.backdrop = picked; });
        }
      }
      ImGui::EndCombo();
    }
    // Member pointers let one loop read and write all three colours. The ids are separate from the
    // labels, so translation does not change widget identity.
    const struct {
      const char* label;
      const char* id;
      Eigen::Vector3d Backdrop::*color;
    } rows[] = {{"Sky", "##sky", &Backdrop::sky},
                {"Horizon", "##horizon", &Backdrop::horizon},
                {"Floor", "##floor", &Backdrop::floor}};
    for (const auto& row : rows) {
      PropertyLabel(Translate(row.label));
      Eigen::Vector3d color = backdrop.*row.color;
      if (ColorField(row.id, color)) {
        session_->Apply("Backdrop",
                        [&](CompositionDocument& edited) { edited.backdrop.*row.color = color; });
      }
    }
    PropertyLabel(Translate("Checker"),
                  Translate("1 m squares on the floor, to see it move under a camera."));
    bool checker = backdrop.checker;
    if (ImGui::Checkbox("##checker", &checker)) {
      session_->Apply("Backdrop",
                      [&](CompositionDocument& edited) { edited.backdrop.checker = checker; });
    }
    EndPropertyTable();
  }
  // Called even when the panel is closed, whereas EndPropertyTable runs only if its table began.
  EndPanel(panel);
}

void ComposeInspectorWindow::RenderComposition(const CompositionDocument& document) {
  const Panel panel = BeginPanel(Translate("Composition"));
  if (panel.open) {
    RenderWarnings(std::string());
    if (BeginPropertyTable("##composition")) {
      PropertyLabel(Translate("Name"));
      ImGui::SetNextItemWidth(-FLT_MIN);
      RenderName(std::string());

      PropertyLabel(Translate("Frame rate"), Translate("What the FBX and the video are keyed at."));
      ImGui::SetNextItemWidth(-FLT_MIN);
      if (const auto fps = DragNumber("##fps", document.fps, 0.1f, 1.0, 240.0, "%.3f fps")) {
        const double value = *CheckedPositive(*fps, 1.0);
        session_->Apply("Frame Rate", [&](CompositionDocument& edited) { edited.fps = value; });
      }

      PropertyLabel(Translate("Range"), Translate("What plays and what is exported, in seconds."));
      ImGui::SetNextItemWidth(-FLT_MIN);
      if (const auto range = DragPair(
              "##range", {document.range_start, document.range_end}, 0.05f, 0.0, 0.0, "%.2f s")) {
        // The drag has no limits, so order is enforced here: start is at least 0 and end at least
        // 0.01 s after it. Dragging to 5 and 3 stores 5 and 5.01; -2 and 4 stores 0 and 4.
        const double start = std::max((*range)[0], 0.0);
        const double end = std::max((*range)[1], start + 0.01);
        session_->Apply("Range", [&](CompositionDocument& edited) {
          edited.range_start = start;
          edited.range_end = end;
        });
      }

      PropertyLabel(Translate("Aspect"),
                    Translate("Width over height of what the cameras frame and the video is."));
      // The current preset is found by comparing label text rather than floating-point ratios, so
      // a preset is highlighted only if its label equals this text.
      const std::string aspect_text = AspectText(document.aspect);
      ImGui::SetNextItemWidth(-FLT_MIN);
      if (BeginLabelledCombo("##aspect", aspect_text.c_str())) {
        for (const AspectPreset& preset : AspectPresets()) {
          if (ImGui::Selectable(preset.label, aspect_text == preset.label)) {
            const double aspect = preset.aspect;
            session_->Apply("Aspect", [&](CompositionDocument& edited) { edited.aspect = aspect; });
          }
        }
        ImGui::EndCombo();
      }
      EndPropertyTable();
    }
    ImGui::Spacing();
    HintText("%s", Translate("Select an entity in the Outliner to edit it."));
  }
  EndPanel(panel);
}

}  // namespace quorvel
