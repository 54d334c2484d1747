// Another folder's open refused part-way, seen from the windows of the project kept open: the
// Actors window with the Edit Actor editor open on the kept actor and a name typed in it, and the
// Cameras window with a lens calibration of the kept camera being captured or its result under
// review. Both windows draw frame after frame while the open runs on the project controller's own
// thread, and while it waits part-way, after it has read the other folder (which has no camera
// and actors of its own) and before it is refused. Once it is refused, each window still holds
// what the user was doing, and the kept project takes it.
#include "app/toolkit/Icons.h"
#include "core/ActorProfile.h"
#include "core/CameraData.h"
#include "support/CaseLabel.h"
#include "support/HeldCharacterWrite.h"
#include "support/ShownProject.h"
#include "support/UiHarness.h"
#include "ui/capture/ActorsWindowTesting.h"
#include "ui/capture/CamerasWindowTesting.h"
#include "ui/capture/LensPanelTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
using ::testing::HasSubstr;
using testing::kSecond_ns;
using testing::UiHarness;

constexpr const char* kEditorName = "###edit_actor.a1";
const ImVec2 kActorsAt(490.0f, 0.0f);

ActorProfile Actor(const std::string& id, const std::string& name) {
  ActorProfile profile;
  profile.id = id;
  profile.name = name;
  profile.schema_version = std::string("1");
  profile.keypoint_topology = "halpe26";
  profile.height_m = 1.75f;
  return profile;
}

void WriteActor(const fs::path& project, const ActorProfile& profile) {
  testing::WriteFile(project / "actors" / (profile.id + ".json"),
                     ActorProfileToJson(profile).dump(2));
}

void WriteCameras(const fs::path& project, const std::vector<CameraData>& cameras) {
  const nlohmann::json document = {{"cameras", CameraConfigsToJson(cameras)}};
  testing::WriteFile(project / "cameras.json", document.dump(2));
}

// The project kept open: camera "usb/a" (Left) and actor "a1" (Ann).
fs::path WriteKeptProject(const fs::path& folder) {
  WriteCameras(folder, {testing::ProjectCamera("usb/a", "Left")});
  WriteActor(folder, Actor("a1", "Ann"));
  return folder;
}

// The folder whose open is refused: no camera, three actors of its own; its rig no character
// claims is added by HeldCharacterWrite.
fs::path WriteOtherFolder(const fs::path& folder) {
  WriteCameras(folder, {});
  for (int i = 1; i <= 3; ++i) {
    WriteActor(folder, Actor("other" + std::to_string(i), "Other " + std::to_string(i)));
  }
  return folder;
}

// The controller's thread running on the kept project, and the Actors and Cameras windows over
// it in one frame, as the application draws them: the published project shown first.
struct KeptProjectHost {
  KeptProjectHost() { project->Start(); }
  // The open may wait at the character's write: let it go before the controller's thread is
  // joined.
  ~KeptProjectHost() { held.Release(); }

  testing::TempDir root;
  fs::path kept = WriteKeptProject(root / "kept");
  fs::path other = WriteOtherFolder(root / "other");
  testing::HeldCharacterWrite held{other, "hero"};
  std::unique_ptr<ProjectController> project = testing::MakeProjectController(kept);
  testing::SyntheticCameraSource source{std::vector<testing::SyntheticCamera>{}};
  std::int64_t now_ns = 500 * kSecond_ns;
  std::shared_ptr<CameraSelection> selection = std::make_shared<CameraSelection>();
  CamerasWindow cameras{*project,
                        CaptureLink{[] { return MocapController::kPreview; }, {}, {}, &source, {}},
                        selection,
                        [this] { return now_ns; }};
  ActorsWindow actors{project.get(), std::make_shared<JointMarker>()};
  UiFrame frame = MakeUiFrame(nullptr);

  void Draw() {
    testing::ShowPublishedProject(*project, {&actors, &cameras});
    // The Actors window first, so that its editor's fields are found before the camera's.
    testing::PinWindow(actors, kActorsAt, ImVec2(380.0f, 790.0f));
    testing::PinWindow(kEditorName, ImVec2(880.0f, 60.0f));
    actors.Render(frame);
    testing::PinWindow(cameras, ImVec2(0.0f, 0.0f), ImVec2(480.0f, 780.0f));
    cameras.Render(frame);
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }
};

// What the user is doing in the kept project when the other folder is asked for, and how it
// goes on once that folder was refused.
struct KeptWorkCase {
  std::string label;
  void (*begin)(UiHarness&, KeptProjectHost&);
  void (*go_on)(UiHarness&, KeptProjectHost&);
};

void PrintTo(const KeptWorkCase& c, std::ostream* os) { *os << c.label; }

void ReviewLensResult(UiHarness& ui, KeptProjectHost& host) {
  LensCalibrationRecord* record = host.cameras.Record("usb/a");
  ASSERT_NE(record, nullptr);
  testing::ShowResult(record->calibrator, std::vector<double>(6, 0.3));
  ui.Frame(host.Drawer());
  ASSERT_THAT(ui.DrawnText(), HasSubstr("Calibration complete"));
}

