// The status bar against real controllers on a temporary project: the project, the mode's
// status or the mode being switched to, where the task indicator and frame rate stand, a
// project that could not be opened, and the project's own files that could not be saved or whose
// save waits for its folder to answer.
#include "ShellTesting.h"
#include "app/ModeStatus.h"
#include "app/StatusBar.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/Widgets.h"
#include "project/ProjectOpenAnswer.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/SetUpNeeds.h"
#include "support/WaitFor.h"
#include "support/WriteFault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ShellHost;
using testing::UiHarness;

struct ModeTextCase {
  std::string label;
  bool switching;
  std::string language;
  std::string shown;
  std::string hidden;
};

void PrintTo(const ModeTextCase& c, std::ostream* os) { *os << c.label; }

// The bar's texts in German, as a language file gives them.
template <typename Case>
class StatusBarInGerman : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    testing::WriteFile(dir_ / "de.json",
                       R"({"@language": "Deutsch",
                           "Switching to %s...": "Wechsel zu %s ...",
                           "Post Process": "Nachbearbeitung",
                           "Opening %s...": "%s wird geöffnet ...",
                           "Opening %s... %zu of %zu takes": "%s wird geöffnet ... %zu von %zu Takes"})");
    SetLanguageFolder(dir_.path());
  }
  void TearDown() override { SetLanguageFolder(dir_.path()); }

  testing::TempDir dir_;
};

class StatusBarModeText : public StatusBarInGerman<ModeTextCase> {};

TEST_P(StatusBarModeText, ShowsTheModesStatusOrTheModeBeingStarted) {
  const ModeTextCase& c = GetParam();
  ASSERT_TRUE(LoadLanguage(c.language));
  ShellHost host;
  if (c.switching) host.context.target_mode = &host.post_process_mode;
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(c.shown));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(c.hidden)));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(std::string(kIconFolderOpen.utf8) + " project"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes,
    StatusBarModeText,
    ::testing::Values(
        ModeTextCase{"Steady", false, "en", "Mocap status", "Switching"},
        ModeTextCase{"Switching", true, "en", "Switching to Post Process...", "Mocap status"},
        ModeTextCase{
            "SwitchingTranslated", true, "de", "Wechsel zu Nachbearbeitung ...", "Mocap status"}),
    testing::CaseLabel());

struct FrameRateCase {
  std::string label;
  float framerate;
  float width;
  std::string shown;
  // Where the task indicator's selectable begins: the frame rate's text (7 pixels a character
  // in the default font) ends twice the window padding (8) short of the bar's right edge, and
  // the indicator (300) and one item spacing (8) stand before it; a selectable reaches half an
  // item spacing out.
  float indicator_x;
};

void PrintTo(const FrameRateCase& c, std::ostream* os) { *os << c.label; }

class StatusBarFrameRate : public ::testing::TestWithParam<FrameRateCase> {};

