// The FBX lock is held for work on memory only: while one FBX file's read or write waits on a
// share that stopped answering, a rig read from a plain disk still returns.
#include "core/HeldFolder.h"
#include "skeleton/FbxAnimationWriter.h"
#include "skeleton/ImportedFbxScene.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/HeldFileSystem.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using fbx::testing::FixturePath;

// An animation of three frames of a two-joint chain, begun but not saved.
std::shared_ptr<FbxAnimationWriter> KeyedWriter(
    const std::function<void(FbxAnimationWriter&)>& begin) {
  Skeleton skeleton;
  skeleton.AddJoint("hips", -1, Eigen::Matrix4d::Identity());
  Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
  rest(2, 3) = 0.5;
  skeleton.AddJoint("spine", 0, rest);
  auto writer = std::make_shared<FbxAnimationWriter>(nullptr);
  begin(*writer);
  SkeletonPose pose(skeleton);
  for (int f = 0; f < 3; ++f) writer->AddFrame(skeleton, pose, f / 30.0);
  return writer;
}

struct HeldFbxWork {
  std::string label;
  // Puts in place, on the share mounted at `root`, what the work needs, and gives the work,
  // run on a thread of its own while the share holds every call below "work".
  std::function<std::function<void()>(const fs::path& root)> prepare;
  // What the work leaves in the share's "work" folder once let go; empty: nothing.
  std::string written;
};

void PrintTo(const HeldFbxWork& c, std::ostream* os) { *os << c.label; }

// Lets the held calls go and joins the work, also when the test fails half-way.
struct HeldWorker {
  testing::HeldFileSystem& share;
  std::thread thread;
  ~HeldWorker() {
    share.Release();
    if (thread.joinable()) thread.join();
  }
};

class FbxLockHeldFileTest : public ::testing::TestWithParam<HeldFbxWork> {};

TEST_P(FbxLockHeldFileTest, OtherFbxWorkGoesOnWhileOneFileDoesNotAnswer) {
  testing::TempDir dir;
  testing::HeldFileSystem share(dir / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  fs::create_directories(share.Backing() / "work");
  fs::copy_file(FixturePath("clip_30fps.fbx"), share.Backing() / "work" / "clip.fbx");
  const std::function<void()> work = GetParam().prepare(share.Root());

  // Long enough for any loaded machine to read a rig; a fault shows as the hold giving up.
  share.HoldCalls({"work", {}}, std::chrono::seconds(30));
  HeldWorker worker{share, std::thread([&work] {
                      try {
                        work();
                      } catch (const std::exception&) {
                        // A call that failed once let go is an answer too.
                      }
                    })};
  ASSERT_TRUE(share.WaitUntilHeld());

  const ImportedFbxScene rig(FixturePath("humanoid_zup_m.fbx"));
  EXPECT_GT(rig.skeleton.JointCount(), 0u);
  EXPECT_FALSE(share.GaveUp()) << "the rig read on a plain disk waited for the share";
  EXPECT_GT(share.HeldNow(), 0);

  share.Release();
  worker.thread.join();
  if (!GetParam().written.empty()) {
    EXPECT_TRUE(fs::is_regular_file(share.Backing() / "work" / GetParam().written));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holds,
    FbxLockHeldFileTest,
    ::testing::Values(
        HeldFbxWork{"AClipRead",
                    [](const fs::path& root) {
                      return std::function<void()>([file = (root / "work" / "clip.fbx").string()] {
                        const ImportedFbxScene clip(file);
                      });
                    },
                    ""},
        HeldFbxWork{"ASaveThroughAHeldFolder",
                    [](const fs::path& root) {
                      const HeldFolder folder = HeldFolder::Open(root / "work");
                      auto writer = KeyedWriter(
                          [&folder](FbxAnimationWriter& w) { w.Begin(folder, "anim"); });
                      return std::function<void()>([writer] { writer->Save(); });
                    },
                    "anim.fbx"},
        HeldFbxWork{"ASaveByTheDestructor",
                    [](const fs::path& root) {
                      auto writer =
                          KeyedWriter([folder = (root / "work").string()](FbxAnimationWriter& w) {
                            w.Begin(folder, "anim");
                          });
                      // The last owner is the work: its end saves the animation.
                      return std::function<void()>(
                          [held = std::make_shared<std::shared_ptr<FbxAnimationWriter>>(
                               std::move(writer))] { held->reset(); });
                    },
                    "anim.fbx"}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
