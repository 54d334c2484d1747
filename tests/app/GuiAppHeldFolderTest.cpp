// The application's own roads through its real window and frame, with the project's folder on a
// file system that stops answering (a FUSE pass-through held by the test): the capture road held
// at each of its Transport steps in turn (Start, REC, Stop), the post-process and composition
// roads at their edits, and the project left for others while its folder is held (idle, a save
// waiting, a composition edit waiting): Open project... of a project on a plain disk and New
// project... beside it each open at once. While every call into the project is held, until the
// held step's work waits there, the frames keep coming and none waits for the hold to end, and
// the window's thread is never among the callers; once the folder answers again, each road ends
// with its result on disk (the held work in the old folder, nothing of it in the new projects). The
// same roads walked whole on a folder that answers (GuiAppFolderCallersTest) show which threads
// call into it: the file workers only. The other actions, which need no live capture, are
// GuiAppHeldActionsTest's rows.
#include "app/AppControllers.h"
#include "app/ComposeVideoTesting.h"
#include "app/GuiApp.h"
#include "app/GuiAppDriver.h"
#include "app/GuiAppTesting.h"
#include "app/HeldWindow.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "capture/ActorProfileController.h"
#include "capture/MocapController.h"
#include "compose/document/CompositionFile.h"
#include "compose/editing/CompositionController.h"
#include "core/AsideWork.h"
#include "core/ThreadName.h"
#include "offline/OfflineJobs.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "project/ProjectCommand.h"
#include "project/ProjectController.h"
#include "support/CaptureProgress.h"
#include "support/CaptureProject.h"
#include "support/ComposeProject.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/StandInZenity.h"
#include "support/TaskProgress.h"
#include "support/WaitFor.h"
#include "takes/ImageWriterPool.h"
#include "takes/TakeWriteQueue.h"
#include "ui/capture/CaptureRoadTesting.h"
#include "ui/postprocess/SequencerWindow.h"
#include "video/ComposeVideo.h"
#include "video/VideoJobQueue.h"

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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a road waits for its held step's work to reach the folder, and the frames it draws
// once that work waits there (which HeldWindowWatch then checks).
constexpr auto kReachWithin = std::chrono::seconds(20);
constexpr int kFramesWhileWaiting = 10;
// The hold ends by itself this long after it began, whatever the test does: a frame it held
// then shows as a call given up (HeldFileSystem::GaveUp), instead of a test that never ends.
constexpr auto kGiveUp = std::chrono::seconds(120);

enum class Road {
  kCaptureStart,
  kCaptureRec,
  kCaptureRecording,
  // The take's folder held while recording, through the quit.
  kCaptureRecordingQuit,
  kCaptureStop,
  kPostProcess,
  kComposition,
  kOtherProjectIdle,
  kOtherProjectSaveWaits,
  kOtherProjectCompositionWaits,
  // The whole roads on a folder that answers, its callers only counted (GuiAppFolderCallersTest).
  kStudio,
  kCapture
};

// How long an open of a project on a plain disk may take while the old folder is held: below the
// hold's own end (kGiveUp). The proof that it did not wait for the old folder is that the folder is
// still held once it opened, not how fast it was.
constexpr auto kOpensWithin = std::chrono::seconds(40);
// A text no project holds unless the held save put it there.
constexpr const char* kHeldEdit = "/held-edit-recordings";

struct HeldRoad {
  const char* label;
  Road road;
};

void PrintTo(const HeldRoad& road, std::ostream* os) { *os << road.label; }

class GuiAppHeldFolderTest : public ::testing::TestWithParam<HeldRoad>, public testing::HeldWindow {
 protected:
  void SetUp() override { Mount(); }

  void TearDown() override {
    CloseAll();
    Unmount();
  }

  // The window closes, then every controller ends: what a quit does after its question.
  void CloseAll() {
    CloseWindow();
    composition_.reset();
    actor_profile_.reset();
    post_process_.reset();
    tasks_.reset();
    capture_.reset();
    controllers_.reset();
    project_ = nullptr;
  }

  // --- The application on the held folder.

  // The application on its own controllers over the project written at Backed().
  void OpenOnControllers() {
    StartControllers();
    ASSERT_TRUE(controllers_->Open(gui_));
    StartDriving();
  }

