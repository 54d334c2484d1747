// The status line above a single take's panel: a queued task, a running stage, a task held while
// a take records, a finished export with its folder opened through the desktop's "open" (a
// stand-in xdg-open), a failure, and the player's notice.
#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Widgets.h"
#include "support/CaseLabel.h"
#include "support/WaitFor.h"
#include "ui/postprocess/LibraryTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::LibraryHost;
using testing::UiHarness;

// One status line to provoke. `setup` edits a queue and a player state that start out default,
// `shown` need only occur somewhere in the drawn text, and `cancel` says whether a Cancel button
// must be there. It defaults to false, so the cases that leave it out also assert that no such
// button is drawn.
struct StatusCase {
  std::string label;
  std::function<void(LibraryHost&, TaskQueueState&, PostProcessState&)> setup;
  std::string shown;
  bool cancel = false;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }

class LibraryStatusTest : public ::testing::TestWithParam<StatusCase> {};

// Builds a task for the take folder T001 and the character "default", the same path and character
// that LibraryHost::Take gives the listed take, so the entry belongs to the selection. The id is
// the same each time, which holds only while a queue gets a single entry from here.
TaskEntry Entry(const LibraryHost& host, TakeTask::Kind kind, TaskEntry::Status status) {
  TaskEntry entry;
  entry.id = 7;
  entry.task.kind = kind;
  entry.task.take = host.TakeFolder("T001");
  entry.task.character = "default";
  entry.status = status;
  return entry;
}

TEST_P(LibraryStatusTest, ShowsTheSelectionsTask) {
  LibraryHost host;
  host.SetTakes({host.Take("T001", 1, {"default"})});
  TaskQueueState queue;
  PostProcessState player;
  // The setup has to run before SetQueue and SetPlayer, because both take their state by value: an
  // edit made to these locals afterwards would not reach the window.
  GetParam().setup(host, queue, player);
  host.SetQueue(queue);
  host.SetPlayer(player);
  host.window.SelectTake(host.Take("T001"));
  UiHarness ui;
  ui.Frames(3, host.Drawer());
  EXPECT_NE(ui.DrawnText().find(GetParam().shown), std::string::npos) << ui.DrawnText();
  // Compares presence with the expected flag, so a missing button and an unexpected one both fail.
  EXPECT_EQ(ui.FindItem("Cancel") != nullptr, GetParam().cancel);
  EXPECT_TRUE(ui.IdConflicts().empty());
}

// The lambdas are only stored here and run inside the test body, with that test's own host.
const StatusCase kStatusCases[] = {
    {"Queued",
     [](LibraryHost& h, TaskQueueState& q, PostProcessState&) {
       q.entries.push_back(Entry(h, TakeTask::Kind::Process, TaskEntry::Status::Queued));
     },
     "Processing - queued",
     true},
    {"Stage",
     [](LibraryHost& h, TaskQueueState& q, PostProcessState&) {
       TaskEntry entry = Entry(h, TakeTask::Kind::Retarget, TaskEntry::Status::Running);
       entry.stage = "retarget";
       entry.progress = 0.5f;
       q.entries.push_back(entry);
       // Recording is on but the queue is not set to pause for it, so the running stage must still
       // be named. PausedWhileRecording turns on both flags and expects the paused text instead of
       // its stage.
       q.recording = true;
       q.pause_while_recording = false;
     },
     std::string("Retargeting - ") + TaskStageLabel("retarget"),
     true},
    {"PausedWhileRecording",
     [](LibraryHost& h, TaskQueueState& q, PostProcessState&) {
       TaskEntry entry = Entry(h, TakeTask::Kind::Process, TaskEntry::Status::Running);
       entry.stage = "fit";
       q.entries.push_back(entry);
       q.recording = true;
       q.pause_while_recording = true;
     },
     "Processing - paused while recording",
     true},
    {"Exported",
     [](LibraryHost& h, TaskQueueState& q, PostProcessState&) {
       TaskEntry entry = Entry(h, TakeTask::Kind::Export, TaskEntry::Status::Done);
       entry.task.output_dir = h.Project() / "exports";
       // The message is the full path of the exported file, while the status line is expected to
       // name the file alone.
       entry.message = (h.Project() / "exports" / "T001_default.fbx").string();
       q.entries.push_back(entry);
     },
     "Exported T001_default.fbx"},
    {"Failed",
     [](LibraryHost& h, TaskQueueState& q, PostProcessState&) {
       TaskEntry entry = Entry(h, TakeTask::Kind::Process, TaskEntry::Status::Failed);
       // No word for the kind of task is expected here, just the message of the failed entry as it
       // stands.
       entry.message = "broken take";
       q.entries.push_back(entry);
     },
     "broken take"},
    {"Notice",
     [](LibraryHost&, TaskQueueState&, PostProcessState& p) {
       // The queue stays empty, so the text can come only from the player's state.
       p.message = "take was processed with another rig; process it again";
     },
     "take was processed with another rig; process it again"},
};

INSTANTIATE_TEST_SUITE_P(States,
                         LibraryStatusTest,
                         ::testing::ValuesIn(kStatusCases),
                         testing::CaseLabel());

// Puts a script named xdg-open first in reach, clicks the button of a finished export and reads
// back the argument the script was given. The script runs as another process, so the test waits
// for its output file rather than reading straight after the click.
TEST(LibraryStatusTest, ShowInFolderOpensTheExportsFolder) {
  LibraryHost host;
  const fs::path bin = host.folder / "bin";
  const fs::path received = host.folder / "received.txt";
  fs::create_directories(bin);
  {
    // The inner block closes the stream before the script can be run, so its text is fully on
    // disk. The script writes to a ".tmp" file and then renames it, which keeps a half-written
    // received.txt from ever being seen. mv is called by its full path because PATH is replaced
    // below.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << received.string() << ".tmp'\n/bin/mv '"
           << received.string() << ".tmp' '" << received.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // PATH holds just the script's folder and one that is not meant to exist, so a lookup by name
  // cannot reach the desktop's real xdg-open.
  const testing::ScopedEnv path("PATH", bin.string() + ":/nonexistent-bin");
  const fs::path exports = host.Project() / "exports";
  fs::create_directories(exports);

  host.SetTakes({host.Take("T001", 1, {"default"})});
  TaskQueueState queue;
  TaskEntry entry = Entry(host, TakeTask::Kind::Export, TaskEntry::Status::Done);
  entry.task.output_dir = exports;
  entry.message = (exports / "T001_default.fbx").string();
  queue.entries.push_back(entry);
  host.SetQueue(queue);
  host.window.SelectTake(host.Take("T001"));
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(ui.Click(IconWord(kIconFolderOpen, "Show in folder"), host.Drawer()));
  // The file appears by a rename, so once it exists its content is complete.
  ASSERT_TRUE(testing::WaitFor([&] { return fs::exists(received); }));
  std::ifstream in(received);
  std::stringstream text;
  text << in.rdbuf();
  // The argument must be the folder, not the exported file inside it. The script prints with '%s'
  // and no newline, so the texts can be compared exactly.
  EXPECT_EQ(text.str(), exports.string());
}

}  // namespace
}  // namespace quorvel
