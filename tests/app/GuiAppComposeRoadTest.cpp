// The composition road through the GUI application's own window, frame loop and default compose
// layout, over real controller threads on a project with a processed take for "hero": the
// Outliner makes a composition with a camera and a light, a box dragged from the Place window
// stands on the floor under the mouse, the take's two actors are dragged from Sources onto the
// Timeline, a click in the view picks the box, which is keyed at two times with a gizmo drag
// between them, a shot is cut and played through the camera, the application restarts and
// reopens the composition, and the range is rendered from the Timeline to an MP4 file with the
// codec served by a loopback download. Every step is a click, a drag or typing aimed at the
// items where the layout put them, or at the view's own projection of the scene. The editing
// frame and a frame mid-play through the camera are written for a person to look at. Meant to
// run under ThreadSanitizer as well.
#include "app/AppControllers.h"
#include "app/ComposeVideoTesting.h"
#include "app/GuiApp.h"
#include "app/GuiAppInput.h"
#include "app/GuiAppTesting.h"
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Icons.h"
#include "compose/document/KeyTracks.h"
#include "compose/editing/CameraSceneView.h"
#include "compose/editing/CompositionController.h"
#include "compose/editing/DocumentOperations.h"
#include "core/FileUtil.h"
#include "project/ProjectController.h"
#include "render/SceneWindow.h"
#include "support/ComposeProject.h"
#include "support/GoldenImage.h"
#include "support/LoopbackHttpServer.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "ui/compose/ComposeTimelineWindow.h"
#include "ui/compose/TimelineRows.h"
#include "video/FfmpegReaders.h"
#include "video/LoopbackCodec.h"
#include "video/OpenH264.h"
#include "video/RenderPlan.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <ImGuizmo.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ItemLog;
using testing::RgbImage;

std::string IconLabel(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + text;
}

class GuiAppComposeRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
    QUORVEL_NEED(fs::exists("/usr/lib/x86_64-linux-gnu/libopenh264.so.7"),
                 "needs Debian's libopenh264-7 (scripts/setup.sh)");
    QUORVEL_NEED(fs::exists("/usr/bin/ffprobe"), "needs ffmpeg (scripts/setup.sh)");
    FontSet::Instance().SetFolder(QUORVEL_FONTS_DIR);
    take_ = testing::WriteComposeProject(dir_.path());
    // Both actors of the take listed, each with results on the hero.
    WriteFileAtomic(take_.take / "take.json",
                    R"({"complete": true, "name": "T001", "duration_s": 1.5,
                        "actor": {"name": "Ann"}, "character": {"id": "hero"},
                        "actors": [{"name": "Ann"},
                                   {"name": "Bo", "character": {"id": "hero"}}]})");
    server_ = std::make_unique<testing::LoopbackHttpServer>(
        testing::HttpAnswer{200, testing::Bzip2(testing::DebianLibrary())},
        // As long as ctest lets the test run (tests/app/CMakeLists.txt).
        std::chrono::seconds(1800));
    Launch();
  }

  void TearDown() override { Close(); }

  // The application on new controllers over the project, in the composition workspace.
  void Launch() {
    controllers_ = std::make_unique<testing::AppControllers>(take_.project);
    controllers_->project->Start();
    gui_ = std::make_unique<GuiApp>();
    GuiAppTesting::SetCodecSource(
        *gui_, testing::LoopbackCodecSource(server_->Url("/libopenh264.so.bz2")));
    ASSERT_TRUE(controllers_->Open(*gui_));
    open_ = true;
    // Only this test's pointer and buttons reach ImGui.
    ImGui_ImplGlfw_RestoreCallbacks(gui_->Window());
    items_ = std::make_unique<ItemLog>();
    WatchSceneView();
    gui_->RequestWorkspace(gui_->compose_workspace());
    ASSERT_TRUE(FramesUntil(
        [&] {
          return gui_->active_workspace() == gui_->compose_workspace() &&
                 gui_->mode_switch().target() == nullptr &&
                 !ItemsIn("compose.outliner", kIconCirclePlus.utf8).empty();
        },
        600))
        << drawn_text_;
  }

  // The application down, then its controllers in the application's order.
  void Close() {
    items_.reset();
    if (open_) gui_->Shutdown();
    open_ = false;
    gui_.reset();
    if (controllers_) controllers_->project->Stop();
    controllers_.reset();
  }

  // One frame of the application, its drawn text kept; with `shot` set, the finished frame is
  // read back from the back buffer before the swap.
  void Frame(RgbImage* shot = nullptr) {
    gui_->BeginFrame();
    ImGui::LogToBuffer();
    gui_->Frame();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    drawn_text_.assign(g.LogBuffer.c_str(), static_cast<std::size_t>(g.LogBuffer.size()));
    ImGui::LogFinish();
    GuiAppTesting::RenderFrame(*gui_);
    if (shot != nullptr) {
      int width = 0;
      int height = 0;
      glfwGetFramebufferSize(gui_->Window(), &width, &height);
      *shot = testing::ReadBackBuffer(width, height);
    }
    glfwSwapBuffers(gui_->Window());
    items_->EndFrame();
  }

  // Frames until `done` holds after one; false after `max_frames` frames or four minutes.
  bool FramesUntil(const std::function<bool()>& done, int max_frames = 20000) {
    return testing::FramesUntil([this] { Frame(); }, done, max_frames);
  }
  bool Shows(const std::string& text) const { return drawn_text_.find(text) != std::string::npos; }

  // --- The pointer and the keyboard.
  // To the whole pixel nearest `at`: the window system has no finer pointer.
  void MoveTo(ImVec2 at) {
    at = ImVec2(std::round(at.x), std::round(at.y));
    glfwSetCursorPos(gui_->Window(), at.x, at.y);
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    Frame();
  }
  void Button(ImGuiMouseButton button, bool down) {
    ImGui::GetIO().AddMouseButtonEvent(button, down);
    Frame();
  }
  void ClickAt(ImVec2 at, ImGuiMouseButton button = ImGuiMouseButton_Left) {
    MoveTo(at);
    Button(button, true);
    Button(button, false);
    // What the click asked for is carried out at the start of the next frame.
    Frame();
  }
  // A left drag from `from` to `to` in steps a hand would make, let go at `to`.
  void DragFromTo(ImVec2 from, ImVec2 to, int steps = 10) {
    MoveTo(from);
    Button(ImGuiMouseButton_Left, true);
    for (int i = 1; i <= steps; ++i) {
      const float f = static_cast<float>(i) / static_cast<float>(steps);
      MoveTo(ImVec2(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f));
    }
    Frame();
    Button(ImGuiMouseButton_Left, false);
    Frame();
  }
  void PressKey(ImGuiKey key, ImGuiKeyChord mods = 0) {
    ImGuiIO& io = ImGui::GetIO();
    if ((mods & ImGuiMod_Ctrl) != 0) io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(key, true);
    Frame();
    io.AddKeyEvent(key, false);
    if ((mods & ImGuiMod_Ctrl) != 0) io.AddKeyEvent(ImGuiMod_Ctrl, false);
    Frame();
  }
  // Ctrl+click into the drag field `item`, its text replaced by `text`, Enter.
  void TypeInto(const ItemLog::Item& item, const std::string& text) {
    ImGuiIO& io = ImGui::GetIO();
    MoveTo(item.rect.GetCenter());
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    Button(ImGuiMouseButton_Left, true);
    Button(ImGuiMouseButton_Left, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    Frame();
    PressKey(ImGuiKey_A, ImGuiMod_Ctrl);
    io.AddInputCharactersUTF8(text.c_str());
    Frame();
    PressKey(ImGuiKey_Enter);
    Frame();
  }

  // A click into the text field `item`, its text replaced by `text`, Enter.
  void TypeText(const ItemLog::Item& item, const std::string& text) {
    ClickAt(item.rect.GetCenter());
    PressKey(ImGuiKey_A, ImGuiMod_Ctrl);
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    Frame();
    PressKey(ImGuiKey_Enter);
    Frame();
  }

  // --- Where things are.
  static ImRect WindowRect(const std::string& id) {
    const ImGuiWindow* window = ImGui::FindWindowByName(("###" + id).c_str());
    return window != nullptr ? window->InnerRect : ImRect();
  }
  // The items of the last frame labelled `visible` (before "##") inside window `id`, in order.
  std::vector<ItemLog::Item> ItemsIn(const std::string& id, const std::string& visible) const {
    const ImRect rect = WindowRect(id);
    std::vector<ItemLog::Item> found;
    for (const ItemLog::Item& item : items_->FindAll(visible)) {
      if (rect.Contains(item.rect.GetCenter())) found.push_back(item);
    }
    return found;
  }
  // The items of the last frame whose whole label is `label` inside window `id`, in order.
  std::vector<ItemLog::Item> LabelledIn(const std::string& id, const std::string& label) const {
    const ImRect rect = WindowRect(id);
    std::vector<ItemLog::Item> found;
    for (const ItemLog::Item& item : items_->FindLabelled(label)) {
      if (rect.Contains(item.rect.GetCenter())) found.push_back(item);
    }
    return found;
  }
  // A click on the `index`th item labelled `visible` in window `id`; false when there is none.
  bool ClickIn(const std::string& id, const std::string& visible, std::size_t index = 0) {
    const auto found = ItemsIn(id, visible);
    if (found.size() <= index) return false;
    ClickAt(found[index].rect.GetCenter());
    return true;
  }
  // The last frame's item made with `label` right in window `id` (not inside a child or an id
  // scope): combos, whose labels the item log does not get.
  const ItemLog::Item* ItemById(const std::string& id, const char* label) const {
    const ImGuiWindow* window = ImGui::FindWindowByName(("###" + id).c_str());
    if (window == nullptr) return nullptr;
    const ImGuiID wanted = ImHashStr(label, 0, window->ID);
    for (const ItemLog::Item& item : items_->Items()) {
      if (item.id == wanted) return &item;
    }
    return nullptr;
  }
  // A click on the tab of the docked window `id`.
  bool ClickTab(const std::string& id) {
    const ImGuiWindow* window = ImGui::FindWindowByName(("###" + id).c_str());
    if (window == nullptr || window->DockNode == nullptr || window->DockNode->TabBar == nullptr) {
      return false;
    }
    const ImGuiTabBar& bar = *window->DockNode->TabBar;
    for (const ImGuiTabItem& tab : bar.Tabs) {
      if (tab.Window != window) continue;
      ClickAt(ImVec2(bar.BarRect.Min.x + tab.Offset + 0.5f * tab.Width, bar.BarRect.GetCenter().y));
      return true;
    }
    return false;
  }
  bool Click(const std::string& visible) {
    const ItemLog::Item* item = items_->Find(visible);
    if (item == nullptr) return false;
    ClickAt(item->rect.GetCenter());
    return true;
  }

  // --- The Outliner.
  // "+" makes "Scene 1" and opens it.
  void NewScene() {
    ASSERT_TRUE(ClickIn("compose.outliner", kIconCirclePlus.utf8)) << drawn_text_;
    ASSERT_TRUE(FramesUntil([&] { return Document() && Document()->name == "Scene 1"; }, 600));
  }
  // The item labelled `item` (after its glyph) picked from the Outliner's "Add" menu.
  void AddFromOutliner(const Icon& icon, const char* item) {
    ASSERT_TRUE(ClickIn("compose.outliner", IconLabel(kIconCirclePlus, "Add")));
    ASSERT_TRUE(Click(IconLabel(icon, item))) << drawn_text_;
  }

  // --- The composition view, as the scene tools last saw it.
  // Catches the view the Scene window hands its scene tools every frame.
  void WatchSceneView() {
    for (const auto& window : gui_->compose_workspace()->windows) {
      auto* scene = dynamic_cast<SceneWindow*>(window.get());
      if (scene == nullptr) continue;
      scene->scene_hook = [this, tools = scene->scene_hook](const SceneView& view) {
        scene_view_ = view;
        return tools ? tools(view) : false;
      };
    }
  }
  Eigen::Matrix4d ViewProjection() const {
    Eigen::Matrix4f v;
    Eigen::Matrix4f p;
    std::copy(scene_view_.view.begin(), scene_view_.view.end(), v.data());
    std::copy(scene_view_.projection.begin(), scene_view_.projection.end(), p.data());
    return (p * v).cast<double>();
  }
  // Where `point` shows in the view; none behind the eye.
  std::optional<ImVec2> ToScreen(const Eigen::Vector3d& point) const {
    const Eigen::Vector4d clip = ViewProjection() * point.homogeneous();
    if (clip.w() <= 1e-9) return std::nullopt;
    return ImVec2(scene_view_.origin.x +
                      static_cast<float>((clip.x() / clip.w() + 1.0) * 0.5) * scene_view_.size.x,
                  scene_view_.origin.y +
                      static_cast<float>((1.0 - clip.y() / clip.w()) * 0.5) * scene_view_.size.y);
  }
  // The floor point under the screen point `at`, from the inverse of the view's matrices.
  std::optional<Eigen::Vector3d> FloorUnder(ImVec2 at) const {
    const double x = 2.0 * (at.x - scene_view_.origin.x) / scene_view_.size.x - 1.0;
    const double y = 1.0 - 2.0 * (at.y - scene_view_.origin.y) / scene_view_.size.y;
    const Eigen::Matrix4d inverse = ViewProjection().inverse();
    const Eigen::Vector4d near = inverse * Eigen::Vector4d(x, y, -1.0, 1.0);
    const Eigen::Vector4d far = inverse * Eigen::Vector4d(x, y, 1.0, 1.0);
    const Eigen::Vector3d origin = near.head<3>() / near.w();
    return RayHitFloor(origin, far.head<3>() / far.w() - origin);
  }
  // A point on the gizmo's handle of `axis` standing at `at`, hovered: found by hovering along
  // the axis's direction on the screen until the gizmo says the pointer is over it.
  std::optional<ImVec2> FindGizmoHandle(const Eigen::Vector3d& at, const Eigen::Vector3d& axis) {
    const std::optional<ImVec2> origin = ToScreen(at);
    const std::optional<ImVec2> toward = ToScreen(at + axis);
    if (!origin || !toward) return std::nullopt;
    const float length = std::hypot(toward->x - origin->x, toward->y - origin->y);
    const ImVec2 dir((toward->x - origin->x) / length, (toward->y - origin->y) / length);
    int first = -1;
    int last = -1;
    for (int k = 10; k <= 200; k += 3) {
      MoveTo(ImVec2(origin->x + k * dir.x, origin->y + k * dir.y));
      Frame();
      if (ImGuizmo::IsOver()) {
        if (first < 0) first = k;
        last = k;
      } else if (first >= 0) {
        break;
      }
    }
    if (first < 0) return std::nullopt;
    const float k = 0.5f * static_cast<float>(first + last);
    const ImVec2 handle(origin->x + k * dir.x, origin->y + k * dir.y);
    MoveTo(handle);
    Frame();
    return handle;
  }
  // The largest change of a channel between `a` and `b` within `radius` pixels of `at`.
  static int LargestChange(const RgbImage& a, const RgbImage& b, ImVec2 at, int radius) {
    int largest = 0;
    const int cx = static_cast<int>(at.x);
    const int cy = static_cast<int>(at.y);
    for (int y = cy - radius; y <= cy + radius; ++y) {
      for (int x = cx - radius; x <= cx + radius; ++x) {
        if (x < 0 || y < 0 || x >= a.width || y >= a.height || a.width != b.width) continue;
        const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
        for (int c = 0; c < 3; ++c)
          largest = std::max(largest, std::abs(a.pixels[i + c] - b.pixels[i + c]));
      }
    }
    return largest;
  }

  // --- The composition as the controller holds it.
  std::shared_ptr<const CompositionState> State() const {
    return controllers_->composition->State();
  }
  std::shared_ptr<const CompositionDocument> Document() const {
    const auto state = State();
    return state ? state->document : nullptr;
  }
  const Entity* Named(const std::shared_ptr<const CompositionDocument>& document,
                      const std::string& name) const {
    if (!document) return nullptr;
    for (const Entity& entity : document->entities) {
      if (entity.name == name) return &entity;
    }
    return nullptr;
  }

  // --- The Timeline's canvas, worked out from the window's own view.
  ComposeTimelineWindow* Timeline() const {
    for (const auto& window : gui_->compose_workspace()->windows) {
      if (auto* timeline = dynamic_cast<ComposeTimelineWindow*>(window.get())) return timeline;
    }
    return nullptr;
  }
  ImRect Canvas() const {
    const auto found = items_->FindLabelled("##canvas");
    return found.empty() ? ImRect() : found.front().rect;
  }
  float Px(double t) const { return Timeline()->view().ToPixel(Timeline()->fps() * t); }
  // The middle y of the row of `kind` (of `entity` when given); -1 when there is none.
  float RowY(TimelineRowKind kind, const std::string& entity = "") const {
    const auto document = Document();
    std::set<std::string> expanded = Timeline()->expanded();
    std::set<std::string> auto_expanded = expanded;
    for (const Entity& e : document->entities) {
      if (e.camera) auto_expanded.insert(e.id);
    }
    const float fh = ImGui::GetFrameHeight();
    const float top = Canvas().Min.y + fh - Timeline()->view().scroll;
    for (const TimelineRow& row : BuildTimelineRows(*document, top, fh, expanded, auto_expanded)) {
      if (row.kind == kind &&
          (entity.empty() || (row.entity != nullptr && row.entity->id == entity))) {
        return row.top + row.height / 2.0f;
      }
    }
    return -1.0f;
  }
  // The row's middle y once the wheel over the canvas has scrolled it into view; -1 when it
  // cannot be.
  float ScrollToRow(TimelineRowKind kind, const std::string& entity = "") {
    const float fh = ImGui::GetFrameHeight();
    for (int i = 0; i < 50; ++i) {
      const float y = RowY(kind, entity);
      const ImRect canvas = Canvas();
      if (y < 0.0f) return y;
      const bool below = y + 0.5f * fh > canvas.Max.y - 2.0f;
      if (y >= canvas.Min.y + 1.5f * fh && !below) return y;
      MoveTo(ImVec2(canvas.GetCenter().x, canvas.GetCenter().y));
      ImGui::GetIO().AddMouseWheelEvent(0.0f, below ? -1.0f : 1.0f);
      Frame();
      Frame();
    }
    return -1.0f;
  }
  // Clicks the ruler at `t` and waits for the playhead there.
  void SeekTo(double t) {
    ClickAt(ImVec2(Px(t), Canvas().Min.y + 0.5f * ImGui::GetFrameHeight()));
    const double half = 0.5 / Timeline()->fps();
    ASSERT_TRUE(FramesUntil([&] { return std::fabs(State()->time - t) <= half; }, 600))
        << "the playhead is at " << State()->time << ", not " << t;
  }

  // The frame `shot` written for a person to look at: in the build tree's test output and in
  // the shared screenshots folder.
  static void Keep(const RgbImage& shot, const std::string& name) {
    for (const fs::path& folder : {testing::GoldenOutputDir(), fs::path("/work/shots")}) {
      std::error_code error;
      fs::create_directories(folder, error);
      if (error) continue;
      testing::WritePng(folder / name, shot);
      std::cout << "written " << (folder / name).string() << "\n";
    }
  }

  testing::TempDir dir_;
  testing::PlaybackTake take_;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::unique_ptr<testing::AppControllers> controllers_;
  std::unique_ptr<GuiApp> gui_;
  bool open_ = false;
  std::unique_ptr<ItemLog> items_;
  std::string drawn_text_;
  SceneView scene_view_;
};

