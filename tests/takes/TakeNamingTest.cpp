// Takes that name themselves: each writer takes its name in the book of names before it makes
// the take's folder, so that a name another writer chose is not chosen again, and a folder of
// the chosen name made meanwhile by another computer moves the take on to the next free name.
#include "core/FolderIdentity.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "takes/TakeNameReservations.h"
#include "takes/TakeWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::HeldFileSystem;

TakeActorInfo Ann() {
  TakeActorInfo actor;
  actor.id = "ann";
  return actor;
}

std::unique_ptr<TakeWriter> Writer(const fs::path& takes, TakeNameReservations& names) {
  return std::make_unique<TakeWriter>(takes,
                                      names,
                                      TakeContents{true, false, false},
                                      AppConfig(),
                                      std::vector<CameraData>(),
                                      std::vector<TakeActorInfo>{Ann()},
                                      nlohmann::json{{"type", "live"}});
}

// The record of a take named by its writer names it as its folder does, and is whole once
// closed.
void ExpectWhole(TakeWriter& writer) {
  writer.Close();
  EXPECT_EQ(writer.CloseError(), "");
  const nlohmann::json record =
      nlohmann::json::parse(testing::ReadFile(writer.Folder() / "take.json"));
  EXPECT_EQ(record["name"], writer.Folder().filename().string());
  EXPECT_EQ(record["complete"], true);
}

// A name another writer took and whose folder it has not made yet is not chosen, though the
// takes folder does not list it; two writers of one folder through two paths share its names.
TEST(TakeNamingTest, ANameTakenByAnotherWriterIsNotChosen) {
  testing::TempDir dir;
  const fs::path takes = dir / "project" / "takes";
  fs::create_directories(takes);
  fs::create_directory_symlink(dir / "project", dir / "link");
  TakeNameReservations names;
  const std::optional<FolderIdentity> folder = IdentityOf(takes);
  ASSERT_TRUE(folder.has_value());
  TakeNameReservations::Reservation other = names.Reserve(*folder, {});
  ASSERT_EQ(other.Name(), "T001");

  std::unique_ptr<TakeWriter> writer = Writer(dir / "link" / "takes", names);
  EXPECT_EQ(writer->Folder(), dir / "link" / "takes" / "T002");
  EXPECT_FALSE(fs::exists(takes / "T001"));
  ExpectWhole(*writer);
}

// Another computer makes the folder of the chosen name while the writer's making of it waits
// on the share: the take moves on to the next free name, says so, and leaves that folder be.
TEST(TakeNamingTest, AFolderOfItsNameMadeElsewhereMovesTheTakeOn) {
  testing::TempDir dir;
  HeldFileSystem share(dir / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  const fs::path behind = share.Backing() / "project" / "takes";
  fs::create_directories(behind);
  const fs::path takes = share.Root() / "project" / "takes";
  TakeNameReservations names;
  testing::LogCapture log;

  share.HoldCalls({"project/takes/T001", {}, {"mkdir"}});
  std::future<std::unique_ptr<TakeWriter>> started =
      std::async(std::launch::async, [&] { return Writer(takes, names); });
  ASSERT_TRUE(share.WaitUntilHeld()) << "the writer never made its take's folder";
  fs::create_directory(behind / "T001");
  testing::WriteFile(behind / "T001" / "theirs.txt", "theirs");
  EXPECT_FALSE(share.GaveUp());
  share.Release();
  ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::unique_ptr<TakeWriter> writer = started.get();

  EXPECT_EQ(writer->Folder(), takes / "T002");
  ExpectWhole(*writer);
  std::vector<std::string> theirs;
  for (const fs::directory_entry& entry : fs::directory_iterator(behind / "T001")) {
    theirs.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(theirs, std::vector<std::string>{"theirs.txt"}) << "the other folder was touched";
  EXPECT_EQ(log.Count("info|[TakeWriter] \"" + (takes / "T001").string() +
                      "\" is there already: the take is named T002"),
            1)
      << log.Text();
}

}  // namespace
}  // namespace quorvel
