// Every text of the capture, post-process and compose workspaces fits where the default layout
// (1280 x 800) puts it: the GUI application on real controllers shows each workspace on a scene
// that puts its longest texts on screen (a failed task's toast and the capture's error, the
// Library's actor performances, a keyed camera in the Inspector with a change not yet keyed, a
// primitive dragged from the Place window over the scene), and no run of text it draws is cut
// (see support/CutTexts.h): a text that cannot fit wraps, or is elided with the whole text as
// its tooltip.
#include "app/AppControllers.h"
#include "app/GuiApp.h"
#include "app/GuiAppDriver.h"
#include "app/GuiAppFixture.h"
#include "app/GuiAppInput.h"
#include "app/toolkit/Icons.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "support/CutTexts.h"
#include "support/ListedTakes.h"
#include "support/ProjectControllerTesting.h"
#include "support/TaskQueueTesting.h"
#include "ui/postprocess/LibraryWindow.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::CutText;
using testing::CutTextFinder;
using testing::ItemLog;

// A path as long as a real project's can be, for the messages that name one.
const std::string kDeepFolder =
    "/home/annabelle/Motion capture/Studio sessions 2026/December shoot, second unit/Warehouse "
    "sequence, stunt team B/takes/T042_warehouse_fight_wide_angle_second_pass";

class TextFitTest;

struct SceneCase {
  std::string label;
  // Sets the scene up in the application, shows it and checks it, frame by frame.
  void (TextFitTest::*scene)();
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.label; }

class TextFitTest : public testing::GuiAppFixture, public ::testing::WithParamInterface<SceneCase> {
 protected:
  void SetUp() override {
    GuiAppFixture::SetUp();
    if (IsSkipped()) return;
    Open();
    // Only this test's pointer and buttons reach ImGui.
    ImGui_ImplGlfw_RestoreCallbacks(gui_.Window());
    driver_ = std::make_unique<testing::GuiAppDriver>(gui_);
    finder_ = std::make_unique<CutTextFinder>();
    driver_->before_frame = [this] { finder_->BeginFrame(); };
    driver_->after_frame = [this] { cut_ = finder_->Find(); };
  }

  void TearDown() override {
    driver_.reset();
    finder_.reset();
    GuiAppFixture::TearDown();
  }

 public:
  // --- The scenes.

  // The capture workspace with the capture's error and a failed task's toast, both naming a deep
  // folder.
  void CaptureScene() {
    ShowWorkspace(gui_.capture_workspace());
    controllers_.mocap->ReportError("cannot start the take: cannot write " + kDeepFolder +
                                    "/keypoints2d/cam_03.bin: No space left on device");
    TaskEntry failed;
    failed.id = 7;
    failed.task.take = kDeepFolder;
    failed.status = TaskEntry::Status::Failed;
    failed.message = "cannot read " + kDeepFolder +
                     "/offline/keypoints2d.bin: the file ends before its last frame (frame "
                     "1,288 of 2,400)";
    TaskQueueState state;
    state.entries.push_back(failed);
    TaskQueueTesting::SetState(*controllers_.tasks, state);
    ASSERT_TRUE(FramesUntil([&] {
      return Shows("No space left on device") && Shows("the file ends before its last frame");
    }));
    Check("the capture's error and a failed task's toast");
  }