  // The application over a capture set-up whose project lies on the held folder.
  void OpenOnCapture() {
    capture_ = std::make_unique<testing::CaptureProject>(
        testing::CaptureProjectOptions{.cameras = 2,
                                       .people = {testing::kCaptureRoadPerson},
                                       .frames = 100,
                                       .hold_first_frame = true,
                                       .folder = Project()});
    project_ = &capture_->Project();
    tasks_ = std::make_unique<TaskQueue>(DefaultOfflineJobs());
    post_process_ = std::make_unique<PostProcessController>(*project_, *tasks_);
    actor_profile_ = std::make_unique<ActorProfileController>(*project_);
    composition_ = std::make_unique<CompositionController>(project_);
    ASSERT_TRUE(gui_.Init(project_,
                          &capture_->Mocap(),
                          post_process_.get(),
                          actor_profile_.get(),
                          composition_.get(),
                          tasks_.get()));
    ImGui::GetIO().IniFilename = nullptr;
    StartDriving();
  }

  // A click through the driver, which says whether the item was drawn (instead of
  // HeldWindow::Click, which fails the test).
  bool Click(const std::string& label) { return driver_->Click(label); }
  bool Shows(const std::string& text) const { return driver_->Shows(text); }
  bool FramesUntil(const std::function<bool()>& done, int max_frames = 20000) {
    return driver_->FramesUntil(done, max_frames);
  }

  // --- The hold.

  // Every call into the project's folder is held from now on; the window's frames count anew. On a
  // road that only counts the callers, nothing is held.
  void HoldTheProject() {
    if (!counting_) HoldTheFolder("project", kGiveUp);
  }

  // Frames with the folder held until the held step's work waits on it, and some more; then the
  // checks of a held folder: the frames came while it held, none waited for the hold, and the
  // window's thread was never held. On a road that only counts, only the frames.
  void FramesWhileTheStepWaits() {
    if (counting_) {
      Frames(kFramesWhileWaiting);
      return;
    }
    FramesWhileHeld(kReachWithin, kFramesWhileWaiting, "the held step");
  }

  // --- The roads.

  // Capture on the set-up OpenOnCapture made, with the folder held at one of its steps (`held`;
  // none for a road of whole workspaces): Start; the Camera View opened from the Window menu and
  // REC pressed; REC pressed again, which ends the take, or Stop (held there, or on the whole
  // capture road), which ends the capture and the take. Once the folder answers, T001 records and
  // completes.
  void CaptureRoad(Road held) {
    MocapController& mocap = capture_->Mocap();
    const std::string start = IconLabel(kIconPlay, "Start");
    const std::string rec = IconWord(kIconCircle, "REC");
    const std::string rec_armed = IconWord(kIconSquare, "REC");
    const auto moving = [&] { return testing::CaptureProgress(mocap); };
    ASSERT_TRUE(driver_->FramesWhileMoving(
        [&] {
          const testing::ItemLog::Item* button = driver_->Items().Find(start);
          return gui_.mode_switch().target() == nullptr &&
                 mocap.GetState() == MocapController::kPreview && button != nullptr &&
                 (button->flags & ImGuiItemFlags_Disabled) == 0;
        },
        moving,
        testing::CaptureWait("Start to become possible")))
        << "Start never became possible\n"
        << driver_->DrawnText();
    const auto step = [&](Road road, const std::function<bool()>& act) {
      if (road == held) HoldTheProject();
      ASSERT_TRUE(act());
      if (road != held) return;
      FramesWhileTheStepWaits();
      folder_->Release();
    };
    ASSERT_NO_FATAL_FAILURE(step(Road::kCaptureStart, [&] { return ClickInTransport(start); }));
    ASSERT_TRUE(driver_->FramesWhileMoving(
        [&] { return mocap.GetState() == MocapController::kMocap && Shows("Capturing"); },
        moving,
        testing::CaptureWait("the capture to start")))
        << driver_->DrawnText();

    ASSERT_NO_FATAL_FAILURE(step(Road::kCaptureRec, [&] {
      return Click("Window") && Click("Camera View") && ClickInTransport(rec);
    }));

    ASSERT_TRUE(driver_->FramesWhileMoving(
        [&] {
          const auto recording = mocap.Recording();
          return recording && recording->recording && recording->duration_s >= 1.0;
        },
        moving,
        testing::CaptureWait("the take to record")))
        << "REC never recorded once the folder answered\n"
        << driver_->DrawnText();
    if (held == Road::kCaptureRecordingQuit) {
      RecordingHeldThroughTheQuit();
      return;
    }
    if (held == Road::kCaptureRecording) {
      ASSERT_NO_FATAL_FAILURE(RecordingHeld(rec, rec_armed));
    } else {
      ASSERT_NO_FATAL_FAILURE(step(Road::kCaptureStop, [&] {
        const bool stop = held == Road::kCaptureStop || held == Road::kCapture;
        return ClickInTransport(stop ? IconLabel(kIconStop, "Stop") : rec_armed);
      }));
    }
    ASSERT_TRUE(driver_->FramesWhileMoving(
        [&] {
          const auto t001 = capture_->ListedTake("T001");
          return t001 && t001->complete;
        },
        moving,
        testing::CaptureWait("T001 to complete")))
        << "T001 never completed\n"
        << driver_->DrawnText();
    EXPECT_TRUE(fs::exists(Backed() / "takes" / "T001" / "take.json"));
    if (held == Road::kCaptureRecording) {
      // Every frame queued while the folder was held reached the take.
      const nlohmann::json record = nlohmann::json::parse(
          testing::ReadFile(Backed() / "takes" / "T001" / "take.json"), nullptr, false);
      ASSERT_TRUE(record.is_object());
      EXPECT_EQ(record.value("complete", false), true);
      EXPECT_GE(record.value("duration_s", 0.0), stopped_at_s_ - 0.1) << record.dump();
      std::ifstream lines(Backed() / "takes" / "T001" / "keypoints2d" / "frames.jsonl");
      const auto count =
          std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
      EXPECT_EQ(record.value("frame_count", std::int64_t{0}), count);
    }
  }

