// The menu bar and the workspace buttons against real controllers on a temporary project.
#include "ShellTesting.h"
#include "app/MainMenu.h"
#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Theme.h"
#include "support/ActorProfileControllerTesting.h"
#include "support/CaseLabel.h"
#include "support/FileBytes.h"
#include "support/MocapControllerTesting.h"
#include "support/PseudoLocale.h"
#include "support/StandInZenity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::OpenMenu;
using ::testing::Pair;
using testing::ShellHost;
using testing::UiHarness;
using testing::UiItem;

std::vector<std::string> OpenCommands(ProjectController& project) {
  std::vector<std::string> paths;
  for (const ProjectOpenCommand& open : testing::TakePosted<ProjectOpenCommand>(project)) {
    paths.push_back(open.path);
  }
  return paths;
}

UserSettings WithRecent(std::vector<std::string> recent) {
  UserSettings settings;
  settings.recent_projects = std::move(recent);
  return settings;
}

// --- Project menu ---

TEST(ProjectMenu, OnlyTheCurrentProjectLeavesRecentProjectsDisabled) {
  ShellHost host;
  ASSERT_EQ(host.project->user_settings()->recent_projects.size(), 1u);
  UiHarness ui;
  ASSERT_TRUE(OpenMenu(ui, {"Project"}, host.Drawer()));
  EXPECT_TRUE(ui.IsDisabled("Recent projects"));
}

// A folder made for a recent project entry, with a project's takes folder: the menu offers
// only folders that are there and hold a project.
std::string RecentFolder(const testing::TempDir& dir, const std::string& relative) {
  const fs::path folder = dir / relative;
  fs::create_directories(folder / "takes");
  return folder.string();
}

// Frames of the open menu until `count` recent entries labelled `item` are offered to open: once
// the looks at their folders have answered.
bool UntilOffered(UiHarness& ui, ShellHost& host, const std::string& item, std::size_t count = 1) {
  const auto offered = [&] { return ui.FindItems(item).size() >= count; };
  if (!ui.FramesUntil(host.Drawer(), offered)) return false;
  // The menu fits its new width a frame later: the items are clicked where they then stay.
  ui.Frames(2, host.Drawer());
  return offered();
}

TEST(ProjectMenu, RecentProjectsListsTheOthersAndOpensTheChosenOne) {
  testing::TempDir elsewhere;
  const std::string older = RecentFolder(elsewhere, "older");
  ShellHost host(WithRecent({older}));
  UiHarness ui;
  ASSERT_TRUE(OpenMenu(ui, {"Project", "Recent projects"}, host.Drawer()));
  EXPECT_FALSE(ui.IsDisabled("Recent projects"));
  EXPECT_EQ(ui.FindItem("project"), nullptr) << "the current project is not listed";
  ASSERT_TRUE(UntilOffered(ui, host, "older")) << ui.DrawnText();

  ASSERT_TRUE(ui.Click("older", host.Drawer()));
  const std::vector<ProjectOpenCommand> opens =
      testing::TakePosted<ProjectOpenCommand>(*host.project);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].path, older);
  EXPECT_TRUE(opens[0].must_exist) << "a folder gone meanwhile is not made again";
}

TEST(ProjectMenu, TwoRecentFoldersOfOneNameAreTwoItemsWithTheirOwnTooltips) {
  testing::TempDir elsewhere;
  const std::string first = RecentFolder(elsewhere, "a/shoot");
  const std::string second_folder = RecentFolder(elsewhere, "b/shoot");
  ShellHost host(WithRecent({first, second_folder}));
  UiHarness ui;
  ASSERT_TRUE(OpenMenu(ui, {"Project", "Recent projects"}, host.Drawer()));
  ASSERT_TRUE(UntilOffered(ui, host, "shoot", 2)) << ui.DrawnText();
  const std::vector<UiItem> items = ui.FindItems("shoot");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[0].id, items[1].id);
  EXPECT_THAT(ui.IdConflicts(), IsEmpty());

  const ImVec2 second = items[1].rect.GetCenter();
  ui.HoverAt(second, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(second_folder));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(first)));
}

