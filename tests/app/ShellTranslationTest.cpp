// Every text of the menus, the status bar and the task list is drawn in the user's language:
// under a pseudo language only names (folders, languages, takes), numbers and marks stay as
// they are.
#include "ShellTesting.h"
#include "app/toolkit/Icons.h"
#include "support/CaseLabel.h"
#include "support/PseudoLocale.h"
#include "support/TaskQueueTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::ShellHost;
using testing::UiHarness;

// What is open: the menus of a path, or the task list.
struct ShownCase {
  std::string label;
  std::vector<std::string> menu;
  bool task_list;
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.label; }

class ShellTranslation : public ::testing::TestWithParam<ShownCase> {
 protected:
  void SetUp() override { SetLanguageFolder(dir_.path()); }
  void TearDown() override { SetLanguageFolder(dir_.path()); }

  // Opens what the case shows, the menu names given as `translate` makes them.
  static void Show(UiHarness& ui,
                   ShellHost& host,
                   const std::function<std::string(const std::string&)>& translate) {
    const ShownCase& c = GetParam();
    ui.Frames(2, host.Drawer());
    std::vector<std::string> menu;
    for (const std::string& name : c.menu) menu.push_back(translate(name));
    if (!menu.empty()) {
      ASSERT_TRUE(testing::OpenMenu(ui, menu, host.Drawer()));
    }
    if (c.task_list) {
      ASSERT_TRUE(testing::OpenTaskList(ui, host.Drawer(), translate("Pause while recording")));
    }
  }

  static void MakeTasks(ShellHost& host) {
    TaskQueueState state;
    const auto entry = [](std::uint64_t id, TakeTask::Kind kind, TaskEntry::Status status) {
      TaskEntry e;
      e.id = id;
      e.task.kind = kind;
      e.task.take = "/p/takes/T00" + std::to_string(id);
      e.task.character = "C";
      e.status = status;
      e.stage = "fit";
      e.progress = 0.5f;
      return e;
    };
    state.entries = {entry(1, TakeTask::Kind::Process, TaskEntry::Status::Running),
                     entry(2, TakeTask::Kind::Retarget, TaskEntry::Status::Queued),
                     entry(3, TakeTask::Kind::Process, TaskEntry::Status::Done)};
    TaskQueueTesting::SetState(host.tasks, state);
  }

  testing::TempDir dir_;
};

TEST_P(ShellTranslation, OnlyNamesNumbersAndMarksStayUntranslated) {
  {
    testing::TranslationRecorder recorder;
    ShellHost host;
    MakeTasks(host);
    UiHarness ui;
    Show(ui, host, [](const std::string& name) { return name; });
    testing::WritePseudoLanguage(dir_ / "qps.json", recorder.Texts());
  }
  SetLanguageFolder(dir_.path());
  ASSERT_TRUE(LoadLanguage("qps"));
  ShellHost host;
  MakeTasks(host);
  UiHarness ui;
  Show(ui, host, [](const std::string& name) { return testing::PseudoTranslation(name); });

  // The project folder, the bar between groups, the language names and the menus' separators.
  const std::regex plain(std::string("(") + kIconFolderOpen.utf8 +
                         " project|\\||English|Pseudo|project|-+)");
  for (const std::string& line : testing::UntranslatedLines(ui.DrawnText())) {
    EXPECT_TRUE(std::regex_match(line, plain)) << line;
  }
  // Drawn text of items that share a line with others is checked by label too; labels without
  // a letter are icons.
  const std::regex icon("[^A-Za-z]*");
  for (const testing::UiItem& item : ui.Items()) {
    const std::string visible = item.label.substr(0, item.label.find("##"));
    if (visible.find('[') != std::string::npos || std::regex_match(visible, icon)) continue;
    EXPECT_TRUE(std::regex_match(visible, plain)) << item.label;
  }
}

INSTANTIATE_TEST_SUITE_P(Shown,
                         ShellTranslation,
                         ::testing::Values(ShownCase{"Bars", {}, false},
                                           ShownCase{"ProjectMenu", {"Project"}, false},
                                           ShownCase{"WindowMenu", {"Window"}, false},
                                           ShownCase{"LanguageMenu", {"Window", "Language"}, false},
                                           ShownCase{"ThemeMenu", {"Window", "Theme"}, false},
                                           ShownCase{"HelpMenu", {"Help"}, false},
                                           ShownCase{"TaskList", {}, true}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
