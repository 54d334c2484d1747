// A composition view for the tests of its scene tools without the renderer: a window over the
// whole screen with the view's surface laid out as the Scene window lays it out (a spacer that
// takes the mouse unless a tool took it in the frame before), a pinhole view over it, and the
// session's document evaluated and published as the controller's state by hand.
#pragma once

#include "compose/document/CompositionValidation.h"
#include "compose/evaluation/EvaluateComposition.h"
#include "compose/evaluation/ResolveComposition.h"
#include "ui/compose/ComposeWindowTesting.h"
#include "ui/compose/SceneViewTesting.h"

#include <imgui.h>

#include <functional>
#include <memory>

namespace quorvel::testing {

class SceneToolTest : public ComposeWindowTest {
 protected:
  using Tool = std::function<bool(const SceneView&)>;

  // The session's document evaluated at `t` (primitives only: nothing is read from files),
  // published as the controller's state with its playhead at `t`.
  void Publish(double t = 0.0) {
    const std::shared_ptr<const CompositionDocument>& document = session_->document();
    auto state = std::make_shared<CompositionState>();
    state->document = document;
    state->time = t;
    if (document) {
      const ResolvedComposition resolved = ResolveComposition(*document, ResolveLookups{}, nullptr);
      state->pose = std::make_shared<const ScenePose>(
          EvaluateComposition(*document, ValidateComposition(*document), resolved, t));
    }
    CompositionControllerTesting::SetState(controller_, std::move(state));
  }

  // One frame's drawing: the view window "Scene" with its surface, then `tool` with the view;
  // what the tool returns keeps the surface from taking the mouse in the next frame.
  UiHarness::DrawFn View(Tool tool, std::function<void()> also = {}) {
    return [this, tool = std::move(tool), also = std::move(also)] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(760, 460));
      ImGui::Begin("Scene", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      ImGui::SetCursorScreenPos(pinhole_.origin);
      bool clicked = false;
      if (!captured_) {
        ImGui::SetNextItemAllowOverlap();
        ImGui::InvisibleButton("##scene", pinhole_.size, ImGuiButtonFlags_MouseButtonLeft);
        clicked = ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false);
      } else {
        ImGui::Dummy(pinhole_.size);
      }
      clicked_ = clicked;
      captured_ = tool(pinhole_.View(clicked));
      ImGui::End();
      if (also) also();
    };
  }

  // Where a world point shows in the view.
  ImVec2 Screen(const Eigen::Vector3d& p) const { return pinhole_.Pinhole(p); }

  PinholeView pinhole_;
  bool captured_ = false;
  // The view's pressed flag of the last frame.
  bool clicked_ = false;
};

}  // namespace quorvel::testing