// A recent project whose folder is gone (a drive not mounted), or is there without any of a
// project's files (the mount point the drive left): once the menu has looked, choosing it makes
// nothing; the menu says what is wrong and offers to take it off the list, which then lists it
// no more.
struct UnopenableCase {
  std::string label;
  // Lays out the place of the recent folder "shoot" below the root, and returns it.
  std::function<fs::path(const fs::path& root)> place;
  std::string item;
  std::string says;
};

void PrintTo(const UnopenableCase& c, std::ostream* os) { *os << c.label; }

class UnopenableRecentFolder : public ::testing::TestWithParam<UnopenableCase> {};

TEST_P(UnopenableRecentFolder, IsSaidAndCanBeTakenOffTheList) {
  const UnopenableCase& c = GetParam();
  testing::TempDir elsewhere;
  const std::string kept = RecentFolder(elsewhere, "kept");
  const fs::path folder = c.place(elsewhere.path());
  const auto files_before = testing::FileBytes(elsewhere.path(), testing::Folders::kListed);
  ShellHost host(WithRecent({folder.string(), kept}));
  const fs::path open = host.project->ProjectPath();
  UiHarness ui;
  ASSERT_TRUE(OpenMenu(ui, {"Project", "Recent projects"}, host.Drawer()));
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(), [&] { return ui.FindItem(c.item) != nullptr; }))
      << ui.DrawnText();
  ASSERT_TRUE(ui.Click(c.item, host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(c.says));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(folder.string()));
  EXPECT_TRUE(testing::TakePosted<ProjectOpenCommand>(*host.project).empty());

  ASSERT_TRUE(ui.Click("Remove from the list", host.Drawer()));
  for (ProjectCommand& command : host.project->DrainForTest()) {
    host.project->HandleCommand(command);
  }
  EXPECT_THAT(host.project->user_settings()->recent_projects, ElementsAre(open.string(), kept));
  EXPECT_EQ(testing::FileBytes(elsewhere.path(), testing::Folders::kListed), files_before)
      << "nothing made in its place";
  EXPECT_EQ(host.project->ProjectPath(), open);
}

INSTANTIATE_TEST_SUITE_P(
    Places,
    UnopenableRecentFolder,
    ::testing::Values(UnopenableCase{"Gone",
                                     [](const fs::path& root) { return root / "drive" / "shoot"; },
                                     "shoot  (folder gone)",
                                     "This folder is gone:"},
                      UnopenableCase{"EmptyMountPoint",
                                     [](const fs::path& root) {
                                       fs::create_directories(root / "mnt" / "shoot");
                                       return root / "mnt" / "shoot";
                                     },
                                     "shoot  (no project)",
                                     "This folder holds no project:"},
                      UnopenableCase{"OtherFilesOnly",
                                     [](const fs::path& root) {
                                       testing::WriteFile(root / "mnt" / "shoot" / "notes.txt",
                                                          "mine");
                                       return root / "mnt" / "shoot";
                                     },
                                     "shoot  (no project)",
                                     "This folder holds no project:"}),
    testing::CaseLabel());

// Who looked at which folder, on which thread, for the menu's checks.
struct Looks {
  std::mutex mutex;
  std::map<std::string, int> calls;
  std::set<std::thread::id> threads;

