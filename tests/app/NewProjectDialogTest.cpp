// The new project dialog in the windowless harness over a real project controller on a
// temporary project: the name and place rules, what one opening keeps from the last, the
// "Start with" choices against the open project, what Create and Cancel post, and long
// locations kept whole.
#include "app/NewProjectDialog.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/UnsavedWork.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/ProjectControllerTesting.h"
#include "support/StandInZenity.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "support/UnansweredFolder.h"
#include "support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::UiHarness;

constexpr const char* kNameRule = "A name cannot hold < > : \" / \\ | ? * or end in a dot.";
constexpr const char* kPlaceRule = "Choose where it goes.";
constexpr const char* kTakenRule = "A folder of that name is there already.";

// ---- The rules -----------------------------------------------------------------------------

// What is laid out under the test's location before the check looks.
enum class Ground { kNothing, kEmptyFolder, kFolderWithFile, kEmptyFile, kFileWithBytes };

struct CheckCase {
  const char* label;
  std::string name;
  // Relative to the test's folder unless it is absolute or `relative_location` is set.
  const char* location = "";
  bool relative_location = false;
  Ground ground = Ground::kNothing;
  // The location is a regular file, so looking under it fails.
  bool location_is_file = false;
  const char* error = nullptr;  // null: none
  bool has_path = true;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

const CheckCase kCheckCases[] = {
    {"EmptyName", "", "", false, Ground::kNothing, false, "Name the project.", false},
    {"Dot", ".", "", false, Ground::kNothing, false, kNameRule, false},
    {"DotDot", "..", "", false, Ground::kNothing, false, kNameRule, false},
    {"TrailingDot", "take.", "", false, Ground::kNothing, false, kNameRule, false},
    {"TrailingSpace", "take ", "", false, Ground::kNothing, false, kNameRule, false},
    {"LessThan", "a<b", "", false, Ground::kNothing, false, kNameRule, false},
    {"GreaterThan", "a>b", "", false, Ground::kNothing, false, kNameRule, false},
    {"Colon", "a:b", "", false, Ground::kNothing, false, kNameRule, false},
    {"DoubleQuote", "a\"b", "", false, Ground::kNothing, false, kNameRule, false},
    {"Slash", "a/b", "", false, Ground::kNothing, false, kNameRule, false},
    {"Backslash", "a\\b", "", false, Ground::kNothing, false, kNameRule, false},
    {"Bar", "a|b", "", false, Ground::kNothing, false, kNameRule, false},
    {"Question", "a?b", "", false, Ground::kNothing, false, kNameRule, false},
    {"Asterisk", "a*b", "", false, Ground::kNothing, false, kNameRule, false},
    // The name rule is checked before the place: a bad name in a bad place names the name.
    {"BadNameBeforeBadPlace", "a*b", "here", true, Ground::kNothing, false, kNameRule, false},
    {"DotInside", "shoot.v2", "", false, Ground::kNothing, false, nullptr, true},
    {"ReservedDeviceName", "CON", "", false, Ground::kNothing, false, nullptr, true},
    {"Unicode", "\xe8\x88\x9e\xe8\xb8\x8a", "", false, Ground::kNothing, false, nullptr, true},
    {"EmptyLocation", "shoot", "", true, Ground::kNothing, false, kPlaceRule, false},
    {"RelativeLocation", "shoot", "projects", true, Ground::kNothing, false, kPlaceRule, false},
    {"EmptyFolderThere", "shoot", "", false, Ground::kEmptyFolder, false, nullptr, true},
    {"FolderWithFileThere", "shoot", "", false, Ground::kFolderWithFile, false, kTakenRule, true},
    {"EmptyFileThere", "shoot", "", false, Ground::kEmptyFile, false, nullptr, true},
    {"FileWithBytesThere", "shoot", "", false, Ground::kFileWithBytes, false, kTakenRule, true},
    {"LocationIsAFile", "shoot", "", false, Ground::kNothing, true, nullptr, true},
};

class NewProjectCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(NewProjectCheckTest, FirstFailingRuleWins) {
  const CheckCase& c = GetParam();
  testing::TempDir dir;
  std::string location;
  if (c.relative_location) {
    location = c.location;
  } else {
    location = (dir.path() / c.location).string();
    if (c.location_is_file) {
      location = (dir.path() / "plain.txt").string();
      testing::WriteFile(location, "not a folder");
    }
  }
  const fs::path target = fs::path(location) / c.name;
  switch (c.ground) {
    case Ground::kNothing:
      break;
    case Ground::kEmptyFolder:
      fs::create_directories(target);
      break;
    case Ground::kFolderWithFile:
      fs::create_directories(target);
      testing::WriteFile(target / "config.json", "{}");
      break;
    case Ground::kEmptyFile:
      testing::WriteFile(target, "");
      break;
    case Ground::kFileWithBytes:
      testing::WriteFile(target, "x");
      break;
  }

