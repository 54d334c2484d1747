// A project whose files cannot be written: each user action whose command fails says so in the
// window where it was taken, with the message the log gets, and no window shows the unsaved
// state as saved. The writes fail as in a read-only folder: the file the atomic write prepares
// beside its target cannot be made, because a folder already has its name. A take folder that
// cannot be renamed or emptied is made where the C library renames and unlinks: root does both
// whatever the permissions, and the test command runs as root.
#include "app/toolkit/Icons.h"
#include "core/ActorProfile.h"
#include "support/CaptureProject.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/RigFbxFile.h"
#include "support/StandInZenity.h"
#include "support/StudioKeypointCache.h"
#include "support/SyntheticRig.h"
#include "support/UiHarness.h"
#include "ui/capture/ActorsWindowTesting.h"
#include "ui/capture/PanelText.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/SessionWindow.h"
#include "ui/capture/TakeWindowsTesting.h"
#include "ui/capture/TransportWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdio.h>
#include <string>
#include <system_error>

// The folder that cannot be renamed and whose entries cannot be removed, or none.
std::atomic<const std::filesystem::path*> g_frozen_folder{nullptr};

namespace {

bool InFrozenFolder(const std::filesystem::path& path) {
  const std::filesystem::path* frozen = g_frozen_folder.load();
  if (frozen == nullptr) return false;
  const std::filesystem::path normal = path.lexically_normal();
  const auto [end, ignored] =
      std::mismatch(frozen->begin(), frozen->end(), normal.begin(), normal.end());
  return end == frozen->end();
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (InFrozenFolder(from)) {
    errno = EACCES;
    return -1;
  }
  static const auto system_rename = Next<int (*)(const char*, const char*)>("rename");
  return system_rename(from, to);
}

extern "C" int unlinkat(int folder, const char* name, int flags) {
  std::error_code ignored;
  const std::filesystem::path base =
      folder == AT_FDCWD
          ? std::filesystem::current_path(ignored)
          : std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder), ignored);
  if (InFrozenFolder(base / name)) {
    errno = EACCES;
    return -1;
  }
  static const auto system_unlinkat = Next<int (*)(int, const char*, int)>("unlinkat");
  return system_unlinkat(folder, name, flags);
}

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::UiHarness;

// Makes every atomic write of `file` fail, as a read-only folder would.
void RefuseWrites(const fs::path& file) { fs::create_directories(file.string() + ".tmp"); }

// The Session window over a real project controller (its commands run on the test thread) with
// one complete take, T001, whose take.json cannot be written.
struct ReadOnlySession {
  ReadOnlySession() { g_frozen_folder.store(&take_folder); }
  ~ReadOnlySession() { g_frozen_folder.store(nullptr); }
  ReadOnlySession(const ReadOnlySession&) = delete;
  ReadOnlySession& operator=(const ReadOnlySession&) = delete;

  testing::TempDir folder;
  std::unique_ptr<ProjectController> project = Open(folder / "project");
  MocapController mocap{
      *project,
      std::make_shared<testing::SyntheticCameraSource>(std::vector<testing::SyntheticCamera>{})};
  SessionWindow window{project.get(), &mocap, nullptr};
  UiFrame frame = MakeUiFrame(nullptr);
  fs::path take_folder = folder / "project" / "takes" / "T001";
  fs::path take_json = take_folder / "take.json";

  static std::unique_ptr<ProjectController> Open(const fs::path& project) {
    testing::WriteFile(project / "takes" / "T001" / "take.json",
                       R"({"complete": true, "note": "kept"})");
    RefuseWrites(project / "takes" / "T001" / "take.json");
    return testing::MakeProjectController(project);
  }
  std::function<void()> Drawer() {
    return [this] {
      testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(560.0f, 560.0f));
      window.Render(frame);
    };
  }
  // What the controller thread would do with the posted commands.
  void Handle() { project->DrainCommands(); }
};

struct SessionCase {
  std::string label;
  // Acts in the picked take's detail.
  std::function<void(UiHarness&, ReadOnlySession&)> act;
  // What the window must show afterwards, besides the error line.
  std::function<void(UiHarness&, ReadOnlySession&)> check;
  // The error line; empty: the take.json edit's.
  std::string message;
};

