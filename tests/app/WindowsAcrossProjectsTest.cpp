// The windows that keep something across frames (a question waiting for its answer, a field
// being typed in, a solved result) while another project opens, on a real project controller:
// each project holds an item of the same name, the user leaves the window waiting in the first
// one, the second one opens, and the user answers. What the application does before the
// windows of a frame draw (ShownProject.h) drops what was waiting, so that neither project's
// item changes.
#include "app/toolkit/Icons.h"
#include "app/toolkit/UiFrame.h"
#include "app/toolkit/UiWindow.h"
#include "capture/MocapController.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "core/FileUtil.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/ProjectControllerTesting.h"
#include "support/ShownProject.h"
#include "support/SyntheticCameraSource.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/ActorsWindow.h"
#include "ui/capture/CamerasWindow.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/FloorOriginWindow.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/SessionWindow.h"
#include "ui/compose/ComposeOutlinerWindow.h"
#include "ui/compose/ComposePlaceWindow.h"
#include "ui/compose/ComposeSourcesWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <opencv2/core.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::UiHarness;

constexpr const char* kCamera = "/dev/video-shared";
constexpr const char* kOtherCamera = "/dev/video-other";

// Two projects, each with take T001, the cameras kCamera and kOtherCamera, the clip "walk", the
// prop "chair", the composition c1 (its last one), the character "hero" (the one chosen) and the
// actor "ann" (captured), and the controllers of the windows over the first one.
struct TwoProjects {
  testing::TempDir folder;
  fs::path first = folder / "first";
  fs::path second = folder / "second";
  std::unique_ptr<ProjectController> project = Open(second, first);
  MocapController mocap{
      *project,
      std::make_shared<testing::SyntheticCameraSource>(std::vector<testing::SyntheticCamera>{})};
  CompositionController composition{project.get()};
  std::shared_ptr<ComposeSession> session =
      std::make_shared<ComposeSession>(project.get(), &composition);
  TaskQueue queue{OfflineJobs{}};
  UiFrame frame = MakeUiFrame(nullptr);

  ~TwoProjects() {
    queue.SetRecording(false);
    queue.Stop();
  }

  // Fills both projects, the last one handed open.
  static std::unique_ptr<ProjectController> Open(const fs::path& filled_first,
                                                 const fs::path& open) {
    for (const fs::path& place : {filled_first, open}) {
      WriteFileAtomic(place / "takes" / "T001" / "take.json", R"({"complete": true})");
      WriteFileAtomic(place / "animations" / "walk.fbx", "clip");
      WriteFileAtomic(place / "props" / "chair.fbx", "prop");
      WriteFileAtomic(
          place / "characters" / "hero.json",
          R"({"format_version": "quorvel-character/1", "id": "hero", "name": "Hero", "rig": ""})");
    }
    auto project = testing::MakeProjectController(filled_first);
    for (const fs::path& place : {filled_first, open}) {
      // What follows is made for the project open when it is posted.
      project->Post(ProjectOpenCommand{place.string()});
      project->DrainCommands();
      for (const char* id : {kCamera, kOtherCamera}) {
        CameraData camera;
        camera.id_path = id;
        camera.name = id == kCamera ? "Shared" : "Other";
        project->Post(ProjectAddCameraCommand{camera});
      }
      auto document = std::make_shared<CompositionDocument>();
      document->id = "c1";
      document->name = "Scene 1";
      project->Post(ProjectSaveCompositionCommand{document});
      project->Post(ProjectSetLastCompositionCommand{"c1"});
      project->Post(ProjectSelectCharacterCommand{"hero"});
      auto ann = std::make_shared<ActorProfile>();
      ann->id = "ann";
      ann->name = "Ann";
      ann->height_m = 1.7f;
      project->Post(ProjectAddActorProfileCommand{ann});
      project->Post(ProjectAddCaptureActorCommand{"ann"});
      project->DrainCommands();
    }
    return project;
  }

  void OpenProject(const fs::path& place) {
    project->Post(ProjectOpenCommand{place.string()});
    project->DrainCommands();
  }
};

