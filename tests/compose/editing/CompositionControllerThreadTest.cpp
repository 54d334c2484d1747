// The composition controller on its own thread over a real project, with the GUI side posting
// and reading as the compose session and the video renderer do. Meant to run under
// ThreadSanitizer and the stress run as well.
#include "app/CompositionMode.h"
#include "compose/editing/CompositionController.h"
#include "core/FileUtil.h"
#include "project/ProjectController.h"
#include "support/ComposeProject.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using testing::TempDir;
using testing::WaitFor;

// Eight heroes playing the first actor of T001 side by side, with a box in the first one's
// right hand, a sun and a camera aiming at the first hero.
std::shared_ptr<CompositionDocument> EightHeroes() {
  auto d = std::make_shared<CompositionDocument>();
  d->id = "c1";
  d->range_end = 1.4;
  for (int i = 0; i < 8; ++i) {
    Entity hero;
    hero.id = "e" + std::to_string(i + 1);
    hero.name = "Hero " + std::to_string(i + 1);
    hero.character = CharacterComponent{testing::PlaybackTake::kCharacter, std::nullopt};
    hero.transform.t = Eigen::Vector3d(i, 0, 0);
    ClipInstance clip;
    clip.id = "k1";
    clip.source.id = "T001";
    clip.out = 1.4;
    hero.animation = std::vector<ClipInstance>{clip};
    d->entities.push_back(std::move(hero));
  }
  Entity box;
  box.id = "box";
  box.parent = ParentRef{"e1", "RightHand"};
  box.prop = PropComponent();
  box.prop->shape = PrimitiveShape::kBox;
  box.prop->size = Eigen::Vector3d::Constant(0.1);
  d->entities.push_back(box);
  Entity sun;
  sun.id = "sun";
  sun.light = LightComponent();
  d->entities.push_back(sun);
  Entity camera;
  camera.id = "cam";
  camera.camera = CameraComponent();
  camera.transform.t = Eigen::Vector3d(0, -5, 1.5);
  camera.aim = AimComponent();
  camera.aim->target.entity = "e1";
  d->entities.push_back(camera);
  return d;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads everything a state holds, on copies of the poses (their globals fill caches).
int ReadState(const CompositionState& state) {
  int posed = 0;
  if (state.pose) {
    for (const EntityPose& record : state.pose->entities) {
      if (!record.pose) continue;
      SkeletonPose copy = *record.pose;
      if (copy.GlobalMatrix(0).allFinite()) ++posed;
    }
  }
  return posed;
}

// What the controller could not show, for a failure message.
std::string Notes(const CompositionState& state) {
  std::ostringstream out;
  for (const auto& [id, notes] : state.notes) {
    out << id << ": " << notes.note;
    for (const auto& [clip, note] : notes.clips) out << " (" << clip << ": " << note << ")";
    out << "; ";
  }
  out << ReadState(state) << " posed";
  return out.str();
}

TEST(CompositionControllerThreadTest, EightCharactersPlayWhileTheGuiPostsEveryCommand) {
  TempDir dir;
  const testing::PlaybackTake take = testing::WriteComposeProject(dir.path());
  auto project = testing::MakeProjectController(take.project);
  project->Start();
  CompositionController controller(project.get());
  CompositionMode mode(&controller);
  mode.Start();

  auto document = EightHeroes();
  controller.Post(CompositionSetDocumentCommand{document});
  controller.Post(CompositionPlayCommand{true});
  // Loading eight characters may take long on a busy machine: the wait fails only when no
  // character is posed and no note changes for a long while.
  ASSERT_TRUE(testing::WaitWhileMoving(
      [&] {
        const auto state = controller.State();
        return state->pose != nullptr && ReadState(*state) == 9;
      },
      [&] { return Notes(*controller.State()); }))
      << "the heroes were never posed: " << Notes(*controller.State());

  std::vector<std::shared_ptr<const CompositionState>> held;
  std::vector<std::shared_ptr<const CompositionRenderFrames>> answers;
  const std::string rig = ReadAll(take.rig_file);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  std::uint64_t request = 0;
  for (int frame = 0; std::chrono::steady_clock::now() < until; ++frame) {
    // A new version of the document every frame, sometimes another composition or none.
    auto version = std::make_shared<CompositionDocument>(*document);
    version->entities[0].transform.t.y() = 0.001 * frame;
    if (frame % 17 == 5) version->id = "c2";
    if (frame % 31 == 7) {
      controller.Post(CompositionSetDocumentCommand{nullptr});
    } else {
      controller.Post(CompositionSetDocumentCommand{version});
    }
    controller.Post(CompositionPlayCommand{frame % 13 != 0});
    if (frame % 7 == 0) controller.Post(CompositionSeekCommand{0.1 * (frame % 14)});
    if (frame % 11 == 0) controller.Post(CompositionSetLoopCommand{frame % 22 == 0});
    if (frame % 3 == 0) {
      controller.Post(CompositionRenderFramesCommand{++request, version, {0.1, 0.5, 0.9, 1.3}});
    }
    // The rig file changes under the held snapshots: the next pass loads it again.
    if (frame == 40) WriteFileAtomic(take.rig_file, rig);

    const auto state = controller.State();
    ReadState(*state);
    held.push_back(state);
    if (held.size() > 50) held.erase(held.begin());
    const auto answer = controller.RenderFrames();
    for (const CompositionRenderFrame& f : answer->frames) {
      for (const ActorRenderView& view : *f.actors) {
        SkeletonPose copy = view.pose;
        EXPECT_TRUE(copy.GlobalMatrix(0).allFinite());
      }
    }
    answers.push_back(answer);
    const auto scene = controller.Frame();
    EXPECT_NE(scene->actors, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(controller.LastError(), nullptr);
  // Held snapshots stay whole after the controller moved on.
  for (const auto& state : held) ReadState(*state);

  // A slow controller may still be draining the loop's commands with its ring full, which
  // drops a post, and shows no state between the commands of one drain: the last document is
  // a version of its own, posted until the ring takes it, so that the wait ends only once the
  // controller has handled everything before it. Each wait fails only when the controller
  // handles no command for a long while; a full ring is asked again now and then, since each
  // refused post logs a line.
  const auto handled = [&] { return std::to_string(controller.HandledCount()); };
  constexpr std::chrono::milliseconds kRetry{50};
  const auto last = std::make_shared<CompositionDocument>(*document);
  ASSERT_TRUE(
      testing::WaitWhileMoving([&] { return controller.Post(CompositionSetDocumentCommand{last}); },
                               handled,
                               testing::WaitBounds{.event = "the ring to take the last document"},
                               kRetry));
  ASSERT_TRUE(
      testing::WaitWhileMoving([&] { return controller.Post(CompositionPlayCommand{true}); },
                               handled,
                               testing::WaitBounds{.event = "the ring to take the play"},
                               kRetry));
  ASSERT_TRUE(testing::WaitWhileMoving([&] { return controller.State()->document == last; },
                                       handled,
                                       testing::WaitBounds{.event = "the last document's state"}));
  // Stop and start through the mode, as switching workspaces does.
  for (int cycle = 0; cycle < 50; ++cycle) {
    mode.RequestStop();
    ASSERT_TRUE(WaitFor([&] { return mode.IsStopped(); }));
    mode.Stop();
    const auto stopped = controller.State();
    EXPECT_EQ(stopped->document, last) << cycle;
    EXPECT_FALSE(stopped->playing) << cycle;
    mode.Start();
  }
  mode.Stop();
  project->Stop();
}

}  // namespace
}  // namespace quorvel
