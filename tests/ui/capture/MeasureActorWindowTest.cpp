// The Measure Actor window in the windowless harness over the real measuring controller with
// made-up state words and results. Where the window must see a thread that runs and has not
// finished, the controller's thread is started on a camera source that holds its first tick at
// the camera listing until the test lets it go.
#include "app/toolkit/Icons.h"
#include "app/toolkit/Translation.h"
#include "capture/ActorProfileController.h"
#include "core/FileUtil.h"
#include "project/ProjectTesting.h"
#include "support/ActorProfileControllerTesting.h"
#include "support/AddressSpaceLimit.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/ProjectControllerTesting.h"
#include "support/PseudoLocale.h"
#include "support/ShownProject.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/MeasureActorWindow.h"
#include "ui/capture/PinnedWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::UiHarness;

// Tests look the button up by this whole label, so the icon and both spaces must match what the
// window draws; it also serves to check that the button is absent.
const std::string kStart = std::string(kIconPlay.utf8) + "  Start measuring";
// The window's clock always answers this, which makes the id of an applied profile predictable:
// "actor_1714566896123".
constexpr std::int64_t kNow_ms = 1714566896123;

// A camera source whose listing waits until the test opens the gate; it lists no device.
class GatedCameraSource final : public platform::CameraSource {
 public:
  // Reports itself held before it waits, so that WaitUntilHeld can return while the listing is
  // still blocked. The wait gives up the mutex, which lets WaitUntilHeld and Open take it. Once
  // the gate is open it stays open, and later listings return at once.
  std::vector<platform::CameraDeviceInfo> ListDevices() override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Stays true from the first listing on: it tells that some listing has reached the gate, not
    // that one is waiting there now.
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return {};
  }
  // Opening a stream fails at once with a warning and never waits at the gate; only the listing
  // does.
  std::unique_ptr<platform::CameraStream> Open(const std::string&,
                                               int,
                                               int,
                                               std::string& warning) override {
    warning = "no camera behind the gate";
    return nullptr;
  }
  // Waits, with a generous deadline, until a listing is held at the gate.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    // At the deadline wait_for returns the condition's value, so false means that no listing came
    // within 60 seconds. A listing held before the call is seen at once.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
  }
  void Open() {
    // The flag changes under the mutex, so a listing that has just found the gate closed cannot
    // miss the notification before it sleeps. A second call changes nothing, which matters because
    // MeasureHost's destructor opens the gate again after tests that already did.
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
};

// The common starting point of the tests: four bones, which is the count in "Bone lengths (4)",
// and equal thighs, so that no left-right warning appears unless a test brings its own lengths. Id
// and name stay unset, as the window fills them in on "Apply".
ActorProfile Measurement() {
  ActorProfile profile;
  profile.schema_version = "1";
  profile.keypoint_topology = "halpe26";
  profile.height_m = 1.72f;
  profile.measured_height_m = 1.72f;
  profile.bone_lengths_m = {
      {"head", 0.20f}, {"left_thigh", 0.42f}, {"right_thigh", 0.42f}, {"spine", 0.5f}};
  profile.created_at = "2026-12-01T10:00:00Z";
  return profile;
}

// The window on a measuring controller of a project with one camera, whose thread (when
// started) is held at its first listing of the cameras.
struct MeasureHost {
  MeasureHost() {
    CameraData camera;
    camera.id_path = "cam0";
    ProjectControllerTesting::SetCameras(*project, {camera});
  }
  // The gate opens before the controller goes, so that its thread can be joined.
  ~MeasureHost() { source->Open(); }

