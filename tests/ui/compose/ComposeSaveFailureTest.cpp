// The Outliner over a real compose session and a real project controller (its commands run on
// the test thread) when compositions cannot be written: a read-only project and a full disk.
// While the open composition's last change is not on disk the Outliner says so, with the message
// the log got, wrapped to its width; the line goes once a later save succeeds, and no file that
// was there before changes meanwhile. A composition file that cannot be read is never taken for
// a free name: "+" makes the next one and the damaged bytes stay.
#include "app/toolkit/Icons.h"
#include "app/toolkit/UiFrame.h"
#include "compose/document/CompositionFile.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "core/FileUtil.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "support/WriteFault.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/compose/ComposeOutlinerWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::UiHarness;

std::string IconText(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + text;
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> FileBytes(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().string()] = testing::ReadFile(entry.path());
  }
  return files;
}

// The Outliner of a project whose compositions folder holds `files` (name and bytes) and whose
// last composition is `last` (none: empty).
struct OutlinerHost {
  OutlinerHost(const std::map<std::string, std::string>& files, const std::string& last) {
    for (const auto& [name, bytes] : files) testing::WriteFile(compositions / name, bytes);
    project = testing::MakeProjectController(folder);
    if (!last.empty()) {
      project->Post(ProjectSetLastCompositionCommand{last});
      Handle();
    }
    controller = std::make_unique<CompositionController>(project.get());
    session = std::make_shared<ComposeSession>(project.get(), controller.get());
    window = std::make_unique<ComposeOutlinerWindow>(session);
    ui.Frames(3, Drawer());
  }

  UiHarness::DrawFn Drawer() {
    return [this] {
      // As narrow as the default layout's Outliner.
      testing::PinWindow(*window, ImVec2(0.0f, 0.0f), ImVec2(300.0f, 500.0f));
      window->Render(frame);
      // Nothing plays the documents the session sends.
      controller->DrainForTest();
    };
  }
  // What the project thread would do with the posted commands.
  void Handle() { project->DrainCommands(); }

  // Add > Empty in the Outliner.
  void AddEmpty() {
    ASSERT_TRUE(ui.Click(IconText(kIconCirclePlus, "Add"), Drawer()));
    ui.Frame(Drawer());
    ASSERT_TRUE(ui.Click(IconText(kIconObjectGroup, "Empty"), Drawer()));
  }
  // The "+" beside the compositions.
  void NewComposition() { ASSERT_TRUE(ui.Click(kIconCirclePlus.utf8, Drawer())); }

  bool Shows(const std::string& text) const {
    return ui.DrawnText().find(text) != std::string::npos;
  }
  // Whether everything the Outliner drew stays within its width: a line that does not wrap
  // reaches past its right edge.
  bool FitsItsWidth() const {
    const ImGuiWindow* drawn = ImGui::FindWindowByName(("###" + window->Id()).c_str());
    return drawn != nullptr && drawn->DC.CursorMaxPos.x <= drawn->ContentRegionRect.Max.x + 1.0f;
  }

  UiHarness ui;
  testing::TempDir dir;
  fs::path folder = dir / "project";
  fs::path compositions = folder / "compositions";
  std::unique_ptr<ProjectController> project;
  std::unique_ptr<CompositionController> controller;
  std::shared_ptr<ComposeSession> session;
  std::unique_ptr<ComposeOutlinerWindow> window;
  UiFrame frame = MakeUiFrame(nullptr);
};

// c1, "Stage", with a sun, as the composition file holds it.
std::string StageFile() {
  CompositionDocument stage;
  stage.id = "c1";
  stage.name = "Stage";
  stage.entities.resize(1);
  stage.entities[0].id = "e1";
  stage.entities[0].name = "Sun";
  stage.next_id = 2;
  return JsonDocumentText(CompositionToJson(stage));
}

// ---------------------------------------------------------------------------------------------
// Saves that fail

enum class Fault { kReadOnlyProject, kFullDisk };
enum class Change { kEdit, kNewComposition };

struct SaveFailureCase {
  std::string label;
  Fault fault;
  Change change;
};

void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.label; }

// Makes every atomic write of `file` fail, as a read-only folder would (root writes whatever
// the permissions): the file prepared beside it cannot be made, a folder has its name.
void RefuseWrites(const fs::path& file) { fs::create_directories(file.string() + ".tmp"); }
void AllowWrites(const fs::path& file) { fs::remove_all(file.string() + ".tmp"); }

