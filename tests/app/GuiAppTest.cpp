#include "PrivateXServer.h"
#include "app/AppControllers.h"
#include "app/GuiApp.h"
#include "app/GuiAppFixture.h"
#include "app/GuiAppInput.h"
#include "app/GuiAppTesting.h"
#include "app/XWindowTitle.h"
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/ImGuiHooks.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/UiWindow.h"
#include "compose/document/CompositionFile.h"
#include "compose/editing/ComposeSession.h"
#include "core/Paths.h"
#include "core/SaveRetry.h"
#include "support/ActorProfileControllerTesting.h"
#include "support/CaptureFrameBuilder.h"
#include "support/CaseLabel.h"
#include "support/HeldTicks.h"
#include "support/LogCapture.h"
#include "support/MocapControllerTesting.h"
#include "support/PlaybackResults.h"
#include "support/ProjectControllerTesting.h"
#include "support/SetUpNeeds.h"
#include "support/StandInZenity.h"
#include "support/SyntheticStudio.h"
#include "support/TaskQueueTesting.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"
#include "support/UnansweredFolder.h"
#include "support/WaitFor.h"
#include "support/WriteFault.h"
#include "takes/TakeEdits.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/MeasureActorWindow.h"
#include "ui/postprocess/LibraryWindow.h"
#include "ui/postprocess/SequencerWindow.h"
#include "video/ComposeVideo.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

using testing::AppControllers;
using testing::ItemLog;
using testing::TempDir;

// A camera with a lens and a place in the room, unless one of them is spoilt.
CameraData Camera(double focal = 800.0, double x = 1.5) {
  CameraData camera;
  camera.intrinsics.K = (cv::Mat_<double>(3, 3) << focal, 0, 320, 0, focal, 180, 0, 0, 1);
  camera.extrinsics.t = (cv::Mat_<double>(3, 1) << x, 0.0, 0.0);
  return camera;
}

std::shared_ptr<ActorProfile> Profile(std::string id) {
  auto profile = std::make_shared<ActorProfile>();
  profile->id = std::move(id);
  profile->name = "Ann";
  return profile;
}

// The name of each project command, for comparing what was posted.
std::string CommandName(const ProjectCommand& command) {
  if (std::holds_alternative<ProjectAddActorProfileCommand>(command)) return "AddActorProfile";
  if (const auto* add = std::get_if<ProjectAddCaptureActorCommand>(&command)) {
    return "AddCaptureActor " + add->actor_id;
  }
  if (const auto* language = std::get_if<ProjectSetUiLanguageCommand>(&command)) {
    return "SetUiLanguage " + language->language;
  }
  if (const auto* theme = std::get_if<ProjectSetUiThemeCommand>(&command)) {
    return "SetUiTheme " + theme->theme;
  }
  return "other";
}

std::vector<std::string> DrainProject(ProjectController& project) {
  std::vector<std::string> names;
  for (const ProjectCommand& command : project.DrainForTest())
    names.push_back(CommandName(command));
  return names;
}

// The ImGui window of a dockable window, found by its id.
ImGuiWindow* FindUiWindow(const std::string& id) {
  return ImGui::FindWindowByName(("###" + id).c_str());
}

// Whether the window was begun in the frame just drawn.
bool DrawnLastFrame(const std::string& id) {
  const ImGuiWindow* window = FindUiWindow(id);
  return window != nullptr && window->LastFrameActive == ImGui::GetFrameCount();
}

template <typename T>
T* FindWindow(Workspace* workspace, const std::string& id) {
  for (const auto& window : workspace->windows) {
    if (window->Id() == id) return dynamic_cast<T*>(window.get());
  }
  return nullptr;
}

// The GUI application on real controllers over a temporary project, under Xvfb. ImGui keeps no
// settings file, so every test starts from the default layouts.
class GuiAppTest : public testing::GuiAppFixture {
 protected:
  // One frame, and the text it drew as ImGui logs it.
  std::string RunFrameText() {
    gui_.BeginFrame();
    ImGui::LogToBuffer();
    gui_.Frame();
    const std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    gui_.EndFrame();
    return text;
  }
  // Shows the composition workspace, waits until its mode runs, and returns its editing session.
  ComposeSession& ShowCompose() {
    gui_.RequestWorkspace(gui_.compose_workspace());
    EXPECT_TRUE(RunFramesUntil([&] {
      return gui_.active_workspace() == gui_.compose_workspace() &&
             gui_.mode_switch().target() == nullptr;
    }));
    return *GuiAppTesting::Video(gui_)->session();
  }
  // Project > Exit while work is pending: the window stays open and the question shows; the
  // text of the frame that draws it.
  std::string ExitAsks() {
    gui_.RequestQuit();
    RunFrame();
    const std::string shown = RunFrameText();
    EXPECT_FALSE(gui_.ShouldClose());
    EXPECT_TRUE(DrawnLastFrame("exit_with_work"));
    return shown;
  }
  // The top-centre pixel of a Scene window's last image (the sky under the default view).
  std::array<int, 3> TopPixel(const SceneWindow& scene) {
    const OffscreenTarget& target = scene.target();
    const std::vector<std::uint8_t> pixels = target.ReadRgb();
    // A few rows below the top edge.
    const std::size_t width = static_cast<std::size_t>(target.width());
    const std::size_t at = (3 * width + width / 2) * 3;
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
  }
};

// Each controller and the task queue is needed: a missing one is refused before any window
// opens, instead of being reached on the first frame.
TEST_F(GuiAppTest, AMissingControllerIsRefusedBeforeTheWindowOpens) {
  for (int missing = 0; missing < 6; ++missing) {
    SCOPED_TRACE(missing);
    const auto given = [missing](int k, auto* controller) {
      return k == missing ? nullptr : controller;
    };
    GuiApp gui;
    try {
      gui.Init(given(0, controllers_.project.get()),
               given(1, controllers_.mocap.get()),
               given(2, controllers_.post_process.get()),
               given(3, controllers_.actor_profile.get()),
               given(4, controllers_.composition.get()),
               given(5, controllers_.tasks.get()));
      ADD_FAILURE() << "no exception";
      gui.Shutdown();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "the gui needs every controller and the task queue");
    }
  }
}

TEST_F(GuiAppTest, WindowOpensInTheThemeWithTheFontsAndDrawsFrames) {
  Open();
  // The window opens in the dark theme with the UI font, Regular first.
  EXPECT_EQ(CurrentTheme(), 0);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, kDarkPalette.window.x);
  ImFont* regular = FontSet::Instance().Font(FontWeight::Regular);
  ASSERT_NE(regular, nullptr);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], regular);
  EXPECT_NE(FontSet::Instance().Font(FontWeight::Bold), nullptr);
  // The dark palette's accent marks the selected camera and the twist mesh from the start.
  EXPECT_FLOAT_EQ(gui_.scene_renderer().colours.selected_camera[0], kDarkPalette.accent.x);
  EXPECT_FLOAT_EQ(gui_.scene_renderer().colours.twist_mesh[2], kDarkPalette.accent.z);
  for (int frame = 0; frame < 3; ++frame) RunFrame();
  EXPECT_FALSE(gui_.ShouldClose());

  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(gui_.Window(), &width, &height);
  ASSERT_GT(width, 0);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
  // Mesa keeps the back buffer of the last frame after the swap, so it can be read here.
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  std::set<unsigned> colours;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    colours.insert(pixels[i] | pixels[i + 1] << 8 | pixels[i + 2] << 16);
  }
  EXPECT_GT(colours.size(), 10u);
  gui_.Shutdown();
  open_ = false;
  EXPECT_EQ(gui_.Window(), nullptr);
}

struct StartCase {
  std::string label = {};
  std::vector<CameraData> cameras = {};
  bool with_actor = false;
  std::string workspace = {};
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.label; }

const StartCase kStartCases[] = {
    {.label = "NoCamera", .workspace = "calibration"},
    {.label = "OneCalibratedCamera", .cameras = {Camera()}, .workspace = "calibration"},
    {.label = "TwoCalibratedCamerasAndNoActor",
     .cameras = {Camera(), Camera(800.0, -1.5)},
     .workspace = "actor"},
    {.label = "TwoCalibratedCamerasAndAnActor",
     .cameras = {Camera(), Camera(800.0, -1.5)},
     .with_actor = true,
     .workspace = "capture"},
    {.label = "AZeroFocalLength",
     .cameras = {Camera(), Camera(0.0)},
     .with_actor = true,
     .workspace = "calibration"},
    {.label = "AZeroTranslation",
     .cameras = {Camera(), Camera(800.0, 0.0)},
     .with_actor = true,
     .workspace = "calibration"},
    {.label = "ALensWithoutIntrinsics",
     .cameras = {Camera(),
                 [] {
                   CameraData camera = Camera();
                   camera.intrinsics.K = cv::Mat();
                   return camera;
                 }()},
     .workspace = "calibration"},
};

class StartWorkspaceTest : public GuiAppTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartWorkspaceTest, OpensOnTheWorkspaceTheProjectCallsForAndStartsItsMode) {
  const StartCase& c = GetParam();
  ProjectControllerTesting::SetCameras(*controllers_.project, c.cameras);
  if (c.with_actor)
    ProjectControllerTesting::SetActorProfiles(*controllers_.project, {Profile("a1")});
  Open();
  ASSERT_NE(gui_.active_workspace(), nullptr);
  EXPECT_EQ(gui_.active_workspace()->key, c.workspace);
  EXPECT_EQ(gui_.ChooseStartWorkspace(), gui_.active_workspace());
  // Calibration and capture run the capture thread from the start; the actor workspace runs
  // none until a measurement begins.
  EXPECT_EQ(controllers_.mocap->IsStopped(), c.workspace == "actor");
  EXPECT_TRUE(controllers_.actor_profile->IsStopped());
  EXPECT_TRUE(controllers_.post_process->IsStopped());
  EXPECT_TRUE(controllers_.composition->IsStopped());
}

INSTANTIATE_TEST_SUITE_P(Projects,
                         StartWorkspaceTest,
                         ::testing::ValuesIn(kStartCases),
                         testing::CaseLabel());

// With a camera selected, the lens panel's Start capture is in view in the Cameras window of the
// calibration workspace's default layout on a 1280 x 800 display, however many cameras are
// listed above it.
struct LensStartCase {
  std::string label;
  int cameras = 1;
};

void PrintTo(const LensStartCase& c, std::ostream* os) { *os << c.label; }

class LensStartInViewTest : public GuiAppTest,
                            public ::testing::WithParamInterface<LensStartCase> {};