// Every file of a project whose item a window could change, with its bytes.
std::string Items(const fs::path& project) {
  std::ostringstream items;
  for (const char* name : {"takes/T001/take.json",
                           "cameras.json",
                           "config.json",
                           "animations/walk.fbx",
                           "props/chair.fbx",
                           "compositions/c1.json",
                           "characters/hero.json",
                           "actors/ann.json"}) {
    std::ifstream in(project / name, std::ios::binary);
    items << name << (in ? ": " : " is gone") << in.rdbuf() << "\n";
  }
  for (const fs::directory_entry& take : fs::directory_iterator(project / "takes")) {
    items << "take " << take.path().filename().string() << "\n";
  }
  return items.str();
}

using Draw = UiHarness::DrawFn;

struct AcrossCase {
  std::string label;
  std::function<std::unique_ptr<UiWindow>(TwoProjects&)> make;
  // What the user leaves waiting in the first project.
  std::function<void(UiHarness&, UiWindow&, const Draw&)> leave;
  // The answer, once the second project shows; the item it needs may no longer be drawn.
  std::function<void(UiHarness&, const Draw&)> answer;
};

void PrintTo(const AcrossCase& c, std::ostream* os) { *os << c.label; }

class WindowsAcrossProjectsTest : public ::testing::TestWithParam<AcrossCase> {};

TEST_P(WindowsAcrossProjectsTest, WhatWaitedInOneProjectChangesNeitherProject) {
  const AcrossCase& c = GetParam();
  TwoProjects s;
  const std::string first_items = Items(s.first);
  const std::string second_items = Items(s.second);
  std::unique_ptr<UiWindow> window = c.make(s);
  UiHarness ui;
  const Draw draw = [&] {
    testing::ShowPublishedProject(*s.project, {window.get()});
    testing::PinWindow(*window, ImVec2(0.0f, 0.0f), ImVec2(640.0f, 760.0f));
    window->Render(s.frame);
  };
  ui.Frames(3, draw);
  c.leave(ui, *window, draw);
  s.project->DrainCommands();

  s.OpenProject(s.second);
  ui.Frames(3, draw);
  c.answer(ui, draw);
  ui.Frames(2, draw);
  s.project->DrainCommands();

  EXPECT_EQ(Items(s.second), second_items);
  EXPECT_EQ(Items(s.first), first_items);
}

// Types `text` at the end of the field without ending the edit.
void TypeWithoutEnter(UiHarness& ui, const char* field, const char* text, const Draw& draw) {
  ASSERT_TRUE(ui.Click(field, draw)) << field;
  ImGui::GetIO().AddKeyEvent(ImGuiKey_End, true);
  ui.Frame(draw);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_End, false);
  ImGui::GetIO().AddInputCharactersUTF8(text);
  ui.Frames(2, draw);
}

// Right-clicks the name of the `row`th row with an add button, at `name_x`, and asks for its
// file's deletion.
void AskToDeleteFile(UiHarness& ui, std::size_t row, float name_x, const Draw& draw) {
  const std::vector<testing::UiItem> adds = ui.FindItems(kIconCirclePlus.utf8);
  ASSERT_LT(row, adds.size()) << ui.DrawnText();
  ui.ClickAt(ImVec2(name_x, adds[row].rect.GetCenter().y), draw, ImGuiMouseButton_Right);
  ASSERT_TRUE(ui.Click("Delete the file", draw)) << ui.DrawnText();
  ui.Frame(draw);
}

std::unique_ptr<UiWindow> Session(TwoProjects& s) {
  return std::make_unique<SessionWindow>(s.project.get(), &s.mocap, nullptr);
}

std::unique_ptr<UiWindow> Actors(TwoProjects& s) {
  return std::make_unique<ActorsWindow>(s.project.get(), nullptr);
}

void PickT001(UiHarness& ui, const Draw& draw) {
  ASSERT_TRUE(ui.Click("T001", draw)) << ui.DrawnText();
  ui.Frame(draw);
}