  std::map<std::string, int> Calls() {
    const std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// The real look, counted in `looks` (which the looking threads keep), after `before`.
RecentFolderChecks::Look Counting(std::shared_ptr<Looks> looks,
                                  std::function<void(const fs::path&)> before = {}) {
  return [looks, before = std::move(before)](const fs::path& folder) {
    {
      const std::lock_guard<std::mutex> lock(looks->mutex);
      ++looks->calls[folder.string()];
      looks->threads.insert(std::this_thread::get_id());
    }
    if (before) before(folder);
    return LookAtProjectFolder(folder);
  };
}

// Each recent folder is looked at once when the menu opens, however many frames it stays open,
// never on the GUI thread, and again at the next opening; the open project not at all.
TEST(RecentProjectChecks, EachFolderIsLookedAtOncePerOpeningOffTheGuiThread) {
  testing::TempDir elsewhere;
  const std::string kept = RecentFolder(elsewhere, "kept");
  const std::string gone = (elsewhere / "drive" / "gone").string();
  ShellHost host(WithRecent({gone, kept}));
  const auto looks = std::make_shared<Looks>();
  RecentFolderChecks checks(Counting(looks));
  host.context.recent_folders = &checks;
  const auto answered = [&] { return checks.State(kept) && checks.State(gone); };
  UiHarness ui;

  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    ASSERT_TRUE(OpenMenu(ui, {"Project", "Recent projects"}, host.Drawer()));
    ASSERT_TRUE(ui.FramesUntil(host.Drawer(),
                               [&] {
                                 const std::map<std::string, int> calls = looks->Calls();
                                 return calls.size() == 2 && calls.at(kept) >= opening &&
                                        calls.at(gone) >= opening && answered();
                               }))
        << "looks: " << looks->Calls().size();
    // More frames with the menu open, then until every look begun has returned.
    ui.Frames(10, host.Drawer());
    ASSERT_TRUE(ui.FramesUntil(host.Drawer(),
                               [&] { return !checks.Looking(kept) && !checks.Looking(gone); }));
    EXPECT_THAT(looks->Calls(), ElementsAre(Pair(gone, opening), Pair(kept, opening)));
    EXPECT_NE(ui.FindItem("gone  (folder gone)"), nullptr) << ui.DrawnText();
    // Closed: no look while the menu is not shown.
    ui.ClickAt(ImVec2(600.0f, 500.0f), host.Drawer());
    ui.Frames(5, host.Drawer());
    EXPECT_EQ(ui.FindItem("Recent projects"), nullptr);
    EXPECT_THAT(looks->Calls(), ElementsAre(Pair(gone, opening), Pair(kept, opening)));
  }
  const std::lock_guard<std::mutex> lock(looks->mutex);
  EXPECT_EQ(looks->threads.count(std::this_thread::get_id()), 0u);
}

// A folder that does not answer (a network share that hangs) holds up neither the frames nor the
// other entries. Meanwhile it is not offered to open (the open would wait on it too): it shows
// as not answered yet, with the whole path, and choosing it opens nothing. It is not looked at
// again while its look runs, and shows what it is once its answer comes.
TEST(RecentProjectChecks, AFolderThatDoesNotAnswerHoldsUpNothing) {
  testing::TempDir elsewhere;
  const fs::path hung = elsewhere / "share" / "hung";
  fs::create_directories(hung);
  const std::string gone = (elsewhere / "drive" / "gone").string();
  ShellHost host(WithRecent({hung.string(), gone}));
  // The hung look waits for the test; released however the test ends.
  auto answer = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = answer->get_future().share();
  struct Release {
    std::shared_ptr<std::promise<void>> answer;
    ~Release() {
      try {
        answer->set_value();
      } catch (const std::future_error&) {
        // Released already.
      }
    }
  } release{answer};
  const std::thread::id gui_thread = std::this_thread::get_id();
  const auto looks = std::make_shared<Looks>();
  RecentFolderChecks checks(Counting(looks, [=](const fs::path& folder) {
    // On the GUI thread it would freeze the test: it does not wait there, and the test fails.
    if (folder == hung && std::this_thread::get_id() != gui_thread) released.wait();
  }));
  host.context.recent_folders = &checks;
  UiHarness ui;

  ASSERT_TRUE(OpenMenu(ui, {"Project", "Recent projects"}, host.Drawer()));
  ASSERT_TRUE(
      ui.FramesUntil(host.Drawer(), [&] { return ui.FindItem("gone  (folder gone)") != nullptr; }));
  // Its look has begun, on a thread of its own that may start after the other answered.
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(), [&] { return looks->Calls()[hung.string()] == 1; }));
  EXPECT_EQ(ui.FindItem("hung"), nullptr) << ui.DrawnText();
  const std::string unanswered = "hung  (not answered yet)";
  ASSERT_NE(ui.FindItem(unanswered), nullptr) << ui.DrawnText();
  EXPECT_FALSE(checks.State(hung.string()).has_value());
  EXPECT_TRUE(ui.Click(unanswered, host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("This folder has not answered yet:"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(hung.string()));
  EXPECT_TRUE(testing::TakePosted<ProjectOpenCommand>(*host.project).empty());
  ui.ClickAt(ImVec2(600.0f, 500.0f), host.Drawer());
  ASSERT_TRUE(OpenMenu(ui, {"Project", "Recent projects"}, host.Drawer()));
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(), [&] { return looks->Calls()[gone] == 2; }));
  EXPECT_EQ(looks->Calls()[hung.string()], 1) << "not looked at again while its look runs";
  EXPECT_NE(ui.FindItem(unanswered), nullptr) << ui.DrawnText();

  answer->set_value();
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(), [&] {
    return ui.FindItem("hung  (no project)") != nullptr;
  })) << ui.DrawnText();
  const std::lock_guard<std::mutex> lock(looks->mutex);
  EXPECT_EQ(looks->threads.count(gui_thread), 0u);
}

