/*
 * Draws the outliner: a row to open, create and delete compositions, and below it the open
 * composition's entities as a tree. Each frame OnRender updates the session, validates the
 * document and rebuilds the parent and child tables, which RenderEntity then walks from the roots
 * down. Clicks, drops and menu choices go to the shared session, and drops reach SetParent through
 * DraggedEntityIds. The add menu and the primitive texts are free functions usable outside the
 * window, and UnsavedComposition supplies the prompts for edits that could not be saved.
 */
#include "ui/compose/ComposeOutlinerWindow.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/DocumentOperations.h"
#include "project/FileListings.h"

#include <imgui.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace quorvel {

namespace {

// The icon is held by address, so it must outlive the tables, as the global icons do.
struct AddItem {
  const Icon* icon;
  const char* label;
  const char* tooltip;
};

// The position in this table is cast to ComposeSession::NewEntity in RenderAddMenu, so the rows
// must keep the order of that enum.
constexpr AddItem kNewEntities[] = {
    {&kIconObjectGroup, "Empty", "An empty entity, to group others under or to mark a place"},
    {&kIconVideo, "Camera", "A camera where the view is now, framing what it frames"},
    {&kIconSun, "Sun", "Light from one way over everything, casting the shadows"},
    {&kIconLightbulb,
     "Point Light",
     "Light from a point, reaching as far as its range, without a shadow"},
};

// Row i belongs to the PrimitiveShape with value i + 1. RenderAddMenu and PrimitiveAddText both
// count on this, so a new shape needs its row at the matching place.
constexpr AddItem kPrimitives[] = {
    {&kIconCube, "Box", "A box standing on the floor: a crate, a wall, a table"},
    {&kIconCube, "Cylinder", "An upright cylinder: a post, a pillar, a barrel"},
    {&kIconCube, "Sphere", "A ball resting on the floor"},
    {&kIconCube, "Plane", "A flat rectangle facing up: a floor, a rug, a roof"},
    {&kIconCube, "Wedge", "A ramp rising along its forward axis to a wall"},
};

// The first match wins, so an entity with both a character and a light shows the person. One with
// none of these parts, such as an empty or a primitive, gets the group icon.
const Icon& EntityIcon(const Entity& entity) {
  if (entity.character) return kIconPerson;
  if (entity.camera) return kIconVideo;
  if (entity.prop) return kIconCube;
  if (entity.light) return entity.light->kind == LightKind::kSun ? kIconSun : kIconLightbulb;
  return kIconObjectGroup;
}

// What a row says after the entity's icon and name: whether it is the active camera, the joint
// it hangs from.
std::string RowTail(const Entity& entity, const CompositionDocument& document) {
  std::string label;
  // Without the first test, an entity with an empty id would count as active whenever no active
  // camera is set.
  if (!entity.id.empty() && entity.id == document.active_camera) {
    label += std::string("  ") + Translate("(active)");
  }
  // This reads the entity's own link, not the accepted one, so a row shown at the root because its
  // link was refused still names the joint.
  if (entity.parent && !entity.parent->joint.empty()) {
    label += "  (" + entity.parent->joint + ")";
  }
  return label;
}

// The entity id of a delivered "COMPOSE_ENTITY" payload on the last item, or none.
std::optional<std::string> AcceptEntityDrop() {
  std::optional<std::string> dropped;
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kComposeEntityPayload)) {
      // The payload is the bare bytes of the id without a closing zero, so its size has to give
      // the length.
      dropped = std::string(static_cast<const char*>(payload->Data),
                            static_cast<std::size_t>(payload->DataSize));
    }
    ImGui::EndDragDropTarget();
  }
  return dropped;
}

}  // namespace

// Serves both the Add button, with an empty parent id, and a row's Add Child menu, with that row's
// id. It returns as soon as an item is chosen, since the session has then been changed and only
// one item can be picked at a time.
void RenderAddMenu(ComposeSession& session, const std::string& parent_id) {
  for (int kind = 0; kind < 4; ++kind) {
    const AddItem& item = kNewEntities[kind];
    if (ImGui::MenuItem(IconLabel(*item.icon, item.label).c_str())) {
      session.AddNew(static_cast<ComposeSession::NewEntity>(kind), parent_id);
      return;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Translate(item.tooltip));
  }
  ImGui::Separator();
  // Shapes count from 1 while the table counts from 0: shape 3 reads row 2, the sphere.
  for (int shape = 1; shape <= 5; ++shape) {
    const AddItem& item = kPrimitives[shape - 1];
    if (ImGui::MenuItem(IconLabel(*item.icon, item.label).c_str())) {
      session.Add(ComposeSession::Placeable{static_cast<PrimitiveShape>(shape), ""}, parent_id);
      return;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Translate(item.tooltip));
  }
}