  // The take's folder held while it records: the frames keep coming, the character moves and
  // the take's time counts on; the Transport and the quit question say that the take waits for
  // its folder; Stop recording answers at once, and the take's end waits behind its frames.
  void RecordingHeld(const std::string& rec, const std::string& rec_armed) {
    MocapController& mocap = capture_->Mocap();
    const std::string waits = "Writing T001: waiting for its folder to answer";
    HoldTheProject();
    const auto frame_before = mocap.Frame();
    ASSERT_TRUE(FramesUntil([&] { return Shows(waits); }, 20000)) << "the wait was never said\n"
                                                                  << driver_->DrawnText();
    const double counted_before = mocap.Recording()->duration_s;
    FramesWhileTheStepWaits();
    EXPECT_NE(mocap.Frame(), frame_before) << "the live view stood still";
    EXPECT_GT(mocap.Recording()->duration_s, counted_before) << "the take stopped counting";
    // The question names the take as waiting, not as kept.
    ASSERT_TRUE(Click("Project"));
    ASSERT_TRUE(Click("Exit"));
    ASSERT_TRUE(FramesUntil(
        [&] {
          return Shows(
              "Take T001 waits for its folder to answer; quitting may leave it "
              "unfinished.");
        },
        60))
        << driver_->DrawnText();
    EXPECT_FALSE(Shows("what was captured is kept")) << driver_->DrawnText();
    ASSERT_TRUE(Click("Keep working"));
    ASSERT_TRUE(FramesUntil([&] { return driver_->Items().Find("Keep working") == nullptr; }, 10));
    EXPECT_FALSE(gui_.ShouldClose());
    ASSERT_TRUE(ClickInTransport(rec_armed));
    ASSERT_TRUE(FramesUntil(
        [&] { return !mocap.Recording()->requested && driver_->Items().Find(rec) != nullptr; },
        20000))
        << driver_->DrawnText();
    // At once: the folder still holds every call it held, and none had to be let go for the stop
    // to answer.
    EXPECT_GT(folder_->HeldNow(), 0) << "the stop waited for the take's folder";
    EXPECT_FALSE(folder_->GaveUp()) << "the stop answered only once the held calls were let go";
    stopped_at_s_ = mocap.Recording()->duration_s;
    EXPECT_TRUE(FramesUntil([&] { return Shows(waits); }, 10))
        << "the take's end waits for its folder, and says so\n"
        << driver_->DrawnText();
    folder_->Release();
  }