  const NewProjectCheck check = NewProjectDialog::Check(c.name, location);

  if (c.error == nullptr) {
    EXPECT_FALSE(check.error.has_value()) << *check.error;
  } else {
    ASSERT_TRUE(check.error.has_value());
    EXPECT_EQ(*check.error, c.error);
  }
  EXPECT_EQ(check.path, c.has_path ? target.string() : std::string());
}

INSTANTIATE_TEST_SUITE_P(Rules,
                         NewProjectCheckTest,
                         ::testing::ValuesIn(kCheckCases),
                         testing::CaseLabel());

// ---- The dialog ----------------------------------------------------------------------------

CameraData Camera(const std::string& id, double fx) {
  CameraData camera;
  camera.id_path = id;
  camera.intrinsics.K = (cv::Mat_<double>(3, 3) << fx, 0, 320, 0, fx, 240, 0, 0, 1);
  return camera;
}

std::shared_ptr<const ActorProfile> Profile(const std::string& id) {
  auto profile = std::make_shared<ActorProfile>();
  profile->id = id;
  profile->name = id;
  return profile;
}

// The dialog over a project (by default "studio") in a temporary folder, opened through its
// request, with the question about unsaved work drawn after it as the application draws it.
class DialogHost {
 public:
  explicit DialogHost(const std::string& project_folder = "studio",
                      NewProjectDialog::TargetLook target_look = NewProjectTargetTaken,
                      FolderLook folder_look = LookAtProjectFolder,
                      std::chrono::milliseconds wait = ProjectController::kFolderAnswerWait)
      : project(testing::MakeProjectController(dir.path() / project_folder)),
        dialog(project.get(), std::move(target_look), std::move(folder_look), wait) {
    unsaved.Add({[this](bool) { return unsaved_sentence; },
                 {UnsavedWork::Leaving::kProject},
                 [this] { ++discarded; }});
    dialog.SetUnsavedWork(&unsaved);
  }

  void Draw() {
    unsaved.Follow();
    dialog.Render();
    unsaved.Render();
  }
  std::function<void()> draw = [this] { Draw(); };

  void Open() {
    dialog.RequestOpen();
    ui.Frames(2, draw);
  }
  bool IsOpen() const { return ui.FindItem("Create") != nullptr; }
  // Selects the whole field and types `text` over it, and waits for the look at the folder it
  // names.
  void Replace(std::string_view label, const std::string& text) {
    ASSERT_TRUE(ui.Click(label, draw));
    ui.PressKey(ImGuiKey_A, draw, ImGuiMod_Ctrl);
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    ui.Frame(draw);
    Settle();
  }
  // Frames until what is at the folder the fields name has answered its look, then one frame
  // that draws the answer (it may have come after the last frame was drawn).
  void Settle() {
    ASSERT_TRUE(testing::WaitFor([&] {
      ui.Frame(draw);
      return !dialog.Validate().looking;
    }));
    ui.Frame(draw);
  }
  void ScrollDown() {
    ASSERT_TRUE(ui.Hover("##name", draw));
    ImGui::GetIO().AddMouseWheelEvent(0.0f, -100.0f);
    ui.Frames(2, draw);
  }
  // What the controller thread does with a command taken out of the ring.
  void Handle(const ProjectCreateCommand& create) {
    ProjectCommand command = create;
    project->HandleCommand(command);
  }
  std::vector<ProjectCreateCommand> Created() {
    std::vector<ProjectCreateCommand> created;
    for (ProjectCommand& command : project->DrainForTest()) {
      if (auto* create = std::get_if<ProjectCreateCommand>(&command)) {
        created.push_back(*create);
      } else {
        ADD_FAILURE() << "the dialog posted another command (index " << command.index() << ")";
      }
    }
    return created;
  }

