// The Cameras window and its settings panel in the windowless harness, on made-up project
// snapshots and a synthetic camera source: the add list and the camera it adds, the lens and
// position counts and badges, removing through the confirmation, the connection shown, the
// order the edits are posted in, and the settings: resolution with its confirmation, turns,
// names, and the lens calibration against live capture.
#include "app/toolkit/Icons.h"
#include "pipeline/calibrate/BoardViews.h"
#include "support/CaseLabel.h"
#include "support/PlanarScene.h"
#include "support/ShownProject.h"
#include "support/UiHarness.h"
#include "ui/capture/CamerasWindowTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

using testing::CamerasHost;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kSecond_ns;
using ::testing::Not;
using testing::ProjectCamera;
using testing::UiHarness;

const std::string kStartCapture = std::string(kIconPlay.utf8) + "  Start capture";

// A camera command as a line: what it asks of which camera.
std::string Describe(const ProjectCommand& command) {
  // The return type is spelled out because std::visit needs the same one for all alternatives, and
  // the last branch returns a plain string literal.
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ProjectAddCameraCommand>) {
          return "add " + c.camera.id_path + " '" + c.camera.name + "'";
        } else if constexpr (std::is_same_v<T, ProjectRemoveCameraCommand>) {
          return "remove " + c.camera_id;
        } else if constexpr (std::is_same_v<T, ProjectSetCameraResolutionCommand>) {
          return "resolution " + c.camera_id + " " + std::to_string(c.resolution);
        } else if constexpr (std::is_same_v<T, ProjectSetCameraNameCommand>) {
          return "name " + c.camera_id + " '" + c.name + "'";
        } else if constexpr (std::is_same_v<T, ProjectSetCameraRotationCommand>) {
          return "rotation " + c.camera_id + " " + std::to_string(c.rotation);
        } else if constexpr (std::is_same_v<T, ProjectSetCameraIntrinsicsCommand>) {
          // `template` is needed because the type of `c` depends on the lambda's parameter. at()
          // reads the first element as a double, so K must be a filled CV_64F matrix.
          // std::to_string prints six decimals: a focal length of 812 reads "fx 812.000000".
          return "intrinsics " + c.camera_id + " fx " +
                 std::to_string(c.K.template at<double>(0, 0));
        } else {
          // A command not described above still takes its place in the list, so an unexpected one
          // fails a comparison instead of passing unseen.
          return "other";
        }
      },
      command);
}

std::vector<std::string> Describe(const std::vector<ProjectCommand>& commands) {
  std::vector<std::string> lines;
  for (const ProjectCommand& command : commands) lines.push_back(Describe(command));
  return lines;
}

TEST(CamerasWindowTest, WithoutCamerasShowsOnlyTheAddControlAndTheHint) {
  CamerasHost host;
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_NE(ui.FindItem("##add_camera"), nullptr);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Add at least two cameras to capture."));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Lens 0/0")));
  EXPECT_EQ(ui.FindItem("##row"), nullptr);
  EXPECT_EQ(ui.FindItem("##name"), nullptr);
}