  // The take's folder held while it records, and the quit answered with Quit anyway: the window
  // closes and the capture thread's stop does not wait for the take's folder; the take is named
  // as left unfinished should the process end, and what was queued stays with its writer, which
  // finishes the take once the folder answers.
  void RecordingHeldThroughTheQuit() {
    MocapController& mocap = capture_->Mocap();
    testing::LogCapture log;
    HoldTheProject();
    ASSERT_TRUE(
        FramesUntil([&] { return Shows("Writing T001: waiting for its folder to answer"); }, 20000))
        << "the wait was never said\n"
        << driver_->DrawnText();
    ASSERT_TRUE(Click("Project"));
    ASSERT_TRUE(Click("Exit"));
    ASSERT_TRUE(FramesUntil(
        [&] {
          return Shows(
              "Take T001 waits for its folder to answer; quitting may leave it unfinished.");
        },
        60))
        << driver_->DrawnText();
    ASSERT_TRUE(Click("Quit anyway"));
    ASSERT_TRUE(FramesUntil([&] { return gui_.ShouldClose(); }, 60)) << driver_->DrawnText();
    // The capture thread's stop, as the exit makes it: the take's end stays queued.
    mocap.Stop();
    EXPECT_GT(folder_->HeldNow(), 0) << "the capture's stop waited for the take's folder";
    const std::string t001 = (Project() / "takes" / "T001").string();
    EXPECT_EQ(mocap.NameTakesUnwrittenAt(Clock::now() + std::chrono::milliseconds(200)),
              std::vector<std::string>{t001});
    EXPECT_EQ(log.Count("error|[MocapController] not saved: " + t001 +
                        ": its folder does not answer; the take is left unfinished"),
              1)
        << log.Text();
    EXPECT_FALSE(folder_->GaveUp());
    folder_->Release();
    const fs::path record = Backed() / "takes" / "T001" / "take.json";
    EXPECT_TRUE(testing::WaitFor([&] {
      const nlohmann::json file = nlohmann::json::parse(testing::ReadFile(record), nullptr, false);
      return file.is_object() && file.value("complete", false);
    })) << "the take's writer never finished it once its folder answered";
  }

  // A click on a Transport item, scrolled into view first (its record row lies below the
  // pane's lower edge at the base window size), and made only once the pointer over it is over
  // the Transport: in the window's first frames the panes still lie over one another and over
  // the status bar, and a click there would reach another window.
  bool ClickInTransport(const std::string& label) {
    const ImGuiWindow* window = ImGui::FindWindowByName("###capture.transport");
    if (window == nullptr) return false;
    for (int i = 0; i < 100; ++i) {
      const testing::ItemLog::Item* item = driver_->Items().Find(label);
      if (item == nullptr) return false;
      const ImRect visible = window->InnerClipRect;
      if (visible.Contains(item->rect)) {
        const ImVec2 at = item->rect.GetCenter();
        glfwSetCursorPos(gui_.Window(), at.x, at.y);
        ImGui::GetIO().AddMousePosEvent(at.x, at.y);
        driver_->Frame();
        const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
        if (hovered != nullptr && hovered->RootWindow == window) return Click(label);
        continue;
      }
      const ImVec2 at = visible.GetCenter();
      glfwSetCursorPos(gui_.Window(), at.x, at.y);
      ImGui::GetIO().AddMousePosEvent(at.x, at.y);
      ImGui::GetIO().AddMouseWheelEvent(0.0f, item->rect.Min.y < visible.Min.y ? 1.0f : -1.0f);
      driver_->Frame();
    }
    return false;
  }

  // The post-process workspace shown, T001 chosen in its Library and `action` clicked once drawn.
  void ActOnT001InTheLibrary(const std::string& action) {
    gui_.RequestWorkspace(gui_.post_process_workspace());
    ASSERT_TRUE(FramesUntil(
        [&] {
          return gui_.active_workspace() == gui_.post_process_workspace() &&
                 gui_.mode_switch().target() == nullptr && driver_->Items().Find("T001") != nullptr;
        },
        2000))
        << driver_->DrawnText();
    ASSERT_TRUE(Click("T001"));
    ASSERT_TRUE(FramesUntil([&] { return driver_->Items().Find(action) != nullptr; }, 600))
        << driver_->DrawnText();
    ASSERT_TRUE(Click(action));
  }

  // Post-process: T001 played from the Library; with the folder held, the used range's start
  // set at the playhead in the Sequencer and the take exported from the Library; once the
  // folder answers, the edits file holds the range and the export is written.
  void PostProcessRoad() {
    ASSERT_NO_FATAL_FAILURE(ActOnT001InTheLibrary(IconWord(kIconPlay, "Play")));
    SequencerWindow* sequencer = nullptr;
    for (const auto& window : gui_.post_process_workspace()->windows) {
      if (auto* found = dynamic_cast<SequencerWindow*>(window.get())) sequencer = found;
    }
    ASSERT_NE(sequencer, nullptr);
    PostProcessController& player = *controllers_->post_process;
    ASSERT_TRUE(FramesUntil(
        [&] {
          const auto state = player.State();
          return state && state->open && !sequencer->Actors().empty() &&
                 driver_->Items().FindExact("##frame") != nullptr;
        },
        2000))
        << driver_->DrawnText();
    ASSERT_TRUE(SeekTo(10));
    const std::string export_fbx = IconWord(kIconFileArrowDown, "Export FBX");
    ASSERT_NE(driver_->Items().Find(export_fbx), nullptr) << driver_->DrawnText();

    HoldTheProject();
    driver_->PressKey(ImGuiKey_LeftBracket, ImGuiMod_Shift);
    ASSERT_TRUE(Click(export_fbx));
    FramesWhileTheStepWaits();
    folder_->Release();

    const auto moving = [&] { return testing::TaskProgress(*controllers_->tasks->State()); };
    ASSERT_TRUE(driver_->FramesWhileMoving(
        [&] { return fs::exists(Backed() / "exports" / "T001_hero.fbx"); }, moving))
        << "the export never ended once the folder answered\n"
        << driver_->DrawnText();
    ASSERT_TRUE(FramesUntil(
        [&] {
          const auto& actors = sequencer->Actors();
          if (actors.empty()) return false;
          std::ifstream in(OnBacking(fs::path(actors.front().key) / "edits" / "actor.json"));
          if (!in) return false;
          const nlohmann::json file = nlohmann::json::parse(in, nullptr, false);
          return file.is_object() && file.contains("range");
        },
        2000))
        << "the edit was never written once the folder answered";
  }