  testing::TempDir dir;
  // The dialog first offers the home folder: the test's own.
  testing::ScopedEnv home{"HOME", dir.path().string()};
  std::unique_ptr<ProjectController> project;
  NewProjectDialog dialog;
  // What the open project could not save, while not empty: leaving it asks first; how often
  // "Discard" gave it up.
  std::string unsaved_sentence;
  int discarded = 0;
  UnsavedWork unsaved;
  UiHarness ui;
};

// The default project lives in the per-user data folder, no place to browse for projects: the
// first opening offers the user's home folder.
TEST(NewProjectDialogTest, FirstOpeningStartsInTheHomeFolderAndLaterOnesKeepTheLocation) {
  DialogHost host;
  const fs::path home = host.dir.path() / "home";
  testing::ScopedEnv home_env("HOME", home.string());
  host.Open();
  ASSERT_TRUE(host.IsOpen());
  EXPECT_EQ(host.dialog.Validate().error.value_or(""), "Name the project.");
  host.Replace("##name", "Dance");
  EXPECT_EQ(host.dialog.Validate().path, (home / "Dance").string());

  const fs::path elsewhere = host.dir.path() / "elsewhere";
  host.Replace("##location", elsewhere.string());
  ASSERT_TRUE(host.ui.Click("Cancel", host.draw));
  host.ui.Frame(host.draw);
  EXPECT_FALSE(host.IsOpen());

  host.Open();
  ASSERT_TRUE(host.IsOpen());
  const NewProjectCheck check = host.dialog.Validate();
  EXPECT_EQ(check.error.value_or(""), "Name the project.") << "the name is emptied";
  host.Replace("##name", "Second");
  EXPECT_EQ(host.dialog.Validate().path, (elsewhere / "Second").string())
      << "the typed location is kept";
  EXPECT_TRUE(host.Created().empty());
}

TEST(NewProjectDialogTest, WithoutAUsableHomeTheLocationIsBesideTheOpenProject) {
  for (const std::optional<std::string>& home : {std::optional<std::string>(),
                                                 std::optional<std::string>(""),
                                                 std::optional<std::string>("rel")}) {
    testing::ScopedEnv home_env("HOME", home);
    EXPECT_EQ(DefaultProjectLocation("/p/studio"), "/p") << home.value_or("(unset)");
  }
  testing::ScopedEnv home_env("HOME", "/home/ann");
  EXPECT_EQ(DefaultProjectLocation("/p/studio"), "/home/ann");
  EXPECT_EQ(DefaultProjectLocation(""), "/home/ann") << "also with no project open";
}

TEST(NewProjectDialogTest, TypedNameShowsTheFolderInTheSameFrame) {
  DialogHost host;
  host.Open();
  ASSERT_TRUE(host.ui.Click("##name", host.draw));
  ImGui::GetIO().AddInputCharactersUTF8("Dance");
  host.ui.Frame(host.draw);
  const std::string target = (host.dir.path() / "Dance").string();
  EXPECT_NE(host.ui.DrawnText().find(target), std::string::npos) << host.ui.DrawnText();
  host.Settle();
  EXPECT_NE(host.ui.DrawnText().find(target), std::string::npos) << host.ui.DrawnText();
  EXPECT_FALSE(host.ui.IsDisabled("Create"));
}

TEST(NewProjectDialogTest, TakenFolderShowsWhyAndCreateStaysDisabled) {
  DialogHost host;
  testing::WriteFile(host.dir.path() / "Dance" / "notes.txt", "kept");
  host.Open();
  EXPECT_TRUE(host.ui.IsDisabled("Create")) << "an empty name only disables Create";
  EXPECT_EQ(host.ui.DrawnText().find(kTakenRule), std::string::npos);
  EXPECT_EQ(host.ui.DrawnText().find("Name the project."), std::string::npos);

  host.Replace("##name", "Dance");
  EXPECT_TRUE(host.ui.IsDisabled("Create"));
  EXPECT_NE(host.ui.DrawnText().find(kTakenRule), std::string::npos) << host.ui.DrawnText();
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  host.ui.Frame(host.draw);
  EXPECT_TRUE(host.Created().empty());
}

TEST(NewProjectDialogTest, CreatePostsOneCommandAndClosesOnceTheProjectIsOpen) {
  DialogHost host;
  host.Open();
  host.Replace("##name", "Dance");
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  host.ui.Frame(host.draw);
  EXPECT_TRUE(host.IsOpen()) << "waits for the project";
  EXPECT_TRUE(host.ui.IsDisabled("Create")) << "one Create at a time";
  std::vector<ProjectCreateCommand> created = host.Created();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].path, (host.dir.path() / "Dance").string());
  // What the controller thread does with it.
  host.Handle(created[0]);
  host.ui.Frame(host.draw);
  EXPECT_FALSE(host.IsOpen());
  // Later frames post nothing more.
  host.ui.Frames(3, host.draw);
  EXPECT_TRUE(host.Created().empty());
}

