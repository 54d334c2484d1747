// An open (or a creation) of another folder refused part-way publishes nothing: every snapshot
// getter answers with the kept project's value, the very object it answered before the request,
// all the while the open runs on the controller's thread, also while it waits part-way after it
// has read the other folder's settings, cameras and actors; only the refusal itself is published
// (the failure of the projects area).
#include "ProjectTesting.h"
#include "support/CaseLabel.h"
#include "support/HeldCharacterWrite.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// A snapshot getter by name; `refusal_publishes`: the refusal itself replaces it.
struct Getter {
  std::string name;
  std::function<std::shared_ptr<const void>(const ProjectController&)> read;
  bool refusal_publishes = false;
};

std::vector<Getter> Getters() {
  std::vector<Getter> getters = {
      {"project_path", [](const ProjectController& p) { return p.project_path(); }},
      {"user_settings", [](const ProjectController& p) { return p.user_settings(); }},
      {"app_config", [](const ProjectController& p) { return p.app_config(); }},
      {"cameras", [](const ProjectController& p) { return p.cameras(); }},
      {"actor_profiles", [](const ProjectController& p) { return p.actor_profiles(); }},
      {"takes", [](const ProjectController& p) { return p.takes(); }},
      {"animations", [](const ProjectController& p) { return p.animations(); }},
      {"compositions", [](const ProjectController& p) { return p.compositions(); }},
      {"props", [](const ProjectController& p) { return p.props(); }},
      {"characters", [](const ProjectController& p) { return p.characters(); }},
      {"character_views", [](const ProjectController& p) { return p.character_views(); }},
      {"open_problems", [](const ProjectController& p) { return p.open_problems(); }},
      {"command_failure()", [](const ProjectController& p) { return p.command_failure(); }, true},
  };
  for (std::size_t i = 0; i < kCommandAreaCount; ++i) {
    const auto area = static_cast<CommandArea>(i);
    getters.push_back({"command_failure(area " + std::to_string(i) + ")",
                       [area](const ProjectController& p) { return p.command_failure(area); },
                       area == CommandArea::kProjects});
  }
  return getters;
}

enum class Request { kOpen, kCreateNew };

struct RefusedRequestCase {
  std::string label;
  Request request;
};

void PrintTo(const RefusedRequestCase& c, std::ostream* os) { *os << c.label; }

class RefusedOpenSnapshotsTest : public ::testing::TestWithParam<RefusedRequestCase> {};

TEST_P(RefusedOpenSnapshotsTest, NoneIsReplacedWhileTheOpenRunsNorByItsRefusal) {
  const RefusedRequestCase& c = GetParam();
  testing::TempDir root;
  const fs::path kept = fs::absolute(root / "kept");
  const fs::path other = fs::absolute(root / "other");
  AppConfig kept_config;
  kept_config.ui_config.capture_actors = {testing::Captured("kept-actor", "", std::nullopt)};
  testing::WriteProject(kept,
                        kept_config,
                        {testing::CalibratedCamera("usb-1", 600.0)},
                        {testing::Profile("kept-actor", "Kept")});
  ProjectCommand command = ProjectOpenCommand{other.string()};
  if (c.request == Request::kOpen) {
    // No camera, and actors of its own.
    testing::WriteProject(other,
                          AppConfig(),
                          {},
                          {testing::Profile("other-1", "One"), testing::Profile("other-2", "Two")});
  } else {
    ProjectCreateCommand create;
    create.path = other.string();
    create.copy_cameras = true;
    create.copy_actors = true;
    command = create;
  }
  testing::HeldCharacterWrite held(other, "hero");
  // A clock that stands still: the rescan of every second would publish the kept project's
  // takes and animations anew while the test samples, as a busy machine stretches the test past
  // a second; with no rescan, only the open could replace a snapshot.
  const testing::ManualClock clock;
  std::unique_ptr<ProjectController> controller =
      testing::MakeController(kept, "/nonexistent-builtin", clock.Function());
  // The open may wait at the character's write: let go before the controller's thread is
  // joined, whatever ends the test.
  struct Releaser {
    testing::HeldCharacterWrite& held;
    ~Releaser() { held.Release(); }
  } releaser{held};
  controller->Start();

  const std::vector<Getter> getters = Getters();
  std::vector<std::shared_ptr<const void>> before;
  for (const Getter& getter : getters) before.push_back(getter.read(*controller));
  std::set<std::string> replaced;
  const auto sample = [&](bool refused) {
    for (std::size_t i = 0; i < getters.size(); ++i) {
      if (refused && getters[i].refusal_publishes) continue;
      if (getters[i].read(*controller) != before[i]) replaced.insert(getters[i].name);
    }
  };

  const std::uint64_t request = controller->RequestOpen(command);
  ASSERT_NE(request, 0u);
  // Sampled as often as the test thread can, up to where the open waits, and there.
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        sample(false);
        return held.Reached();
      },
      std::chrono::seconds(60),
      std::chrono::milliseconds(0)))
      << "the open did not reach the other folder's characters";
  sample(false);
  EXPECT_FALSE(controller->OpenOutcome(request).has_value());
  held.Release();
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        sample(true);
        return controller->OpenOutcome(request).has_value();
      },
      std::chrono::seconds(60),
      std::chrono::milliseconds(0)));
  sample(true);

  EXPECT_EQ(controller->OpenOutcome(request), std::optional<bool>(false));
  EXPECT_EQ(replaced, std::set<std::string>());
  const auto refusal = controller->command_failure(CommandArea::kProjects);
  ASSERT_NE(refusal, nullptr);
  EXPECT_THAT(refusal->message, StartsWith("Cannot open project " + other.string() + ": "));
  EXPECT_EQ(controller->command_failure(), refusal);
}

INSTANTIATE_TEST_SUITE_P(Requests,
                         RefusedOpenSnapshotsTest,
                         ::testing::Values(RefusedRequestCase{"Open", Request::kOpen},
                                           RefusedRequestCase{"CreateNewCopyingCamerasAndActors",
                                                              Request::kCreateNew}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