// The take is listed under its name, and nothing else is; the window lists it too.
void ListedAsBefore(UiHarness& ui, ReadOnlySession& s) {
  const std::shared_ptr<const std::vector<TakeInfo>> takes = s.project->takes();
  ASSERT_EQ(takes->size(), 1u);
  EXPECT_EQ(takes->at(0).name, "T001");
  EXPECT_NE(ui.FindItem("T001"), nullptr) << ui.DrawnText();
}

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.label; }

const SessionCase kSessionCases[] = {
    {"RatingGood",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Click(IconWord(kIconStar, "Good"), s.Drawer()));
     },
     [](UiHarness&, ReadOnlySession& s) {
       EXPECT_EQ(s.project->takes()->at(0).rating, 0) << "shown as it is saved: no rating";
     }},
    {"RatingNg",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Click(IconWord(kIconBan, "NG"), s.Drawer()));
     },
     [](UiHarness&, ReadOnlySession& s) { EXPECT_EQ(s.project->takes()->at(0).rating, 0); }},
    {"Note",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Click("##note", s.Drawer()));
       ImGui::GetIO().AddInputCharactersUTF8(" and typed");
       ui.Frame(s.Drawer());
       ui.ClickAt(ImVec2(500.0f, 540.0f), s.Drawer());
     },
     [](UiHarness& ui, ReadOnlySession&) {
       EXPECT_NE(ui.DrawnText().find("and typed"), std::string::npos)
           << "the typed note stays in its field until it is saved\n"
           << ui.DrawnText();
     }},
    {"Rename",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Replace("##name", "Warm-up", s.Drawer()));
     },
     [](UiHarness& ui, ReadOnlySession& s) {
       ListedAsBefore(ui, s);
       EXPECT_NE(ui.DrawnText().find("--- T001"), std::string::npos)
           << "still picked under its old name\n"
           << ui.DrawnText();
     },
     "Error renaming take: Permission denied"},
    {"Delete",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Click(kIconTrashCan.utf8, s.Drawer()));
       ui.Frame(s.Drawer());
       ASSERT_TRUE(ui.Click("Delete", s.Drawer()));
     },
     ListedAsBefore,
     "Error deleting take: Permission denied"},
};

class ReadOnlySessionTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(ReadOnlySessionTest, AFailedCommandIsToldInTheWindow) {
  ReadOnlySession s;
  UiHarness ui;
  ui.Frames(2, s.Drawer());
  ASSERT_TRUE(ui.Click("T001", s.Drawer()));
  ui.Frames(2, s.Drawer());
  EXPECT_EQ(ui.DrawnText().find("Error editing"), std::string::npos) << "no error before";
  testing::LogCapture log;
  GetParam().act(ui, s);
  s.Handle();
  ui.Frames(3, s.Drawer());

  const std::shared_ptr<const CommandFailure> failure = s.project->command_failure();
  ASSERT_NE(failure, nullptr);
  const std::string message = !GetParam().message.empty()
                                  ? GetParam().message
                                  : "Error editing \"" + s.take_json.string() +
                                        "\": cannot write " + s.take_json.string() +
                                        ": Is a directory";
  EXPECT_EQ(failure->message, message);
  EXPECT_EQ(log.Count("error|" + message), 1) << log.Text();
  EXPECT_NE(ui.DrawnText().find(message), std::string::npos) << ui.DrawnText();
  EXPECT_EQ(testing::ReadFile(s.take_json), R"({"complete": true, "note": "kept"})");
  GetParam().check(ui, s);
}

INSTANTIATE_TEST_SUITE_P(Actions,
                         ReadOnlySessionTest,
                         ::testing::ValuesIn(kSessionCases),
                         testing::CaseLabel());

