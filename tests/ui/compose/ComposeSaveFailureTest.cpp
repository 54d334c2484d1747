// The Outliner over a real compose session and a real project controller (its commands run on
// the test thread) when compositions cannot be written: a read-only project and a full disk.
// While the open composition's last change is not on disk the Outliner says so, with the message
// the log got, wrapped to its width; the line goes once a later save succeeds, and no file that
// was there before changes meanwhile. A composition file that cannot be read is never taken for
// a free name: "+" makes the next one and the damaged bytes stay. A composition whose file
// cannot be deleted stays, with the reason shown. And, with the controller's own thread running,
// nothing of a composition reaches another project that opened since it was sent.
#include "app/toolkit/Icons.h"
#include "app/toolkit/UiFrame.h"
#include "app/toolkit/UnsavedWork.h"
#include "compose/document/CompositionFile.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "core/AppConfig.h"
#include "core/FileUtil.h"
#include "core/SaveRetry.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/FileBytes.h"
#include "support/HeldTicks.h"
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

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::FileBytes;
using testing::UiHarness;

std::string IconText(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + text;
}

// The Outliner of a project whose compositions folder holds `files` (name and bytes) and whose
// last composition is `last` (none: empty).
struct OutlinerHost {
  OutlinerHost(const std::map<std::string, std::string>& files, const std::string& last) {
    for (const auto& [name, bytes] : files) testing::WriteFile(compositions / name, bytes);
    project = testing::MakeProjectController(folder, "/nonexistent-builtin", ticks.Clock());
    if (!last.empty()) {
      project->Post(ProjectSetLastCompositionCommand{last});
      Handle();
    }
    controller = std::make_unique<CompositionController>(project.get());
    session = std::make_shared<ComposeSession>(project.get(), controller.get());
    unsaved->Add(UnsavedComposition(session));
    window = std::make_unique<ComposeOutlinerWindow>(session, unsaved);
    ui.Frames(3, Drawer());
  }

  UiHarness::DrawFn Drawer() {
    return [this] {
      // As narrow as the default layout's Outliner.
      testing::PinWindow(*window, ImVec2(0.0f, 0.0f), ImVec2(300.0f, 500.0f));
      // Work given up for another project goes once it opened, before the windows.
      unsaved->Follow();
      window->Render(frame);
      // The question before leaving unsaved work, above the windows as in the application.
      unsaved->Render();
      // Nothing plays the documents the session sends.
      controller->DrainForTest();
    };
  }
  // What the project thread would do with the posted commands (while it does not run).
  void Handle() { project->DrainCommands(); }
  // Frames until `done`, while the project's own thread runs.
  bool FramesUntil(const std::function<bool()>& done) { return ui.FramesUntil(Drawer(), done); }

