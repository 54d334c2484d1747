// The workspace builder: the five workspaces with their dock layouts, their windows in render
// order, the objects several windows share and the callbacks between windows.
#include "app/GuiApp.h"
#include "app/toolkit/CameraSelection.h"
#include "app/toolkit/JointMarker.h"
#include "app/toolkit/UnsavedWork.h"
#include "capture/MocapController.h"
#include "compose/editing/ComposeSession.h"
#include "project/ProjectController.h"
#include "ui/capture/ActorsWindow.h"
#include "ui/capture/CameraViewWindow.h"
#include "ui/capture/CamerasWindow.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/FloorOriginWindow.h"
#include "ui/capture/MeasureActorWindow.h"
#include "ui/capture/SaveMeasuredActor.h"
#include "ui/capture/SessionWindow.h"
#include "ui/capture/TransportWindow.h"
#include "ui/compose/ComposeInspectorWindow.h"
#include "ui/compose/ComposeOutlinerWindow.h"
#include "ui/compose/ComposePlaceWindow.h"
#include "ui/compose/ComposeSceneTools.h"
#include "ui/compose/ComposeSourcesWindow.h"
#include "ui/compose/ComposeTimelineWindow.h"
#include "ui/compose/ComposeViewpoint.h"
#include "ui/postprocess/LibraryWindow.h"
#include "ui/postprocess/SequencerWindow.h"
#include "video/ComposeVideo.h"

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// The Measure Actor window. Its cameras are those the capture controller streams from while
// its thread runs: "Start measuring" waits until that thread has stopped.
std::shared_ptr<UiWindow> MakeMeasureActorWindow(
    ActorProfileController* measuring,
    MocapController* mocap,
    std::function<void(std::shared_ptr<ActorProfile>)> on_save) {
  return std::make_shared<MeasureActorWindow>(
      measuring, std::move(on_save), [mocap] { return !mocap->IsStopped(); });
}

// The Library: the take list and results tree of the post-process workspace.
std::shared_ptr<LibraryWindow> MakeLibraryWindow(ProjectController* project,
                                                 PostProcessController* post_process,
                                                 TaskQueue* tasks) {
  return std::make_shared<LibraryWindow>(project, post_process, tasks);
}

// The Sequencer window.
std::shared_ptr<SequencerWindow> MakeSequencerWindow(PostProcessController* post_process,
                                                     const ProjectController* project) {
  return std::make_shared<SequencerWindow>(post_process, project);
}

}  // namespace