  // The order of the members matters: the project is made inside the folder, the controller refers
  // to the project and the source, and the window points at the controller. They are destroyed in
  // reverse, so each one goes before what it uses.
  testing::TempDir folder;
  std::unique_ptr<ProjectController> project = testing::MakeProjectController(folder / "project");
  std::shared_ptr<GatedCameraSource> source = std::make_shared<GatedCameraSource>();
  ActorProfileController controller{*project, source};
  std::vector<std::shared_ptr<ActorProfile>> saved;
  // Read through the window's callback at each call, so a test can change it between two frames.
  bool busy = false;
  // The callbacks hold `this`, so the host has to stay where it was built. Saved profiles are only
  // collected in `saved`, where tests count and compare them.
  MeasureActorWindow window{
      &controller,
      [this](std::shared_ptr<ActorProfile> profile) { saved.push_back(std::move(profile)); },
      [this] { return busy; },
      [] { return kNow_ms; }};
  UiFrame frame = MakeUiFrame(nullptr);

  // Position and size are pinned again before each Render, so that items lie in the same place in
  // every frame that a test hovers or clicks.
  void Draw() {
    testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(420.0f, 780.0f));
    window.Render(frame);
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }
  // Hands over a copy, so changing the test's own profile afterwards does not reach the
  // controller. The state word is left alone, and a window that is not measuring leaves the result
  // where it is.
  void Publish(const ActorProfile& profile) {
    ActorProfileControllerTesting::SetProfile(controller,
                                              std::make_shared<const ActorProfile>(profile));
  }
  // A measuring controller that has published `profile`, and two frames that take it.
  void ShowMeasured(UiHarness& ui, const ActorProfile& profile) {
    // The state word is written directly and starts no thread. Tests that need a running one call
    // StartHeld first; held at the gate, that thread cannot replace the made-up state or carry out
    // the window's commands meanwhile.
    ActorProfileControllerTesting::SetState(controller, ActorProfileController::kMeasuring);
    Publish(profile);
    ui.Frames(2, Drawer());
  }
  // The controller's thread, held at its first tick.
  void StartHeld() {
    // A failed ASSERT leaves only this helper, not the test that called it, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. Waiting for the gate makes sure the thread is really inside its
    // tick before the test goes on.
    controller.Start();
    ASSERT_TRUE(source->WaitUntilHeld());
  }
};

// Whether a real thread stands behind the made-up state word. It decides how long a stop lasts: a
// held thread cannot end before the gate opens, while without a thread there is nothing to wait
// for.
enum class Thread { kNone, kHeld };

struct PanelCase {
  std::string label;
  std::uint32_t state;
  Thread thread;
  bool press_stop;  // "Stop" pressed in a first frame
  bool result;      // a measurement published
  // The panel's title, which must be drawn. "Measured" also means that the window must hold a
  // result; with any other title it must hold none.
  std::string panel;
  std::vector<std::string> items;   // drawn
  std::vector<std::string> absent;  // not drawn
};

// GoogleTest prints a failing case through this; without it the struct would appear as raw bytes.
void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.label; }

class MeasurePanelTest : public ::testing::TestWithParam<PanelCase> {};

// Sets the state word, starts the thread if asked, draws, presses Stop, publishes, and draws again
// before checking. Each step is optional except the state and the frames, so one body serves all
// the cases.
TEST_P(MeasurePanelTest, FollowsTheControllerAndWhatTheWindowHolds) {
  const PanelCase& c = GetParam();
  UiHarness ui;
  MeasureHost host;
  ActorProfileControllerTesting::SetState(host.controller, c.state);
  if (c.thread == Thread::kHeld) {
    ASSERT_NO_FATAL_FAILURE(host.StartHeld());
  }
  ui.Frames(2, host.Drawer());
  if (c.press_stop) {
    ASSERT_TRUE(ui.Click("Stop", host.Drawer()));
  }
  // Published only after Stop was pressed, so the stopping case shows that a result arriving late
  // is not taken up for review.
  if (c.result) host.Publish(Measurement());
  ui.Frames(2, host.Drawer());

  EXPECT_NE(ui.FindItem(c.panel), nullptr) << ui.DrawnText();
  for (const std::string& item : c.items) EXPECT_NE(ui.FindItem(item), nullptr) << item;
  for (const std::string& item : c.absent) EXPECT_EQ(ui.FindItem(item), nullptr) << item;
  // Checked in both directions: a held result without its panel fails just as the panel without a
  // result does.
  EXPECT_EQ(host.window.Measured().has_value(), c.panel == "Measured");
  // A result that was not taken must still be with the controller. Where it was taken nothing is
  // asserted here, because the window then posts a command to clear it.
  if (c.result && c.panel != "Measured") {
    EXPECT_TRUE(host.controller.Profile()) << "a result is taken only while measuring";
  }
}

