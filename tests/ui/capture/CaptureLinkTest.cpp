// The calibration windows' link to the real capture controller (its thread not running): the
// state it reads, the commands it posts, whether the actors are ready, the devices, and the
// floor window's restart through it.
#include "support/CaseLabel.h"
#include "support/MocapControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/SyntheticCameraSource.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/CaptureLink.h"
#include "ui/capture/FloorOriginWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

using testing::Model;

// Each test builds one of these and drives the controller by hand: it sets models or state through
// MocapControllerTesting, calls the link or renders a window, then drains the commands that were
// posted. The members depend on their order of declaration. The project needs the folder, the
// controller needs the project and the source, and the link is made from the controller, so
// destruction in reverse order takes the link down first.
struct LinkHost {
  testing::TempDir folder;
  std::unique_ptr<ProjectController> project = testing::MakeProjectController(folder / "project");
  std::shared_ptr<testing::SyntheticCameraSource> source =
      std::make_shared<testing::SyntheticCameraSource>(std::vector<testing::SyntheticCamera>{});
  MocapController mocap{*project, source};
  CaptureLink link = MakeCaptureLink(mocap);
};

struct ReadyCase {
  std::string label;
  MocapController::ActorModels models;
  bool ready;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case, not
// the raw bytes of the struct.
void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.label; }

class CaptureLinkReadyTest : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(CaptureLinkReadyTest, ActorsAreReadyWhenEveryCaptureActorIsBuilt) {
  LinkHost host;
  MocapControllerTesting::SetModels(host.mocap, GetParam().models);
  EXPECT_EQ(host.link.ActorsReady(), GetParam().ready);
}

// An empty model list must count as not ready, although "every model is built" holds trivially for
// it. A null entry is an actor whose model is not built, and one is enough to hold back the rest.
INSTANTIATE_TEST_SUITE_P(Actors,
                         CaptureLinkReadyTest,
                         ::testing::Values(ReadyCase{"NoModels", {}, false},
                                           ReadyCase{"OneNotBuilt", {Model("Ann"), nullptr}, false},
                                           ReadyCase{
                                               "AllBuilt", {Model("Ann"), Model("Bo")}, true}),
                         testing::CaseLabel());

TEST(CaptureLinkTest, ReadsTheStatePostsStartAndPreviewAndListsTheControllersDevices) {
  LinkHost host;
  EXPECT_EQ(host.link.devices, host.source.get());
  EXPECT_FALSE(host.link.Capturing());
  MocapControllerTesting::SetState(host.mocap, MocapController::kMocap);
  EXPECT_TRUE(host.link.Capturing());
  host.link.RequestRun(true);
  host.link.RequestRun(false);
  // With no controller thread to consume them, both commands are still queued, in the order they
  // were posted.
  const std::vector<MocapCommand> posted = host.mocap.DrainForTest();
  // An assertion, because the indexing below needs both entries.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<MocapStartCommand>(posted[0]));
  EXPECT_TRUE(std::holds_alternative<MocapPreviewCommand>(posted[1]));
}

TEST(CaptureLinkTest, TheFloorWindowRestartsTheRealControllerOnceItHasLeftMocap) {
  LinkHost host;
  FloorOriginWindow window(*host.project, host.mocap);
  MocapControllerTesting::SetState(host.mocap, MocapController::kMocap);
  window.Panel().restart_mocap = true;
  testing::UiHarness ui;
  // Both renders share this one frame, so the second differs only by the controller's state set in
  // between.
  const UiFrame frame = MakeUiFrame(host.mocap.Frame());
  ui.Frame([&] { window.Render(frame); });
  std::vector<MocapCommand> posted = host.mocap.DrainForTest();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<MocapPreviewCommand>(posted[0]));
  // Takes the place of the controller thread acting on the preview command; the restart request
  // then yields a single start, with no second preview.
  MocapControllerTesting::SetState(host.mocap, MocapController::kPreview);
  ui.Frame([&] { window.Render(frame); });
  posted = host.mocap.DrainForTest();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<MocapStartCommand>(posted[0]));
}

}  // namespace
}  // namespace quorvel