  // The application on its own controllers over the project of a take with results.
  void OpenComposeProject() {
    testing::WriteComposeProject(folder_->Backing());
    ASSERT_NO_FATAL_FAILURE(OpenOnControllers());
  }

  // The playhead sent to `frame` through the Sequencer's frame field, which keeps the focus.
  bool SeekTo(std::int64_t frame) {
    const testing::ItemLog::Item* field = driver_->Items().FindExact("##frame");
    if (field == nullptr) return false;
    driver_->Press(field->rect.GetCenter());
    driver_->Release();
    driver_->PressKey(ImGuiKey_A, ImGuiMod_Ctrl);
    ImGui::GetIO().AddInputCharactersUTF8(std::to_string(frame).c_str());
    driver_->Frame();
    driver_->PressKey(ImGuiKey_Enter);
    return FramesUntil(
        [&] {
          const auto state = controllers_->post_process->State();
          return state && state->frame == static_cast<std::uint64_t>(frame);
        },
        600);
  }

  // Composition: the two-frame box composition open; with the folder held, a point light added
  // from the Outliner and a PNG render started as the dialog's Render button starts it; once
  // the folder answers, the light is saved and both frames are written.
  void CompositionRoad() {
    project_->Post(ProjectSaveCompositionCommand{std::make_shared<const CompositionDocument>(
        CompositionFromJson(nlohmann::json::parse(kTwoFrameBoxComposition)))});
    project_->Post(ProjectSetLastCompositionCommand{"c1"});
    ASSERT_TRUE(testing::WaitFor([&] {
      const auto files = project_->compositions();
      return files != nullptr && !files->documents.empty() &&
             project_->app_config()->ui_config.last_composition == "c1";
    }));
    ComposeVideo& video = *GuiAppTesting::Video(gui_);
    gui_.RequestWorkspace(gui_.compose_workspace());
    const std::string add = IconLabel(kIconCirclePlus, "Add");
    ASSERT_TRUE(FramesUntil(
        [&] {
          return gui_.mode_switch().target() == nullptr && video.session()->document() != nullptr &&
                 driver_->Items().Find(add) != nullptr;
        },
        2000))
        << driver_->DrawnText();

    HoldTheProject();
    ASSERT_TRUE(Click(add));
    ASSERT_TRUE(Click(IconLabel(kIconLightbulb, "Point Light"))) << driver_->DrawnText();
    ComposeVideoTesting::StartInFrame(video);
    FramesWhileTheStepWaits();
    folder_->Release();

    const auto moving = [&] {
      return std::to_string(ComposeVideoTesting::Running(video)) + " " +
             std::to_string(ComposeVideoTesting::Rendered(video)) + " " +
             std::to_string(ComposeVideoTesting::Done(video));
    };
    ASSERT_TRUE(driver_->FramesWhileMoving(
        [&] { return !ComposeVideoTesting::Running(video) && ComposeVideoTesting::Done(video); },
        moving))
        << "the render never ended once the folder answered\n"
        << driver_->DrawnText();
    EXPECT_EQ(ComposeVideoTesting::Written(video), 2u) << driver_->DrawnText();
    const fs::path folder = OnBacking(ComposeVideoTesting::Folder(video));
    EXPECT_TRUE(fs::exists(folder / "01_Main" / "0002.png")) << folder;
    ASSERT_TRUE(FramesUntil(
        [&] {
          const auto files = project_->compositions();
          if (!files) return false;
          for (const auto& document : files->documents) {
            if (!document || document->id != "c1") continue;
            for (const Entity& entity : document->entities) {
              if (entity.light) return true;
            }
          }
          return false;
        },
        2000))
        << "the light was never saved once the folder answered";
  }