// In the last case Stop finds no thread to wait for, so the window does not remain in "Stopping".
// The made-up state word still says kMeasuring, hence the measuring panel is expected again and
// not the idle one.
INSTANTIATE_TEST_SUITE_P(
    States,
    MeasurePanelTest,
    ::testing::Values(PanelCase{"Idle",
                                ActorProfileController::kIdle,
                                Thread::kNone,
                                false,
                                false,
                                "Measure a new actor",
                                {kStart},
                                {"Stop", "Apply"}},
                      PanelCase{"IdleLeavesAResultWhereItIs",
                                ActorProfileController::kIdle,
                                Thread::kNone,
                                false,
                                true,
                                "Measure a new actor",
                                {kStart},
                                {"Apply", "##name"}},
                      PanelCase{"Measuring",
                                ActorProfileController::kMeasuring,
                                Thread::kHeld,
                                false,
                                false,
                                "Measuring",
                                {"Stop"},
                                {kStart, "Apply"}},
                      PanelCase{
                          "MeasuredOnceAResultIsPublished",
                          ActorProfileController::kMeasuring,
                          Thread::kHeld,
                          false,
                          true,
                          "Measured",
                          {"##name", "##height", "Apply", "Retry", "Cancel", "Bone lengths (4)"},
                          {"Stop", kStart}},
                      PanelCase{"StoppingWhileTheThreadRuns",
                                ActorProfileController::kMeasuring,
                                Thread::kHeld,
                                true,
                                true,
                                "Stopping",
                                {},
                                {"Stop", kStart, "Apply", "Measuring"}},
                      PanelCase{"AStopWithoutAThreadEndsAtOnce",
                                ActorProfileController::kMeasuring,
                                Thread::kNone,
                                true,
                                false,
                                "Measuring",
                                {"Stop"},
                                {"Stopping"}}),
    testing::CaseLabel());

// A measuring that cannot run (here: no detector model) shows its controller's error instead
// of waiting for standing frames that never come; Stop still frees the cameras.
TEST(MeasureActorWindowTest, AControllerErrorIsShownInsteadOfWaiting) {
  UiHarness ui;
  MeasureHost host;
  ActorProfileControllerTesting::SetState(host.controller, ActorProfileController::kMeasuring);
  ui.Frames(2, host.Drawer());
  // Seen here first, so that its absence after the error is a change and not a text that was never
  // drawn.
  EXPECT_NE(ui.DrawnText().find("Waiting for standing frames..."), std::string::npos);
  const std::string error =
      "No detector model in models/rtmdet-nano: put an exported model folder there";
  // Reported directly between two frames, with no thread running, so the next frames must pick it
  // up from the controller alone.
  host.controller.ReportError(error);
  ui.Frames(2, host.Drawer());
  const std::string text = ui.DrawnText();
  EXPECT_EQ(text.find("Waiting for standing frames..."), std::string::npos) << text;
  EXPECT_NE(text.find("No detector model in models/rtmdet-nano"), std::string::npos) << text;
  EXPECT_NE(ui.FindItem("Stop"), nullptr);
}