  // The Library with a take of two actors whose names begin alike, both processed, their take
  // opened.
  void PostProcessScene() {
    const std::filesystem::path folder = dir_ / "project" / "takes" / "T042";
    TakeInfo take;
    take.name = "T042";
    take.path = folder;
    take.complete = true;
    take.duration_s = 83.4;
    take.has_keypoints2d = true;
    take.actors.clear();
    for (const char* name : {"Annabelle Fairweather", "Annabelle Fairbanks"}) {
      TakeActorEntry actor =
          testing::ListedActor(folder, take.actors.size(), name, "hero", {"hero"});
      actor.has_performance = true;
      take.actors.push_back(std::move(actor));
    }
    CharacterEntry hero;
    hero.info = CharacterInfo{"hero", "Hero", "Hero"};
    hero.usable = true;
    ProjectCharacters characters;
    characters.characters = {hero};
    ProjectControllerTesting::SetCharacters(*controllers_.project, characters);
    ProjectControllerTesting::SetTakes(*controllers_.project, {take});
    ShowWorkspace(gui_.post_process_workspace());
    LibraryWindow* library = nullptr;
    for (const auto& window : gui_.post_process_workspace()->windows) {
      if (auto* found = dynamic_cast<LibraryWindow*>(window.get())) library = found;
    }
    ASSERT_NE(library, nullptr);
    TakeTask task;
    task.take = folder;
    task.character = "hero";
    library->ShowTaskResult(task);
    // Each performance row keeps its actor's name, so that the two read apart.
    EXPECT_TRUE(FramesUntil([&] {
      return Shows("Annabelle Fairweather") && Shows("Annabelle Fairbanks");
    })) << driver_->DrawnText();
    Check("the Library with two actors' performances");
  }

  // A keyed camera far from the origin selected in the Inspector, then moved without a key, then
  // a primitive dragged from the Place window over the scene.
  void ComposeScene() {
    Entity camera = testing::MakeEntity("e1");
    camera.name = "Camera A";
    camera.camera = CameraComponent();
    camera.transform.t = Eigen::Vector3d(-9.397, -12.25, 1.5);
    TransformKey key;
    key.v = camera.transform;
    camera.keys.transform = {key};
    testing::ListAsLastComposition(
        *controllers_.project,
        testing::MakeComposition({camera, testing::MakeBox("e2", Eigen::Vector3d::Zero())}));
    ShowWorkspace(gui_.compose_workspace());
    ASSERT_TRUE(FramesUntil([&] { return ItemEndingWith("Camera A") != nullptr; }));
    ClickAt(ItemEndingWith("Camera A")->rect.GetCenter());
    ASSERT_TRUE(FramesUntil([&] { return Shows("Sensor"); }));
    // A count agrees with its number.
    EXPECT_TRUE(Shows("1 key")) << driver_->DrawnText();
    EXPECT_FALSE(Shows("1 keys")) << driver_->DrawnText();
    Check("a keyed camera in the Inspector");

    // The x field of the position dragged: a change of a keyed entity that is not keyed yet.
    const std::vector<ItemLog::Item> fields = driver_->Items().FindLabelled("##v");
    ASSERT_FALSE(fields.empty());
    const ImVec2 x_field = fields.front().rect.GetCenter();
    PressAndMove(x_field, ImVec2(x_field.x - 12.0f, x_field.y));
    driver_->Release();
    ASSERT_TRUE(FramesUntil([&] { return Shows("Changed, not keyed"); }));
    Check("a change of the camera not keyed yet");

    // The change keyed (the Inspector's Key) could not be saved: the Outliner's error line names
    // the file and the reason.
    const ImGuiWindow* inspector = ImGui::FindWindowByName("###compose.inspector");
    ASSERT_NE(inspector, nullptr);
    const ItemLog::Item* key_button = nullptr;
    for (const ItemLog::Item& item : driver_->Items().Items()) {
      const bool ends_with_key =
          item.label.size() >= 3 && item.label.compare(item.label.size() - 3, 3, "Key") == 0;
      if (ends_with_key && inspector->Rect().Contains(item.rect.GetCenter())) key_button = &item;
    }
    ASSERT_NE(key_button, nullptr);
    ClickAt(key_button->rect.GetCenter());
    ASSERT_TRUE(FramesUntil([&] { return !Shows("Changed, not keyed"); }));
    controllers_.project->ReportCommandFailure(
        CommandArea::kCompositions,
        "c1",
        "Error saving composition: cannot write " + kDeepFolder +
            "/../../compositions/c1.json: No space left on device");
    ASSERT_TRUE(FramesUntil([&] { return Shows("Error saving composition"); }))
        << driver_->DrawnText();
    Check("the Outliner's error line");

    // A primitive's name pressed in the Place window (the tab behind Sources) and dragged over
    // the scene, near its right edge.
    const ImGuiWindow* place = ImGui::FindWindowByName("###compose.place");
    ASSERT_TRUE(place != nullptr && place->DockNode != nullptr && place->DockNode->TabBar);
    for (const ImGuiTabItem& tab : place->DockNode->TabBar->Tabs) {
      if (tab.Window != place) continue;
      const ImRect& bar = place->DockNode->TabBar->BarRect;
      ClickAt(ImVec2(bar.Min.x + tab.Offset + 0.5f * tab.Width, bar.GetCenter().y));
    }
    const ItemLog::Item* add = nullptr;
    for (const ItemLog::Item& item : driver_->Items().FindAll(kIconCirclePlus.utf8)) {
      if (place->Rect().Contains(item.rect.GetCenter())) {
        add = &item;
        break;
      }
    }
    ASSERT_NE(add, nullptr);
    const ImVec2 name(place->InnerRect.Min.x + 24.0f, add->rect.GetCenter().y);
    const ImGuiWindow* scene = ImGui::FindWindowByName("###compose.scene");
    ASSERT_NE(scene, nullptr);
    PressAndMove(name, ImVec2(scene->Rect().Max.x - 40.0f, scene->Rect().GetCenter().y));
    ASSERT_TRUE(FramesUntil([&] { return Shows("Let go in the scene"); }, 5));
    Check("a primitive dragged over the scene");
    driver_->Release();
  }