TEST_P(LensStartInViewTest, TheLensStartCaptureIsInView) {
  std::vector<CameraData> cameras;
  for (int i = 0; i < GetParam().cameras; ++i) {
    CameraData& camera = cameras.emplace_back();
    camera.id_path = "usb/cam" + std::to_string(i);
    camera.name = "Camera " + std::to_string(i + 1);
  }
  ProjectControllerTesting::SetCameras(*controllers_.project, cameras);
  Open();
  ASSERT_EQ(gui_.active_workspace(), gui_.calibration_workspace());
  ItemLog items;
  for (int frame = 0; frame < 4; ++frame) {
    RunFrame();
    items.EndFrame();
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ASSERT_EQ(viewport->Size.x, 1280.0f);
  ASSERT_EQ(viewport->Size.y, 800.0f);
  const ImGuiWindow* window = FindUiWindow("calibration.cameras");
  ASSERT_NE(window, nullptr);
  const ItemLog::Item* start = items.Find(IconLabel(kIconPlay, "Start capture"));
  ASSERT_NE(start, nullptr) << RunFrameText();
  EXPECT_TRUE(window->InnerClipRect.Contains(start->rect))
      << "Start capture at y " << start->rect.Min.y << " to " << start->rect.Max.y
      << ", the Cameras window shows y " << window->InnerClipRect.Min.y << " to "
      << window->InnerClipRect.Max.y;
}

INSTANTIATE_TEST_SUITE_P(Cameras,
                         LensStartInViewTest,
                         ::testing::Values(LensStartCase{"OneCamera", 1},
                                           LensStartCase{"FourCameras", 4},
                                           LensStartCase{"SixCameras", 6}),
                         testing::CaseLabel());

TEST_F(GuiAppTest, TitleFollowsTheOpenProjectAndAnotherProjectClosesThePlayer) {
  Open();
  RunFrame();
  EXPECT_EQ(testing::XWindowTitle(gui_.Window()), "project - Quorvel");
  // The first frame closes nothing.
  EXPECT_TRUE(controllers_.post_process->DrainForTest().empty());
  RunFrame();

  controllers_.project->Start();
  const std::filesystem::path other = dir_ / "other";
  controllers_.project->Post(ProjectOpenCommand{other.string()});
  const bool opened = RunFramesUntil([&] { return gui_.title_project_path() == other.string(); });
  controllers_.project->Stop();
  ASSERT_TRUE(opened) << gui_.title_project_path();
  for (int frame = 0; frame < 3; ++frame) RunFrame();
  EXPECT_EQ(testing::XWindowTitle(gui_.Window()), "other - Quorvel");
  const std::vector<PostProcessCommand> posted = controllers_.post_process->DrainForTest();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PostProcessCloseCommand>(posted[0]));
}

struct LanguageCase {
  std::string label = {};
  // Put in force before the pending one (empty: none).
  std::string before = {};
  std::string pending = {};
  std::string in_force = {};
  std::vector<std::string> posted = {};
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.label; }

const LanguageCase kLanguageCases[] = {
    {.label = "AReadableLanguageIsSaved",
     .pending = "de",
     .in_force = "de",
     .posted = {"SetUiLanguage de"}},
    {.label = "AMissingLanguageLeavesEnglishAndSavesNothing",
     .pending = "zz",
     .in_force = "en",
     .posted = {}},
    {.label = "AFailureAfterAnotherLanguageFallsBackToEnglish",
     .before = "de",
     .pending = "zz",
     .in_force = "en",
     .posted = {}},
    {.label = "APathIsNotALanguage", .pending = "../de", .in_force = "en", .posted = {}},
};

class PendingLanguageTest : public GuiAppTest, public ::testing::WithParamInterface<LanguageCase> {
 protected:
  void TearDown() override {
    GuiAppTest::TearDown();
    SetLanguageFolder(ResolveResourcePath("assets/lang"));
  }

  TempDir languages_;
};

TEST_P(PendingLanguageTest, TakesEffectAtTheNextFrameAndIsSavedOnlyWhenItLoads) {
  const LanguageCase& c = GetParam();
  testing::WriteFile(languages_ / "de.json", R"({"@language": "Deutsch", "Project": "Projekt"})");
  SetLanguageFolder(languages_.path());
  Open();
  if (!c.before.empty()) {
    ASSERT_TRUE(LoadLanguage(c.before));
  }
  RunFrame();
  EXPECT_TRUE(DrainProject(*controllers_.project).empty());
  gui_.SetPendingLanguage(c.pending);
  RunFrame();
  EXPECT_EQ(CurrentLanguage(), c.in_force);
  EXPECT_EQ(DrainProject(*controllers_.project), c.posted);
  // Applied once: the next frame posts nothing more.
  RunFrame();
  EXPECT_TRUE(DrainProject(*controllers_.project).empty());
}

INSTANTIATE_TEST_SUITE_P(Languages,
                         PendingLanguageTest,
                         ::testing::ValuesIn(kLanguageCases),
                         testing::CaseLabel());

TEST_F(GuiAppTest, APendingThemeIsSavedAndRecoloursTheSkyInItsOwnFrame) {
  Open();
  auto* scene = FindWindow<SceneWindow>(gui_.active_workspace(), "calibration.scene");
  ASSERT_NE(scene, nullptr);
  RunFrame();
  const std::array<int, 3> dark = TopPixel(*scene);

  gui_.SetPendingTheme(1);
  RunFrame();
  EXPECT_EQ(CurrentTheme(), 1);
  EXPECT_EQ(DrainProject(*controllers_.project), std::vector<std::string>{"SetUiTheme light"});
  const std::array<int, 3> light = TopPixel(*scene);
  // The sky lies between the palette's zenith and horizon colours.
  for (int channel = 0; channel < 3; ++channel) {
    const float sky = (&kLightPalette.scene_sky.x)[channel] * 255.0f;
    const float horizon = (&kLightPalette.scene_horizon.x)[channel] * 255.0f;
    EXPECT_GE(light[channel], sky - 2.0f) << channel;
    EXPECT_LE(light[channel], horizon + 2.0f) << channel;
    EXPECT_LT(dark[channel], sky - 60.0f) << channel;
  }

  gui_.SetPendingTheme(0);
  RunFrame();
  EXPECT_EQ(CurrentTheme(), 0);
  EXPECT_EQ(DrainProject(*controllers_.project), std::vector<std::string>{"SetUiTheme dark"});
  EXPECT_EQ(TopPixel(*scene), dark);
}

// Two calibrated cameras and nobody measured: the actor workspace, whose mode runs no thread, so
// the made-up recording states are not replaced by the capture controller's own.
TEST_F(GuiAppTest, TheTaskQueueFollowsTheOpenTakeAndTheSettings) {
  ProjectControllerTesting::SetCameras(*controllers_.project, {Camera(), Camera(800.0, -1.5)});
  Open();
  ASSERT_EQ(gui_.active_workspace(), gui_.actor_workspace());
  // The settings ask for the pause; the frame hands it over whatever the queue held.
  controllers_.tasks->SetPauseWhileRecording(false);
  RecordingState waiting;
  waiting.requested = true;
  waiting.waiting = true;
  MocapControllerTesting::SetRecording(*controllers_.mocap, waiting);
  RunFrame();
  EXPECT_FALSE(controllers_.tasks->State()->recording);
  EXPECT_TRUE(controllers_.tasks->State()->pause_while_recording);

  RecordingState open = waiting;
  open.waiting = false;
  open.recording = true;
  open.take_name = "T003";
  MocapControllerTesting::SetRecording(*controllers_.mocap, open);
  RunFrame();
  EXPECT_TRUE(controllers_.tasks->State()->recording);

  MocapControllerTesting::SetRecording(*controllers_.mocap, RecordingState{});
  RunFrame();
  EXPECT_FALSE(controllers_.tasks->State()->recording);
}

// One window of a workspace as the builder makes it, and as ImGui shows it: its pane is "c"
// (centre), "l", "ll", "r" or "b".
struct WindowSpec {
  std::string id;
  std::string title;
  std::string pane;
  bool open_at_start = true;
  bool own_scrolling = false;
  bool padded = true;
  bool closable = true;
};

struct WorkspaceCase {
  std::string label;
  std::string key;
  std::string title;
  std::string mode;
  std::vector<WindowSpec> windows;
  // The layout's signature: its panes and sizes, which key ImGui's memory of the layout.
  std::string signature;
};

void PrintTo(const WorkspaceCase& c, std::ostream* os) { *os << c.label; }

WindowSpec Scene(const std::string& key) {
  return {key + ".scene", "Scene", "c", true, true, false, false};
}

WindowSpec CameraView(const std::string& key, bool open) {
  return {key + ".camera_view", "Camera View", "r", open, true};
}

const WorkspaceCase kWorkspaceCases[] = {
    {"Calibration",
     "calibration",
     "Calibration",
     "Mocap",
     {Scene("calibration"),
      CameraView("calibration", true),
      {"calibration.cameras", "Cameras", "l"},
      {"calibration.floor_origin", "Floor & Origin", "ll"}},
     "c:calibration.scene;l:calibration.cameras,;ll:calibration.floor_origin,;"
     "r:calibration.camera_view,;b:;sizes:320.000000,0.400000,0.500000,2"},
    {"Actor",
     "actor",
     "Actor",
     "Actor Profile",
     {Scene("actor"),
      CameraView("actor", false),
      {"actor.actors", "Actors", "l"},
      {"actor.measure", "Measure Actor", "ll"}},
     "c:actor.scene;l:actor.actors,;ll:actor.measure,;r:actor.camera_view,;b:;"
     "sizes:320.000000,0.650000,0.400000,2"},
    {"Capture",
     "capture",
     "Capture",
     "Mocap",
     {Scene("capture"),
      CameraView("capture", false),
      {"capture.session", "Session", "l", true, true},
      {"capture.actors", "Actors", "ll"},
      {"capture.transport", "Transport", "b"}},
     "c:capture.scene;l:capture.session,;ll:capture.actors,;r:capture.camera_view,;"
     "b:capture.transport,;sizes:320.000000,0.200000,0.400000,2;bottom:under_right"},
    {"PostProcess",
     "post_process",
     "Post Process",
     "Post Process",
     {Scene("post_process"),
      {"post_process.library", "Library", "l", true, true},
      {"post_process.timeline", "Sequencer", "b"}},
     "c:post_process.scene;l:post_process.library,;ll:;r:;b:post_process.timeline,;"
     "sizes:320.000000,0.400000,0.500000,10"},
    {"Compose",
     "compose",
     "Composition",
     "Composition",
     {Scene("compose"),
      {"compose.outliner", "Outliner", "l"},
      {"compose.sources", "Sources", "ll"},
      {"compose.place", "Place", "ll"},
      {"compose.inspector", "Inspector", "r"},
      {"compose.timeline", "Timeline", "b"}},
     "c:compose.scene;l:compose.outliner,;ll:compose.sources,compose.place,;"
     "r:compose.inspector,;b:compose.timeline,;sizes:320.000000,0.500000,0.260000,9"},
};

class WorkspaceWindowsTest : public GuiAppTest,
                             public ::testing::WithParamInterface<WorkspaceCase> {
 protected:
  Workspace* Find(const std::string& key) {
    for (Workspace* workspace : {gui_.calibration_workspace(),
                                 gui_.actor_workspace(),
                                 gui_.capture_workspace(),
                                 gui_.post_process_workspace(),
                                 gui_.compose_workspace()}) {
      if (workspace != nullptr && workspace->key == key) return workspace;
    }
    return nullptr;
  }
};

