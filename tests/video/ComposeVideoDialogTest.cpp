// The faces of the "Render Video" dialog, drawn by the render driver over the road's composition:
// the clip rules, the size lists, the Shots drop-down, the main button, the codec notice through
// every download state, the progress line, the done face, and a pseudo-language pass.
#include "app/toolkit/Icons.h"
#include "app/toolkit/Translation.h"
#include "support/CaseLabel.h"
#include "support/LoopbackHttpServer.h"
#include "support/PseudoLocale.h"
#include "support/Thrown.h"
#include "video/ComposeVideoRoad.h"
#include "video/LoopbackCodec.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::HttpAnswer;
using testing::LoopbackHttpServer;

std::string StopLabel() { return std::string(kIconStop.utf8) + " Stop"; }
std::string OpenFolderLabel() { return std::string(kIconFolderOpen.utf8) + " Open folder"; }

class ComposeVideoDialogTest : public testing::ComposeVideoRoad {
 protected:
  bool Drawn(const std::string& text) const {
    return ui_.DrawnText().find(text) != std::string::npos;
  }
  // Picks `entry` of the drop-down `combo`.
  void Pick(const char* combo, const char* entry) {
    ASSERT_TRUE(ui_.Click(combo, DrawFn())) << combo;
    ui_.Frame(DrawFn());  // the list takes its place
    ASSERT_TRUE(ui_.Click(entry, DrawFn())) << entry;
    ui_.Frames(2, DrawFn());
  }
  // A loopback source whose file is not there: MP4 asks for the download.
  void UseLoopbackSource(LoopbackHttpServer& server) {
    UseCodecSource(testing::LoopbackCodecSource(server.Url("/libopenh264-test.so.bz2")));
  }
};

// The rules' five values, compared and printed whole.
std::tuple<double, int, int, int, int> Values(const ClipRules& r) {
  return {r.fps, r.longest, r.step, r.multiple, r.overlap};
}

TEST_F(ComposeVideoDialogTest, APresetFillsItsValuesAnEditMakesItCustomAndNoneKeepsThem) {
  OpenDialog(false, false, false, false);
  EXPECT_TRUE(Drawn("Each shot is written as its own PNG sequence (0001.png, ...) at 24 fps"));
  EXPECT_EQ(ui_.FindItem("##fps"), nullptr);
  Pick("##rules", "Wan 2.1 / 2.2 14B");
  EXPECT_EQ(ComposeVideoTesting::Preset(*video_), 0);
  EXPECT_EQ(Values(ComposeVideoTesting::StoredRules(*video_)), Values(ClipRules{16, 81, 4, 16, 0}));
  EXPECT_TRUE(Drawn("Each shot is written as its own clip at 16 fps."));
  EXPECT_TRUE(Drawn("Its frame count is rounded up to 4n + 1: up to 3 frames past its end"));
  // The preset's own sizes: 480p first.
  EXPECT_TRUE(Drawn("480p  -  832 x 480"));
  // Shots of 24 frames at 16 fps, rounded up to 4n + 1.
  EXPECT_TRUE(Drawn("| 01_Main | 0.00 - 1.50 s | 25 |")) << ui_.DrawnText();
  EXPECT_TRUE(Drawn("| 02_Side | 1.50 - 3.00 s | 25 |"));

  ASSERT_TRUE(ui_.Drag("##most", ImVec2(-40.0f, 0.0f), DrawFn()));
  ui_.Frames(2, DrawFn());
  const ClipRules edited = ComposeVideoTesting::StoredRules(*video_);
  EXPECT_EQ(ComposeVideoTesting::Preset(*video_), -2);
  EXPECT_LT(edited.longest, 81);
  EXPECT_GT(edited.longest, 0);
  EXPECT_EQ(Values(edited), Values(ClipRules{16, edited.longest, 4, 16, 0}));
  EXPECT_TRUE(Drawn("{ Custom }"));

  Pick("##rules", "None");
  EXPECT_EQ(ComposeVideoTesting::Preset(*video_), -1);
  EXPECT_EQ(Values(ComposeVideoTesting::RulesInForce(*video_)), Values(ClipRules{0, 0, 1, 2, 0}));
  EXPECT_EQ(Values(ComposeVideoTesting::StoredRules(*video_)), Values(edited));
  EXPECT_EQ(ui_.FindItem("##most"), nullptr);
  EXPECT_TRUE(Drawn("at 24 fps"));
  EXPECT_TRUE(Drawn("1080p  -  1920 x 1080"));
  // "Custom" again takes the stored rules up.
  Pick("##rules", "Custom");
  EXPECT_EQ(Values(ComposeVideoTesting::RulesInForce(*video_)), Values(edited));
}

