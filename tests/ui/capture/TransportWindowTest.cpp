// The Transport window on made-up published state: the length format and the keypoint-only
// check, Start and Stop against the actors' models, REC with its keep flags, the input list and
// its folder picker (a stand-in zenity), the two-column layout, the status line and the
// controller's error beside Start.
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "core/FileUtil.h"
#include "pipeline/records/FrameSnapshot.h"
#include "support/CaseLabel.h"
#include "support/StandInZenity.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "support/UnansweredFolder.h"
#include "support/WaitFor.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/TakeWindowsTesting.h"
#include "ui/capture/TransportWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TakeWindowsHost;
using testing::UiHarness;

struct TransportHost : TakeWindowsHost {
  explicit TransportHost(FolderLook input_folder_look = LookAtProjectFolder,
                         std::chrono::milliseconds wait = ProjectController::kFolderAnswerWait)
      : window(project.get(), &mocap, std::move(input_folder_look), wait) {}

  TransportWindow window;
  ImVec2 size{900.0f, 300.0f};

  std::function<void()> Drawer() {
    return [this] {
      testing::PinWindow(window, ImVec2(0.0f, 0.0f), size);
      window.Render(frame);
    };
  }
  // Opens the input list and chooses "Other folder...".
  bool ChooseOtherFolder(UiHarness& ui) {
    ui.Frames(2, Drawer());
    if (!ui.Click("##source", Drawer())) return false;
    ui.Frame(Drawer());
    return ui.Click(IconLabel(kIconFolder, "Other folder..."), Drawer());
  }
};

// The folder of the one input source command among `posted`; empty when there is not exactly
// one, or it is not a folder.
std::string PostedFolder(const std::vector<MocapCommand>& posted) {
  if (posted.size() != 1) return {};
  const auto* source = std::get_if<MocapInputSourceCommand>(&posted[0]);
  return source != nullptr && source->path != nullptr ? *source->path : std::string();
}

std::string Start() { return IconLabel(kIconPlay, "Start"); }
std::string Stop() { return IconLabel(kIconStop, "Stop"); }
std::string Rec(bool armed) { return IconWord(armed ? kIconSquare : kIconCircle, "REC"); }

// ---------------------------------------------------------------------------------------------
// Lengths

struct LengthCase {
  const char* label;
  double seconds;
  const char* shown;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.label; }

class FormatMinutesSecondsTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FormatMinutesSecondsTest, TruncatesToWholeSecondsWithoutWrappingMinutes) {
  EXPECT_EQ(FormatMinutesSeconds(GetParam().seconds), GetParam().shown);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Lengths,
                         FormatMinutesSecondsTest,
                         ::testing::Values(LengthCase{"Zero", 0.0, "00:00"},
                                           LengthCase{"JustUnderAMinute", 59.99, "00:59"},
                                           LengthCase{"JustUnderAnHour", 3599.9, "59:59"},
                                           LengthCase{"AnHour", 3600.0, "60:00"},
                                           LengthCase{"OverAnHour", 3725.9, "62:05"},
                                           LengthCase{"HundredMinutes", 6000.0, "100:00"},
                                           LengthCase{"TwoHoursAndAHalf", 7500.0, "125:00"},
                                           LengthCase{"Negative", -1.0, "00:00"},
                                           LengthCase{"NegativeFraction", -0.5, "00:00"},
                                           LengthCase{"NotANumber", std::nan(""), "00:00"},
                                           LengthCase{"Infinite", kInf, "00:00"},
                                           LengthCase{"MinusInfinite", -kInf, "00:00"},
                                           LengthCase{"BeyondAnyInteger", 1e300, "00:00"}),
                         testing::CaseLabel());

struct SourceCase {
  const char* label;
  std::vector<TakeInfo> takes;
  fs::path source;
  bool keypoint_only;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.label; }

class KeypointOnlySourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(KeypointOnlySourceTest, TheFirstTakeOfTheFolderDecides) {
  EXPECT_EQ(IsKeypointOnlyTakeSource(GetParam().source, GetParam().takes),
            GetParam().keypoint_only);
}

const fs::path kProject = "/studio/p";