TEST_P(WorkspaceWindowsTest, HoldsItsWindowsInOrderWithTheirPropertiesAndShowsThem) {
  const WorkspaceCase& c = GetParam();
  Open();
  Workspace* workspace = Find(c.key);
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(workspace->title, c.title);
  ASSERT_NE(workspace->mode, nullptr);
  EXPECT_STREQ(workspace->mode->Name(), c.mode.c_str());
  EXPECT_EQ(LayoutSignature(workspace->layout), c.signature);
  ASSERT_EQ(workspace->windows.size(), c.windows.size());
  for (std::size_t i = 0; i < c.windows.size(); ++i) {
    SCOPED_TRACE(c.windows[i].id);
    EXPECT_EQ(workspace->windows[i]->Id(), c.windows[i].id);
    EXPECT_EQ(workspace->windows[i]->Title(), c.windows[i].title);
    EXPECT_EQ(workspace->windows[i]->IsOpen(), c.windows[i].open_at_start);
    workspace->windows[i]->SetOpen(true);
  }

  gui_.RequestWorkspace(workspace);
  RunFrame();
  RunFrame();
  const ImGuiStyle& style = ImGui::GetStyle();
  std::map<std::string, ImGuiID> pane_nodes;
  std::set<ImGuiID> nodes;
  for (const WindowSpec& spec : c.windows) {
    SCOPED_TRACE(spec.id);
    const ImGuiWindow* window = FindUiWindow(spec.id);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->LastFrameActive, ImGui::GetFrameCount());
    EXPECT_EQ((window->Flags & ImGuiWindowFlags_NoScrollWithMouse) != 0, spec.own_scrolling);
    EXPECT_EQ(window->HasCloseButton, spec.closable);
    EXPECT_EQ(window->WindowPadding.x, spec.padded ? style.WindowPadding.x : 0.0f);
    // Docked by the default layout: the centre window in the central node, the windows of
    // one pane as tabs of one node, each pane a node of its own.
    ASSERT_NE(window->DockNode, nullptr);
    EXPECT_EQ(window->DockNode->IsCentralNode(), spec.pane == "c");
    const auto [pane, added] = pane_nodes.emplace(spec.pane, window->DockNode->ID);
    if (added) {
      EXPECT_TRUE(nodes.insert(window->DockNode->ID).second) << "pane " << spec.pane;
    } else {
      EXPECT_EQ(window->DockNode->ID, pane->second) << "pane " << spec.pane;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Workspaces,
                         WorkspaceWindowsTest,
                         ::testing::ValuesIn(kWorkspaceCases),
                         testing::CaseLabel());

TEST_F(GuiAppTest, SceneWindowsGetTheirWorkspacesSharedObjects) {
  Open();
  auto* calibration = FindWindow<SceneWindow>(gui_.calibration_workspace(), "calibration.scene");
  auto* actor = FindWindow<SceneWindow>(gui_.actor_workspace(), "actor.scene");
  auto* capture = FindWindow<SceneWindow>(gui_.capture_workspace(), "capture.scene");
  ASSERT_TRUE(calibration && actor && capture);
  // Only the calibration view labels and picks cameras; only the actor view marks a joint.
  EXPECT_EQ(calibration->project, controllers_.project.get());
  EXPECT_NE(calibration->camera_selection, nullptr);
  EXPECT_EQ(calibration->joint_marker, nullptr);
  EXPECT_NE(actor->joint_marker, nullptr);
  EXPECT_EQ(actor->camera_selection, nullptr);
  EXPECT_EQ(capture->camera_selection, nullptr);
  EXPECT_EQ(capture->joint_marker, nullptr);
}

// What a callback of the builder does, and what follows in the next frame.
struct CallbackCase {
  std::string label = {};
  // Capture actors the project has before the callback runs.
  std::size_t capture_actors = 0;
  std::function<void(const WorkspaceCallbacks&)> run = {};
  std::vector<std::string> posted = {};
  std::string workspace_after = {};
  std::string focused_take = {};
  // The key of the Library row selected afterwards; empty: nothing selected.
  std::string selected_row = {};
};

void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.label; }

TakeInfo Take(std::string name) {
  TakeInfo take;
  take.name = std::move(name);
  return take;
}

const CallbackCase kCallbackCases[] = {
    {.label = "TheFirstMeasuredActorIsAlsoCaptured",
     .run = [](const WorkspaceCallbacks& c) { c.save_measured_actor(Profile("actor_17")); },
     .posted = {"AddActorProfile", "AddCaptureActor actor_17"},
     .workspace_after = "capture"},
    {.label = "ALaterMeasuredActorIsOnlyAdded",
     .capture_actors = 1,
     .run = [](const WorkspaceCallbacks& c) { c.save_measured_actor(Profile("actor_18")); },
     .posted = {"AddActorProfile"},
     .workspace_after = "capture"},
    {.label = "ANullProfileDoesNothing",
     .run = [](const WorkspaceCallbacks& c) { c.save_measured_actor(nullptr); },
     .posted = {},
     .workspace_after = "capture"},
    {.label = "MeasureANewActorShowsTheActorWorkspace",
     .run = [](const WorkspaceCallbacks& c) { c.measure_new_actor(); },
     .posted = {},
     .workspace_after = "actor"},
    {.label = "OpeningATakeSelectsItInTheLibraryAndShowsPostProcess",
     .run = [](const WorkspaceCallbacks& c) { c.open_take(Take("T007")); },
     .posted = {},
     .workspace_after = "post_process",
     .focused_take = "T007",
     .selected_row = "T007"},
    {.label = "AnOpenedTaskResultBecomesTheLibrarysSelection",
     .run =
         [](const WorkspaceCallbacks& c) {
           TakeTask task;
           task.kind = TakeTask::Kind::Retarget;
           task.take = "/p/takes/T008";
           task.character = "hero";
           task.options.actor = 1;
           c.task_result_opened(task);
         },
     .posted = {},
     .workspace_after = "capture",
     .focused_take = "T008",
     .selected_row = "T008#2#character:hero"},
};

class WorkspaceCallbackTest : public GuiAppTest,
                              public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(WorkspaceCallbackTest, PostsAndSwitchesAsTheWindowsNeed) {
  const CallbackCase& c = GetParam();
  // A calibrated studio with a measured actor: the capture workspace.
  ProjectControllerTesting::SetCameras(*controllers_.project, {Camera(), Camera(800.0, -1.5)});
  ProjectControllerTesting::SetActorProfiles(*controllers_.project, {Profile("a1")});
  AppConfig config = *controllers_.project->app_config();
  CaptureActor captured;
  captured.actor_id = "a1";
  config.ui_config.capture_actors.assign(c.capture_actors, captured);
  ProjectControllerTesting::SetAppConfig(*controllers_.project, config);
  Open();
  ASSERT_EQ(gui_.active_workspace(), gui_.capture_workspace());
  RunFrame();
  EXPECT_TRUE(DrainProject(*controllers_.project).empty());

  c.run(gui_.callbacks());
  EXPECT_EQ(DrainProject(*controllers_.project), c.posted);
  RunFrame();
  EXPECT_EQ(gui_.active_workspace()->key, c.workspace_after);
  auto* library = FindWindow<LibraryWindow>(gui_.post_process_workspace(), "post_process.library");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->FocusedTake(), c.focused_take);
  // The take's row is the selection, alone.
  EXPECT_EQ(library->SelectionSize(), c.selected_row.empty() ? 0 : 1);
  if (!c.selected_row.empty()) {
    EXPECT_TRUE(library->IsRowSelected(RowId(c.selected_row)));
  }
}

INSTANTIATE_TEST_SUITE_P(Callbacks,
                         WorkspaceCallbackTest,
                         ::testing::ValuesIn(kCallbackCases),
                         testing::CaseLabel());

TEST_F(GuiAppTest, TheRequestedWorkspaceDrawsFromTheFrameOfTheRequest) {
  Open();
  ASSERT_EQ(gui_.active_workspace(), gui_.calibration_workspace());
  RunFrame();
  EXPECT_TRUE(DrawnLastFrame("calibration.cameras"));
  EXPECT_FALSE(controllers_.mocap->IsStopped());

  gui_.RequestWorkspace(gui_.post_process_workspace());
  RunFrame();
  EXPECT_TRUE(DrawnLastFrame("post_process.scene"));
  EXPECT_TRUE(DrawnLastFrame("post_process.library"));
  EXPECT_FALSE(DrawnLastFrame("calibration.cameras"));
  EXPECT_FALSE(DrawnLastFrame("calibration.scene"));
  // The capture thread stops over the following frames, and then the player starts.
  ASSERT_TRUE(RunFramesUntil([&] { return gui_.mode_switch().target() == nullptr; }));
  EXPECT_TRUE(controllers_.mocap->IsStopped());
  EXPECT_FALSE(controllers_.post_process->IsStopped());
  EXPECT_EQ(gui_.mode_switch().stopping(), nullptr);
}

// The actor workspace's measuring opens the cameras the capture thread streams from: it waits
// until that thread has stopped, which the mode switch lets happen over a few frames.
TEST_F(GuiAppTest, MeasuringWaitsUntilTheCaptureThreadHasLetTheCamerasGo) {
  Open();
  ASSERT_EQ(gui_.active_workspace(), gui_.calibration_workspace());
  RunFrame();
  auto* measure = FindWindow<MeasureActorWindow>(gui_.actor_workspace(), "actor.measure");
  ASSERT_NE(measure, nullptr);
  EXPECT_NE(FindWindow<CaptureActorsWindow>(gui_.capture_workspace(), "capture.actors"), nullptr);
  ASSERT_FALSE(controllers_.mocap->IsStopped());
  EXPECT_TRUE(measure->CamerasBusy());

  gui_.RequestWorkspace(gui_.actor_workspace());
  RunFrame();
  ASSERT_TRUE(RunFramesUntil([&] { return gui_.mode_switch().target() == nullptr; }));
  EXPECT_TRUE(controllers_.mocap->IsStopped());
  EXPECT_FALSE(measure->CamerasBusy());
}

// Frames of a studio with four cameras and three people, served by the measuring controller
// as while it measures, so that the camera images become textures.
TEST_F(GuiAppTest, ShutdownFreesEveryTextureAndTargetAndJoinsEveryModeBeforeTheWindowGoes) {
  const testing::SyntheticStudio studio =
      testing::StudioBuilder()
          .Cameras(4)
          .Frames(6)
          .AddPerson({.start_m = {-0.7, 0.05}, .end_m = {-0.65, 0.0}})
          .AddPerson({.start_m = {0.7, -0.05}, .end_m = {0.65, 0.0}})
          .AddPerson({.start_m = {0.0, 0.8}, .end_m = {0.05, 0.8}})
          .Build();
  const testing::CaptureFrameBuilder frames(studio);
  ProjectControllerTesting::SetCameras(*controllers_.project, frames.Cameras());
  ActorProfileControllerTesting::SetFrame(*controllers_.actor_profile, frames.Snapshot(5));
  ActorProfileControllerTesting::SetState(*controllers_.actor_profile,
                                          ActorProfileController::kMeasuring);
  Open();
  ASSERT_EQ(gui_.active_workspace(), gui_.actor_workspace());
  gui_.actor_workspace()->windows[1]->SetOpen(true);
  RunFrame();
  // No mode thread runs in the actor workspace.
  const std::size_t threads = testing::ThreadCount();
  gui_.RequestWorkspace(gui_.post_process_workspace());
  RunFrame();
  gui_.RequestWorkspace(gui_.compose_workspace());
  RunFrame();
  ASSERT_TRUE(RunFramesUntil([&] { return gui_.mode_switch().target() == nullptr; }));
  EXPECT_FALSE(controllers_.composition->IsStopped());

  std::vector<unsigned> textures;
  std::vector<unsigned> framebuffers;
  std::vector<unsigned> renderbuffers;
  for (const auto& [camera, texture] : gui_.camera_textures().textures()) {
    textures.push_back(texture.id());
  }
  EXPECT_EQ(textures.size(), 4u);
  for (Workspace* workspace :
       {gui_.actor_workspace(), gui_.post_process_workspace(), gui_.compose_workspace()}) {
    const auto* scene = dynamic_cast<const SceneWindow*>(workspace->windows[0].get());
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->target().texture(), 0u) << workspace->key;
    textures.push_back(scene->target().texture());
    framebuffers.push_back(scene->target().multisample_framebuffer());
    framebuffers.push_back(scene->target().resolve_framebuffer());
    renderbuffers.push_back(scene->target().colour_renderbuffer());
    renderbuffers.push_back(scene->target().depth_renderbuffer());
  }
  for (unsigned name : textures) ASSERT_TRUE(glIsTexture(name)) << name;

  GuiAppTesting::ReleaseScene(gui_);
  // The context still exists: every name is already gone.
  ASSERT_NE(glfwGetCurrentContext(), nullptr);
  for (unsigned name : textures) EXPECT_FALSE(glIsTexture(name)) << name;
  for (unsigned name : framebuffers) EXPECT_FALSE(glIsFramebuffer(name)) << name;
  for (unsigned name : renderbuffers) EXPECT_FALSE(glIsRenderbuffer(name)) << name;
  // The video render driver's worker goes with the driver.
  EXPECT_EQ(testing::WaitForThreadCount(threads - 1), threads - 1);
  EXPECT_TRUE(controllers_.composition->IsStopped());
  EXPECT_TRUE(controllers_.post_process->IsStopped());
  EXPECT_EQ(gui_.active_workspace(), nullptr);
  GuiAppTesting::CloseWindow(gui_);
  open_ = false;
  EXPECT_EQ(gui_.Window(), nullptr);
}

