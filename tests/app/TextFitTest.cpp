// Every text of every workspace, window, popup and dialog fits where the default layout
// (1280 x 800) puts it: the GUI application on real controllers shows each workspace with every
// window open on a scene that puts its longest texts on screen (a full studio of four cameras
// with long names and device ids, two capture actors whose long names begin alike, one of them
// calibrating, a long take, character and project name, a running task; a failed task's toast
// and the capture's error; the Library's actor performances; a keyed camera in the Inspector
// with a change not yet keyed; a primitive dragged from the Place window over the scene; a long
// composition and clip; an imported character with a long rig file; six cameras; six tasks of
// the long take; the cameras' file that cannot be saved; three actors with names of over 80
// characters, in the status bar, the Actor workspace beside a refused rig and the capture beside
// a config.json that cannot be saved; two actors' tasks on a take of such a name), opens the
// popups and dialogs its windows open (the delete questions, actor settings, the rig bones
// window, the render setup and progress, About, New project, the quit question, the task list)
// and the tooltips of long texts (a task's title, a deep rig file, a character whose rig cannot
// be used, posture correction, a long actor's settings title, its editor's title and an
// unusable rig's long reason), the quit question after its task ended, the actors' names beside
// a refused open, and an actor's settings drawn disabled while another project opens,
// and nothing it draws is shown badly (see support/CutTexts.h): no run of text is cut or drawn
// over another item (a text that cannot fit wraps, or is elided with the whole text as its
// tooltip), no window or popup reaches past the display, and no control is left out of view.
#include "app/AppControllers.h"
#include "app/ComposeVideoTesting.h"
#include "app/GuiApp.h"
#include "app/GuiAppDriver.h"
#include "app/GuiAppFixture.h"
#include "app/GuiAppInput.h"
#include "app/GuiAppTesting.h"
#include "app/toolkit/Icons.h"
#include "pipeline/records/FrameContext.h"
#include "project/FileListings.h"
#include "project/ProjectCharacters.h"
#include "skeleton/CanonicalJoints.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "support/CutTexts.h"
#include "support/ListedTakes.h"
#include "support/MocapControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/StudioCamera.h"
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

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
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

// The names of a full studio, each as long as a real one can be; the actors' begin alike.
const char* const kActorNames[] = {"Annabelle Fairweather", "Annabelle Fairbanks"};
const char* const kCameraNames[] = {"Back left on the tall shelf above the door",
                                    "Back right beside the window on the tripod",
                                    "Front left clamped to the bookcase corner",
                                    "Front right on the light stand by the desk",
                                    "Back right ceiling mount near the radiator",
                                    "Front centre ceiling mount over the long table"};
const char* const kDeviceIds[] = {
    "/dev/v4l/by-id/usb-Logitech_BRIO_Ultra_HD_Pro_Webcam_3C8B1F02-video-index0",
    "/dev/v4l/by-id/usb-Logitech_BRIO_Ultra_HD_Pro_Webcam_7D21A9C4-video-index0",
    "/dev/v4l/by-id/usb-Razer_Kiyo_Pro_Streaming_Camera_000000000001-video-index0",
    "/dev/v4l/by-id/usb-Elgato_Systems_Facecam_Pro_Full_HD_FW31L1A07421-video-index0",
    "/dev/v4l/by-id/usb-Logitech_C920_HD_Pro_Webcam_9A3E62F1-video-index0",
    "/dev/v4l/by-id/usb-Microsoft_LifeCam_Studio_TM_B0C4D2E6-video-index0"};
// A studio has at most this many cameras here.
constexpr int kMostCameras = 6;
const char* const kTakeName = "Winter studio session two actors walking and waving take one";
const char* const kCharacterName = "Heroine of the winter warehouse sequence, second costume";
const char* const kProjectName = "Winter studio sessions 2026, second unit warehouse sequence";
const char* const kCompositionName =
    "Winter warehouse sequence, both heroines walking through the falling snow";
// The composition's camera, which names its shot and the render's progress line.
const char* const kShotCameraName = "Back left on the tall shelf above the door, wide at 24 mm";
const char* const kClipName = "Mixamo_Heroine_walking_through_deep_snow_and_waving_loop_v2";
const char* const kRigFileName = "Heroine_winter_warehouse_second_costume_rigged_for_retarget";
// A character whose rig cannot be used, and an imported rig file named in words.
const char* const kUnusableCharacterName =
    "Tall lanky robot courier with a satchel, a long coat and a limp";
const char* const kWordyRigFileName =
    "Tall lanky robot courier rigged for the warehouse sequence as delivered by the client";

// Names as long as a user may give them: three actors (two that begin alike), a take and a
// character.
const char* const kLongActorNames[] = {
    "Alexandra_Konstantinopoulou_principal_dancer_of_the_warehouse_rooftop_sequence_one",
    "Alexandra_Konstantinopoulou_principal_dancer_of_the_warehouse_rooftop_sequence_two",
    "Bartholomew_Featherstonehaugh_stunt_double_for_the_rooftop_chase_and_the_final_fall"};