// The result is still under review, and saving it gives the kept camera its lens.
void SaveLensResult(UiHarness& ui, KeptProjectHost& host) {
  const LensCalibrationRecord* record = host.cameras.Record("usb/a");
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->calibrator.state, IntrinsicCalibrator::Done) << "the result was dropped";
  EXPECT_EQ(record->calibrator.view_errors.size(), 6u);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Calibration complete"));
  ASSERT_TRUE(ui.Click("Save", host.Drawer()));
  const auto lens_saved = [&] {
    const auto cameras = host.project->cameras();
    return cameras->cameras.size() == 1 &&
           cameras->cameras[0].intrinsics.K.at<double>(0, 0) == 812.0;
  };
  EXPECT_TRUE(ui.FramesUntil(host.Drawer(), lens_saved, std::chrono::seconds(30)));
}

void CaptureLensViews(UiHarness& ui, KeptProjectHost& host) {
  LensCalibrationRecord* record = host.cameras.Record("usb/a");
  ASSERT_NE(record, nullptr);
  IntrinsicCalibrator& calibrator = record->calibrator;
  calibrator.state = IntrinsicCalibrator::Capturing;
  calibrator.target_views = 10;
  calibrator.image_points = testing::ProjectedBoardViews(3);
  calibrator.last_capture_ns = host.now_ns;
  ui.Frame(host.Drawer());
  ASSERT_THAT(ui.DrawnText(), HasSubstr("3 / 10"));
}

// The capture goes on with the views it had.
void ExpectCaptureGoesOn(UiHarness& ui, KeptProjectHost& host) {
  const LensCalibrationRecord* record = host.cameras.Record("usb/a");
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->calibrator.state, IntrinsicCalibrator::Capturing) << "the capture was dropped";
  EXPECT_EQ(record->calibrator.image_points, testing::ProjectedBoardViews(3));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("3 / 10"));
}

void TypeActorName(UiHarness& ui, KeptProjectHost& host) {
  const std::vector<testing::UiItem> gears = ui.FindItems(kIconGear.utf8);
  const auto in_actors = std::find_if(gears.begin(), gears.end(), [](const testing::UiItem& g) {
    return g.rect.Min.x >= kActorsAt.x;
  });
  ASSERT_NE(in_actors, gears.end());
  ui.ClickAt(in_actors->rect.GetCenter(), host.Drawer());
  ui.Frames(2, host.Drawer());
  ASSERT_THAT(ui.DrawnText(), HasSubstr("Edit Actor: Ann"));
  ASSERT_TRUE(ui.Type("##name", "Z", host.Drawer()));
  ui.Frame(host.Drawer());
}

// The editor is still open on Ann, and saving it renames her with what was typed.
void SaveTypedName(UiHarness& ui, KeptProjectHost& host) {
  const ImGuiWindow* editor = ImGui::FindWindowByName(kEditorName);
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->Active) << "the editor was closed";
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Edit Actor: Ann"));
  ASSERT_TRUE(ui.Click("Save", host.Drawer()));
  const auto renamed = [&] {
    const auto profiles = host.project->actor_profiles();
    return profiles->size() == 1 && profiles->front()->id == "a1" &&
           profiles->front()->name.size() == 4 &&
           profiles->front()->name.find('Z') != std::string::npos;
  };
  EXPECT_TRUE(ui.FramesUntil(host.Drawer(), renamed, std::chrono::seconds(30)))
      << host.project->actor_profiles()->front()->name;
}

class RefusedOpenWindowsTest : public ::testing::TestWithParam<KeptWorkCase> {};

TEST_P(RefusedOpenWindowsTest, KeepWhatTheUserWasDoingInTheKeptProject) {
  const KeptWorkCase& c = GetParam();
  UiHarness ui;
  KeptProjectHost host;
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  ASSERT_EQ(host.project->cameras()->cameras.size(), 1u);
  ASSERT_EQ(host.project->actor_profiles()->size(), 1u);
  ASSERT_NO_FATAL_FAILURE(c.begin(ui, host));

  const std::uint64_t request = host.project->RequestOpen(ProjectOpenCommand{host.other.string()});
  ASSERT_NE(request, 0u);
  // Frames while the open reads the other folder, up to the character's write, where it waits;
  // and frames while it waits there.
  ASSERT_TRUE(ui.FramesUntil(
      draw, [&] { return host.held.Reached(); }, std::chrono::seconds(60)))
      << "the open did not reach the other folder's characters";
  ui.Frames(3, draw);
  EXPECT_FALSE(host.project->OpenOutcome(request).has_value());
  host.held.Release();
  ASSERT_TRUE(ui.FramesUntil(
      draw,
      [&] { return host.project->OpenOutcome(request).has_value(); },
      std::chrono::seconds(60)));
  ASSERT_EQ(host.project->OpenOutcome(request), std::optional<bool>(false));
  ASSERT_EQ(host.project->ProjectPath(), fs::absolute(host.kept).lexically_normal());
  ui.Frames(2, draw);

  c.go_on(ui, host);
}

INSTANTIATE_TEST_SUITE_P(
    KeptWork,
    RefusedOpenWindowsTest,
    ::testing::Values(KeptWorkCase{"LensResultUnderReview", ReviewLensResult, SaveLensResult},
                      KeptWorkCase{"LensViewsBeingCaptured", CaptureLensViews, ExpectCaptureGoesOn},
                      KeptWorkCase{"ActorNameTypedInTheEditor", TypeActorName, SaveTypedName}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