// The project thread publishes the new project within the frame of Create, and something opens
// a question at the root in that frame, as the new project's open problems do (which closes the
// dialog): the dialog, whose creation went through, does not come back over that question.
TEST(NewProjectDialogTest, ACreationOpenWithinTheFrameOfCreateLeavesWhatCameUpThen) {
  DialogHost host;
  host.Open();
  host.Replace("##name", "Dance");
  const fs::path target = host.dir.path() / "Dance";
  bool asked = false;
  const std::function<void()> draw = [&] {
    host.unsaved.Follow();
    host.dialog.Render();
    if (!asked && host.project->open_under_way() != nullptr) {
      for (const ProjectCreateCommand& create : host.Created()) host.Handle(create);
      ImGui::OpenPopup("###question");
      asked = true;
    }
    if (ImGui::BeginPopupModal("Question###question", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextUnformatted("Asked as the project opened");
      ImGui::EndPopup();
    }
    host.unsaved.Render();
  };
  ASSERT_TRUE(host.ui.Click("Create", draw));
  ASSERT_TRUE(asked);
  ASSERT_EQ(host.project->ProjectPath(), target);
  host.ui.Frames(3, draw);
  EXPECT_FALSE(host.IsOpen());
  EXPECT_THAT(host.ui.DrawnText(), HasSubstr("Asked as the project opened"));
  EXPECT_TRUE(host.Created().empty());
}

// While its own creation makes the folder (its files appear one by one), the dialog looks at the
// location again as usual: that folder is not one that was there already.
TEST(NewProjectDialogTest, ItsOwnCreationIsNotAFolderThatIsThereAlready) {
  DialogHost host;
  host.Open();
  host.Replace("##name", "Dance");
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  host.ui.Frame(host.draw);
  ASSERT_EQ(host.Created().size(), 1u);
  testing::WriteFile(host.dir.path() / "Dance" / "config.json", "{}");
  // Past the time after which an answered look is taken again.
  const auto again = std::chrono::steady_clock::now() + NewProjectDialog::kLookAgainAfter +
                     std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < again) {
    host.ui.Frame(host.draw);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  host.Settle();
  ASSERT_TRUE(host.IsOpen()) << "still waiting for the project";
  EXPECT_THAT(host.ui.DrawnText(), Not(HasSubstr(kTakenRule)));
  EXPECT_THAT(host.ui.DrawnText(), HasSubstr((host.dir.path() / "Dance").string()));
  EXPECT_TRUE(host.ui.IsDisabled("Create")) << "one Create at a time";
}

// A place where the folder cannot be made (below a regular file, which stops root too): the
// dialog stays open with the project's reason and the folder, and the open project stays.
TEST(NewProjectDialogTest, AFolderThatCannotBeMadeKeepsTheDialogOpenWithTheReason) {
  DialogHost host;
  const fs::path place = host.dir.path() / "notes.txt";
  testing::WriteFile(place, "a file, not a folder");
  const fs::path open = host.project->ProjectPath();
  host.Open();
  host.Replace("##location", place.string());
  host.Replace("##name", "Dance");
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  host.ui.Frame(host.draw);
  std::vector<ProjectCreateCommand> created = host.Created();
  ASSERT_EQ(created.size(), 1u);
  host.Handle(created[0]);
  host.ui.Frames(2, host.draw);

  ASSERT_TRUE(host.IsOpen());
  const std::string error = "Cannot open project " + (place / "Dance").string() + ": " +
                            std::make_error_code(std::errc::not_a_directory).message();
  EXPECT_THAT(host.ui.DrawnText(), HasSubstr(error));
  EXPECT_FALSE(host.ui.IsDisabled("Create")) << "it may be tried again";
  EXPECT_EQ(host.project->ProjectPath(), open);
  EXPECT_EQ(testing::ReadFile(place), "a file, not a folder");

  // Another place: its own folder shows, not the old error.
  host.Replace("##location", host.dir.path().string());
  ASSERT_TRUE(host.IsOpen());
  EXPECT_THAT(host.ui.DrawnText(), HasSubstr((host.dir.path() / "Dance").string()));
  EXPECT_THAT(host.ui.DrawnText(), Not(HasSubstr(error)));
  EXPECT_FALSE(host.ui.IsDisabled("Create"));
}

// A creation that fails in another way than by the refusal of its folder (here the folder
// changed before the controller came to it, and adopting its rig throws): the project refuses
// it with the reason, and the dialog shows that refusal, the old project open.
TEST(NewProjectDialogTest, ACreationThatThrowsEndsTheWaitWithItsReason) {
  DialogHost host;
  const fs::path open = host.project->ProjectPath();
  host.Open();
  host.Replace("##name", "Dance");
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  host.ui.Frame(host.draw);
  ASSERT_TRUE(host.IsOpen());
  const fs::path target = host.dir.path() / "Dance";
  testing::WriteFile(target / "rigs" / "hero.fbx", "a rig");
  testing::WriteFile(target / "characters", "a file where the characters go");

  host.project->Start();
  ASSERT_TRUE(testing::WaitFor([&] { return host.project->open_answer() != nullptr; }));
  host.project->Stop();
  host.ui.Frames(2, host.draw);
  const std::string failure = host.project->open_answer()->failure;
  EXPECT_THAT(failure, ::testing::StartsWith("Cannot open project " + target.string() + ": "));
  EXPECT_THAT(host.ui.DrawnText(), HasSubstr(failure));
  EXPECT_TRUE(host.IsOpen());
  EXPECT_EQ(host.project->ProjectPath(), open);
}

// Other failures of the controller while the creation waits (an error of another command, the
// refusal of another folder) are not the creation's: the dialog waits on, and closes once its
// project is open.
TEST(NewProjectDialogTest, OnlyItsOwnCreationsFailureEndsTheWait) {
  DialogHost host;
  host.Open();
  host.Replace("##name", "Dance");
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  host.ui.Frame(host.draw);
  std::vector<ProjectCreateCommand> created = host.Created();
  ASSERT_EQ(created.size(), 1u);

  host.project->ReportError("a take could not be listed");
  host.project->OpenProject(host.dir.path() / "gone", /*must_exist=*/true);
  ASSERT_NE(host.project->command_failure(CommandArea::kProjects), nullptr);
  host.ui.Frames(2, host.draw);
  EXPECT_TRUE(host.IsOpen());
  EXPECT_TRUE(host.ui.IsDisabled("Create")) << "still waiting for the project";
  EXPECT_THAT(host.ui.DrawnText(), Not(HasSubstr("Cannot open project")));
  EXPECT_THAT(host.ui.DrawnText(), Not(HasSubstr("a take could not be listed")));

  host.Handle(created[0]);
  host.ui.Frame(host.draw);
  EXPECT_FALSE(host.IsOpen());
  EXPECT_EQ(host.project->ProjectPath(), host.dir.path() / "Dance");
}

// With work of the open project that could not be saved, Create asks first, with the name and
// place typed: "Discard" creates exactly that project, and the work goes once it is open; a
// creation refused keeps the work, and the next Create asks again; "Keep working" comes back to
// the dialog as it was, and its Create asks again.
struct QuestionCase {
  const char* label;
  const char* answer;
  bool creates;
  // The place cannot hold the project: the controller refuses it.
  bool refused = false;
};

void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.label; }