TEST(CamerasWindowTest, AddListLeavesOutProjectCamerasAndAddingPostsANewCameraAndPicksIt) {
  CamerasHost host({testing::Device("usb/a", "Desk Cam"),
                    testing::Device("usb/b", "Door Cam"),
                    testing::Device("usb/c", "")});
  // usb/a is both a device and a project camera, so it must drop out of the offer. usb/x is in the
  // project but not among the devices and changes nothing there.
  host.SetCameras({ProjectCamera("usb/a", "Left"), ProjectCamera("usb/x", "Right")});
  UiHarness ui;
  ui.Frame(host.Drawer());
  // The device listing goes by the host's clock, which the test moves by hand; one nanosecond past
  // a full second makes the next listing due.
  host.now_ns += kSecond_ns + 1;
  ui.Frame(host.Drawer());
  std::vector<std::string> offered;
  for (const auto& device : host.window.Devices()) offered.push_back(device.id);
  EXPECT_THAT(offered, ElementsAre("usb/b", "usb/c"));

  ASSERT_TRUE(ui.Click("##add_camera", host.Drawer()));
  ui.Frame(host.Drawer());  // the popup's first frame only measures it
  EXPECT_NE(ui.FindItem("usb/c"), nullptr) << "a device without a name shows its id";
  ASSERT_TRUE(ui.Click("Door Cam", host.Drawer()));
  // Posted() hands over what has come since its last call, so the result is kept here and not
  // asked for again.
  const std::vector<ProjectCommand> posted = host.Posted();
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ProjectAddCameraCommand>(posted[0]));
  const CameraData& added = std::get<ProjectAddCameraCommand>(posted[0]).camera;
  EXPECT_EQ(added.id_path, "usb/b");
  // The name counts on from the two cameras already in the project, 2 + 1, and does not take over
  // the device's "Door Cam".
  EXPECT_EQ(added.name, "Camera 3");
  // A new camera has matrices of full shape filled with zeros, which count as not calibrated. The
  // norm checks the content; the size and type checks are needed for the shape.
  EXPECT_EQ(cv::norm(added.intrinsics.K), 0.0);
  EXPECT_EQ(added.intrinsics.K.size(), cv::Size(3, 3));
  // cv::Size takes the width first: (1, 5) is one column of five rows, and (1, 3) below is one
  // column of three.
  EXPECT_EQ(added.intrinsics.D.size(), cv::Size(1, 5));
  EXPECT_EQ(cv::norm(added.intrinsics.D), 0.0);
  EXPECT_EQ(cv::norm(added.extrinsics.R, cv::Mat::eye(3, 3, CV_64F)), 0.0);
  EXPECT_EQ(added.extrinsics.t.size(), cv::Size(1, 3));
  EXPECT_EQ(cv::norm(added.extrinsics.t), 0.0);
  EXPECT_EQ(added.intrinsics.K.type(), CV_64F);
  EXPECT_EQ(added.resolution, CameraResolution::Res640x360);
  EXPECT_EQ(added.rotation, CameraRotation::Deg0);
  EXPECT_EQ(host.selection->camera, "usb/b");
  ui.Frame(host.Drawer());
  EXPECT_EQ(host.selection->camera, "usb/b") << "kept until the project lists the camera";

  // The device leaves the list at the first listing after the project shows it, a second on.
  std::vector<CameraData> cameras = {
      ProjectCamera("usb/a", "Left"), ProjectCamera("usb/x", "Right"), added};
  host.SetCameras(cameras);
  host.now_ns += kSecond_ns + 1;
  ui.Frame(host.Drawer());
  offered.clear();
  for (const auto& device : host.window.Devices()) offered.push_back(device.id);
  EXPECT_THAT(offered, ElementsAre("usb/c"));
  EXPECT_EQ(host.selection->camera, "usb/b");
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Lens 0/3    Position 0/3"));
}

// What a camera's lens K and position t hold.
enum class Held { Empty, Zero, Set };

// `counts` is the line for two cameras, of which the second has neither lens nor position, so the
// first numbers are 0 or 1. The two flags concern the first camera alone.
struct BadgeCase {
  std::string label;
  Held k;
  Held t;
  std::string counts;
  bool lens_done;
  bool position_done;
};

void PrintTo(const BadgeCase& c, std::ostream* os) { *os << c.label; }

class CamerasBadgeTest : public ::testing::TestWithParam<BadgeCase> {};

TEST_P(CamerasBadgeTest, CountsAndBadgesFollowTheLensAndThePosition) {
  const BadgeCase& c = GetParam();
  CameraData camera = ProjectCamera("usb/a", "Left");
  // Held::Zero has no branch of its own: ProjectCamera already gives zero matrices, and the cases
  // rely on that.
  if (c.k == Held::Empty) camera.intrinsics.K = cv::Mat();
  if (c.k == Held::Set)
    camera.intrinsics.K = (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 500, 180, 0, 0, 1);
  if (c.t == Held::Empty) camera.extrinsics.t = cv::Mat();
  // The first component is 0, yet the camera must count as placed: a position is missing when the
  // whole vector is zero or empty.
  if (c.t == Held::Set) camera.extrinsics.t = (cv::Mat_<double>(3, 1) << 0.0, -2.0, 1.5);
  CamerasHost host;
  host.SetCameras({camera, ProjectCamera("usb/b", "Right")});
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(c.counts));

  const std::vector<testing::UiItem> badges = ui.FindItems("##badge");
  ASSERT_EQ(badges.size(), 4u);  // K and RT of each row
  ui.HoverAt(badges[0].rect.GetCenter(), host.Drawer());
  EXPECT_THAT(ui.DrawnText(),
              HasSubstr(std::string("Lens (checkerboard): ") + (c.lens_done ? "done" : "not yet")));
  ui.HoverAt(badges[1].rect.GetCenter(), host.Drawer());
  EXPECT_THAT(
      ui.DrawnText(),
      HasSubstr(std::string("Position (A4 floor): ") + (c.position_done ? "done" : "not yet")));
}

