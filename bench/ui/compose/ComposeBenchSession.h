// A compose session over a project and a composition controller whose threads never run, in a
// windowless ImGui context, for the composition windows' benchmarks: the document is opened
// the way the workspace opens the last composition, the controller's state is set by hand.
//
// Thread safety: the benchmark's main thread.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "project/ProjectController.h"
#include "support/CompositionControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/WindowlessFrames.h"

#include <imgui.h>

#include <functional>
#include <memory>
#include <sched.h>
#include <utility>

namespace quorvel::testing {

// One core, as the GUI thread has: the core the benchmark runs on now.
inline void PinToOneCore() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof(one), &one);
}

class ComposeBenchSession {
 public:
  ComposeBenchSession()
      : project_(MakeProjectController(BenchUserFolder().path() / "project")),
        controller_(project_.get()),
        session_(std::make_shared<ComposeSession>(project_.get(), &controller_)) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 800.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  }
  ~ComposeBenchSession() { ImGui::DestroyContext(context_); }
  ComposeBenchSession(const ComposeBenchSession&) = delete;
  ComposeBenchSession& operator=(const ComposeBenchSession&) = delete;

  // One windowless frame of `draw`.
  void Frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    AcknowledgeTextureRequests();
  }

  // `document` listed as the project's last composition and opened by the session.
  void Open(CompositionDocument document) {
    List(std::move(document));
    Frame([&] { session_->Update(); });
    Drain();
  }

  // `document` listed as the project's last composition: the session opens it on its next
  // update.
  void List(CompositionDocument document) { ListAsLastComposition(*project_, std::move(document)); }

  // The controller's published playhead and playing flag, taken up by the session's next
  // frame.
  void SetPlayhead(double t, bool playing) {
    auto state = std::make_shared<CompositionState>();
    state->document = session_->document();
    state->time = t;
    state->playing = playing;
    CompositionControllerTesting::SetState(controller_, std::move(state));
  }

  // Drops what the session posted.
  void Drain() {
    project_->DrainForTest();
    controller_.DrainForTest();
  }

  const std::shared_ptr<ComposeSession>& session() const { return session_; }

 private:
  std::unique_ptr<ProjectController> project_;
  CompositionController controller_;
  std::shared_ptr<ComposeSession> session_;
  ImGuiContext* context_ = nullptr;
};

}  // namespace quorvel::testing