class NewProjectQuestionTest : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(NewProjectQuestionTest, CreateAsksWithWhatWasTyped) {
  const QuestionCase& c = GetParam();
  DialogHost host;
  const std::string sentence = "The last 2 changes to Scene 1 could not be saved.";
  host.unsaved_sentence = sentence;
  fs::path location = host.dir.path() / "shoots";
  // An empty file where the project goes: the check lets it through, making the folder fails.
  if (c.refused) testing::WriteFile(location / "Dance", "");
  const fs::path target = location / "Dance";
  host.Open();
  host.Replace("##location", location.string());
  host.Replace("##name", "Dance");
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  host.ui.Frame(host.draw);
  EXPECT_THAT(host.ui.DrawnText(), HasSubstr(sentence));
  EXPECT_THAT(host.ui.DrawnText(),
              HasSubstr("Leaving this project discards what could not be saved."));
  EXPECT_FALSE(host.IsOpen()) << "the dialog steps aside for the question";
  EXPECT_TRUE(host.Created().empty()) << "asking creates nothing";

  testing::LogCapture log;
  ASSERT_TRUE(host.ui.Click(c.answer, host.draw));
  host.ui.Frames(2, host.draw);
  ASSERT_TRUE(host.IsOpen()) << "back, or waiting for the project";
  EXPECT_EQ(host.dialog.Validate().path, target.string()) << "the name and place typed";
  std::vector<ProjectCreateCommand> created = host.Created();
  EXPECT_EQ(log.Text().find("[UnsavedWork] discarded: "), std::string::npos)
      << "nothing goes before the project is open\n"
      << log.Text();
  EXPECT_EQ(host.discarded, 0);
  if (!c.creates) {
    EXPECT_TRUE(created.empty());
    EXPECT_FALSE(host.ui.IsDisabled("Create"));
    ASSERT_TRUE(host.ui.Click("Create", host.draw));
    host.ui.Frame(host.draw);
    EXPECT_THAT(host.ui.DrawnText(), HasSubstr(sentence)) << "asked again";
    EXPECT_TRUE(host.Created().empty());
    return;
  }
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].path, target.string());
  EXPECT_TRUE(host.ui.IsDisabled("Create")) << "waits for the project";
  const fs::path open = host.project->ProjectPath();
  host.Handle(created[0]);
  host.ui.Frame(host.draw);
  if (!c.refused) {
    EXPECT_FALSE(host.IsOpen());
    EXPECT_EQ(host.project->ProjectPath(), target);
    EXPECT_EQ(log.Count("warning|[UnsavedWork] discarded: " + sentence), 1) << log.Text();
    EXPECT_EQ(host.discarded, 1);
    return;
  }
  // Refused: the work stays, said kept; the dialog shows why, and its next Create asks again.
  host.ui.Frame(host.draw);
  EXPECT_EQ(host.project->ProjectPath(), open);
  EXPECT_EQ(host.discarded, 0);
  EXPECT_EQ(log.Text().find("[UnsavedWork] discarded: "), std::string::npos) << log.Text();
  EXPECT_EQ(log.Count("info|[UnsavedWork] kept: " + sentence), 1) << log.Text();
  ASSERT_TRUE(host.IsOpen());
  EXPECT_THAT(host.ui.DrawnText(), HasSubstr("Cannot open project " + target.string()));
  EXPECT_EQ(host.unsaved.Lost(std::nullopt).size(), 1u) << "quitting still asks";
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  host.ui.Frame(host.draw);
  EXPECT_THAT(host.ui.DrawnText(), HasSubstr(sentence)) << "asked again";
  EXPECT_TRUE(host.Created().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers,
                         NewProjectQuestionTest,
                         ::testing::Values(QuestionCase{"Discard", "Discard", true},
                                           QuestionCase{
                                               "DiscardThenRefused", "Discard", true, true},
                                           QuestionCase{"KeepWorking", "Keep working", false}),
                         testing::CaseLabel());