// Lens and position are judged independently, as LensOnly and PositionOnly show, and an empty
// cv::Mat has to read the same as a matrix of zeros.
INSTANTIATE_TEST_SUITE_P(
    Badges,
    CamerasBadgeTest,
    ::testing::Values(
        BadgeCase{"NothingYet", Held::Zero, Held::Zero, "Lens 0/2    Position 0/2", false, false},
        BadgeCase{
            "EmptyMatrices", Held::Empty, Held::Empty, "Lens 0/2    Position 0/2", false, false},
        BadgeCase{"LensOnly", Held::Set, Held::Zero, "Lens 1/2    Position 0/2", true, false},
        BadgeCase{"PositionOnly", Held::Empty, Held::Set, "Lens 0/2    Position 1/2", false, true},
        BadgeCase{"Both", Held::Set, Held::Set, "Lens 1/2    Position 1/2", true, true}),
    testing::CaseLabel());

TEST(CamerasWindowTest, LongNamesAndDeviceIdsAreShortenedWithTheWholeTextAsTooltip) {
  // Two long names that begin alike and a long device id, in the default layout's left column.
  const std::vector<std::string> names = {"Back left on the tall shelf above the door",
                                          "Back left on the tall shelf above the window"};
  const std::string device =
      "/dev/v4l/by-id/usb-Studio_Optics_Wide_Angle_Capture_Camera_4K_SN8A3F2D1E-video-index0";
  CamerasHost host;
  host.width = 320.0f;
  host.SetCameras({ProjectCamera(device, names[0]), ProjectCamera("usb/b", names[1])});
  host.selection->camera = device;
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  // Only the Name field, which scrolls its text, may show part of the name.
  const testing::UiItem* name_field = ui.FindItem("##name");
  ASSERT_NE(name_field, nullptr);
  for (const testing::CutText& cut : ui.CutTexts()) {
    EXPECT_TRUE(name_field->rect.Contains(cut.shown)) << ::testing::PrintToString(cut);
  }
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(device)));

  // Each row's badges end before its trash button.
  const std::vector<testing::UiItem> rows = ui.FindItems("##row");
  const std::vector<testing::UiItem> badges = ui.FindItems("##badge");
  const std::vector<testing::UiItem> trash = ui.FindItems(kIconTrashCan.utf8);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(badges.size(), 4u);
  ASSERT_EQ(trash.size(), 2u);
  for (std::size_t row = 0; row < 2; ++row) {
    // There are two badges to a row: row 1 owns badges 2 and 3, and index 2 * row + 1 is the
    // right-hand one.
    EXPECT_LT(badges[2 * row + 1].rect.Max.x, trash[row].rect.Min.x) << row;
  }

  // Each row's name, the settings panel's header and the device, hovered: whole in the tooltip.
  const float name_x = rows[0].rect.Min.x + 2.0f * ImGui::GetFontSize() + 8.0f;
  // name_x lies two font sizes and 8 pixels right of the row's edge, past the status dot, so the
  // pointer rests on the name. Both names begin alike, so it takes the whole text to tell which
  // row answered.
  for (std::size_t row = 0; row < 2; ++row) {
    ui.HoverAt(ImVec2(name_x, rows[row].rect.GetCenter().y), host.Drawer());
    ui.Frame(host.Drawer());
    EXPECT_THAT(ui.DrawnText(), HasSubstr(names[row])) << row;
  }
  // Dear ImGui takes the id from the part after "###", so the header is found by that ending,
  // whatever visible text stands before it.
  const auto header = std::find_if(ui.Items().begin(), ui.Items().end(), [](const auto& item) {
    return item.label.ends_with("###camera");
  });
  ASSERT_NE(header, ui.Items().end());
  ui.HoverAt(header->rect.GetCenter(), host.Drawer());
  ui.Frames(40, host.Drawer());  // the header's tooltip waits for the pointer to rest
  EXPECT_THAT(ui.DrawnText(), HasSubstr(names[0]));
  name_field = ui.FindItem("##name");
  ASSERT_NE(name_field, nullptr);
  // The device is shown in the line under the name field: half a frame height with spacing below
  // the field's lower edge is about the middle of that line.
  ui.HoverAt(ImVec2(name_field->rect.GetCenter().x,
                    name_field->rect.Max.y + ImGui::GetFrameHeightWithSpacing() * 0.5f),
             host.Drawer());
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(device));
}

