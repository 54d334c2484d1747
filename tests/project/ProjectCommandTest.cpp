// The commands on settings, capture actors, cameras and actor profiles, as one table: each row
// gives the command, the change it makes to the published project, and the files it rewrites.
// Every row then re-reads the files through the configuration loaders.
#include "ProjectTesting.h"
#include "core/Paths.h"
#include "project/CaptureActors.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CalibratedCamera;
using testing::Captured;
using testing::Profile;

// What the project publishes, in comparable form.
struct State {
  AppConfig config;
  // Compared as text through CamerasText, because == on two cv::Mat gives a matrix of results and
  // not a bool.
  std::vector<CameraData> cameras;
  UserSettings settings;
  // Id and name of each profile, in published order.
  std::vector<std::pair<std::string, std::string>> profiles;
};

// Reduces each profile to id and name and keeps the given order, so that a change of place in the
// published list shows up as a difference.
std::vector<std::pair<std::string, std::string>> ProfileNames(
    const std::vector<std::shared_ptr<const ActorProfile>>& profiles) {
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& p : profiles) names.emplace_back(p->id, p->name);
  return names;
}

State Published(const ProjectController& controller) {
  // Copying a cv::Mat shares its data, so the matrices of this copy may be the very ones the
  // controller holds. The changes in the table therefore put a new matrix in place of the old one
  // and do not write into it.
  return {*controller.app_config(),
          controller.cameras()->cameras,
          *controller.user_settings(),
          ProfileNames(*controller.actor_profiles())};
}

CameraData& Camera(State& state, const std::string& id) {
  for (CameraData& camera : state.cameras) {
    if (camera.id_path == id) return camera;
  }
  // A row that names a camera the state lacks fails its test here, instead of leaving the expected
  // state unchanged without a word.
  throw std::runtime_error("no camera " + id);
}

cv::Mat Matrix(int rows, int cols, double value, int type = CV_64F) {
  // Scalar::all fills every channel, so the two-channel matrix of one row below is fully set too.
  return cv::Mat(rows, cols, type, cv::Scalar::all(value));
}

cv::Mat WithEntry(cv::Mat m, double value) {
  // `m` is a copy of the header only and shares its data with the argument. Callers pass a fresh
  // matrix or a clone, or the constants below would change for the other rows. The matrix must
  // hold 64-bit floats and have at least one element.
  m.at<double>(0, 0) = value;
  return m;
}

