// Every user action that reaches the project's files, one row each, through the application's
// real window and frame, with the project's folder on a file system that stops answering (a FUSE
// pass-through held by the test): the folder is held just before the action and let go once the
// action's work waits on it; meanwhile the frames keep coming, none may wait for the hold, and the
// window's thread may never call into the folder. The rows share one set-up (a processed take, a
// second character, an actor, a composition) and need no live capture, so ctest runs them side by
// side.
#include "app/AppControllers.h"
#include "app/ComposeVideoTesting.h"
#include "app/GuiApp.h"
#include "app/GuiAppDriver.h"
#include "app/GuiAppTesting.h"
#include "app/HeldWindow.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "compose/document/CompositionFile.h"
#include "compose/editing/ComposeSession.h"
#include "core/ActorProfile.h"
#include "core/CameraData.h"
#include "core/FileUtil.h"
#include "offline/PostProcessController.h"
#include "project/ProjectCommand.h"
#include "project/ProjectController.h"
#include "support/ComposeProject.h"
#include "support/HeldFileSystem.h"
#include "support/RigFbxFile.h"
#include "support/StandInZenity.h"
#include "support/SyntheticRig.h"
#include "support/WaitFor.h"
#include "takes/CharacterFiles.h"
#include "takes/TakeLayout.h"
#include "ui/postprocess/SequencerWindow.h"
#include "video/ComposeVideo.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The hold ends by itself this long after it began: a frame it held shows as a call given up
// (HeldFileSystem::GaveUp), and the row ends instead of hanging. Far above what a row takes on a
// loaded machine, where the rows run side by side.
constexpr auto kGiveUp = std::chrono::seconds(40);
// How long a row waits for its action's work to reach the held folder; a row whose work reaches
// it ends at once.
constexpr auto kReachWithin = std::chrono::seconds(20);
// Frames drawn with the work waiting on the folder, once it reached it.
constexpr int kFramesWhileWaiting = 4;

// Where an action is: the workspace the row opens first.
enum class Place { kPostProcess, kCalibration, kCapture, kActor, kCompose };

class GuiAppHeldActionsTest;

struct HeldAction {
  const char* label;
  Place place;
  // Before the hold: what brings the action within reach (a selection, a playing take).
  std::function<void(GuiAppHeldActionsTest&)> prepare;
  // With the folder held: the action itself, as the user does it.
  std::function<void(GuiAppHeldActionsTest&)> act;
  // The hold covers the whole mount, not only the project's folder (the dialogs that look at the
  // project's parent).
  bool hold_everything = false;
  // What the shared set-up changes for the row.
  enum class Arranged {
    kAsIs,
    // The project's rig differs from the one its results were made with: they are out of date.
    kRigChanged,
    // The take kept its actor's performance: it can be retargeted from it.
    kPerformanceKept,
  } arranged = Arranged::kAsIs;
};

void PrintTo(const HeldAction& action, std::ostream* os) { *os << action.label; }