TEST_F(GuiAppComposeRoadTest, ComposesPlaysReopensAndRendersInTheApplicationsWindow) {
  const std::string outliner = "compose.outliner";
  const std::string timeline = "compose.timeline";
  const std::string inspector = "compose.inspector";

  // 1. The Outliner makes "Scene 1", with its sun, and adds a camera and a point light.
  ASSERT_NO_FATAL_FAILURE(NewScene());
  ASSERT_NO_FATAL_FAILURE(AddFromOutliner(kIconVideo, "Camera"));
  ASSERT_NO_FATAL_FAILURE(AddFromOutliner(kIconLightbulb, "Point Light"));
  ASSERT_TRUE(FramesUntil(
      [&] {
        const auto document = Document();
        const Entity* camera = Named(document, "Camera");
        const Entity* light = Named(document, "Point Light");
        return camera != nullptr && camera->camera && light != nullptr && light->light;
      },
      600))
      << drawn_text_;

  // The camera put 6 m back from the origin, 1.2 m up, looking along +Y a little down.
  ASSERT_TRUE(ClickIn(outliner, IconLabel(kIconVideo, "Camera  (active)"))) << drawn_text_;
  ASSERT_TRUE(FramesUntil([&] { return items_->FindLabelled("##v").size() >= 6; }, 600));
  TypeInto(items_->FindLabelled("##v")[0], "0");
  TypeInto(items_->FindLabelled("##v")[1], "-6");
  TypeInto(items_->FindLabelled("##v")[2], "1.2");
  TypeInto(items_->FindLabelled("##v")[3], "-8");
  TypeInto(items_->FindLabelled("##v")[4], "0");
  TypeInto(items_->FindLabelled("##v")[5], "0");
  ASSERT_TRUE(FramesUntil(
      [&] {
        const auto current = Document();
        const Entity* camera = Named(current, "Camera");
        return (camera->transform.t - Eigen::Vector3d(0, -6, 1.2)).norm() < 1e-9 &&
               camera->transform.r.isApprox(Eigen::Quaterniond(Eigen::AngleAxisd(
                                                -8.0 * EIGEN_PI / 180.0, Eigen::Vector3d::UnitX())),
                                            1e-9);
      },
      600))
      << drawn_text_;

  // The box dragged from the Place window into the view stands on the floor under the mouse,
  // left of the middle and 2 m ahead.
  ASSERT_TRUE(ClickTab("compose.place"));
  const auto place_rows = ItemsIn("compose.place", kIconCirclePlus.utf8);
  ASSERT_FALSE(place_rows.empty()) << drawn_text_;
  std::optional<ImVec2> drop = ToScreen(Eigen::Vector3d(-2.5, 2.0, 0.0));
  ASSERT_TRUE(drop.has_value());
  drop = ImVec2(std::round(drop->x), std::round(drop->y));
  DragFromTo(ImVec2(WindowRect("compose.place").Min.x + 20.0f, place_rows[0].rect.GetCenter().y),
             *drop);
  ASSERT_TRUE(FramesUntil([&] { return Named(Document(), "Box") != nullptr; }, 600)) << drawn_text_;
  const std::string box_id = Named(Document(), "Box")->id;
  const std::optional<Eigen::Vector3d> floor = FloorUnder(*drop);
  ASSERT_TRUE(floor.has_value());
  EXPECT_LT((Named(Document(), "Box")->transform.t - *floor).norm(), 1e-3)
      << Named(Document(), "Box")->transform.t.transpose() << " vs " << floor->transpose();
  const Eigen::Vector3d dropped = Named(Document(), "Box")->transform.t;
  // Painted red in the Inspector, so that the video tells it from the grey floor.
  ASSERT_TRUE(FramesUntil([&] { return !LabelledIn(inspector, "##Text").empty(); }, 600))
      << drawn_text_;
  TypeText(LabelledIn(inspector, "##Text").front(), "#D04020");
  ASSERT_TRUE(FramesUntil(
      [&] {
        const auto current = Document();
        const Entity* box = current->FindEntity(box_id);
        return box->prop && (box->prop->color - Eigen::Vector3d(208, 64, 32) / 255.0).norm() < 1e-3;
      },
      600))
      << drawn_text_;

  // 2. The take's first actor dragged from Sources onto the Timeline below its rows becomes a
  // hero entity playing it; the second actor let go on that entity's row becomes its second
  // clip.
  ASSERT_TRUE(ClickTab("compose.sources"));
  Frame();
  {
    const ItemLog::Item* combo = ItemById("compose.sources", "##character");
    ASSERT_NE(combo, nullptr) << drawn_text_;
    ClickAt(combo->rect.GetCenter());
    ASSERT_TRUE(Click("Hero")) << drawn_text_;
  }
  ASSERT_TRUE(FramesUntil(
      [&] { return ItemsIn("compose.sources", kIconCirclePlus.utf8).size() >= 2; }, 600))
      << drawn_text_;
  const auto source_rows = ItemsIn("compose.sources", kIconCirclePlus.utf8);
  const float label_x = WindowRect("compose.sources").Min.x + 24.0f;
  const ImRect canvas = Canvas();
  ASSERT_GT(canvas.GetWidth(), 0.0f);
  DragFromTo(ImVec2(label_x, source_rows[0].rect.GetCenter().y),
             ImVec2(Px(0.0) + 2.0f, canvas.Max.y - 6.0f));
  // A copy: the controller may let its document go at any time.
  std::optional<Entity> hero;
  ASSERT_TRUE(FramesUntil(
      [&] {
        const auto document = Document();
        for (const Entity& entity : document->entities) {
          if (entity.character && entity.character->id == "hero" && entity.animation &&
              entity.animation->size() == 1) {
            hero = entity;
            return true;
          }
        }
        return false;
      },
      600))
      << drawn_text_;
  const std::string hero_id = hero->id;
  EXPECT_EQ((*hero->animation)[0].source.id, "T001");
  EXPECT_EQ((*hero->animation)[0].source.actor, 0u);
  const float hero_y = ScrollToRow(TimelineRowKind::Entity, hero_id);
  ASSERT_GT(hero_y, 0.0f);
  DragFromTo(
      ImVec2(label_x, ItemsIn("compose.sources", kIconCirclePlus.utf8)[1].rect.GetCenter().y),
      ImVec2(Px(1.6), hero_y));
  ASSERT_TRUE(FramesUntil(
      [&] {
        const auto current = Document();
        const Entity* entity = current->FindEntity(hero_id);
        return entity != nullptr && entity->animation && entity->animation->size() == 2;
      },
      600))
      << drawn_text_;
  EXPECT_EQ((*Document()->FindEntity(hero_id)->animation)[1].source.actor, 1u);

  // 3. A click on the box in the view selects it; keyed at 0 s, at 2 s dragged 2 m to the
  // right along the gizmo's X handle and keyed again: its path shows.
  const std::optional<ImVec2> box_point = ToScreen(dropped + Eigen::Vector3d(0, 0, 0.5));
  ASSERT_TRUE(box_point.has_value());
  ClickAt(*box_point);
  ASSERT_TRUE(FramesUntil([&] { return Shows("Position") && Shows("Box"); }, 600)) << drawn_text_;
  SeekTo(0.0);
  ASSERT_TRUE(ClickIn(timeline, IconLabel(kIconDiamond, "Key")));
  ASSERT_TRUE(FramesUntil(
      [&] {
        const auto current = Document();
        const Entity* box = current->FindEntity(box_id);
        return box != nullptr && box->keys.transform.size() == 1;
      },
      600))
      << drawn_text_;
  SeekTo(2.0);
  const auto handle = FindGizmoHandle(dropped, Eigen::Vector3d::UnitX());
  ASSERT_TRUE(handle.has_value()) << "no X handle on the box";
  const std::optional<ImVec2> target = ToScreen(dropped + Eigen::Vector3d(2.0, 0, 0));
  ASSERT_TRUE(target.has_value());
  const ImVec2 start = *ToScreen(dropped);
  DragFromTo(*handle, ImVec2(handle->x + target->x - start.x, handle->y + target->y - start.y), 20);
  ASSERT_TRUE(ClickIn(timeline, IconLabel(kIconDiamond, "Key")));
  ASSERT_TRUE(FramesUntil(
      [&] {
        const auto current = Document();
        const Entity* box = current->FindEntity(box_id);
        return box != nullptr && box->keys.transform.size() == 2;
      },
      600))
      << drawn_text_;
  const auto keyed_document = Document();
  const Entity* keyed_box = keyed_document->FindEntity(box_id);
  const Eigen::Vector3d moved = keyed_box->keys.transform[1].v.t;
  EXPECT_NEAR(keyed_box->keys.transform[0].t, 0.0, 1e-9);
  EXPECT_NEAR(keyed_box->keys.transform[1].t, 2.0, 1e-9);
  EXPECT_LT((keyed_box->keys.transform[0].v.t - dropped).norm(), 1e-9);
  // Along X only (within the gizmo's float precision), about as far as the drag went on the
  // screen.
  EXPECT_NEAR(moved.y(), dropped.y(), 1e-5);
  EXPECT_NEAR(moved.z(), dropped.z(), 1e-5);
  EXPECT_NEAR(moved.x() - dropped.x(), 2.0, 0.2);
  RgbImage editing;
  Frame(&editing);
  Keep(editing, "compose_edit.png");
  // The path shows: around the box's place at 0.5 s the picture changes once a click on bare
  // floor has cleared the selection.
  {
    const Transform half =
        SampleTransformKeys(keyed_box->keys.transform, 0.5, keyed_box->keys.timing);
    const std::optional<ImVec2> on_path = ToScreen(half.t);
    ASSERT_TRUE(on_path.has_value());
    ClickAt(ImVec2(scene_view_.origin.x + 0.9f * scene_view_.size.x,
                   scene_view_.origin.y + 0.9f * scene_view_.size.y));
    ASSERT_TRUE(FramesUntil([&] { return !Shows("Position"); }, 600)) << drawn_text_;
    RgbImage bare;
    Frame(&bare);
    EXPECT_GE(LargestChange(editing, bare, *on_path, 3), 40)
        << "no path at " << on_path->x << ", " << on_path->y;
  }

  // 4. A cut to the camera at 0 s on the Shots row, the view following the cuts, and play:
  // mid-way the box stands where its keys put it.
  const std::string camera_id = Named(Document(), "Camera")->id;
  // Within half a frame of 0 s: the menu cuts on the frame grid.
  ClickAt(ImVec2(Px(0.0) + 0.4f, ScrollToRow(TimelineRowKind::Shots)), ImGuiMouseButton_Right);
  ASSERT_TRUE(Click("Cut here to")) << drawn_text_;
  ASSERT_TRUE(Click(IconLabel(kIconVideo, "Camera"))) << drawn_text_;
  ASSERT_TRUE(FramesUntil([&] { return !Document()->shots.empty(); }, 600)) << drawn_text_;
  EXPECT_EQ(Document()->shots.front().camera, camera_id);
  EXPECT_EQ(Document()->shots.front().start, 0.0);
  const ItemLog::Item* viewpoint = ItemById("compose.scene", "##viewpoint");
  ASSERT_NE(viewpoint, nullptr);
  ClickAt(viewpoint->rect.GetCenter());
  ASSERT_TRUE(Click(IconLabel(kIconFilm, "Shots (follow the cuts)"))) << drawn_text_;
  ASSERT_TRUE(ClickIn(timeline, kIconOrigin.utf8));
  ASSERT_TRUE(ClickIn(timeline, kIconPlay.utf8));
  RgbImage playing;
  bool compared = false;
  ASSERT_TRUE(FramesUntil(
      [&] {
        const auto state = State();
        if (!state->playing || state->time < 0.8 || state->time > 1.4 || !state->pose) return false;
        const Entity* box = state->document->FindEntity(box_id);
        const EntityPose* pose = state->pose->Find(box_id);
        if (box == nullptr || pose == nullptr) return false;
        const Transform expected =
            SampleTransformKeys(box->keys.transform, state->time, box->keys.timing);
        EXPECT_LT((pose->world.block<3, 1>(0, 3) - expected.t).norm(), 1e-9) << state->time;
        compared = true;
        Frame(&playing);
        return true;
      },
      2000))
      << drawn_text_;
  EXPECT_TRUE(compared);
  Keep(playing, "compose_play.png");
  ASSERT_TRUE(ClickIn(timeline, kIconPause.utf8));

  // 5. Restarted, the application reopens the composition equal to the one it held.
  ASSERT_TRUE(FramesUntil(
      [&] {
        const auto files = controllers_->project->compositions();
        const auto held = Document();
        if (!files || !held) return false;
        for (const auto& document : files->documents) {
          if (document && document->id == held->id && *document == *held) return true;
        }
        return false;
      },
      1200))
      << "the composition was not saved as held";
  const std::shared_ptr<const CompositionDocument> held = Document();
  Close();
  Launch();
  ASSERT_TRUE(FramesUntil([&] { return Document() != nullptr; }, 1200));
  EXPECT_TRUE(*Document() == *held);

  // 6. The range set to 0 - 2 s in the Inspector, rendered from the Timeline at the smallest
  // size, the codec downloaded on the way.
  const auto range = items_->FindLabelled("##range_1");
  ASSERT_FALSE(range.empty()) << drawn_text_;
  TypeInto(range.front(), "2");
  TypeInto(items_->FindLabelled("##range_0").front(), "0");
  ASSERT_TRUE(FramesUntil(
      [&] {
        return std::fabs(Document()->range_start) < 1e-9 &&
               std::fabs(Document()->range_end - 2.0) < 1e-9;
      },
      600))
      << drawn_text_;
  ASSERT_TRUE(ClickIn(timeline, "Render"));
  ASSERT_TRUE(FramesUntil([&] { return !items_->FindLabelled("##size").empty(); }, 600))
      << drawn_text_;
  ClickAt(items_->FindLabelled("##size").front().rect.GetCenter());
  int width = 0;
  int height = 0;
  {
    // The size entries are labelled "<name>  -  <w> x <h>##size<i>".
    const ItemLog::Item* smallest = nullptr;
    long best = -1;
    for (const ItemLog::Item& item : items_->Items()) {
      const std::size_t id = item.label.find("##size");
      const std::size_t dash = item.label.rfind("  -  ", id);
      if (id == std::string::npos || dash == std::string::npos || id == 0) continue;
      int w = 0;
      int h = 0;
      if (std::sscanf(item.label.substr(dash + 5, id - dash - 5).c_str(), "%d x %d", &w, &h) == 2 &&
          (best < 0 || static_cast<long>(w) * h < best)) {
        best = static_cast<long>(w) * h;
        smallest = &item;
        width = w;
        height = h;
      }
    }
    ASSERT_NE(smallest, nullptr) << drawn_text_;
    ClickAt(smallest->rect.GetCenter());
  }
  ASSERT_TRUE(Click("Download and render")) << drawn_text_;
  const fs::path renders = take_.project / "renders";
  std::vector<fs::path> videos;
  // However long the render takes, it fails only when its frames stop coming.
  const ComposeVideo& video = *GuiAppTesting::Video(*gui_);
  ASSERT_TRUE(testing::StepsWhileMoving(
      [this] { Frame(); },
      [&] {
        if (!Shows("frames written.")) return false;
        videos.clear();
        if (!fs::exists(renders)) return false;
        for (const auto& entry : fs::recursive_directory_iterator(renders)) {
          if (entry.path().extension() == ".mp4") videos.push_back(entry.path());
        }
        return !videos.empty();
      },
      [&] {
        return std::to_string(server_->RequestCount()) + " " +
               std::to_string(ComposeVideoTesting::Running(video)) + " " +
               std::to_string(ComposeVideoTesting::Written(video)) + " " +
               std::to_string(ComposeVideoTesting::Done(video));
      }))
      << drawn_text_;
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(server_->RequestCount(), 1);

  const auto document = Document();
  const auto jobs = BuildRenderJobs(*document, ClipRules{});
  std::size_t planned = 0;
  for (const RenderJob& job : jobs) planned += job.times.size();
  const auto fields_probed = testing::ProbeVideoStream(videos.front());
  EXPECT_EQ(fields_probed.at("codec_name"), "h264");
  EXPECT_EQ(fields_probed.at("width"), std::to_string(width));
  EXPECT_EQ(fields_probed.at("height"), std::to_string(height));
  EXPECT_EQ(fields_probed.at("nb_read_frames"), std::to_string(planned));
  const std::string raw = testing::DecodeRaw(videos.front(), "rgb24", dir_ / "video.rgb");
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 3;
  ASSERT_EQ(raw.size(), planned * frame_bytes);

  // The frame at 1 s shows the box where the camera projects its centre; at 0 s the box stood
  // 1 m further left and the floor shows there.
  const double fps = document->fps > 0 ? document->fps : 30.0;
  const auto frame_at = static_cast<std::size_t>(std::lround(1.0 * fps));
  const Entity* box = document->FindEntity(box_id);
  const Entity* camera = document->FindEntity(camera_id);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(camera, nullptr);
  const Transform at_one = SampleTransformKeys(box->keys.transform, 1.0, box->keys.timing);
  const Eigen::Vector3d centre = at_one.t + Eigen::Vector3d(0, 0, 0.5 * box->prop->size.z());
  Eigen::Matrix4d pose = camera->transform.ToMatrix();
  pose.block<3, 3>(0, 0) = camera->transform.r.toRotationMatrix();
  const ViewpointCamera view =
      CameraSceneView(pose, *camera->camera, document->aspect, static_cast<double>(width) / height);
  Eigen::Matrix4f v;
  Eigen::Matrix4f p;
  std::copy(view.view.begin(), view.view.end(), v.data());
  std::copy(view.projection.begin(), view.projection.end(), p.data());
  const Eigen::Vector4f clip = p * v * Eigen::Vector4f(centre.x(), centre.y(), centre.z(), 1.0f);
  ASSERT_GT(clip.w(), 0.0f);
  const int px = static_cast<int>((clip.x() / clip.w() * 0.5f + 0.5f) * width);
  const int py = static_cast<int>((0.5f - clip.y() / clip.w() * 0.5f) * height);
  ASSERT_TRUE(px >= 0 && px < width && py >= 0 && py < height) << px << ", " << py;
  const auto pixel = [&](std::size_t frame) {
    const std::size_t at = frame * frame_bytes + (static_cast<std::size_t>(py) * width + px) * 3;
    return Eigen::Vector3i(static_cast<unsigned char>(raw[at]),
                           static_cast<unsigned char>(raw[at + 1]),
                           static_cast<unsigned char>(raw[at + 2]));
  };
  {
    RgbImage rendered;
    rendered.width = width;
    rendered.height = height;
    rendered.pixels.assign(raw.begin() + static_cast<std::ptrdiff_t>(frame_at * frame_bytes),
                           raw.begin() + static_cast<std::ptrdiff_t>((frame_at + 1) * frame_bytes));
    const fs::path file = testing::GoldenOutputDir() / "compose-road-render-1s.png";
    testing::WritePng(file, rendered);
    std::cout << "written " << file.string() << "\n";
  }
  const Eigen::Vector3i box_pixel = pixel(frame_at);
  const Eigen::Vector3i backdrop_pixel = pixel(0);
  std::cout << "box pixel " << box_pixel.transpose() << ", backdrop pixel "
            << backdrop_pixel.transpose() << " at " << px << ", " << py << "\n";
  // The box's red there at 1 s; the grey floor at 0 s.
  EXPECT_GE(box_pixel.x() - std::max(box_pixel.y(), box_pixel.z()), 40);
  EXPECT_LE(std::abs(backdrop_pixel.x() - backdrop_pixel.y()), 16);
}