// The shell's clicks, on an X server of the test's own: the pointer the GLFW backend reads is the
// server's, which tests on the common display of a parallel run would move.
class GuiAppShellTest : public GuiAppTest {
 protected:
  void SetUp() override {
    GuiAppTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_ = std::make_unique<testing::PrivateXServer>("1280x800x24", std::nullopt);
    ASSERT_FALSE(server_->display().empty()) << "the private X server did not start";
    display_ = std::make_unique<testing::ScopedEnv>("DISPLAY", server_->display());
  }
  // The window goes before its server.
  void TearDown() override {
    items_.reset();
    GuiAppTest::TearDown();
    display_.reset();
    server_.reset();
  }

  void Frame() {
    RunFrame();
    items_->EndFrame();
  }
  // A click on the item labelled `label` in the last frame, where the layout put it.
  bool Click(const std::string& label, bool hover_only = false) {
    return testing::ClickItem(
        gui_.Window(), *items_, label, [this] { Frame(); }, hover_only);
  }

  void OpenWithItemLog() {
    Open();
    // Only this test's pointer and buttons reach ImGui, whatever else the server shows. While
    // the window has the focus, the backend still reads the pointer, which Click moves to where
    // it clicks.
    ImGui_ImplGlfw_RestoreCallbacks(gui_.Window());
    items_ = std::make_unique<ItemLog>();
    Frame();
    Frame();
  }

  std::unique_ptr<testing::PrivateXServer> server_;
  std::unique_ptr<testing::ScopedEnv> display_;
  std::unique_ptr<ItemLog> items_;
};