// A project that cannot be opened (Open project..., a recent one): the status bar says so with
// the folder and the reason, and the open project stays, its files as they were.
struct OpenFailureCase {
  std::string label;
  // Makes the place and returns the folder that fails, with the reason it fails for.
  std::function<std::pair<fs::path, std::string>(const fs::path& dir)> place;
  // Chooses it: through the picker or the recent projects.
  bool recent;
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.label; }

class ProjectOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(ProjectOpenFailure, TheStatusBarSaysWhyAndTheProjectStays) {
  const OpenFailureCase& c = GetParam();
  testing::TempDir elsewhere;
  const auto [folder, reason] = c.place(elsewhere.path());
  const auto files_before = testing::FileBytes(elsewhere.path(), testing::Folders::kListed);
  testing::StandInFolderPicker picker;
  picker.Answer(folder.string());
  ShellHost host(WithRecent({folder.string()}));
  const fs::path open = host.project->ProjectPath();
  const std::string project_files = testing::ReadFile(open / "config.json");
  UiHarness ui;
  if (c.recent) {
    ASSERT_TRUE(OpenMenu(ui, {"Project", "Recent projects"}, host.Drawer()));
    ASSERT_TRUE(UntilOffered(ui, host, folder.filename().string())) << ui.DrawnText();
    ASSERT_TRUE(ui.Click(folder.filename().string(), host.Drawer()));
  } else {
    ASSERT_TRUE(OpenMenu(ui, {"Project"}, host.Drawer()));
    ASSERT_TRUE(ui.Click("Open project...", host.Drawer()));
  }
  for (ProjectCommand& command : host.project->DrainForTest()) {
    host.project->HandleCommand(command);
  }
  ui.Frames(2, host.Drawer());

  const std::string error = "Cannot open project " + folder.string() + ": " + reason;
  EXPECT_THAT(ui.DrawnText(), HasSubstr(error));
  EXPECT_EQ(host.project->ProjectPath(), open);
  EXPECT_EQ(testing::ReadFile(open / "config.json"), project_files);
  EXPECT_EQ(testing::FileBytes(elsewhere.path(), testing::Folders::kListed), files_before);
}

