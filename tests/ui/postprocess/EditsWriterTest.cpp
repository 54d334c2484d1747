// The Sequencer's writer of edits files on a folder that answers slowly: when a lane counts as
// waiting for its folder.
#include "core/AsideWork.h"
#include "support/HeldFileSystem.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "takes/TakeEdits.h"
#include "ui/postprocess/EditDocuments.h"
#include "ui/postprocess/EditsWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// `count` frame times at 30 fps.
FrameTimes Times(std::int32_t count) {
  FrameTimes times;
  times.fps = 30.0;
  for (std::int32_t i = 0; i < count; ++i) times.ts_ms.push_back(33 * i);
  return times;
}

EditDocument WithSection(std::int32_t start) {
  EditDocument document = testing::TwoHandDocument();
  document.tracks[1].sections = {testing::MakeSection(3, start, start + 10, 2, 2)};
  document.next_id = 4;
  return document;
}

// Continuous edits on a slow disk: while one write is under way, newer documents replace one
// another in the queue. Once that write lands and the newest begins, the lane has waited only as
// long as the newest write has been under way, however long ago the first document it replaced
// was handed over; a write that stays under way past kWaitingAfter waits for its folder.
TEST(EditsWriterWaiting, CountsFromWhenTheWriteUnderWayBegan) {
  testing::TempDir dir;
  testing::HeldFileSystem folder(dir / "backing");
  QUORVEL_NEED(folder.Mounted(), "needs a FUSE mount: " << folder.Problem());
  const fs::path take = folder.Root() / "T001";
  fs::create_directories(take);
  testing::WriteFile(take / "take.json", "{}");
  const std::string key = take.string();
  const FrameTimes times = Times(100);
  EditsWriter writer;

  // The first write is slow: held at its temporary file.
  folder.HoldCalls({"T001/edits/actor.json.tmp", {}}, std::chrono::seconds(30));
  writer.Write(key, WithSection(10), times);
  ASSERT_TRUE(folder.WaitUntilHeld(std::chrono::seconds(20)));
  // Two more edits while it is under way: the second replaces the first in the queue.
  writer.Write(key, WithSection(20), times);
  writer.Write(key, WithSection(30), times);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The first write lands; the newest begins and is slow in turn, at its look for take.json.
  const Steady::time_point newest_began = Steady::now();
  folder.HoldCalls({"T001/take.json", {}}, std::chrono::seconds(30));
  ASSERT_TRUE(testing::WaitFor([&] {
    const std::vector<testing::HeldFileSystem::Call> calls = folder.Calls();
    return std::any_of(calls.begin(), calls.end(), [](const testing::HeldFileSystem::Call& call) {
      return call.held && call.path == "/T001/take.json";
    });
  }));
  EXPECT_EQ(
      writer.Waiting(newest_began + EditsWriter::kWaitingAfter - std::chrono::milliseconds(100)),
      std::vector<std::string>{})
      << "counted from the first document the newest replaced";
  EXPECT_EQ(writer.Waiting(Steady::now() + EditsWriter::kWaitingAfter),
            std::vector<std::string>{key});

  // The folder answers: the newest document is the one on disk.
  folder.Release();
  EXPECT_TRUE(writer.WaitUntilWritten(std::chrono::seconds(30)));
  EXPECT_EQ(testing::ReadFile(TakeEdits::FilePath(take)),
            TakeEdits::FileText(WithSection(30), times));
  EXPECT_TRUE(
      testing::WaitFor([&] { return !AsideWork::Instance().IsRunning("the edits of " + key); }));
}

}  // namespace
}  // namespace quorvel