TEST(MeasureActorWindowTest, StopShowsReleasingUntilTheThreadEndsThenJoinsItAndIsIdle) {
  UiHarness ui;
  MeasureHost host;
  ActorProfileControllerTesting::SetState(host.controller, ActorProfileController::kMeasuring);
  ASSERT_NO_FATAL_FAILURE(host.StartHeld());
  ui.Frames(2, host.Drawer());
  // The click has to return while the gate is closed. A window that joined the thread here would
  // hang the test, since only this same test thread can open the gate.
  ASSERT_TRUE(ui.Click("Stop", host.Drawer()));
  for (int frame = 0; frame < 3; ++frame) {
    ui.Frame(host.Drawer());
    EXPECT_THAT(ui.DrawnText(), HasSubstr("Releasing the cameras..."));
    EXPECT_TRUE(host.window.Stopping());
  }
  EXPECT_FALSE(host.controller.IsStopped());

  host.source->Open();
  ASSERT_TRUE(
      testing::WaitFor([&] { return host.controller.IsStopped(); }, std::chrono::seconds(60)));
  // The thread's end alone does not change the panel; the window notices it and finishes the stop
  // in a frame of its own, so one is drawn before the checks.
  ui.Frame(host.Drawer());
  EXPECT_FALSE(host.window.Stopping());
  EXPECT_NE(ui.FindItem(kStart), nullptr) << ui.DrawnText();
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Releasing the cameras...")));
  EXPECT_EQ(host.controller.State(), ActorProfileController::kIdle);

  // Joined: a new start runs a new thread, which reaches its first tick.
  ASSERT_TRUE(ui.Click(kStart, host.Drawer()));
  // The gate is open by now, so this thread passes it without being held. WaitUntilHeld would
  // prove nothing here, as its flag is still set from the first run; the state word shows that the
  // new thread ticks.
  EXPECT_TRUE(testing::WaitFor(
      [&] { return host.controller.State() == ActorProfileController::kMeasuring; },
      std::chrono::seconds(60)));
  ui.Frame(host.Drawer());
  EXPECT_NE(ui.FindItem("Stop"), nullptr);
}

// A profile measured in one project, still under review when another project opens: it is
// dropped, so that "Apply" cannot save it into the new project, and the window is idle again.
TEST(MeasureActorWindowTest, AnotherProjectDropsTheProfileUnderReview) {
  UiHarness ui;
  MeasureHost host;
  // Each frame first shows the window the project as currently published, then draws it. That is
  // how the window learns of the switch further down.
  const auto draw = [&] {
    testing::ShowPublishedProject(*host.project, {&host.window});
    host.Draw();
  };
  // Drawn before the measurement, so that the window already knows the first project and the later
  // one counts as a change.
  ui.Frames(2, draw);
  ASSERT_NO_FATAL_FAILURE(host.StartHeld());
  host.ShowMeasured(ui, Measurement());
  ASSERT_NE(ui.FindItem("Apply"), nullptr) << ui.DrawnText();

  host.project->Post(ProjectOpenCommand{(host.folder / "other").string()});
  // Carries out the posted open command on this thread, so the new project is in place before the
  // next frame is drawn.
  host.project->DrainCommands();
  ui.Frame(draw);
  // Gone in the first frame after the switch, while the thread is still held: dropping the profile
  // does not wait for the cameras to be released.
  EXPECT_FALSE(host.window.Measured().has_value());
  // The cameras are given back, as "Cancel" gives them back.
  host.source->Open();
  // Frames must go on during the wait, because the controller's thread ending and the window
  // leaving its stopping state are two steps, and the second happens in a frame.
  ASSERT_TRUE(
      ui.FramesUntil(draw, [&] { return host.controller.IsStopped() && !host.window.Stopping(); }));
  ui.Frame(draw);
  EXPECT_FALSE(host.window.Measured().has_value());
  // False because there is no such button left to click. A button that is merely disabled makes
  // Click return true, as the tests of disabled buttons show.
  EXPECT_FALSE(ui.Click("Apply", draw)) << ui.DrawnText();
  EXPECT_TRUE(host.saved.empty());
  EXPECT_NE(ui.FindItem(kStart), nullptr) << ui.DrawnText();
}