INSTANTIATE_TEST_SUITE_P(Places,
                         ProjectOpenFailure,
                         ::testing::Values(
                             OpenFailureCase{
                                 "PickedBelowAFile",
                                 [](const fs::path& dir) {
                                   testing::WriteFile(dir / "notes", "a file");
                                   return std::make_pair(
                                       dir / "notes" / "shoot",
                                       std::make_error_code(std::errc::not_a_directory).message());
                                 },
                                 false},
                             OpenFailureCase{"RecentWithAFileForItsActors",
                                             [](const fs::path& dir) {
                                               testing::WriteFile(dir / "shoot" / "actors",
                                                                  "a file");
                                               // What the system says when a folder is made where a
                                               // file is.
                                               std::error_code ec;
                                               fs::create_directories(dir / "shoot" / "actors", ec);
                                               return std::make_pair(dir / "shoot", ec.message());
                                             },
                                             true}),
                         testing::CaseLabel());

struct BusyCase {
  std::string label;
  MocapController::State mocap;
  std::uint32_t measuring;
  bool busy;
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.label; }

class ProjectMenuBusy : public ::testing::TestWithParam<BusyCase> {};

TEST_P(ProjectMenuBusy, ChangingProjectWaitsForTheCaptureButExitDoesNot) {
  const BusyCase& c = GetParam();
  ShellHost host(WithRecent({"/work/elsewhere/older"}));
  MocapControllerTesting::SetState(host.mocap, c.mocap);
  ActorProfileControllerTesting::SetState(host.actor_profile, c.measuring);
  UiHarness ui;
  ASSERT_TRUE(OpenMenu(ui, {"Project"}, host.Drawer()));

  for (const char* item : {"New project...", "Open project...", "Recent projects"}) {
    ASSERT_NE(ui.FindItem(item), nullptr) << item;
    EXPECT_EQ(ui.IsDisabled(item), c.busy) << item;
  }
  EXPECT_FALSE(ui.IsDisabled("Exit"));
  EXPECT_EQ(ui.DrawnText().find("Stop the capture to change project.") != std::string::npos,
            c.busy);

  ASSERT_TRUE(ui.Click("Exit", host.Drawer()));
  EXPECT_TRUE(host.requests.quit);
}

INSTANTIATE_TEST_SUITE_P(
    States,
    ProjectMenuBusy,
    ::testing::Values(
        BusyCase{"Inactive", MocapController::kInactive, ActorProfileController::kIdle, false},
        BusyCase{"Preview", MocapController::kPreview, ActorProfileController::kIdle, false},
        BusyCase{"Capturing", MocapController::kMocap, ActorProfileController::kIdle, true},
        BusyCase{
            "Measuring", MocapController::kInactive, ActorProfileController::kMeasuring, true}),
    testing::CaseLabel());

// While the capture runs, an actor is measured or another project opens, "Recent projects" is
// drawn disabled and its submenu does not open under the pointer; otherwise it does, also while
// the start-up's open of the last project goes on behind the window.
struct RecentHeldCase {
  std::string label;
  std::function<void(ShellHost&)> hold;
  bool opens;
};

void PrintTo(const RecentHeldCase& c, std::ostream* os) { *os << c.label; }

class RecentProjectsSubmenu : public ::testing::TestWithParam<RecentHeldCase> {};

TEST_P(RecentProjectsSubmenu, OpensOnlyWhileAProjectCanBeChanged) {
  const RecentHeldCase& c = GetParam();
  testing::TempDir elsewhere;
  ShellHost host(WithRecent({RecentFolder(elsewhere, "older")}));
  c.hold(host);
  UiHarness ui;
  ASSERT_TRUE(OpenMenu(ui, {"Project", "Recent projects"}, host.Drawer()));
  EXPECT_EQ(ui.IsDisabled("Recent projects"), !c.opens);
  ui.Frames(3, host.Drawer());
  // The entry shows (as looked at or still being looked at) only in the open submenu.
  EXPECT_EQ(ui.DrawnText().find("older") != std::string::npos, c.opens) << ui.DrawnText();
}

