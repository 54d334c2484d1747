// A take recorded until the disk is full, on the real controllers: the project's takes folder is
// a small file system of the test's own, filled up while the take records from a 2D keypoint
// replay, so that its writes fail with "No space left on device" as on a full disk. Where the
// room its cut-off keypoint line gave back cannot hold its take.json, the take is left
// unfinished: Transport and the Actors window say so, and why, with nothing that reached the
// disk lost; and that error, which belongs to the take's project, goes once another project
// opens.
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "support/CaptureProject.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/UiHarness.h"
#include "support/WriteFault.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/TakeWindowsTesting.h"
#include "ui/capture/TransportWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

// The lines of a 2D keypoint file: how many, the longest, and whether each is whole (ended by a
// line feed and one JSON object).
struct KeypointLines {
  std::size_t count = 0;
  std::size_t longest = 0;
  bool all_whole = true;
};

KeypointLines ReadKeypointLines(const fs::path& file) {
  const std::string text = testing::ReadFile(file);
  KeypointLines lines;
  std::size_t start = 0;
  for (std::size_t end = 0; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ++lines.count;
    lines.longest = std::max(lines.longest, end - start);
    lines.all_whole =
        lines.all_whole &&
        nlohmann::json::parse(text.substr(start, end - start), nullptr, false).is_object();
  }
  lines.all_whole = lines.all_whole && start == text.size();
  return lines;
}

// REC pressed, and capture started, on a 2D keypoint replay of a person standing.
void RecordStandingReplay(testing::CaptureProject& setup) {
  const fs::path replay = setup.Folder() / "replays" / "standing";
  testing::WriteStandingReplay(replay);
  MocapController& mocap = setup.Mocap();
  mocap.Post(MocapInputSourceCommand{std::make_shared<const std::string>(replay.string())});
  mocap.Post(MocapRecordCommand{.start = true});
  mocap.Post(MocapStartCommand{});
  mocap.Start();
}