// The frame rate, rounded to whole frames, ends the bar; the task indicator stands before it.
TEST_P(StatusBarFrameRate, EndsTheBarAndTheIndicatorStandsBeforeIt) {
  const FrameRateCase& c = GetParam();
  ShellHost host;
  UiHarness ui;
  ImGui::GetIO().DisplaySize = ImVec2(c.width, 800.0f);
  const UiHarness::DrawFn draw = [&] {
    ImGui::GetIO().Framerate = c.framerate;
    host.Drawer()();
  };
  ui.Frames(3, draw);
  EXPECT_THAT(ui.DrawnText(), HasSubstr(" " + c.shown + "\n")) << ui.DrawnText();
  const testing::UiItem* indicator = testing::TaskIndicator(ui);
  ASSERT_NE(indicator, nullptr);
  EXPECT_FLOAT_EQ(indicator->rect.Min.x, c.indicator_x);
  EXPECT_FLOAT_EQ(indicator->rect.GetWidth(), 308.0f);
  // The bar lies along the bottom edge, one frame high.
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_NEAR(indicator->rect.Max.y, 800.0f, style.ItemSpacing.y + 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates,
                         StatusBarFrameRate,
                         ::testing::Values(
                             // 1280 - 16 - 6 * 7 = 1222; 1222 - 308 - 4 = 910.
                             FrameRateCase{"Sixty", 60.0f, 1280.0f, "60 fps", 910.0f},
                             FrameRateCase{"RoundsUp", 29.6f, 1280.0f, "30 fps", 910.0f},
                             FrameRateCase{"ThreeDigits", 144.4f, 1280.0f, "144 fps", 903.0f},
                             FrameRateCase{
                                 "OneDigitOnANarrowerWindow", 7.2f, 900.0f, "7 fps", 537.0f}),
                         testing::CaseLabel());

// The status bar's window, with the last frame's task indicator checked to lie on its line;
// null, with a failure, when either is not drawn.
const ImGuiWindow* BarHoldingTheIndicator(const UiHarness& ui) {
  const ImGuiWindow* bar = ImGui::FindWindowByName("##status_bar");
  const testing::UiItem* indicator = testing::TaskIndicator(ui);
  if (bar == nullptr || indicator == nullptr) {
    ADD_FAILURE() << "no status bar or no task indicator";
    return nullptr;
  }
  EXPECT_GE(indicator->rect.Min.y, bar->Pos.y);
  EXPECT_LE(indicator->rect.Max.y, bar->Pos.y + bar->Size.y);
  return bar;
}

// A mode whose status has several segments, as the capture mode's has.
class SegmentedMode : public testing::StandInMode {
 public:
  SegmentedMode() : StandInMode("Segmented") {}
  void StatusText(const UiFrame&) override {
    ImGui::TextUnformatted("Phase");
    StatusSeparator();
    ImGui::TextUnformatted("Cameras");
    StatusWarning("Size", "too tall");
    StatusSeparator();
    ImGui::TextUnformatted("Pipeline");
  }
};

// The mode's segments, the task indicator and the frame rate share the bar's one line.
TEST(StatusBar, ModeSegmentsStayOnTheBarsLine) {
  ShellHost host;
  SegmentedMode mode;
  host.context.active->mode = &mode;
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(),
              HasSubstr(std::string("Phase | Cameras | ") + kIconTriangleExclamation.utf8 +
                        " Size | Pipeline"));
  EXPECT_NE(BarHoldingTheIndicator(ui), nullptr);
}

// While a project the user asked for opens, the bar says which one in place of the mode's
// status; once it is open, a change that reached the project after it and was dropped is said
// there, until the next open.
TEST(StatusBar, SaysWhichProjectOpensAndAChangeDroppedOnTheWay) {
  ShellHost host;
  SegmentedMode mode;
  host.context.active->mode = &mode;
  testing::TempDir elsewhere;
  const std::filesystem::path dance = elsewhere / "Dance";
  ASSERT_NE(host.project->RequestOpen(ProjectOpenCommand{dance.string()}), 0u);
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Opening Dance..."));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Phase")));

  // Made for the project shown, it reaches the project after the open.
  host.project->Post(ProjectSetTakeNoteCommand{"T001", "a note"});
  host.project->DrainCommands();
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Opening Dance...")));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Phase"));
  EXPECT_THAT(ui.DrawnText(),
              HasSubstr(std::string(kIconTriangleExclamation.utf8) + " A change for "));

  host.project->OpenProject(elsewhere / "fine", false);
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("A change for ")));
}

struct OpeningCase {
  std::string label;
  // How far the open is in reading the project's takes (whole 0: not listed yet).
  std::size_t read;
  std::size_t whole;
  std::string language;
  std::string shown;
};

void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.label; }

class StatusBarOpening : public StatusBarInGerman<OpeningCase> {};