// A value outside the table gives two empty strings rather than a null pointer: 0 becomes index -1
// and 6 becomes index 5, and both fail the range test.
PrimitiveText PrimitiveAddText(PrimitiveShape shape) {
  const int index = static_cast<int>(shape) - 1;
  if (index < 0 || index >= static_cast<int>(std::size(kPrimitives))) return {"", ""};
  return {kPrimitives[index].label, kPrimitives[index].tooltip};
}

// The entry holds the session weakly, so registering it does not keep a closed session alive. Its
// first function returns the warning to show, where an empty string means nothing would be lost;
// the second drops the changes.
UnsavedWork::Entry UnsavedComposition(std::weak_ptr<ComposeSession> session) {
  return {[session](bool quitting) {
            const auto kept = session.lock();
            // A session that is already gone counts as having nothing unsaved.
            const std::size_t changes = kept ? kept->UnsavedChanges() : 0;
            if (changes == 0) return std::string();
            // A hand-written file may leave the name empty.
            const CompositionDocument& open = *kept->document();
            const std::string name = open.name.empty() ? open.id : open.name;
            if (changes == 1) {
              return quitting
                         ? FormatTranslated(
                               "The last change to {} could not be saved; quitting loses it.", name)
                         : FormatTranslated("The last change to {} could not be saved.", name);
            }
            return quitting ? FormatTranslated(
                                  "The last {} changes to {} could not be saved; quitting loses "
                                  "them.",
                                  changes,
                                  name)
                            : FormatTranslated(
                                  "The last {} changes to {} could not be saved.", changes, name);
          },
          {UnsavedWork::Leaving::kComposition, UnsavedWork::Leaving::kProject},
          [session] {
            if (const auto kept = session.lock()) kept->DiscardUnsavedChanges();
          }};
}

ComposeOutlinerWindow::ComposeOutlinerWindow(std::shared_ptr<ComposeSession> session,
                                             std::shared_ptr<UnsavedWork> unsaved)
    : UiWindow("compose.outliner", "Outliner", true),
      session_(std::move(session)),
      unsaved_(std::move(unsaved)) {}