// The Shots drop-down while rules cut or round shots, and the Overlap row with its maximum.
struct ShotsCase {
  std::string label;
  ClipRules rules;
  bool fixed;         // "A video per shot", disabled
  int overlap_most;   // -1: no Overlap row
  int overlap_shown;  // the stored overlap after a frame
};

void PrintTo(const ShotsCase& c, std::ostream* os) { *os << c.label; }

class ComposeVideoShotsTest : public ComposeVideoDialogTest,
                              public ::testing::WithParamInterface<ShotsCase> {};

TEST_P(ComposeVideoShotsTest, TheShotsChoiceIsFixedWhileRulesCutAndTheOverlapStaysInRange) {
  const ShotsCase& c = GetParam();
  ComposeVideoTesting::SetRules(*video_, -2, c.rules);
  OpenDialog(false, true, false, false);
  EXPECT_EQ(ui_.IsDisabled("##shots"), c.fixed);
  EXPECT_EQ(Drawn("A video per shot"), c.fixed);
  EXPECT_EQ(Drawn("One video, cut shot to shot"), !c.fixed);
  // The stored choice stays.
  EXPECT_TRUE(ComposeVideoTesting::OneVideo(*video_));
  EXPECT_EQ(ui_.FindItem("##overlap") != nullptr, c.overlap_most >= 0);
  EXPECT_EQ(ComposeVideoTesting::StoredRules(*video_).overlap, c.overlap_shown);
  if (c.overlap_most >= 0) {
    EXPECT_TRUE(Drawn(std::to_string(c.overlap_shown) + " frames"));
    // Dragged far right, the slider stops at half the longest clip.
    ASSERT_TRUE(ui_.Drag("##overlap", ImVec2(2000.0f, 0.0f), DrawFn()));
    EXPECT_EQ(ComposeVideoTesting::StoredRules(*video_).overlap, c.overlap_most);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules,
    ComposeVideoShotsTest,
    ::testing::Values(ShotsCase{"NoCut", {0, 0, 1, 2, 0}, false, -1, 0},
                      ShotsCase{"Rounded", {0, 0, 4, 2, 0}, true, -1, 0},
                      ShotsCase{"Cut", {0, 81, 1, 2, 10}, true, 40, 10},
                      ShotsCase{"OverlapAboveTheMaximum", {0, 21, 4, 2, 60}, true, 10, 10}),
    testing::CaseLabel());

// The main button's label and state, and the plan's warnings.
TEST_F(ComposeVideoDialogTest, TheButtonFollowsFormatCodecAndPlan) {
  // The distribution's codec: no download asked.
  OpenDialog(true, false, false, false);
  EXPECT_NE(ui_.FindItem("Render"), nullptr);
  EXPECT_FALSE(ui_.IsDisabled("Render"));
  EXPECT_EQ(ui_.FindItem("Download and render"), nullptr);
  EXPECT_TRUE(Drawn("Each shot is written as its own MP4 video at 24 fps"));
  ASSERT_TRUE(ui_.Click("Cancel", DrawFn()));
  ui_.Frames(2, DrawFn());

  // Without the codec MP4 asks for it, PNG does not.
  LoopbackHttpServer server(HttpAnswer{404, "gone"});
  UseLoopbackSource(server);
  OpenDialog(true, true, false, false);
  EXPECT_FALSE(ui_.IsDisabled("Download and render"));
  EXPECT_EQ(ui_.FindItem("Render"), nullptr);
  EXPECT_TRUE(Drawn("The shots are written as one MP4 video at 24 fps"));
  Pick("##format", "PNG sequence");
  EXPECT_NE(ui_.FindItem("Render"), nullptr);
  EXPECT_FALSE(Drawn("Cisco"));
  EXPECT_TRUE(Drawn("The shots are written as one PNG sequence (0001.png, ...) at 24 fps"));

  // A range too long to render, then one no camera sees: no jobs, Render disabled.
  session_->Apply("Range", [](CompositionDocument& d) { d.range_end = 50000.0; });
  ui_.Frames(2, DrawFn());
  EXPECT_TRUE(ui_.IsDisabled("Render"));
  EXPECT_TRUE(Drawn("The range has more than 1,000,000 frames: too long to render."));
  session_->Apply("No cameras", [](CompositionDocument& d) {
    d.range_end = 3.0;
    d.shots.clear();
    d.active_camera.clear();
    std::erase_if(d.entities, [](const Entity& e) { return e.camera.has_value(); });
  });
  ui_.Frames(2, DrawFn());
  EXPECT_TRUE(ui_.IsDisabled("Render"));
  EXPECT_TRUE(Drawn("There is no camera to see the range through."));
  ASSERT_TRUE(ui_.Click("Render", DrawFn()));
  EXPECT_FALSE(ComposeVideoTesting::Running(*video_));
  EXPECT_FALSE(ComposeVideoTesting::Done(*video_));
}

// The codec notice through the download's states: not there, downloading, failed, cancelled
// with the dialog, done, deleted.
TEST_F(ComposeVideoDialogTest, TheCodecNoticeFollowsTheDownload) {
  const std::string library = testing::Bzip2(testing::DebianLibrary());
  HttpAnswer slow{200, library};
  slow.piece = library.size() / 4 + 1;
  slow.pause = std::chrono::milliseconds(300);
  // The download stays under way until the dialog is cancelled, however slowly its frames come.
  std::promise<void> cancelled;
  slow.rest = cancelled.get_future().share();
  LoopbackHttpServer server(HttpAnswer{404, "gone"});
  UseLoopbackSource(server);
  const std::string url = server.Url("/libopenh264-test.so.bz2");
  const fs::path file = ComposeVideoTesting::CodecsFolder(*video_) / "libopenh264-test.so";
  OpenDialog(true, false, false, false);
  EXPECT_TRUE(Drawn("OpenH264 Video Codec provided by Cisco Systems, Inc."));
  EXPECT_TRUE(
      Drawn("The first video downloads it from Cisco (about 1 MB), once, under Cisco's "
            "licence:"));
  EXPECT_NE(ui_.FindItem(kOpenH264LicenseAddress), nullptr);

  // Failed: the error, the PNG hint and the same button again.
  ASSERT_TRUE(ui_.Click("Download and render", DrawFn()));
  ASSERT_TRUE(Until([&] { return !ComposeVideoTesting::Downloading(*video_); }));
  ui_.Frame(DrawFn());
  EXPECT_TRUE(Drawn("It could not be downloaded: " + url + " answered 404"));
  EXPECT_TRUE(Drawn("A PNG sequence needs no download."));
  EXPECT_FALSE(ui_.IsDisabled("Download and render"));
  EXPECT_FALSE(ComposeVideoTesting::Running(*video_));

  // Downloading: the format and the button wait.
  server.SetAnswer(slow);
  ASSERT_TRUE(ui_.Click("Download and render", DrawFn()));
  ui_.Frame(DrawFn());
  EXPECT_TRUE(Drawn("Downloading OpenH264 from Cisco..."));
  EXPECT_FALSE(Drawn("It could not be downloaded"));
  EXPECT_TRUE(ui_.IsDisabled("Download and render"));
  EXPECT_TRUE(ui_.IsDisabled("##format"));

  // Cancelled with the dialog: the download goes on and, done, starts nothing.
  ui_.Frames(2, DrawFn());  // the dialog takes its new size
  ASSERT_TRUE(ui_.Click("Cancel", DrawFn()));
  cancelled.set_value();
  ASSERT_TRUE(Until([&] { return !ComposeVideoTesting::Downloading(*video_); }));
  ui_.Frames(3, DrawFn());
  EXPECT_EQ(ComposeVideoTesting::DownloadError(*video_), "");
  EXPECT_FALSE(ComposeVideoTesting::Running(*video_));
  EXPECT_FALSE(ComposeVideoTesting::Done(*video_));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(take_.project / "renders"));

  // Done: "Render", and the file can be deleted.
  video_->open_requested = true;
  ui_.Frames(2, DrawFn());
  EXPECT_FALSE(ComposeVideoTesting::Running(*video_));
  EXPECT_NE(ui_.FindItem("Render"), nullptr);
  EXPECT_TRUE(Drawn("Downloaded; PNG sequence turns it off."));
  ASSERT_TRUE(ui_.Click("Delete it", DrawFn()));
  ui_.Frame(DrawFn());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(ui_.FindItem("Download and render"), nullptr);
  EXPECT_TRUE(Drawn("The first video downloads it from Cisco"));
  EXPECT_EQ(server.RequestCount(), 2);
}