  // Another project while the open one's folder is held (`held`: idle, a save of config.json
  // waiting, a composition's save waiting): Open project... of NewB on a plain disk, then New
  // project... NewC beside it; each opens at once while the frames keep coming. Once the folder
  // answers, the held save is in the old folder, and nothing of it in NewB or NewC.
  void OtherProjectRoad(Road held) {
    const fs::path plain = dir_ / "plain";
    const fs::path new_b = plain / "NewB";
    const fs::path new_c = plain / "NewC";
    fs::create_directories(new_b / "takes");
    ASSERT_NO_FATAL_FAILURE(OpenComposeProject());
    ASSERT_TRUE(FramesUntil([&] { return gui_.mode_switch().target() == nullptr; }, 2000));
    testing::StandInFolderPicker picker;
    picker.Answer(new_b.string());

    HoldTheProject();
    if (held == Road::kOtherProjectSaveWaits) {
      project_->Post(ProjectSetDefaultInputRecordPathCommand{kHeldEdit});
    } else if (held == Road::kOtherProjectCompositionWaits) {
      auto document = std::make_shared<CompositionDocument>();
      document->id = "held";
      document->name = "Held";
      project_->Post(ProjectSaveCompositionCommand{std::move(document)});
    }
    FramesWhileTheStepWaits();
    if (held != Road::kOtherProjectIdle) {
      // Waiting a second, the save is unsaved work: the quit question names it.
      const fs::path file = held == Road::kOtherProjectSaveWaits
                                ? Project() / "config.json"
                                : Project() / "compositions" / "held.json";
      // At least a second of frames, however fast they come.
      ASSERT_TRUE(FramesUntil([&] { return !project_->WaitingSaves().empty(); }));
      ASSERT_TRUE(Click("Project"));
      ASSERT_TRUE(Click("Exit"));
      const std::string sentence = "The changes to " + file.string() +
                                   " wait for their folder to answer; quitting may lose them.";
      EXPECT_TRUE(FramesUntil([&] { return Shows(sentence); }, 60)) << driver_->DrawnText();
      ASSERT_TRUE(Click("Keep working"));
      driver_->Frame();
    }

    const auto opens = [&](const fs::path& folder) { return Opens(folder); };
    ASSERT_TRUE(Click("Project"));
    ASSERT_TRUE(Click("Open project..."));
    EXPECT_TRUE(opens(new_b)) << "Open project... waits on the held folder\n"
                              << driver_->DrawnText();
    ASSERT_TRUE(Click("Project"));
    ASSERT_TRUE(Click("New project..."));
    ASSERT_TRUE(TypeInto("##name", "NewC"));
    ASSERT_TRUE(TypeInto("##location", plain.string()));
    ASSERT_TRUE(FramesUntil(
        [&] {
          const testing::ItemLog::Item* create = driver_->Items().Find("Create");
          return create != nullptr && (create->flags & ImGuiItemFlags_Disabled) == 0;
        },
        600))
        << driver_->DrawnText();
    ASSERT_TRUE(Click("Create"));
    EXPECT_TRUE(opens(new_c)) << "New project... waits on the held folder\n"
                              << driver_->DrawnText();
    // Still held: the opens did not wait for it.
    EXPECT_GT(folder_->HeldNow(), 0);
    EXPECT_FALSE(folder_->GaveUp());
    watch_->ExpectTheWindowNeverWaited();
    folder_->Release();

    if (held == Road::kOtherProjectSaveWaits) {
      EXPECT_TRUE(
          testing::WaitForFileText(Backed() / "config.json", kHeldEdit, std::chrono::seconds(20)))
          << "the held save never landed in the old folder";
    } else if (held == Road::kOtherProjectCompositionWaits) {
      EXPECT_TRUE(testing::WaitFor([&] {
        return fs::exists(Backed() / "compositions" / "held.json");
      })) << "the held composition never landed in the old folder";
    }
    for (const fs::path& project : {new_b, new_c}) {
      std::ifstream in(project / "config.json");
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      EXPECT_EQ(text.find(kHeldEdit), std::string::npos) << project;
      EXPECT_FALSE(fs::exists(project / "compositions" / "held.json")) << project;
    }
    EXPECT_EQ(project_->app_config()->ui_config.default_input_record_path, "");
  }

  // Where a file the application names on the mount lies: the test's own looks go there, so that
  // none of them is a call into the folder of the window's thread (the test's).
  fs::path OnBacking(const fs::path& on_mount) const {
    return folder_->Backing() / on_mount.lexically_relative(folder_->Root());
  }