// The open project's cameras and actors against the choices the user makes.
struct StartWithCase {
  const char* label;
  std::vector<double> camera_fx;  // one camera per entry; 0 is not calibrated
  int actors = 0;
  bool untick_cameras = false;
  bool untick_actors = false;
  const char* cameras_label;
  const char* actors_label;
  bool cameras_enabled;
  bool actors_enabled;
  bool copy_cameras;
  bool copy_actors;
};

void PrintTo(const StartWithCase& c, std::ostream* os) { *os << c.label; }

const StartWithCase kStartWithCases[] = {
    {"EmptyProject",
     {},
     0,
     false,
     false,
     "0 cameras, 0 calibrated",
     "0 actors",
     false,
     false,
     false,
     false},
    {"CamerasAndActors",
     {800.0, 0.0, 650.0},
     2,
     false,
     false,
     "3 cameras, 2 calibrated",
     "2 actors",
     true,
     true,
     true,
     true},
    {"CamerasUnticked",
     {800.0},
     1,
     true,
     false,
     "1 cameras, 1 calibrated",
     "1 actors",
     true,
     true,
     false,
     true},
    {"ActorsUnticked",
     {800.0},
     1,
     false,
     true,
     "1 cameras, 1 calibrated",
     "1 actors",
     true,
     true,
     true,
     false},
    {"ActorsOnly",
     {},
     1,
     false,
     false,
     "0 cameras, 0 calibrated",
     "1 actors",
     false,
     true,
     false,
     true},
};

class StartWithTest : public ::testing::TestWithParam<StartWithCase> {};