TEST(FullDiskRecordingTest, ATakeLeftUnfinishedIsToldUntilAnotherProjectOpens) {
  testing::CaptureProject setup;
  testing::SmallFileSystem disk(setup.TakesFolder(), 4 * 1024 * 1024);
  QUORVEL_NEED(disk.Mounted(), "needs a file system of its own (mount, as root): " << disk.Why());

  MocapController& mocap = setup.Mocap();
  testing::LogCapture log;
  RecordStandingReplay(setup);
  const fs::path take = setup.TakesFolder() / "T001";
  const fs::path lines = take / "keypoints2d" / "frames.jsonl";
  // Once its actor is calibrated, the take writes nothing but keypoint lines while it records.
  ASSERT_TRUE(Eventually([&] {
    std::error_code error;
    return fs::exists(take / "calibration.json", error) &&
           testing::ReadFile(take / "take.json").find("\"calibration.json\"") != std::string::npos;
  }));
  const std::string take_json_before = testing::ReadFile(take / "take.json");
  // A line shorter than a page, cut off, gives back at most a page: less than take.json needs.
  const std::uintmax_t page = disk.PageBytes();
  ASSERT_GT(take_json_before.size(), page);
  ASSERT_LT(ReadKeypointLines(lines).longest, page);
  disk.Fill();

  ASSERT_TRUE(Eventually([&] {
    // The take's end is written aside, and said once it is.
    return mocap.LastError() != nullptr && !mocap.Recording()->requested &&
           !mocap.Recording()->recording;
  })) << log.Text();
  const std::string unfinished = "take T001 is left unfinished: cannot write " +
                                 (take / "take.json").string() + ": No space left on device";
  // The live animation, larger than the room left, is lost with it, and said so.
  EXPECT_EQ(*mocap.LastError(), unfinished + "; the live animation could not be saved");
  EXPECT_FALSE(fs::exists(take / "live_capture.fbx"));
  EXPECT_EQ(log.Count("warning|[MocapController] " + unfinished), 1) << log.Text();
  // What reached the disk stays whole: REC's take.json, the complete keypoint lines alone (the
  // cut-off one is gone), a metadata.json that reads.
  EXPECT_EQ(testing::ReadFile(take / "take.json"), take_json_before);
  const KeypointLines kept = ReadKeypointLines(lines);
  EXPECT_TRUE(kept.all_whole);
  EXPECT_GT(kept.count, 0u);
  EXPECT_EQ(log.Count("error|[Keypoints2DCacheWriter] cannot write " + lines.string() +
                      ": No space left on device; the cache keeps its first " +
                      std::to_string(kept.count) + " frames"),
            1)
      << log.Text();
  EXPECT_TRUE(
      nlohmann::json::parse(testing::ReadFile(take / "keypoints2d" / "metadata.json")).is_object());

  testing::CaptureErrorWindows windows(setup.Project(), mocap);
  const std::function<void()>& draw = windows.draw;
  // Shown beside Stop while capture goes on, and in the Actors window once it stopped (the
  // status bar shows the controller's last error too).
  testing::UiHarness ui;
  ui.Frames(2, draw);
  EXPECT_NE(windows.TextWithErrorHovered(ui).find(unfinished), std::string::npos) << ui.DrawnText();
  EXPECT_NE(ui.DrawnText().find("the live animation could not be saved"), std::string::npos)
      << ui.DrawnText();
  ASSERT_TRUE(ui.Click(IconLabel(kIconStop, "Stop"), draw));
  ASSERT_TRUE(Eventually([&] { return mocap.GetState() == MocapController::kPreview; }));
  windows.in_transport = false;
  ui.Frames(2, draw);
  EXPECT_NE(windows.TextWithErrorHovered(ui).find(unfinished), std::string::npos) << ui.DrawnText();

  disk.Unfill();
  const auto path_before = setup.Project().project_path();
  setup.Project().Post(ProjectOpenCommand{(setup.Folder().parent_path() / "other").string()});
  ASSERT_TRUE(Eventually([&] { return setup.Project().project_path() != path_before; }));
  EXPECT_TRUE(Eventually([&] { return mocap.LastError() == nullptr; })) << *mocap.LastError();
  for (const bool transport_drawn : {true, false}) {
    windows.in_transport = transport_drawn;
    ui.Frames(2, draw);
    const std::string text = windows.TextWithErrorHovered(ui);
    EXPECT_EQ(text.find("left unfinished"), std::string::npos) << text;
  }
}