  // Whether the project at `folder` is the open one within kOpensWithin, the frames coming.
  bool Opens(const fs::path& folder) {
    const auto until = Clock::now() + kOpensWithin;
    while (project_->ProjectPath() != folder && Clock::now() < until) driver_->Frame();
    return project_->ProjectPath() == folder;
  }

  // `text` typed into the field whose whole label is `field`, replacing what it held.
  bool TypeInto(const std::string& field, const std::string& text) {
    const std::vector<testing::ItemLog::Item> found = driver_->Items().FindLabelled(field);
    if (found.empty()) return false;
    driver_->Press(found.back().rect.GetCenter());
    driver_->Release();
    driver_->PressKey(ImGuiKey_A, ImGuiMod_Ctrl);
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    driver_->Frame();
    driver_->Frame();
    return true;
  }

  // A capture set-up, and the controllers beside it, where the application does not run on its
  // own controllers (controllers_).
  std::unique_ptr<testing::CaptureProject> capture_;
  // The take's duration said when Stop recording answered (WhileRecording).
  double stopped_at_s_ = 0.0;
  std::unique_ptr<TaskQueue> tasks_;
  std::unique_ptr<PostProcessController> post_process_;
  std::unique_ptr<ActorProfileController> actor_profile_;
  std::unique_ptr<CompositionController> composition_;
  // Whether the road only counts who calls into the folder: HoldTheProject holds nothing.
  bool counting_ = false;
};