INSTANTIATE_TEST_SUITE_P(
    Takes,
    KeypointOnlySourceTest,
    ::testing::Values(SourceCase{"KeypointsOnly",
                                 {testing::MadeUpTake(kProject, "T001", 1, true, false)},
                                 kProject / "takes" / "T001",
                                 true},
                      SourceCase{"WithImages",
                                 {testing::MadeUpTake(kProject, "T001", 1, true, true)},
                                 kProject / "takes" / "T001",
                                 false},
                      SourceCase{"NothingKept",
                                 {testing::MadeUpTake(kProject, "T001", 1, false, false)},
                                 kProject / "takes" / "T001",
                                 false},
                      SourceCase{"FirstOfTwoWithTheFolder",
                                 {testing::MadeUpTake(kProject, "T001", 1, false, false),
                                  testing::MadeUpTake(kProject, "T002", 1, true, false),
                                  testing::MadeUpTake(kProject, "T002", 1, true, true)},
                                 kProject / "takes" / "T002",
                                 true},
                      SourceCase{"OtherFolder",
                                 {testing::MadeUpTake(kProject, "T001", 1, true, false)},
                                 "/elsewhere/T001",
                                 false},
                      SourceCase{"NoTakes", {}, kProject / "takes" / "T001", false}),
    testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// Start and Stop

struct RunCase {
  const char* label;
  MocapController::State state;
  int built;
  int missing;
  bool enabled;
  bool explains;  // hovering shows why Start is disabled
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

class TransportRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(TransportRunTest, StartNeedsEveryActorBuiltAndStopAlwaysWorks) {
  const RunCase& c = GetParam();
  TransportHost host;
  MocapControllerTesting::SetState(host.mocap, c.state);
  host.SetActors(c.built, c.missing);
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  const bool in_mocap = c.state == MocapController::kMocap;
  const std::string button = in_mocap ? Stop() : Start();
  const testing::UiItem* item = ui.FindItem(button);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Disabled(), !c.enabled);

  ASSERT_TRUE(ui.Hover(button, host.Drawer()));
  ui.Frames(30, host.Drawer());
  EXPECT_EQ(ui.DrawnText().find("Add an actor in Actors") != std::string::npos, c.explains)
      << ui.DrawnText();

  ASSERT_TRUE(ui.Click(button, host.Drawer()));
  const std::vector<MocapCommand> posted = host.MocapPosted();
  if (!c.enabled) {
    EXPECT_TRUE(posted.empty());
    return;
  }
  ASSERT_EQ(posted.size(), 1u);
  if (in_mocap) {
    EXPECT_TRUE(std::holds_alternative<MocapPreviewCommand>(posted[0]));
  } else {
    EXPECT_TRUE(std::holds_alternative<MocapStartCommand>(posted[0]));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Actors,
    TransportRunTest,
    ::testing::Values(RunCase{"NoCaptureActor", MocapController::kPreview, 0, 0, false, true},
                      RunCase{"OneActorNotBuilt", MocapController::kPreview, 1, 1, false, true},
                      RunCase{"EveryActorBuilt", MocapController::kPreview, 2, 0, true, false},
                      RunCase{"BeforeTheThreadRuns", MocapController::kInactive, 1, 0, true, false},
                      RunCase{"StopWithoutActors", MocapController::kMocap, 0, 0, true, true},
                      RunCase{"StopWithActors", MocapController::kMocap, 1, 0, true, false}),
    testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// REC

struct RecCase {
  const char* label;
  RecordingState recording;  // as the controller publishes it
  bool untick_keypoints;
  bool untick_animation;
  MocapRecordCommand expected;
};

void PrintTo(const RecCase& c, std::ostream* os) { *os << c.label; }

// A request armed earlier that keeps neither keypoints nor animation.
RecordingState ArmedKeepingNothing() {
  RecordingState state;
  state.requested = true;
  state.keep_keypoints = false;
  state.keep_animation = false;
  return state;
}

class TransportRecTest : public ::testing::TestWithParam<RecCase> {};

TEST_P(TransportRecTest, RecTogglesTheRequestWithTheChosenKeepFlags) {
  const RecCase& c = GetParam();
  TransportHost host;
  host.SetRecording(c.recording);
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  if (c.untick_keypoints) {
    ASSERT_TRUE(ui.Click("Keypoints", host.Drawer()));
  }
  if (c.untick_animation) {
    ASSERT_TRUE(ui.Click("Animation", host.Drawer()));
  }
  ASSERT_TRUE(ui.Click(Rec(c.recording.requested), host.Drawer()));
  const std::vector<MocapCommand> posted = host.MocapPosted();
  ASSERT_EQ(posted.size(), 1u);
  const auto* record = std::get_if<MocapRecordCommand>(&posted[0]);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->start, c.expected.start);
  EXPECT_EQ(record->keypoints, c.expected.keypoints);
  EXPECT_FALSE(record->images);
  EXPECT_EQ(record->animation, c.expected.animation);
}

INSTANTIATE_TEST_SUITE_P(
    Requests,
    TransportRecTest,
    ::testing::Values(RecCase{"ArmsKeepingBoth", RecordingState(), false, false, {.start = true}},
                      RecCase{"ArmsWithoutAnimation",
                              RecordingState(),
                              false,
                              true,
                              {.start = true, .keypoints = true, .animation = false}},
                      RecCase{"BothUntickedStillArms",
                              RecordingState(),
                              true,
                              true,
                              {.start = true, .keypoints = false, .animation = false}},
                      // Armed, the boxes cannot be changed: the release carries the window's own
                      // flags (both kept), not the armed request's (neither kept).
                      RecCase{"ReleasesWhenArmed",
                              ArmedKeepingNothing(),
                              true,
                              true,
                              {.start = false, .keypoints = true, .animation = true}}),
    testing::CaseLabel());

TEST(TransportWindowTest, WhileArmedTheKeepBoxesShowTheRequestAndCannotChange) {
  TransportHost host;
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(ui.Click("Animation", host.Drawer()));
  EXPECT_FALSE(ui.IsChecked("Animation"));
  // The controller armed a request that keeps animation, but not keypoints.
  host.SetRecording(
      RecordingState{.requested = true, .keep_keypoints = false, .keep_animation = true});
  ui.Frame(host.Drawer());
  EXPECT_TRUE(ui.IsDisabled("Keypoints"));
  EXPECT_TRUE(ui.IsDisabled("Animation"));
  EXPECT_FALSE(ui.IsChecked("Keypoints"));
  EXPECT_TRUE(ui.IsChecked("Animation"));
  ASSERT_TRUE(ui.Click("Animation", host.Drawer()));
  EXPECT_TRUE(ui.IsChecked("Animation"));
  // Released: the window's own choice is back.
  host.SetRecording(RecordingState{});
  ui.Frame(host.Drawer());
  EXPECT_TRUE(ui.IsChecked("Keypoints"));
  EXPECT_FALSE(ui.IsChecked("Animation"));
  EXPECT_FALSE(ui.IsDisabled("Animation"));
}

// ---------------------------------------------------------------------------------------------
// The input

std::vector<TakeInfo> MixedTakes(const fs::path& project) {
  std::vector<TakeInfo> takes{testing::MadeUpTake(project, "T001", 65.5, true, true),
                              testing::MadeUpTake(project, "T002", 12.0, true, false),
                              testing::MadeUpTake(project, "T003", 3.0, true, false),
                              testing::MadeUpTake(project, "T004", 3.0, false, false)};
  takes[2].complete = false;  // still recording
  return takes;
}

// Whether a line of the drawn text is exactly `line`.
bool DrawnLine(const UiHarness& ui, const std::string& line) {
  return ("\n" + ui.DrawnText()).find("\n" + line + "\n") != std::string::npos;
}

TEST(TransportWindowTest, OffersCompleteTakesThatKeptFramesOrKeypoints) {
  TransportHost host;
  host.SetTakes(MixedTakes(host.Project()));
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(ui.Click("##source", host.Drawer()));
  ui.Frame(host.Drawer());
  const testing::UiItem* t001 = testing::FindItemEndingWith(ui, "##T001");
  const testing::UiItem* t002 = testing::FindItemEndingWith(ui, "##T002");
  ASSERT_NE(t001, nullptr);
  ASSERT_NE(t002, nullptr);
  EXPECT_EQ(t001->label, std::string(kIconFilm.utf8) + "  T001  01:05##T001");
  EXPECT_EQ(t002->label, std::string(kIconKeypoints.utf8) + "  T002  00:12##T002");
  EXPECT_EQ(testing::FindItemEndingWith(ui, "##T003"), nullptr) << "still recording";
  EXPECT_EQ(testing::FindItemEndingWith(ui, "##T004"), nullptr) << "kept nothing to replay";
  EXPECT_TRUE(DrawnLine(ui, "--- Takes")) << ui.DrawnText();

  ASSERT_TRUE(ui.Click(t002->label, host.Drawer()));
  const std::vector<MocapCommand> posted = host.MocapPosted();
  ASSERT_EQ(posted.size(), 1u);
  const auto* source = std::get_if<MocapInputSourceCommand>(&posted[0]);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(source->path, nullptr);
  EXPECT_EQ(*source->path, (host.Project() / "takes" / "T002").string());
}

TEST(TransportWindowTest, WithoutReplayableTakesTheListHasNoTakesHeading) {
  TransportHost host;
  std::vector<TakeInfo> takes = MixedTakes(host.Project());
  takes.erase(takes.begin(), takes.begin() + 2);
  host.SetTakes(takes);
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(ui.Click("##source", host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_NE(ui.FindItem(IconLabel(kIconFolder, "Other folder...")), nullptr);
  EXPECT_FALSE(DrawnLine(ui, "--- Takes")) << ui.DrawnText();

  ASSERT_TRUE(ui.Click(IconLabel(kIconVideo, "Live cameras"), host.Drawer()));
  const std::vector<MocapCommand> posted = host.MocapPosted();
  ASSERT_EQ(posted.size(), 1u);
  const auto* source = std::get_if<MocapInputSourceCommand>(&posted[0]);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->path, nullptr) << "the live cameras";
}

TEST(TransportWindowTest, InMocapTheInputIsLockedAndStillNamesItsFolder) {
  TransportHost host;
  host.SetTakes(MixedTakes(host.Project()));
  const std::string t002 = (host.Project() / "takes" / "T002").string();
  host.SetSource(t002);
  MocapControllerTesting::SetState(host.mocap, MocapController::kMocap);
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  // The preview names the take with the keypoints glyph.
  EXPECT_NE(ui.DrawnText().find(std::string(kIconKeypoints.utf8) + "  T002"), std::string::npos)
      << ui.DrawnText();
  EXPECT_TRUE(ui.IsDisabled("##source"));
  ASSERT_TRUE(ui.Click("##source", host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_EQ(testing::FindItemEndingWith(ui, "##T001"), nullptr) << "the list did not open";
  ASSERT_TRUE(ui.Hover("##source", host.Drawer()));
  ui.Frames(30, host.Drawer());
  EXPECT_NE(ui.DrawnText().find(t002), std::string::npos) << ui.DrawnText();
  EXPECT_TRUE(host.MocapPosted().empty());
}

// The glyph is kept between frames: it must still change with the source and with the list.
TEST(TransportWindowTest, ThePreviewGlyphFollowsTheSourceAndTheTakeList) {
  TransportHost host;
  host.SetTakes(MixedTakes(host.Project()));
  UiHarness ui;
  const auto preview = [&](const Icon& glyph, const char* take) {
    ui.Frame(host.Drawer());
    return ui.DrawnText().find(std::string(glyph.utf8) + "  " + take) != std::string::npos;
  };
  host.SetSource((host.Project() / "takes" / "T001").string());
  ui.Frame(host.Drawer());
  EXPECT_TRUE(preview(kIconFilm, "T001")) << ui.DrawnText();

  host.SetSource((host.Project() / "takes" / "T002").string());
  EXPECT_TRUE(preview(kIconKeypoints, "T002")) << ui.DrawnText();

  // T002 is rescanned with its camera frames.
  std::vector<TakeInfo> rescanned = MixedTakes(host.Project());
  rescanned[1].has_images = true;
  host.SetTakes(std::move(rescanned));
  EXPECT_TRUE(preview(kIconFilm, "T002")) << ui.DrawnText();
}

TEST(TransportWindowTest, AnotherFolderBecomesTheSourceAndThePickersStart) {
  testing::StandInFolderPicker picker;
  TransportHost host;
  const std::string chosen = (host.folder / "recorded frames").string();
  picker.Answer(chosen);
  UiHarness ui;
  ASSERT_TRUE(host.ChooseOtherFolder(ui));

  EXPECT_EQ(PostedFolder(host.MocapPosted()), chosen);
  const auto defaults = testing::TakePosted<ProjectSetDefaultInputRecordPathCommand>(*host.project);
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].path, chosen);
  EXPECT_NE(picker.Arguments().find("Select Input Output Directory"), std::string::npos)
      << picker.Arguments();
}

TEST(TransportWindowTest, ACancelledFolderPickerPostsNothing) {
  testing::StandInFolderPicker picker;
  picker.Answer("");
  TransportHost host;
  UiHarness ui;
  ASSERT_TRUE(host.ChooseOtherFolder(ui));
  ui.Frame(host.Drawer());
  EXPECT_TRUE(host.MocapPosted().empty());
  EXPECT_TRUE(host.project->DrainForTest().empty());
  EXPECT_FALSE(picker.Arguments().empty()) << "the picker was shown";
}

// The project's saved input folder lies on a file system that does not answer (a network share
// that hangs): "Other folder..." leaves the frames going, the input list says that it is looking
// and takes no other choice, and the picker opens once the folder has answered, at it, or at
// the current folder when it did not answer within the wait. A picker still waiting when
// another project opens is dropped.
enum class PickerStart { kSavedFolder, kCurrentFolder, kNotShown };

struct UnansweredInputCase {
  const char* label;
  std::chrono::milliseconds wait;
  bool project_changes = false;
  PickerStart start = PickerStart::kSavedFolder;
  // The saved folder is there (else it is gone, and answers so at once).
  bool saved_there = true;
};

void PrintTo(const UnansweredInputCase& c, std::ostream* os) { *os << c.label; }

class TransportUnansweredInputTest : public ::testing::TestWithParam<UnansweredInputCase> {};

TEST_P(TransportUnansweredInputTest, ThePickerWaitsForTheSavedFolder) {
  const UnansweredInputCase& c = GetParam();
  testing::StandInFolderPicker picker;
  testing::TempDir share;
  const fs::path saved = share.path() / "frames";
  if (c.saved_there) fs::create_directories(saved);
  testing::UnansweredFolder folder(saved);
  if (!c.saved_there) folder.Release();
  TransportHost host(folder.Look(), c.wait);
  ProjectCommand remember = ProjectSetDefaultInputRecordPathCommand{saved.string()};
  host.project->HandleCommand(remember);
  const std::string chosen = (host.folder / "chosen").string();
  picker.Answer(chosen);
  UiHarness ui;
  ASSERT_TRUE(host.ChooseOtherFolder(ui));
  if (c.saved_there) {
    EXPECT_TRUE(folder.WaitUntilHeld());
  }
  if (c.saved_there && c.wait > std::chrono::minutes(1)) {
    ui.Frames(3, host.Drawer());
    EXPECT_NE(ui.DrawnText().find("Looking at frames..."), std::string::npos) << ui.DrawnText();
    EXPECT_TRUE(ui.IsDisabled("##source"));
    EXPECT_TRUE(host.MocapPosted().empty());
  }
  if (c.project_changes) {
    host.window.ProjectChanged();
    ui.Frame(host.Drawer());
    EXPECT_EQ(ui.DrawnText().find("Looking at"), std::string::npos) << ui.DrawnText();
    EXPECT_FALSE(ui.IsDisabled("##source"));
  }
  if (c.start == PickerStart::kSavedFolder || c.project_changes) folder.Release();

  if (c.start == PickerStart::kNotShown) {
    ui.Frames(5, host.Drawer());
    EXPECT_TRUE(host.MocapPosted().empty());
    EXPECT_TRUE(host.project->DrainForTest().empty());
    return;
  }
  std::vector<MocapCommand> posted;
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(), [&] {
    posted = host.MocapPosted();
    return !posted.empty();
  }));
  EXPECT_EQ(PostedFolder(posted), chosen);
  const fs::path start = c.start == PickerStart::kSavedFolder ? saved : fs::current_path();
  EXPECT_NE(picker.Arguments().find("--filename=" + start.string() + "/"), std::string::npos)
      << picker.Arguments();
}

INSTANTIATE_TEST_SUITE_P(
    Looks,
    TransportUnansweredInputTest,
    ::testing::Values(
        UnansweredInputCase{"AnswersLater", std::chrono::hours(1)},
        UnansweredInputCase{"DoesNotAnswerInTime",
                            std::chrono::milliseconds(50),
                            false,
                            PickerStart::kCurrentFolder},
        UnansweredInputCase{
            "AnotherProjectOpensMeanwhile", std::chrono::hours(1), true, PickerStart::kNotShown},
        UnansweredInputCase{
            "SavedFolderGone", std::chrono::hours(1), false, PickerStart::kCurrentFolder, false}),
    testing::CaseLabel());

// A stand-in folder picker that answers only when let through: its run leaves a mark that it is
// open, then waits (at most a minute) for the answer.
class GatedFolderPicker {
 public:
  GatedFolderPicker() : path_("PATH", dir_.path().string() + ":" + std::getenv("PATH")) {
    testing::WriteFile(dir_ / "zenity",
                       "#!/bin/sh\n"
                       "d=\"$(dirname \"$0\")\"\n"
                       ": > \"$d/opened\"\n"
                       "i=0\n"
                       "while [ ! -f \"$d/answer\" ] && [ $i -lt 600 ]; do\n"
                       "  sleep 0.1; i=$((i + 1))\n"
                       "done\n"
                       "cat \"$d/answer\"\n");
    fs::permissions(dir_ / "zenity", fs::perms::owner_all);
  }
  // The picker answers `folder`, now if it is open, else as soon as it opens.
  void LetThrough(const std::string& folder) {
    testing::WriteFile(dir_ / "answer.tmp", folder + "\n");
    fs::rename(dir_ / "answer.tmp", dir_ / "answer");
  }
  bool Opened() const { return fs::exists(dir_ / "opened"); }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv path_;
};

// "Other folder..." chosen before the capture starts, the picker waiting for its look at the
// saved input folder (Start stays enabled meanwhile): a folder that comes back once the capture
// has started is dropped, whether the capture started while the look went on (Start pressed
// here, or the capture seen running, even if only for a while) or while the picker was open. The
// input stays as it was and the picker's next start is not changed; with no capture in between
// the folder is the input.
enum class CaptureMeanwhile {
  kNone,
  kStartPressedWhileLooking,
  kRunningWhileLooking,
  kRanWhileLooking,  // started and back to Preview before the look answered
  kStartsWhilePickerOpen,
};

struct PickDuringCaptureCase {
  const char* label;
  CaptureMeanwhile capture;
};

void PrintTo(const PickDuringCaptureCase& c, std::ostream* os) { *os << c.label; }

class TransportPickDuringCaptureTest : public ::testing::TestWithParam<PickDuringCaptureCase> {};

TEST_P(TransportPickDuringCaptureTest, AFolderPickedOnceTheCaptureStartedIsDropped) {
  const CaptureMeanwhile capture = GetParam().capture;
  GatedFolderPicker picker;
  testing::TempDir share;
  const fs::path saved = share.path() / "frames";
  fs::create_directories(saved);
  testing::UnansweredFolder folder(saved);
  TransportHost host(folder.Look(), std::chrono::hours(1));
  host.SetActors(1, 0);
  ProjectCommand remember = ProjectSetDefaultInputRecordPathCommand{saved.string()};
  host.project->HandleCommand(remember);
  const std::string chosen = (host.folder / "chosen").string();
  UiHarness ui;
  ASSERT_TRUE(host.ChooseOtherFolder(ui));
  ASSERT_TRUE(folder.WaitUntilHeld());
  ui.Frames(2, host.Drawer());
  ASSERT_NE(ui.DrawnText().find("Looking at frames..."), std::string::npos) << ui.DrawnText();

  std::vector<MocapCommand> posted;
  switch (capture) {
    case CaptureMeanwhile::kStartPressedWhileLooking:
      EXPECT_FALSE(ui.IsDisabled(Start()));
      ASSERT_TRUE(ui.Click(Start(), host.Drawer()));
      posted = host.MocapPosted();
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_TRUE(std::holds_alternative<MocapStartCommand>(posted[0]));
      break;
    case CaptureMeanwhile::kRunningWhileLooking:
      MocapControllerTesting::SetState(host.mocap, MocapController::kMocap);
      ui.Frames(2, host.Drawer());
      break;
    case CaptureMeanwhile::kRanWhileLooking:
      MocapControllerTesting::SetState(host.mocap, MocapController::kMocap);
      ui.Frames(2, host.Drawer());
      MocapControllerTesting::SetState(host.mocap, MocapController::kPreview);
      ui.Frames(2, host.Drawer());
      break;
    case CaptureMeanwhile::kNone:
    case CaptureMeanwhile::kStartsWhilePickerOpen:
      break;
  }

  // The capture starts on its own thread while the picker holds this one.
  std::thread meanwhile([&] {
    if (capture == CaptureMeanwhile::kStartsWhilePickerOpen) {
      if (!testing::WaitFor([&] { return picker.Opened(); })) return;
      MocapControllerTesting::SetState(host.mocap, MocapController::kMocap);
    }
    picker.LetThrough(chosen);
  });
  folder.Release();
  const bool opens =
      capture == CaptureMeanwhile::kNone || capture == CaptureMeanwhile::kStartsWhilePickerOpen;
  if (opens) {
    EXPECT_TRUE(ui.FramesUntil(host.Drawer(), [&] { return picker.Opened(); }));
  }
  // A dropped pick is dropped at once: these frames would have shown the picker.
  ui.Frames(5, host.Drawer());
  meanwhile.join();
  EXPECT_EQ(picker.Opened(), opens);
  posted = host.MocapPosted();
  const auto defaults = testing::TakePosted<ProjectSetDefaultInputRecordPathCommand>(*host.project);
  if (capture == CaptureMeanwhile::kNone) {
    EXPECT_EQ(PostedFolder(posted), chosen);
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0].path, chosen);
    return;
  }
  EXPECT_TRUE(posted.empty()) << posted.size() << " commands posted";
  EXPECT_TRUE(defaults.empty());
  EXPECT_EQ(ui.DrawnText().find("Looking at"), std::string::npos) << ui.DrawnText();
  EXPECT_NE(ui.DrawnText().find("Live cameras"), std::string::npos) << ui.DrawnText();
}