TEST_P(StartWithTest, CopiesOnlyWhatTheProjectHasAndTheUserKept) {
  const StartWithCase& c = GetParam();
  DialogHost host;
  std::vector<CameraData> cameras;
  for (std::size_t i = 0; i < c.camera_fx.size(); ++i) {
    cameras.push_back(Camera("/dev/video" + std::to_string(i), c.camera_fx[i]));
  }
  ProjectControllerTesting::SetCameras(*host.project, cameras);
  ProjectController::ActorProfiles profiles;
  for (int i = 0; i < c.actors; ++i) profiles.push_back(Profile("actor" + std::to_string(i)));
  ProjectControllerTesting::SetActorProfiles(*host.project, profiles);

  host.Open();
  ASSERT_NE(host.ui.FindItem(c.cameras_label), nullptr) << host.ui.DrawnText();
  ASSERT_NE(host.ui.FindItem(c.actors_label), nullptr) << host.ui.DrawnText();
  EXPECT_EQ(host.ui.IsDisabled(c.cameras_label), !c.cameras_enabled);
  EXPECT_EQ(host.ui.IsDisabled(c.actors_label), !c.actors_enabled);
  EXPECT_EQ(host.ui.IsChecked(c.cameras_label), c.cameras_enabled) << "ticked while there are some";
  EXPECT_EQ(host.ui.IsChecked(c.actors_label), c.actors_enabled);

  if (c.untick_cameras) {
    ASSERT_TRUE(host.ui.Click(c.cameras_label, host.draw));
  }
  if (c.untick_actors) {
    ASSERT_TRUE(host.ui.Click(c.actors_label, host.draw));
  }
  host.Replace("##name", "Dance");
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  const std::vector<ProjectCreateCommand> created = host.Created();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].copy_cameras, c.copy_cameras);
  EXPECT_EQ(created[0].copy_actors, c.copy_actors);
  EXPECT_EQ(created[0].copy_from, host.project->ProjectPath().string())
      << "copied from the project the dialog shows";
}

INSTANTIATE_TEST_SUITE_P(Projects,
                         StartWithTest,
                         ::testing::ValuesIn(kStartWithCases),
                         testing::CaseLabel());

// The "Start with" tooltip names the project open now by its folder.
struct StartWithNameCase {
  const char* label;
  std::string project_folder;
};

void PrintTo(const StartWithNameCase& c, std::ostream* os) { *os << c.label; }

class StartWithNameTest : public ::testing::TestWithParam<StartWithNameCase> {};

TEST_P(StartWithNameTest, TheTooltipNamesTheOpenProject) {
  DialogHost host(GetParam().project_folder);
  host.Open();
  ASSERT_TRUE(host.ui.Hover("Start with", host.draw));
  // The panel's tooltip shows after the normal hover delay.
  host.ui.Frames(60, host.draw);
  EXPECT_NE(host.ui.DrawnText().find("Copied from the project open now (studio)."),
            std::string::npos)
      << host.project->ProjectPath() << "\n"
      << host.ui.DrawnText();
}

INSTANTIATE_TEST_SUITE_P(Folders,
                         StartWithNameTest,
                         ::testing::ValuesIn(std::vector<StartWithNameCase>{
                             {"PlainFolder", "studio"},
                             {"TrailingSeparator", "studio/"},
                         }),
                         testing::CaseLabel());

TEST(NewProjectDialogTest, ChoicesOutliveCancelAndReopening) {
  DialogHost host;
  ProjectControllerTesting::SetCameras(*host.project, {Camera("/dev/video0", 800.0)});
  host.Open();
  ASSERT_TRUE(host.ui.Click("1 cameras, 1 calibrated", host.draw));
  ASSERT_TRUE(host.ui.Click("Cancel", host.draw));
  host.Open();
  EXPECT_FALSE(host.ui.IsChecked("1 cameras, 1 calibrated"));
}

// A location far longer than any fixed buffer, typed and chosen in the folder picker, reaches
// the command whole.
std::string LongLocation(const fs::path& base) {
  fs::path location = base;
  while (location.string().size() < 2000) location /= std::string(60, 'd');
  return location.string();
}

TEST(NewProjectDialogTest, LongTypedLocationReachesTheCommandWhole) {
  DialogHost host;
  const std::string location = LongLocation(host.dir.path());
  ASSERT_GE(location.size(), 2000u);
  host.Open();
  host.Replace("##name", "Dance");
  host.Replace("##location", location);
  EXPECT_EQ(host.dialog.Validate().path, location + "/Dance");
  // The folder, shown whole, makes the dialog taller than the screen: scroll to its foot.
  host.ScrollDown();
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  const std::vector<ProjectCreateCommand> created = host.Created();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].path, location + "/Dance");
}

TEST(NewProjectDialogTest, LongChosenFolderReplacesTheLocationWhole) {
  DialogHost host;
  const std::string location = LongLocation(host.dir.path());
  // A stand-in for the desktop's folder dialog that answers with the long folder.
  testing::StandInFolderPicker picker;
  picker.Answer(location);

  host.Open();
  host.Replace("##name", "Dance");
  ASSERT_TRUE(host.ui.Click(std::string(kIconFolderOpen.utf8) + "##browse", host.draw));
  // The picker opens once the look at the location has answered.
  EXPECT_TRUE(testing::WaitFor([&] {
    host.ui.Frame(host.draw);
    return host.dialog.Validate().path == location + "/Dance";
  }));
}