 protected:
  void Frame() { driver_->Frame(); }
  bool FramesUntil(const std::function<bool()>& done, int max_frames = 600) {
    return driver_->FramesUntil(done, max_frames);
  }
  bool Shows(const std::string& text) const { return driver_->Shows(text); }

  void ShowWorkspace(Workspace* workspace) {
    gui_.RequestWorkspace(workspace);
    ASSERT_TRUE(FramesUntil([&] {
      return gui_.active_workspace() == workspace && gui_.mode_switch().target() == nullptr;
    }));
  }

  // Nothing drawn cut in the last frame, once windows that size themselves to their content
  // have done so.
  void Check(const std::string& what) {
    Frame();
    Frame();
    for (const CutText& cut : cut_) ADD_FAILURE() << what << ": " << ::testing::PrintToString(cut);
  }

  // --- The pointer.
  void ClickAt(ImVec2 at) {
    driver_->Press(at);
    driver_->Release();
    Frame();
  }
  // Pressed at `from`, then moved to `to` in steps, the button still held.
  void PressAndMove(ImVec2 from, ImVec2 to, int steps = 8) {
    driver_->Press(from);
    for (int i = 1; i <= steps; ++i) {
      const float f = static_cast<float>(i) / static_cast<float>(steps);
      driver_->MoveTo(ImVec2(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f));
    }
  }

  // The last frame's first item whose label ends with `tail`.
  const ItemLog::Item* ItemEndingWith(const std::string& tail) const {
    for (const ItemLog::Item& item : driver_->Items().Items()) {
      if (item.label.size() >= tail.size() &&
          item.label.compare(item.label.size() - tail.size(), tail.size(), tail) == 0) {
        return &item;
      }
    }
    return nullptr;
  }

  std::unique_ptr<testing::GuiAppDriver> driver_;
  std::unique_ptr<CutTextFinder> finder_;
  std::vector<CutText> cut_;
};

TEST_P(TextFitTest, NoTextIsCutAtTheDefaultLayout) { (this->*GetParam().scene)(); }

INSTANTIATE_TEST_SUITE_P(Workspaces,
                         TextFitTest,
                         ::testing::Values(SceneCase{"Capture", &TextFitTest::CaptureScene},
                                           SceneCase{"PostProcess", &TextFitTest::PostProcessScene},
                                           SceneCase{"Compose", &TextFitTest::ComposeScene}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