INSTANTIATE_TEST_SUITE_P(
    States,
    RecentProjectsSubmenu,
    ::testing::Values(RecentHeldCase{"Idle", [](ShellHost&) {}, true},
                      RecentHeldCase{"Capturing",
                                     [](ShellHost& host) {
                                       MocapControllerTesting::SetState(host.mocap,
                                                                        MocapController::kMocap);
                                     },
                                     false},
                      RecentHeldCase{"Measuring",
                                     [](ShellHost& host) {
                                       ActorProfileControllerTesting::SetState(
                                           host.actor_profile, ActorProfileController::kMeasuring);
                                     },
                                     false},
                      RecentHeldCase{"AnotherProjectOpening",
                                     [](ShellHost& host) {
                                       // Held on the project's thread, which this host does not
                                       // run.
                                       ASSERT_NE(host.project->RequestOpen(ProjectOpenCommand{
                                                     (host.dir / "elsewhere").string()}),
                                                 0u);
                                     },
                                     false},
                      RecentHeldCase{"TheLastProjectOpeningBehindTheWindow",
                                     [](ShellHost& host) {
                                       // The start-up's open, which a project chosen replaces.
                                       ASSERT_NE(host.project->RequestOpen(ProjectOpenCommand{
                                                     .path = (host.dir / "elsewhere").string(),
                                                     .replaceable = true}),
                                                 0u);
                                     },
                                     true}),
    testing::CaseLabel());

struct PickerCase {
  std::string label;
  std::string answer;  // empty: the user cancels
  std::vector<std::string> posted;
};

void PrintTo(const PickerCase& c, std::ostream* os) { *os << c.label; }

class OpenProjectPicker : public ::testing::TestWithParam<PickerCase> {};

TEST_P(OpenProjectPicker, PostsTheChosenFolderOnly) {
  ShellHost host;
  testing::StandInFolderPicker picker;
  picker.Answer(GetParam().answer);

  UiHarness ui;
  ASSERT_TRUE(OpenMenu(ui, {"Project"}, host.Drawer()));
  ASSERT_TRUE(ui.Click("Open project...", host.Drawer()));
  EXPECT_EQ(OpenCommands(*host.project), GetParam().posted);
}

INSTANTIATE_TEST_SUITE_P(
    Answers,
    OpenProjectPicker,
    ::testing::Values(PickerCase{"Chosen", "/work/shoots/day two", {"/work/shoots/day two"}},
                      PickerCase{"Cancelled", "", {}}),
    testing::CaseLabel());

// --- Window menu ---

TEST(WindowMenu, ListsTheClosableWindowsOfTheWorkspaceAndTogglesThem) {
  ShellHost host;
  Workspace& capture = host.WorkspaceOf("capture");
  UiHarness ui;
  ASSERT_TRUE(OpenMenu(ui, {"Window"}, host.Drawer()));
  EXPECT_EQ(ui.FindItem("Scene"), nullptr) << "a window that cannot be closed is not listed";
  const UiItem* session = ui.FindItem("Session");
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->Checked());

  ASSERT_TRUE(ui.Click("Session", host.Drawer()));
  EXPECT_FALSE(capture.windows[1]->IsOpen());
  ASSERT_TRUE(OpenMenu(ui, {"Window"}, host.Drawer()));
  EXPECT_FALSE(ui.IsChecked("Session"));
}

TEST(WindowMenu, ResetLayoutReopensEveryWindowAndRebuildsOnce) {
  ShellHost host;
  Workspace& capture = host.WorkspaceOf("capture");
  for (const auto& window : capture.windows) window->SetOpen(false);
  const UiFrame frame = MakeUiFrame(nullptr);
  int rebuilds_seen = 0;
  const UiHarness::DrawFn draw = [&] {
    host.Drawer()();
    if (capture.rebuild) ++rebuilds_seen;
    capture.Apply(frame);
  };
  UiHarness ui;
  ASSERT_TRUE(OpenMenu(ui, {"Window"}, draw));
  ASSERT_TRUE(ui.Click("Reset Layout", draw));
  ui.Frames(3, draw);

  for (const auto& window : capture.windows) EXPECT_TRUE(window->IsOpen()) << window->Id();
  EXPECT_EQ(rebuilds_seen, 1);
  EXPECT_FALSE(capture.rebuild);
}

class LanguageMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteFile(dir_ / "de.json", R"({"@language": "Deutsch", "Window": "Fenster"})");
    SetLanguageFolder(dir_.path());
  }
  void TearDown() override { SetLanguageFolder(dir_.path()); }

  testing::TempDir dir_;
};

TEST_F(LanguageMenu, ShowsEachLanguageUnderItsOwnNameUntranslated) {
  ShellHost host;
  {
    UiHarness ui;
    testing::TranslationRecorder recorder;
    ASSERT_TRUE(OpenMenu(ui, {"Window", "Language"}, host.Drawer()));
    testing::WritePseudoLanguage(dir_ / "qps.json", recorder.Texts());
  }
  // The language list is read again from the folder, now with the pseudo language.
  SetLanguageFolder(dir_.path());
  ASSERT_TRUE(LoadLanguage("qps"));

  UiHarness ui;
  ASSERT_TRUE(
      OpenMenu(ui,
               {testing::PseudoTranslation("Window"), testing::PseudoTranslation("Language")},
               host.Drawer()));
  for (const char* name : {"English", "Deutsch", "Pseudo"}) {
    EXPECT_NE(ui.FindItem(name), nullptr) << name;
  }
  const UiItem* pseudo = ui.FindItem("Pseudo");
  ASSERT_NE(pseudo, nullptr);
  EXPECT_TRUE(pseudo->Checked());
}