TEST(MeasureActorWindowTest, StartMeasuringStartsTheThreadUnlessTheCamerasAreBusy) {
  UiHarness ui;
  MeasureHost host;
  host.busy = true;
  ui.Frames(2, host.Drawer());
  EXPECT_TRUE(ui.IsDisabled(kStart));
  ASSERT_TRUE(ui.Hover(kStart, host.Drawer()));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Releasing the cameras..."));
  // Click succeeds even though the button is disabled, so its result says nothing about the
  // effect; only the controller still being stopped does.
  ASSERT_TRUE(ui.Click(kStart, host.Drawer()));
  EXPECT_TRUE(host.controller.IsStopped()) << "a disabled start starts nothing";

  host.busy = false;
  ui.Frame(host.Drawer());
  EXPECT_FALSE(ui.IsDisabled(kStart));
  ASSERT_TRUE(ui.Click(kStart, host.Drawer()));
  EXPECT_FALSE(host.controller.IsStopped());
  // Reaching the gate proves that the click made a running thread. The test ends with it still
  // held, and the host's destructor lets it go.
  EXPECT_TRUE(host.source->WaitUntilHeld());
}

struct NameCase {
  std::string label;
  std::string translation;  // of "New Actor"
  std::string name;         // the field's text
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

class MeasureNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MeasureNameTest, ATakenResultIsNamedInTheUsersLanguageWithItsHeightInCentimetres) {
  testing::TempDir dir;
  SetLanguageFolder(dir.path());
  // nlohmann::json reads a list of pairs that begin with strings as an object, so this becomes two
  // keys with their values. Only "New Actor" is translated.
  nlohmann::json language = {{"@language", "Test"}, {"New Actor", GetParam().translation}};
  WriteFileAtomic(dir / "qps.json", language.dump(2));
  // Back to the default language however the test ends, so that the tests after it read
  // English.
  struct LanguageReset {
    // Declared after `dir` and therefore run before the folder is deleted. The window and harness
    // live in the inner scope and are gone by then, so nothing is drawn while the language changes
    // back.
    ~LanguageReset() { SetLanguageFolder(folder); }
    std::filesystem::path folder;
  } const reset{dir.path()};
  ASSERT_TRUE(LoadLanguage("qps"));
  {
    UiHarness ui;
    MeasureHost host;
    ActorProfileControllerTesting::SetState(host.controller, ActorProfileController::kMeasuring);
    ActorProfile profile = Measurement();
    // Only the height is changed: 1.815 m must appear in the field as 181.5 cm, so the half
    // centimetre is not rounded away.
    profile.height_m = 1.815f;
    host.Publish(profile);
    ui.Frame(host.Drawer());
    EXPECT_EQ(std::string(host.window.Name()), GetParam().name);
    EXPECT_FLOAT_EQ(host.window.HeightCm(), 181.5f);
    // Taken once: the clear is posted and nothing else.
    const std::vector<ActorProfileCommand> posted = host.controller.DrainForTest();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ClearProfileCommand>(posted[0]));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Languages,
    MeasureNameTest,
    ::testing::Values(NameCase{"Pseudo",
                               testing::PseudoTranslation("New Actor"),
                               testing::PseudoTranslation("New Actor")},
                      // 40 two-byte characters do not fit the 63 bytes of the field: it keeps 31 of
                      // them rather than end on the first byte of the 32nd.
                      NameCase{
                          "LongerThanTheField", Repeated("\u00e9", 40), Repeated("\u00e9", 31)}),
    testing::CaseLabel());

#if QUORVEL_CAN_LIMIT_ADDRESS_SPACE
// In a process of its own: Start measuring while no thread can be made. The panel stays idle
// (the controller is left stopped) and says nothing more than the log line; Start works again
// once threads can be made.
int StartWithoutAThread() {
  // Returns 0 when all three conditions hold and 1 otherwise, since the exit code is all that the
  // parent process sees.
  UiHarness ui;
  MeasureHost host;
  ui.Frames(2, host.Drawer());
  testing::LogCapture log;
  // The limit covers only the click. The first frames and the log capture come before it, and it
  // is lifted before the next frame, so that ordinary drawing does not run short of memory as
  // well.
  testing::AddressSpaceLimit limit(4u << 20);
  const bool clicked = ui.Click(kStart, host.Drawer());
  limit.Lift();
  ui.Frame(host.Drawer());
  const std::vector<std::string> lines = log.Lines();
  // Exactly one line: a window that tried again or logged the failure a second time would fail
  // here too.
  const bool logged =
      std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("error|[MeasureActorWindow] cannot start measuring: ");
      }) == 1;
  const bool idle = host.controller.IsStopped() && ui.FindItem(kStart) != nullptr;
  return clicked && logged && idle ? 0 : 1;
}