// The tables built here are indexed by position in the document, so they are rebuilt on every
// frame before the first RenderEntity call. Without a document the window stops after the
// composition row and a hint.
void ComposeOutlinerWindow::OnRender(const UiFrame&) {
  session_->Update();
  RenderCompositionRow();
  const auto document = session_->document();
  if (!document) {
    ImGui::NewLine();
    HintText("%s",
             Translate("Make a composition with + to put characters and their takes in one "
                       "scene."));
    return;
  }
  ImGui::Separator();
  check_ = ValidateComposition(*document);

  // The accepted links, by document index (a repeated id is a root of its own).
  std::unordered_map<std::string, std::size_t> order_index;
  // The validation result holds ids and parent links side by side; this map leads from an id to
  // its slot. emplace keeps the first slot if an id comes twice.
  for (std::size_t i = 0; i < check_.order.size(); ++i) order_index.emplace(check_.order[i], i);
  const std::size_t count = document->entities.size();
  accepted_parent_.assign(count, std::string());
  repeated_.assign(count, false);
  children_.clear();
  std::unordered_map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < count; ++i) {
    const Entity& entity = document->entities[i];
    // emplace fails for an id already seen, which marks the later entity as the repeat. With
    // entities A, B under A, and A again, B hangs from the first A, and the second A becomes a
    // root without children.
    repeated_[i] = !first.emplace(entity.id, i).second;
    if (repeated_[i]) continue;
    const auto found = order_index.find(entity.id);
    if (found == order_index.end() || !check_.parents[found->second]) continue;
    const ParentRef& link = *check_.parents[found->second];
    // Only a character has joints to hang from.
    if (!link.joint.empty()) {
      const Entity* parent = document->FindEntity(link.entity);
      // The link is passed over, so the entity is listed at the root; the document itself is not
      // changed.
      if (parent == nullptr || !parent->character) continue;
    }
    accepted_parent_[i] = link.entity;
    // Indices are added in document order, so siblings are listed in that order too.
    children_[accepted_parent_[i]].push_back(i);
  }

  const std::string add_label = IconLabel(kIconCirclePlus, "Add") + "##add";
  if (ImGui::Button(add_label.c_str())) ImGui::OpenPopup("##add_menu");
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "%s",
        Translate("Add an empty entity, a camera, a light or a primitive. Characters come from "
                  "Sources."));
  }
  if (ImGui::BeginPopup("##add_menu")) {
    RenderAddMenu(*session_, "");
    ImGui::EndPopup();
  }

  // EndPaddedChild below is called whether or not this returns true, so it must stay outside the
  // block.
  if (BeginPaddedChild("##entities",
                       std::max(1.0f, ImGui::GetContentRegionAvail().y),
                       ImGui::GetContentRegionAvail().x)) {
    StripeRow();
    const std::string backdrop = IconLabel(kIconImage, "Backdrop") + "##backdrop";
    if (ImGui::Selectable(backdrop.c_str(),
                          session_->backdrop_selected,
                          0,
                          ImVec2(0.0f, ImGui::GetFrameHeight()))) {
      session_->SetSelection({});
      session_->backdrop_selected = true;
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
      ImGui::SetTooltip("%s", Translate("The sky and floor the scene and the video stand in."));
    }
    for (std::size_t i = 0; i < count; ++i) {
      // Only roots start here; the entities with an accepted parent are reached through
      // RenderEntity's recursion.
      if (accepted_parent_[i].empty()) RenderEntity(i, 0);
    }
    // The free space under the rows takes clicks and drops. It is at least one row high, so there
    // is still a place to drop on when the list fills the window.
    const float height = std::max(ImGui::GetFrameHeight(), ImGui::GetContentRegionAvail().y);
    ImGui::InvisibleButton("##drop_area",
                           ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), height));
    if (ImGui::IsItemClicked()) session_->Select("");
    if (const auto dropped = AcceptEntityDrop()) {
      // Dropping on the free space detaches the entities from their parent.
      SetParent(DraggedEntityIds(*dropped), std::nullopt);
    }
    // The key counts only while this window or its child has the focus and no text field is taking
    // input, so deleting a character in a name does not delete the entity. Key repeat is off, so
    // holding it removes one selection.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        !session_->selection().empty() && !ImGui::GetIO().WantTextInput &&
        ImGui::IsKeyPressed(ImGuiKey_Delete, false)) {
      session_->RemoveEntities(session_->selection());
    }
  }
  EndPaddedChild();
}