class ComposeSaveFailureTest : public ::testing::TestWithParam<SaveFailureCase> {};

TEST_P(ComposeSaveFailureTest, TheOutlinerShowsItUntilALaterSaveSucceeds) {
  const SaveFailureCase& c = GetParam();
  OutlinerHost host({{"c1.json", StageFile()}}, "c1");
  ASSERT_TRUE(host.session->document());
  const fs::path target = host.compositions / (c.change == Change::kEdit ? "c1.json" : "c2.json");
  const auto before = FileBytes(host.folder);

  // The change, and the project failing to write it (nor anything else).
  if (c.fault == Fault::kReadOnlyProject) {
    for (const auto& [file, bytes] : before) RefuseWrites(file);
    RefuseWrites(target);
  }
  testing::LogCapture log;
  if (c.change == Change::kEdit) {
    host.AddEmpty();
  } else {
    host.NewComposition();
  }
  {
    std::optional<testing::FileSizeLimit> full_disk;
    if (c.fault == Fault::kFullDisk) full_disk.emplace(16);
    host.Handle();
  }
  host.ui.Frames(3, host.Drawer());

  const std::string message = "Error saving composition: cannot write " + target.string();
  EXPECT_TRUE(host.Shows(message)) << host.ui.DrawnText();
  EXPECT_NE(log.Text().find("error|" + message), std::string::npos) << log.Text();
  EXPECT_TRUE(host.FitsItsWidth()) << "the error line is cut at the Outliner's edge";
  if (c.fault == Fault::kReadOnlyProject) {
    for (const auto& [file, bytes] : before) AllowWrites(file);
  }
  EXPECT_EQ(FileBytes(host.folder), before);
  const std::string id = c.change == Change::kEdit ? "c1" : "c2";
  ASSERT_EQ(host.session->document()->id, id) << "the change is still shown";

  // Writable again: the next change saves both, and the line goes.
  AllowWrites(target);
  host.AddEmpty();
  host.Handle();
  host.ui.Frames(2, host.Drawer());
  EXPECT_FALSE(host.Shows("Error saving composition")) << host.ui.DrawnText();
  EXPECT_FALSE(host.session->save_failure());
  EXPECT_EQ(LoadComposition(target), *host.session->document());
}

INSTANTIATE_TEST_SUITE_P(
    Writes,
    ComposeSaveFailureTest,
    ::testing::Values(
        SaveFailureCase{"EditInAReadOnlyProject", Fault::kReadOnlyProject, Change::kEdit},
        SaveFailureCase{"EditOnAFullDisk", Fault::kFullDisk, Change::kEdit},
        SaveFailureCase{
            "NewCompositionInAReadOnlyProject", Fault::kReadOnlyProject, Change::kNewComposition},
        SaveFailureCase{"NewCompositionOnAFullDisk", Fault::kFullDisk, Change::kNewComposition}),
    testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// A damaged composition file

struct DamagedCase {
  std::string label;
  std::string bytes;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.label; }

class ComposeDamagedFileTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(ComposeDamagedFileTest, ANewCompositionLeavesItAsItIs) {
  const std::string damaged = GetParam().bytes;
  OutlinerHost host({{"c1.json", damaged}}, "");
  EXPECT_TRUE(host.Shows("c1.json: ")) << host.ui.DrawnText();
  EXPECT_TRUE(host.FitsItsWidth()) << "the load failure is cut at the Outliner's edge";

  host.NewComposition();
  host.Handle();
  host.ui.Frames(2, host.Drawer());
  ASSERT_TRUE(host.session->document());
  EXPECT_EQ(host.session->document()->id, "c2");
  EXPECT_EQ(host.session->document()->name, "Scene 2");
  EXPECT_EQ(testing::ReadFile(host.compositions / "c1.json"), damaged);
  EXPECT_EQ(LoadComposition(host.compositions / "c2.json"), *host.session->document());
  EXPECT_FALSE(host.Shows("Error saving composition")) << host.ui.DrawnText();
}

INSTANTIATE_TEST_SUITE_P(Files,
                         ComposeDamagedFileTest,
                         ::testing::Values(DamagedCase{"Truncated", StageFile().substr(0, 40)},
                                           DamagedCase{"NotJson", "the stage, as I remember it"}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
