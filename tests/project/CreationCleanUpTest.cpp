// A creation given up while a step was held, on the real controller thread: its clean-up, which
// runs once the folder answers, keeps what a project opened since holds and puts back what its
// open moved; a wait for the open's loads ends at once on a Cancel and within its bound when the
// folder stops answering; a refusal names the folder that did not answer; and each step that
// answers is progress for the exit's bounded stop.
#include "ProjectTesting.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/UnansweredFolder.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::AsideWorkOn;
using testing::LogCapture;
using testing::MakeController;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::error_code MakeAt(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec;
}

// How many lines of `log` begin with `prefix`.
int CountStarting(const LogCapture& log, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : log.Lines()) {
    if (line.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// A creation of NewE whose first making of actors/ is held; cancelled there, the user makes or
// opens a project in what it made before the folder answers. The clean-up that runs then keeps
// everything in or above that project, and says so; what nothing used since goes.
// The folder opened since may be named another way than the creation named it: through a link
// to a folder above it, through a link to itself, or with "..". It is the same folder all the
// same.
enum class OpenedSince { kBeside, kItself };

struct LateCleanUpCase {
  std::string label;
  OpenedSince opened;
  // The path the open is given for the folder opened since, made once the creation is cancelled
  // (`root` the test's folder); the folder's own path when empty.
  std::function<fs::path(const fs::path& root, const fs::path& folder)> named_as = {};
};

// Every entry under `folder`, as paths relative to it, sorted.
std::vector<std::string> EntriesUnder(const fs::path& folder) {
  std::vector<std::string> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

void PrintTo(const LateCleanUpCase& c, std::ostream* os) { *os << c.label; }

class LateCleanUp : public ::testing::TestWithParam<LateCleanUpCase> {};

TEST_P(LateCleanUp, KeepsWhatAProjectOpenedSinceHolds) {
  TempDir root;
  testing::WriteProject(root / "source", AppConfig(), {}, {testing::Profile("a", "A")});
  fs::create_directories(root / "share");
  // "new" is the topmost folder missing when the creation begins.
  const fs::path target = root / "share" / "new" / "NewE";
  const fs::path folder_opened =
      GetParam().opened == OpenedSince::kItself ? target : root / "share" / "new" / "NewF";
  fs::path opened = folder_opened;
  auto controller = MakeController(root / "source");
  testing::UnansweredFolder held(target / "actors");
  const auto held_make = held.Holding<std::error_code>(MakeAt);
  auto first = std::make_shared<std::atomic<bool>>(true);
  ProjectControllerTesting::SetMakeFolders(
      *controller, [held_make, first, actors = target / "actors"](const fs::path& folder) {
        if (folder == actors && first->exchange(false)) return held_make(folder);
        return MakeAt(folder);
      });
  LogCapture log;
  controller->Start();
  const std::uint64_t request = controller->RequestOpen(ProjectCreateCommand{
      .path = target.string(), .copy_cameras = true, .copy_actors = true, .copy_from = {}});
  ASSERT_TRUE(held.WaitUntilHeld());
  controller->WithdrawRequest(request);
  ASSERT_TRUE(testing::WaitFor([&] { return controller->OpenOutcome(request).has_value(); }));
  if (GetParam().named_as) opened = GetParam().named_as(root.path(), folder_opened);
  const std::uint64_t open = controller->RequestOpen(ProjectOpenCommand{opened.string()});
  ASSERT_TRUE(testing::WaitFor([&] {
    return controller->OpenOutcome(open) == std::optional<bool>(true);
  })) << log.Text();
  // What the project opened since holds once it is open: the clean-up takes none of it.
  const std::vector<std::string> held_by_the_open = EntriesUnder(folder_opened);
  held.Release();
  const std::string cancelled =
      "[ProjectController] the creation of \"" + target.string() + "\" was cancelled;";
  ASSERT_TRUE(testing::WaitFor([&] {
    return CountStarting(log, "info|" + cancelled) + CountStarting(log, "warning|" + cancelled) >
               0 &&
           !AsideWorkOn(target);
  })) << log.Text();
  controller->Stop();

  // The project is named by its folder, links followed.
  EXPECT_EQ(controller->ProjectPath(), fs::weakly_canonical(opened));
  EXPECT_TRUE(fs::exists(opened / "config.json")) << log.Text();
  EXPECT_TRUE(fs::exists(opened / "actors"));
  EXPECT_EQ(EntriesUnder(folder_opened), held_by_the_open) << log.Text();
  EXPECT_EQ(
      CountStarting(
          log, "warning|" + cancelled + " kept \"" + (root / "share" / "new").string() + "\" ("),
      GetParam().opened == OpenedSince::kBeside ? 1 : 0)
      << log.Text();
  if (GetParam().opened == OpenedSince::kBeside) {
    EXPECT_FALSE(fs::exists(target)) << "what nothing used since stays";
  } else {
    EXPECT_EQ(CountStarting(log, "warning|" + cancelled + " kept "), 1) << log.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Projects,
    LateCleanUp,
    ::testing::Values(
        LateCleanUpCase{"ANewProjectBesideIt", OpenedSince::kBeside},
        LateCleanUpCase{"ItsOwnFolderOpened", OpenedSince::kItself},
        LateCleanUpCase{"ItsOwnFolderOpenedThroughALinkedParent",
                        OpenedSince::kItself,
                        [](const fs::path& root, const fs::path& folder) {
                          fs::create_directory_symlink(root / "share", root / "linked");
                          return root / "linked" / fs::relative(folder, root / "share");
                        }},
        LateCleanUpCase{"ItsOwnFolderOpenedThroughALinkToIt",
                        OpenedSince::kItself,
                        [](const fs::path& root, const fs::path& folder) {
                          // A link is made to a folder that stands.
                          fs::create_directories(folder);
                          fs::create_directory_symlink(folder, root / "link");
                          return root / "link";
                        }},
        LateCleanUpCase{"ItsOwnFolderOpenedThroughDotDot",
                        OpenedSince::kItself,
                        [](const fs::path&, const fs::path& folder) {
                          return folder.parent_path() / ".." / folder.parent_path().filename() /
                                 folder.filename();
                        }},
        LateCleanUpCase{"ANewProjectBesideItThroughALinkedParent",
                        OpenedSince::kBeside,
                        [](const fs::path& root, const fs::path& folder) {
                          fs::create_directory_symlink(root / "share", root / "linked");
                          return root / "linked" / fs::relative(folder, root / "share");
                        }}),
    testing::CaseLabel());

// The open's loads of a folder that already held a project of the older layout (a top-level
// rig.fbx, an export in animations/, a damaged config.json), held when they reach cameras.json:
// a Cancel of a creation there ends the wait at once, and its clean-up puts back what the open
// moved and set aside; a plain open is refused within its bound. Either way the project open
// before stays.
struct HeldLoadsCase {
  std::string label;
  bool creation;  // else a plain open that does not answer in time
};

void PrintTo(const HeldLoadsCase& c, std::ostream* os) { *os << c.label; }

class HeldLoads : public ::testing::TestWithParam<HeldLoadsCase> {};

const char* const kDamagedConfig = "{ \"ui_config\": ";

TEST_P(HeldLoads, EndTheWaitInTimeAndLeaveTheFolderAsItWas) {
  const HeldLoadsCase& c = GetParam();
  TempDir root;
  testing::HeldFileSystem share(root / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  const fs::path folder = share.Root() / "Older";
  WriteFile(folder / "rig.fbx", "a rig");
  WriteFile(folder / "animations" / "T001_offline.fbx", "an export");
  WriteFile(folder / "config.json", kDamagedConfig);
  auto controller = MakeController(root / "first");
  // A creation's wait ends only on the Cancel; an open's within its bound.
  ProjectControllerTesting::SetFolderLook(
      *controller,
      LookAtProjectFolder,
      c.creation ? std::chrono::milliseconds(600'000) : std::chrono::milliseconds(1'000));
  LogCapture log;
  controller->Start();
  share.HoldCalls({"Older/cameras.json", {}}, testing::kEventWithin);
  const std::uint64_t request =
      c.creation ? controller->RequestOpen(ProjectCreateCommand{.path = folder.string(),
                                                                .copy_cameras = false,
                                                                .copy_actors = false,
                                                                .copy_from = {}})
                 : controller->RequestOpen(ProjectOpenCommand{folder.string()});
  ASSERT_TRUE(share.WaitUntilHeld());
  if (c.creation) controller->WithdrawRequest(request);
  const bool answered_while_held = testing::WaitFor(
      [&] { return controller->OpenOutcome(request).has_value(); }, std::chrono::seconds(20));
  EXPECT_TRUE(answered_while_held) << "the project thread waits on the folder";
  share.Release();
  ASSERT_TRUE(testing::WaitFor([&] { return controller->OpenOutcome(request).has_value(); }));
  const std::string creation = "[ProjectController] the creation of \"" + folder.string() + "\"";
  ASSERT_TRUE(testing::WaitFor([&] {
    return !AsideWorkOn(folder) && (!c.creation || CountStarting(log, "info|" + creation) > 0);
  })) << log.Text();
  controller->Stop();

  EXPECT_EQ(controller->OpenOutcome(request), std::optional<bool>(false));
  EXPECT_EQ(controller->ProjectPath(), root / "first");
  EXPECT_FALSE(share.GaveUp());
  if (c.creation) {
    EXPECT_EQ(ReadFile(folder / "rig.fbx"), "a rig") << log.Text();
    EXPECT_EQ(ReadFile(folder / "animations" / "T001_offline.fbx"), "an export");
    EXPECT_EQ(ReadFile(folder / "config.json"), kDamagedConfig);
    for (const char* gone :
         {"config.json.bad", "cameras.json", "rigs", "exports", "takes", "actors"}) {
      EXPECT_FALSE(fs::exists(folder / gone)) << gone << "\n" << log.Text();
    }
    EXPECT_EQ(CountStarting(
                  log, "info|" + creation + " was cancelled; what its open moved was put back: "),
              1)
        << log.Text();
  } else {
    const std::shared_ptr<const ProjectOpenAnswer> answer = controller->open_answer();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->failure,
              "Cannot open project " + folder.string() + ": the folder did not answer");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests,
    HeldLoads,
    ::testing::Values(HeldLoadsCase{"CancelledCreationInAFolderThatHeldAProject", true},
                      HeldLoadsCase{"OpenNotAnswering", false}),
    testing::CaseLabel());

// A creation whose copies' source stops answering: the refusal names that folder, not the new
// one, which answered.
TEST(CreationSteps, ARefusalNamesTheSourceThatDidNotAnswer) {
  TempDir root;
  testing::HeldFileSystem share(root / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  const fs::path source = share.Root() / "source";
  testing::WriteProject(source, AppConfig(), {}, {testing::Profile("a", "A")});
  auto controller = MakeController(source);
  ProjectControllerTesting::SetFolderLook(
      *controller, LookAtProjectFolder, std::chrono::milliseconds(500));
  LogCapture log;
  controller->Start();
  share.HoldCalls({"source/cameras.json", {}}, testing::kEventWithin);
  const fs::path target = root / "NewC";
  const std::uint64_t request = controller->RequestOpen(ProjectCreateCommand{
      .path = target.string(), .copy_cameras = true, .copy_actors = true, .copy_from = {}});
  ASSERT_TRUE(testing::WaitFor([&] { return controller->OpenOutcome(request).has_value(); }));
  share.Release();
  ASSERT_TRUE(testing::WaitFor([&] { return !AsideWorkOn(target); })) << log.Text();
  controller->Stop();

  const std::shared_ptr<const ProjectOpenAnswer> answer = controller->open_answer();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->failure,
            "Cannot open project " + target.string() + ": the folder " + source.string() +
                " did not answer");
  EXPECT_FALSE(fs::exists(target)) << log.Text();
}

// Lets the makings of folders through one at a time, when the test says.
class MakingGate {
 public:
  ProjectController::MakeFolders Make() {
    return [this](const fs::path& folder) {
      std::unique_lock<std::mutex> lock(mutex_);
      const int turn = started_++;
      changed_.notify_all();
      changed_.wait(lock, [&] { return turn < allowed_; });
      return MakeAt(folder);
    };
  }
  bool WaitUntilWaiting(int count) {
    return testing::WaitFor([&] {
      const std::lock_guard<std::mutex> lock(mutex_);
      return started_ >= count;
    });
  }
  void Allow(int count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    allowed_ = count;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;  // under `mutex_`
  int allowed_ = 0;  // under `mutex_`
};

// A creation whose folder answers each of its eight makings of a folder a while after it was
// asked, longer in all than the exit's bound on a thread that shows no progress, but each well
// within it, and all within the stop's ceiling of two bounds: the exit's stop of the project
// thread does not give it up while it moves.
TEST(CreationSteps, EachAnsweredStepIsProgressForTheExitsStop) {
  TempDir root;
  testing::WriteProject(root / "source", AppConfig(), {}, {testing::Profile("a", "A")});
  auto controller = MakeController(root / "source");
  MakingGate gate;
  ProjectControllerTesting::SetMakeFolders(*controller, gate.Make());
  controller->Start();
  const fs::path target = root / "NewC";
  const std::uint64_t request = controller->RequestOpen(ProjectCreateCommand{
      .path = target.string(), .copy_cameras = true, .copy_actors = true, .copy_from = {}});
  ASSERT_TRUE(gate.WaitUntilWaiting(1));
  constexpr std::chrono::milliseconds kBound{2000};
  // The test thread's own sleeps set the pace of the steps: on a busy machine one of them may
  // oversleep past the bound, and the exit then rightly gives up a thread that showed no
  // progress for that long. Only a run whose every step came well within the bound says whether
  // the exit gave up a thread that was moving.
  auto let_through = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest_gap{0};
  std::future<bool> stopped =
      std::async(std::launch::async, [&] { return controller->StopWithin(kBound); });
  // The creation's four folders for its copies, then the open's four of the layout.
  for (int answered = 1; answered <= 8; ++answered) {
    std::this_thread::sleep_for(kBound / 6);
    const auto now = std::chrono::steady_clock::now();
    longest_gap = std::max(longest_gap, now - let_through);
    let_through = now;
    gate.Allow(answered);
  }
  const bool paced = longest_gap < kBound / 2;
  // Given up while its steps still answered is the fault. The loads after the last step may
  // outlast the bound on a busy machine: a stop given up then is slowness, not this fault.
  const bool ended_while_moving =
      stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  const bool ended = stopped.get();
  gate.Allow(1000);
  controller->Stop();
  EXPECT_TRUE(!paced || !ended_while_moving || ended)
      << "the exit gave up a project thread that was moving";
  EXPECT_EQ(controller->OpenOutcome(request), std::optional<bool>(true));
}

}  // namespace
}  // namespace quorvel