// While a project opens, the bar says how many of its takes the open has read of the whole, once
// it knows the whole; so does the Project menu (the same text).
TEST_P(StatusBarOpening, SaysHowManyTakesTheOpenHasRead) {
  const OpeningCase& c = GetParam();
  ASSERT_TRUE(LoadLanguage(c.language));
  ShellHost host;
  testing::TempDir elsewhere;
  ASSERT_NE(host.project->RequestOpen(ProjectOpenCommand{(elsewhere / "Dance").string()}), 0u);
  const std::shared_ptr<const ProjectOpenRequest> opening = host.project->open_under_way();
  ASSERT_NE(opening, nullptr);
  opening->progress->SetTakes(c.read, c.whole);
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  // The task indicator follows the status.
  EXPECT_THAT(ui.DrawnText(), HasSubstr("| " + c.shown + " " + kIconListCheck.utf8));
  EXPECT_EQ(OpeningText(*opening), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Progress,
    StatusBarOpening,
    ::testing::Values(
        OpeningCase{"TakesNotListedYet", 0, 0, "en", "Opening Dance..."},
        OpeningCase{"NoneReadYet", 0, 300, "en", "Opening Dance... 0 of 300 takes"},
        OpeningCase{"SomeRead", 17, 300, "en", "Opening Dance... 17 of 300 takes"},
        OpeningCase{
            "SomeReadTranslated", 17, 300, "de", "Dance wird geöffnet ... 17 von 300 Takes"},
        OpeningCase{"NotListedYetTranslated", 0, 0, "de", "Dance wird geöffnet ..."}),
    testing::CaseLabel());

// A project that cannot be opened, with a long folder name: the failure takes the room the
// mode's status leaves, shortened, and the whole message is its tooltip; nothing of the bar goes
// past the display, and the mode's status and the task indicator stay on the bar's line.
struct OpenFailureCase {
  std::string label;
  // Makes a folder in `dir` that cannot be opened and returns it; `must_exist` says whether it
  // is opened as a recent project.
  std::function<std::filesystem::path(const std::filesystem::path& dir)> place;
  bool must_exist;
  std::string reason;
  float width;
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.label; }

class StatusBarOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

const char kLongName[] = "Winter studio session two actors walking and waving";

std::filesystem::path LinkLoop(const std::filesystem::path& dir) {
  const std::filesystem::path loop = dir / kLongName;
  std::filesystem::create_symlink(loop, loop);
  return loop;
}

std::filesystem::path BelowAFile(const std::filesystem::path& dir) {
  testing::WriteFile(dir / "notes", "a file");
  return dir / "notes" / kLongName;
}

TEST_P(StatusBarOpenFailure, ShowsTheFailureShortenedAndKeepsTheBarsParts) {
  const OpenFailureCase& c = GetParam();
  ShellHost host;
  SegmentedMode mode;
  host.context.active->mode = &mode;
  testing::TempDir elsewhere;
  const std::filesystem::path folder = c.place(elsewhere.path());
  host.project->OpenProject(folder, c.must_exist);
  const std::string message = "Cannot open project " + folder.string() + ": " + c.reason;
  ASSERT_NE(host.project->command_failure(CommandArea::kProjects), nullptr);
  ASSERT_EQ(host.project->command_failure(CommandArea::kProjects)->message, message);

  UiHarness ui;
  ImGui::GetIO().DisplaySize = ImVec2(c.width, 800.0f);
  ui.Frames(3, host.Drawer());
  const std::string text = ui.DrawnText();
  EXPECT_THAT(text, HasSubstr(std::string(kIconFolderOpen.utf8) + " "));
  EXPECT_THAT(text, HasSubstr(std::string(kIconTriangleExclamation.utf8) + " Cannot open"));
  EXPECT_THAT(text, Not(HasSubstr(message))) << "shortened";
  EXPECT_THAT(text,
              HasSubstr(std::string(" | Phase | Cameras | ") + kIconTriangleExclamation.utf8 +
                        " Size | Pipeline "));
  EXPECT_THAT(ui.CutTexts(), ::testing::IsEmpty());
  const ImGuiWindow* bar = BarHoldingTheIndicator(ui);
  ASSERT_NE(bar, nullptr);
  const float indicator_x = testing::TaskIndicator(ui)->rect.Min.x;

  // Somewhere along the bar before the indicator the pointer shows the whole message.
  bool whole = false;
  for (float x = 4.0f; x < indicator_x && !whole; x += 20.0f) {
    ui.HoverAt(ImVec2(x, bar->Pos.y + 0.5f * bar->Size.y), host.Drawer());
    ui.Frame(host.Drawer());
    whole = ui.DrawnText().find(message) != std::string::npos;
  }
  EXPECT_TRUE(whole) << message;
  EXPECT_THAT(ui.CutTexts(), ::testing::IsEmpty());

  // A later open that succeeds takes it away.
  host.project->OpenProject(elsewhere / "fine", false);
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Cannot open project ")));
}

INSTANTIATE_TEST_SUITE_P(
    Folders,
    StatusBarOpenFailure,
    ::testing::Values(
        OpenFailureCase{"RecentLinkLoop",
                        LinkLoop,
                        true,
                        std::make_error_code(std::errc::too_many_symbolic_link_levels).message(),
                        1280.0f},
        OpenFailureCase{"BelowAFile",
                        BelowAFile,
                        false,
                        std::make_error_code(std::errc::not_a_directory).message(),
                        1280.0f},
        OpenFailureCase{"RecentLinkLoopOnANarrowerWindow",
                        LinkLoop,
                        true,
                        std::make_error_code(std::errc::too_many_symbolic_link_levels).message(),
                        900.0f}),
    testing::CaseLabel());

// The project's own files, config.json and cameras.json, cannot be saved (a really full disk):
// the status bar says each failed save in full, beside the mode's status, until a save of that
// file goes through once there is room.
struct FailedSaveCase {
  std::string label;
  bool settings;
  bool cameras;
};

void PrintTo(const FailedSaveCase& c, std::ostream* os) { *os << c.label; }

class StatusBarFailedSave : public ::testing::TestWithParam<FailedSaveCase> {};

TEST_P(StatusBarFailedSave, SaysEachUnsavedFileUntilItIsSaved) {
  const FailedSaveCase& c = GetParam();
  ShellHost host;
  SegmentedMode mode;
  host.context.active->mode = &mode;
  testing::SmallFileSystem disk(host.dir / "disk", 256 * 1024);
  QUORVEL_NEED(disk.Mounted(), "needs a file system of its own (mount, as root): " << disk.Why());
  const std::filesystem::path studio = host.dir / "disk" / "studio";
  host.project->OpenProject(studio);
  ASSERT_EQ(host.project->ProjectPath(), studio);
  // The edits of the windows, saved as the project thread saves them.
  const auto save = [&] {
    if (c.settings) {
      host.project->UpdateAppConfig(
          [](AppConfig& config) { config.ui_config.default_input_record_path = "/day-two"; });
    }
    if (c.cameras) {
      host.project->UpdateCameras([](CameraConfig& config) {
        CameraData camera;
        camera.id_path = "usb-1";
        camera.intrinsics = DefaultIntrinsics();
        camera.extrinsics = DefaultExtrinsics();
        config.cameras = {camera};
      });
    }
  };
  disk.Fill();
  save();
  std::vector<std::string> messages;
  for (const auto& [wanted, area] : {std::pair{c.settings, CommandArea::kProjectConfig},
                                     std::pair{c.cameras, CommandArea::kCameras}}) {
    const std::shared_ptr<const CommandFailure> failure = host.project->command_failure(area);
    ASSERT_EQ(failure != nullptr, wanted);
    if (failure) messages.push_back(failure->message);
  }

  UiHarness ui;
  // Wide enough for every message whole.
  ImGui::GetIO().DisplaySize = ImVec2(4000.0f, 800.0f);
  ui.Frames(3, host.Drawer());
  const std::string text = ui.DrawnText();
  EXPECT_THAT(text, HasSubstr(std::string(kIconTriangleExclamation.utf8) + " Error saving "));
  for (const std::string& message : messages) {
    EXPECT_THAT(message, HasSubstr(std::make_error_code(std::errc::no_space_on_device).message()));
    EXPECT_THAT(text, HasSubstr(message));
  }
  EXPECT_THAT(text, HasSubstr(" | Phase | Cameras | "));
  EXPECT_THAT(ui.CutTexts(), ::testing::IsEmpty());

  disk.Unfill();
  save();
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Error saving ")));
}

INSTANTIATE_TEST_SUITE_P(Files,
                         StatusBarFailedSave,
                         ::testing::Values(FailedSaveCase{"Settings", true, false},
                                           FailedSaveCase{"Cameras", false, true},
                                           FailedSaveCase{"SettingsAndCameras", true, true}),
                         testing::CaseLabel());

// The project's folder stops answering while the project thread saves config.json (a share that
// hangs): once the save has waited a second, the status bar says that the file waits for its
// folder, beside the failed saves, until the save lands.
TEST(StatusBar, SaysWhichSavesWaitForTheirFolder) {
  ShellHost host;
  SegmentedMode mode;
  host.context.active->mode = &mode;
  testing::HeldFileSystem share(host.dir / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  const std::filesystem::path studio = share.Root() / "studio";
  host.project->OpenProject(studio);
  ASSERT_EQ(host.project->ProjectPath(), studio);
  host.project->Start();
  share.HoldCalls({"studio/config.json", {}}, std::chrono::seconds(60));
  host.project->Post(ProjectSetDefaultInputRecordPathCommand{"/day-two"});
  ASSERT_TRUE(share.WaitUntilHeld(std::chrono::seconds(20)));
  ASSERT_TRUE(testing::WaitFor([&] { return !host.project->WaitingSaves().empty(); }));

  UiHarness ui;
  // Wide enough for the whole sentence.
  ImGui::GetIO().DisplaySize = ImVec2(4000.0f, 800.0f);
  ui.Frames(3, host.Drawer());
  const std::string sentence =
      "The changes to " + (studio / "config.json").string() + " wait for their folder to answer.";
  EXPECT_THAT(ui.DrawnText(),
              HasSubstr(std::string(kIconTriangleExclamation.utf8) + " " + sentence));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(" | Phase | Cameras | "));

  share.Release();
  ASSERT_TRUE(testing::WaitFor([&] { return host.project->WaitingSaves().empty(); }));
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("wait for their folder to answer")));
  host.project->Stop();
}

}  // namespace
}  // namespace quorvel