TEST(CamerasWindowTest,
     RemovingThroughTheConfirmationPostsOnlyTheRemovalAndThePickMovesToTheFirst) {
  CamerasHost host;
  host.SetCameras({ProjectCamera("usb/a", "Left"), ProjectCamera("usb/b", "Right")});
  host.selection->camera = "usb/b";
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Remove Right?")));
  const std::vector<testing::UiItem> trash = ui.FindItems(kIconTrashCan.utf8);
  ASSERT_EQ(trash.size(), 2u);
  ui.ClickAt(trash[1].rect.GetCenter(), host.Drawer());
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Remove Right? Its calibration is lost."));
  EXPECT_TRUE(host.Posted().empty()) << "nothing before the confirmation";
  ASSERT_TRUE(ui.Click("Remove", host.Drawer()));
  EXPECT_THAT(Describe(host.Posted()), ElementsAre("remove usb/b"));

  // The window only posts the removal; the test then takes the camera out of the list itself. With
  // the picked camera gone, the selection must move to the first one left.
  host.SetCameras({ProjectCamera("usb/a", "Left")});
  ui.Frame(host.Drawer());
  EXPECT_EQ(host.selection->camera, "usb/a");
  EXPECT_EQ(host.window.Record("usb/b"), nullptr) << "the record goes with its camera";
}

TEST(CamerasWindowTest, ShowsNotConnectedInANewCamerasFirstSecondAndWithinASecondOfUnplugging) {
  CamerasHost host({testing::Device("usb/a", "Desk Cam")});
  host.SetCameras({ProjectCamera("usb/a", "Left")});
  UiHarness ui;
  ui.Frame(host.Drawer());
  // The pointer is kept across the frames that follow: the window has to leave the record at its
  // address as long as the project lists the camera, which the last line of the test checks.
  const LensCalibrationRecord* record = host.window.Record("usb/a");
  ASSERT_NE(record, nullptr);
  host.now_ns += kSecond_ns / 2;
  ui.Frame(host.Drawer());
  EXPECT_FALSE(record->connected) << "within the first second";
  // The status dot at the row's left edge says it in its tooltip; the mouse stays on it.
  const ImRect row = ui.FindItems("##row").at(0).rect;
  ui.HoverAt(ImVec2(row.Min.x + ImGui::GetStyle().FramePadding.x + 4.0f, row.GetCenter().y),
             host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Not connected"));
  // Together with the half second above this is one second and a nanosecond after the first frame,
  // just past the moment the connection is checked.
  host.now_ns += kSecond_ns / 2 + 1;
  ui.Frame(host.Drawer());
  EXPECT_TRUE(record->connected);
  // The capital C matters: "Not connected" does not contain "Connected", so this cannot pass on
  // the old text.
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Connected"));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Not connected")));

  // The frame right after the unplugging comes 0.1 s after the last check and may still show the
  // camera as connected. A full second later the next check is due and has to notice.
  host.now_ns += kSecond_ns / 10;
  host.source.Unplug("usb/a");
  ui.Frame(host.Drawer());
  host.now_ns += kSecond_ns;
  ui.Frame(host.Drawer());
  EXPECT_FALSE(record->connected);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Not connected"));
  EXPECT_EQ(host.window.Record("usb/a"), record) << "an unplugged camera stays in the project";
}