// The edits a user makes to one entity, tried in the application: a colour typed into the
// Inspector, a key at 0 s from the Timeline, a gizmo drag at 2 s and a key of it. Ctrl+Z steps
// back through them one edit a press, each press changing the scene, and as many Ctrl+Shift+Z
// presses bring every one of them back.
TEST_F(GuiAppComposeRoadTest, EachUndoAndRedoOfTheEditsChangesTheSceneOneForOne) {
  const std::string timeline = "compose.timeline";
  const std::string inspector = "compose.inspector";
  ASSERT_NO_FATAL_FAILURE(NewScene());
  ASSERT_NO_FATAL_FAILURE(AddFromOutliner(kIconCube, "Box"));
  ASSERT_TRUE(FramesUntil([&] { return Named(Document(), "Box") != nullptr; }, 600)) << drawn_text_;
  const std::string box_id = Named(Document(), "Box")->id;
  const Eigen::Vector3d placed = Named(Document(), "Box")->transform.t;

  // The documents as each edit left them, the first before them all.
  std::vector<std::shared_ptr<const CompositionDocument>> after = {Document()};
  const auto edited = [&](const std::function<bool(const Entity&)>& done) {
    ASSERT_TRUE(FramesUntil(
        [&] {
          const auto document = Document();
          const Entity* box = document ? document->FindEntity(box_id) : nullptr;
          return box != nullptr && done(*box);
        },
        600))
        << drawn_text_;
    after.push_back(Document());
  };
  ASSERT_TRUE(FramesUntil([&] { return !LabelledIn(inspector, "##Text").empty(); }, 600))
      << drawn_text_;
  TypeText(LabelledIn(inspector, "##Text").front(), "#FF0000");
  edited([](const Entity& box) { return box.prop->color == Eigen::Vector3d(1, 0, 0); });
  // The same colour typed again a character a frame: the box passes through other colours on
  // the way ("#" alone is black) but ends as it was, which is no edit to undo.
  ClickAt(LabelledIn(inspector, "##Text").front().rect.GetCenter());
  PressKey(ImGuiKey_A, ImGuiMod_Ctrl);
  ImGui::GetIO().AddInputCharacter('#');
  ASSERT_TRUE(FramesUntil(
      [&] {
        const Entity* box = Document()->FindEntity(box_id);
        return box != nullptr && box->prop->color == Eigen::Vector3d::Zero();
      },
      600));
  for (const char typed : std::string("FF0000")) {
    ImGui::GetIO().AddInputCharacter(static_cast<unsigned int>(typed));
    Frame();
  }
  PressKey(ImGuiKey_Enter);
  ASSERT_TRUE(FramesUntil([&] { return *Document() == *after.back(); }, 600));
  SeekTo(0.0);
  ASSERT_TRUE(ClickIn(timeline, IconLabel(kIconDiamond, "Key")));
  edited([](const Entity& box) { return box.keys.transform.size() == 1; });
  SeekTo(2.0);
  const auto handle = FindGizmoHandle(placed, Eigen::Vector3d::UnitX());
  ASSERT_TRUE(handle.has_value()) << "no X handle on the box";
  const std::optional<ImVec2> target = ToScreen(placed + Eigen::Vector3d(1.0, 0, 0));
  ASSERT_TRUE(target.has_value());
  const ImVec2 start = *ToScreen(placed);
  DragFromTo(*handle, ImVec2(handle->x + target->x - start.x, handle->y + target->y - start.y), 20);
  ASSERT_TRUE(ClickIn(timeline, IconLabel(kIconDiamond, "Key")));
  edited([](const Entity& box) { return box.keys.transform.size() == 2; });
  for (std::size_t i = 1; i < after.size(); ++i) EXPECT_FALSE(*after[i] == *after[i - 1]) << i;

  // Back one edit a press, each press changing what the scene holds.
  MoveTo(WindowRect("compose.scene").GetCenter());
  for (std::size_t back = 1; back < after.size(); ++back) {
    SCOPED_TRACE("undo " + std::to_string(back));
    PressKey(ImGuiKey_Z, ImGuiMod_Ctrl);
    const auto& wanted = *after[after.size() - 1 - back];
    EXPECT_TRUE(FramesUntil([&] { return *Document() == wanted; }, 600));
  }
  // As many presses forward bring it all back.
  for (std::size_t forward = 1; forward < after.size(); ++forward) {
    SCOPED_TRACE("redo " + std::to_string(forward));
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, true);
    PressKey(ImGuiKey_Z, ImGuiMod_Ctrl);
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, false);
    const auto& wanted = *after[forward];
    EXPECT_TRUE(FramesUntil([&] { return *Document() == wanted; }, 600));
  }
}

}  // namespace
}  // namespace quorvel
