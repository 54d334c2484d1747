// The composition controller on its own thread over a real project thread, with the open
// project's folder on a file system that stops answering (a FUSE pass-through held by the
// test): its thread waits on no folder, so another project's composition is drawn at once while
// the old folder's reads are held, and a render waits for the files its composition names.
#include "app/CompositionMode.h"
#include "compose/editing/CompositionController.h"
#include "project/ProjectController.h"
#include "support/ComposeProject.h"
#include "support/HeldFileSystem.h"
#include "support/ProjectControllerTesting.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::HeldFileSystem;
using testing::TempDir;

// Far below the hold, which ends by itself only after kEventWithin: the proof that nothing
// waited for the held folder is that it is still held once the new scene is drawn.
constexpr auto kAtOnce = std::chrono::seconds(40);

// The hero playing T001, with a box beside it.
std::shared_ptr<const CompositionDocument> HeroWithBox(const std::string& id, double range_end) {
  auto d = std::make_shared<CompositionDocument>();
  d->id = id;
  d->range_end = range_end;
  Entity hero;
  hero.id = "hero";
  hero.name = "Hero";
  hero.character = CharacterComponent{testing::PlaybackTake::kCharacter, std::nullopt};
  ClipInstance clip;
  clip.id = "k1";
  clip.source.id = "T001";
  clip.out = 1.4;
  hero.animation = std::vector<ClipInstance>{clip};
  d->entities.push_back(std::move(hero));
  Entity box;
  box.id = "box";
  box.prop = PropComponent();
  box.prop->shape = PrimitiveShape::kBox;
  box.prop->size = Eigen::Vector3d::Constant(0.1);
  box.transform.t = Eigen::Vector3d(1, 0, 0);
  d->entities.push_back(std::move(box));
  return d;
}

// A new composition of one box.
std::shared_ptr<const CompositionDocument> BoxOnly() {
  auto d = std::make_shared<CompositionDocument>();
  d->id = "c2";
  d->range_end = 7.0;
  Entity box;
  box.id = "box2";
  box.prop = PropComponent();
  box.prop->shape = PrimitiveShape::kBox;
  box.prop->size = Eigen::Vector3d::Constant(0.2);
  d->entities.push_back(std::move(box));
  return d;
}