void ComposeOutlinerWindow::RenderCompositionRow() {
  const auto files = session_->CompositionFiles();
  const auto& open = session_->document();
  const ImGuiStyle& style = ImGui::GetStyle();
  // The combo leaves room for the two buttons and the two gaps before them: of 300 pixels, with
  // buttons of 24 and gaps of 8, it gets 236.
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x -
                          2.0f * ButtonWidth(kIconCirclePlus.utf8) - 2.0f * style.ItemSpacing.x);
  const char* preview = open ? open->name.c_str() : Translate("No composition");
  if (BeginLabelledCombo("##composition", preview)) {
    if (files) {
      for (const auto& document : files->documents) {
        if (!document) continue;
        // The id gives each item its own scope, so two compositions with the same name stay
        // separate items.
        ImGui::PushID(document->id.c_str());
        const bool is_open = open && open->id == document->id;
        if (ImGui::Selectable(document->name.c_str(), is_open) && !is_open) {
          // Switching goes through the unsaved-work check, which gets the switch as a callback.
          // The callback holds its own copies of the session and document pointers, so it depends
          // neither on this window nor on the file list.
          UnsavedWork::Leave(unsaved_.get(),
                             UnsavedWork::Leaving::kComposition,
                             [session = session_, document] { session->Open(document); });
        }
        ImGui::PopID();
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (ImGui::Button((std::string(kIconCirclePlus.utf8) + "##new").c_str())) {
    UnsavedWork::Leave(unsaved_.get(), UnsavedWork::Leaving::kComposition, [session = session_] {
      session->NewComposition();
    });
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Translate("New composition"));
  ImGui::SameLine();
  ImGui::BeginDisabled(!open);
  if (ImGui::Button((std::string(kIconTrashCan.utf8) + "##delete").c_str()) && open) {
    // The id is remembered when the button is pressed, so the confirmation deletes the composition
    // it was asked about even if another has been opened by then.
    pending_delete_ = open->id;
    ImGui::OpenPopup("##delete_composition");
  }
  ImGui::EndDisabled();
  // A disabled button normally reports no hover; the flag lets the tooltip explain it even with no
  // composition open.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", Translate("Delete this composition"));
  }
  if (ConfirmPopup("##delete_composition",
                   Translate("Delete this composition? The takes and clips it plays stay."),
                   Translate("Delete"))) {
    session_->DeleteComposition(pending_delete_);
  }
  // Both kinds of line wrap at the window's edge: a message names a whole path.
  if (const auto& failure = session_->save_failure()) ErrorLine(failure->message.c_str());
  if (const auto& failure = session_->delete_failure()) ErrorLine(failure->message.c_str());
  if (files) {
    for (const std::string& problem : files->problems) {
      WarningLine(problem.c_str());
    }
  }
}

// Draws one row and, when it is open, its children below it. The index refers to the document and
// to the tables OnRender has just filled. The row's selection, drag and menu handling comes before
// the eye button, because those ImGui calls act on the last item drawn.
void ComposeOutlinerWindow::RenderEntity(std::size_t index, int depth) {
  const auto document = session_->document();
  const Entity& entity = document->entities[index];
  // A repeat gets no children: they are filed under the shared id and already appear below the
  // first entity that has it.
  const auto found = repeated_[index] ? children_.end() : children_.find(entity.id);
  const bool has_children = found != children_.end() && !found->second.empty();

  ImGui::PushID(entity.id.c_str());
  // A hand-edited file may repeat an id: the second row gets a scope of its own.
  if (repeated_[index]) ImGui::PushID(static_cast<int>(index));
  StripeRow();
  // A long name is shortened so that its tail and the eye button stay in view, the whole
  // label then the row's tooltip.
  const std::string head = std::string(EntityIcon(entity).utf8) + "  " + entity.name;
  const std::string tail = RowTail(entity, *document);
  const std::string label = head + tail;
  const ImGuiStyle& style = ImGui::GetStyle();
  // The width left for text after the arrow, the frame padding, the eye button and the gap before
  // it. With 300 pixels, a font of 16, padding of 4, a frame height of 24 and a gap of 8, that is
  // 244.
  const float room = ImGui::GetContentRegionAvail().x - ImGui::GetFontSize() -
                     2.0f * style.FramePadding.x - ImGui::GetFrameHeight() - style.ItemSpacing.x;
  const std::string shown_label = ElideHeadKeepTail(head, tail, room);
  const double visibility = session_->ChannelValue(entity, KeyChannel::kVisibility);
  const bool shown = visibility >= 0.5;
  if (!shown) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_OpenOnArrow |
                             ImGuiTreeNodeFlags_FramePadding | ImGuiTreeNodeFlags_SpanAvailWidth |
                             ImGuiTreeNodeFlags_DrawLinesToNodes | ImGuiTreeNodeFlags_AllowOverlap;
  // A leaf pushes nothing onto the tree stack, which is why TreePop below is called only for a row
  // with children.
  if (!has_children) flags |= ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen;
  if (session_->IsSelected(entity.id)) flags |= ImGuiTreeNodeFlags_Selected;
  // The node's id is fixed and the text is passed apart from it, so renaming an entity or
  // shortening its label does not lose the open state.
  const bool open = ImGui::TreeNodeEx("##entity", flags, "%s", shown_label.c_str());
  if (!shown) ImGui::PopStyleColor();
  if (shown_label != label && ImGui::GetDragDropPayload() == nullptr) ItemTooltip(label.c_str());
  // A plain press on a selected row keeps the selection, so that all of it can be dragged; the
  // release selects the row alone unless the press became a drag.
  const ImGuiIO& io = ImGui::GetIO();
  const bool plain = !io.KeyCtrl && !io.KeyShift;
  // A click on the arrow only folds or unfolds the row and leaves the selection alone.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !ImGui::IsItemToggledOpen()) {
    if (plain && session_->IsSelected(entity.id)) {
      pending_select_ = entity.id;
    } else {
      session_->ClickSelect(entity.id);
    }
  }
  if (ImGui::IsItemDeactivated() && pending_select_ == entity.id) {
    const float threshold = io.MouseDragThreshold;
    // The largest distance since the press is compared, so a drag that returns to its start is
    // still a drag. Both sides are squared: a threshold of 6 pixels is tested as 36.
    if (io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] < threshold * threshold) {
      session_->Select(entity.id);
    }
    pending_select_.clear();
  }
  // An empty id cannot travel as a payload.
  if (!entity.id.empty() && ImGui::BeginDragDropSource()) {
    ImGui::SetDragDropPayload(kComposeEntityPayload, entity.id.data(), entity.id.size());
    ImGui::TextUnformatted(label.c_str());
    ImGui::EndDragDropSource();
  }
  // Dropping a row on itself does nothing. When a dragged selection includes the target row, the
  // target is taken out of the list, as an entity cannot be its own parent.
  if (const auto dropped = AcceptEntityDrop(); dropped && *dropped != entity.id) {
    std::vector<std::string> ids = DraggedEntityIds(*dropped);
    ids.erase(std::remove(ids.begin(), ids.end(), entity.id), ids.end());
    SetParent(ids, ParentRef{entity.id, ""});
  }
  if (ImGui::BeginPopupContextItem("##entity_menu")) {
    // A right click outside the selection selects that row first, so the menu commands act on the
    // row under the mouse; inside the selection they act on all of it.
    if (!session_->IsSelected(entity.id)) session_->Select(entity.id);
    // A copy, so that a command which changes the session's selection does not alter the list it
    // was given.
    const std::vector<std::string> selection = session_->selection();
    if (ImGui::BeginMenu(Translate("Add Child"))) {
      RenderAddMenu(*session_, entity.id);
      ImGui::EndMenu();
    }
    // Unlike the commands below, this moves only the row the menu was opened on.
    if (entity.parent && ImGui::MenuItem(Translate("Move to the Root"))) {
      SetParent({entity.id}, std::nullopt);
    }
    ImGui::Separator();
    if (ImGui::MenuItem(Translate("Cut"), "Ctrl+X")) session_->Cut(selection);
    if (ImGui::MenuItem(Translate("Copy"), "Ctrl+C")) session_->Copy(selection);
    if (ImGui::MenuItem(Translate("Paste"), "Ctrl+V", false, !session_->clipboard().empty())) {
      session_->Paste();
    }
    if (ImGui::MenuItem(Translate("Duplicate"), "Ctrl+D")) session_->Duplicate(selection);
    if (ImGui::MenuItem(Translate("Delete"), "Del")) session_->RemoveEntities(selection);
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  // The button lies over the row, which spans the full width; the AllowOverlap flag above lets it
  // take the mouse there.
  AlignRight(ImGui::GetFrameHeight());
  const std::string eye = std::string(shown ? kIconEye.utf8 : kIconEyeSlash.utf8) + "##shown";
  if (ToolButton(eye.c_str(),
                 shown ? Translate("Hide it (and what hangs from it)") : Translate("Show it"))) {
    // The click writes a full 0 or 1 whatever the sampled value was: 0.7 counts as shown and
    // becomes 0, 0.3 counts as hidden and becomes 1.
    session_->SetValue("Visibility", entity.id, KeyChannel::kVisibility, shown ? 0.0 : 1.0);
  }
  if (open && has_children) {
    // Rows past the depth limit are not drawn, which bounds the recursion. TreePop stays outside
    // this test, since the open node has been pushed either way.
    if (depth < kDeepestRow) {
      // The children are copied: an edit from a row below may rebuild nothing, but keep
      // the walk independent of the map.
      const std::vector<std::size_t> children = found->second;
      for (const std::size_t child : children) RenderEntity(child, depth + 1);
    }
    ImGui::TreePop();
  }
  if (repeated_[index]) ImGui::PopID();
  ImGui::PopID();
}

// Dragging a selected row carries the selection, reduced to its roots so that a child moves along
// with its selected parent; dragging any other row carries that row alone.
std::vector<std::string> ComposeOutlinerWindow::DraggedEntityIds(const std::string& dropped) const {
  if (session_->IsSelected(dropped) && session_->document()) {
    return SelectionRoots(*session_->document(), session_->selection());
  }
  return {dropped};
}

// All ids are moved inside a single Apply, so a drop of several entities is one edit. An absent
// parent means the root. The playhead is read once beforehand, so every entity is reparented at
// the same time.
void ComposeOutlinerWindow::SetParent(const std::vector<std::string>& ids,
                                      const std::optional<ParentRef>& parent) {
  const double t = session_->Playhead();
  session_->Apply("Set Parent", [&](CompositionDocument& document) {
    for (const std::string& id : ids) ReparentEntity(document, id, parent, t);
  });
}

}  // namespace quorvel