  // Add > Empty in the Outliner.
  void AddEmpty() { Add(kIconObjectGroup, "Empty"); }
  // Add > Point Light: a second change whose item no row shares its label with.
  void AddPointLight() { Add(kIconLightbulb, "Point Light"); }
  void Add(const Icon& icon, const char* item) {
    ASSERT_TRUE(ui.Click(IconText(kIconCirclePlus, "Add"), Drawer()));
    ui.Frame(Drawer());
    ASSERT_TRUE(ui.Click(IconText(icon, item), Drawer()));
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
  // The project's clock; released before the project goes, whose end joins its thread.
  testing::HeldTicks ticks;
  std::unique_ptr<CompositionController> controller;
  std::shared_ptr<ComposeSession> session;
  std::shared_ptr<UnsavedWork> unsaved = std::make_shared<UnsavedWork>();
  std::unique_ptr<ComposeOutlinerWindow> window;
  UiFrame frame = MakeUiFrame(nullptr);
};

// A composition with a sun, as its file holds it.
std::string CompositionFile(const std::string& id, const std::string& name) {
  CompositionDocument stage;
  stage.id = id;
  stage.name = name;
  stage.entities.resize(1);
  stage.entities[0].id = "e1";
  stage.entities[0].name = "Sun";
  stage.next_id = 2;
  return JsonDocumentText(CompositionToJson(stage));
}

// c1, "Stage".
std::string StageFile() { return CompositionFile("c1", "Stage"); }

// Frames of the harness's clock past the session's wait before it sends a failed save again.
constexpr int kRetryFrames = static_cast<int>(SaveRetry::kRetrySeconds * 60.0) + 5;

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

class ComposeSaveFailureTest : public ::testing::TestWithParam<SaveFailureCase> {};

TEST_P(ComposeSaveFailureTest, TheOutlinerShowsItUntilALaterSaveSucceeds) {
  const SaveFailureCase& c = GetParam();
  OutlinerHost host({{"c1.json", StageFile()}}, "c1");
  ASSERT_TRUE(host.session->document());
  const fs::path target = host.compositions / (c.change == Change::kEdit ? "c1.json" : "c2.json");
  const auto before = FileBytes(host.folder);

  // The change, and the project failing to write it (nor anything else).
  std::vector<testing::RefusedWrites> refused_before;
  std::optional<testing::RefusedWrites> refused;
  if (c.fault == Fault::kReadOnlyProject) {
    for (const auto& [file, bytes] : before) refused_before.emplace_back(file);
    refused.emplace(target);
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
  refused_before.clear();
  EXPECT_EQ(FileBytes(host.folder), before);
  const std::string id = c.change == Change::kEdit ? "c1" : "c2";
  ASSERT_EQ(host.session->document()->id, id) << "the change is still shown";

  // Writable again: the next change saves both, and the line goes.
  refused.reset();
  host.AddEmpty();
  host.Handle();
  host.ui.Frames(2, host.Drawer());
  EXPECT_FALSE(host.Shows("Error saving composition")) << host.ui.DrawnText();
  EXPECT_FALSE(host.session->save_failure());
  EXPECT_EQ(LoadComposition(target), *host.session->document());
}

// No further change: the session sends the failed save again about once a second, the
// failure is logged once however often it repeats, and the work reaches the disk as soon as
// it can be written.
TEST_P(ComposeSaveFailureTest, AFailedSaveReachesTheDiskOnceItCanWithoutAnotherChange) {
  const SaveFailureCase& c = GetParam();
  OutlinerHost host({{"c1.json", StageFile()}}, "c1");
  const fs::path target = host.compositions / (c.change == Change::kEdit ? "c1.json" : "c2.json");
  std::optional<testing::RefusedWrites> refused;
  if (c.fault == Fault::kReadOnlyProject) refused.emplace(target);
  const auto handle_under_fault = [&] {
    std::optional<testing::FileSizeLimit> full_disk;
    if (c.fault == Fault::kFullDisk) full_disk.emplace(16);
    host.Handle();
  };
  testing::LogCapture log;
  if (c.change == Change::kEdit) {
    host.AddEmpty();
  } else {
    host.NewComposition();
  }
  handle_under_fault();
  host.ui.Frames(kRetryFrames, host.Drawer());
  handle_under_fault();
  host.ui.Frames(2, host.Drawer());
  const std::string message = "Error saving composition: cannot write " + target.string();
  ASSERT_TRUE(host.Shows(message)) << host.ui.DrawnText();
  const std::string logged = log.Text();
  EXPECT_NE(logged.find("error|" + message), std::string::npos) << logged;
  EXPECT_EQ(logged.find("error|" + message), logged.rfind("error|" + message))
      << "the same failure again is logged again: " << logged;

  refused.reset();
  host.ui.Frames(kRetryFrames, host.Drawer());
  host.Handle();
  host.ui.Frames(2, host.Drawer());
  EXPECT_FALSE(host.Shows("Error saving composition")) << host.ui.DrawnText();
  EXPECT_FALSE(host.session->save_failure());
  EXPECT_EQ(LoadComposition(target), *host.session->document());
  EXPECT_NE(log.Text().find("Composition saved: " + target.string()), std::string::npos)
      << log.Text();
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

TEST(ComposeNewComposition, AFileThatAppearedSinceTheListingIsNotTakenForAFreeName) {
  OutlinerHost host({{"c1.json", StageFile()}}, "c1");
  // Put there by hand after the project listed its compositions.
  const std::string theirs = CompositionFile("c2", "Theirs");
  testing::WriteFile(host.compositions / "c2.json", theirs);
  host.NewComposition();
  host.Handle();
  host.ui.Frames(2, host.Drawer());
  ASSERT_TRUE(host.session->document());
  EXPECT_EQ(host.session->document()->id, "c3");
  EXPECT_EQ(host.session->document()->name, "Scene 3");
  EXPECT_EQ(testing::ReadFile(host.compositions / "c2.json"), theirs);
  EXPECT_EQ(LoadComposition(host.compositions / "c3.json"), *host.session->document());
  EXPECT_FALSE(host.Shows("Error saving composition")) << host.ui.DrawnText();
}

// ---------------------------------------------------------------------------------------------
// Leaving a composition whose last changes could not be saved

enum class Way { kList, kNewComposition };
enum class Reply { kKeepWorking, kDiscard };

struct LeaveCase {
  std::string label;
  Way way;
  Reply reply;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.label; }

class ComposeLeaveUnsavedTest : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(ComposeLeaveUnsavedTest, AsksNamingWhatWouldBeLost) {
  const LeaveCase& c = GetParam();
  OutlinerHost host({{"c1.json", StageFile()}, {"c2.json", CompositionFile("c2", "Other")}}, "c1");
  const fs::path stage = host.compositions / "c1.json";
  const auto before = FileBytes(host.compositions);
  testing::RefusedWrites refused(stage);
  host.AddEmpty();
  host.Handle();
  host.ui.Frames(30, host.Drawer());
  host.AddPointLight();
  host.Handle();
  host.ui.Frames(2, host.Drawer());
  ASSERT_TRUE(host.session->save_failure());
  const std::shared_ptr<const CompositionDocument> edited = host.session->document();
  ASSERT_EQ(edited->entities.size(), 3u);
  EXPECT_EQ(host.unsaved->Lost(std::nullopt),
            std::vector<std::string>{
                "The last 2 changes to Stage could not be saved; quitting loses them."});

  testing::LogCapture log;
  if (c.way == Way::kList) {
    // The list fills the row up to "+", whose label it shows none of.
    const testing::UiItem* plus = host.ui.FindItem(std::string(kIconCirclePlus.utf8) + "##new");
    ASSERT_NE(plus, nullptr);
    host.ui.ClickAt(ImVec2(plus->rect.Min.x - 60.0f, plus->rect.GetCenter().y), host.Drawer());
    host.ui.Frame(host.Drawer());
    ASSERT_TRUE(host.ui.Click("Other", host.Drawer()));
  } else {
    host.NewComposition();
  }
  // The popup takes clicks once it has been laid out.
  host.ui.Frames(3, host.Drawer());
  host.Handle();
  EXPECT_TRUE(host.Shows("The last 2 changes to Stage could not be saved.")) << host.ui.DrawnText();
  EXPECT_TRUE(host.Shows("Leaving this composition discards what could not be saved."))
      << host.ui.DrawnText();
  EXPECT_EQ(host.session->document(), edited) << "asking changes nothing";

  if (c.reply == Reply::kKeepWorking) {
    ASSERT_TRUE(host.ui.Click("Keep working", host.Drawer()));
    host.ui.Frame(host.Drawer());
    EXPECT_FALSE(host.unsaved->asking());
    EXPECT_EQ(host.session->document(), edited);
    EXPECT_TRUE(host.Shows("Error saving composition: cannot write " + stage.string()))
        << host.ui.DrawnText();
    // Writable again: the kept changes reach the disk without a further edit.
    refused.Lift();
    host.ui.Frames(kRetryFrames, host.Drawer());
    host.Handle();
    host.ui.Frames(2, host.Drawer());
    EXPECT_EQ(LoadComposition(stage), *edited);
    EXPECT_FALSE(host.session->save_failure());
    EXPECT_EQ(log.Text().find("discarded"), std::string::npos) << log.Text();
    return;
  }
  ASSERT_TRUE(host.ui.Click("Discard", host.Drawer()));
  host.Handle();
  host.ui.Frames(2, host.Drawer());
  refused.Lift();
  ASSERT_TRUE(host.session->document());
  EXPECT_EQ(host.session->document()->id, c.way == Way::kList ? "c2" : "c3");
  EXPECT_FALSE(host.Shows("Error saving composition")) << host.ui.DrawnText();
  EXPECT_NE(log.Text().find("[UnsavedWork] discarded: The last 2 changes to Stage could not be "
                            "saved."),
            std::string::npos)
      << log.Text();
  // The files that were there keep their bytes; a new composition has its own.
  auto after = FileBytes(host.compositions);
  if (c.way == Way::kNewComposition) {
    const fs::path made = host.compositions / "c3.json";
    EXPECT_EQ(LoadComposition(made), *host.session->document());
    after.erase(made.string());
  }
  EXPECT_EQ(after, before);

  // The project forgot that the given-up changes failed: Stage, opened and saved again, is not
  // said to end a failure.
  std::shared_ptr<const CompositionDocument> listed;
  for (const auto& document : host.project->compositions()->documents) {
    if (document->id == "c1") listed = document;
  }
  ASSERT_NE(listed, nullptr);
  host.session->Open(listed);
  host.ui.Frames(2, host.Drawer());
  host.AddEmpty();
  host.Handle();
  host.ui.Frames(2, host.Drawer());
  EXPECT_EQ(LoadComposition(stage).entities.size(), listed->entities.size() + 1);
  EXPECT_EQ(log.Text().find("(the earlier save failed)"), std::string::npos) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Ways,
    ComposeLeaveUnsavedTest,
    ::testing::Values(LeaveCase{"ListKeepWorking", Way::kList, Reply::kKeepWorking},
                      LeaveCase{"ListDiscard", Way::kList, Reply::kDiscard},
                      LeaveCase{
                          "NewCompositionKeepWorking", Way::kNewComposition, Reply::kKeepWorking},
                      LeaveCase{"NewCompositionDiscard", Way::kNewComposition, Reply::kDiscard}),
    testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// Deleting a composition whose file cannot be removed

// A file that cannot be removed, also for root: a folder holding an entry has its name.
void MakeUnremovable(const fs::path& file) {
  fs::remove(file);
  testing::WriteFile(file / "kept", "");
}

TEST(ComposeDeleteFailure, TheCompositionStaysListedAndOpenWithItsUnsavedChangesAndTheReason) {
  OutlinerHost host({{"c1.json", StageFile()}, {"c2.json", CompositionFile("c2", "Other")}}, "c1");
  const fs::path stage = host.compositions / "c1.json";
  // A change that reaches the disk, and one that does not.
  host.AddEmpty();
  host.Handle();
  host.ui.Frames(2, host.Drawer());
  testing::RefusedWrites refused(stage);
  host.AddPointLight();
  host.Handle();
  host.ui.Frames(2, host.Drawer());
  ASSERT_TRUE(host.session->save_failure());
  const std::shared_ptr<const CompositionDocument> edited = host.session->document();
  ASSERT_EQ(edited->entities.size(), 3u);
  const auto undo_steps = host.session->history().undo_steps().size();
  MakeUnremovable(stage);

  testing::LogCapture log;
  ASSERT_TRUE(host.ui.Click(kIconTrashCan.utf8, host.Drawer()));
  host.ui.Frames(2, host.Drawer());
  ASSERT_TRUE(host.ui.Click("Delete", host.Drawer()));
  host.Handle();
  host.ui.Frames(2, host.Drawer());

  const std::string message =
      "Error deleting composition \"" + stage.string() + "\": Directory not empty";
  EXPECT_TRUE(host.Shows(message)) << host.ui.DrawnText();
  EXPECT_EQ(log.Count("error|" + message), 1) << log.Text();
  EXPECT_TRUE(host.FitsItsWidth()) << "the error line is cut at the Outliner's edge";
  const auto files = host.project->compositions();
  std::set<std::string> listed;
  for (const auto& document : files->documents) listed.insert(document->id);
  EXPECT_EQ(listed, (std::set<std::string>{"c1", "c2"}));
  EXPECT_EQ(host.project->app_config()->ui_config.last_composition, "c1");
  // Open as it was: the same document, its history, and the change not on disk still told.
  EXPECT_EQ(host.session->document(), edited);
  EXPECT_EQ(host.session->history().undo_steps().size(), undo_steps);
  EXPECT_TRUE(host.Shows("Error saving composition: cannot write " + stage.string()))
      << host.ui.DrawnText();
  EXPECT_EQ(
      host.unsaved->Lost(std::nullopt),
      std::vector<std::string>{"The last change to Stage could not be saved; quitting loses it."});

  // Another composition opened: the line has done its work.
  fs::remove_all(stage);
  refused.Lift();
  for (const auto& document : host.project->compositions()->documents) {
    if (document->id == "c2") host.session->Open(document);
  }
  host.ui.Frames(2, host.Drawer());
  EXPECT_FALSE(host.Shows("Error deleting composition")) << host.ui.DrawnText();
}

// ---------------------------------------------------------------------------------------------
// Another project opening while the project's thread is busy

// The other project already holds a composition of the same id, c1, with other contents. The
// project's thread is held inside a tick from the moment the other project is asked for, as a
// long open keeps it busy, so that what the session sends meanwhile is handled after the open.
enum class Meanwhile {
  // c1's last save failed; the question before leaving is answered "Discard", and several
  // periods of the session's retry pass before the thread goes on.
  kDiscardedFailedSave,
  // An edit of c1 made after the open was asked for.
  kEdit,
};

struct ProjectSwitchCase {
  std::string label;
  Meanwhile meanwhile;
};

void PrintTo(const ProjectSwitchCase& c, std::ostream* os) { *os << c.label; }

class ComposeProjectSwitchTest : public ::testing::TestWithParam<ProjectSwitchCase> {};

TEST_P(ComposeProjectSwitchTest, NothingOfTheCompositionReachesTheOtherProject) {
  const ProjectSwitchCase& c = GetParam();
  OutlinerHost host({{"c1.json", StageFile()}}, "c1");
  const fs::path other = host.dir / "other";
  testing::WriteFile(other / "compositions" / "c1.json", CompositionFile("c1", "Theirs"));
  AppConfig other_config;
  other_config.ui_config.last_composition = "c1";
  testing::WriteFile(other / "config.json", JsonDocumentText(AppConfigToJson(other_config)));
  const auto other_before = FileBytes(other / "compositions");
  const fs::path stage = host.compositions / "c1.json";
  const std::string stage_before = testing::ReadFile(stage);
  host.project->Start();

  std::optional<testing::RefusedWrites> refused;
  if (c.meanwhile == Meanwhile::kDiscardedFailedSave) {
    refused.emplace(stage);
    host.AddEmpty();
    ASSERT_TRUE(host.FramesUntil([&] { return host.session->save_failure() != nullptr; }));
  }
  testing::LogCapture log;
  ASSERT_TRUE(host.ticks.Hold());
  // As the Project menu opens another project.
  host.unsaved->LeaveLater(
      UnsavedWork::Leaving::kProject, [&host, other]() -> UnsavedWork::Outcome {
        const std::uint64_t request = host.project->RequestOpen(ProjectOpenCommand{other.string()});
        return [&host, request] { return host.project->OpenOutcome(request); };
      });
  if (c.meanwhile == Meanwhile::kDiscardedFailedSave) {
    host.ui.Frames(3, host.Drawer());
    ASSERT_TRUE(host.Shows("Leaving this project discards what could not be saved."))
        << host.ui.DrawnText();
    ASSERT_TRUE(host.ui.Click("Discard", host.Drawer()));
    host.ui.Frames(3 * kRetryFrames, host.Drawer());
  } else {
    ASSERT_FALSE(host.unsaved->asking());
    host.AddEmpty();
  }
  host.ticks.Release();
  ASSERT_TRUE(host.FramesUntil([&] {
    const auto& open = host.session->document();
    return open && open->name == "Theirs";
  })) << "the other project's composition did not open";
  // Not the project's own: it acts whichever project is open, and tells when all came through.
  host.project->Post(ProjectSetUiThemeCommand{"after the open"});
  ASSERT_TRUE(
      host.FramesUntil([&] { return host.project->user_settings()->theme == "after the open"; }));
  host.ui.Frames(kRetryFrames, host.Drawer());
  host.project->Stop();

  EXPECT_EQ(FileBytes(other / "compositions"), other_before);
  EXPECT_EQ(host.session->document()->name, "Theirs");
  EXPECT_EQ(host.project->compositions()->documents.front()->name, "Theirs");
  EXPECT_EQ(testing::ReadFile(stage), stage_before);
  const std::string dropped = "warning|[ProjectController] command for " +
                              fs::absolute(host.folder).lexically_normal().string() +
                              " dropped: " + fs::absolute(other).lexically_normal().string() +
                              " is open now";
  if (c.meanwhile == Meanwhile::kDiscardedFailedSave) {
    // Nothing of the discarded work was sent after the answer.
    EXPECT_EQ(log.Text().find("[ProjectController] command for "), std::string::npos) << log.Text();
  } else {
    EXPECT_EQ(log.Count(dropped), 1) << log.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile,
    ComposeProjectSwitchTest,
    ::testing::Values(ProjectSwitchCase{"DiscardedFailedSave", Meanwhile::kDiscardedFailedSave},
                      ProjectSwitchCase{"EditAfterTheOpenWasAskedFor", Meanwhile::kEdit}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