// ---- A location that does not answer ------------------------------------------------------

// The folder the project would be made in lies on a file system that does not answer (a network
// share that hangs): the frames go on, the dialog says that it is looking, Create waits and
// Cancel still closes it; a location that does not answer within the wait is said so. Once the
// folder answers, the next opening creates there.
struct UnansweredCase {
  const char* label;
  std::chrono::milliseconds wait;
  const char* shown;
};

void PrintTo(const UnansweredCase& c, std::ostream* os) { *os << c.label; }

class UnansweredLocationTest : public ::testing::TestWithParam<UnansweredCase> {};

TEST_P(UnansweredLocationTest, TheFramesGoOnAndCreateWaits) {
  const UnansweredCase& c = GetParam();
  testing::TempDir share;
  const fs::path target = share.path() / "Dance";
  testing::UnansweredFolder folder(target);
  DialogHost host(
      "studio", folder.Holding<bool>(NewProjectTargetTaken), LookAtProjectFolder, c.wait);
  host.Open();
  host.Replace("##location", share.path().string());
  ASSERT_TRUE(host.ui.Click("##name", host.draw));
  ImGui::GetIO().AddInputCharactersUTF8("Dance");
  EXPECT_TRUE(testing::WaitFor([&] {
    host.ui.Frame(host.draw);
    return host.ui.DrawnText().find(c.shown) != std::string::npos;
  })) << host.ui.DrawnText();
  EXPECT_TRUE(folder.WaitUntilHeld());
  // While it looks, the folder it would make shows above what it says.
  if (c.wait > std::chrono::minutes(1)) {
    EXPECT_THAT(host.ui.DrawnText(), HasSubstr(target.string()));
  }
  EXPECT_TRUE(host.ui.IsDisabled("Create"));
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  host.ui.Frame(host.draw);
  EXPECT_TRUE(host.Created().empty());
  ASSERT_TRUE(host.ui.Click("Cancel", host.draw));
  host.ui.Frame(host.draw);
  EXPECT_FALSE(host.IsOpen());

  folder.Release();
  // The looks after the release are bound by the row's wait too: on a busy machine a look bound
  // by 50 ms may not even be scheduled in time and ends unanswered, as the user would see it. The
  // user then opens the dialog again, which looks again.
  EXPECT_TRUE(testing::WaitFor([&] {
    host.Open();
    host.Replace("##name", "Dance");
    return host.ui.DrawnText().find("The location did not answer.") == std::string::npos;
  })) << host.ui.DrawnText();
  EXPECT_THAT(host.ui.DrawnText(), Not(HasSubstr(c.shown)));
  ASSERT_TRUE(host.ui.Click("Create", host.draw));
  const std::vector<ProjectCreateCommand> created = host.Created();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].path, target.string());
}

INSTANTIATE_TEST_SUITE_P(Waits,
                         UnansweredLocationTest,
                         ::testing::Values(UnansweredCase{"StillLooking",
                                                          std::chrono::hours(1),
                                                          "Looking at the location..."},
                                           UnansweredCase{"DidNotAnswerInTime",
                                                          std::chrono::milliseconds(50),
                                                          "The location did not answer."}),
                         testing::CaseLabel());

// The folder picker starts at the location only once it has answered as a folder: a location
// that does not answer within the wait is passed over for the current folder, and the picker
// never looks at it on the window's thread.
TEST(NewProjectDialogTest, ThePickerStartsElsewhereWhenTheLocationDoesNotAnswer) {
  testing::TempDir share;
  testing::UnansweredFolder folder(share.path());
  DialogHost host("studio", NewProjectTargetTaken, folder.Look(), std::chrono::milliseconds(50));
  testing::StandInFolderPicker picker;
  const std::string chosen = (host.dir.path() / "chosen").string();
  picker.Answer(chosen);
  host.Open();
  host.Replace("##location", share.path().string());
  ASSERT_TRUE(host.ui.Click(std::string(kIconFolderOpen.utf8) + "##browse", host.draw));
  EXPECT_TRUE(folder.WaitUntilHeld());
  host.Replace("##name", "Dance");
  EXPECT_TRUE(testing::WaitFor([&] {
    host.ui.Frame(host.draw);
    return host.dialog.Validate().path == chosen + "/Dance";
  })) << host.dialog.Validate().path;
  EXPECT_THAT(picker.Arguments(), HasSubstr("--filename=" + fs::current_path().string()));
  EXPECT_THAT(picker.Arguments(), Not(HasSubstr(share.path().string())));
}

}  // namespace
}  // namespace quorvel