TEST(CamerasWindowTest, EditsArePostedInTheirOrderAndARemovalAlone) {
  CamerasHost host;
  CameraEdits edits;
  // The edits are filled in another order than they are posted in, so the order comes from
  // ApplyEdits: resolution first, lens last. A change of resolution brings a reset, as its
  // confirmation warns, so a lens sent along with it has to follow it.
  edits.intrinsics = CameraIntrinsics{};
  edits.intrinsics->K = (cv::Mat_<double>(3, 3) << 812, 0, 320, 0, 812, 180, 0, 0, 1);
  edits.intrinsics->D = cv::Mat::zeros(5, 1, CV_64F);
  edits.rotation = 1;
  edits.SetName("Door");
  edits.resolution = 2;
  host.window.ApplyEdits("usb/a", edits);
  EXPECT_THAT(Describe(host.Posted()),
              ElementsAre("resolution usb/a 2",
                          "name usb/a 'Door'",
                          "rotation usb/a 1",
                          "intrinsics usb/a fx 812.000000"));
  // The other edits are still set and must be dropped, since they would concern a camera that is
  // going. The first four commands were already handed over by the call above.
  edits.remove = true;
  host.window.ApplyEdits("usb/a", edits);
  EXPECT_THAT(Describe(host.Posted()), ElementsAre("remove usb/a"));
}

// The settings panel of the picked camera.
struct SettingsCase {
  std::string label;
  CameraRotation rotation;
  // Works the panel and may make checks of its own. An ASSERT that fails inside returns from this
  // function alone; the test still goes on to compare the posted commands.
  std::function<void(CamerasHost&, UiHarness&)> act;
  std::vector<std::string> posted;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.label; }

class CameraSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CameraSettingsTest, PostsWhatTheUserAsked) {
  const SettingsCase& c = GetParam();
  CamerasHost host;
  CameraData camera = ProjectCamera("usb/a", "Left");
  camera.rotation = c.rotation;
  host.SetCameras({camera});
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  c.act(host, ui);
  ui.Frame(host.Drawer());
  EXPECT_THAT(Describe(host.Posted()), ::testing::ElementsAreArray(c.posted));
}

// Returns void, as ASSERT_TRUE requires; a failed step ends the helper but not its caller. The
// closing frame lets the confirmation appear, if there is one, before the caller looks for it.
void ChoosePreset(UiHarness& ui, CamerasHost& host, const char* preset) {
  ASSERT_TRUE(ui.Click("##resolution", host.Drawer()));
  ui.Frame(host.Drawer());  // the popup's first frame only measures it
  ASSERT_TRUE(ui.Click(preset, host.Drawer()));
  ui.Frame(host.Drawer());
}