std::vector<AcrossCase> Cases() {
  return {
      {"SessionDeleteQuestion",
       Session,
       [](UiHarness& ui, UiWindow&, const Draw& draw) {
         PickT001(ui, draw);
         ASSERT_TRUE(ui.Click(kIconTrashCan.utf8, draw));
         ui.Frame(draw);
         ASSERT_NE(ui.DrawnText().find("Delete T001 and everything in it?"), std::string::npos);
       },
       [](UiHarness& ui, const Draw& draw) { ui.Click("Delete", draw); }},
      {"SessionNameBeingTyped",
       Session,
       [](UiHarness& ui, UiWindow&, const Draw& draw) {
         PickT001(ui, draw);
         TypeWithoutEnter(ui, "##name", "-renamed", draw);
       },
       [](UiHarness& ui, const Draw& draw) { ui.PressKey(ImGuiKey_Enter, draw); }},
      {"SessionNoteBeingTyped",
       Session,
       [](UiHarness& ui, UiWindow&, const Draw& draw) {
         PickT001(ui, draw);
         TypeWithoutEnter(ui, "##note", "typed in the first project", draw);
       },
       // The note ends where the user clicks next.
       [](UiHarness& ui, const Draw& draw) { ui.ClickAt(ImVec2(600.0f, 740.0f), draw); }},
      {"CamerasRemoveQuestion",
       [](TwoProjects& s) -> std::unique_ptr<UiWindow> {
         return std::make_unique<CamerasWindow>(*s.project, s.mocap, nullptr);
       },
       [](UiHarness& ui, UiWindow&, const Draw& draw) {
         ASSERT_TRUE(ui.Click(kIconTrashCan.utf8, draw)) << ui.DrawnText();
         ui.Frame(draw);
         ASSERT_NE(ui.DrawnText().find("Remove Shared?"), std::string::npos) << ui.DrawnText();
       },
       [](UiHarness& ui, const Draw& draw) { ui.Click("Remove", draw); }},
      {"FloorResultSolvedForTheFirstProject",
       [](TwoProjects& s) -> std::unique_ptr<UiWindow> {
         return std::make_unique<FloorOriginWindow>(*s.project, s.mocap);
       },
       [](UiHarness& ui, UiWindow& window, const Draw& draw) {
         FloorSheetCalibrationPanel& panel = static_cast<FloorOriginWindow&>(window).Panel();
         panel.run_cameras = {kCamera, kOtherCamera};
         panel.phase = FloorSheetCalibrationPanel::Phase::Done;
         panel.solved = std::make_unique<FloorSheetCalibrationPanel::Solved>();
         floor_sheets::Result& r = panel.solved->result;
         r.ok = true;
         floor_sheets::CameraPose pose;
         pose.R = cv::Matx33d(1, 0, 0, 0, 0, 1, 0, -1, 0);
         pose.center = cv::Vec3d(-1.5, -3.0, 2.0);
         r.poses = {pose, pose};
         r.camera_fits = {{0.4, 1.0}, {0.4, 1.0}};
         panel.solved->options.max_reprojection_px = 2.0;
         panel.solved->undistorted = {cv::Mat(), cv::Mat()};
         panel.solved->sheets = {{}, {}};
         ui.Frames(2, draw);
         ASSERT_NE(ui.FindItem("Apply"), nullptr) << ui.DrawnText();
       },
       [](UiHarness& ui, const Draw& draw) { ui.Click("Apply", draw); }},
      {"ActorsCharacterNameBeingTyped",
       Actors,
       [](UiHarness& ui, UiWindow&, const Draw& draw) {
         TypeWithoutEnter(ui, "##character_name", "-renamed", draw);
       },
       [](UiHarness& ui, const Draw& draw) { ui.PressKey(ImGuiKey_Enter, draw); }},
      {"ActorsDeleteQuestion",
       Actors,
       [](UiHarness& ui, UiWindow&, const Draw& draw) {
         // The actor's Delete comes after the character's Remove.
         const std::vector<testing::UiItem> trash = ui.FindItems(kIconTrashCan.utf8);
         ASSERT_EQ(trash.size(), 2u) << ui.DrawnText();
         ui.ClickAt(trash[1].rect.GetCenter(), draw);
         ui.Frame(draw);
         ASSERT_NE(ui.DrawnText().find("Delete the actor Ann?"), std::string::npos)
             << ui.DrawnText();
       },
       [](UiHarness& ui, const Draw& draw) { ui.Click("Delete", draw); }},
      {"CaptureActorSettings",
       [](TwoProjects& s) -> std::unique_ptr<UiWindow> {
         return std::make_unique<CaptureActorsWindow>(s.project.get(), &s.mocap, nullptr);
       },
       [](UiHarness& ui, UiWindow&, const Draw& draw) {
         ASSERT_TRUE(ui.Click(kIconGear.utf8, draw)) << ui.DrawnText();
         ui.Frame(draw);
         ASSERT_NE(ui.FindItem("##posture"), nullptr) << ui.DrawnText();
       },
       [](UiHarness& ui, const Draw& draw) { ui.Click("##posture", draw); }},
      {"SourcesClipDeleteQuestion",
       [](TwoProjects& s) -> std::unique_ptr<UiWindow> {
         return std::make_unique<ComposeSourcesWindow>(s.session, &s.queue);
       },
       // The clip is the only source with an add button.
       [](UiHarness& ui, UiWindow&, const Draw& draw) { AskToDeleteFile(ui, 0, 30.0f, draw); },
       [](UiHarness& ui, const Draw& draw) { ui.Click("Delete", draw); }},
      {"PlacePropDeleteQuestion",
       [](TwoProjects& s) -> std::unique_ptr<UiWindow> {
         return std::make_unique<ComposePlaceWindow>(s.session);
       },
       // The prop comes after the five primitives.
       [](UiHarness& ui, UiWindow&, const Draw& draw) { AskToDeleteFile(ui, 5, 24.0f, draw); },
       [](UiHarness& ui, const Draw& draw) { ui.Click("Delete", draw); }},
      {"OutlinerCompositionDeleteQuestion",
       [](TwoProjects& s) -> std::unique_ptr<UiWindow> {
         return std::make_unique<ComposeOutlinerWindow>(s.session);
       },
       [](UiHarness& ui, UiWindow&, const Draw& draw) {
         ASSERT_TRUE(ui.Click(std::string(kIconTrashCan.utf8) + "##delete", draw))
             << ui.DrawnText();
         ui.Frame(draw);
       },
       [](UiHarness& ui, const Draw& draw) { ui.Click("Delete", draw); }},
  };
}