TEST_F(GuiAppShellTest, MenuBarWorkspaceButtonsAndStatusBarWorkInTheWindow) {
  OpenWithItemLog();
  ASSERT_EQ(gui_.active_workspace(), gui_.calibration_workspace());
  // The status bar lies along the bottom edge with the task indicator in it.
  const ImGuiWindow* bar = ImGui::FindWindowByName("##status_bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->LastFrameActive, ImGui::GetFrameCount());
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  EXPECT_FLOAT_EQ(bar->Pos.y + bar->Size.y, viewport->Pos.y + viewport->Size.y);
  EXPECT_NE(items_->Find(std::string(kIconListCheck.utf8) + " No tasks"), nullptr);

  // A workspace button switches, through the mode switch of the following frames.
  ASSERT_TRUE(Click("Post Process"));
  EXPECT_EQ(gui_.active_workspace(), gui_.post_process_workspace());
  ASSERT_TRUE(RunFramesUntil([&] { return gui_.mode_switch().target() == nullptr; }));
  EXPECT_FALSE(controllers_.post_process->IsStopped());

  // A theme chosen in the menu is applied and saved in the next frame.
  controllers_.project->DrainForTest();
  ASSERT_TRUE(Click("Window"));
  ASSERT_TRUE(Click("Theme", true));
  ASSERT_TRUE(Click("Light"));
  EXPECT_EQ(CurrentTheme(), 1);
  EXPECT_EQ(DrainProject(*controllers_.project), std::vector<std::string>{"SetUiTheme light"});

  // Project > Exit closes the window.
  EXPECT_FALSE(gui_.ShouldClose());
  ASSERT_TRUE(Click("Project"));
  ASSERT_TRUE(Click("Exit"));
  EXPECT_TRUE(gui_.ShouldClose());
}

// A finished processing opened from the task list: the player gets the close and the request,
// and the post-process workspace is shown.
TEST_F(GuiAppShellTest, AFinishedTaskOpensFromTheListInThePostProcessWorkspace) {
  TaskQueueState state;
  TaskEntry done;
  done.id = 1;
  done.task.take = dir_ / "project" / "takes" / "T001";
  done.task.character = "default";
  done.status = TaskEntry::Status::Done;
  state.entries = {done};
  TaskQueueTesting::SetState(*controllers_.tasks, state);
  OpenWithItemLog();

  const ItemLog::Item* indicator = items_->Find(std::string(kIconListCheck.utf8) + " No tasks");
  ASSERT_NE(indicator, nullptr);
  ASSERT_TRUE(Click(indicator->label.substr(0, indicator->label.find("##"))));
  ASSERT_TRUE(Click("Open"));
  EXPECT_EQ(gui_.active_workspace(), gui_.post_process_workspace());
  ASSERT_TRUE(RunFramesUntil([&] { return gui_.mode_switch().target() == nullptr; }));
  // The player's first ticks take the close and the request, and tell why nothing plays: the
  // take has no results.
  ASSERT_TRUE(RunFramesUntil([&] {
    const auto state = controllers_.post_process->State();
    return state && !state->message.empty();
  }));
}

// ---------------------------------------------------------------------------------------------
// Finished tasks in the task list and in the toasts while projects change: two projects each
// hold a take T001, and a finished processing of each is in the queue.

enum class TaskPlace { kList, kToast };

struct TaskPlaceCase {
  std::string label;
  TaskPlace place;
};

void PrintTo(const TaskPlaceCase& c, std::ostream* os) { *os << c.label; }

class FinishedTaskPlaceTest : public GuiAppShellTest,
                              public ::testing::WithParamInterface<TaskPlaceCase> {
 protected:
  // A finished processing of T001 of the project in `project`.
  static TaskEntry DoneT001(std::uint64_t id, const std::filesystem::path& project) {
    TaskEntry done;
    done.id = id;
    done.task.take = project / "takes" / "T001";
    done.task.character = "default";
    done.status = TaskEntry::Status::Done;
    return done;
  }

  // The window opened with `entries` finished (newest first): in the task list, opened, they
  // finished before the first look (so they raise no toast); as toasts, after it.
  void ShowFinished(std::vector<TaskEntry> entries) {
    TaskQueueState state;
    state.entries = std::move(entries);
    const bool list = GetParam().place == TaskPlace::kList;
    if (list) TaskQueueTesting::SetState(*controllers_.tasks, state);
    OpenWithItemLog();
    if (list) {
      const ItemLog::Item* indicator = items_->Find(std::string(kIconListCheck.utf8) + " No tasks");
      ASSERT_NE(indicator, nullptr);
      ASSERT_TRUE(Click(indicator->label.substr(0, indicator->label.find("##"))));
    } else {
      TaskQueueTesting::SetState(*controllers_.tasks, state);
      Frame();
      Frame();
    }
  }

  // Whether the place still shows the task of `id`: its toast, or the list.
  bool StillShown(std::uint64_t id) const {
    if (GetParam().place == TaskPlace::kList) return items_->Find("Clear finished") != nullptr;
    const ImGuiWindow* toast = ImGui::FindWindowByName(("##toast" + std::to_string(id)).c_str());
    return toast != nullptr && toast->LastFrameActive == ImGui::GetFrameCount();
  }

  // A point on the title of the `index`th entry of task `id`, found from the place's one "Open"
  // (of the entry `open_index`): a list row is one frame high.
  ImVec2 TitleOf(std::uint64_t id,
                 std::size_t index,
                 const ItemLog::Item& open,
                 std::size_t open_index) const {
    if (GetParam().place == TaskPlace::kList) {
      // Past the status column, on the title's first word.
      const ImGuiWindow* rows_window = nullptr;
      for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (window->Active && std::string(window->Name).find("##task_rows") != std::string::npos) {
          rows_window = window;
        }
      }
      if (rows_window == nullptr) return ImVec2(-1.0f, -1.0f);
      const float rows = static_cast<float>(index) - static_cast<float>(open_index);
      return ImVec2(rows_window->InnerRect.Min.x + ImGui::GetFrameHeight() + 30.0f,
                    open.rect.GetCenter().y + rows * ImGui::GetFrameHeight());
    }
    const ImGuiWindow* toast = ImGui::FindWindowByName(("##toast" + std::to_string(id)).c_str());
    if (toast == nullptr) return ImVec2(-1.0f, -1.0f);
    const float size = ImGui::GetFontSize();
    return ImVec2(toast->Pos.x + toast->WindowPadding.x + 3.0f * size,
                  toast->Pos.y + toast->WindowPadding.y + 0.5f * size);
  }

  // Frames with the pointer at `at` until `text` shows (a tooltip, after its hover delay); false
  // after a minute, far longer than the delay on a busy machine. `shown` is the last frame's text.
  bool HoverShows(ImVec2 at, const std::string& text, std::string& shown) {
    glfwSetCursorPos(gui_.Window(), at.x, at.y);
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      shown = RunFrameText();
      items_->EndFrame();
      if (shown.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// The other project opens: only its own T001 offers "Open"; the first project's task keeps its
// row or toast, which names that project on hover.
TEST_P(FinishedTaskPlaceTest, OnlyTheOpenProjectsResultOffersOpen) {
  const std::filesystem::path project = dir_ / "project";
  const std::filesystem::path other = dir_ / "other";
  ShowFinished({DoneT001(2, other), DoneT001(1, project)});
  controllers_.project->Post(ProjectOpenCommand{other.string()});
  controllers_.project->DrainCommands();
  for (int frame = 0; frame < 3; ++frame) Frame();
  ASSERT_EQ(controllers_.project->ProjectPath(), other);

  const std::vector<ItemLog::Item> opens = items_->FindAll("Open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_TRUE(StillShown(1));
  if (GetParam().place == TaskPlace::kToast) {
    const ImGuiWindow* own = ImGui::FindWindowByName("##toast2");
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->Rect().Contains(opens[0].rect)) << "the open project's toast offers it";
  }
  std::string shown;
  EXPECT_TRUE(HoverShows(TitleOf(1, 1, opens[0], 0), "From the project " + project.string(), shown))
      << shown;
}

// While another project opens, the task's "Open" takes no click: nothing is asked of the
// player, the workspace stays, and the toast or the list stays.
TEST_P(FinishedTaskPlaceTest, WhileAnotherProjectOpensOpenTakesNoClick) {
  ShowFinished({DoneT001(1, dir_ / "project")});
  ASSERT_NE(items_->Find("Open"), nullptr);
  controllers_.post_process->DrainForTest();
  ASSERT_NE(controllers_.project->RequestOpen(ProjectOpenCommand{(dir_ / "other").string()}), 0u);
  Frame();
  ASSERT_TRUE(Click("Open"));

  EXPECT_TRUE(controllers_.post_process->DrainForTest().empty());
  EXPECT_EQ(gui_.active_workspace(), gui_.calibration_workspace());
  EXPECT_TRUE(StillShown(1));
  controllers_.project->DrainCommands();
  ASSERT_TRUE(RunFramesUntil([&] { return controllers_.project->open_under_way() == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(Places,
                         FinishedTaskPlaceTest,
                         ::testing::Values(TaskPlaceCase{"TaskList", TaskPlace::kList},
                                           TaskPlaceCase{"Toast", TaskPlace::kToast}),
                         testing::CaseLabel());

TEST_F(GuiAppTest, ExitWithNothingPendingEndsTheLoopAfterThatFrame) {
  Open();
  RunFrame();
  gui_.RequestQuit();
  EXPECT_FALSE(gui_.ShouldClose());
  RunFrame();
  EXPECT_TRUE(gui_.ShouldClose());
  EXPECT_FALSE(DrawnLastFrame("exit_with_work"));
}

// The open composition's last change cannot be written (a file stands where the compositions
// folder would be made): the Outliner says so and Exit asks, naming the composition, until a
// later change is saved; then Exit closes at once.
TEST_F(GuiAppTest, ExitAsksWhileTheOpenCompositionsLastChangeIsNotOnDisk) {
  const std::filesystem::path folder = dir_ / "project" / "compositions";
  testing::WriteFile(folder, "in the way");
  Open();
  ComposeSession& session = ShowCompose();
  session.NewComposition();
  // What the project thread would do with the save.
  controllers_.project->DrainCommands();
  RunFrame();
  ASSERT_NE(session.save_failure(), nullptr);

  const std::string shown = ExitAsks();
  EXPECT_NE(shown.find("Error saving composition: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("The last change to Scene 1 could not be saved; quitting loses it."),
            std::string::npos)
      << shown;

  std::filesystem::remove(folder);
  session.AddNew(ComposeSession::NewEntity::Empty, "");
  controllers_.project->DrainCommands();
  RunFrame();
  EXPECT_EQ(session.save_failure(), nullptr);
  gui_.RequestQuit();
  RunFrame();
  EXPECT_TRUE(gui_.ShouldClose());
}

// The open composition's change fails to save only once another workspace is shown (the save is
// handled after the switch): Exit still asks, naming it. Once the file can be written again, the
// session's next try writes it with the other workspace still shown, and Exit closes at once.
TEST_F(GuiAppTest, ACompositionSaveFailingBehindAnotherWorkspaceIsAskedAboutAndRetried) {
  Open();
  ComposeSession& session = ShowCompose();
  session.NewComposition();
  controllers_.project->DrainCommands();
  RunFrame();
  const std::filesystem::path file = dir_ / "project" / "compositions" / "c1.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string on_disk = testing::ReadFile(file);
  testing::RefusedWrites refused(file);
  session.AddNew(ComposeSession::NewEntity::Empty, "");
  const std::shared_ptr<const CompositionDocument> edited = session.document();
  gui_.RequestWorkspace(gui_.capture_workspace());
  ASSERT_TRUE(RunFramesUntil([&] {
    return gui_.active_workspace() == gui_.capture_workspace() &&
           gui_.mode_switch().target() == nullptr;
  }));
  // What the project thread would do with the save, now that Compose is not shown.
  controllers_.project->DrainCommands();
  RunFrame();

  const std::string shown = ExitAsks();
  EXPECT_NE(shown.find("The last change to Scene 1 could not be saved; quitting loses it."),
            std::string::npos)
      << shown;

  refused.Lift();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(5.0 * SaveRetry::kRetrySeconds);
  while (testing::ReadFile(file) == on_disk && std::chrono::steady_clock::now() < deadline) {
    controllers_.project->DrainCommands();
    RunFrame();
  }
  EXPECT_EQ(LoadComposition(file), *edited);
  EXPECT_EQ(gui_.active_workspace(), gui_.capture_workspace());
  EXPECT_FALSE(DrawnLastFrame("compose.outliner"));
  RunFrame();
  EXPECT_EQ(GuiAppTesting::Unsaved(gui_).Lost(std::nullopt), std::vector<std::string>{});
  gui_.RequestQuit();
  RunFrame();
  EXPECT_TRUE(gui_.ShouldClose());
}

// A camera removed while cameras.json cannot be written (a folder holding an entry has the name
// the atomic write prepares): Exit asks, naming the file, until a later camera edit is saved.
TEST_F(GuiAppTest, ExitAsksWhileTheCamerasAreNotOnDisk) {
  CameraData camera = Camera();
  camera.id_path = "usb-1";
  ProjectControllerTesting::SetCameras(*controllers_.project, {camera});
  const std::filesystem::path file = dir_ / "project" / "cameras.json";
  testing::RefusedWrites refused(file);
  Open();
  controllers_.project->Post(ProjectSetCameraNameCommand{"usb-1", "Door"});
  controllers_.project->DrainCommands();
  RunFrame();

  const std::string shown = ExitAsks();
  EXPECT_NE(shown.find("The camera changes could not be saved in " + file.string() +
                       "; quitting loses them."),
            std::string::npos)
      << shown;

  refused.Lift();
  controllers_.project->Post(ProjectSetCameraNameCommand{"usb-1", "Window"});
  controllers_.project->DrainCommands();
  RunFrame();
  gui_.RequestQuit();
  RunFrame();
  EXPECT_TRUE(gui_.ShouldClose());
}

// Two calibrated cameras and nobody measured: the actor workspace, whose mode runs no thread, so
// the made-up recording state stays published.
TEST_F(GuiAppTest, CloseButtonWhileATakeRecordsAsksInsteadOfClosing) {
  ProjectControllerTesting::SetCameras(*controllers_.project, {Camera(), Camera(800.0, -1.5)});
  Open();
  ASSERT_EQ(gui_.active_workspace(), gui_.actor_workspace());
  RecordingState recording;
  recording.recording = true;
  MocapControllerTesting::SetRecording(*controllers_.mocap, recording);
  RunFrame();
  // What the window's close button does.
  glfwSetWindowShouldClose(gui_.Window(), GLFW_TRUE);
  RunFrame();
  EXPECT_FALSE(gui_.ShouldClose());
  EXPECT_TRUE(DrawnLastFrame("exit_with_work"));
  RunFrame();
  EXPECT_FALSE(gui_.ShouldClose()) << "the question stays until answered";
}

TEST_F(GuiAppTest, NewProjectOpensInTheFrameOfTheRequest) {
  Open();
  RunFrame();
  gui_.RequestNewProject();
  RunFrame();
  EXPECT_TRUE(DrawnLastFrame("new_project"));
}

TEST_F(GuiAppTest, UnreadableProjectFilesAndAFailedTaskShowAboveTheWorkspace) {
  Open();
  RunFrame();
  EXPECT_FALSE(DrawnLastFrame("open_problems"));
  // Another project with unreadable settings opens, as the controller's thread would open it.
  testing::WriteFile(dir_ / "broken" / "config.json", "{\"ui_config\": [");
  controllers_.project->Post(ProjectOpenCommand{(dir_ / "broken").string()});
  controllers_.project->DrainCommands();
  RunFrame();
  EXPECT_TRUE(DrawnLastFrame("open_problems"));

  TakeTask task;
  task.take = dir_ / "project" / "takes" / "T404";
  task.rig_file = dir_ / "missing.fbx";
  const std::uint64_t id = controllers_.tasks->Enqueue(task);
  const std::string toast = "##toast" + std::to_string(id);
  EXPECT_TRUE(RunFramesUntil([&] {
    const ImGuiWindow* window = ImGui::FindWindowByName(toast.c_str());
    return window != nullptr && window->LastFrameActive == ImGui::GetFrameCount();
  })) << "no toast for the failed task";
}

TEST_F(GuiAppTest, ShutdownReleasesTheLogoWhileTheContextExists) {
  cv::Mat logo(8, 8, CV_8UC4, cv::Scalar(40, 80, 120, 255));
  ASSERT_TRUE(cv::imwrite((dir_ / "icon-128.png").string(), logo));
  Open();
  GuiAppTesting::SetAboutFiles(gui_, (dir_ / "icon-128.png").string(), "");
  gui_.RequestAbout();
  RunFrame();
  RunFrame();
  EXPECT_TRUE(DrawnLastFrame("about"));
  const unsigned int texture = GuiAppTesting::About(gui_).logo().id();
  ASSERT_NE(texture, 0u);
  ASSERT_TRUE(glIsTexture(texture));

  GuiAppTesting::ReleaseScene(gui_);
  ASSERT_NE(glfwGetCurrentContext(), nullptr);
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_EQ(GuiAppTesting::About(gui_).logo().id(), 0u);
  GuiAppTesting::CloseWindow(gui_);
  open_ = false;
}

// The menus' About, New project and Exit reach the About box, the dialog and the quit
// confirmation, which asks while a take records. Two calibrated cameras and nobody measured
// open the actor workspace, whose mode runs no thread, so the made-up recording state stays.
TEST_F(GuiAppShellTest, MenuChoicesOpenTheAboutBoxTheNewProjectDialogAndTheQuitQuestion) {
  ProjectControllerTesting::SetCameras(*controllers_.project, {Camera(), Camera(800.0, -1.5)});
  OpenWithItemLog();
  ASSERT_TRUE(Click("Help"));
  ASSERT_TRUE(Click("About"));
  EXPECT_TRUE(DrawnLastFrame("about"));
  ASSERT_TRUE(Click("Close"));
  EXPECT_FALSE(DrawnLastFrame("about"));

  ASSERT_TRUE(Click("Project"));
  ASSERT_TRUE(Click("New project..."));
  EXPECT_TRUE(DrawnLastFrame("new_project"));
  ASSERT_TRUE(Click("Cancel"));
  EXPECT_FALSE(DrawnLastFrame("new_project"));

  RecordingState recording;
  recording.recording = true;
  MocapControllerTesting::SetRecording(*controllers_.mocap, recording);
  ASSERT_TRUE(Click("Project"));
  ASSERT_TRUE(Click("Exit"));
  EXPECT_FALSE(gui_.ShouldClose());
  EXPECT_TRUE(DrawnLastFrame("exit_with_work"));
  ASSERT_TRUE(Click("Quit anyway"));
  EXPECT_TRUE(gui_.ShouldClose());
}

// New project over a place on a file system that does not answer (a network share that hangs):
// the window's frames go on while the dialog looks at the folder it would make, the dialog says
// so, Create waits and Cancel closes it; once the folder answers, Create makes the project there.
TEST_F(GuiAppShellTest, ANewProjectOnAFolderThatDoesNotAnswerHoldsNoFrame) {
  testing::ScopedEnv home("HOME", dir_.path().string());
  const std::filesystem::path target = dir_ / "Dance";
  testing::UnansweredFolder folder(target);
  OpenWithItemLog();
  GuiAppTesting::SetNewProjectLooks(gui_,
                                    folder.Holding<bool>(NewProjectTargetTaken),
                                    LookAtProjectFolder,
                                    std::chrono::hours(1));
  const auto frame_text = [&] {
    const std::string text = RunFrameText();
    items_->EndFrame();
    return text;
  };
  const auto create_disabled = [&] {
    const ItemLog::Item* create = items_->Find("Create");
    return create != nullptr && (create->flags & ImGuiItemFlags_Disabled) != 0;
  };
  ASSERT_TRUE(Click("Project"));
  ASSERT_TRUE(Click("New project..."));
  // The name field has the keyboard focus.
  ImGui::GetIO().AddInputCharactersUTF8("Dance");
  std::string shown;
  EXPECT_TRUE(testing::WaitFor([&] {
    shown = frame_text();
    return shown.find("Looking at the location...") != std::string::npos;
  })) << shown;
  EXPECT_TRUE(folder.WaitUntilHeld());
  EXPECT_NE(shown.find(target.string()), std::string::npos) << shown;
  EXPECT_TRUE(create_disabled());
  ASSERT_TRUE(Click("Create"));
  Frame();
  EXPECT_TRUE(DrawnLastFrame("new_project"));
  ASSERT_TRUE(Click("Cancel"));
  Frame();
  EXPECT_FALSE(DrawnLastFrame("new_project"));
  EXPECT_TRUE(controllers_.project->DrainForTest().empty()) << "nothing was created";

  folder.Release();
  ASSERT_TRUE(Click("Project"));
  ASSERT_TRUE(Click("New project..."));
  ImGui::GetIO().AddInputCharactersUTF8("Dance");
  ASSERT_TRUE(testing::WaitFor([&] {
    Frame();
    return !GuiAppTesting::NewProject(gui_).Validate().looking;
  }));
  Frame();
  EXPECT_FALSE(create_disabled());
  ASSERT_TRUE(Click("Create"));
  const std::vector<ProjectCommand> posted = controllers_.project->DrainForTest();
  ASSERT_EQ(posted.size(), 1u);
  const auto* create = std::get_if<ProjectCreateCommand>(&posted[0]);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->path, target.string());
}

// A window of the workspace that holds the frame in which an open is under way until the project
// thread has answered it: an open posted by the New project dialog, which draws before the
// workspace, is then answered and published within the frame that posted it, before what floats
// above the workspace draws.
class HoldsTheFrameForTheOpen : public UiWindow {
 public:
  explicit HoldsTheFrameForTheOpen(const ProjectController& project)
      : UiWindow("calibration.hold", "Hold", true),
        project_(project),
        answer_(project.open_answer()) {}
  bool IsClosable() const override { return false; }
  // The answers met, each in the frame that posted its request.
  int answers = 0;

 protected:
  void OnRender(const UiFrame&) override {
    if (project_.open_under_way() != nullptr) {
      EXPECT_TRUE(testing::WaitFor([&] { return project_.open_under_way() == nullptr; }));
    }
    const std::shared_ptr<const ProjectOpenAnswer> answer = project_.open_answer();
    if (answer != answer_) ++answers;
    answer_ = answer;
  }

 private:
  const ProjectController& project_;
  std::shared_ptr<const ProjectOpenAnswer> answer_;
};

// A new project made in the window on a really full disk, with the cameras and the actor of the
// open project ticked, published in the frame of Create itself: the open problems show what could
// not be copied or written and stay until closed, the New project dialog does not come back over
// them, and the status bar says that the settings and the cameras are not saved until there is
// room and the project thread has written them.
TEST_F(GuiAppShellTest, ANewProjectOnAFullDiskSaysWhatItCouldNotWrite) {
  const std::filesystem::path place = dir_ / "disk";
  testing::SmallFileSystem disk(place, 256 * 1024);
  QUORVEL_NEED(disk.Mounted(), "needs a file system of its own (mount, as root): " << disk.Why());
  // The New project dialog first offers the home folder: the small disk.
  testing::ScopedEnv home("HOME", place.string());
  ProjectController& project = *controllers_.project;
  const std::filesystem::path source = dir_ / "project";
  project.UpdateCameras([](CameraConfig& config) { config.cameras = {Camera()}; });
  project.Post(ProjectAddActorProfileCommand{Profile("a")});
  project.DrainCommands();
  ASSERT_TRUE(std::filesystem::exists(source / "actors" / "a.json"));
  OpenWithItemLog();
  auto hold = std::make_shared<HoldsTheFrameForTheOpen>(project);
  gui_.active_workspace()->AddWindow(hold);
  project.Start();
  disk.Fill();

  ASSERT_TRUE(Click("Project"));
  ASSERT_TRUE(Click("New project..."));
  // The name field has the keyboard focus.
  ImGui::GetIO().AddInputCharactersUTF8("NewC");
  ASSERT_TRUE(testing::WaitFor([&] {
    Frame();
    return !GuiAppTesting::NewProject(gui_).Validate().looking;
  }));
  Frame();
  const std::filesystem::path target = place / "NewC";
  ASSERT_EQ(GuiAppTesting::NewProject(gui_).Validate().path, target.string());
  ASSERT_TRUE(Click("Create"));
  ASSERT_EQ(hold->answers, 1) << "answered in the frame of Create";
  ASSERT_EQ(project.ProjectPath(), target);

  Frame();
  std::string shown = RunFrameText();
  items_->EndFrame();
  EXPECT_TRUE(DrawnLastFrame("open_problems")) << shown;
  EXPECT_FALSE(DrawnLastFrame("new_project"));
  for (const std::string& line : {(source / "cameras.json").string() + ": not copied: ",
                                  (source / "actors" / "a.json").string() + ": not copied: ",
                                  (target / "config.json").string() + ": not written: ",
                                  (target / "cameras.json").string() + ": not written: "}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  }
  const std::string warning = std::string(kIconTriangleExclamation.utf8) + " Error saving ";
  EXPECT_NE(shown.find(warning), std::string::npos) << shown;

  ASSERT_TRUE(Click("Close"));
  EXPECT_FALSE(DrawnLastFrame("open_problems"));

  // Along the bar, the pointer shows each unsaved file's failure whole.
  std::vector<std::string> failures;
  for (const CommandArea area : {CommandArea::kProjectConfig, CommandArea::kCameras}) {
    const std::shared_ptr<const CommandFailure> failure = project.command_failure(area);
    ASSERT_NE(failure, nullptr);
    failures.push_back(failure->message);
  }
  const ImGuiWindow* bar = ImGui::FindWindowByName("##status_bar");
  ASSERT_NE(bar, nullptr);
  const float bar_y = bar->Pos.y + 0.5f * bar->Size.y;
  bool whole = false;
  // The failure follows the short folder name: the first places tried are on it.
  for (float x = 120.0f; x < 0.75f * bar->Size.x && !whole; x += 40.0f) {
    testing::ClickAt(
        gui_.Window(), ImVec2(x, bar_y), [this] { Frame(); }, /*hover_only=*/true);
    shown = RunFrameText();
    items_->EndFrame();
    whole = std::all_of(failures.begin(), failures.end(), [&](const std::string& failure) {
      return shown.find(failure) != std::string::npos;
    });
  }
  EXPECT_TRUE(whole) << failures[0] << "\n" << failures[1];

  disk.Unfill();
  ASSERT_TRUE(RunFramesUntil([&] {
    return project.command_failure(CommandArea::kProjectConfig) == nullptr &&
           project.command_failure(CommandArea::kCameras) == nullptr;
  }));
  shown = RunFrameText();
  items_->EndFrame();
  EXPECT_EQ(shown.find(warning), std::string::npos) << shown;
  EXPECT_FALSE(DrawnLastFrame("open_problems"));
  EXPECT_TRUE(std::filesystem::exists(target / "config.json"));
  EXPECT_TRUE(std::filesystem::exists(target / "cameras.json"));
}

// ---------------------------------------------------------------------------------------------
// The project's cameras.json or config.json could not be saved: the application's own entries of
// the unsaved work make Exit and Open project ask, naming the file, until the project thread's
// retry has written it.

enum class ProjectFile { kCameras, kConfig };
enum class Asker { kExit, kOpenProject };

struct UnsavedFileCase {
  std::string label;
  ProjectFile file;
  Asker asker;
};

void PrintTo(const UnsavedFileCase& c, std::ostream* os) { *os << c.label; }

class UnsavedProjectFileTest : public GuiAppShellTest,
                               public ::testing::WithParamInterface<UnsavedFileCase> {
 protected:
  // Project > Exit, or Project > Open project... answered with `other`.
  void Ask(Asker asker) {
    ASSERT_TRUE(Click("Project"));
    ASSERT_TRUE(Click(asker == Asker::kExit ? "Exit" : "Open project..."));
    Frame();
  }
};

TEST_P(UnsavedProjectFileTest, AsksUntilTheProjectThreadHasSavedIt) {
  const UnsavedFileCase& c = GetParam();
  const bool cameras = c.file == ProjectFile::kCameras;
  const std::filesystem::path project = dir_ / "project";
  const std::filesystem::path other = dir_ / "other";
  const std::filesystem::path file = project / (cameras ? "cameras.json" : "config.json");
  const CommandArea area = cameras ? CommandArea::kCameras : CommandArea::kProjectConfig;
  if (cameras) {
    CameraData camera = Camera();
    camera.id_path = "usb-1";
    ProjectControllerTesting::SetCameras(*controllers_.project, {camera});
  }
  testing::StandInFolderPicker picker;
  picker.Answer(other.string());
  OpenWithItemLog();
  controllers_.project->Start();
  testing::RefusedWrites refused(file);
  if (cameras) {
    controllers_.project->Post(ProjectSetCameraNameCommand{"usb-1", "Door"});
  } else {
    controllers_.project->Post(ProjectSetDefaultInputRecordPathCommand{"/recordings/day-two"});
  }
  ASSERT_TRUE(
      RunFramesUntil([&] { return controllers_.project->command_failure(area) != nullptr; }));

  Ask(c.asker);
  const std::string shown = RunFrameText();
  items_->EndFrame();
  const std::string sentence = (cameras ? "The camera changes could not be saved in "
                                        : "The project settings could not be saved in ") +
                               file.string() +
                               (c.asker == Asker::kExit ? "; quitting loses them." : ".");
  EXPECT_NE(shown.find(sentence), std::string::npos) << shown;
  EXPECT_FALSE(gui_.ShouldClose());
  ASSERT_TRUE(Click("Keep working"));
  Frame();
  EXPECT_FALSE(gui_.ShouldClose());
  EXPECT_EQ(controllers_.project->ProjectPath(), project);

  // Writable again: the project thread writes the file with no further edit, and nothing is
  // left to ask about.
  refused.Lift();
  ASSERT_TRUE(
      RunFramesUntil([&] { return controllers_.project->command_failure(area) == nullptr; }));
  EXPECT_NE(testing::ReadFile(file).find(cameras ? "Door" : "/recordings/day-two"),
            std::string::npos);
  Frame();
  Ask(c.asker);
  if (c.asker == Asker::kExit) {
    EXPECT_TRUE(gui_.ShouldClose());
  } else {
    EXPECT_TRUE(RunFramesUntil([&] { return controllers_.project->ProjectPath() == other; }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    UnsavedProjectFileTest,
    ::testing::Values(
        UnsavedFileCase{"CamerasExit", ProjectFile::kCameras, Asker::kExit},
        UnsavedFileCase{"CamerasOpenProject", ProjectFile::kCameras, Asker::kOpenProject},
        UnsavedFileCase{"ConfigExit", ProjectFile::kConfig, Asker::kExit},
        UnsavedFileCase{"ConfigOpenProject", ProjectFile::kConfig, Asker::kOpenProject}),
    testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// The Sequencer's edit of a take cannot be saved while the user goes to another workspace

// A processed take T001 opened paused at frame 40 in the post-process workspace, as the Library
// opens it; its edits file cannot be written, and a section was added in the Sequencer. In a
// window of its own, so that a test may also click through the menus.
class GuiAppSequencerTest : public GuiAppShellTest {
 protected:
  void OpenTakeWithUnsavedEdit(bool item_log = false) {
    take_ = testing::WritePlaybackTake(dir_.path());
    // A recorded take has its take.json: the Sequencer saves only into a take that has one.
    testing::WriteFile(take_.take / "take.json", "{}");
    if (item_log) {
      OpenWithItemLog();
    } else {
      Open();
    }
    Show(gui_.post_process_workspace());
    PostProcessRequest request;
    request.results_dir = take_.take.string();
    request.rig = testing::PlaybackTake::kRig;
    request.character = testing::PlaybackTake::kCharacter;
    request.start_paused = true;
    controllers_.post_process->Post(PostProcessCloseCommand{});
    controllers_.post_process->Post(request);
    ASSERT_TRUE(RunFramesUntil([&] { return PlayerOpen() && Sequencer().Actors().size() == 1; }));
    controllers_.post_process->Post(PostProcessSeekCommand{40});
    ASSERT_TRUE(RunFramesUntil([&] { return controllers_.post_process->State()->frame == 40; }));

    refused_.emplace(TakeEdits::FilePath(take_.take));
    const std::vector<EditTrack>& tracks = Sequencer().Actors()[0].history.Document().tracks;
    ASSERT_FALSE(tracks.empty());
    sections_ = tracks[0].sections.size() + 1;
    Sequencer().AddSection(0, tracks[0].id, 60, "open");
    // The edits are written off the window's thread: the failure shows a few frames later.
    ASSERT_TRUE(RunFramesUntil([&] { return Sequencer().UnsavedTake() == "T001"; }));
  }

  // Project > Open project... with the folder picker's answer, "Discard" for the unsaved edit,
  // and the project's thread's work done, then frames.
  void OpenProjectWithDiscard() {
    ASSERT_TRUE(Click("Project"));
    ASSERT_TRUE(Click("Open project..."));
    Frame();
    Frame();
    ASSERT_TRUE(Click("Discard"));
    Frame();
    controllers_.project->DrainCommands();
    for (int frame = 0; frame < 3; ++frame) Frame();
  }

  // Shows `workspace` and waits until its mode runs.
  void Show(Workspace* workspace) {
    gui_.RequestWorkspace(workspace);
    ASSERT_TRUE(RunFramesUntil([&] {
      return gui_.active_workspace() == workspace && gui_.mode_switch().target() == nullptr;
    }));
  }
  bool PlayerOpen() const {
    const auto state = controllers_.post_process->State();
    return controllers_.post_process->RunState() == PostProcessRunState::kOpen && state &&
           state->open;
  }
  SequencerWindow& Sequencer() const {
    return *FindWindow<SequencerWindow>(gui_.post_process_workspace(), "post_process.timeline");
  }
  // The sections of the first track in the edits file.
  std::size_t SavedSections() const {
    const nlohmann::json saved =
        nlohmann::json::parse(testing::ReadFile(TakeEdits::FilePath(take_.take)));
    return saved.at("tracks").at(0).at("sections").size();
  }

  testing::PlaybackTake take_;
  std::optional<testing::RefusedWrites> refused_;
  // The sections of the first track with the added one.
  std::size_t sections_ = 0;
};

// Capture and back: the same take at the same frame, paused, with the edit that could not be
// saved still in the Sequencer (and still named by the questions); once the file can be
// written, the edit is saved.
TEST_F(GuiAppSequencerTest, ComingBackShowsTheSameTakeWithItsUnsavedEdit) {
  OpenTakeWithUnsavedEdit();
  const std::uint64_t generation = controllers_.post_process->Edits()->generation;
  Show(gui_.capture_workspace());
  EXPECT_EQ(controllers_.post_process->RunState(), PostProcessRunState::kInactive);
  Show(gui_.post_process_workspace());
  ASSERT_TRUE(RunFramesUntil(
      [&] { return PlayerOpen() && controllers_.post_process->Edits()->generation > generation; }));
  const std::string shown = RunFrameText();
  const auto state = controllers_.post_process->State();
  EXPECT_EQ(state->path, take_.take.string());
  EXPECT_EQ(state->frame, 40u);
  EXPECT_FALSE(state->playing);
  EXPECT_EQ(shown.find("Nothing loaded"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Play a take from the Library."), std::string::npos) << shown;
  ASSERT_EQ(Sequencer().Actors().size(), 1u);
  EXPECT_EQ(Sequencer().Actors()[0].history.Document().tracks[0].sections.size(), sections_);
  EXPECT_EQ(Sequencer().UnsavedTake(), "T001");

  refused_->Lift();
  ASSERT_TRUE(RunFramesUntil([&] { return Sequencer().UnsavedTake().empty(); }));
  EXPECT_EQ(SavedSections(), sections_);
}

// The file becomes writable while Capture is shown: the Sequencer, not drawn, writes the edit
// all the same, and Exit has nothing left to ask about.
TEST_F(GuiAppSequencerTest, ItsFailedSaveIsRetriedWhileAnotherWorkspaceIsShown) {
  OpenTakeWithUnsavedEdit();
  Show(gui_.capture_workspace());
  refused_->Lift();
  ASSERT_TRUE(RunFramesUntil([&] { return Sequencer().UnsavedTake().empty(); }));
  EXPECT_EQ(gui_.active_workspace(), gui_.capture_workspace());
  EXPECT_EQ(SavedSections(), sections_);
  gui_.RequestQuit();
  RunFrame();
  EXPECT_TRUE(gui_.ShouldClose());
}

// "Discard" answered before another project whose folder does not answer: while it opens, the
// edit that could not be saved is not written, even once its file can be, and once it is open
// the edit is gone, as the user answered.
TEST_F(GuiAppSequencerTest, AnEditDiscardedForAnotherProjectIsNotWrittenWhileItOpens) {
  const std::filesystem::path other = dir_ / "other";
  testing::StandInFolderPicker picker;
  picker.Answer(other.string());
  testing::UnansweredFolder hung(other);
  ProjectControllerTesting::SetFolderLook(
      *controllers_.project, hung.Look(), std::chrono::hours(1));
  OpenTakeWithUnsavedEdit(/*item_log=*/true);
  const std::size_t saved = SavedSections();
  ASSERT_NE(saved, sections_);
  controllers_.project->Start();
  Frame();
  ASSERT_TRUE(Click("Project"));
  ASSERT_TRUE(Click("Open project..."));
  Frame();
  Frame();
  ASSERT_TRUE(Click("Discard"));
  ASSERT_TRUE(hung.WaitUntilHeld());
  ASSERT_NE(controllers_.project->open_under_way(), nullptr);

  refused_->Lift();
  // Longer than two retries would take.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(2.5 * SaveRetry::kRetrySeconds);
  while (std::chrono::steady_clock::now() < until) Frame();
  EXPECT_EQ(SavedSections(), saved);
  EXPECT_EQ(Sequencer().UnsavedTake(), "T001") << "still there until the project opens";

  hung.Release();
  ASSERT_TRUE(RunFramesUntil([&] { return gui_.title_project_path() == other.string(); }));
  for (int frame = 0; frame < 3; ++frame) Frame();
  controllers_.project->Stop();
  EXPECT_TRUE(Sequencer().UnsavedTake().empty());
  EXPECT_EQ(SavedSections(), saved);
}

// Another project asked for after "Discard", and refused (it would go below a regular file):
// the edit that could not be saved stays in the Sequencer with its take still playing, and Exit
// asks about it.
TEST_F(GuiAppSequencerTest, ARefusedProjectAfterDiscardKeepsTheUnsavedEdit) {
  testing::WriteFile(dir_ / "notes.txt", "a file, not a folder");
  testing::StandInFolderPicker picker;
  picker.Answer((dir_ / "notes.txt" / "other").string());
  OpenTakeWithUnsavedEdit(/*item_log=*/true);
  Frame();
  testing::LogCapture log;
  OpenProjectWithDiscard();

  EXPECT_EQ(controllers_.project->ProjectPath(), dir_ / "project");
  EXPECT_NE(controllers_.project->command_failure(CommandArea::kProjects), nullptr);
  EXPECT_TRUE(PlayerOpen());
  ASSERT_EQ(Sequencer().Actors().size(), 1u);
  EXPECT_EQ(Sequencer().Actors()[0].history.Document().tracks[0].sections.size(), sections_);
  EXPECT_EQ(Sequencer().UnsavedTake(), "T001");
  EXPECT_EQ(log.Text().find("[UnsavedWork] discarded: "), std::string::npos) << log.Text();
  const std::string asked = ExitAsks();
  EXPECT_NE(asked.find("The Sequencer edits of T001 could not be saved; quitting loses them."),
            std::string::npos)
      << asked;
}

// The open project's own folder chosen again after "Discard": it opens anew, so the Sequencer
// lets the discarded edit go and the player no longer plays its take; Exit then has nothing to
// ask about.
TEST_F(GuiAppSequencerTest, TheSameFolderOpenedAgainAfterDiscardClosesThePlayer) {
  testing::StandInFolderPicker picker;
  picker.Answer((dir_ / "project").string());
  OpenTakeWithUnsavedEdit(/*item_log=*/true);
  Frame();
  OpenProjectWithDiscard();
  ASSERT_EQ(controllers_.project->open_under_way(), nullptr);
  ASSERT_EQ(controllers_.project->ProjectPath(), dir_ / "project");

  EXPECT_TRUE(RunFramesUntil([&] { return !PlayerOpen(); })) << "the player still plays the take";
  EXPECT_TRUE(Sequencer().Actors().empty());
  EXPECT_TRUE(Sequencer().UnsavedTake().empty());
  gui_.RequestQuit();
  RunFrame();
  EXPECT_TRUE(gui_.ShouldClose());
}

// ---------------------------------------------------------------------------------------------
// Another project opens while a window of the one shown asks a question: the application tells
// every window before the frame draws them, so the question goes unanswered and neither
// project's composition of the same name is deleted.
TEST_F(GuiAppShellTest, AQuestionLeftUpGoesWhenAnotherProjectOpens) {
  const std::filesystem::path project = dir_ / "project";
  const std::filesystem::path other = dir_ / "other";
  OpenWithItemLog();
  ComposeSession& session = ShowCompose();
  session.NewComposition();
  ASSERT_TRUE(RunFramesUntil([&] {
    controllers_.project->DrainCommands();
    const auto files = controllers_.project->compositions();
    return files && files->documents.size() == 1 && files->documents[0] == session.document();
  }));
  const std::string composition = session.document()->id;
  const std::filesystem::path file = project / "compositions" / (composition + ".json");
  ASSERT_TRUE(std::filesystem::exists(file));
  testing::WriteFile(other / "compositions" / file.filename(), testing::ReadFile(file));

  const std::string question = "Delete this composition? The takes and clips it plays stay.";
  // The item log holds the items of the last whole frame.
  Frame();
  Frame();
  const testing::ItemLog::Item* trash =
      items_->FindExact(std::string(kIconTrashCan.utf8) + "##delete");
  ASSERT_NE(trash, nullptr);
  testing::ClickAt(gui_.Window(), trash->rect.GetCenter(), [this] { Frame(); });
  const std::string asked = RunFrameText();
  items_->EndFrame();
  ASSERT_NE(asked.find(question), std::string::npos) << asked;

  controllers_.project->Post(ProjectOpenCommand{other.string()});
  controllers_.project->DrainCommands();
  ASSERT_TRUE(RunFramesUntil([&] { return gui_.title_project_path() == other.string(); }));
  Frame();
  const std::string shown = RunFrameText();
  items_->EndFrame();
  EXPECT_EQ(shown.find(question), std::string::npos) << shown;
  // Should a "Delete" still be drawn, a click on it deletes nothing.
  Click("Delete");
  controllers_.project->DrainCommands();
  Frame();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(other / "compositions" / file.filename()));
}

// ---------------------------------------------------------------------------------------------
// While another project the user asked for opens (its open held up on the project's thread),
// the windows shown take no edits and the status bar says which project is opening; once it is
// open, nothing of the old project's was dropped on the way.
TEST_F(GuiAppShellTest, WhileAnotherProjectOpensTheWindowsTakeNoEdits) {
  const std::filesystem::path project = dir_ / "project";
  const std::filesystem::path other = dir_ / "other";
  testing::StandInFolderPicker picker;
  picker.Answer(other.string());
  OpenWithItemLog();
  ComposeSession& session = ShowCompose();
  session.NewComposition();
  session.AddNew(ComposeSession::NewEntity::Empty, "");
  const auto listed = [&] {
    const auto files = controllers_.project->compositions();
    return files && files->documents.size() == 1 && files->documents[0] == session.document();
  };
  ASSERT_TRUE(RunFramesUntil([&] {
    controllers_.project->DrainCommands();
    return listed();
  }));
  const std::string entity = session.document()->entities.at(0).id;
  session.Select(entity);
  const auto duplicate = [&] {
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(ImGuiKey_D, true);
    Frame();
    io.AddKeyEvent(ImGuiKey_D, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    Frame();
  };
  // The shortcut edits while no project opens.
  const std::size_t entities = session.document()->entities.size();
  duplicate();
  ASSERT_GT(session.document()->entities.size(), entities);
  ASSERT_TRUE(RunFramesUntil([&] {
    controllers_.project->DrainCommands();
    return listed();
  }));
  const std::string on_disk = testing::ReadFile(project / "compositions" / "c1.json");

  testing::HeldTicks ticks;
  ProjectControllerTesting::SetClock(*controllers_.project, ticks.Clock());
  controllers_.project->Start();
  ASSERT_TRUE(ticks.Hold());
  testing::LogCapture log;
  ASSERT_TRUE(Click("Project"));
  ASSERT_TRUE(Click("Open project..."));
  Frame();
  const std::string opening = RunFrameText();
  items_->EndFrame();
  EXPECT_NE(opening.find("Opening other..."), std::string::npos) << opening;
  const std::string add = IconLabel(kIconCirclePlus, "Add");
  const testing::ItemLog::Item* add_item = items_->Find(add);
  ASSERT_NE(add_item, nullptr);
  EXPECT_NE(add_item->flags & ImGuiItemFlags_Disabled, 0) << "drawn disabled";
  const std::shared_ptr<const CompositionDocument> shown = session.document();
  duplicate();
  EXPECT_EQ(session.document(), shown) << "the shortcut takes no edit";
  ASSERT_TRUE(Click(add));
  EXPECT_EQ(session.document(), shown) << "the Add button takes no edit";

  ticks.Release();
  ASSERT_TRUE(RunFramesUntil([&] { return gui_.title_project_path() == other.string(); }));
  Frame();
  const std::string opened = RunFrameText();
  items_->EndFrame();
  controllers_.project->Stop();
  EXPECT_EQ(opened.find("Opening other..."), std::string::npos) << opened;
  EXPECT_EQ(log.Text().find("dropped"), std::string::npos) << log.Text();
  EXPECT_EQ(controllers_.project->command_failure(CommandArea::kDropped), nullptr);
  EXPECT_EQ(testing::ReadFile(project / "compositions" / "c1.json"), on_disk);
}

// ---------------------------------------------------------------------------------------------
// Leaving the project while the open composition's last changes could not be saved

enum class ProjectWay { kOpenProject, kRecentProject, kNewProject };
// kCancel: the New project dialog is cancelled before anything is asked.
enum class ProjectReply { kKeepWorking, kDiscard, kCancel };

struct ProjectLeaveCase {
  std::string label;
  ProjectWay way;
  ProjectReply reply;
  // The folder chosen cannot hold a project (it would go below a regular file, or where an
  // empty file is): the project controller refuses it after "Discard".
  bool refused = false;
};

void PrintTo(const ProjectLeaveCase& c, std::ostream* os) { *os << c.label; }

class ProjectLeaveTest : public GuiAppShellTest,
                         public ::testing::WithParamInterface<ProjectLeaveCase> {
 protected:
  // A frame through the window, and the text it drew.
  std::string FrameText() {
    const std::string text = RunFrameText();
    items_->EndFrame();
    return text;
  }
  // Frames, with the project thread's work done between them, until `done`.
  bool FramesHandlingUntil(const std::function<bool()>& done) {
    return RunFramesUntil([&] {
      controllers_.project->DrainCommands();
      return done();
    });
  }
};

TEST_P(ProjectLeaveTest, AsksBeforeTheCompositionsUnsavedChangesGo) {
  const ProjectLeaveCase& c = GetParam();
  const std::filesystem::path project = dir_ / "project";
  const std::filesystem::path other = dir_ / "other";
  // Opened once before, so that it is a recent project.
  controllers_.project->Post(ProjectOpenCommand{other.string()});
  controllers_.project->Post(ProjectOpenCommand{project.string()});
  controllers_.project->DrainCommands();
  testing::StandInFolderPicker picker;
  if (c.refused) {
    testing::WriteFile(dir_ / "notes.txt", "a file, not a folder");
    picker.Answer((dir_ / "notes.txt" / "other").string());
    testing::WriteFile(dir_ / "Dance", "");
  } else {
    picker.Answer(other.string());
  }
  OpenWithItemLog();
  ComposeSession& session = ShowCompose();
  session.NewComposition();
  ASSERT_TRUE(FramesHandlingUntil([&] {
    const auto files = controllers_.project->compositions();
    return files && files->documents.size() == 1;
  }));
  // Its file cannot be replaced any more (a folder that a failed write does not remove has the
  // name of the new copy); two changes.
  const std::filesystem::path file = project / "compositions" / "c1.json";
  const std::string on_disk = testing::ReadFile(file);
  testing::RefusedWrites refused(file);
  session.AddNew(ComposeSession::NewEntity::Empty, "");
  controllers_.project->DrainCommands();
  session.AddNew(ComposeSession::NewEntity::Empty, "");
  controllers_.project->DrainCommands();
  Frame();
  ASSERT_NE(session.save_failure(), nullptr);
  const std::shared_ptr<const CompositionDocument> edited = session.document();

  // The New project dialog first offers the home folder: the test's own.
  testing::ScopedEnv home("HOME", dir_.path().string());
  const std::filesystem::path created = dir_ / "Dance";
  testing::LogCapture log;
  ASSERT_TRUE(Click("Project"));
  switch (c.way) {
    case ProjectWay::kOpenProject:
      ASSERT_TRUE(Click("Open project..."));
      break;
    case ProjectWay::kRecentProject:
      ASSERT_TRUE(Click("Recent projects", true));
      // Offered once the look at its folder has answered.
      ASSERT_TRUE(testing::WaitFor([&] {
        Frame();
        return items_->Find("other") != nullptr;
      }));
      ASSERT_TRUE(Click("other"));
      break;
    case ProjectWay::kNewProject:
      // The dialog comes first; Create asks, with the name typed.
      ASSERT_TRUE(Click("New project..."));
      Frame();
      EXPECT_TRUE(DrawnLastFrame("new_project"));
      EXPECT_FALSE(GuiAppTesting::Unsaved(gui_).asking());
      if (c.reply == ProjectReply::kCancel) {
        ASSERT_TRUE(Click("Cancel"));
        Frame();
        EXPECT_FALSE(DrawnLastFrame("new_project"));
        EXPECT_FALSE(GuiAppTesting::Unsaved(gui_).asking());
        EXPECT_EQ(log.Text().find("[UnsavedWork]"), std::string::npos) << log.Text();
        controllers_.project->DrainCommands();
        EXPECT_EQ(controllers_.project->ProjectPath(), project);
        EXPECT_NE(session.save_failure(), nullptr) << "the changes still wait to be saved";
        EXPECT_EQ(session.document(), edited);
        EXPECT_FALSE(std::filesystem::exists(created));
        return;
      }
      // The name field has the keyboard focus; Create waits for the look at the folder.
      ImGui::GetIO().AddInputCharactersUTF8("Dance");
      ASSERT_TRUE(testing::WaitFor([&] {
        Frame();
        return !GuiAppTesting::NewProject(gui_).Validate().looking;
      }));
      Frame();
      ASSERT_TRUE(Click("Create"));
      break;
  }
  Frame();
  const std::string shown = FrameText();
  EXPECT_NE(shown.find("The last 2 changes to Scene 1 could not be saved."), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Leaving this project discards what could not be saved."), std::string::npos)
      << shown;
  EXPECT_FALSE(DrawnLastFrame("new_project"));
  controllers_.project->DrainCommands();
  EXPECT_EQ(controllers_.project->ProjectPath(), project) << "asking changes nothing";

  if (c.reply == ProjectReply::kKeepWorking) {
    ASSERT_TRUE(Click("Keep working"));
    Frame();
    EXPECT_FALSE(GuiAppTesting::Unsaved(gui_).asking());
    if (c.way == ProjectWay::kNewProject) {
      // Back in the dialog, with the folder typed still shown; then it is cancelled.
      const std::string dialog = FrameText();
      EXPECT_TRUE(DrawnLastFrame("new_project"));
      EXPECT_NE(dialog.find(created.string()), std::string::npos) << dialog;
      ASSERT_TRUE(Click("Cancel"));
      Frame();
    }
    EXPECT_FALSE(DrawnLastFrame("new_project"));
    EXPECT_FALSE(std::filesystem::exists(created));
    controllers_.project->DrainCommands();
    EXPECT_EQ(controllers_.project->ProjectPath(), project);
    EXPECT_EQ(session.document(), edited);
    EXPECT_EQ(testing::ReadFile(file), on_disk);
    // Writable again: the kept changes reach the disk without a further edit.
    refused.Lift();
    ASSERT_TRUE(FramesHandlingUntil([&] { return session.save_failure() == nullptr; }));
    EXPECT_EQ(LoadComposition(file), *edited);
    return;
  }
  ASSERT_TRUE(Click("Discard"));
  Frame();
  // Nothing goes before the other project is open.
  EXPECT_NE(session.save_failure(), nullptr);
  EXPECT_EQ(log.Text().find("[UnsavedWork] discarded: "), std::string::npos) << log.Text();
  controllers_.project->DrainCommands();
  if (c.refused) {
    // Refused: the changes stay as they were, shown as not saved, asked about at Exit, and the
    // project still knows their save failed.
    EXPECT_EQ(controllers_.project->ProjectPath(), project);
    Frame();
    const std::string shown_after = FrameText();
    EXPECT_NE(shown_after.find("Cannot open project "), std::string::npos) << shown_after;
    EXPECT_NE(session.save_failure(), nullptr);
    EXPECT_EQ(session.document(), edited);
    EXPECT_EQ(session.UnsavedChanges(), 2u);
    EXPECT_EQ(log.Text().find("[UnsavedWork] discarded: "), std::string::npos) << log.Text();
    if (c.way == ProjectWay::kNewProject) {
      ASSERT_TRUE(Click("Cancel"));
      Frame();
    }
    const std::string asked = ExitAsks();
    EXPECT_NE(asked.find("The last 2 changes to Scene 1 could not be saved; quitting loses them."),
              std::string::npos)
        << asked;
    Frame();
    ASSERT_TRUE(Click("Keep working"));
    Frame();
    EXPECT_FALSE(gui_.ShouldClose());
    refused.Lift();
    ASSERT_TRUE(FramesHandlingUntil([&] { return session.save_failure() == nullptr; }));
    EXPECT_EQ(LoadComposition(file), *edited);
    EXPECT_EQ(log.Count("info|Composition saved: " + file.string() + " (the earlier save failed)"),
              1)
        << log.Text();
    return;
  }
  // The New project goes on with what was typed.
  const std::filesystem::path opened = c.way == ProjectWay::kNewProject ? created : other;
  EXPECT_EQ(controllers_.project->ProjectPath(), opened);
  Frame();
  EXPECT_EQ(session.save_failure(), nullptr);
  EXPECT_EQ(log.Count("warning|[UnsavedWork] discarded: The last 2 changes to Scene 1 could not "
                      "be saved."),
            1)
      << log.Text();
  // The dialog closed in the frame that saw the new project open.
  Frame();
  EXPECT_FALSE(DrawnLastFrame("new_project"));
  EXPECT_EQ(testing::ReadFile(file), on_disk);
}

INSTANTIATE_TEST_SUITE_P(
    Ways,
    ProjectLeaveTest,
    ::testing::Values(
        ProjectLeaveCase{
            "OpenProjectKeepWorking", ProjectWay::kOpenProject, ProjectReply::kKeepWorking},
        ProjectLeaveCase{"OpenProjectDiscard", ProjectWay::kOpenProject, ProjectReply::kDiscard},
        ProjectLeaveCase{
            "RecentProjectKeepWorking", ProjectWay::kRecentProject, ProjectReply::kKeepWorking},
        ProjectLeaveCase{
            "RecentProjectDiscard", ProjectWay::kRecentProject, ProjectReply::kDiscard},
        ProjectLeaveCase{
            "NewProjectKeepWorking", ProjectWay::kNewProject, ProjectReply::kKeepWorking},
        ProjectLeaveCase{"NewProjectDiscard", ProjectWay::kNewProject, ProjectReply::kDiscard},
        ProjectLeaveCase{"NewProjectCancel", ProjectWay::kNewProject, ProjectReply::kCancel},
        ProjectLeaveCase{
            "OpenProjectDiscardRefused", ProjectWay::kOpenProject, ProjectReply::kDiscard, true},
        ProjectLeaveCase{
            "NewProjectDiscardRefused", ProjectWay::kNewProject, ProjectReply::kDiscard, true}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