// A rotation is posted as a number of quarter turns from 0 to 3 and wraps: left from 0 gives 3,
// right from 3 (270 degrees) gives 0. An empty list of commands means that nothing may be posted
// at all.
INSTANTIATE_TEST_SUITE_P(
    Settings,
    CameraSettingsTest,
    ::testing::Values(
        SettingsCase{"SamePresetDoesNothing",
                     CameraRotation::Deg0,
                     [](CamerasHost& host, UiHarness& ui) {
                       ChoosePreset(ui, host, "640x360");
                       EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Changing resolution")));
                     },
                     {}},
        SettingsCase{"OtherPresetAsksFirstAndApplyPostsIt",
                     CameraRotation::Deg0,
                     [](CamerasHost& host, UiHarness& ui) {
                       ChoosePreset(ui, host, "320x180");
                       EXPECT_THAT(ui.DrawnText(), HasSubstr("Changing resolution will reset"));
                       EXPECT_TRUE(host.Posted().empty()) << "nothing before the answer";
                       ASSERT_TRUE(ui.Click("Apply", host.Drawer()));
                     },
                     {"resolution usb/a 2"}},
        SettingsCase{"CancelPostsNothing",
                     CameraRotation::Deg0,
                     [](CamerasHost& host, UiHarness& ui) {
                       ChoosePreset(ui, host, "1280x720");
                       ASSERT_TRUE(ui.Click("Cancel", host.Drawer()));
                       ui.Frame(host.Drawer());
                       EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Changing resolution")));
                     },
                     {}},
        SettingsCase{"LeftFromZeroGivesThree",
                     CameraRotation::Deg0,
                     [](CamerasHost& host, UiHarness& ui) {
                       EXPECT_THAT(ui.DrawnText(), HasSubstr("0\u00B0"));
                       ASSERT_TRUE(ui.Click(kIconRotateLeft.utf8, host.Drawer()));
                     },
                     {"rotation usb/a 3"}},
        SettingsCase{"RightFromThreeGivesZero",
                     CameraRotation::Deg270,
                     [](CamerasHost& host, UiHarness& ui) {
                       EXPECT_THAT(ui.DrawnText(), HasSubstr("270\u00B0"));
                       ASSERT_TRUE(ui.Click(kIconRotateRight.utf8, host.Drawer()));
                     },
                     {"rotation usb/a 0"}},
        SettingsCase{"ClearedNamePostsEmptyAndTypingIsNotOverwritten",
                     CameraRotation::Deg0,
                     [](CamerasHost& host, UiHarness& ui) {
                       ASSERT_TRUE(ui.Click("##name", host.Drawer()));
                       ui.PressKey(ImGuiKey_A, host.Drawer(), ImGuiMod_Ctrl);
                       ui.PressKey(ImGuiKey_Backspace, host.Drawer());
                       // Renamed elsewhere while the user types.
                       host.SetCameras({ProjectCamera("usb/a", "Elsewhere")});
                       ui.Frame(host.Drawer());
                       // While the field is being edited its text belongs to the user: the new
                       // name from the project must not be put back into it.
                       EXPECT_EQ(host.window.Record("usb/a")->settings.name_text, "");
                       // Enter ends the edit. The empty name is posted as a value of its own,
                       // which is different from posting nothing.
                       ui.PressKey(ImGuiKey_Enter, host.Drawer());
                     },
                     {"name usb/a ''"}}),
    testing::CaseLabel());

TEST(CameraSettingsTest, ALongUtf8NameWithALetterAddedComesBackWhole) {
  std::string name;
  for (int i = 0; i < 50; ++i) name += "\u00E9";  // 100 bytes
  CamerasHost host;
  host.SetCameras({ProjectCamera("usb/a", name)});
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(ui.Type("##name", "x", host.Drawer()));
  ui.Frame(host.Drawer());
  const std::vector<ProjectCommand> posted = host.Posted();
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ProjectSetCameraNameCommand>(posted[0]));
  std::string sent = std::get<ProjectSetCameraNameCommand>(posted[0]).name;
  // Fifty letters of two bytes and the one-byte x make 101. A field with a shorter buffer would
  // cut the name, perhaps in the middle of a letter.
  ASSERT_EQ(sent.size(), 101u);
  // Where the x lands depends on the text cursor, so it is searched for. In UTF-8 the byte of an
  // 'x' is never part of a longer letter, so erasing it leaves the other letters whole.
  const std::size_t x = sent.find('x');
  ASSERT_NE(x, std::string::npos);
  sent.erase(x, 1);
  EXPECT_EQ(sent, name) << "every character kept, none cut";
}

TEST(CameraSettingsTest, ABusyCalibratorLocksResolutionAndRotationAndMocapStopsIt) {
  CamerasHost host({testing::Device("usb/a", "Desk Cam")});
  host.SetCameras({ProjectCamera("usb/a", "Left")});
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_FALSE(ui.IsDisabled("##resolution"));
  EXPECT_FALSE(ui.IsDisabled(kIconRotateLeft.utf8));
  LensCalibrationRecord* record = host.window.Record("usb/a");
  ASSERT_NE(record, nullptr);
  record->calibrator.state = IntrinsicCalibrator::Capturing;
  ui.Frame(host.Drawer());
  EXPECT_TRUE(ui.IsDisabled("##resolution"));
  EXPECT_TRUE(ui.IsDisabled(kIconRotateLeft.utf8));
  EXPECT_TRUE(ui.IsDisabled(kIconRotateRight.utf8));
  EXPECT_FALSE(ui.IsDisabled("##name"));

  // Live capture wins over the lens calibration: drawing the next frame must put the calibrator
  // back to Idle, and with that the controls unlock.
  host.state = CaptureLink::kMocapState;
  ui.Frame(host.Drawer());
  EXPECT_EQ(record->calibrator.state, IntrinsicCalibrator::Idle);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Stop mocap to calibrate the lens."));
  EXPECT_FALSE(ui.IsDisabled("##resolution"));
}