// An actor renamed and saved in a project that cannot write its profile: the Actors window
// says why, and its list shows the saved name again, not the unsaved one.
TEST(ReadOnlyActorsTest, AFailedSaveIsToldAndTheListShowsTheSavedName) {
  testing::ActorsHost host;
  auto ann = std::make_shared<ActorProfile>();
  ann->id = "ann";
  ann->name = "Ann";
  ann->schema_version = "1";
  ann->keypoint_topology = "halpe26";
  ann->height_m = 1.7f;
  host.project->Post(ProjectAddActorProfileCommand{ann});
  host.project->DrainCommands();
  const fs::path file = host.folder / "project" / "actors" / "ann.json";
  RefuseWrites(file);
  UiHarness ui;
  ui.Frames(2, host.Drawer());

  auto renamed = std::make_shared<ActorProfile>(*ann);
  renamed->name = "Anna";
  testing::LogCapture log;
  host.project->Post(ProjectUpdateActorProfileCommand{renamed});
  host.project->DrainCommands();
  ui.Frames(2, host.Drawer());

  ASSERT_EQ(host.project->actor_profiles()->size(), 1u);
  EXPECT_EQ(host.project->actor_profiles()->at(0)->name, "Ann") << "the saved name stays";
  const std::string message =
      "Error saving actor profile: cannot write " + file.string() + ": Is a directory";
  EXPECT_EQ(log.Count("error|" + message), 1) << log.Text();
  const std::string text = ui.DrawnText();
  EXPECT_NE(text.find(message), std::string::npos) << text;
  EXPECT_EQ(text.find("Anna"), std::string::npos) << text;
}

// Import FBX where the project cannot take the rig in (its rigs folder cannot hold files): the
// Character panel, where the import was asked for, says why instead of showing nothing.
TEST(ReadOnlyActorsTest, AnImportThatCannotBeCopiedIsToldInTheCharacterPanel) {
  const testing::TempDir files;
  const std::string fbx =
      testing::WriteRigFbx(files, "critter.fbx", testing::SyntheticRig().Build());
  testing::StandInFolderPicker picker;
  picker.Answer(fbx);
  testing::ActorsHost host;
  const fs::path rigs = host.project->ProjectPath() / "rigs";
  fs::remove_all(rigs);
  testing::WriteFile(rigs, "a file where the rigs folder should be");
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  testing::LogCapture log;
  ASSERT_TRUE(ui.Click("Import FBX...", host.Drawer()));
  host.project->DrainCommands();
  ui.Frames(2, host.Drawer());
  const std::shared_ptr<const CommandFailure> failure = host.project->command_failure();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message.rfind("Error importing rig: ", 0), 0u) << failure->message;
  EXPECT_EQ(log.Count("error|" + failure->message), 1) << log.Text();
  EXPECT_NE(ui.DrawnText().find(failure->message), std::string::npos) << ui.DrawnText();
}

// REC in a project whose takes folder cannot take a new take: the take cannot start, and the
// Transport window, where REC was pressed, says why instead of doing nothing.
TEST(ReadOnlyCaptureTest, ARecordingThatCannotStartIsToldInTransport) {
  testing::CaptureProject setup;
  const fs::path replay = setup.Folder() / "replays" / "standing";
  testing::WriteStudioCache(
      replay,
      testing::StudioBuilder()
          .Cameras(2)
          .Frames(120)
          .Seed(3)
          .AddPerson(
              {.start_m = {-0.4, -0.2}, .end_m = {0.4, 0.2}, .clip_frame = 100, .still_frames = 60})
          .Build(),
      {.label_actors = true, .hands = false});
  fs::remove_all(setup.TakesFolder());
  testing::WriteFile(setup.TakesFolder(), "a file where the takes folder should be");

  MocapController& mocap = setup.Mocap();
  testing::LogCapture log;
  mocap.Post(MocapInputSourceCommand{std::make_shared<const std::string>(replay.string())});
  mocap.Post(MocapRecordCommand{.start = true});
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  ASSERT_TRUE(testing::Eventually([&] {
    const auto error = mocap.LastError();
    return error && error->rfind("cannot start take: ", 0) == 0;
  })) << log.Text();
  EXPECT_FALSE(mocap.Recording()->requested) << "the request ends";

  TransportWindow transport(&setup.Project(), &mocap);
  UiFrame frame = MakeUiFrame(nullptr);
  UiHarness ui;
  const auto draw = [&] {
    testing::PinWindow(transport, ImVec2(0.0f, 0.0f), ImVec2(560.0f, 400.0f));
    transport.Render(frame);
  };
  ui.Frames(2, draw);
  const std::string text = ui.DrawnText();
  EXPECT_NE(text.find(*mocap.LastError()), std::string::npos) << text;
  mocap.Stop();
}

}  // namespace
}  // namespace quorvel