INSTANTIATE_TEST_SUITE_P(
    Starts,
    TransportPickDuringCaptureTest,
    ::testing::Values(
        PickDuringCaptureCase{"NoCaptureMeanwhile", CaptureMeanwhile::kNone},
        PickDuringCaptureCase{"StartPressedWhileLooking",
                              CaptureMeanwhile::kStartPressedWhileLooking},
        PickDuringCaptureCase{"CaptureRunningWhileLooking", CaptureMeanwhile::kRunningWhileLooking},
        PickDuringCaptureCase{"CaptureRanWhileLooking", CaptureMeanwhile::kRanWhileLooking},
        PickDuringCaptureCase{"CaptureStartsWhilePickerOpen",
                              CaptureMeanwhile::kStartsWhilePickerOpen}),
    testing::CaseLabel());

// Another project opened, on the controllers' own threads: a take of the previous project is
// no longer the input (the preview says the live cameras); a folder outside it stays the input.
struct ProjectSwitchCase {
  const char* label;
  bool take_of_the_project;
  std::string shown_after;
};

void PrintTo(const ProjectSwitchCase& c, std::ostream* os) { *os << c.label; }

class TransportProjectSwitchTest : public ::testing::TestWithParam<ProjectSwitchCase> {};

TEST_P(TransportProjectSwitchTest, TheInputFollowsTheOpenProject) {
  const ProjectSwitchCase& c = GetParam();
  TransportHost host;
  const std::string source = c.take_of_the_project ? (host.Project() / "takes" / "T001").string()
                                                   : (host.folder / "recorded frames").string();
  const fs::path other = host.folder / "other";
  fs::create_directories(other);
  host.mocap.Post(MocapInputSourceCommand{std::make_shared<const std::string>(source)});
  host.project->Start();
  host.mocap.Start();
  UiHarness ui;
  const auto input_is = [&](const std::string* wanted) {
    const std::shared_ptr<const std::string> now = host.mocap.InputSource();
    return wanted == nullptr ? now == nullptr : now != nullptr && *now == *wanted;
  };
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(), [&] { return input_is(&source); }));
  ui.Frame(host.Drawer());
  EXPECT_NE(ui.DrawnText().find(FolderName(source)), std::string::npos) << ui.DrawnText();

  host.project->Post(ProjectOpenCommand{other.string()});
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(),
                             [&] { return fs::path(*host.project->project_path()) == other; }));
  if (c.take_of_the_project) {
    ASSERT_TRUE(ui.FramesUntil(
        host.Drawer(), [&] { return input_is(nullptr); }, std::chrono::seconds(30)));
  } else {
    // Many capture ticks that saw the other project: the source is never dropped. Each tick
    // checks the project, then publishes a frame (without cameras an empty one), so every fresh
    // frame after the first comes from a tick that began after the switch.
    std::shared_ptr<const FrameSnapshot> last = host.mocap.Frame();
    int fresh = 0;
    bool kept = true;
    ASSERT_TRUE(ui.FramesUntil(
        host.Drawer(),
        [&] {
          kept = kept && input_is(&source);
          std::shared_ptr<const FrameSnapshot> now = host.mocap.Frame();
          if (now != last) {
            ++fresh;
            last = std::move(now);
          }
          return fresh >= 10;
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(kept);
    EXPECT_TRUE(input_is(&source));
  }
  ui.Frame(host.Drawer());
  const std::string drawn = ui.DrawnText();
  const std::size_t input = drawn.find("Input");
  ASSERT_NE(input, std::string::npos) << drawn;
  const std::string input_line = drawn.substr(input, drawn.find('\n', input) - input);
  EXPECT_NE(input_line.find(c.shown_after), std::string::npos) << drawn;
  if (c.take_of_the_project) {
    EXPECT_EQ(input_line.find("T001"), std::string::npos) << drawn;
  }
  host.mocap.Stop();
  host.project->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Sources,
    TransportProjectSwitchTest,
    ::testing::Values(ProjectSwitchCase{"ATakeOfThePreviousProject", true, "Live cameras"},
                      ProjectSwitchCase{"AFolderOutsideIt", false, "recorded frames"}),
    testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// Layout and status

struct WidthCase {
  const char* label;
  float width;
  bool side_by_side;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.label; }

class TransportLayoutTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(TransportLayoutTest, RunAndRecordBlocksSitSideBySideFromSevenHundredTwentyPixels) {
  TransportHost host;
  UiHarness ui;
  // The content region is the window less its padding on both sides.
  host.size = ImVec2(GetParam().width + 2.0f * ImGui::GetStyle().WindowPadding.x, 300.0f);
  ui.Frames(3, host.Drawer());
  const testing::UiItem* start = ui.FindItem(Start());
  const testing::UiItem* rec = ui.FindItem(Rec(false));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(rec, nullptr);
  if (GetParam().side_by_side) {
    EXPECT_GT(rec->rect.Min.x, start->rect.Max.x);
    EXPECT_LT(rec->rect.Min.y, start->rect.Max.y + 1.0f);
  } else {
    EXPECT_GT(rec->rect.Min.y, start->rect.Max.y);
    EXPECT_FLOAT_EQ(rec->rect.Min.x, start->rect.Min.x);
  }
}

INSTANTIATE_TEST_SUITE_P(Widths,
                         TransportLayoutTest,
                         ::testing::Values(WidthCase{"Wide", 900.0f, true},
                                           WidthCase{"ExactlyTheLimit", 720.0f, true},
                                           WidthCase{"JustNarrower", 719.0f, false},
                                           WidthCase{"Narrow", 400.0f, false}),
                         testing::CaseLabel());

struct StatusCase {
  const char* label;
  RecordingState recording;
  const char* shown;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }

class TransportStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TransportStatusTest, TheStatusShowsTheMostAdvancedRecordingState) {
  TransportHost host;
  host.SetTakes({testing::MadeUpTake(host.Project(), "T001", 1, true, false),
                 testing::MadeUpTake(host.Project(), "T003", 1, true, false)});
  host.SetRecording(GetParam().recording);
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_NE(ui.DrawnText().find(GetParam().shown), std::string::npos) << ui.DrawnText();
}

INSTANTIATE_TEST_SUITE_P(
    States,
    TransportStatusTest,
    ::testing::Values(StatusCase{"Idle", RecordingState{}, "Next: T004"},
                      StatusCase{"ArmedBeforeStart",
                                 RecordingState{.requested = true},
                                 "Starts with mocap, once every actor is calibrated"},
                      StatusCase{"Waiting",
                                 RecordingState{.requested = true, .waiting = true},
                                 "Starts once every actor is calibrated"},
                      StatusCase{"Recording",
                                 RecordingState{.requested = true,
                                                .recording = true,
                                                .waiting = true,
                                                .take_name = "T004",
                                                .duration_s = 61.9},
                                 "T004  01:01"},
                      // A take the controller still closes shows until the close is published.
                      StatusCase{
                          "RecordingAfterRelease",
                          RecordingState{.recording = true, .take_name = "T004", .duration_s = 2.0},
                          "T004  00:02"}),
    testing::CaseLabel());

// The take the writer made last counts for the next name while the listing does not show it yet
// (a slow share lists it only much later), and only when it lies in the open project.
struct NextNameCase {
  const char* label;
  // The made take's folder below the project's folder, or below another project's.
  const char* made;
  bool other_project;
  const char* shown;
};

void PrintTo(const NextNameCase& c, std::ostream* os) { *os << c.label; }

class TransportNextNameTest : public ::testing::TestWithParam<NextNameCase> {};

TEST_P(TransportNextNameTest, TheNextNameFollowsTheTakeTheWriterMade) {
  const NextNameCase& c = GetParam();
  TransportHost host;
  host.SetTakes({testing::MadeUpTake(host.Project(), "T001", 1, true, false),
                 testing::MadeUpTake(host.Project(), "T003", 1, true, false)});
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  ASSERT_NE(ui.DrawnText().find("Next: T004"), std::string::npos) << ui.DrawnText();
  // The same take list: only the writer's take changed.
  const fs::path project =
      c.other_project ? host.Project().parent_path() / "another_project" : host.Project();
  host.SetRecording(RecordingState{.made_take = (project / c.made).string()});
  ui.Frames(2, host.Drawer());
  EXPECT_NE(ui.DrawnText().find(c.shown), std::string::npos) << ui.DrawnText();
}

INSTANTIATE_TEST_SUITE_P(
    Made,
    TransportNextNameTest,
    ::testing::Values(NextNameCase{"ATakeNotListedYet", "takes/T004", false, "Next: T005"},
                      NextNameCase{"AnOlderTakeListedAlready", "takes/T002", false, "Next: T004"},
                      NextNameCase{"ATakeOfAnotherProject", "takes/T009", true, "Next: T004"}),
    testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// The error line

// The capture controller's error at the pane sizes of the default layout (1280 x 800): the pane
// is sized for two rows, so the error takes none of its own. It sits beside Start, cut with
// "..." to the width left when it does not fit, with the whole message as its tooltip.
struct ErrorFitCase {
  const char* label;
  ImVec2 size;  // the pane's, less its tab bar
  std::string error;
  bool cut;
};

void PrintTo(const ErrorFitCase& c, std::ostream* os) { *os << c.label; }

class TransportErrorLineTest : public ::testing::TestWithParam<ErrorFitCase> {};

const std::string kLongError =
    "cannot write /home/someone/.local/share/quorvel/project/takes/T002/keypoints2d/"
    "frames.jsonl: No space left on device";

TEST_P(TransportErrorLineTest, SitsBesideStartAndNeedsNoRowOfItsOwn) {
  const ErrorFitCase& c = GetParam();
  TransportHost host;
  host.size = c.size;
  UiHarness ui;
  ui.Frames(3, host.Drawer());
  const ImGuiWindow* window = ImGui::FindWindowByName("###capture.transport");
  ASSERT_NE(window, nullptr);
  const float content_without = window->ContentSize.y;

  host.mocap.ReportError(c.error);
  ui.Frames(3, host.Drawer());
  EXPECT_EQ(window->ContentSize.y, content_without) << "the error took a row";
  const testing::UiItem* start = ui.FindItem(Start());
  ASSERT_NE(start, nullptr);
  EXPECT_LE(start->rect.Max.y, window->InnerClipRect.Max.y) << "Start's row is in view";
  // Items drawn on one line are logged on one line.
  const std::string text = ui.DrawnText();
  const std::size_t row = text.find(Start());
  ASSERT_NE(row, std::string::npos) << text;
  const std::string start_row = text.substr(row, text.find('\n', row) - row);
  const std::string shown = c.cut ? c.error.substr(0, 20) : c.error;
  EXPECT_NE(start_row.find(shown), std::string::npos) << text;
  const bool elided =
      start_row.find("...") != std::string::npos || start_row.find("\u2026") != std::string::npos;
  EXPECT_EQ(elided, c.cut) << text;
  EXPECT_EQ(text.find(c.error) == std::string::npos, c.cut) << text;
  if (!c.cut) return;

  // The whole message shows when the cut line is hovered.
  EXPECT_NE(testing::TextWithTransportErrorHovered(ui, host.Drawer()).find(c.error),
            std::string::npos)
      << ui.DrawnText();
}

INSTANTIATE_TEST_SUITE_P(
    Panes,
    TransportErrorLineTest,
    ::testing::Values(
        // The Camera View closed: the pane spans the central area, in two columns.
        ErrorFitCase{"TwoColumns", ImVec2(959.0f, 98.0f), kLongError, true},
        // The Camera View open: the pane lies under the central area only, one column.
        ErrorFitCase{"OneColumn", ImVec2(574.0f, 98.0f), kLongError, true},
        ErrorFitCase{"ShortMessage", ImVec2(959.0f, 98.0f), "cannot start take: no room", false}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