class GuiAppHeldActionsTest : public ::testing::TestWithParam<HeldAction>,
                              public testing::HeldWindow {
 public:
  void SetUp() override { Mount(); }

  void TearDown() override {
    CloseWindow();
    Unmount();
  }

  // --- The shared set-up.

  // The processed take T001 (its keypoints kept, so it can be processed again), the characters
  // hero and villain on the rig Hero (beside the built-in ones), the actor Ada and the composition
  // c1, opened in the application's window at `place`.
  void Open(const HeldAction& row) {
    const testing::PlaybackTake take = testing::WriteComposeProject(folder_->Backing());
    // Recorded onto hero with its rig named, as a take records its actor.
    WriteFileAtomic(take.take / "take.json",
                    R"({"complete": true, "name": "T001",)"
                    R"( "character": {"id": "hero", "name": "Hero", "rig": "Hero"}})");
    fs::create_directories(Backed() / "takes" / "T001" / "keypoints2d");
    SaveCharacterFile(Backed(), CharacterInfo{"villain", "Villain", "Hero"});
    if (row.arranged == HeldAction::Arranged::kPerformanceKept) {
      WriteFileAtomic(TakeActorResultsDir(take.take) / "performance.json", "{}");
    }
    if (row.arranged == HeldAction::Arranged::kRigChanged) {
      WriteFileAtomic(
          Backed() / "rigs" / "Hero.fbx",
          testing::RigFbxText(testing::SyntheticRig().Proportions(1.2, 0.9, 1.1).Build()));
    }
    StartControllers();
    // Posted once the project is open: a command carries the project its poster saw.
    ASSERT_TRUE(testing::WaitFor([&] {
      const auto takes = project_->takes();
      return takes != nullptr && !takes->empty();
    })) << "the project never opened";
    auto actor = std::make_shared<ActorProfile>();
    actor->id = "ada";
    actor->name = "Ada";
    actor->schema_version = "1";
    actor->keypoint_topology = "halpe26";
    actor->height_m = 1.7f;
    actor->measured_height_m = 1.7f;
    actor->created_at = "2026-01-01T00:00:00Z";
    project_->Post(ProjectAddActorProfileCommand{actor});
    CameraData camera;
    camera.id_path = "usb-1";
    camera.name = "Door";
    camera.intrinsics = DefaultIntrinsics();
    camera.extrinsics = DefaultExtrinsics();
    project_->Post(ProjectAddCameraCommand{camera});
    project_->Post(ProjectSaveCompositionCommand{std::make_shared<const CompositionDocument>(
        CompositionFromJson(nlohmann::json::parse(kTwoFrameBoxComposition)))});
    project_->Post(ProjectSetLastCompositionCommand{"c1"});
    ASSERT_TRUE(testing::WaitFor([&] {
      const auto takes = project_->takes();
      const auto actors = project_->actor_profiles();
      const auto files = project_->compositions();
      const auto characters = project_->characters();
      const auto cameras = project_->cameras();
      return cameras != nullptr && !cameras->cameras.empty() && takes != nullptr &&
             !takes->empty() && actors != nullptr && !actors->empty() && files != nullptr &&
             !files->documents.empty() && characters != nullptr &&
             std::any_of(characters->characters.begin(),
                         characters->characters.end(),
                         [](const CharacterEntry& entry) { return entry.info.id == "villain"; }) &&
             project_->app_config()->ui_config.last_composition == "c1";
    })) << "the project never listed what was written";
    ASSERT_TRUE(controllers_->Open(gui_));
    StartDriving();
    ASSERT_NO_FATAL_FAILURE(ShowPlace(row.place));
  }

  void ShowPlace(Place place) {
    Workspace* workspace = nullptr;
    std::string ready;
    switch (place) {
      case Place::kPostProcess:
        workspace = gui_.post_process_workspace();
        ready = "T001";
        break;
      case Place::kCalibration:
        workspace = gui_.calibration_workspace();
        ready = "Door";
        break;
      case Place::kCapture:
        workspace = gui_.capture_workspace();
        ready = "T001";
        break;
      case Place::kActor:
        workspace = gui_.actor_workspace();
        ready = "Ada";
        break;
      case Place::kCompose:
        workspace = gui_.compose_workspace();
        ready = IconLabel(kIconCirclePlus, "Add");
        break;
    }
    gui_.RequestWorkspace(workspace);
    ASSERT_TRUE(FramesUntil([&] {
      return gui_.active_workspace() == workspace && gui_.mode_switch().target() == nullptr &&
             (driver_->Items().Find(ready) != nullptr || driver_->Shows(ready));
    })) << "the workspace never showed "
        << ready << "\n"
        << driver_->DrawnText();
    // In the window's first frames the panes still lie over one another: a click would reach
    // another window.
    Frames(4);
  }

  // --- The row's run.

  // Holds the folder, runs the action, draws frames until its work waits on the folder and a few
  // more, checks the window, and lets the folder go.
  void RunHeld(const HeldAction& row) {
    HoldTheFolder(row.hold_everything ? "" : "project", kGiveUp);
    ASSERT_NO_FATAL_FAILURE(row.act(*this));
    FramesWhileHeld(kReachWithin, kFramesWhileWaiting, "the action");
    folder_->Release();
  }

  // --- The hands.

  bool FramesUntil(const std::function<bool()>& done, int max_frames = 2000) {
    return driver_->FramesUntil(done, max_frames);
  }

  // A click on the last enabled item whose whole label, ids included, is `label`.
  void ClickExact(const std::string& label) {
    const std::vector<testing::ItemLog::Item> found = driver_->Items().FindLabelled(label);
    ASSERT_FALSE(found.empty()) << "no " << label << " drawn\n" << driver_->DrawnText();
    ASSERT_EQ(found.back().flags & ImGuiItemFlags_Disabled, 0) << label << " is disabled";
    ClickAt(found.back().rect.GetCenter());
  }
  void ClickAt(ImVec2 at) {
    testing::ClickAt(gui_.Window(), at, [this] { driver_->Frame(); });
  }
  // A right click on the item shown as `label`: its context menu opens.
  void RightClick(const std::string& label) {
    const testing::ItemLog::Item* item = driver_->Items().Find(label);
    ASSERT_NE(item, nullptr) << "no " << label << " drawn\n" << driver_->DrawnText();
    driver_->MoveTo(item->rect.GetCenter());
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Right, true);
    driver_->Frame();
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Right, false);
    driver_->Frame();
    driver_->Frame();
  }
  // The pointer rests on the item shown as `label` (a submenu opens).
  void Hover(const std::string& label) {
    const testing::ItemLog::Item* item = driver_->Items().Find(label);
    ASSERT_NE(item, nullptr) << "no " << label << " drawn\n" << driver_->DrawnText();
    driver_->MoveTo(item->rect.GetCenter());
    for (int i = 0; i < 10; ++i) driver_->Frame();
  }
  // `text` typed into the text field whose whole label is `field`, replacing what it held, and
  // Enter pressed when `enter` is set.
  void Type(const std::string& field, const std::string& text, bool enter = true) {
    ASSERT_NO_FATAL_FAILURE(ClickExact(field));
    driver_->PressKey(ImGuiKey_A, ImGuiMod_Ctrl);
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    driver_->Frame();
    if (enter) driver_->PressKey(ImGuiKey_Enter);
  }

  // The take played in the Sequencer, its playhead at frame 10.
  void PlayT001() {
    ASSERT_NO_FATAL_FAILURE(Click("T001"));
    ASSERT_NO_FATAL_FAILURE(Click(IconWord(kIconPlay, "Play")));
    SequencerWindow* sequencer = nullptr;
    for (const auto& window : gui_.post_process_workspace()->windows) {
      if (auto* found = dynamic_cast<SequencerWindow*>(window.get())) sequencer = found;
    }
    ASSERT_NE(sequencer, nullptr);
    PostProcessController& player = *controllers_->post_process;
    ASSERT_TRUE(FramesUntil([&] {
      const auto state = player.State();
      return state && state->open && !sequencer->Actors().empty() &&
             driver_->Items().FindExact("##frame") != nullptr;
    })) << driver_->DrawnText();
    ASSERT_NO_FATAL_FAILURE(Type("##frame", "10"));
    ASSERT_TRUE(FramesUntil([&] {
      const auto state = player.State();
      return state && state->frame == 10;
    }));
  }

  ComposeVideo& Video() { return *GuiAppTesting::Video(gui_); }
  ComposeSession& Session() { return *Video().session(); }

  std::optional<testing::StandInFolderPicker> picker_;
};