void GuiApp::CreateWorkspaces() {
  // The callbacks that do not depend on a window.
  callbacks_.save_measured_actor = [project = project_](std::shared_ptr<ActorProfile> profile) {
    SaveMeasuredActor(*project, std::move(profile));
  };
  callbacks_.measure_new_actor = [this] { RequestWorkspace(actor_.get()); };

  // Calibration.
  calibration_ = std::make_unique<Workspace>(
      "calibration", "Calibration", mocap_mode_.get(), DefaultWorkspaceLayout("calibration"));
  {
    auto camera_view = std::make_shared<CameraViewWindow>(
        "calibration.camera_view", true, *project_, camera_textures_);
    auto selection = std::make_shared<CameraSelection>();
    camera_view->SetSelection(selection);
    auto cameras = std::make_shared<CamerasWindow>(*project_, *mocap_, selection);
    callbacks_.camera_overlay =
        [cameras](const std::string& camera, const ImageView& view, ImDrawList* draw_list) {
          cameras->DrawCameraOverlay(camera, view, draw_list);
        };
    camera_view->AddOverlay(callbacks_.camera_overlay);
    auto scene = MakeSceneWindow("calibration", camera_view);
    scene->project = project_;
    scene->camera_selection = selection;
    calibration_->AddWindow(scene);
    calibration_->AddWindow(camera_view);
    calibration_->AddWindow(cameras);
    calibration_->AddWindow(std::make_shared<FloorOriginWindow>(*project_, *mocap_));
  }

  // Actor.
  actor_ = std::make_unique<Workspace>(
      "actor", "Actor", actor_profile_mode_.get(), DefaultWorkspaceLayout("actor"));
  {
    auto camera_view =
        std::make_shared<CameraViewWindow>("actor.camera_view", false, *project_, camera_textures_);
    auto joint_marker = std::make_shared<JointMarker>();
    auto scene = MakeSceneWindow("actor", camera_view);
    scene->joint_marker = joint_marker;
    actor_->AddWindow(scene);
    actor_->AddWindow(camera_view);
    actor_->AddWindow(std::make_shared<ActorsWindow>(project_, joint_marker));
    actor_->AddWindow(
        MakeMeasureActorWindow(actor_profile_, mocap_, callbacks_.save_measured_actor));
  }

  // Capture; its windows beside the Scene and Camera View come last, once the Library exists.
  capture_ = std::make_unique<Workspace>(
      "capture", "Capture", mocap_mode_.get(), DefaultWorkspaceLayout("capture"));
  {
    auto camera_view = std::make_shared<CameraViewWindow>(
        "capture.camera_view", false, *project_, camera_textures_);
    capture_->AddWindow(MakeSceneWindow("capture", camera_view));
    capture_->AddWindow(camera_view);
  }

  // Post-process.
  post_process_workspace_ = std::make_unique<Workspace>("post_process",
                                                        "Post Process",
                                                        post_process_mode_.get(),
                                                        DefaultWorkspaceLayout("post_process"));
  auto library = MakeLibraryWindow(project_, post_process_, tasks_);
  library->SetUnsavedWork(unsaved_);
  post_process_workspace_->AddWindow(MakeSceneWindow("post_process", nullptr));
  post_process_workspace_->AddWindow(library);
  auto sequencer = MakeSequencerWindow(post_process_, project_);
  sequencer->SetUnsavedWork(unsaved_);
  post_process_workspace_->AddWindow(sequencer);

  // Compose: one editing session shared by its windows and the Scene window's viewpoint.
  compose_ = std::make_unique<Workspace>(
      "compose", "Composition", composition_mode_.get(), DefaultWorkspaceLayout("compose"));
  auto session = std::make_shared<ComposeSession>(project_, composition_);
  compose_session_ = session;
  {
    auto scene = MakeSceneWindow("compose", nullptr);
    scene->viewpoint = std::make_shared<ComposeViewpoint>(session);
    scene->scene_hook = [tools = std::make_shared<ComposeSceneTools>(session)](
                            const SceneView& view) { return tools->Run(view); };
    compose_->AddWindow(scene);
    compose_->AddWindow(std::make_shared<ComposeOutlinerWindow>(session, unsaved_));
    compose_->AddWindow(std::make_shared<ComposeSourcesWindow>(session, tasks_));
    compose_->AddWindow(std::make_shared<ComposePlaceWindow>(session));
    compose_->AddWindow(std::make_shared<ComposeInspectorWindow>(session, tasks_));
  }
  compose_video_ = std::make_shared<ComposeVideo>(
      session, &scene_renderer_, codec_source_ ? *codec_source_ : DefaultCodecSource());
  compose_->AddWindow(std::make_shared<ComposeTimelineWindow>(session, compose_video_));

  // What could not be saved: Exit and every way of leaving it ask first.
  callbacks_.retry_take_edits = [sequencer] { sequencer->RetryFailedSaves(); };
  unsaved_->Add(UnsavedTakeEdits(sequencer));
  unsaved_->Add(UnsavedComposition(session));

  // Capture, continued.
  callbacks_.open_take = [this, library](const TakeInfo& take) {
    library->SelectTake(take);
    RequestWorkspace(post_process_workspace_.get());
  };
  // A finished task's result opened from the task list or a toast: the Library selects its row,
  // so that its selection keeps matching what the player shows.
  callbacks_.task_result_opened = [library](const TakeTask& task) {
    library->ShowTaskResult(task);
  };
  capture_->AddWindow(std::make_shared<SessionWindow>(project_, mocap_, callbacks_.open_take));
  capture_->AddWindow(
      std::make_shared<CaptureActorsWindow>(project_, mocap_, callbacks_.measure_new_actor));
  capture_->AddWindow(std::make_shared<TransportWindow>(project_, mocap_));
}

}  // namespace quorvel
