// The pickers and "open" against stand-ins for zenity and xdg-open put first on PATH: each
// records the arguments it was given, so the tests see the exact argument vector, and answers
// as the row asks. No real dialog opens here.
#include "app/toolkit/DesktopShell.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/ProcFiles.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The shebang lets the file be started directly as a program, and owner_all replaces its mode with
// 0700: without the execute bit the PATH lookup would not run it.
void WriteScript(const fs::path& file, const std::string& body) {
  testing::WriteFile(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all);
}

// The arguments a stand-in recorded, one per NUL-terminated field.
std::vector<std::string> RecordedArguments(const fs::path& file) {
  const std::string bytes = testing::ReadFile(file);
  std::vector<std::string> args;
  std::string current;
  for (char c : bytes) {
    // Only a NUL closes a field, so an empty argument is kept and an argument with a newline stays
    // whole: the bytes a, NUL, NUL give "a" and "". Bytes after the last NUL are dropped.
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return args;
}

// A zenity that records its arguments, prints the answer file and exits with the given code.
class StandInZenity : public ::testing::Test {
 protected:
  StandInZenity()
      : path_("PATH", dir_.path().string() + ":" + std::getenv("PATH")),
        args_("QV_ZENITY_ARGS", (dir_ / "args").string()),
        answer_("QV_ZENITY_ANSWER", (dir_ / "answer").string()) {
    // The variables are read when the script runs, not when it is written, so one script serves
    // every answer. Each run overwrites the argument file, so after two pickers only the second
    // one's arguments remain.
    WriteScript(dir_ / "zenity",
                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$QV_ZENITY_ARGS\"\n"
                "cat \"$QV_ZENITY_ANSWER\"\n"
                "exit \"$QV_ZENITY_EXIT\"\n");
  }

  void Answer(const std::string& output, int exit_code) {
    testing::WriteFile(dir_ / "answer", output);
    exit_.emplace("QV_ZENITY_EXIT", std::to_string(exit_code));
  }
  std::vector<std::string> Arguments() const { return RecordedArguments(dir_ / "args"); }

  // Declared first because the variables below are built from its path. Members are destroyed in
  // reverse order, so the folder also outlives the variables that point into it.
  testing::TempDir dir_;
  testing::ScopedEnv path_;
  testing::ScopedEnv args_;
  testing::ScopedEnv answer_;
  std::optional<testing::ScopedEnv> exit_;
  testing::LogCapture log_;
};

// One path as zenity would print it, without the closing newline, and as both pickers must return
// it.
struct ChosenPathCase {
  std::string label;
  std::string path;
};

// GoogleTest finds this through the argument's namespace and prints the label in place of the
// object's raw bytes.
void PrintTo(const ChosenPathCase& c, std::ostream* os) { *os << c.label; }

class ChosenPathTest : public StandInZenity,
                       public ::testing::WithParamInterface<ChosenPathCase> {};

TEST_P(ChosenPathTest, ComesBackByteForByteFromEitherPicker) {
  // zenity ends its answer with a newline, and the pickers must take off that and nothing more:
  // "/home/ann/folder " followed by a newline comes back with its last space.
  Answer(GetParam().path + "\n", 0);
  EXPECT_EQ(PickFolder("Choose", dir_.path().string()), GetParam().path);
  EXPECT_EQ(PickFile("Choose", dir_.path().string(), "*.fbx", "FBX files"), GetParam().path);
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

// The quotes, dollar and backtick rows would come back changed if a shell ever expanded the
// answer. The hex escapes are UTF-8 bytes, which must pass through untouched.
const ChosenPathCase kChosenPaths[] = {
    {"Spaces", "/home/ann/my takes/take 1"},
    {"Quotes", "/home/ann/it's \"quoted\""},
    {"Dollar", "/home/ann/$HOME/$(rm -rf x)"},
    {"Backtick", "/home/ann/`id`"},
    {"NonAscii", "/home/ann/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac"},
    {"TrailingSpaceKept", "/home/ann/folder "},
};

INSTANTIATE_TEST_SUITE_P(Paths,
                         ChosenPathTest,
                         ::testing::ValuesIn(kChosenPaths),
                         testing::CaseLabel());

// The slash at the end of the filename makes the dialog open inside the folder; without it the
// last part would be taken as an entry to select in the parent folder.
TEST_F(StandInZenity, FolderPickerAsksForAFolderInsideTheStartFolder) {
  Answer("/x\n", 0);
  PickFolder("Project folder", dir_.path().string());
  EXPECT_THAT(Arguments(),
              ElementsAre("--file-selection",
                          "--directory",
                          "--title=Project folder",
                          "--filename=" + dir_.path().string() + "/"));
}

// The file is never created, so this also shows that a missing start file is passed on as it
// stands, with no slash added. In the filter argument the description comes first and the pattern
// after the bar.
TEST_F(StandInZenity, FilePickerPassesTheFilterAndTheStartPath) {
  Answer("/x\n", 0);
  PickFile("Import", (dir_ / "missing.fbx").string(), "*.fbx", "FBX files");
  EXPECT_THAT(Arguments(),
              ElementsAre("--file-selection",
                          "--title=Import",
                          "--filename=" + (dir_ / "missing.fbx").string(),
                          "--file-filter=FBX files | *.fbx"));
}

TEST_F(StandInZenity, MissingStartFolderStartsAtTheCurrentDirectory) {
  Answer("/x\n", 0);
  PickFolder("Choose", (dir_ / "does-not-exist").string());
  const std::string current = fs::current_path().string();
  EXPECT_THAT(Arguments(), ::testing::Contains("--filename=" + current + "/"));
}

TEST_F(StandInZenity, RelativeStartFolderIsMadeAbsolute) {
  Answer("/x\n", 0);
  // The working directory belongs to the whole process, so it is put back right after the call.
  // "sub" exists only below dir_, which makes the expected argument dir_/sub with a slash.
  const fs::path previous = fs::current_path();
  fs::create_directory(dir_ / "sub");
  fs::current_path(dir_.path());
  PickFolder("Choose", "sub");
  fs::current_path(previous);
  EXPECT_THAT(Arguments(), ::testing::Contains("--filename=" + (dir_ / "sub").string() + "/"));
}

TEST_F(StandInZenity, TitleThatLooksLikeAnOptionStaysOneArgument) {
  Answer("/x\n", 0);
  PickFolder("--version --help; rm -rf ~", dir_.path().string());
  const std::vector<std::string> args = Arguments();
  // The four are the mode, --directory, the title and the start path. The size is asserted first
  // because args[2] would be out of range on a shorter vector.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[2], "--title=--version --help; rm -rf ~");
}

TEST_F(StandInZenity, CancelGivesEmptyWithoutWarning) {
  // Exit code 1 is zenity's answer for a cancelled dialog, an ordinary outcome, so the log must
  // stay empty.
  Answer("", 1);
  EXPECT_EQ(PickFolder("Choose", dir_.path().string()), "");
  EXPECT_EQ(PickFile("Choose", dir_.path().string(), "", ""), "");
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

TEST_F(StandInZenity, FailureGivesEmptyAndAWarning) {
  Answer("/should/not/be/used\n", 5);
  EXPECT_EQ(PickFolder("Choose", dir_.path().string()), "");
  EXPECT_THAT(log_.Lines(),
              ElementsAre("warning|[Dialogs] the file dialog could not be shown (zenity exit 5)"));
}

TEST_F(StandInZenity, NoZenityGivesEmptyAndAWarning) {
  testing::ScopedEnv no_path("PATH", (dir_ / "empty").string());
  EXPECT_EQ(PickFile("Choose", dir_.path().string(), "*.json", "Settings"), "");
  EXPECT_THAT(log_.Lines(), ElementsAre(HasSubstr("zenity did not run")));
}

// A key, by the name xdotool knows it, and whether it accepts the start folder or closes the
// dialog with an empty result.
struct RealDialogCase {
  std::string label;
  std::string key;
  bool gives_start_folder;
};

void PrintTo(const RealDialogCase& c, std::ostream* os) { *os << c.label; }

class RealZenityTest : public ::testing::TestWithParam<RealDialogCase> {};

// The id of the X window titled `title`, or empty while there is none.
std::string FindWindow(const std::string& title) {
  // xdotool reads the name as a regular expression, and the anchors keep it from matching windows
  // that merely contain the title. The title goes in unescaped, so it must hold no single quote
  // and no pattern characters.
  const std::string command = "xdotool search --name '^" + title + "$' 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    // Only the first line is read, so one id comes back even if several windows match. Its newline
    // is cut off below because the id is pasted into another command.
    char line[64];
    if (std::fgets(line, sizeof(line), pipe) != nullptr) output = line;
    pclose(pipe);
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// The real dialog under Xvfb, answered with a key press through xdotool.
TEST_P(RealZenityTest, AnswersTheKeyPress) {
  QUORVEL_NEED(
      std::getenv("DISPLAY") != nullptr && std::system("command -v zenity xdotool >/dev/null") == 0,
      "needs a display, zenity and xdotool");
  testing::TempDir dir;
  fs::create_directory(dir / "start here");
  // The process id and the row's label keep the title apart from dialogs of other rows or of a
  // test run going on at the same time.
  const std::string title = "Quorvel picker " + std::to_string(getpid()) + GetParam().label;
  // PickFolder returns only when the dialog has closed, so it runs on a thread of its own while
  // this one looks for the window and sends the key.
  auto answer = std::async(std::launch::async,
                           [&] { return PickFolder(title, (dir / "start here").string()); });
  // The key is sent again until the dialog has gone: GTK takes keys only once it is ready.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The wait is also the pause between tries: half a second each, so at most about 120 tries
  // before the deadline.
  while (answer.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the dialog did not close";
    const std::string window = FindWindow(title);
    // The dialog is not on the screen yet. The next round waits again, still under the same
    // deadline.
    if (window.empty()) continue;
    const std::string keys = "xdotool windowfocus " + window + " key --window " + window + " " +
                             GetParam().key + " 2>/dev/null";
    // The result is ignored because the dialog may close between the search and the key press; the
    // future alone tells whether it has ended.
    std::system(keys.c_str());
  }
  EXPECT_EQ(answer.get(), GetParam().gives_start_folder ? (dir / "start here").string() : "");
}

INSTANTIATE_TEST_SUITE_P(Keys,
                         RealZenityTest,
                         ::testing::Values(RealDialogCase{"Return", "Return", true},
                                           RealDialogCase{"Escape", "Escape", false}),
                         testing::CaseLabel());

// The process state letter of `pid` ('Z' for a zombie), or 0 when it no longer exists: the
// child is reaped meanwhile, and a stat that vanishes between its open and its read is gone too.
char ProcessState(int pid) {
  const std::optional<std::string> line =
      testing::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (!line || line->empty()) return 0;
  // The line reads pid, name in parentheses, state. The name may itself hold spaces or
  // parentheses, so the last ')' is the one that counts: in "42 (xdg-open) S 1" it is at 12 and
  // the state at 14. A line without a state gives '?', which is not mistaken for a process that
  // has gone.
  const std::size_t close = line->rfind(')');
  return close != std::string::npos && close + 2 < line->size() ? (*line)[close + 2] : '?';
}

// Polls every 10 ms for up to 30 seconds. The condition is tested before the clock, so one that
// already holds returns true at once; it may be called many times.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(OpenInShellTest, StartsXdgOpenWithTheAbsolutePathAndReapsIt) {
  testing::TempDir dir;
  testing::ScopedEnv path("PATH", dir.path().string() + ":" + std::getenv("PATH"));
  testing::ScopedEnv record("QV_OPEN_ARGS", (dir / "args").string());
  testing::ScopedEnv release("QV_OPEN_RELEASE", (dir / "release").string());
  testing::ScopedEnv test_process("QV_OPEN_TEST", std::to_string(::getpid()));
  // Records its pid and arguments, then waits until the test releases it, or until the test's
  // process is gone (a test that failed before its release leaves no process behind).
  WriteScript(dir / "xdg-open",
              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$QV_OPEN_ARGS.tmp\"\n"
              "echo $$ > \"$QV_OPEN_ARGS.pid\"\n"
              "mv \"$QV_OPEN_ARGS.tmp\" \"$QV_OPEN_ARGS\"\n"
              "while [ ! -e \"$QV_OPEN_RELEASE\" ] && kill -0 \"$QV_OPEN_TEST\" 2>/dev/null; do "
              "sleep 0.05; done\n");
  // The relative path makes sense only from this folder, so the recorded argument shows that the
  // path was made absolute. The file itself is never created.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  OpenInShell("take 1/it's.fbx");
  fs::current_path(previous);

  // The call returned while the child still waits for its release.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "args"); }));
  EXPECT_FALSE(fs::exists(dir / "release"));
  EXPECT_THAT(RecordedArguments(dir / "args"), ElementsAre((dir / "take 1/it's.fbx").string()));
  // The script writes its pid before it renames the arguments into place, so once "args" exists
  // both files are complete.
  const int pid = std::stoi(testing::ReadFile(dir / "args.pid"));
  EXPECT_NE(ProcessState(pid), 0);

  // Once released the script ends by itself, but an ended child keeps its /proc entry as a zombie
  // until its parent waits for it. Only state 0 therefore proves that it was reaped.
  testing::WriteFile(dir / "release", "");
  EXPECT_TRUE(WaitUntil([&] { return ProcessState(pid) == 0; }))
      << "xdg-open stayed as state " << ProcessState(pid);
}

// How the desktop's "open" ended, told to the caller that waits for it: nothing when xdg-open
// succeeded, else why, and a warning naming the path.
struct OpenOutcomeCase {
  std::string label;
  std::string script;  // the stand-in xdg-open's body; empty: none on PATH
  std::string reason;
};

void PrintTo(const OpenOutcomeCase& c, std::ostream* os) { *os << c.label; }

class OpenInShellReportedTest : public ::testing::TestWithParam<OpenOutcomeCase> {};

TEST_P(OpenInShellReportedTest, TellsWhyTheDesktopCouldNotOpenThePath) {
  const OpenOutcomeCase& c = GetParam();
  testing::TempDir dir;
  // PATH holds this folder alone, so the row without a script cannot reach an installed xdg-open.
  // The scripts get by with exit and kill, which the shell has built in.
  testing::ScopedEnv path("PATH", dir.path().string());
  if (!c.script.empty()) WriteScript(dir / "xdg-open", c.script);
  testing::LogCapture log;
  std::future<std::string> outcome = OpenInShellReported(dir / "renders");
  // The bounded wait comes first because get() would block without limit if the outcome never
  // arrived.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), c.reason);
  if (!c.reason.empty() && !c.script.empty()) {
    EXPECT_EQ(
        log.Count("warning|[Shell] cannot open " + (dir / "renders").string() + ": " + c.reason), 1)
        << log.Text();
  }
}

// In the Killed row $$ is the script's own pid, so the shell dies by a signal and has no exit code
// to report. In the last row the start itself fails, and the reason carries the system's error
// text.
INSTANTIATE_TEST_SUITE_P(
    Outcomes,
    OpenInShellReportedTest,
    ::testing::Values(
        OpenOutcomeCase{"Opened", "exit 0\n", ""},
        OpenOutcomeCase{"NoApplicationForFolders", "exit 3\n", "xdg-open ended with exit code 3"},
        OpenOutcomeCase{"Killed", "kill -9 $$\n", "xdg-open ended by signal 9"},
        OpenOutcomeCase{"NoXdgOpen", "", "xdg-open cannot be started: No such file or directory"}),
    testing::CaseLabel());

TEST(OpenInShellTest, ShellHookIsNoneWithoutXdgOpen) {
  testing::TempDir dir;
  testing::ScopedEnv path("PATH", dir.path().string());
  testing::UiHarness ui;
  EXPECT_FALSE(ShellOpenAvailable());
  InstallShellOpenHook();
  EXPECT_TRUE(ImGui::GetPlatformIO().Platform_OpenInShellFn == nullptr);
  // The same process now finds xdg-open, so availability must be looked up on each call and not
  // remembered. The hook is set only by installing it, hence the second InstallShellOpenHook.
  WriteScript(dir / "xdg-open", "exit 0\n");
  EXPECT_TRUE(ShellOpenAvailable());
  InstallShellOpenHook();
  EXPECT_FALSE(ImGui::GetPlatformIO().Platform_OpenInShellFn == nullptr);
}

}  // namespace
}  // namespace quorvel