const char* const kLongTakeName =
    "Second_rehearsal_take_of_the_sword_fight_on_the_warehouse_roof_at_dusk_in_the_rain";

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
    driver_->Items().item_added = [this](ImGuiID id, const ImRect& rect, ImGuiItemFlags flags) {
      finder_->AddItem(id, rect, flags);
    };
    driver_->Items().item_labelled = [this](ImGuiID id, const char* label) {
      finder_->ItemLabel(id, label);
    };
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
    // Both shortened to their line where the pane is narrow, whole in their tooltips.
    ASSERT_TRUE(FramesUntil([&] {
      return Shows("cannot start the take") && Shows("the file ends before its last frame");
    })) << driver_->DrawnText();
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
    ShowInLibrary(folder);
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
    // FindAll returns its items by value: the one found is kept as a copy.
    std::optional<ItemLog::Item> add;
    for (const ItemLog::Item& item : driver_->Items().FindAll(kIconCirclePlus.utf8)) {
      if (place->Rect().Contains(item.rect.GetCenter())) {
        add = item;
        break;
      }
    }
    ASSERT_TRUE(add.has_value());
    const ImVec2 name(place->InnerRect.Min.x + 24.0f, add->rect.GetCenter().y);
    const ImGuiWindow* scene = ImGui::FindWindowByName("###compose.scene");
    ASSERT_NE(scene, nullptr);
    PressAndMove(name, ImVec2(scene->Rect().Max.x - 40.0f, scene->Rect().GetCenter().y));
    ASSERT_TRUE(FramesUntil([&] { return Shows("Let go in the scene"); }, 5));
    Check("a primitive dragged over the scene");
    driver_->Release();
  }

  // Calibration with a full studio: the cameras' list and details, their labels in the scene,
  // then a camera's removal question.
  void CalibrationScene() {
    SetUpStudio();
    ShowWorkspace(gui_.calibration_workspace());
    ASSERT_TRUE(FramesUntil([&] { return Shows(kCameraNames[3]); })) << driver_->DrawnText();
    Check("a full studio's cameras");
    AskToDeleteFirst("###calibration.cameras", "a camera's removal question");
  }

  // The actors of a full studio, then an actor's delete question.
  void ActorScene() {
    SetUpStudio();
    ShowWorkspace(gui_.actor_workspace());
    ASSERT_TRUE(FramesUntil([&] { return Shows(kActorNames[1]); })) << driver_->DrawnText();
    Check("a full studio's actors");
    AskToDeleteFirst("###actor.actors", "an actor's delete question");
  }

  // Capture of a full studio: a long take in the Session, then the capture running with one
  // actor calibrating and the other captured, then the settings of the second actor, opened
  // from its row's gear near the bottom of the display.
  void CaptureStudioScene() {
    SetUpStudio();
    ShowWorkspace(gui_.capture_workspace());
    ASSERT_TRUE(FramesUntil([&] { return ItemEndingWith("###take") != nullptr; }))
        << driver_->DrawnText();
    Check("a full studio before the capture");
    // The take selected shows its details, with its delete button.
    ClickAt(ItemEndingWith("###take")->rect.GetCenter());
    AskToDeleteFirst("###capture.session", "a take's delete question");

    // The capture running: its thread stopped, so that the state set here stays.
    controllers_.mocap->Stop();
    MocapControllerTesting::SetModels(
        *controllers_.mocap, {testing::Model(kActorNames[0]), testing::Model(kActorNames[1])});
    MocapControllerTesting::SetState(*controllers_.mocap, MocapController::kMocap);
    auto context = std::make_shared<FrameContext>();
    context->phase = "calibration";
    context->lanes.resize(2);
    context->lanes[0].status = ActorLane::kCalibrating;
    context->lanes[0].calibration = LaneCalibration{0.12f, 0};
    context->lanes[1].status = ActorLane::kPosed;
    MocapControllerTesting::SetFrame(
        *controllers_.mocap, MakeFrameSnapshot(context, nullptr, nullptr, nullptr, nullptr));
    // The bar may shorten its word, never its percentage.
    ASSERT_TRUE(FramesUntil([&] { return Shows("12%"); })) << driver_->DrawnText();
    Check("a full studio capturing, one actor calibrating");

    ASSERT_TRUE(OpenLastActorSettings()) << driver_->DrawnText();
    Check("an actor's settings opened at the pointer");
  }

  // A long composition through a camera with a long name: its render setup opened from the
  // Timeline, the render running into the long project's folder, then how it ended.
  void ComposeRenderScene() {
    ProjectControllerTesting::SetProjectPath(*controllers_.project, dir_ / kProjectName);
    ListLongComposition();
    ShowWorkspace(gui_.compose_workspace());
    ASSERT_TRUE(FramesUntil([&] { return ItemEndingWith("##render") != nullptr; }));
    ClickAt(ItemEndingWith("##render")->rect.GetCenter());
    ASSERT_TRUE(FramesUntil([&] { return Shows("Clip rules"); }, 20)) << driver_->DrawnText();
    Check("the render setup");

    ComposeVideo& video = *GuiAppTesting::Video(gui_);
    ComposeVideoTesting::Start(video, false);
    ASSERT_TRUE(ComposeVideoTesting::Running(video));
    ASSERT_TRUE(FramesUntil([&] { return Shows("Stop"); }, 20)) << driver_->DrawnText();
    Check("a render in progress");
    ComposeVideoTesting::Stop(video);
    ASSERT_TRUE(FramesUntil([&] { return !ComposeVideoTesting::Running(video); }));
    ASSERT_TRUE(FramesUntil([&] { return driver_->Items().Find("Close") != nullptr; }, 20));
    Check("a render stopped");
    ASSERT_TRUE(driver_->Click("Close"));
  }

  // A full studio's composition workspace with an imported clip of a long name: the Outliner's
  // and the Sources' delete questions.
  void ComposeDeletesScene() {
    SetUpStudio();
    AnimationFileInfo clip;
    clip.name = kClipName;
    clip.path = dir_ / kProjectName / "animations" / (std::string(kClipName) + ".fbx");
    clip.result_characters = {"hero"};
    ProjectControllerTesting::SetAnimations(*controllers_.project, {clip});
    ListLongComposition();
    ShowWorkspace(gui_.compose_workspace());
    ASSERT_TRUE(FramesUntil([&] { return Shows(kCompositionName); })) << driver_->DrawnText();
    AskToDeleteFirst("###compose.outliner", "the Outliner's delete question");

    // The clip's row (the only row of the Sources) asked for its menu, then its delete.
    const ImGuiWindow* sources = ImGui::FindWindowByName("###compose.sources");
    ASSERT_NE(sources, nullptr);
    std::optional<float> row_y;
    for (const ItemLog::Item& item : driver_->Items().FindAll(kIconForwardStep.utf8)) {
      if (sources->Rect().Contains(item.rect.GetCenter())) row_y = item.rect.GetCenter().y;
    }
    ASSERT_TRUE(row_y.has_value()) << driver_->DrawnText();
    driver_->MoveTo(ImVec2(sources->InnerRect.Min.x + 40.0f, *row_y));
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Right, true);
    Frame();
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Right, false);
    Frame();
    ASSERT_TRUE(
        FramesUntil([&] { return driver_->Items().Find("Delete the file") != nullptr; }, 20))
        << driver_->DrawnText();
    ASSERT_TRUE(driver_->Click("Delete the file"));
    ASSERT_TRUE(FramesUntil([&] { return driver_->Items().Find("Cancel") != nullptr; }, 20));
    Check("the Sources' delete question");
    ASSERT_TRUE(driver_->Click("Cancel"));
  }

  // The Library of a full studio with the long take's results opened, then its delete question.
  void LibraryDeleteScene() {
    SetUpStudio();
    // No task runs on the take: its results can be deleted.
    TaskQueueTesting::SetState(*controllers_.tasks, TaskQueueState{});
    ShowInLibrary(dir_ / kProjectName / "takes" / kTakeName);
    ASSERT_TRUE(FramesUntil([&] { return Shows(kActorNames[1]); })) << driver_->DrawnText();
    // The detail settles its height over a few frames.
    for (int i = 0; i < 5; ++i) Frame();
    Check("the Library with the long take's animation opened");
    AskToDeleteFirst("###post_process.library", "the Library's delete question");
  }

  // The Actor workspace of a full studio with an imported character of a long name and rig
  // file: its rig bones window, opened from the Actors window.
  void RigBonesScene() {
    SetUpStudio();
    auto bones = std::make_shared<RigBones>();
    bones->standard_joints = CanonicalJointTable();
    for (const std::string& slot : bones->standard_joints) {
      bones->end_joints.push_back(IsEndJoint(slot));
      bones->joint_names.push_back("mixamorig:" + slot);
      bones->joint_depths.push_back(0);
      bones->guessed_map[slot] = "mixamorig:" + slot;
    }
    CharacterEntry imported;
    imported.info = CharacterInfo{"imported", kCharacterName, "imported"};
    imported.rig_path = dir_ / kProjectName / "rigs" / (std::string(kRigFileName) + ".fbx");
    imported.usable = true;
    imported.bones = bones;
    CharacterEntry hero;
    hero.info = CharacterInfo{"hero", kCharacterName, "hero"};
    hero.usable = true;
    ProjectCharacters characters;
    characters.characters = {hero, imported};
    characters.selected_id = "imported";
    ProjectControllerTesting::SetCharacters(*controllers_.project, characters);
    ShowWorkspace(gui_.actor_workspace());
    ASSERT_TRUE(FramesUntil([&] { return ItemEndingWith("Bones...") != nullptr; }))
        << driver_->DrawnText();
    ClickAt(ItemEndingWith("Bones...")->rect.GetCenter());
    ASSERT_TRUE(FramesUntil([&] { return Shows("Reset to guess"); }, 20)) << driver_->DrawnText();
    Check("the rig bones window of a long rig file");
  }

  // The shell's own pieces over a full studio: the status bar with a running task, About with
  // its licences, the New project dialog and the quit question.
  void ShellScene() {
    SetUpStudio();
    ShowWorkspace(gui_.capture_workspace());
    ASSERT_TRUE(FramesUntil([&] { return Shows("Pipeline"); })) << driver_->DrawnText();
    Check("the status bar with a long project name and a running task");

    // The logo and the notices the application ships, which lie beside the application and not
    // beside the test program: the licences' long lines are what is most likely to be cut.
    GuiAppTesting::SetAboutFiles(gui_, QUORVEL_LOGO_FILE, QUORVEL_NOTICES_FILE);
    gui_.RequestAbout();
    ASSERT_TRUE(FramesUntil([&] { return driver_->Items().Find("Licences") != nullptr; }, 20));
    // The box sizes itself to its content in its first frames, and is centred again each time.
    for (int i = 0; i < 3; ++i) Frame();
    ASSERT_TRUE(driver_->Click("Licences"));
    // The notices' own opening and the first licence, not the line that says the file is missing.
    ASSERT_TRUE(FramesUntil([&] { return Shows("Quorvel ships") && Shows("Dear ImGui"); }, 20))
        << driver_->DrawnText();
    EXPECT_NE(GuiAppTesting::About(gui_).logo().id(), 0u) << "no logo beside the title";
    Check("About with its licences");
    ASSERT_TRUE(driver_->Click("Close"));

    gui_.RequestNewProject();
    ASSERT_TRUE(FramesUntil([&] { return driver_->Items().Find("Cancel") != nullptr; }, 20));
    Check("the New project dialog");
    ASSERT_TRUE(driver_->Click("Cancel"));

    gui_.RequestQuit();
    ASSERT_TRUE(FramesUntil([&] { return driver_->Items().Find("Keep working") != nullptr; }, 20));
    Check("the quit question with a task running");
    // The task ends while the question is up: it keeps its text, and its buttons their place.
    const ImRect keep = driver_->Items().Find("Keep working")->rect;
    TaskQueueTesting::SetState(*controllers_.tasks, TaskQueueState{});
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_TRUE(Shows("Quitting cancels the offline tasks")) << driver_->DrawnText();
    ASSERT_NE(driver_->Items().Find("Keep working"), nullptr);
    EXPECT_EQ(driver_->Items().Find("Keep working")->rect.Min.y, keep.Min.y);
    Check("the quit question after its task ended");
    ASSERT_TRUE(driver_->Click("Keep working"));
  }

  // The task list opened from the status bar with six tasks of the long take, one of each kind
  // and state, then a finished row's title hovered.
  void TaskListScene() {
    SetUpStudio();
    OpenTaskList(dir_ / kProjectName / "takes" / kTakeName,
                 {{TakeTask::Kind::Process, TaskEntry::Status::Running},
                  {TakeTask::Kind::Retarget, TaskEntry::Status::Queued},
                  {TakeTask::Kind::Export, TaskEntry::Status::Queued},
                  {TakeTask::Kind::Process, TaskEntry::Status::Done},
                  {TakeTask::Kind::Retarget, TaskEntry::Status::Failed},
                  {TakeTask::Kind::Export, TaskEntry::Status::Cancelled}});
    Check("the task list of six tasks on a long take");

    // The finished processing row (the one with Open) hovered left of its button: its whole
    // title shows.
    const ItemLog::Item* open = driver_->Items().Find("Open");
    ASSERT_NE(open, nullptr);
    driver_->MoveTo(ImVec2(open->rect.Min.x - 60.0f, open->rect.GetCenter().y));
    const std::string title = std::string("Processing ") + kTakeName;
    EXPECT_TRUE(FramesUntil([&] { return TooltipShows(title); }, 20)) << finder_->TooltipText();
    Check("a long task title's tooltip");
  }

  // Six cameras with long names: their tiles in the Calibration and Actor workspaces.
  void SixCamerasScene() {
    SetUpStudio(kMostCameras);
    ShowWorkspace(gui_.calibration_workspace());
    ASSERT_TRUE(FramesUntil([&] { return Shows("Lens 6/6"); })) << driver_->DrawnText();
    Check("six cameras in Calibration");
    ShowWorkspace(gui_.actor_workspace());
    ASSERT_TRUE(FramesUntil([&] { return Shows(kActorNames[1]); })) << driver_->DrawnText();
    Check("six cameras in the Actor workspace");
  }

  // The Cameras window of three, four and six cameras while cameras.json cannot be written:
  // the save's error line and the lens panel's Start capture below the list.
  void CamerasSaveFailureScene() {
    SetUpStudio();
    ShowWorkspace(gui_.calibration_workspace());
    controllers_.project->ReportCommandFailure(CommandArea::kCameras,
                                               kDeepFolder + "/cameras.json",
                                               "Error saving camera config: cannot write " +
                                                   kDeepFolder +
                                                   "/cameras.json: No space left on device");
    for (const int count : {3, 4, kMostCameras}) {
      SetCameras(count);
      const std::string counts = "Lens " + std::to_string(count) + "/" + std::to_string(count);
      ASSERT_TRUE(FramesUntil([&] { return Shows("Error saving camera config") && Shows(counts); }))
          << driver_->DrawnText();
      Check("a cameras save failure with " + std::to_string(count) + " cameras");
    }
  }

  // The Actor workspace with an imported character whose rig file lies deep and is named in
  // words: the Character combo's tooltip.
  void CharacterTooltipScene() {
    SetUpStudio();
    CharacterEntry imported;
    imported.info = CharacterInfo{"imported", kUnusableCharacterName, "imported"};
    imported.rig_path = kDeepFolder + "/rigs/" + kWordyRigFileName + ".fbx";
    imported.usable = true;
    ProjectCharacters characters;
    characters.characters = {imported};
    characters.selected_id = "imported";
    ProjectControllerTesting::SetCharacters(*controllers_.project, characters);
    ShowWorkspace(gui_.actor_workspace());
    std::optional<ImVec2> combo;
    ASSERT_TRUE(FramesUntil([&] {
      combo = LastCentreIn("###actor.actors", driver_->Items().FindLabelled("##character"));
      return combo.has_value();
    })) << driver_->DrawnText();
    driver_->MoveTo(*combo);
    ASSERT_TRUE(FramesUntil([&] { return TooltipShows("as delivered"); }, 60))
        << finder_->TooltipText();
    Check("the Character combo's tooltip of a long rig file");
  }

  // The capture's settings of the second actor, whose character's rig cannot be used, opened
  // from its gear: the Character combo's tooltip, then Posture correction's.
  void GearPopupScene() {
    SetUpStudio();
    CharacterEntry hero;
    hero.info = CharacterInfo{"hero", kCharacterName, "hero"};
    hero.usable = true;
    CharacterEntry robot;
    robot.info = CharacterInfo{"robot", kUnusableCharacterName, "robot"};
    robot.rig_path = kDeepFolder + "/rigs/robot.fbx";
    robot.usable = false;
    ProjectCharacters characters;
    characters.characters = {hero, robot};
    ProjectControllerTesting::SetCharacters(*controllers_.project, characters);
    AppConfig config = *controllers_.project->app_config();
    config.ui_config.capture_actors[1].character = "robot";
    ProjectControllerTesting::SetAppConfig(*controllers_.project, config);
    ShowWorkspace(gui_.capture_workspace());

    ASSERT_TRUE(OpenLastActorSettings()) << driver_->DrawnText();
    Check("the settings of an actor whose character cannot be used");

    HoverLast("##character");
    EXPECT_TRUE(FramesUntil([&] { return TooltipShows(kUnusableCharacterName); }, 60))
        << finder_->TooltipText();
    Check("the settings' Character tooltip");

    HoverLast("##posture");
    ASSERT_TRUE(FramesUntil([&] { return TooltipShows("rest pose"); }, 60))
        << finder_->TooltipText();
    Check("Posture correction's tooltip");
  }

  // Capture of a full studio whose last start failed: the capture's error above both actors.
  void CaptureErrorScene() {
    SetUpStudio();
    ShowWorkspace(gui_.capture_workspace());
    controllers_.mocap->ReportError("cannot start the take: cannot write " + kDeepFolder +
                                    "/keypoints2d/cam_03.bin: No space left on device");
    ASSERT_TRUE(FramesUntil([&] { return Shows("cannot start the take"); }))
        << driver_->DrawnText();
    Check("a full studio's capture error above its actors");
    // Both actors' rows wholly in view in the list below it.
    ExpectRowsInView("###capture.actors", "##capture_actors", kIconGear, 2);
  }

  // The capture of three actors with long names while its last start failed and the last
  // project could not be opened: the status bar.
  void StatusBarActorsScene() {
    SetUpStudio();
    ShowWorkspace(gui_.capture_workspace());
    // The capture's thread stopped, so that the models set here stay.
    controllers_.mocap->Stop();
    MocapControllerTesting::SetModels(*controllers_.mocap,
                                      {testing::Model(kLongActorNames[0]),
                                       testing::Model(kLongActorNames[1]),
                                       testing::Model(kLongActorNames[2])});
    controllers_.mocap->ReportError("cannot start the take: cannot write " + kDeepFolder +
                                    "/keypoints2d/cam_03.bin: No space left on device");
    ASSERT_TRUE(FramesUntil([&] { return Shows("Pipeline") && Shows("Actor Alexandra"); }))
        << driver_->DrawnText();
    Check("the status bar with three long-named actors and the capture's error");
    controllers_.project->ReportCommandFailure(
        CommandArea::kProjects,
        kDeepFolder,
        "Error opening project: cannot read " + kDeepFolder + "/project.json: Permission denied");
    ASSERT_TRUE(FramesUntil([&] { return Shows("Error opening project"); }))
        << driver_->DrawnText();
    Check("the status bar with three long-named actors and a failed open");
    // The failure and the actors share the room: each keeps its start.
    EXPECT_TRUE(Shows("Actor Alexa")) << driver_->DrawnText();

    // The same after an open that was refused, back in the workspace.
    controllers_.project->ReportCommandFailure(
        CommandArea::kProjects,
        kDeepFolder,
        "Cannot open project " + kDeepFolder + ": the folder holds no project");
    ASSERT_TRUE(FramesUntil([&] { return Shows("Cannot open proj"); })) << driver_->DrawnText();
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_TRUE(Shows("Cannot open proj")) << driver_->DrawnText();
    EXPECT_TRUE(Shows("Actor Alexa")) << driver_->DrawnText();
    Check("the status bar with three long-named actors and a refused open");
  }

  // The Actor workspace of three actors with long names, then a rig refused by Import FBX.
  void LongActorNamesScene() {
    actor_names_.assign(std::begin(kLongActorNames), std::end(kLongActorNames));
    SetUpStudio();
    ShowWorkspace(gui_.actor_workspace());
    ASSERT_TRUE(FramesUntil([&] { return Shows("Bartholomew"); })) << driver_->DrawnText();
    Check("three actors with long names");
    // Each row's height, Edit and Delete in view.
    ExpectRowsInView("###actor.actors", "##actors", kIconGear, 3);

    ProjectCharacters characters = *controllers_.project->characters();
    characters.import_error = "cannot import " + kDeepFolder + "/rigs/" + kWordyRigFileName +
                              ".fbx: the file holds no humanoid skeleton (no hips, spine or legs "
                              "were found among its 214 joints)";
    ProjectControllerTesting::SetCharacters(*controllers_.project, characters);
    ASSERT_TRUE(FramesUntil([&] { return Shows("cannot import"); })) << driver_->DrawnText();
    Check("a refused Import FBX above three long-named actors");
    // The error takes one line of the list's room: the first two rows stay in view.
    ExpectRowsInView("###actor.actors", "##actors", kIconGear, 3, 2);

    // The selected character's rig cannot be used, for a long reason: one line, like the error.
    CharacterEntry robot;
    robot.info = CharacterInfo{"robot", kUnusableCharacterName, "robot"};
    robot.rig_path = kDeepFolder + "/rigs/" + kWordyRigFileName + ".fbx";
    robot.usable = false;
    robot.message = "the rig " + robot.rig_path.string() +
                    " has no joint that reads as the hips: none of its 214 joints is named as "
                    "Mixamo, Unreal, VRoid or Character Creator name them";
    characters.characters.push_back(robot);
    characters.selected_id = "robot";
    // Each line alone: the refused import went before (two lines leave the third row to the
    // list's scrolling).
    characters.import_error.clear();
    ProjectControllerTesting::SetCharacters(*controllers_.project, characters);
    // Shortened to its line: its start shows.
    ASSERT_TRUE(FramesUntil([&] { return Shows("the rig " + kDeepFolder.substr(0, 12)); }))
        << driver_->DrawnText();
    Check("a long reason of an unusable rig above three long-named actors");
    ExpectRowsInView("###actor.actors", "##actors", kIconGear, 3, 2);
    // Pointed at, the reason shows whole.
    const ImGuiWindow* actors = ImGui::FindWindowByName("###actor.actors");
    ASSERT_NE(actors, nullptr);
    const std::vector<ItemLog::Item> names = driver_->Items().FindLabelled("##character_name");
    ASSERT_FALSE(names.empty());
    const ImRect field = names.back().rect;
    driver_->MoveTo(
        ImVec2(field.Min.x + 40.0f,
               field.Max.y + ImGui::GetStyle().ItemSpacing.y + 0.5f * ImGui::GetTextLineHeight()));
    EXPECT_TRUE(FramesUntil([&] { return TooltipShows("Character Creator name them"); }, 20))
        << finder_->TooltipText();
    Check("the tooltip of an unusable rig's long reason");

    // A newer import failure, a rig that could not be copied in, shown as the Actors window shows
    // it after Import FBX: in place of the older refusal.
    controllers_.project->ReportCommandFailure(CommandArea::kCharacters,
                                               kDeepFolder + "/rigs/robot.fbx",
                                               "Error importing rig: cannot copy " + kDeepFolder +
                                                   "/rigs/robot.fbx into " + kDeepFolder +
                                                   "/rigs: No space left on device");
    characters.characters.back().usable = true;
    characters.characters.back().message.clear();
    ProjectControllerTesting::SetCharacters(*controllers_.project, characters);
    ASSERT_TRUE(FramesUntil([&] { return Shows("Error importing rig"); })) << driver_->DrawnText();
    Check("a rig that could not be copied in above three long-named actors");
    ExpectRowsInView("###actor.actors", "##actors", kIconGear, 3, 2);

    // The third actor's editor: its long title fitted to the bar, whole as the bar's tooltip.
    const std::optional<ImVec2> gear =
        LastCentreIn("###actor.actors", driver_->Items().FindAll(kIconGear.utf8));
    ASSERT_TRUE(gear.has_value());
    ClickAt(*gear);
    ASSERT_TRUE(FramesUntil([&] { return Shows("Bone lengths"); }, 20)) << driver_->DrawnText();
    Check("the editor of a long-named actor");
    ExpectTitleTooltip("###edit_actor.a3",
                       std::string("Edit Actor: ") + kLongActorNames[2],
                       "a long editor title's tooltip");
  }

  // The settings of a long-named actor open while another project opens: the windows are drawn
  // disabled, the floating one opaque over those behind it.
  void SettingsWhileAProjectOpensScene() {
    actor_names_ = {kLongActorNames[0], kLongActorNames[1]};
    SetUpStudio();
    ShowWorkspace(gui_.capture_workspace());
    ASSERT_TRUE(OpenLastActorSettings()) << driver_->DrawnText();
    // The project's thread is not running here: the open stays under way.
    ASSERT_NE(controllers_.project->RequestOpen(ProjectOpenCommand{(dir_ / "other").string()}), 0u);
    ASSERT_TRUE(FramesUntil([&] { return Shows("Opening other..."); })) << driver_->DrawnText();
    Check("an actor's settings while another project opens");
    const ImGuiWindow* settings = ImGui::FindWindowByName("###capture_actor_settings");
    ASSERT_NE(settings, nullptr);
    ASSERT_FALSE(settings->DrawList->VtxBuffer.empty());
    // The window's background is the first thing its draw list holds.
    const unsigned alpha = (settings->DrawList->VtxBuffer[0].col >> IM_COL32_A_SHIFT) & 0xFFu;
    const float wanted = ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w;
    EXPECT_EQ(alpha, static_cast<unsigned>(IM_F32_TO_INT8_SAT(wanted))) << "see-through";
  }

  // Capture of two actors with long names that begin alike while config.json cannot be
  // written, then the settings of the second, opened from its gear.
  void CaptureLongActorsScene() {
    actor_names_ = {kLongActorNames[0], kLongActorNames[1]};
    SetUpStudio();
    ShowWorkspace(gui_.capture_workspace());
    controllers_.project->ReportCommandFailure(CommandArea::kProjectConfig,
                                               kDeepFolder + "/config.json",
                                               "Error saving app config: cannot write " +
                                                   kDeepFolder +
                                                   "/config.json: No space left on device");
    ASSERT_TRUE(FramesUntil([&] { return Shows("Error saving app config"); }))
        << driver_->DrawnText();
    Check("a config.json save error above two long-named actors");
    ExpectRowsInView("###capture.actors", "##capture_actors", kIconGear, 2);

    ASSERT_TRUE(OpenLastActorSettings()) << driver_->DrawnText();
    Check("the settings of a long-named actor");
    ExpectTitleTooltip("###capture_actor_settings",
                       std::string("Settings of ") + kLongActorNames[1],
                       "a long settings title's tooltip");
  }

  // The task list of two actors' tasks on a long take, their titles shortened: the actor's
  // number that tells them apart stays in view.
  void TaskListTwoActorsScene() {
    SetUpStudio();
    OpenTaskList(dir_ / kProjectName / "takes" / kLongTakeName,
                 {{TakeTask::Kind::Process, TaskEntry::Status::Running, 1},
                  {TakeTask::Kind::Retarget, TaskEntry::Status::Queued, 0},
                  {TakeTask::Kind::Retarget, TaskEntry::Status::Queued, 1},
                  {TakeTask::Kind::Process, TaskEntry::Status::Done, 0},
                  {TakeTask::Kind::Process, TaskEntry::Status::Done, 1}});
    Check("the task list of two actors' tasks on a long take");
    // Each row of the second actor shows its number.
    const std::string drawn = driver_->DrawnText();
    std::size_t numbered = 0;
    for (std::size_t at = drawn.find(" #2"); at != std::string::npos;
         at = drawn.find(" #2", at + 1)) {
      ++numbered;
    }
    EXPECT_GE(numbered, 3u) << drawn;
  }

 protected:
  void Frame() { driver_->Frame(); }
  bool FramesUntil(const std::function<bool()>& done, int max_frames = 600) {
    return driver_->FramesUntil(done, max_frames);
  }
  bool Shows(const std::string& text) const { return driver_->Shows(text); }
  // The last frame's tooltip shows `text`, wrapped or not.
  bool TooltipShows(const std::string& text) const {
    return finder_->TooltipText().find(text) != std::string::npos;
  }

  // `workspace` shown with every window open, as the Window menu opens them.
  void ShowWorkspace(Workspace* workspace) {
    for (const std::shared_ptr<UiWindow>& window : workspace->windows) window->SetOpen(true);
    gui_.RequestWorkspace(workspace);
    ASSERT_TRUE(FramesUntil([&] {
      return gui_.active_workspace() == workspace && gui_.mode_switch().target() == nullptr;
    }));
  }

  // A full studio, every name as long as it can be: `cameras` cameras placed and calibrated,
  // two actors captured with a character, a take of both, a running task, the project's folder.
  void SetUpStudio(int cameras = 4) {
    ProjectController& project = *controllers_.project;
    ProjectControllerTesting::SetProjectPath(project, dir_ / kProjectName);
    SetCameras(cameras);

    ProjectController::ActorProfiles profiles;
    AppConfig config;
    for (const std::string& name : actor_names_) {
      ActorProfile profile;
      profile.id = "a" + std::to_string(profiles.size() + 1);
      profile.name = name;
      profile.schema_version = "1";
      profile.height_m = 1.75f;
      CaptureActor actor;
      actor.actor_id = profile.id;
      actor.character = "hero";
      config.ui_config.capture_actors.push_back(actor);
      profiles.push_back(std::make_shared<const ActorProfile>(profile));
    }
    ProjectControllerTesting::SetActorProfiles(project, profiles);
    CharacterEntry hero;
    hero.info = CharacterInfo{"hero", kCharacterName, "hero"};
    hero.usable = true;
    ProjectCharacters characters;
    characters.characters = {hero};
    ProjectControllerTesting::SetCharacters(project, characters);
    ProjectControllerTesting::SetAppConfig(project, config);

    const std::filesystem::path folder = dir_ / kProjectName / "takes" / kTakeName;
    TakeInfo take;
    take.name = kTakeName;
    take.path = folder;
    take.complete = true;
    take.duration_s = 83.4;
    take.has_keypoints2d = true;
    take.actors.clear();
    for (const std::string& name : actor_names_) {
      TakeActorEntry actor =
          testing::ListedActor(folder, take.actors.size(), name, "hero", {"hero"});
      actor.has_performance = true;
      take.actors.push_back(std::move(actor));
    }
    ProjectControllerTesting::SetTakes(project, {take});

    TaskEntry running;
    running.id = 3;
    running.task.kind = TakeTask::Kind::Retarget;
    running.task.take = folder;
    running.task.character = kCharacterName;
    running.status = TaskEntry::Status::Running;
    running.stage = "solving";
    running.progress = 0.42f;
    TaskQueueState state;
    state.entries.push_back(running);
    TaskQueueTesting::SetState(*controllers_.tasks, state);
  }

  // The synthetic studio's first `count` calibrated cameras, under long names and device ids.
  void SetCameras(int count) {
    std::vector<testing::StudioCamera> studio = testing::StudioCameras(std::min(count, 4));
    // Past the studio's four, ceiling mounts over the middle of either side of the room.
    for (int i = 4; i < count; ++i) {
      const double y_m = i % 2 == 0 ? -3.0 : 3.0;
      studio.push_back(testing::StudioCamera::LookAt("cam" + std::to_string(i),
                                                     Eigen::Vector3d(0.0, y_m, 2.6),
                                                     Eigen::Vector3d(0.0, 0.0, 1.0),
                                                     70.0,
                                                     Eigen::Vector2d(640.0, 360.0)));
    }
    std::vector<CameraData> cameras = testing::ToCameraData(studio);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      cameras[i].id_path = kDeviceIds[i];
      cameras[i].name = kCameraNames[i];
    }
    ProjectControllerTesting::SetCameras(*controllers_.project, cameras);
  }

  // The centre of the last of `items` that lies in the window `name`; none when none does.
  static std::optional<ImVec2> LastCentreIn(const char* name,
                                            const std::vector<ItemLog::Item>& items) {
    std::optional<ImVec2> found;
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (window == nullptr) return found;
    for (const ItemLog::Item& item : items) {
      if (window->Rect().Contains(item.rect.GetCenter())) found = item.rect.GetCenter();
    }
    return found;
  }

  // The pointer over the last of the last frame's items whose whole label is `label`.
  void HoverLast(const std::string& label) {
    const std::vector<ItemLog::Item> found = driver_->Items().FindLabelled(label);
    ASSERT_FALSE(found.empty()) << label;
    driver_->MoveTo(found.back().rect.GetCenter());
  }

  // The Post Process workspace shown with the character "hero"'s result of the take in `folder`
  // opened in the Library, as a finished task's "Show" opens it.
  void ShowInLibrary(const std::filesystem::path& folder) {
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
  }

  // A long composition listed as the project's last: a camera with a long name over a box, a
  // minute long.
  void ListLongComposition() {
    Entity camera = testing::MakeEntity("e1");
    camera.name = kShotCameraName;
    camera.camera = CameraComponent();
    camera.transform.t = Eigen::Vector3d(0.0, -5.0, 1.0);
    CompositionDocument document =
        testing::MakeComposition({camera, testing::MakeBox("e2", Eigen::Vector3d::Zero())});
    document.name = kCompositionName;
    document.range_end = 60.0;
    document.active_camera = "e1";
    testing::ListAsLastComposition(*controllers_.project, std::move(document));
  }

  // The first delete (or remove) button of the window `name` pressed: its question checked,
  // then answered Cancel.
  void AskToDeleteFirst(const char* name, const std::string& what) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    ASSERT_NE(window, nullptr) << name;
    std::optional<ImVec2> trash;
    for (const ItemLog::Item& item : driver_->Items().Items()) {
      if (item.label.rfind(kIconTrashCan.utf8, 0) == 0 &&
          window->Rect().Contains(item.rect.GetCenter())) {
        // Its centre: at the right edge a scrolling list lays its overlay scrollbar, and a
        // window at the display's edge has the dock's splitter, where a press resizes instead.
        trash = item.rect.GetCenter();
        break;
      }
    }
    ASSERT_TRUE(trash.has_value()) << "no delete button in " << name;
    ClickAt(*trash);
    ASSERT_TRUE(FramesUntil([&] { return driver_->Items().Find("Cancel") != nullptr; }, 20))
        << what << "\n"
        << driver_->DrawnText();
    Check(what);
    ASSERT_TRUE(driver_->Click("Cancel"));
  }

  // The title bar of the window `name` hovered: the whole `title` shows as its tooltip, and
  // nothing is drawn cut.
  void ExpectTitleTooltip(const char* name, const std::string& title, const std::string& what) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    ASSERT_NE(window, nullptr) << name;
    const ImRect bar = window->TitleBarRect();
    driver_->MoveTo(ImVec2(bar.Min.x + 0.3f * bar.GetWidth(), bar.GetCenter().y));
    EXPECT_TRUE(FramesUntil([&] { return TooltipShows(title); }, 20)) << finder_->TooltipText();
    Check(what);
  }

  // Nothing drawn cut in the last frame, once windows that size themselves to their content
  // have done so.
  void Check(const std::string& what) {
    Frame();
    Frame();
    for (const CutText& cut : cut_) ADD_FAILURE() << what << ": " << ::testing::PrintToString(cut);
  }

  // --- The pointer.
  // Clicks the last actor's gear in the capture Actors window once it is drawn; true once its
  // settings show.
  bool OpenLastActorSettings() {
    std::optional<ImVec2> gear;
    if (!FramesUntil([&] {
          gear = LastCentreIn("###capture.actors", driver_->Items().FindAll(kIconGear.utf8));
          return gear.has_value();
        })) {
      return false;
    }
    ClickAt(*gear);
    return FramesUntil([&] { return Shows("Posture correction"); }, 20);
  }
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

  // A task of the task list OpenTaskList opens: its kind, state and actor.
  struct ListedTask {
    TakeTask::Kind kind;
    TaskEntry::Status status;
    std::uint64_t actor = 0;
  };

  // The task list opened from the status bar with `tasks` on the take in `take`, onto the long
  // character; a failed one's message names a deep file.
  void OpenTaskList(const std::filesystem::path& take, const std::vector<ListedTask>& tasks) {
    TaskQueueState state;
    for (const ListedTask& task : tasks) {
      TaskEntry entry;
      entry.id = state.entries.size() + 1;
      entry.task.kind = task.kind;
      entry.task.take = take;
      entry.task.options.actor = task.actor;
      entry.task.character = kCharacterName;
      entry.status = task.status;
      entry.stage = "solving";
      entry.progress = 0.42f;
      if (task.status == TaskEntry::Status::Failed) {
        entry.message = "cannot read " + kDeepFolder + "/offline/keypoints2d.bin: truncated";
      }
      state.entries.push_back(entry);
    }
    TaskQueueTesting::SetState(*controllers_.tasks, state);
    ShowWorkspace(gui_.capture_workspace());
    ASSERT_TRUE(FramesUntil([&] { return ItemEndingWith("##tasks") != nullptr; }));
    ClickAt(ItemEndingWith("##tasks")->rect.GetCenter());
    ASSERT_TRUE(FramesUntil([&] { return driver_->Items().Find("Clear finished") != nullptr; }, 20))
        << driver_->DrawnText();
  }

  // The `count` buttons `icon` of the window `name`, one a row of its list (a child whose name
  // holds `list`, which scrolls): each within the list's width, and at least `in_view` of them
  // (all when not given) wholly in view.
  void ExpectRowsInView(const char* name,
                        const char* list,
                        const Icon& icon,
                        std::size_t count,
                        std::optional<std::size_t> in_view = std::nullopt) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    ASSERT_NE(window, nullptr) << name;
    const ImGuiWindow* rows = nullptr;
    for (const ImGuiWindow* child : window->DC.ChildWindows) {
      if (std::string(child->Name).find(list) != std::string::npos) rows = child;
    }
    ASSERT_NE(rows, nullptr) << list;
    std::vector<ItemLog::Item> buttons;
    for (const ItemLog::Item& item : driver_->Items().FindAll(icon.utf8)) {
      if (window->Rect().Contains(item.rect.GetCenter())) buttons.push_back(item);
    }
    ASSERT_EQ(buttons.size(), count) << driver_->DrawnText();
    const ImRect& shown = rows->InnerClipRect;
    std::size_t wholly = 0;
    for (const ItemLog::Item& button : buttons) {
      EXPECT_TRUE(button.rect.Min.x >= shown.Min.x && button.rect.Max.x <= shown.Max.x)
          << "a row's button at x " << button.rect.Min.x << " to " << button.rect.Max.x
          << ", the list shows x " << shown.Min.x << " to " << shown.Max.x;
      if (shown.Contains(button.rect)) ++wholly;
    }
    EXPECT_GE(wholly, in_view.value_or(count))
        << "rows in view; the list shows y " << shown.Min.y << " to " << shown.Max.y;
  }

  std::unique_ptr<testing::GuiAppDriver> driver_;
  std::unique_ptr<CutTextFinder> finder_;
  std::vector<CutText> cut_;
  // The actors SetUpStudio measures and captures.
  std::vector<std::string> actor_names_ = {kActorNames[0], kActorNames[1]};
};