// The codec notice by where the codec comes from: the distribution's library (whatever usable
// version it reports) is named and cannot be deleted, even beside a downloaded file; a
// downloaded file alone, or beside a system library this build refuses, can. What the notice
// names is what a render loads.
struct CodecNoticeCase {
  std::string label;
  std::string system_library;  // "" for none
  bool downloaded;             // a verified file in the codecs folder
  std::string line;            // "{}": Debian's version
  bool deletable;
  std::string loaded = "{}";  // the version a render loads ("{}": Debian's)
};

void PrintTo(const CodecNoticeCase& c, std::ostream* os) { *os << c.label; }

class ComposeVideoCodecNoticeTest : public ComposeVideoDialogTest,
                                    public ::testing::WithParamInterface<CodecNoticeCase> {};

TEST_P(ComposeVideoCodecNoticeTest, TheNoticeSaysWhereTheCodecComesFrom) {
  const CodecNoticeCase& c = GetParam();
  LoopbackHttpServer server(HttpAnswer{404, "gone"});
  CodecSource source = testing::LoopbackCodecSource(server.Url("/libopenh264-test.so.bz2"));
  source.system_library = c.system_library;
  UseCodecSource(source);
  const fs::path file = ComposeVideoTesting::CodecsFolder(*video_) / source.file_name;
  std::error_code ignored;
  fs::remove(file, ignored);
  if (c.downloaded) {
    fs::create_directories(file.parent_path());
    testing::WriteFile(file, testing::DebianLibrary());
  }
  OpenDialog(true, false, false, false);
  EXPECT_TRUE(Drawn(testing::WithDebianVersion(c.line))) << ui_.DrawnText();
  std::string loaded;
  EXPECT_EQ(testing::Thrown([&] {
              loaded = LoadOpenH264(ComposeVideoTesting::CodecsFolder(*video_), source).Version();
            }),
            "<no exception>");
  EXPECT_EQ(loaded, testing::WithDebianVersion(c.loaded));
  EXPECT_EQ(Drawn("Downloaded; PNG sequence turns it off."), c.deletable);
  EXPECT_EQ(ui_.FindItem("Delete it") != nullptr, c.deletable);
  EXPECT_NE(ui_.FindItem("Render"), nullptr);
  if (c.deletable) {
    ASSERT_TRUE(ui_.Click("Delete it", DrawFn()));
    ui_.Frame(DrawFn());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(Drawn("The first video downloads it from Cisco"));
    EXPECT_NE(ui_.FindItem("Download and render"), nullptr);
  } else {
    EXPECT_EQ(fs::exists(file), c.downloaded);
  }
  fs::remove(file, ignored);
  EXPECT_EQ(server.RequestCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources,
    ComposeVideoCodecNoticeTest,
    ::testing::Values(
        CodecNoticeCase{
            "SystemLibrary", "libopenh264.so.7", false, "Uses the system's OpenH264 {}.", false},
        CodecNoticeCase{"SystemLibraryBesideADownloadedFile",
                        "libopenh264.so.7",
                        true,
                        "Uses the system's OpenH264 {}.",
                        false},
        CodecNoticeCase{"SystemLibraryOfAnotherVersion",
                        QUORVEL_STUB_OPENH264_250,
                        false,
                        "Uses the system's OpenH264 2.5.0.",
                        false,
                        "2.5.0"},
        CodecNoticeCase{"RefusedSystemLibraryBesideADownloadedFile",
                        QUORVEL_STUB_OPENH264_260,
                        true,
                        "Downloaded; PNG sequence turns it off.",
                        true},
        CodecNoticeCase{
            "DownloadedFile", "", true, "Downloaded; PNG sequence turns it off.", true}),
    testing::CaseLabel());

// 3 clips of 81 frames, 100 frames in.
TEST_F(ComposeVideoDialogTest, TheProgressLineNamesTheClipAndTheFrames) {
  controller_->Stop();  // no answer comes: the progress stays where the test put it
  std::vector<RenderJob> jobs(3);
  for (int i = 0; i < 3; ++i) {
    jobs[i].name = "0" + std::to_string(i + 1) + "_Main";
    jobs[i].times.assign(81, 0.0);
  }
  OpenDialog(false, false, false, false);
  ComposeVideoTesting::SetRun(*video_, jobs, 1, 100, dir_ / "renders" / "now");
  ui_.Frames(2, DrawFn());
  EXPECT_TRUE(Drawn("02_Main  2 / 3   (100 / 243)")) << ui_.DrawnText();
  EXPECT_TRUE(Drawn((dir_ / "renders" / "now").string()));
  EXPECT_FALSE(ui_.IsDisabled(StopLabel()));
  EXPECT_FALSE(Drawn("Finishing the files..."));
  ASSERT_TRUE(ui_.Click(StopLabel(), DrawFn()));
  ui_.Frame(DrawFn());
  EXPECT_TRUE(Drawn("Finishing the files..."));
  EXPECT_TRUE(ui_.IsDisabled(StopLabel()));
  ComposeVideoTesting::DropRun(*video_);
}

// Stopped while its folder is being made (held by a folder that does not answer): the stop can
// only end once the making returns, and the face says so.
TEST_F(ComposeVideoDialogTest, AStopWhileTheFolderIsBeingMadeSaysWhatItWaitsFor) {
  controller_->Stop();  // no answer comes: nothing but the stop moves the run
  std::vector<RenderJob> jobs(1);
  jobs[0].name = "01_Main";
  jobs[0].times.assign(300, 0.0);
  OpenDialog(false, false, false, false);
  const fs::path folder = dir_ / "renders" / "now";
  ComposeVideoTesting::SetRun(*video_, jobs, 0, 0, folder);
  ComposeVideoTesting::SetUnansweredMaking(*video_);
  ui_.Frames(2, DrawFn());
  const std::string stopping = "Stopping: waiting for the folder " + folder.string() + " to answer";
  EXPECT_FALSE(Drawn(stopping));
  ASSERT_TRUE(ui_.Click(StopLabel(), DrawFn()));
  ui_.Frames(2, DrawFn());
  EXPECT_TRUE(Drawn(stopping)) << ui_.DrawnText();
  EXPECT_TRUE(ui_.IsDisabled(StopLabel()));
  EXPECT_FALSE(Drawn("Finishing the files..."));
  ComposeVideoTesting::DropRun(*video_);
}

TEST_F(ComposeVideoDialogTest, TheDoneFaceOffersTheFolderOnlyWhenFramesWereWritten) {
  testing::TempDir bin;
  testing::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.args\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  OpenDialog(false, false, false, false);
  ComposeVideoTesting::SetDone(*video_, dir_ / "renders" / "a", 0, "Writing failed: disk full");
  ui_.Frames(3, DrawFn());
  EXPECT_TRUE(Drawn("Writing failed: disk full"));
  EXPECT_EQ(ui_.FindItem(OpenFolderLabel()), nullptr);
  EXPECT_FALSE(Drawn("frames written"));

  ComposeVideoTesting::SetDone(*video_, dir_ / "renders" / "b", 5, "");
  ui_.Frames(3, DrawFn());
  EXPECT_TRUE(Drawn("5 frames written."));
  EXPECT_TRUE(Drawn((dir_ / "renders" / "b").string()));
  ASSERT_TRUE(ui_.Click(OpenFolderLabel(), DrawFn()));
  ASSERT_TRUE(ui_.FramesUntil(DrawFn(), [&] { return fs::exists(bin / "xdg-open.args"); }));
  EXPECT_TRUE(
      ui_.FramesUntil(DrawFn(), [&] { return !testing::ReadFile(bin / "xdg-open.args").empty(); }));
  EXPECT_EQ(testing::ReadFile(bin / "xdg-open.args"), (dir_ / "renders" / "b").string());
  ASSERT_TRUE(ui_.Click("Close", DrawFn()));
  EXPECT_FALSE(ComposeVideoTesting::Done(*video_));
}

// A desktop that cannot open folders (xdg-open fails): the done face says so, with the folder,
// instead of the button doing nothing visible.
TEST_F(ComposeVideoDialogTest, AFolderTheDesktopCannotOpenIsSaidWithItsPath) {
  testing::TempDir bin;
  testing::WriteFile(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  OpenDialog(false, false, false, false);
  const fs::path folder = dir_ / "renders" / "b";
  ComposeVideoTesting::SetDone(*video_, folder, 5, "");
  ui_.Frames(3, DrawFn());
  ASSERT_TRUE(ui_.Click(OpenFolderLabel(), DrawFn()));
  const std::string said =
      "The folder could not be opened: " + folder.string() + " (xdg-open ended with exit code 3)";
  EXPECT_TRUE(ui_.FramesUntil(DrawFn(), [&] { return Drawn(said); })) << ui_.DrawnText();
  ASSERT_TRUE(ui_.Click("Close", DrawFn()));
}

// Every face drawn in a pseudo language: every text but names, paths, numbers and the codec's
// credit line is translated.
TEST_F(ComposeVideoDialogTest, EveryFaceIsDrawnInTheUsersLanguage) {
  testing::TempDir languages;
  SetLanguageFolder(languages.path());
  LoopbackHttpServer server(HttpAnswer{404, "gone"});
  UseLoopbackSource(server);
  std::vector<RenderJob> jobs(2);
  jobs[0].name = "01_Main";
  jobs[1].name = "02_Side";
  for (RenderJob& job : jobs) job.times.assign(10, 0.0);
  controller_->Stop();
  // The faces, each reached and drawn; the setup face with every row and the download's error.
  const auto faces = [&] {
    ComposeVideoTesting::SetRules(*video_, -2, ClipRules{16, 81, 4, 16, 2});
    OpenDialog(true, false, true, true);
    ui_.Click("Download and render", DrawFn());
    Until([&] { return !ComposeVideoTesting::Downloading(*video_); });
    ui_.Frames(2, DrawFn());
    std::string drawn = ui_.DrawnText();
    ComposeVideoTesting::SetRun(*video_, jobs, 0, 3, dir_ / "renders" / "now");
    ui_.Frames(2, DrawFn());
    drawn += ui_.DrawnText();
    ComposeVideoTesting::DropRun(*video_);
    ComposeVideoTesting::SetDone(*video_, dir_ / "renders" / "now", 3, "");
    ui_.Frames(2, DrawFn());
    drawn += ui_.DrawnText();
    ComposeVideoTesting::SetDone(*video_, dir_ / "renders" / "now", 3, "");
    ui_.Click("Close", DrawFn());
    ui_.Frames(2, DrawFn());
    return drawn;
  };
  {
    testing::TranslationRecorder recorder;
    faces();
    testing::WritePseudoLanguage(languages / "qps.json", recorder.Texts());
  }
  ASSERT_TRUE(LoadLanguage("qps"));
  const std::string drawn = faces();
  for (const char* face : {"[Render Video", "[Clip rules", "[Stop", "[Close"}) {
    EXPECT_NE(drawn.find(face), std::string::npos) << face;
  }
  const std::regex plain("OpenH264 Video Codec provided by Cisco Systems, Inc\\.|" +
                         std::string(kOpenH264LicenseAddress) + "|.*" + server.Url("/") +
                         ".*|01_Main|02_Side|\\d+(\\.\\d+)?|" +
                         (dir_ / "renders" / "now").string());
  for (const std::string& line : testing::UntranslatedLines(drawn)) {
    EXPECT_TRUE(std::regex_match(line, plain)) << line;
  }
  SetLanguageFolder(languages.path());
}

// The "None" size list at a composition's aspect: each entry's size, and whether MP4 refuses it.
struct SizeListCase {
  std::string label;
  double aspect;
  std::vector<std::array<int, 2>> sizes;
  bool largest_too_large;
};

void PrintTo(const SizeListCase& c, std::ostream* os) { *os << c.label; }

class ComposeVideoSizeTest : public ::testing::TestWithParam<SizeListCase> {};

TEST_P(ComposeVideoSizeTest, ListsUprightSizesAndDisablesWhatH264Refuses) {
  const SizeListCase& c = GetParam();
  ComposeVideo video(nullptr, nullptr);
  const auto mp4 = ComposeVideoTesting::Sizes(video, c.aspect);
  ASSERT_EQ(mp4.size(), c.sizes.size());
  for (std::size_t i = 0; i < mp4.size(); ++i) {
    EXPECT_EQ(mp4[i].width, c.sizes[i][0]) << mp4[i].label;
    EXPECT_EQ(mp4[i].height, c.sizes[i][1]) << mp4[i].label;
    EXPECT_EQ(mp4[i].too_large, i + 1 == mp4.size() && c.largest_too_large) << mp4[i].label;
  }
  // The stored index falls to the largest entry an MP4 can take; a PNG sequence takes any.
  ComposeVideoTesting::SetSize(video, 3);
  EXPECT_EQ(ComposeVideoTesting::Chosen(video, c.aspect), c.largest_too_large ? 2 : 3);
  ComposeVideoTesting::Choose(video, false, false, false, false);
  for (const auto& choice : ComposeVideoTesting::Sizes(video, c.aspect)) {
    EXPECT_FALSE(choice.too_large) << choice.label;
  }
  EXPECT_EQ(ComposeVideoTesting::Chosen(video, c.aspect), 3);
}

const SizeListCase kSizeLists[] = {
    {"landscape_16_9", 16.0 / 9.0, {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}}, false},
    {"upright_9_16", 9.0 / 16.0, {{720, 1280}, {1080, 1920}, {1440, 2560}, {2160, 3840}}, false},
    {"square", 1.0, {{1280, 1280}, {1920, 1920}, {2560, 2560}, {3840, 3840}}, true},
    {"four_three", 4.0 / 3.0, {{1280, 960}, {1920, 1440}, {2560, 1920}, {3840, 2880}}, true},
    {"four_five", 0.8, {{1024, 1280}, {1536, 1920}, {2048, 2560}, {3072, 3840}}, true},
};

INSTANTIATE_TEST_SUITE_P(Aspects,
                         ComposeVideoSizeTest,
                         ::testing::ValuesIn(kSizeLists),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace quorvel