TEST_P(GuiAppHeldFolderTest, FramesKeepComingWhileTheProjectsFolderIsHeldAndTheRoadEndsAfter) {
  switch (GetParam().road) {
    case Road::kCaptureStart:
    case Road::kCaptureRec:
    case Road::kCaptureRecording:
    case Road::kCaptureRecordingQuit:
    case Road::kCaptureStop:
      ASSERT_NO_FATAL_FAILURE(OpenOnCapture());
      CaptureRoad(GetParam().road);
      break;
    case Road::kPostProcess:
      ASSERT_NO_FATAL_FAILURE(OpenComposeProject());
      PostProcessRoad();
      break;
    case Road::kComposition:
      ASSERT_NO_FATAL_FAILURE(OpenComposeProject());
      CompositionRoad();
      break;
    case Road::kOtherProjectIdle:
    case Road::kOtherProjectSaveWaits:
    case Road::kOtherProjectCompositionWaits:
      OtherProjectRoad(GetParam().road);
      break;
    case Road::kStudio:
    case Road::kCapture:
      FAIL() << GetParam().label << " is a road of GuiAppFolderCallersTest";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Workspaces,
    GuiAppHeldFolderTest,
    ::testing::Values(HeldRoad{"TransportStart", Road::kCaptureStart},
                      HeldRoad{"TransportRec", Road::kCaptureRec},
                      HeldRoad{"WhileRecording", Road::kCaptureRecording},
                      HeldRoad{"WhileRecordingThroughTheQuit", Road::kCaptureRecordingQuit},
                      HeldRoad{"TransportStop", Road::kCaptureStop},
                      HeldRoad{"SequencerEditAndExport", Road::kPostProcess},
                      HeldRoad{"CompositionEditAndRender", Road::kComposition},
                      HeldRoad{"OtherProjectsWhileIdle", Road::kOtherProjectIdle},
                      HeldRoad{"OtherProjectsWhileASaveWaits", Road::kOtherProjectSaveWaits},
                      HeldRoad{"OtherProjectsWhileACompositionEditWaits",
                               Road::kOtherProjectCompositionWaits}),
    [](const ::testing::TestParamInfo<HeldRoad>& info) { return std::string(info.param.label); });

// The threads whose work is the folder's, and the only ones that may call into a project's folder:
// the work run aside (the project's file lanes, its looks, saves and clean-ups), the writers of a
// take's images, the task queue's worker, whose jobs (a processing, an export) are work on a
// take's files that only the Tasks list waits for, and the render's worker, which turns the frames
// the window read back into files. The exit gives each of them up when a folder holds it. Every
// other thread (the window, the controllers' threads) hands its file work to one of these, so
// that a folder that stops answering holds none of them.
const std::set<std::string>& FileWorkers() {
  static const std::set<std::string> workers = {AsideWork::kThreadName,
                                                ProjectController::kOpenReaderThreadName,
                                                ImageWriterPool::kThreadName,
                                                TakeWriteQueue::kThreadName,
                                                TaskQueue::kThreadName,
                                                VideoJobQueue::kThreadName};
  return workers;
}

// The name of the test's thread while it writes a project through the mount, before the window.
constexpr const char* kSetUpThreadName = "test set-up";

// Each workspace's road walked whole on a folder that answers, every call into it noted by the
// name of the thread that made it: a thread other than the file workers that calls into it at
// any step would be held there by a folder that stops answering, whichever step it is.
class GuiAppFolderCallersTest : public GuiAppHeldFolderTest {
 protected:
  void SetUp() override {
    GuiAppHeldFolderTest::SetUp();
    counting_ = true;
  }

  // Capture's road (Start, REC, Stop), then the Library's Process of the take recorded, which
  // opens it once done.
  void CaptureAndProcessRoad() {
    ASSERT_NO_FATAL_FAILURE(CaptureRoad(Road::kCapture));
    ASSERT_NO_FATAL_FAILURE(ActOnT001InTheLibrary(IconWord(kIconGears, "Process")));
    ASSERT_TRUE(driver_->FramesWhileMoving([&] { return !tasks_->State()->HasPendingTasks(); },
                                           [&] { return testing::TaskProgress(*tasks_->State()); }))
        << "the processing never ended\n"
        << driver_->DrawnText();
  }

  // Open project... of a project on a plain disk: the old project is closed.
  void SwitchProject() {
    const fs::path other = dir_ / "plain" / "Other";
    fs::create_directories(other / "takes");
    testing::StandInFolderPicker picker;
    picker.Answer(other.string());
    ASSERT_TRUE(Click("Project"));
    ASSERT_TRUE(Click("Open project..."));
    ASSERT_TRUE(Opens(other)) << driver_->DrawnText();
  }

  // Project > Exit, its question answered with Quit anyway if one is asked, and the window and
  // the controllers ended as the application's exit ends them.
  void Quit() {
    ASSERT_TRUE(Click("Project"));
    ASSERT_TRUE(Click("Exit"));
    ASSERT_TRUE(FramesUntil([&] { return gui_.ShouldClose() || Shows("Quit anyway"); }, 600))
        << driver_->DrawnText();
    if (!gui_.ShouldClose()) {
      ASSERT_TRUE(Click("Quit anyway"));
      ASSERT_TRUE(FramesUntil([&] { return gui_.ShouldClose(); }, 600)) << driver_->DrawnText();
    }
    CloseAll();
  }
};

TEST_P(GuiAppFolderCallersTest, OnlyTheFileWorkersCallIntoTheProjectsFolder) {
  if (GetParam().road == Road::kCapture) {
    // The set-up writes its project through the mount on the test's own thread, which carries a
    // name of its own until the window's Init names it the window's: those calls are the test's.
    NameThisThread(kSetUpThreadName);
    ASSERT_NO_FATAL_FAILURE(OpenOnCapture());
    ASSERT_NO_FATAL_FAILURE(CaptureAndProcessRoad());
  } else {
    ASSERT_NO_FATAL_FAILURE(OpenComposeProject());
    // The composition first: its workspace opens the project's last composition when first
    // shown.
    ASSERT_NO_FATAL_FAILURE(CompositionRoad());
    ASSERT_NO_FATAL_FAILURE(PostProcessRoad());
    ASSERT_NO_FATAL_FAILURE(SwitchProject());
  }
  ASSERT_NO_FATAL_FAILURE(Quit());

  const std::map<std::string, testing::HeldFileSystem::NamedCalls> callers =
      folder_->CallsByThreadName();
  const std::vector<testing::HeldFileSystem::Call> noted = folder_->Calls();
  std::string others;
  std::size_t by_workers = 0;
  for (const auto& [name, calls] : callers) {
    if (name == kSetUpThreadName) continue;
    if (FileWorkers().count(name) != 0) {
      by_workers += calls.count;
      continue;
    }
    others +=
        "\n  \"" + name + "\": " + std::to_string(calls.count) + " calls, the first " + calls.first;
    // Some of the paths it called on, for the one who mends it.
    std::set<std::string> paths;
    for (const testing::HeldFileSystem::Call& call : noted) {
      if (call.thread_name == name && paths.size() < 8) paths.insert(call.path);
    }
    for (const std::string& path : paths) others += "\n    " + path;
  }
  EXPECT_TRUE(others.empty()) << "threads besides the file workers called into the project's "
                                 "folder:"
                              << others;
  // The road reached the folder at all, through its workers.
  EXPECT_GT(by_workers, 0u);
}

INSTANTIATE_TEST_SUITE_P(Workspaces,
                         GuiAppFolderCallersTest,
                         ::testing::Values(HeldRoad{"Studio", Road::kStudio},
                                           HeldRoad{"Capture", Road::kCapture}),
                         [](const ::testing::TestParamInfo<HeldRoad>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace quorvel