// Another project opens while a camera's lens solve runs: the window goes on at once instead of
// waiting for the solve, whose result is dropped, and the camera of the same device in the new
// project starts with a calibrator of its own.
TEST(CamerasWindowTest, AnotherProjectDropsARunningLensSolveWithoutWaitingForIt) {
  CamerasHost host({testing::Device("usb/a", "Desk Cam")});
  host.SetCameras({ProjectCamera("usb/a", "Left")});
  // Hands the window the project's published state before it draws, so that opening another
  // project reaches it in the very next frame.
  const auto draw = [&] {
    testing::ShowPublishedProject(*host.project, {&host.window});
    host.Draw();
  };
  UiHarness ui;
  ui.Frames(2, draw);
  LensCalibrationRecord* record = host.window.Record("usb/a");
  ASSERT_NE(record, nullptr);
  std::promise<void> release;
  // The solve waits on its own copy of the shared future, while the test keeps the promise and
  // decides when the solve may end.
  const std::shared_future<void> released = release.get_future().share();
  // Set when the solve has ended: at once when it is let go, or once its wait runs out.
  const auto ended = std::make_shared<std::atomic<bool>>(false);
  record->calibrator.state = IntrinsicCalibrator::Solving;
  ASSERT_TRUE(record->calibrator.solve.Launch([released, ended] {
    // The ten seconds are a limit for the failing case: a window that waited for the solve would
    // go on after them, with `ended` set, instead of hanging the test.
    released.wait_for(std::chrono::seconds(10));
    // The task holds its own copy of the shared pointer, so the flag lives as long as the task
    // does, even past the end of the test.
    ended->store(true);
    return IntrinsicCalibrator::Solution();
  }));

  host.project->Post(ProjectOpenCommand{(host.folder / "other").string()});
  host.project->DrainCommands();
  ui.Frame(draw);
  EXPECT_FALSE(ended->load()) << "the frame waited for the solve of the other project";
  release.set_value();

  // The camera has the same device id as before, so a record or result left over from the other
  // project would show up under it.
  CameraData camera = ProjectCamera("usb/a", "Right");
  host.project->Post(ProjectAddCameraCommand{camera});
  host.project->DrainCommands();
  // Keeps drawing until the old solve has ended, and two frames more after that. This gives a late
  // result the chance to reach the new record, where it must not arrive.
  ASSERT_TRUE(ui.FramesUntil(draw, [&] { return ended->load(); }));
  ui.Frames(2, draw);
  record = host.window.Record("usb/a");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->calibrator.state, IntrinsicCalibrator::Idle);
  EXPECT_FALSE(record->calibrator.solve.HasTask());
}

TEST(CameraSettingsTest, ASavedLensIsPostedOnce) {
  CamerasHost host;
  host.SetCameras({ProjectCamera("usb/a", "Left")});
  UiHarness ui;
  ui.Frame(host.Drawer());
  LensCalibrationRecord* record = host.window.Record("usb/a");
  ASSERT_NE(record, nullptr);
  record->calibrator.intrinsics.K = (cv::Mat_<double>(3, 3) << 812, 0, 320, 0, 812, 180, 0, 0, 1);
  record->calibrator.intrinsics.D = (cv::Mat_<double>(5, 1) << 0.1, -0.05, 0, 0, 0);
  record->calibrator.save_requested = true;
  // The second frame is what tests "once": a request that the first frame left standing would be
  // posted again.
  ui.Frames(2, host.Drawer());
  const std::vector<ProjectCommand> posted = host.Posted();
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ProjectSetCameraIntrinsicsCommand>(posted[0]));
  const auto& lens = std::get<ProjectSetCameraIntrinsicsCommand>(posted[0]);
  EXPECT_EQ(lens.camera_id, "usb/a");
  EXPECT_EQ(lens.K.at<double>(0, 0), 812.0);
  EXPECT_EQ(lens.D.at<double>(0, 0), 0.1);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A frame of the capture controller carrying one picture per camera.