INSTANTIATE_TEST_SUITE_P(Places,
                         WindowsAcrossProjectsTest,
                         ::testing::ValuesIn(Cases()),
                         testing::CaseLabel());

// The actor deleted in the first project, hidden from the list until the project no longer
// lists it, when the second project opens before the list saw the deletion through: the actor
// of the same id there is listed, and only the first project's actor is gone.
TEST(ActorsAcrossProjectsTest, AnActorDeletedInOneProjectIsListedInTheNext) {
  TwoProjects s;
  ActorsWindow window(s.project.get(), nullptr);
  UiHarness ui;
  const Draw draw = [&] {
    testing::ShowPublishedProject(*s.project, {&window});
    testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(640.0f, 760.0f));
    window.Render(s.frame);
  };
  ui.Frames(3, draw);
  const std::vector<testing::UiItem> trash = ui.FindItems(kIconTrashCan.utf8);
  ASSERT_EQ(trash.size(), 2u) << ui.DrawnText();
  ui.ClickAt(trash[1].rect.GetCenter(), draw);
  ui.Frame(draw);
  ASSERT_TRUE(ui.Click("Delete", draw));
  ui.Frame(draw);
  ASSERT_EQ(ui.DrawnText().find("Ann"), std::string::npos) << ui.DrawnText();

  s.OpenProject(s.second);
  ui.Frames(3, draw);
  EXPECT_NE(ui.DrawnText().find("Ann"), std::string::npos) << ui.DrawnText();
  EXPECT_FALSE(fs::exists(s.first / "actors" / "ann.json"));
  EXPECT_TRUE(fs::exists(s.second / "actors" / "ann.json"));
}

}  // namespace
}  // namespace quorvel