// A take that keeps its live animation only, stopped once the disk has room left for its
// take.json but not for the animation file: the take closes complete, its record names no
// animation, the listing the Session and Library windows show has none for it, and Transport
// says that it could not be saved, and why.
TEST(FullDiskRecordingTest, ALiveAnimationThatCouldNotBeSavedIsNotClaimed) {
  testing::CaptureProject setup;
  testing::SmallFileSystem disk(setup.TakesFolder(), 4 * 1024 * 1024);
  QUORVEL_NEED(disk.Mounted(), "needs a file system of its own (mount, as root): " << disk.Why());

  MocapController& mocap = setup.Mocap();
  testing::LogCapture log;
  const fs::path replay = setup.Folder() / "replays" / "standing";
  testing::WriteStandingReplay(replay);
  mocap.Post(MocapInputSourceCommand{std::make_shared<const std::string>(replay.string())});
  mocap.Post(MocapRecordCommand{.start = true, .keypoints = false, .animation = true});
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  const fs::path take = setup.TakesFolder() / "T001";
  // Calibrated, the take writes nothing more until it stops: its animation is held in memory.
  ASSERT_TRUE(Eventually([&] {
    std::error_code error;
    return fs::exists(take / "calibration.json", error) &&
           testing::ReadFile(take / "take.json").find("\"calibration.json\"") !=
               std::string::npos &&
           mocap.Recording()->duration_s > 1.0;
  }));
  // Room for the last take.json, written beside the one it replaces, and a page to spare.
  const std::uintmax_t page = disk.PageBytes();
  const std::uintmax_t take_json = fs::file_size(take / "take.json");
  disk.Fill(((take_json + 1024) / page + 2) * page);
  mocap.Post(MocapRecordCommand{.start = false});
  ASSERT_TRUE(Eventually([&] { return !mocap.Recording()->recording; })) << log.Text();

  const fs::path live = take / "live_capture.fbx";
  const std::string failure =
      "cannot save live animation: cannot write " + live.string() + ": No space left on device";
  ASSERT_NE(mocap.LastError(), nullptr) << log.Text();
  EXPECT_EQ(*mocap.LastError(), failure);
  EXPECT_EQ(log.Count("warning|[MocapController] " + failure), 1) << log.Text();
  EXPECT_FALSE(fs::exists(live));
  const nlohmann::json record = nlohmann::json::parse(testing::ReadFile(take / "take.json"));
  EXPECT_EQ(record["complete"], true) << record.dump();
  EXPECT_GT(record["frame_count"].get<int>(), 0);
  EXPECT_TRUE(record["animation"].is_null()) << record.dump();
  EXPECT_EQ(record["contents"]["animation"], true) << "what REC asked for";

  const auto listed = [&]() -> std::optional<TakeInfo> {
    const auto takes = setup.Project().takes();
    if (takes == nullptr) return std::nullopt;
    for (const TakeInfo& info : *takes) {
      if (info.name == "T001" && info.complete) return info;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(Eventually([&] { return listed().has_value(); }));
  EXPECT_FALSE(listed()->has_live_capture);
  EXPECT_TRUE(listed()->actors.at(0).live_capture_fbx.empty());

  TransportWindow transport(&setup.Project(), &mocap);
  const auto draw = [&] {
    testing::PinWindow(transport, ImVec2(0.0f, 0.0f), ImVec2(959.0f, 98.0f));
    transport.Render(MakeUiFrame(mocap.Frame()));
  };
  testing::UiHarness ui;
  ui.Frames(2, draw);
  EXPECT_NE(testing::TextWithTransportErrorHovered(ui, draw).find(failure), std::string::npos)
      << ui.DrawnText();
}

// REC on a disk already full: the take cannot start, Transport says why, and nothing the start
// made is left to be listed as a damaged take, so that the next take keeps the name T001.
TEST(FullDiskRecordingTest, RecOnAFullDiskLeavesNoTakeFolder) {
  testing::CaptureProject setup;
  testing::SmallFileSystem disk(setup.TakesFolder(), 4 * 1024 * 1024);
  QUORVEL_NEED(disk.Mounted(), "needs a file system of its own (mount, as root): " << disk.Why());
  disk.Fill();

  MocapController& mocap = setup.Mocap();
  testing::LogCapture log;
  RecordStandingReplay(setup);
  ASSERT_TRUE(Eventually([&] {
    // The take's end is written aside, and said once it is.
    return mocap.LastError() != nullptr && !mocap.Recording()->requested &&
           !mocap.Recording()->recording;
  })) << log.Text();
  const fs::path take = setup.TakesFolder() / "T001";
  const std::string error = *mocap.LastError();
  EXPECT_EQ(error.rfind("cannot start take: cannot write " + take.string() + "/", 0), 0u) << error;
  EXPECT_NE(error.find(": No space left on device"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(take));
  // Only the filler files that filled the disk.
  for (const fs::directory_entry& entry : fs::directory_iterator(setup.TakesFolder())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".filler", 0), 0u) << entry.path();
  }

  TransportWindow transport(&setup.Project(), &mocap);
  const auto draw = [&] {
    testing::PinWindow(transport, ImVec2(0.0f, 0.0f), ImVec2(959.0f, 98.0f));
    transport.Render(MakeUiFrame(mocap.Frame()));
  };
  testing::UiHarness ui;
  EXPECT_TRUE(ui.FramesUntil(draw, [&] {
    return ui.DrawnText().find("Next: T001") != std::string::npos;
  })) << ui.DrawnText();
}

}  // namespace
}  // namespace quorvel