TEST(MeasureActorWindowTest, AThreadThatCannotBeMadeLeavesThePanelIdle) {
  // In this style GoogleTest runs the test binary anew for the child instead of only forking, so
  // the child does not inherit a process whose other threads vanished in the fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit ends the child without running exit handlers or static destructors, so the exit code
  // comes from the function's result alone.
  EXPECT_EXIT(std::_Exit(StartWithoutAThread()), ::testing::ExitedWithCode(0), "");
}
#endif

struct HeightCase {
  std::string label;
  float head_m;
  std::vector<std::string> typed;  // one after the other
  // What the field shows after clamping. It can differ from the saved height: typing 20 leaves 50
  // in the field while the profile keeps its last accepted height.
  float field_cm;
  float height_m;  // of the saved profile
  float saved_head_m;
};

void PrintTo(const HeightCase& c, std::ostream* os) { *os << c.label; }

class MeasureHeightTest : public ::testing::TestWithParam<HeightCase> {};

// The field changes with every key typed and again on Enter; the head follows the height as
// measured each time, never adding up the changes.
TEST_P(MeasureHeightTest, ClampsTheFieldAndMovesOnlyTheHead) {
  const HeightCase& c = GetParam();
  UiHarness ui;
  MeasureHost host;
  ActorProfile profile = Measurement();
  profile.bone_lengths_m["head"] = c.head_m;
  host.ShowMeasured(ui, profile);
  for (const std::string& typed : c.typed) {
    // Each entry replaces the field's text and gets a further frame, so one height is fully dealt
    // with before the next is typed.
    ASSERT_TRUE(ui.Replace("##height", typed, host.Drawer()));
    ui.Frame(host.Drawer());
  }
  EXPECT_FLOAT_EQ(host.window.HeightCm(), c.field_cm);

  ASSERT_TRUE(ui.Click("Apply", host.Drawer()));
  ASSERT_EQ(host.saved.size(), 1u);
  const ActorProfile& saved = *host.saved[0];
  EXPECT_NEAR(saved.height_m, c.height_m, 1e-5);
  EXPECT_NEAR(saved.bone_lengths_m.at("head"), c.saved_head_m, 1e-5);
  // The height as measured is the fixed base of the correction and must survive it unchanged; the
  // spine stands for the bones that must not move.
  EXPECT_FLOAT_EQ(saved.measured_height_m, 1.72f);
  EXPECT_FLOAT_EQ(saved.bone_lengths_m.at("spine"), 0.5f);
}

// The head gets its measured length plus the height's change from 1.72 m: 180 gives 0.20 + 0.08 =
// 0.28. Typing 190 afterwards gives 0.20 + 0.18 = 0.38, whereas adding to the 0.28 would give
// 0.46. With a head of 0.10, 160 would leave 0.10 - 0.12 = -0.02, so the height is refused, as is
// 50, which would leave 0.20 - 1.22.
INSTANTIATE_TEST_SUITE_P(
    Typed,
    MeasureHeightTest,
    ::testing::Values(
        HeightCase{"InsideTheRange", 0.20f, {"180"}, 180.0f, 1.80f, 0.28f},
        HeightCase{"AboveIsClampedTo250", 0.20f, {"300"}, 250.0f, 2.50f, 0.98f},
        HeightCase{"BelowIsClampedTo50AndRefused", 0.20f, {"20"}, 50.0f, 1.72f, 0.20f},
        HeightCase{"AHeadTooShortIsRefused", 0.10f, {"160"}, 160.0f, 1.72f, 0.10f},
        HeightCase{"ASecondHeightReplacesTheFirst", 0.20f, {"180", "190"}, 190.0f, 1.90f, 0.38f},
        HeightCase{
            "ARefusedHeightKeepsTheLastAccepted", 0.20f, {"180", "20"}, 50.0f, 1.80f, 0.28f}),
    testing::CaseLabel());