using T = GuiAppHeldActionsTest;

// --- The rows.

void SelectT001(T& t) { t.Click("T001"); }

const HeldAction kActions[] = {
    // The Library: its row menu and the take's panel.
    {"LibraryRate",
     Place::kPostProcess,
     nullptr,
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.RightClick("T001"));
       t.Click(IconWord(kIconStar, "Good"));
     }},
    {"LibraryProcess",
     Place::kPostProcess,
     SelectT001,
     [](T& t) { t.Click(IconWord(kIconGears, "Process")); }},
    {"LibraryUpdate",
     Place::kPostProcess,
     SelectT001,
     [](T& t) { t.Click(IconWord(kIconRotate, "Update") + " (1)"); },
     false,
     HeldAction::Arranged::kRigChanged},
    {"LibraryRetarget",
     Place::kPostProcess,
     nullptr,
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.RightClick("T001"));
       ASSERT_NO_FATAL_FAILURE(t.Hover(IconWord(kIconPeopleArrows, "Retarget to")));
       t.ClickExact("Villain##villain");
     }},
    {"LibraryExport",
     Place::kPostProcess,
     SelectT001,
     [](T& t) { t.Click(IconWord(kIconFileArrowDown, "Export FBX")); }},
    {"LibraryDeleteResults",
     Place::kPostProcess,
     nullptr,
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.RightClick("T001"));
       ASSERT_NO_FATAL_FAILURE(t.Click(std::string(kIconTrashCan.utf8) + " Delete results"));
       t.Click("Delete");
     }},
    {"LibraryDelete",
     Place::kPostProcess,
     SelectT001,
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.ClickExact(kIconTrashCan.utf8));
       t.Click("Delete");
     }},
    // The Sequencer: the used range's start set at the playhead.
    {"SequencerEdit",
     Place::kPostProcess,
     [](T& t) { t.PlayT001(); },
     [](T& t) { t.driver_->PressKey(ImGuiKey_LeftBracket, ImGuiMod_Shift); }},
    // The Session: the take's name, note, rating and deletion.
    {"SessionRename", Place::kCapture, SelectT001, [](T& t) { t.Type("##name", "T001b"); }},
    {"SessionNote",
     Place::kCapture,
     SelectT001,
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.Type("##note", "a fine take", false));
       // Leaving the field for another one ends the note.
       t.ClickExact("##name");
     }},
    {"SessionRate",
     Place::kCapture,
     SelectT001,
     [](T& t) { t.Click(IconWord(kIconStar, "Good")); }},
    {"SessionDelete",
     Place::kCapture,
     SelectT001,
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.ClickExact(kIconTrashCan.utf8));
       t.Click("Delete");
     }},
    // The Actors: another character chosen, an actor saved from its editor, an actor deleted.
    {"ActorsChooseCharacter",
     Place::kActor,
     nullptr,
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.ClickExact("##character"));
       t.Click("Villain");
     }},
    {"ActorsSave",
     Place::kActor,
     [](T& t) { t.ClickExact(kIconGear.utf8); },
     [](T& t) { t.Click("Save"); }},
    {"ActorsDelete",
     Place::kActor,
     nullptr,
     [](T& t) {
       // The actor's, drawn after the character's.
       ASSERT_NO_FATAL_FAILURE(t.ClickExact(kIconTrashCan.utf8));
       t.Click("Delete");
     }},
    // The Cameras: a camera renamed.
    {"CamerasRename", Place::kCalibration, nullptr, [](T& t) { t.Type("##name", "Window"); }},
    // The composition: an edit, the Sources' drop and retarget, a render started and stopped.
    {"CompositionEdit",
     Place::kCompose,
     nullptr,
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.Click(IconLabel(kIconCirclePlus, "Add")));
       t.Click(IconLabel(kIconLightbulb, "Point Light"));
     }},
    {"CompositionNew",
     Place::kCompose,
     nullptr,
     [](T& t) { t.ClickExact(std::string(kIconCirclePlus.utf8) + "##new"); }},
    {"SourcesDrop", Place::kCompose, nullptr, [](T& t) { t.ClickExact(kIconCirclePlus.utf8); }},
    {"SourcesRetarget",
     Place::kCompose,
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.ClickExact("##character"));
       t.Click("Villain");
     },
     [](T& t) { t.ClickExact(kIconPeopleArrows.utf8); },
     false,
     HeldAction::Arranged::kPerformanceKept},
    {"RenderStart",
     Place::kCompose,
     nullptr,
     [](T& t) { ComposeVideoTesting::StartInFrame(t.Video()); }},
    {"RenderStop",
     Place::kCompose,
     nullptr,
     [](T& t) {
       ComposeVideoTesting::StartInFrame(t.Video());
       t.Frames(3);
       ComposeVideoTesting::Stop(t.Video());
     }},
    // The project dialogs: New project looks at the location typed; Open project's picker
    // starts in the open project's folder, and the folder chosen is opened.
    {"NewProjectDialog",
     Place::kPostProcess,
     nullptr,
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.Click("Project"));
       ASSERT_NO_FATAL_FAILURE(t.Click("New project..."));
       ASSERT_NO_FATAL_FAILURE(t.Type("##name", "NewE", false));
       // The location, on the held mount, is looked at as it is typed.
       t.Type("##location", t.folder_->Root().string(), false);
     },
     true},
    {"OpenProjectDialog",
     Place::kPostProcess,
     [](T& t) {
       t.picker_.emplace();
       t.picker_->Answer((t.folder_->Root() / "other").string());
     },
     [](T& t) {
       ASSERT_NO_FATAL_FAILURE(t.Click("Project"));
       t.Click("Open project...");
     },
     true},
};

TEST_P(GuiAppHeldActionsTest, TheWindowNeverWaitsOnTheHeldFolder) {
  const HeldAction& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(row));
  if (row.prepare) {
    ASSERT_NO_FATAL_FAILURE(row.prepare(*this));
  }
  RunHeld(row);
}

INSTANTIATE_TEST_SUITE_P(Actions,
                         GuiAppHeldActionsTest,
                         ::testing::ValuesIn(kActions),
                         [](const ::testing::TestParamInfo<HeldAction>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace quorvel