// The ids of the actors the scene draws.
std::vector<std::string> Drawn(const CompositionController& controller) {
  std::vector<std::string> ids;
  const auto frame = controller.Frame();
  if (frame->actors) {
    for (const ActorRenderView& actor : *frame->actors) ids.push_back(actor.id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string Listed(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += id + " ";
  return text;
}

class CompositionControllerHeldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = std::make_unique<HeldFileSystem>(root_.path() / "backing");
    QUORVEL_NEED(share_->Mounted(), "needs a FUSE mount: " << share_->Problem());
    const testing::PlaybackTake take = testing::WriteComposeProject(share_->Backing() / "old");
    old_project_ = share_->Root() / take.project.lexically_relative(share_->Backing());
    rig_file_ = share_->Root() / take.rig_file.lexically_relative(share_->Backing());
    project_ = testing::MakeProjectController(old_project_);
    project_->Start();
    controller_ = std::make_unique<CompositionController>(project_.get());
    mode_ = std::make_unique<CompositionMode>(controller_.get());
    mode_->Start();
  }

  void TearDown() override {
    // Whatever held call is left returns first, so that every thread can stop.
    if (share_) share_->Release();
    if (mode_) mode_->Stop();
    mode_.reset();
    controller_.reset();
    if (project_) project_->Stop();
    project_.reset();
    share_.reset();
  }

  // Waits until the hero and the box of the old composition are drawn.
  bool OldSceneDrawn() {
    const std::vector<std::string> both = {"compose:box", "compose:hero"};
    return testing::WaitWhileMoving([&] { return Drawn(*controller_) == both; },
                                    [&] { return Listed(Drawn(*controller_)); },
                                    testing::WaitBounds{.event = "the old scene"});
  }

  // Holds the old project's rigs folder (what the composition's reads look at first) and waits
  // until a call there is held. (The test's thread makes no file call on the mount meanwhile:
  // it would be held too.)
  bool HoldTheRigsReads() {
    share_->HoldCalls({rig_file_.parent_path().lexically_relative(share_->Root()), {}},
                      testing::kEventWithin);
    return share_->WaitUntilHeld(kAtOnce);
  }

  TempDir root_;
  std::unique_ptr<HeldFileSystem> share_;
  fs::path old_project_;
  fs::path rig_file_;
  std::unique_ptr<ProjectController> project_;
  std::unique_ptr<CompositionController> controller_;
  std::unique_ptr<CompositionMode> mode_;
};

TEST_F(CompositionControllerHeldTest, ANewProjectIsDrawnAtOnceWhileTheOldFolderIsHeld) {
  controller_->Post(CompositionSetDocumentCommand{HeroWithBox("c1", 1.4)});
  ASSERT_TRUE(OldSceneDrawn());
  ASSERT_TRUE(HoldTheRigsReads()) << "no read of the rig was held";

  const fs::path fresh = root_.path() / "plain" / "Fresh";
  ProjectCreateCommand create;
  create.path = fresh.string();
  const std::uint64_t request = project_->RequestOpen(std::move(create));
  ASSERT_TRUE(testing::WaitFor(
      [&] { return project_->OpenOutcome(request) == std::optional<bool>(true); }, kAtOnce));
  ASSERT_EQ(project_->ProjectPath(), fresh);
  const auto document = BoxOnly();
  controller_->Post(CompositionSetDocumentCommand{document});
  const std::vector<std::string> box = {"compose:box2"};
  EXPECT_TRUE(testing::WaitFor(
      [&] { return Drawn(*controller_) == box && controller_->State()->document == document; },
      kAtOnce))
      << "the new composition is not drawn while the old folder is held; drawn: "
      << Listed(Drawn(*controller_));
  EXPECT_GT(share_->HeldNow(), 0) << "the old folder was let go before the new scene was drawn";
  EXPECT_FALSE(share_->GaveUp());
}

// A render asked for while the files its composition names are held waits until they are read:
// no frame is rendered without the character.
TEST_F(CompositionControllerHeldTest, ARenderWaitsForTheFilesItsCompositionNames) {
  // The folder is held before the composition is opened: nothing of it was read yet.
  share_->HoldCalls({"", {}}, testing::kEventWithin);
  const auto document = HeroWithBox("c1", 1.4);
  controller_->Post(CompositionSetDocumentCommand{document});
  controller_->Post(CompositionRenderFramesCommand{7, document, {0.1, 0.5}});
  ASSERT_TRUE(share_->WaitUntilHeld());
  // The box needs no file: it is drawn while the hero's files are held.
  const std::vector<std::string> box = {"compose:box"};
  ASSERT_TRUE(testing::WaitFor([&] { return Drawn(*controller_) == box; }, kAtOnce))
      << "drawn: " << Listed(Drawn(*controller_));
  EXPECT_NE(controller_->RenderFrames()->request_id, 7u) << "the render did not wait";

  share_->Release();
  ASSERT_TRUE(
      testing::WaitWhileMoving([&] { return controller_->RenderFrames()->request_id == 7u; },
                               [&] { return Listed(Drawn(*controller_)); },
                               testing::WaitBounds{.event = "the render's answer"}));
  const auto answer = controller_->RenderFrames();
  ASSERT_EQ(answer->frames.size(), 2u);
  for (const CompositionRenderFrame& frame : answer->frames) {
    std::vector<std::string> ids;
    for (const ActorRenderView& actor : *frame.actors) ids.push_back(actor.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"compose:box", "compose:hero"})) << frame.time;
  }
}

}  // namespace
}  // namespace quorvel
