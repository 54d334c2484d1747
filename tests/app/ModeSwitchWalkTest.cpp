#include "app/ActorProfileMode.h"
#include "app/AppControllers.h"
#include "app/CompositionMode.h"
#include "app/MocapMode.h"
#include "app/ModeSwitcher.h"
#include "app/PostProcessMode.h"
#include "app/Workspace.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using testing::TempDir;

// The real modes on real controllers, switched as the frame loop switches them: a seeded walk
// of requests, each followed by a few frames, so that many requests land while the old mode is
// still stopping. Meant to run under ThreadSanitizer as well. With `composition_open`, a
// composition is open in the composition controller from the start, so that its thread
// resolves and evaluates it whenever the compose workspace is shown.
void WalkTheModes(bool composition_open) {
  TempDir dir;
  testing::AppControllers controllers(dir / "project");
  controllers.project->Start();
  if (composition_open) {
    auto document = std::make_shared<CompositionDocument>();
    document->id = "c1";
    Entity box;
    box.id = "e1";
    box.prop = PropComponent();
    box.prop->shape = PrimitiveShape::kBox;
    document->entities.push_back(box);
    controllers.composition->Post(CompositionSetDocumentCommand{std::move(document)});
    controllers.composition->Post(CompositionPlayCommand{true});
  }
  MocapMode mocap(controllers.mocap.get(), controllers.project.get());
  ActorProfileMode actor_profile(controllers.actor_profile.get(), controllers.project.get());
  PostProcessMode post_process(controllers.post_process.get());
  CompositionMode composition(controllers.composition.get());
  const std::array<IAppMode*, 4> modes = {&mocap, &actor_profile, &post_process, &composition};
  std::vector<std::unique_ptr<Workspace>> workspaces;
  workspaces.push_back(std::make_unique<Workspace>("calibration", "", &mocap, WorkspaceLayout{}));
  workspaces.push_back(std::make_unique<Workspace>("actor", "", &actor_profile, WorkspaceLayout{}));
  workspaces.push_back(std::make_unique<Workspace>("capture", "", &mocap, WorkspaceLayout{}));
  workspaces.push_back(
      std::make_unique<Workspace>("post_process", "", &post_process, WorkspaceLayout{}));
  workspaces.push_back(std::make_unique<Workspace>("compose", "", &composition, WorkspaceLayout{}));

  // After every frame: the only mode running without being asked to stop is the shown one's
  // (an asked mode may still be running; IsStopped is exact for a mode never asked).
  ModeSwitcher switcher;
  const auto check = [&](int step) {
    int running_unasked = 0;
    for (IAppMode* mode : modes) {
      if (mode == switcher.stopping() || mode->IsStopped()) continue;
      ++running_unasked;
      EXPECT_EQ(mode, switcher.active()->mode) << "step " << step << ": " << mode->Name();
    }
    EXPECT_LE(running_unasked, 1) << "step " << step;
  };

  std::mt19937 random(20261214);
  std::uniform_int_distribution<std::size_t> pick(0, workspaces.size() - 1);
  std::uniform_int_distribution<int> frames(1, 3);
  switcher.Begin(workspaces[0].get());
  Workspace* last = workspaces[0].get();
  for (int step = 0; step < 200; ++step) {
    last = workspaces[pick(random)].get();
    switcher.Request(last);
    for (int f = frames(random); f > 0; --f) {
      switcher.Step();
      check(step);
    }
  }
  // A mode's controller may take long to stop or start on a busy machine: the wait fails only
  // when the switch stays where it is for a long while.
  std::ostringstream where;
  testing::StepsWhileMoving(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        switcher.Step();
        check(200);
      },
      [&] { return switcher.target() == nullptr; },
      [&] {
        where.str("");
        const auto name = [](const IAppMode* mode) { return mode ? mode->Name() : "-"; };
        where << "stopping " << name(switcher.stopping()) << ", target " << name(switcher.target())
              << ", stopped:";
        for (IAppMode* mode : modes) where << " " << mode->IsStopped();
        return where.str();
      });
  ASSERT_EQ(switcher.target(), nullptr) << "the last switch never completed";
  EXPECT_EQ(switcher.active(), last) << last->key;
  for (IAppMode* mode : modes) {
    // The actor workspace's mode starts no thread of its own.
    const bool runs = mode == last->mode && mode != &actor_profile;
    EXPECT_EQ(mode->IsStopped(), !runs) << mode->Name();
  }
  controllers.project->Stop();
}

TEST(ModeSwitchWalkTest, NeverRunsTwoModesUnaskedAndEndsInTheLastRequested) { WalkTheModes(false); }

TEST(ModeSwitchWalkTest, WalksAlsoWithACompositionOpen) { WalkTheModes(true); }

}  // namespace
}  // namespace quorvel