// The values differ from each other, 800 and 810 on the diagonal and 330 and 170 in the last
// column, so that swapped entries would show. These constants must stay above the table of cases:
// both are built at start-up in the order they are written, and the table copies from them.
const cv::Mat kK = (cv::Mat_<double>(3, 3) << 800, 0, 330, 0, 810, 170, 0, 0, 1);
// A quarter turn about the x axis, which takes (0, 1, 0) to (0, 0, 1). It is not symmetric, so a
// transposed matrix would not compare equal.
const cv::Mat kR = (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 0, -1, 0, 1, 0);
const cv::Mat kT = (cv::Mat_<double>(3, 1) << 0.5, -3.0, 1.4);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of the table. The command is a function of the project's folder, since that folder
// exists only once the fixture is set up. A null `change` says that the published state must stay
// as it was, and an empty `written` that no file may be touched; the two are independent of each
// other.
struct CommandCase {
  const char* label;
  std::function<ProjectCommand(const fs::path& project)> command;
  // The change the command makes to the published state.
  std::function<void(State&)> change;
  // The files it rewrites or removes: "config", "cameras", "settings", or a profile id.
  std::set<std::string> written;
  // A part of the error line it logs, if any.
  std::string error = std::string();
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

template <typename Command>
std::function<ProjectCommand(const fs::path&)> Send(Command command) {
  // For commands that do not depend on the folder: the lambda keeps its own copy and wraps it in a
  // new ProjectCommand at each call.
  return [command](const fs::path&) { return ProjectCommand(command); };
}

class ProjectCommandTest : public ::testing::TestWithParam<CommandCase> {
 protected:
  // Gives each row a fresh project, so no row sees what another has changed. The values set here
  // are the ones the table counts on, such as two cameras, two profiles and three capture actors.
  void SetUp() override {
    AppConfig config;
    config.ui_config.character = "hero";
    // Actor "a" is captured twice, at 0 and 2, with "b" between them. That lets the rows tell a
    // removal by index from one by id, and the third entry has neither a character nor a colour.
    config.ui_config.capture_actors = {Captured("a", "hero", kActorPalette[0]),
                                       Captured("b", "quorl", kActorPalette[1]),
                                       Captured("a", "", std::nullopt)};
    config.ui_config.last_composition = "c1";
    config.ui_config.default_input_record_path = "/rec";
    testing::WriteProject(project_.path(),
                          config,
                          {CalibratedCamera("usb-1", 500), CalibratedCamera("usb-2", 600)},
                          {Profile("a", "Anna"), Profile("b", "Ben")});
    controller_ = testing::MakeController(project_.path());
    // The keys are the words a row uses in `written`. The file of profile "c" does not exist yet;
    // it is listed so that its creation counts as a change.
    files_ = {{"config", project_ / "config.json"},
              {"cameras", project_ / "cameras.json"},
              {"settings", testing::SettingsFile()},
              {"a", project_ / "actors" / "a.json"},
              {"b", project_ / "actors" / "b.json"},
              {"c", project_ / "actors" / "c.json"}};
    for (const auto& [key, file] : files_) {
      // Done after the open, so that nothing the open itself writes is taken for the command's
      // work. Some rows expect a rewrite with unchanged contents, which must still show in the
      // file's record.
      if (fs::exists(file)) testing::AgeFile(file);
    }
  }

