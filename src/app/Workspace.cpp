#include "app/Workspace.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace quorvel {
namespace {

// printf's "%f" of a float (promoted to double): six decimals, exactly rounded. std::to_chars
// never reads the locale, so a process in a decimal-comma locale writes the same bytes.
void AppendFixed6(std::string& out, float value) {
  // Room for the longest double in fixed notation (309 digits) and its six decimals.
  std::array<char, 512> buffer{};
  const auto result = std::to_chars(buffer.data(),
                                    buffer.data() + buffer.size(),
                                    static_cast<double>(value),
                                    std::chars_format::fixed,
                                    6);
  out.append(buffer.data(), result.ptr);
}

void AppendPane(std::string& out, const char* letters, const std::vector<std::string>& ids) {
  out += ';';
  out += letters;
  out += ':';
  for (const std::string& id : ids) {
    out += id;
    out += ',';
  }
}

// Sets or clears local flags of a dock node and recomputes its merged flags.
void SetLocalFlag(ImGuiDockNode* node, ImGuiDockNodeFlags flags, bool on) {
  node->SetLocalFlags(on ? (node->LocalFlags | flags) : (node->LocalFlags & ~flags));
}

// Splits the bottom pane, sized for the layout's rows, off the bottom of `main`, which becomes
// the rest; nothing without bottom windows.
void SplitBottom(const WorkspaceLayout& layout, const ImGuiViewport* viewport, ImGuiID& main) {
  if (layout.bottom.empty()) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float rows = static_cast<float>(layout.bottom_rows >= 2 ? layout.bottom_rows : 1);
  const float height = (rows + 1.0f) * ImGui::GetFrameHeight() + rows * style.ItemSpacing.y +
                       2.0f * style.WindowPadding.y + 2.0f * style.CellPadding.y;
  const float ratio = std::clamp(height / viewport->WorkSize.y, 0.05f, 0.5f);
  const ImGuiID bottom = ImGui::DockBuilderSplitNode(main, ImGuiDir_Down, ratio, nullptr, &main);
  DockWindows(layout.bottom, bottom);
}

}  // namespace

void DockWindows(const std::vector<std::string>& ids, ImGuiID node) {
  for (const std::string& id : ids) ImGui::DockBuilderDockWindow(("###" + id).c_str(), node);
}

std::string LayoutSignature(const WorkspaceLayout& layout) {
  std::string signature = "c:" + layout.center;
  AppendPane(signature, "l", layout.left);
  AppendPane(signature, "ll", layout.lower_left);
  AppendPane(signature, "r", layout.right);
  AppendPane(signature, "b", layout.bottom);
  signature += ";sizes:";
  AppendFixed6(signature, layout.left_width);
  signature += ',';
  AppendFixed6(signature, layout.lower_left_ratio);
  signature += ',';
  AppendFixed6(signature, layout.right_ratio);
  signature += ',';
  signature += std::to_string(layout.bottom_rows);
  // Only when set, so that the other layouts keep the ids ImGui saved their arrangement under.
  if (layout.bottom_under_right) signature += ";bottom:under_right";
  return signature;
}

Workspace::Workspace(std::string key, std::string title, IAppMode* mode, WorkspaceLayout layout)
    : key(std::move(key)), title(std::move(title)), mode(mode), layout(std::move(layout)) {
  const ImGuiID hash = ImHashStr(LayoutSignature(this->layout).c_str());
  dock_id = "workspace." + this->key + "." + std::to_string(hash);
}

void Workspace::AddWindow(std::shared_ptr<UiWindow> window) {
  windows.push_back(std::move(window));
}

void Workspace::Apply(const UiFrame& frame) {
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImGuiID id = ImHashStr(dock_id.c_str());
  if (rebuild || ImGui::DockBuilderGetNode(id) == nullptr) {
    RebuildLayout(id, viewport);
    rebuild = false;
  }
  // A split dockspace takes no further splits: windows dock as tabs into its panes.
  if (ImGuiDockNode* node = ImGui::DockBuilderGetNode(id)) {
    SetLocalFlag(node, ImGuiDockNodeFlags_NoDockingSplit, node->ChildNodes[0] != nullptr);
  }
  ImGui::DockSpaceOverViewport(
      id,
      viewport,
      static_cast<ImGuiDockNodeFlags>(ImGuiDockNodeFlags_NoWindowMenuButton) |
          ImGuiDockNodeFlags_NoDockingOverCentralNode);

  ImGuiDockNode* central = nullptr;
  if (ImGuiDockNode* node = ImGui::DockBuilderGetNode(id)) {
    central = ImGui::DockNodeGetRootNode(node)->CentralNode;
  }
  if (central == nullptr) {
    for (const std::shared_ptr<UiWindow>& window : windows) window->Render(frame);
    return;
  }
  // The centre window stays in the central node, without a tab bar, and cannot be undocked.
  SetLocalFlag(
      central,
      static_cast<ImGuiDockNodeFlags>(ImGuiDockNodeFlags_NoTabBar) | ImGuiDockNodeFlags_NoUndocking,
      true);
  for (const std::shared_ptr<UiWindow>& window : windows) {
    if (window->Id() == layout.center) ImGui::SetNextWindowDockID(central->ID, ImGuiCond_Always);
    window->Render(frame);
  }
}

void Workspace::RebuildLayout(ImGuiID dockspace, const ImGuiViewport* viewport) {
  ImGui::DockBuilderRemoveNode(dockspace);
  ImGui::DockBuilderAddNode(dockspace, ImGuiDockNodeFlags_DockSpace);
  ImGui::DockBuilderSetNodeSize(dockspace, viewport->WorkSize);
  ImGuiID main = dockspace;

  if (!layout.left.empty() || !layout.lower_left.empty()) {
    const float ratio = std::clamp(layout.left_width / viewport->WorkSize.x, 0.1f, 0.5f);
    const ImGuiID left = ImGui::DockBuilderSplitNode(main, ImGuiDir_Left, ratio, nullptr, &main);
    if (!layout.left.empty() && !layout.lower_left.empty()) {
      ImGuiID upper = 0;
      const ImGuiID lower = ImGui::DockBuilderSplitNode(
          left, ImGuiDir_Down, layout.lower_left_ratio, nullptr, &upper);
      DockWindows(layout.left, upper);
      DockWindows(layout.lower_left, lower);
    } else {
      DockWindows(layout.left.empty() ? layout.lower_left : layout.left, left);
    }
  }
  // The bottom pane is split off before the right one when it runs under it too.
  if (layout.bottom_under_right) SplitBottom(layout, viewport, main);
  if (!layout.right.empty()) {
    const float ratio = std::clamp(layout.right_ratio, 0.1f, 0.9f);
    const ImGuiID right = ImGui::DockBuilderSplitNode(main, ImGuiDir_Right, ratio, nullptr, &main);
    DockWindows(layout.right, right);
  }
  if (!layout.bottom_under_right) SplitBottom(layout, viewport, main);
  ImGui::DockBuilderFinish(dockspace);
}

}  // namespace quorvel
