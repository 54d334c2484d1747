// The open-problems dialog in the windowless harness over a real project controller opening
// temporary projects with unreadable settings: it opens once per opening that left problems,
// never again for the same opening, not for a clean one, keeps showing its own list until the
// user closes it (whatever other question is asked meanwhile), and wraps a line that names a deep
// file inside the display.
#include "app/OpenProblemsDialog.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::UiHarness;

class OpenProblemsHost {
 public:
  OpenProblemsHost() {
    testing::WriteFile(dir.path() / "broken" / "config.json", "{\"ui_config\": [");
    project = testing::MakeProjectController(dir.path() / "broken");
    dialog = std::make_unique<OpenProblemsDialog>(project.get());
  }

  // Opens `folder` as the controller's thread would.
  void OpenProject(const fs::path& folder) {
    project->Post(ProjectOpenCommand{folder.string()});
    project->DrainCommands();
    ASSERT_EQ(project->ProjectPath(), folder);
  }
  bool Showing() const { return ui.FindItem("Close") != nullptr; }
  bool Shows(const std::string& text) const {
    return ui.DrawnText().find(text) != std::string::npos;
  }
  void CloseDialog() {
    ASSERT_TRUE(ui.Click("Close", draw));
    ui.Frame(draw);
    ASSERT_FALSE(Showing());
  }

  testing::TempDir dir;
  std::unique_ptr<ProjectController> project;
  std::unique_ptr<OpenProblemsDialog> dialog;
  UiHarness ui;
  std::function<void()> draw = [this] { dialog->Render(); };
};

TEST(OpenProblemsDialogTest, OpensOncePerOpeningThatLeftProblems) {
  OpenProblemsHost host;
  ASSERT_FALSE(host.project->open_problems()->empty());
  host.ui.Frames(2, host.draw);
  ASSERT_TRUE(host.Showing());
  EXPECT_TRUE(host.Shows("config.json")) << host.ui.DrawnText();
  host.CloseDialog();
  host.ui.Frames(5, host.draw);
  EXPECT_FALSE(host.Showing()) << "the same opening does not open it again";

  // A clean project: a new, empty list, and no dialog.
  const fs::path clean = host.dir.path() / "clean";
  fs::create_directories(clean);
  host.OpenProject(clean);
  host.ui.Frames(3, host.draw);
  EXPECT_FALSE(host.Showing());

  // The next opening with problems opens it again, with that opening's lines.
  testing::WriteFile(host.dir.path() / "other" / "cameras.json", "[{\"K\": 7}");
  host.OpenProject(host.dir.path() / "other");
  host.ui.Frames(2, host.draw);
  ASSERT_TRUE(host.Showing());
  EXPECT_TRUE(host.Shows("cameras.json")) << host.ui.DrawnText();
  EXPECT_FALSE(host.Shows("config.json"));
}

// A default project that cannot be made (a file stands where its folder should be): no project
// is open, and the dialog says so, names the folder and offers a new project elsewhere.
TEST(OpenProblemsDialogTest, NoProjectAtAllIsToldAndANewOneOffered) {
  testing::TempDir dir;
  testing::WriteFile(dir.path() / "data", "a file where the folder should be");
  const fs::path folder = dir.path() / "data" / "quorvel" / "project";
  std::unique_ptr<ProjectController> project = testing::MakeProjectController(folder);
  ASSERT_EQ(project->ProjectPath(), fs::path());
  int new_project = 0;
  OpenProblemsDialog dialog(project.get(), [&] { ++new_project; });
  UiHarness ui;
  const std::function<void()> draw = [&] { dialog.Render(); };
  ui.Frames(2, draw);
  const std::string text = ui.DrawnText();
  EXPECT_NE(text.find("No project could be opened or made"), std::string::npos) << text;
  EXPECT_NE(text.find("Cannot open project " + folder.string() + ": "), std::string::npos) << text;
  ASSERT_TRUE(ui.Click("New project...", draw));
  ui.Frame(draw);
  EXPECT_EQ(new_project, 1);
  EXPECT_EQ(ui.FindItem("New project..."), nullptr) << "the dialog closed";
}

TEST(OpenProblemsDialogTest, KeepsShowingItsListWhileAnotherProjectOpens) {
  OpenProblemsHost host;
  host.ui.Frames(2, host.draw);
  ASSERT_TRUE(host.Showing());
  const fs::path clean = host.dir.path() / "clean";
  fs::create_directories(clean);
  host.OpenProject(clean);
  host.ui.Frames(2, host.draw);
  EXPECT_TRUE(host.Showing());
  EXPECT_TRUE(host.Shows("config.json"));
}

// Another question open at the root when the list comes (the New project dialog still waiting
// for the creation that made the list): opening the list there would close it, so the list waits
// until it is answered; a question opened over the list closes it, and the list comes back once
// that one is answered, until the user closes it.
TEST(OpenProblemsDialogTest, WaitsForAnotherQuestionAndComesBackAfterOneThatClosedIt) {
  OpenProblemsHost host;
  bool ask = true;
  const std::function<void()> draw = [&] {
    if (ask) ImGui::OpenPopup("###question");
    ask = false;
    if (ImGui::BeginPopupModal("Question###question", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextUnformatted("Another question");
      if (ImGui::Button("Answer")) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    host.dialog->Render();
  };
  ASSERT_FALSE(host.project->open_problems()->empty());
  host.ui.Frames(3, draw);
  EXPECT_TRUE(host.Shows("Another question")) << "the question stays";
  EXPECT_FALSE(host.Showing());

  ASSERT_TRUE(host.ui.Click("Answer", draw));
  host.ui.Frame(draw);
  EXPECT_TRUE(host.Showing());
  EXPECT_TRUE(host.Shows("config.json")) << host.ui.DrawnText();

  // Asked over the list, at the root: the list goes while the question is up.
  ask = true;
  host.ui.Frames(2, draw);
  EXPECT_TRUE(host.Shows("Another question"));
  EXPECT_FALSE(host.Showing());
  ASSERT_TRUE(host.ui.Click("Answer", draw));
  host.ui.Frame(draw);
  EXPECT_TRUE(host.Showing()) << "back until closed";
  EXPECT_TRUE(host.Shows("config.json")) << host.ui.DrawnText();

  ASSERT_TRUE(host.ui.Click("Close", draw));
  host.ui.Frames(3, draw);
  EXPECT_FALSE(host.Showing()) << "closed by the user, it stays closed";
}

// A project deep in its folders whose settings cannot be read: the line naming the file, and the
// dialog, stay inside the display, nothing cut, the line whole.
TEST(OpenProblemsDialogTest, ALineNamingADeepFileWrapsInsideTheDisplay) {
  OpenProblemsHost host;
  fs::path deep = host.dir.path();
  for (const char* folder : {"Motion capture",
                             "Studio sessions 2026",
                             "December shoot, second unit",
                             "Warehouse sequence, stunt team B",
                             "Winter studio sessions, second unit warehouse sequence"}) {
    deep /= folder;
  }
  testing::WriteFile(deep / "config.json", "{\"ui_config\": [");
  host.OpenProject(deep);
  host.ui.Frames(3, host.draw);
  ASSERT_TRUE(host.Showing());
  ASSERT_EQ(host.project->open_problems()->size(), 1u);
  const std::string& line = host.project->open_problems()->front();
  EXPECT_GT(ImGui::CalcTextSize(line.c_str()).x, 1280.0f) << "wider than the display: " << line;
  EXPECT_TRUE(host.Shows(line)) << host.ui.DrawnText();
  EXPECT_THAT(host.ui.CutTexts(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quorvel