struct SymmetryCase {
  std::string label;
  std::map<std::string, float> lengths;
  // The middle of the message, from the bone's name to the percentage. The difference is taken
  // relative to the mean of both sides: 0.40 and 0.44 give 0.04 / 0.42 = 9.5 %, shown as 10%; 0.10
  // and 0.15 give 0.05 / 0.125 = 40%.
  std::string warning;  // empty: none
};

void PrintTo(const SymmetryCase& c, std::ostream* os) { *os << c.label; }

class MeasureSymmetryTest : public ::testing::TestWithParam<SymmetryCase> {};

// Exactly 5 % gives no warning, so the limit itself is still accepted. Of two equal differences
// upper_arm is reported, although the map sorts left_fore_arm ahead of left_upper_arm: the order
// of the pairs is not that of the map's keys.
TEST_P(MeasureSymmetryTest, WarnsOfTheLargestLeftRightDifference) {
  const SymmetryCase& c = GetParam();
  UiHarness ui;
  MeasureHost host;
  ActorProfile profile = Measurement();
  // Replaces all the bones, so a case contains just the sides it names and can leave one of a pair
  // out.
  profile.bone_lengths_m = c.lengths;
  host.ShowMeasured(ui, profile);
  if (c.warning.empty()) {
    EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Left and right"))) << ui.DrawnText();
  } else {
    EXPECT_THAT(ui.DrawnText(),
                HasSubstr(std::string(kIconTriangleExclamation.utf8) + "  Left and right " +
                          c.warning + " - retry, standing so both cameras see all of you."))
        << ui.DrawnText();
  }
}

// 0.609375 and 0.640625 are exact in binary and differ by exactly 5 % of their mean.
INSTANTIATE_TEST_SUITE_P(
    Pairs,
    MeasureSymmetryTest,
    ::testing::Values(
        SymmetryCase{"ThighsTenPercentApart",
                     {{"left_thigh", 0.40f}, {"right_thigh", 0.44f}},
                     "thigh differ by 10%"},
        SymmetryCase{"ExactlyFivePercentIsFine",
                     {{"left_shank", 0.609375f}, {"right_shank", 0.640625f}},
                     ""},
        SymmetryCase{"AZeroMeanIsSkipped",
                     {{"left_thigh", 0.0f}, {"right_thigh", 0.0f}, {"left_shank", 0.4f}},
                     ""},
        SymmetryCase{"OneSideMissingIsSkipped", {{"left_thigh", 0.3f}, {"right_shank", 0.5f}}, ""},
        SymmetryCase{"TheLargestWins",
                     {{"left_thigh", 0.40f},
                      {"right_thigh", 0.44f},
                      {"left_clavicle", 0.10f},
                      {"right_clavicle", 0.15f}},
                     "clavicle differ by 40%"},
        SymmetryCase{"TheFirstOfEqualOnesWins",
                     {{"left_fore_arm", 0.30f},
                      {"right_fore_arm", 0.20f},
                      {"left_upper_arm", 0.30f},
                      {"right_upper_arm", 0.20f}},
                     "upper_arm differ by 40%"}),
    testing::CaseLabel());