TEST_P(TextFitTest, NoTextIsCutAtTheDefaultLayout) { (this->*GetParam().scene)(); }

INSTANTIATE_TEST_SUITE_P(
    Workspaces,
    TextFitTest,
    ::testing::Values(SceneCase{"Calibration", &TextFitTest::CalibrationScene},
                      SceneCase{"Actor", &TextFitTest::ActorScene},
                      SceneCase{"Capture", &TextFitTest::CaptureScene},
                      SceneCase{"CaptureStudio", &TextFitTest::CaptureStudioScene},
                      SceneCase{"Shell", &TextFitTest::ShellScene},
                      SceneCase{"PostProcess", &TextFitTest::PostProcessScene},
                      SceneCase{"LibraryDelete", &TextFitTest::LibraryDeleteScene},
                      SceneCase{"RigBones", &TextFitTest::RigBonesScene},
                      SceneCase{"Compose", &TextFitTest::ComposeScene},
                      SceneCase{"ComposeRender", &TextFitTest::ComposeRenderScene},
                      SceneCase{"ComposeDeletes", &TextFitTest::ComposeDeletesScene},
                      SceneCase{"TaskList", &TextFitTest::TaskListScene},
                      SceneCase{"SixCameras", &TextFitTest::SixCamerasScene},
                      SceneCase{"CamerasSaveFailure", &TextFitTest::CamerasSaveFailureScene},
                      SceneCase{"CharacterTooltip", &TextFitTest::CharacterTooltipScene},
                      SceneCase{"GearPopup", &TextFitTest::GearPopupScene},
                      SceneCase{"CaptureError", &TextFitTest::CaptureErrorScene},
                      SceneCase{"StatusBarActors", &TextFitTest::StatusBarActorsScene},
                      SceneCase{"LongActorNames", &TextFitTest::LongActorNamesScene},
                      SceneCase{"CaptureLongActors", &TextFitTest::CaptureLongActorsScene},
                      SceneCase{"TaskListTwoActors", &TextFitTest::TaskListTwoActorsScene},
                      SceneCase{"SettingsWhileAProjectOpens",
                                &TextFitTest::SettingsWhileAProjectOpensScene}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
