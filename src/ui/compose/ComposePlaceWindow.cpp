/*
 * Lists what can be placed in the open composition, primitives first and then the project's prop
 * files, each row a drag source with an add button. Both lists build a Placeable per row and share
 * the same path: PlaceableName draws the first column and starts drags, AddButton fills the second
 * and adds through the session. Deleting and importing prop files go to the project controller as
 * posted commands instead. Without an open document only a hint is shown.
 */
#include "ui/compose/ComposePlaceWindow.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "project/FileListings.h"
#include "project/ProjectCommand.h"
#include "project/ProjectController.h"
#include "ui/compose/ComposeOutlinerWindow.h"
#include "ui/compose/ComposeSourcesWindow.h"
#include "ui/compose/PlaceableDragSource.h"

#include <imgui.h>

#include <utility>

namespace quorvel {

namespace {

constexpr const char* kDeletePopup = "##delete_prop";

// Starts a table of a name column and an add column, one frame wide, without a header row.
bool BeginPlaceTable(const char* id) {
  // On false no table was begun, so callers must call EndTable only after true.
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_RowBg)) return false;
  ImGui::TableSetupColumn("##name", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("##add", ImGuiTableColumnFlags_WidthFixed, ImGui::GetFrameHeight());
  return true;
}

// The name column of a row: `label` as a drag source of `placeable`. True while it is dragged.
bool PlaceableName(ComposeSession& session,
                   const ComposeSession::Placeable& placeable,
                   const char* label) {
  // Opens the row, so it must come before AddButton, which only moves on to the next column.
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  return PlaceableDragSource(session, placeable, label);
}

}  // namespace

ComposePlaceWindow::ComposePlaceWindow(std::shared_ptr<ComposeSession> session)
    : UiWindow("compose.place", "Place", true), session_(std::move(session)) {}

void ComposePlaceWindow::OnRender(const UiFrame&) {
  session_->Update();
  if (!session_->document()) {
    HintText("%s", Translate("Open or make a composition first."));
    return;
  }
  if (BeginOverlayChild("##place", ImVec2(0.0f, 0.0f))) {
    RenderPrimitives();
    RenderProps();
  }
  // Called whatever BeginOverlayChild returned, unlike EndTable, which belongs inside its
  // condition.
  EndOverlayChild();
}

void ComposePlaceWindow::RenderPrimitives() {
  const Panel panel =
      BeginPanel(Translate("Primitives"),
                 Translate("Shapes to block a set out with, sized in the Inspector."));
  if (panel.open) {
    if (BeginPaddedChild("##primitives", 0.0f) && BeginPlaceTable("##primitives")) {
      // Numbers 1 to 5 are the shapes that have a text. A mesh is left out because it needs a file
      // name and is listed as a prop instead.
      for (int number = 1; number <= 5; ++number) {
        const auto shape = static_cast<PrimitiveShape>(number);
        const PrimitiveText text = PrimitiveAddText(shape);
        ImGui::PushID(number);
        const char* label = Translate(text.label);
        const bool dragging = PlaceableName(*session_, ComposeSession::Placeable{shape, ""}, label);
        // The tooltip is held back during any drag, including one begun in another row or window,
        // so it does not cover the drag's own preview.
        if (!dragging && ImGui::IsItemHovered() && ImGui::GetDragDropPayload() == nullptr) {
          ImGui::SetTooltip("%s", Translate(text.description));
        }
        AddButton(ComposeSession::Placeable{shape, ""}, "Add to the scene, on the floor ahead");
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    EndPaddedChild();
  }
  EndPanel(panel);
}

void ComposePlaceWindow::RenderProps() {
  const Panel panel =
      BeginPanel(Translate("Props (FBX)"), Translate("Static meshes from elsewhere."));
  if (panel.open) {
    ProjectController& project = *session_->project();
    const auto props = project.props();
    // The menu item only raises this flag. A popup's id depends on the id stack, and inside the
    // row and its menu that stack differs from the one ConfirmPopup runs under, so opening it
    // there would name another popup.
    bool open_delete = false;
    if (BeginPaddedChild("##props", 0.0f)) {
      // A missing listing and an empty one look the same to the user.
      if (!props || props->empty()) {
        DisabledText(Translate("None"));
      } else if (BeginPlaceTable("##props")) {
        for (const PropFileInfo& prop : *props) {
          // The file name keeps the rows' menus and buttons apart, as they all use the same
          // labels.
          ImGui::PushID(prop.name.c_str());
          const ComposeSession::Placeable placeable{PrimitiveShape::kMesh, prop.name};
          PlaceableName(*session_, placeable, prop.name.c_str());
          if (ImGui::BeginPopupContextItem("##prop_menu")) {
            // The file goes for every scene that places it: asked first.
            if (ImGui::MenuItem(Translate("Delete the file"))) {
              // Kept in a member because the answer comes some frames later, when the row's loop
              // variable is long gone.
              pending_delete_ = prop.name;
              open_delete = true;
            }
            if (ImGui::IsItemHovered()) {
              ImGui::SetTooltip(
                  "%s",
                  Translate("Removes it from the project. A scene that places it shows it "
                            "missing."));
            }
            ImGui::EndPopup();
          }
          AddButton(placeable, "Add to the scene as a prop");
          ImGui::PopID();
        }
        ImGui::EndTable();
      }
    }
    EndPaddedChild();
    // Opened at the same id level as the ConfirmPopup below, after the table and child have ended.
    if (open_delete) ImGui::OpenPopup(kDeletePopup);
    if (ConfirmPopup(kDeletePopup,
                     Translate("Delete this prop's file? A scene that places it shows it "
                               "missing."),
                     Translate("Delete"))) {
      project.Post(ProjectDeletePropCommand{pending_delete_});
    }
    ImportFbxButton(
        "Import a prop FBX",
        "A static mesh (a chair, a cup, a mock-up set), copied into the project's "
        "props folder. It is drawn in one plain colour.",
        project.ProjectPath().string(),
        [&project](const std::string& path) { project.Post(ProjectImportPropCommand{path}); });
  }
  EndPanel(panel);
}

void ComposePlaceWindow::AddButton(const ComposeSession::Placeable& placeable,
                                   const char* tooltip) {
  // Expects the name column to be current, and the caller's PushID to be in force so that equal
  // icons in different rows stay distinct buttons.
  ImGui::TableNextColumn();
  if (ToolButton(kIconCirclePlus.utf8, Translate(tooltip))) {
    session_->Add(placeable, "");
    // The view takes the keyboard on its next frame, so that Delete removes what was added.
    session_->focus_view_requested = true;
  }
}

}  // namespace quorvel