std::shared_ptr<const FrameSnapshot> FrameOf(const std::vector<std::string>& ids,
                                             const std::vector<cv::Mat>& images) {
  // `ids` and `images` belong together by index. Copying a cv::Mat shares its pixels, so the
  // pictures must not be written to while a frame holds them.
  auto frame = std::make_shared<FrameContext>();
  frame->camera_ids = ids;
  frame->images = images;
  return MakeFrameSnapshot(frame, nullptr, nullptr, nullptr, nullptr);
}

TEST(CamerasWindowTest, AnUnpickedCamerasLensCalibrationKeepsCountingAndShowsWhenPickedBack) {
  CamerasHost host({testing::Device("usb/a", "Desk Cam"), testing::Device("usb/b", "Door Cam")});
  host.SetCameras({ProjectCamera("usb/a", "Left"), ProjectCamera("usb/b", "Right")});
  const testing::PlanarCamera lens = testing::LensCamera(cv::Size(640, 360));
  std::vector<cv::Mat> boards;
  // Four views are needed: the loop below shows boards[size + 1] while the count is under 3, so
  // the highest index it uses is 3.
  for (const testing::PlanarCamera& view : testing::BoardViews(lens, 4, 52)) {
    // Declared inside the loop so that the pictures have separate memory. A Mat reused from turn
    // to turn would keep its buffer, and the entries would all end up showing the last board.
    cv::Mat bgr;
    cv::cvtColor(
        testing::RenderPlanarScene(testing::BoardTexture(), view), bgr, cv::COLOR_GRAY2BGR);
    boards.push_back(bgr);
  }
  const cv::Mat blank(360, 640, CV_8UC3, cv::Scalar::all(128));
  host.frame = MakeUiFrame(FrameOf({"usb/a", "usb/b"}, {boards[0], blank}));
  UiHarness ui;
  ui.Frame(host.Drawer());
  host.now_ns += kSecond_ns + 1;  // the devices' first check
  ui.Frame(host.Drawer());
  ASSERT_EQ(host.selection->camera, "usb/a");
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  const IntrinsicCalibrator& calibrator = host.window.Record("usb/a")->calibrator;
  ASSERT_EQ(calibrator.state, IntrinsicCalibrator::Capturing);

  // Pick the other camera, then let the first one's calibrator see its board in new poses.
  ui.ClickAt(ui.FindItems("##row").at(1).rect.GetCenter(), host.Drawer());
  ASSERT_EQ(host.selection->camera, "usb/b");
  // Board detection runs as a task beside the frames, so the number of frames it takes is not
  // fixed. Real time limits both loops below, while the host's clock merely makes captures due.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::size_t shown = 0;
  while (calibrator.image_points.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    // A new pose once the last one is taken, each a capture interval later.
    if (calibrator.image_points.size() >= shown) {
      // `shown` is the count being waited for. With one view taken it becomes 2 and boards[2] is
      // put up; picture and clock then stay as they are until the count reaches 2.
      shown = calibrator.image_points.size() + 1;
      host.frame = MakeUiFrame(FrameOf({"usb/a", "usb/b"}, {boards[shown], blank}));
      host.now_ns += 6 * kSecond_ns;
    }
    ui.Frame(host.Drawer());
  }
  ASSERT_GE(calibrator.image_points.size(), 3u) << "views captured while another camera is picked";
  // A capture that became due before the last pose was taken may still be on its way: the board
  // leaves the picture and the count settles before it is read.
  host.frame = MakeUiFrame(FrameOf({"usb/a", "usb/b"}, {blank, blank}));
  // Waits for a running detection as well as for a capture still due, as either could raise the
  // count after it is read.
  while ((calibrator.detection.HasTask() || calibrator.capture_due) &&
         std::chrono::steady_clock::now() < deadline) {
    ui.Frame(host.Drawer());
  }
  ASSERT_FALSE(calibrator.detection.HasTask());
  const std::string count = std::to_string(calibrator.image_points.size()) + " / 10";
  EXPECT_EQ(calibrator.state, IntrinsicCalibrator::Capturing);
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(count)));

  ui.ClickAt(ui.FindItems("##row").at(0).rect.GetCenter(), host.Drawer());
  ui.Frame(host.Drawer());
  EXPECT_EQ(host.selection->camera, "usb/a");
  EXPECT_THAT(ui.DrawnText(), HasSubstr(count));
}

}  // namespace
}  // namespace quorvel