struct ChoiceCase {
  std::string label;
  std::vector<std::string> menu;
  std::string item;
  std::string language;
  std::optional<int> theme;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

class LanguageAndThemeChoice : public LanguageMenu,
                               public ::testing::WithParamInterface<ChoiceCase> {};

// The ticked entry is what is in force: choosing it again asks for nothing.
TEST_P(LanguageAndThemeChoice, OnlyAnotherEntryIsRequested) {
  const ChoiceCase& c = GetParam();
  ShellHost host;
  UiHarness ui;
  ApplyTheme(0);
  ASSERT_TRUE(OpenMenu(ui, c.menu, host.Drawer()));
  ASSERT_TRUE(ui.Click(c.item, host.Drawer()));
  EXPECT_EQ(host.requests.language, c.language);
  EXPECT_EQ(host.requests.theme, c.theme);
  EXPECT_THAT(host.project->DrainForTest(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Entries,
    LanguageAndThemeChoice,
    ::testing::Values(ChoiceCase{"TickedLanguage", {"Window", "Language"}, "English", "", {}},
                      ChoiceCase{"OtherLanguage", {"Window", "Language"}, "Deutsch", "de", {}},
                      ChoiceCase{"TickedTheme", {"Window", "Theme"}, "Dark", "", {}},
                      ChoiceCase{"OtherTheme", {"Window", "Theme"}, "Light", "", 1}),
    testing::CaseLabel());

// --- Help menu ---

struct LogFolderCase {
  std::string label;
  bool shell;
  bool log_file;
  bool enabled;
};

void PrintTo(const LogFolderCase& c, std::ostream* os) { *os << c.label; }

class OpenLogFolder : public ::testing::TestWithParam<LogFolderCase> {};

TEST_P(OpenLogFolder, GoesToTheShellWithTheLogsFolder) {
  const LogFolderCase& c = GetParam();
  ShellHost host;
  const fs::path bin = host.dir / "bin";
  const fs::path received = host.dir / "received.txt";
  fs::create_directories(bin);
  if (c.shell) {
    testing::WriteFile(bin / "xdg-open",
                       "#!/bin/sh\nprintf '%s' \"$1\" > '" + received.string() +
                           ".tmp'\n/bin/mv '" + received.string() + ".tmp' '" + received.string() +
                           "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  // Only the stand-in folder: a real xdg-open elsewhere on PATH must not count.
  const testing::ScopedEnv path("PATH", bin.string() + ":/nonexistent-bin");
  if (c.log_file) host.context.log_file = host.dir / "logs" / "quorvel.log";

  UiHarness ui;
  InstallShellOpenHook();
  ASSERT_TRUE(OpenMenu(ui, {"Help"}, host.Drawer()));
  ASSERT_NE(ui.FindItem("Open log folder"), nullptr);
  EXPECT_EQ(ui.IsDisabled("Open log folder"), !c.enabled);
  if (!c.enabled) return;

  ASSERT_TRUE(ui.Click("Open log folder", host.Drawer()));
  ASSERT_TRUE(testing::WaitFor([&] { return fs::exists(received); }));
  EXPECT_EQ(testing::ReadFile(received), (host.dir / "logs").string());
}

INSTANTIATE_TEST_SUITE_P(Setups,
                         OpenLogFolder,
                         ::testing::Values(LogFolderCase{"ShellAndLog", true, true, true},
                                           LogFolderCase{"NoShell", false, true, false},
                                           LogFolderCase{"NoLogFile", true, false, false}),
                         testing::CaseLabel());

// --- Items the application answers ---

// A menu item that only raises its request, for the application to answer in the frame.
struct RequestCase {
  std::string label;
  std::vector<std::string> menu;
  std::string item;
  bool ShellRequests::*flag;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.label; }

class MenuRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(MenuRequest, ItemRaisesItsRequest) {
  const RequestCase& c = GetParam();
  ShellHost host;
  UiHarness ui;
  ASSERT_TRUE(OpenMenu(ui, c.menu, host.Drawer()));
  ASSERT_TRUE(ui.Click(c.item, host.Drawer()));
  EXPECT_TRUE(host.requests.*c.flag);
  EXPECT_FALSE(host.requests.quit);
}

INSTANTIATE_TEST_SUITE_P(
    Items,
    MenuRequest,
    ::testing::Values(
        RequestCase{"NewProject", {"Project"}, "New project...", &ShellRequests::new_project},
        RequestCase{"About", {"Help"}, "About", &ShellRequests::about}),
    testing::CaseLabel());

// --- Workspace buttons ---

TEST(WorkspaceButtons, AnotherWorkspaceIsRequestedTheCurrentOneIsNot) {
  ShellHost host;
  UiHarness ui;
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click("Capture", host.Drawer()));
  EXPECT_EQ(host.requests.workspace, nullptr);
  ASSERT_TRUE(ui.Click("Post Process", host.Drawer()));
  EXPECT_EQ(host.requests.workspace, &host.WorkspaceOf("post_process"));
}

TEST(WorkspaceButtons, SetupAndWorkGroupsInOrderWithABarBetween) {
  ShellHost host;
  UiHarness ui;
  ui.Frame(host.Drawer());
  const std::string& text = ui.DrawnText();
  const std::size_t calibration = text.find("Calibration");
  const std::size_t actor = text.find("Actor", calibration);
  const std::size_t bar = text.find("|", actor);
  const std::size_t capture = text.find("Capture", actor);
  const std::size_t post_process = text.find("Post Process", capture);
  const std::size_t compose = text.find("Composition", post_process);
  ASSERT_NE(compose, std::string::npos) << text;
  EXPECT_LT(bar, capture) << text;
  // The buttons stand left to right in that order.
  float last_x = -1.0f;
  for (const char* label : {"Calibration", "Actor", "Capture", "Post Process", "Composition"}) {
    const UiItem* button = ui.FindItem(label);
    ASSERT_NE(button, nullptr) << label;
    EXPECT_GT(button->rect.Min.x, last_x) << label;
    last_x = button->rect.Min.x;
  }
}

}  // namespace
}  // namespace quorvel
