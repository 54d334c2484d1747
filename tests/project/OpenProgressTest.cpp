// While an open reads the takes of a project on a slow share, the request under way says how many
// of them it has read of the whole, for the status that says the project opens; once the project
// is open, no request is under way and every take is listed.
#include "ProjectTesting.h"
#include "project/ProjectController.h"
#include "project/ProjectOpenAnswer.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

constexpr int kTakes = 12;
// The take whose look the share holds: the five before it are read by then.
constexpr int kHeldTake = 6;
constexpr const char* kHeldTakeName = "T006";

TEST(OpenProgress, SaysHowManyTakesTheOpenHasReadOfTheWhole) {
  TempDir root;
  testing::HeldFileSystem share(root / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  const fs::path backing = share.Backing() / "Slow";
  testing::WriteProject(backing, AppConfig(), {}, {});
  testing::WritePlainTakes(backing, kTakes);
  auto controller = testing::MakeController(root / "first");
  // Far longer than the hold lasts: the open is not given up while the test looks at it.
  ProjectControllerTesting::SetFolderLook(*controller, LookAtProjectFolder, 5min);
  testing::LogCapture log;
  controller->Start();
  share.DelayCalls(5ms);
  // Only the held take's record: the looks up of the other takes' names in the takes folder go
  // on beside it.
  share.HoldCalls({fs::path("Slow") / "takes" / kHeldTakeName / "take.json", {}, {"open"}}, 5min);
  const std::uint64_t request =
      controller->RequestOpen(ProjectOpenCommand{(share.Root() / "Slow").string()});
  ASSERT_NE(request, 0u);
  ASSERT_TRUE(share.WaitUntilHeld(2min)) << log.Text();

  const std::shared_ptr<const ProjectOpenRequest> opening = controller->open_under_way();
  ASSERT_NE(opening, nullptr);
  // The takes are read side by side and counted in their order: those before the held one are
  // all counted once the reads before it have landed, and none after it while it is held.
  EXPECT_TRUE(testing::WaitFor(
      [&] { return opening->progress->takes().read >= static_cast<std::size_t>(kHeldTake - 1); },
      2min));
  const OpenProgress::Takes held = opening->progress->takes();
  EXPECT_EQ(held.read, static_cast<std::size_t>(kHeldTake - 1));
  EXPECT_EQ(held.whole, static_cast<std::size_t>(kTakes));

  share.Release();
  ASSERT_TRUE(testing::WaitFor([&] { return controller->OpenOutcome(request).has_value(); }, 5min))
      << log.Text();
  share.DelayCalls(0ms);
  controller->Stop();
  EXPECT_EQ(controller->OpenOutcome(request), std::optional<bool>(true)) << log.Text();
  EXPECT_EQ(controller->open_under_way(), nullptr);
  EXPECT_EQ(controller->takes()->size(), static_cast<std::size_t>(kTakes));
  const OpenProgress::Takes done = opening->progress->takes();
  EXPECT_EQ(done.read, static_cast<std::size_t>(kTakes));
  EXPECT_EQ(done.whole, static_cast<std::size_t>(kTakes));
  EXPECT_FALSE(share.GaveUp());
}

}  // namespace
}  // namespace quorvel