TEST(MeasureActorWindowTest, ApplySavesTheNamedProfileOnceAndStops) {
  UiHarness ui;
  MeasureHost host;
  // With the thread held, the stop that "Apply" begins cannot finish before the gate opens, which
  // makes the releasing state certain to be seen.
  ASSERT_NO_FATAL_FAILURE(host.StartHeld());
  host.ShowMeasured(ui, Measurement());
  ASSERT_TRUE(ui.Replace("##name", "Ann Lee", host.Drawer()));
  ASSERT_TRUE(ui.Hover("Apply", host.Drawer()));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Save the actor and choose it for capture."));
  ASSERT_TRUE(ui.Click("Apply", host.Drawer()));
  ui.Frames(2, host.Drawer());

  ASSERT_EQ(host.saved.size(), 1u);
  // Compared as a whole: apart from the id, built from the window's clock, and the typed name, the
  // saved profile must equal the measured one.
  ActorProfile expected = Measurement();
  expected.id = "actor_1714566896123";
  expected.name = "Ann Lee";
  EXPECT_EQ(*host.saved[0], expected);
  EXPECT_FALSE(host.window.Measured());
  EXPECT_TRUE(host.window.Stopping());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Releasing the cameras..."));
  host.source->Open();
  ASSERT_TRUE(
      testing::WaitFor([&] { return host.controller.IsStopped(); }, std::chrono::seconds(60)));
  ui.Frame(host.Drawer());
  EXPECT_NE(ui.FindItem(kStart), nullptr);
  // Counted again after the stop has finished, as the frames drawn since then must not save the
  // profile a second time.
  EXPECT_EQ(host.saved.size(), 1u);
}

TEST(MeasureActorWindowTest, ApplyWithoutANameIsDisabledAndSaysWhy) {
  UiHarness ui;
  MeasureHost host;
  host.ShowMeasured(ui, Measurement());
  ASSERT_TRUE(ui.Replace("##name", "", host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_STREQ(host.window.Name(), "");
  EXPECT_TRUE(ui.IsDisabled("Apply"));
  ASSERT_TRUE(ui.Hover("Apply", host.Drawer()));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Enter a name to save."));
  // The click finds the disabled button and returns true; that nothing was saved and the result is
  // still under review is what shows it had no effect.
  ASSERT_TRUE(ui.Click("Apply", host.Drawer()));
  EXPECT_TRUE(host.saved.empty());
  EXPECT_TRUE(host.window.Measured());
  EXPECT_FALSE(host.window.Stopping());
}

TEST(MeasureActorWindowTest, RetryEmptiesTheNameAndPostsTheRestart) {
  UiHarness ui;
  MeasureHost host;
  host.ShowMeasured(ui, Measurement());
  ActorProfileControllerTesting::SetProfile(host.controller, nullptr);  // the clear, carried out
  // Empties the queue of the clear posted when the result was taken. No thread runs to consume it,
  // and it would otherwise be counted along with the restart below.
  host.controller.DrainForTest();
  ASSERT_TRUE(ui.Click("Retry", host.Drawer()));
  EXPECT_STREQ(host.window.Name(), "");
  EXPECT_FALSE(host.window.Measured());
  const std::vector<ActorProfileCommand> posted = host.controller.DrainForTest();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<RestartMeasuringCommand>(posted[0]));
  ui.Frame(host.Drawer());
  // No stop was begun and the state word is still kMeasuring, so the window goes straight back to
  // the measuring panel.
  EXPECT_NE(ui.FindItem("Stop"), nullptr) << "measuring again";

  // The next result is named afresh.
  host.Publish(Measurement());
  ui.Frame(host.Drawer());
  // The default name returns although "Retry" had emptied the field, so the name is set each time
  // a result is taken and not only for the first one.
  EXPECT_STREQ(host.window.Name(), "New Actor");
}

TEST(MeasureActorWindowTest, CancelDropsTheMeasurementAndStops) {
  UiHarness ui;
  MeasureHost host;
  // The held thread keeps the window in its releasing state for the last check; the host's
  // destructor then opens the gate, so the test need not.
  ASSERT_NO_FATAL_FAILURE(host.StartHeld());
  host.ShowMeasured(ui, Measurement());
  ASSERT_TRUE(ui.Click("Cancel", host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_TRUE(host.saved.empty());
  EXPECT_FALSE(host.window.Measured());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Releasing the cameras..."));
}

}  // namespace
}  // namespace quorvel