  testing::TempDir project_;
  // Declared after project_ and so destroyed before it: the controller goes while its folder is
  // still there.
  std::unique_ptr<ProjectController> controller_;
  std::map<std::string, fs::path> files_;
};

TEST_P(ProjectCommandTest, ChangesPublishesAndSaves) {
  const CommandCase& c = GetParam();
  // Starts as the state before the command; the row's change then turns it into what must be
  // published. It has to be taken before HandleCommand.
  State expected = Published(*controller_);
  std::map<std::string, testing::FileRecord> before;
  // Also records the file that does not exist yet, so a new file, a rewritten one and a removed
  // one all show as a difference.
  for (const auto& [key, file] : files_) before[key] = testing::RecordFile(file);

  // Begins after the set-up, so the lines checked at the end are those of the command and the
  // reload and not of the open.
  testing::LogCapture log;
  ProjectCommand command = c.command(project_.path());
  controller_->HandleCommand(command);
  // Null for the rows whose command leaves the published state alone; calling an empty
  // std::function would throw.
  if (c.change) c.change(expected);

  // Published.
  const State published = Published(*controller_);
  EXPECT_EQ(published.config, expected.config);
  EXPECT_EQ(testing::CamerasText(published.cameras), testing::CamerasText(expected.cameras));
  EXPECT_EQ(published.settings, expected.settings);
  EXPECT_EQ(published.profiles, expected.profiles);
  for (const CameraData& camera : published.cameras) {
    // Only the first entry spells out the pair, and the type of the whole list is taken from it.
    // All cameras are checked, not just the one the command names, so a refused matrix cannot slip
    // into another.
    for (const auto& [key, m] : {std::pair<std::string, cv::Mat>{"K", camera.intrinsics.K},
                                 {"D", camera.intrinsics.D},
                                 {"R", camera.extrinsics.R},
                                 {"t", camera.extrinsics.t}}) {
      EXPECT_EQ(m.type(), CV_64FC1) << camera.id_path << " " << key;
      EXPECT_EQ(CameraMatrixShapeProblem(key, m), "") << camera.id_path;
    }
    // The shape check alone is not enough here: a translation may be sent as a row but must be
    // published as a column.
    EXPECT_EQ(camera.extrinsics.t.cols, 1) << camera.id_path;
  }

  // Saved: only the files the command writes changed, and each reads back as published.
  for (const auto& [key, file] : files_) {
    // Both directions matter: a listed file must differ from its record, and one that is not
    // listed must be the same, even where a rewrite would have left equal contents.
    if (c.written.count(key) != 0) {
      EXPECT_NE(testing::RecordFile(file), before[key]) << key << " was not written";
    } else {
      EXPECT_EQ(testing::RecordFile(file), before[key]) << key << " was touched";
    }
  }
  // Points the loaders at the project, so that the checks below read the files afresh and do not
  // rest on what the controller holds in memory. The settings are read by their own path.
  SetConfigDir(project_.path());
  EXPECT_EQ(*LoadAppConfig(), expected.config);
  EXPECT_EQ(testing::CamerasText(LoadCameraConfigs()->cameras),
            testing::CamerasText(expected.cameras));
  EXPECT_EQ(LoadUserSettings(testing::SettingsFile()), expected.settings);
  std::vector<std::string> problems;
  auto reloaded = ProfileNames(LoadActorProfiles(&problems));
  auto expected_profiles = expected.profiles;
  // The files do not carry the order of the list. After "a" is added again the published order is
  // b, a, while a reload may give a, b, so both sides are sorted before they are compared.
  std::sort(reloaded.begin(), reloaded.end());
  std::sort(expected_profiles.begin(), expected_profiles.end());
  EXPECT_EQ(reloaded, expected_profiles);
  EXPECT_THAT(problems, ::testing::IsEmpty());

  // A row without an error text asserts that no error is logged, even where the command had
  // nothing to do, as for an actor already captured.
  if (c.error.empty()) {
    EXPECT_THAT(log.Text(), ::testing::Not(::testing::HasSubstr("error|")));
  } else {
    // One single line must meet both conditions; an error line and the expected text in two
    // different lines would not do.
    EXPECT_THAT(log.Lines(),
                ::testing::Contains(::testing::AllOf(::testing::StartsWith("error|Error "),
                                                     ::testing::HasSubstr(c.error))));
  }
}

// Each row gives label, command, change, files and, for refused commands, the error. With a null
// change, a named file means that it is saved again with the same contents, as when a camera is
// not known; an empty set means that the command ends without saving.
const CommandCase kCommandCases[] = {
    // Settings and ui_config.
    {"SetDefaultInputRecordPath",
     Send(ProjectSetDefaultInputRecordPathCommand{"/elsewhere"}),
     [](State& s) { s.config.ui_config.default_input_record_path = "/elsewhere"; },
     {"config"}},
    {"SetDefaultInputRecordPathToItsValue",
     Send(ProjectSetDefaultInputRecordPathCommand{"/rec"}),
     nullptr,
     {"config"}},
    {"SetUiLanguage",
     Send(ProjectSetUiLanguageCommand{"de"}),
     [](State& s) { s.settings.language = "de"; },
     {"settings"}},
    {"SetUiTheme",
     Send(ProjectSetUiThemeCommand{"light"}),
     [](State& s) { s.settings.theme = "light"; },
     {"settings"}},
    {"SetPauseTasksWhileRecording",
     Send(ProjectSetPauseTasksWhileRecordingCommand{false}),
     [](State& s) { s.settings.pause_tasks_while_recording = false; },
     {"settings"}},
    {"SetLastComposition",
     Send(ProjectSetLastCompositionCommand{"c2"}),
     [](State& s) { s.config.ui_config.last_composition = "c2"; },
     {"config"}},
    {"SetLastCompositionToItsValue", Send(ProjectSetLastCompositionCommand{"c1"}), nullptr, {}},

    // Projects: the open project reloads unchanged.
    {"OpenTheOpenProject",
     [](const fs::path& project) { return ProjectCommand(ProjectOpenCommand{project.string()}); },
     nullptr,
     {"settings"}},
    {"CreateAtTheOpenProject",
     [](const fs::path& project) {
       // The folder already holds the open project, so it is opened and not made anew. The two
       // copy flags leave its cameras and profiles untouched, and only the settings file is
       // written.
       return ProjectCommand(ProjectCreateCommand{
           .path = project.string(), .copy_cameras = true, .copy_actors = true, .copy_from = {}});
     },
     nullptr,
     {"settings"}},

    // Capture actors.
    {"AddCaptureActor",
     Send(ProjectAddCaptureActorCommand{"c"}),
     [](State& s) {
       // The new entry gets "hero", the character the set-up's config selects, and colour 2 of the
       // palette. Colours 0 and 1 are in use and the third entry has none, so the colour does not
       // follow from the length of the list, which would give 3.
       s.config.ui_config.capture_actors.push_back(Captured("c", "hero", kActorPalette[2]));
     },
     {"config"}},
    {"AddCaptureActorAlreadyCaptured", Send(ProjectAddCaptureActorCommand{"b"}), nullptr, {}},
    {"AddCaptureActorWithoutId", Send(ProjectAddCaptureActorCommand{""}), nullptr, {}},
    {"RemoveCaptureActor",
     Send(ProjectRemoveCaptureActorCommand{1}),
     [](State& s) {
       // Index 1 is "b", and only that entry goes; both entries of "a" stay. The next row uses
       // index 3, the first one outside a list of three.
       auto& actors = s.config.ui_config.capture_actors;
       actors.erase(actors.begin() + 1);
     },
     {"config"}},
    {"RemoveCaptureActorPastTheEnd", Send(ProjectRemoveCaptureActorCommand{3}), nullptr, {}},
    {"SetCaptureActor",
     Send(ProjectSetCaptureActorCommand{1, Captured("b", "default", kActorPalette[5])}),
     [](State& s) {
       // Replaces the entry as a whole, character and colour together, and leaves its neighbours
       // alone.
       s.config.ui_config.capture_actors[1] = Captured("b", "default", kActorPalette[5]);
     },
     {"config"}},
    {"SetCaptureActorNewId",
     Send(ProjectSetCaptureActorCommand{0, Captured("z", "hero", kActorPalette[0])}),
     [](State& s) {
       // An id that no entry has is accepted, although no profile "z" exists. Further down, giving
       // entry 1 the id "a" is refused because other entries hold it.
       s.config.ui_config.capture_actors[0] = Captured("z", "hero", kActorPalette[0]);
     },
     {"config"}},
    {"SetCaptureActorAsItIs",
     Send(ProjectSetCaptureActorCommand{1, Captured("b", "quorl", kActorPalette[1])}),
     nullptr,
     {}},
    {"SetCaptureActorToAnotherEntrysId",
     Send(ProjectSetCaptureActorCommand{1, Captured("a", "quorl", kActorPalette[1])}),
     nullptr,
     {}},
    {"SetCaptureActorPastTheEnd",
     Send(ProjectSetCaptureActorCommand{3, Captured("d", "", std::nullopt)}),
     nullptr,
     {}},

    // Cameras: every command rewrites cameras.json, except those refused for their matrices.
    {"AddCamera",
     Send(ProjectAddCameraCommand{CalibratedCamera("usb-3", 700)}),
     [](State& s) { s.cameras.push_back(CalibratedCamera("usb-3", 700)); },
     {"cameras"}},
    {"AddCameraWithTranslationRow",
     [](const fs::path&) {
       CameraData camera = CalibratedCamera("usb-3", 700);
       // reshape(1, 1) means one channel and one row, which makes a 1x3 row of the 3x1 column. The
       // camera must still be published with a column, as the expected state below has it.
       camera.extrinsics.t = camera.extrinsics.t.reshape(1, 1).clone();
       return ProjectCommand(ProjectAddCameraCommand{camera});
     },
     [](State& s) { s.cameras.push_back(CalibratedCamera("usb-3", 700)); },
     {"cameras"}},
    {"AddCameraPresent",
     Send(ProjectAddCameraCommand{CalibratedCamera("usb-1", 999)}),
     nullptr,
     {"cameras"}},
    {"AddCameraTwoByTwoK",
     [](const fs::path&) {
       CameraData camera = CalibratedCamera("usb-3", 700);
       // A matrix of the wrong shape refuses the whole camera before anything is saved. A camera
       // that is already present is no error: its row above keeps the old calibration and still
       // rewrites cameras.json.
       camera.intrinsics.K = Matrix(2, 2, 1.0);
       return ProjectCommand(ProjectAddCameraCommand{camera});
     },
     nullptr,
     {},
     "Error adding camera usb-3: K must be 3x3, found 2x2"},
    {"AddCameraNaNT",
     [](const fs::path&) {
       CameraData camera = CalibratedCamera("usb-3", 700);
       // The shape is right here, 3x1, so the refusal comes from the value alone.
       camera.extrinsics.t = WithEntry(Matrix(3, 1, 0.0), kNaN);
       return ProjectCommand(ProjectAddCameraCommand{camera});
     },
     nullptr,
     {},
     "Error adding camera usb-3: t holds a value that is not finite"},
    {"RemoveCamera",
     Send(ProjectRemoveCameraCommand{"usb-1"}),
     [](State& s) { s.cameras.erase(s.cameras.begin()); },
     {"cameras"}},
    {"RemoveUnknownCamera", Send(ProjectRemoveCameraCommand{"usb-9"}), nullptr, {"cameras"}},
    {"SetIntrinsics",
     Send(ProjectSetCameraIntrinsicsCommand{"usb-2", kK, Matrix(1, 8, 0.01)}),
     [](State& s) {
       // Clones keep the expected state from sharing data with the constants. The eight distortion
       // values are sent and expected as a row.
       Camera(s, "usb-2").intrinsics.K = kK.clone();
       Camera(s, "usb-2").intrinsics.D = Matrix(1, 8, 0.01);
     },
     {"cameras"}},
    {"SetIntrinsicsColumnOfFourteen",
     Send(ProjectSetCameraIntrinsicsCommand{"usb-2", kK, Matrix(14, 1, 0.01)}),
     [](State& s) {
       // The longest accepted form, 14 values, this time as a column. Unlike a translation, the
       // distortion is expected in the orientation it was sent in.
       Camera(s, "usb-2").intrinsics.K = kK.clone();
       Camera(s, "usb-2").intrinsics.D = Matrix(14, 1, 0.01);
     },
     {"cameras"}},
    {"SetIntrinsicsOfUnknownCamera",
     Send(ProjectSetCameraIntrinsicsCommand{"usb-9", kK, Matrix(1, 5, 0.0)}),
     nullptr,
     {"cameras"}},
    {"SetIntrinsicsTwoByTwoK",
     Send(ProjectSetCameraIntrinsicsCommand{"usb-2", Matrix(2, 2, 1.0), Matrix(1, 5, 0.0)}),
     nullptr,
     {},
     "Error setting the lens of camera usb-2: K must be 3x3, found 2x2"},
    {"SetIntrinsicsFloatK",
     Send(ProjectSetCameraIntrinsicsCommand{"usb-2", Matrix(3, 3, 1.0, CV_32F), Matrix(1, 5, 0)}),
     nullptr,
     {},
     "K must hold one-channel 64-bit floats"},
    {"SetIntrinsicsEmptyK",
     Send(ProjectSetCameraIntrinsicsCommand{"usb-2", cv::Mat(), Matrix(1, 5, 0.0)}),
     nullptr,
     {},
     "K must hold one-channel 64-bit floats"},
    {"SetIntrinsicsSixDistortionValues",
     Send(ProjectSetCameraIntrinsicsCommand{"usb-2", kK, Matrix(1, 6, 0.0)}),
     nullptr,
     {},
     "D must be one row or one column of 4, 5, 8, 12 or 14 values, found 1x6"},
    {"SetIntrinsicsDistortionTable",
     Send(ProjectSetCameraIntrinsicsCommand{"usb-2", kK, Matrix(2, 5, 0.0)}),
     nullptr,
     {},
     "D must be one row or one column of 4, 5, 8, 12 or 14 values, found 2x5"},
    {"SetIntrinsicsInfiniteK",
     Send(ProjectSetCameraIntrinsicsCommand{"usb-2", WithEntry(kK.clone(), kInf), Matrix(1, 5, 0)}),
     nullptr,
     {},
     "K holds a value that is not finite"},
    {"SetIntrinsicsNaND",
     Send(ProjectSetCameraIntrinsicsCommand{"usb-2", kK, WithEntry(Matrix(1, 5, 0.0), kNaN)}),
     nullptr,
     {},
     "D holds a value that is not finite"},
    {"SetExtrinsics",
     Send(ProjectSetCameraExtrinsicsCommand{"usb-1", kR, kT}),
     [](State& s) {
       // Rotation and translation are set together and the lens stays as it was.
       Camera(s, "usb-1").extrinsics.R = kR.clone();
       Camera(s, "usb-1").extrinsics.t = kT.clone();
     },
     {"cameras"}},
    {"SetExtrinsicsTranslationRow",
     Send(ProjectSetCameraExtrinsicsCommand{"usb-1", kR, kT.reshape(1, 1)}),
     [](State& s) {
       // The command carries kT as a 1x3 row, yet the expected state is the same as in the row
       // above, with the 3x1 column.
       Camera(s, "usb-1").extrinsics.R = kR.clone();
       Camera(s, "usb-1").extrinsics.t = kT.clone();
     },
     {"cameras"}},
    {"SetExtrinsicsNaNR",
     Send(ProjectSetCameraExtrinsicsCommand{"usb-1", WithEntry(kR.clone(), kNaN), kT}),
     nullptr,
     {},
     "Error setting the pose of camera usb-1: R holds a value that is not finite"},
    {"SetExtrinsicsFourValueT",
     Send(ProjectSetCameraExtrinsicsCommand{"usb-1", kR, Matrix(4, 1, 0.0)}),
     nullptr,
     {},
     "t must be 3 values, found 4x1"},
    {"SetExtrinsicsTwoChannelT",
     Send(ProjectSetCameraExtrinsicsCommand{"usb-1", kR, Matrix(3, 1, 0.0, CV_64FC2)}),
     nullptr,
     {},
     "t must hold one-channel 64-bit floats"},
    {"SetCameraName",
     Send(ProjectSetCameraNameCommand{"usb-2", "left"}),
     [](State& s) { Camera(s, "usb-2").name = "left"; },
     {"cameras"}},
    {"SetNameOfUnknownCamera",
     Send(ProjectSetCameraNameCommand{"usb-9", "x"}),
     nullptr,
     {"cameras"}},
    {"SetCameraRotation",
     Send(ProjectSetCameraRotationCommand{"usb-1", 3}),
     [](State& s) { Camera(s, "usb-1").rotation = CameraRotation::Deg270; },
     {"cameras"}},
    {"SetCameraResolutionDiscardsTheCalibration",
     Send(ProjectSetCameraResolutionCommand{"usb-1", 2}),
     [](State& s) {
       // The number 2 in the command stands for 320x180. The lens matrix is in pixels of the old
       // picture size, so it goes back to zeros along with five zero distortion values, and the
       // pose returns to the identity with no translation. A camera without calibration therefore
       // has matrices of valid shape, not empty ones.
       CameraData& camera = Camera(s, "usb-1");
       camera.resolution = CameraResolution::Res320x180;
       camera.intrinsics.K = cv::Mat::zeros(3, 3, CV_64F);
       camera.intrinsics.D = cv::Mat::zeros(5, 1, CV_64F);
       camera.extrinsics.R = cv::Mat::eye(3, 3, CV_64F);
       camera.extrinsics.t = cv::Mat::zeros(3, 1, CV_64F);
     },
     {"cameras"}},

    // Actor profiles.
    {"AddActorProfile",
     Send(ProjectAddActorProfileCommand{Profile("c", "Cleo")}),
     [](State& s) { s.profiles.emplace_back("c", "Cleo"); },
     {"c"}},
    {"AddListedActorProfileMovesItLast",
     Send(ProjectAddActorProfileCommand{Profile("a", "Anna B")}),
     [](State& s) {
       // Adding a profile whose id is listed replaces it and puts it last: from a, b the list
       // becomes b, a. Only the file of "a" is written.
       s.profiles = {{"b", "Ben"}, {"a", "Anna B"}};
     },
     {"a"}},
    {"UpdateActorProfile",
     Send(ProjectUpdateActorProfileCommand{Profile("a", "Anna B")}),
     [](State& s) {
       // An update, unlike adding it again, keeps the profile in its place.
       s.profiles = {{"a", "Anna B"}, {"b", "Ben"}};
     },
     {"a"}},
    {"UpdateUnknownActorProfile",
     Send(ProjectUpdateActorProfileCommand{Profile("z", "Z")}),
     nullptr,
     {}},
    {"RemoveActorProfileAndItsCaptureActors",
     Send(ProjectRemoveActorProfileCommand{"a"}),
     [](State& s) {
       s.profiles = {{"b", "Ben"}};
       // Both entries of "a", at 0 and 2, go with the profile, which leaves only "b". That is why
       // the config is rewritten as well as the profile's file removed.
       s.config.ui_config.capture_actors = {Captured("b", "quorl", kActorPalette[1])};
     },
     {"a", "config"}},
    {"RemoveUnknownActorProfile", Send(ProjectRemoveActorProfileCommand{"z"}), nullptr, {}},
    {"RemoveActorProfileWithPathId",
     Send(ProjectRemoveActorProfileCommand{"../b"}),
     nullptr,
     {},
     "Error deleting actor profile: "},
};

INSTANTIATE_TEST_SUITE_P(Commands,
                         ProjectCommandTest,
                         ::testing::ValuesIn(kCommandCases),
                         testing::CaseLabel());

// File commands that name what the project does not have (a take, a prop file) change no
// snapshot and no setting.
TEST(ProjectFileCommandTest, NamingWhatIsNotThereChangesNothing) {
  testing::TempDir project;
  auto controller = testing::MakeController(project.path());
  // Holding the published pointers lets the end of the test compare identity and not contents:
  // even a snapshot rebuilt with equal values would fail. It also keeps the old objects alive, so
  // a new one cannot turn up at the same address.
  const auto config = controller->app_config();
  const auto characters = controller->characters();
  const auto takes = controller->takes();
  const auto props = controller->props();
  // The project is fresh, so it has no take T001, no character "nobody" and no prop "box".
  ProjectCommand commands[] = {ProjectSetTakeRatingCommand{"T001", 1},
                               ProjectDeleteTakeCommand{"T001"},
                               ProjectRenameCharacterCommand{"nobody", "Name"},
                               ProjectDeletePropCommand{"box"}};
  // All commands run on one controller before the comparison, so a failure tells which snapshot
  // was replaced but not by which command.
  for (ProjectCommand& command : commands) controller->HandleCommand(command);
  EXPECT_EQ(controller->app_config(), config);
  EXPECT_EQ(controller->characters(), characters);
  EXPECT_EQ(controller->takes(), takes);
  EXPECT_EQ(controller->props(), props);
}

}  // namespace
}  // namespace quorvel
