// A composition rendered to video end to end: real project and composition controller threads,
// the driver ticked in ImGui frames of the windowless harness with a hidden GL context, the
// dialog driven by its buttons, and the files read back by ffprobe, ffmpeg and OpenCV. Meant
// to run under ThreadSanitizer as well.
#include "app/toolkit/Icons.h"
#include "support/CaseLabel.h"
#include "support/CompositionControllerTesting.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "video/ComposeVideoRoad.h"
#include "video/FfmpegReaders.h"
#include "video/LoopbackCodec.h"
#include "video/Sha256.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ComposeVideoRoad;
using testing::HttpAnswer;
using testing::kRoadHeight;
using testing::kRoadWidth;
using testing::LoopbackHttpServer;

using ComposeVideoRoadTest = ComposeVideoRoad;

constexpr std::size_t kLuma = static_cast<std::size_t>(kRoadWidth) * kRoadHeight;
constexpr std::size_t kI420Frame = kLuma * 3 / 2;

std::string OpenFolderLabel() { return std::string(kIconFolderOpen.utf8) + " Open folder"; }

// The error lines of the render driver.
std::vector<std::string> RenderErrors(const testing::LogCapture& log) {
  std::vector<std::string> errors;
  for (const std::string& line : log.Lines()) {
    if (line.rfind("error|[ComposeVideo] ", 0) == 0) errors.push_back(line);
  }
  return errors;
}

// The one error line of a render into `folder` that failed for `reason`.
std::vector<std::string> RenderFailure(const fs::path& folder, const std::string& reason) {
  return {"error|[ComposeVideo] render to " + folder.string() + " failed: " + reason};
}

// The codec comes from a loopback server as Debian's library, through "Download and render";
// the render then starts by itself and writes every shot's three videos.
TEST_F(ComposeVideoRoadTest, DownloadsTheCodecAndWritesAnMp4PerShotWithDepthAndPose) {
  LoopbackHttpServer server(HttpAnswer{200, testing::Bzip2(testing::DebianLibrary())});
  UseCodecSource(testing::LoopbackCodecSource(server.Url("/libopenh264-test.so.bz2")));
  EXPECT_EQ(ComposeVideoTesting::NextRequest(*video_), 1u);
  OpenDialog(true, false, true, true);
  EXPECT_EQ(ui_.FindItem("Render"), nullptr);
  ASSERT_TRUE(ui_.Click("Download and render", DrawFn()));
  ASSERT_TRUE(Until([&] { return ComposeVideoTesting::Running(*video_); }))
      << ComposeVideoTesting::DownloadError(*video_);
  ComposeVideoTesting::Resize(*video_, kRoadWidth, kRoadHeight);
  EXPECT_EQ(server.RequestCount(), 1);
  EXPECT_TRUE(fs::exists(ComposeVideoTesting::CodecsFolder(*video_) / "libopenh264-test.so"));
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "");
  EXPECT_EQ(ComposeVideoTesting::Written(*video_), 72u);
  const auto folder = ComposeVideoTesting::DoneFolder(*video_);
  EXPECT_EQ(folder.parent_path(), take_.project / "renders" / "Road");
  for (const char* name :
       {"01_Main", "01_Main_depth", "01_Main_pose", "02_Side", "02_Side_depth", "02_Side_pose"}) {
    SCOPED_TRACE(name);
    const fs::path file = folder / (std::string(name) + ".mp4");
    const auto probe = testing::ProbeVideoStream(file);
    EXPECT_EQ(probe.at("nb_read_frames"), "36");
    EXPECT_EQ(probe.at("time_base"), "1/90000");
    EXPECT_EQ(probe.at("duration_ts"), "135000");
    EXPECT_EQ(probe.at("width"), "640");
    EXPECT_EQ(probe.at("height"), "360");
    EXPECT_EQ(probe.at("codec_name"), "h264");
    EXPECT_EQ(probe.at("profile"), "High");
    EXPECT_EQ(probe.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(probe.at("color_space"), "bt709");
    testing::ExpectDecodesSilently(file);
  }
  // The dialog's done face, and the next opening shows the setup face again, with the codec
  // in place.
  EXPECT_NE(ui_.DrawnText().find("72 frames written."), std::string::npos);
  ui_.Frames(3, DrawFn());  // the dialog takes its new size
  EXPECT_TRUE(ui_.Click("Close", DrawFn()));
  EXPECT_FALSE(ComposeVideoTesting::Done(*video_));
  ui_.Frames(2, DrawFn());
  video_->open_requested = true;
  ui_.Frames(3, DrawFn());
  EXPECT_NE(ui_.DrawnText().find("Control videos"), std::string::npos);
  EXPECT_NE(ui_.FindItem("Render"), nullptr);
  EXPECT_NE(ui_.DrawnText().find("Downloaded; PNG sequence turns it off."), std::string::npos);
}

// The pixels of the pose frames' keypoint circles 2 to 13 (shoulders to ankles) of a colour,
// one centre per character.
std::vector<cv::Point> CircleCentres(const cv::Mat& pose_bgr, const cv::Vec3b& bgr) {
  cv::Mat mask;
  cv::inRange(
      pose_bgr, cv::Scalar(bgr[0], bgr[1], bgr[2]), cv::Scalar(bgr[0], bgr[1], bgr[2]), mask);
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids);
  std::vector<cv::Point> centres;
  for (int i = 1; i < count; ++i) {
    // A circle's remains over another keypoint's are left out.
    if (stats.at<int>(i, cv::CC_STAT_AREA) < 12) continue;
    centres.emplace_back(static_cast<int>(std::lround(centroids.at<double>(i, 0))),
                         static_cast<int>(std::lround(centroids.at<double>(i, 1))));
  }
  return centres;
}

// A character's saturated red (OpenCV's BGR), also where a small triangle's edge blends it
// with the blue sky: red well above green, as neither the sky nor the grey floor has it.
bool IsCharacter(const cv::Vec3b& bgr) { return bgr[2] > bgr[1] + 40 && bgr[2] * 2 > bgr[0]; }

// Each pixel's distance to the nearest character pixel. The test characters' skin is a few
// small triangles around each joint, so a keypoint lies within a few pixels of one.
cv::Mat CharacterDistance(const cv::Mat& colour) {
  cv::Mat others(colour.size(), CV_8U);
  for (int y = 0; y < colour.rows; ++y) {
    for (int x = 0; x < colour.cols; ++x) {
      others.at<std::uint8_t>(y, x) = IsCharacter(colour.at<cv::Vec3b>(y, x)) ? 0 : 255;
    }
  }
  cv::Mat distance;
  cv::distanceTransform(others, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  return distance;
}

// OpenPose's colours of keypoints 2 to 13, as OpenCV reads them (BGR).
const std::array<cv::Vec3b, 12> kBodyColours = {cv::Vec3b(0, 170, 255),
                                                cv::Vec3b(0, 255, 255),
                                                cv::Vec3b(0, 255, 170),
                                                cv::Vec3b(0, 255, 85),
                                                cv::Vec3b(0, 255, 0),
                                                cv::Vec3b(85, 255, 0),
                                                cv::Vec3b(170, 255, 0),
                                                cv::Vec3b(255, 255, 0),
                                                cv::Vec3b(255, 170, 0),
                                                cv::Vec3b(255, 85, 0),
                                                cv::Vec3b(255, 0, 0),
                                                cv::Vec3b(255, 0, 85)};

// One PNG sequence numbered on across the cut, with its depth and pose sequences; the pose
// keypoints lie on the characters' pixels and the depth puts the box nearer than they are.
TEST_F(ComposeVideoRoadTest, WritesOnePngSequenceWhoseControlsLieOnThePicture) {
  // OpenCV's own thread pool is not instrumented: the checks below run on this thread alone.
  cv::setNumThreads(1);
  Render(false, true, true, true);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "");
  const auto folder = ComposeVideoTesting::DoneFolder(*video_);
  for (const char* name : {"Road", "Road_depth", "Road_pose"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::exists(folder / name / "0001.png"));
    EXPECT_TRUE(fs::exists(folder / name / "0072.png"));
    EXPECT_FALSE(fs::exists(folder / name / "0073.png"));
  }
  std::vector<float> distances;
  for (const char* frame : {"0001.png", "0024.png", "0036.png", "0037.png", "0060.png"}) {
    SCOPED_TRACE(frame);
    const cv::Mat colour = cv::imread((folder / "Road" / frame).string());
    const cv::Mat depth =
        cv::imread((folder / "Road_depth" / frame).string(), cv::IMREAD_GRAYSCALE);
    const cv::Mat pose = cv::imread((folder / "Road_pose" / frame).string());
    ASSERT_EQ(colour.cols, kRoadWidth);
    ASSERT_EQ(colour.rows, kRoadHeight);
    // The sky's blue at the top row's middle, black in the depth.
    const cv::Vec3b sky = colour.at<cv::Vec3b>(2, kRoadWidth / 2);
    EXPECT_GT(sky[0], 2 * sky[2]);
    EXPECT_EQ(depth.at<std::uint8_t>(2, kRoadWidth / 2), 0);
    // The body keypoints' circles are centred on the characters' pixels. The shoulders and
    // hips sit a little off the joints whose small triangles draw the test skin; a y flip or
    // a swapped matrix product moves most points tens of pixels off.
    const cv::Mat distance = CharacterDistance(colour);
    for (std::size_t k = 0; k < kBodyColours.size(); ++k) {
      for (const cv::Point& centre : CircleCentres(pose, kBodyColours[k])) {
        distances.push_back(distance.at<float>(centre));
        EXPECT_LE(distances.back(), 15.0f) << "keypoint " << k + 2 << " at " << centre;
      }
    }
    // The box (grey, nearer to the cameras) is brighter in the depth than any character pixel.
    int brightest_character = 0;
    int box = 0;
    for (int y = 0; y < colour.rows; ++y) {
      for (int x = 0; x < colour.cols; ++x) {
        const cv::Vec3b c = colour.at<cv::Vec3b>(y, x);
        const int d = depth.at<std::uint8_t>(y, x);
        if (IsCharacter(c)) brightest_character = std::max(brightest_character, d);
        const bool grey = std::abs(c[0] - c[1]) < 12 && std::abs(c[1] - c[2]) < 12;
        // The box stands nearest of all: the brightest grey pixels are its.
        if (grey && d > box) box = d;
      }
    }
    EXPECT_GT(brightest_character, 0);
    EXPECT_GT(box, brightest_character);
  }
  // Both characters' twelve body points in every frame looked at, give or take hidden ones;
  // most lie on a character's pixels.
  ASSERT_GE(distances.size(), 5u * 2 * 12 - 20);
  std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
  EXPECT_LE(distances[distances.size() / 2], 3.0f);
}

// Every frame of the MP4 against the PNG of the same time, the PNG converted by ffmpeg.
TEST_F(ComposeVideoRoadTest, Mp4FramesMatchThePngFramesOfTheSameTime) {
  Render(false, true, false, false);
  ASSERT_TRUE(Finished());
  const fs::path png = ComposeVideoTesting::DoneFolder(*video_) / "Road";
  ui_.Frames(3, DrawFn());
  ASSERT_TRUE(ui_.Click("Close", DrawFn()));
  ui_.Frames(2, DrawFn());
  Render(true, true, false, false);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "");
  const fs::path mp4 = ComposeVideoTesting::DoneFolder(*video_) / "Road.mp4";
  const std::string reference =
      testing::FfmpegI420({"-i", (png / "%04d.png").string()}, dir_ / "png.yuv");
  const std::string decoded = testing::DecodeRaw(mp4, "yuv420p", dir_ / "mp4.yuv");
  ASSERT_EQ(reference.size(), kI420Frame * 72);
  ASSERT_EQ(decoded.size(), kI420Frame * 72);
  for (std::size_t i = 0; i < 72; ++i) {
    const std::size_t at = kI420Frame * i;
    EXPECT_GE(testing::Psnr(decoded, reference, at, kLuma), 40) << "Y of frame " << i;
    EXPECT_GE(testing::Psnr(decoded, reference, at + kLuma, kLuma / 4), 40) << "U of frame " << i;
    EXPECT_GE(testing::Psnr(decoded, reference, at + kLuma * 5 / 4, kLuma / 4), 40)
        << "V of frame " << i;
  }
}

TEST_F(ComposeVideoRoadTest, StopKeepsTheFramesWrittenAndIdsGoOn) {
  testing::LogCapture log;
  EXPECT_EQ(ComposeVideoTesting::NextRequest(*video_), 1u);
  Render(true, true, false, false);
  ASSERT_TRUE(Until([&] { return ComposeVideoTesting::Rendered(*video_) >= 10; }));
  ComposeVideoTesting::Stop(*video_);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "Stopped. The frames written are kept.");
  EXPECT_EQ(RenderErrors(log), std::vector<std::string>()) << "a stopped render has not failed";
  const auto written = ComposeVideoTesting::Written(*video_);
  EXPECT_GE(written, 10u);
  EXPECT_LT(written, 72u);
  const auto probe =
      testing::ProbeVideoStream(ComposeVideoTesting::DoneFolder(*video_) / "Road.mp4");
  EXPECT_EQ(probe.at("nb_read_frames"), std::to_string(written));
  const auto next = ComposeVideoTesting::NextRequest(*video_);
  EXPECT_GT(next, 1u);
  // A second render in the same second gets a folder of its own; request ids go on.
  const auto first_folder = ComposeVideoTesting::DoneFolder(*video_);
  ComposeVideoTesting::Choose(*video_, false, true, false, false);
  ComposeVideoTesting::Start(*video_, session_->document());
  ComposeVideoTesting::Resize(*video_, 64, 36);
  ComposeVideoTesting::Start(*video_, session_->document());
  ComposeVideoTesting::Resize(*video_, 64, 36);
  ASSERT_TRUE(Finished());
  EXPECT_NE(ComposeVideoTesting::DoneFolder(*video_), first_folder);
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(first_folder.parent_path())) {
    folders += entry.is_directory() ? 1 : 0;
  }
  EXPECT_GE(folders, 3u);
  EXPECT_GT(ComposeVideoTesting::NextRequest(*video_), next);
}

TEST_F(ComposeVideoRoadTest, ClosingTheCompositionEndsTheRender) {
  testing::LogCapture log;
  Render(false, true, false, false);
  const fs::path folder = ComposeVideoTesting::Folder(*video_);
  session_->Close();
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "The composition was closed.");
  EXPECT_EQ(RenderErrors(log), RenderFailure(folder, "The composition was closed."));
}

// An answer of the right length whose poses lack the shot's camera.
TEST_F(ComposeVideoRoadTest, AnAnswerWithoutTheCameraEndsTheRender) {
  testing::LogCapture log;
  controller_->Stop();  // the test answers in its place
  Render(false, true, false, false);
  const fs::path folder = ComposeVideoTesting::Folder(*video_);
  ui_.Frame(DrawFn());
  const std::uint64_t request = ComposeVideoTesting::PendingRequest(*video_);
  ASSERT_NE(request, 0u);
  auto answer = std::make_shared<CompositionRenderFrames>();
  answer->request_id = request;
  for (int i = 0; i < 4; ++i) {
    CompositionRenderFrame frame;
    frame.time = i / 24.0;
    frame.pose = std::make_shared<const ScenePose>();
    answer->frames.push_back(frame);
  }
  CompositionControllerTesting::SetRenderFrames(*controller_, answer);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "The shot's camera is gone.");
  EXPECT_EQ(ComposeVideoTesting::Written(*video_), 0u);
  EXPECT_EQ(RenderErrors(log), RenderFailure(folder, "The shot's camera is gone."));
  // Nothing was written: the folder it made goes with its empty sequence folder, and so does
  // the composition's folder it made under renders/; the done face shows no path that is gone.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(folder.parent_path()));
  EXPECT_TRUE(fs::exists(take_.project / "renders"));
  ui_.Frames(3, DrawFn());
  EXPECT_EQ(ui_.FindItem(OpenFolderLabel()), nullptr);
  EXPECT_EQ(ui_.DrawnText().find(folder.string() + "\n"), std::string::npos) << ui_.DrawnText();
}

// A render that failed with nothing written into a composition folder that held an earlier
// render: its own folder goes, the composition's stays with what it held.
TEST_F(ComposeVideoRoadTest, AFailedRenderKeepsTheCompositionFolderOfEarlierRenders) {
  const fs::path earlier = take_.project / "renders" / "Road" / "earlier";
  testing::WriteFile(earlier / "Road.mp4", "an earlier render");
  controller_->Stop();  // the test answers in its place
  Render(false, true, false, false);
  const fs::path folder = ComposeVideoTesting::Folder(*video_);
  ui_.Frame(DrawFn());
  auto answer = std::make_shared<CompositionRenderFrames>();
  answer->request_id = ComposeVideoTesting::PendingRequest(*video_);
  ASSERT_NE(answer->request_id, 0u);
  CompositionControllerTesting::SetRenderFrames(*controller_, answer);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "The composition was closed.");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(testing::ReadFile(earlier / "Road.mp4"), "an earlier render");
}

// The render goes into the composition's own project, even when another one was published
// since the composition was opened.
TEST_F(ComposeVideoRoadTest, TheFolderIsInTheCompositionsOwnProject) {
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  ProjectControllerTesting::SetProjectPath(*project_, other);
  ComposeVideoTesting::Choose(*video_, false, true, false, false);
  ComposeVideoTesting::Start(*video_, session_->document());
  ASSERT_TRUE(ComposeVideoTesting::Running(*video_)) << ComposeVideoTesting::Message(*video_);
  const fs::path folder = ComposeVideoTesting::Folder(*video_);
  ComposeVideoTesting::DropRun(*video_);
  EXPECT_EQ(folder.parent_path(), take_.project / "renders" / "Road");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(other / "renders"));
}

TEST_F(ComposeVideoRoadTest, APngFolderRemovedMidRenderFailsTheWrite) {
  testing::LogCapture log;
  Render(false, true, false, false);
  const fs::path folder = ComposeVideoTesting::Folder(*video_);
  ASSERT_TRUE(Until([&] { return ComposeVideoTesting::Rendered(*video_) >= 4; }));
  // The writer may add a frame between the listing of the folder and its removal.
  std::error_code error;
  for (int attempt = 0; attempt < 100 && fs::exists(folder); ++attempt) {
    fs::remove_all(folder, error);
  }
  ASSERT_FALSE(fs::exists(folder)) << error.message();
  ASSERT_TRUE(Finished());
  const std::string message = ComposeVideoTesting::Message(*video_);
  EXPECT_EQ(message.rfind("Writing failed: cannot write " + folder.string(), 0), 0u) << message;
  // The folder is gone: it is neither offered nor shown.
  EXPECT_EQ(ComposeVideoTesting::Written(*video_), 0u);
  ui_.Frames(3, DrawFn());
  EXPECT_EQ(ui_.FindItem(OpenFolderLabel()), nullptr);
  EXPECT_EQ(ui_.DrawnText().find(folder.string() + "\n"), std::string::npos) << ui_.DrawnText();
  // Logged once, with the file and the reason the message shows, though later frames failed too.
  const std::string reason = message.substr(std::string("Writing failed: ").size());
  EXPECT_EQ(RenderErrors(log), RenderFailure(folder, reason)) << log.Text();
}

// Dropped mid-render, as when the application quits: no finish job is posted, yet every file
// is closed with an index holding every frame posted to it.
TEST_F(ComposeVideoRoadTest, ADriverDestroyedMidRenderLeavesIndexedFiles) {
  Render(true, false, true, false);
  ASSERT_TRUE(Until([&] { return ComposeVideoTesting::Rendered(*video_) >= 44; }));
  const std::uint64_t rendered = ComposeVideoTesting::Rendered(*video_);
  const fs::path folder = ComposeVideoTesting::Folder(*video_);
  video_.reset();
  for (const char* name : {"01_Main", "01_Main_depth"}) {
    EXPECT_EQ(testing::ProbeVideoStream(folder / (std::string(name) + ".mp4")).at("nb_read_frames"),
              "36")
        << name;
  }
  for (const char* name : {"02_Side", "02_Side_depth"}) {
    const fs::path file = folder / (std::string(name) + ".mp4");
    EXPECT_EQ(testing::ProbeVideoStream(file).at("nb_read_frames"), std::to_string(rendered - 36))
        << name;
    testing::ExpectDecodesSilently(file);
  }
  video_ = std::make_unique<ComposeVideo>(session_, &renderer_);
}

// Quitting while a slow download runs ends at once: the download is cancelled and leaves no
// file behind.
TEST_F(ComposeVideoRoadTest, QuitDuringASlowDownloadIsPromptAndLeavesNoFile) {
  HttpAnswer slow{200, testing::Bzip2(testing::DebianLibrary())};
  slow.piece = 1024;
  slow.pause = std::chrono::milliseconds(200);
  LoopbackHttpServer server(slow);
  UseCodecSource(testing::LoopbackCodecSource(server.Url("/libopenh264-test.so.bz2")));
  const fs::path codecs = ComposeVideoTesting::CodecsFolder(*video_);
  OpenDialog(true, true, false, false);
  ASSERT_TRUE(ui_.Click("Download and render", DrawFn()));
  ASSERT_TRUE(ComposeVideoTesting::Downloading(*video_));
  ASSERT_TRUE(Until([&] { return server.BodyBytesSent() > 0; }));
  video_.reset();
  // The quit cancelled the download rather than waited for it (its body takes minutes): the
  // client hung up while the server still sent it.
  EXPECT_TRUE(testing::WaitFor([&] { return server.AnswersCutShort() == 1; }))
      << "the server sent " << server.BodyBytesSent() << " bytes of the body and was not cut short";
  EXPECT_FALSE(fs::exists(codecs / "libopenh264-test.so"));
  EXPECT_FALSE(fs::exists(codecs / "libopenh264-test.so.part"));
  video_ = std::make_unique<ComposeVideo>(session_, &renderer_);
}

// A folder of the render's path that cannot be made, for no one, root included: a file is
// where it belongs. The message names the folder that could not be made; the done face shows
// the composition's renders folder only when that one is there, and no path that is not; the
// file stays as it was.
struct FolderCase {
  const char* label;
  bool mp4;
  // Puts the file in the way below the project's renders folder; returns it.
  std::function<fs::path(const fs::path& renders)> block;
  // The folder the message names, below the renders folder, when it can be told beforehand.
  const char* named;
  const char* reason;
  bool composition_folder_shown;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.label; }

fs::path BlockingFile(const fs::path& path) {
  testing::WriteFile(path, "not a folder");
  return path;
}

// Files named as the start-time folders of the next minutes, as the render names them: the one
// of whatever second the render starts in is taken.
fs::path BlockStartTimeFolders(const fs::path& composition) {
  fs::create_directories(composition);
  const std::time_t now = std::time(nullptr);
  fs::path first;
  for (std::time_t second = now - 1; second < now + 180; ++second) {
    std::tm local{};
    localtime_r(&second, &local);
    char name[32];
    std::strftime(name, sizeof(name), "%Y-%m-%d_%H%M%S", &local);
    const fs::path file = BlockingFile(composition / name);
    if (first.empty()) first = file;
  }
  return first;
}

class ComposeVideoFolderTest : public ComposeVideoRoad,
                               public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ComposeVideoFolderTest, AFolderThatCannotBeMadeIsNamedAndOnlyAFolderThatIsThereShown) {
  testing::LogCapture log;
  const FolderCase& c = GetParam();
  const fs::path renders = take_.project / "renders";
  const fs::path composition = renders / "Road";
  const fs::path blocking = c.block(renders);
  OpenDialog(c.mp4, true, false, false);
  ASSERT_TRUE(ui_.Click("Render", DrawFn()));
  // The folders are made off the window's thread: the failure shows in a later frame.
  ASSERT_TRUE(Finished());
  EXPECT_TRUE(ComposeVideoTesting::Done(*video_));
  const std::string message = ComposeVideoTesting::Message(*video_);
  const std::string prefix = "Cannot make the folder " + composition.string();
  if (*c.named != '\0') {
    EXPECT_EQ(message, "Cannot make the folder " + (renders / c.named).string() + ": " + c.reason);
  } else {
    EXPECT_THAT(message, ::testing::StartsWith(prefix + "/"));
    EXPECT_THAT(message, ::testing::EndsWith(std::string(": ") + c.reason));
  }
  EXPECT_EQ(ComposeVideoTesting::DoneFolder(*video_),
            c.composition_folder_shown ? composition : fs::path());
  EXPECT_EQ(RenderErrors(log), RenderFailure(composition, message));
  ui_.Frames(3, DrawFn());
  const std::string drawn = ui_.DrawnText();
  EXPECT_NE(drawn.find(message), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find(composition.string() + "\n") != std::string::npos,
            c.composition_folder_shown)
      << drawn;
  EXPECT_EQ(ui_.FindItem("Open folder"), nullptr);
  EXPECT_EQ(testing::ReadFile(blocking), "not a folder");
}

const FolderCase kFolderCases[] = {
    {"Mp4WhereTheRendersFolderIsAFile",
     true,
     [](const fs::path& renders) { return BlockingFile(renders); },
     "Road",
     "Not a directory",
     false},
    {"PngSequenceWhereTheRendersFolderIsAFile",
     false,
     [](const fs::path& renders) { return BlockingFile(renders); },
     "Road",
     "Not a directory",
     false},
    {"WhereTheCompositionsFolderIsAFile",
     true,
     [](const fs::path& renders) { return BlockingFile(renders / "Road"); },
     "Road",
     "Not a directory",
     false},
    {"WhereTheStartTimesFolderIsAFile",
     false,
     [](const fs::path& renders) { return BlockStartTimeFolders(renders / "Road"); },
     "",
     "File exists",
     true},
};

INSTANTIATE_TEST_SUITE_P(Places,
                         ComposeVideoFolderTest,
                         ::testing::ValuesIn(kFolderCases),
                         testing::CaseLabel());

// A codec file that is there but cannot be used: the render does not start, and the file goes
// only when its bytes are not the expected codec's.
struct CodecCase {
  std::string label;
  // The bytes put at the codec's path; the source is pinned to them when `pinned`.
  std::function<std::string()> bytes;
  bool pinned;
  std::string error_after_path;  // "{}": the version the source pins (Debian's)
  bool kept;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.label; }

class ComposeVideoCodecTest : public ComposeVideoRoad,
                              public ::testing::WithParamInterface<CodecCase> {};

TEST_P(ComposeVideoCodecTest, AFileThatCannotBeUsedFailsTheStart) {
  testing::LogCapture log;
  const CodecCase& c = GetParam();
  const std::string bytes = c.bytes();
  CodecSource source = testing::LoopbackCodecSource(std::string("https") + "://codec.invalid/x");
  if (c.pinned) {
    source.size = bytes.size();
    source.sha256 = Sha256Hex(bytes.data(), bytes.size());
  }
  UseCodecSource(source);
  const fs::path path = ComposeVideoTesting::CodecsFolder(*video_) / source.file_name;
  fs::create_directories(path.parent_path());
  testing::WriteFile(path, bytes);
  OpenDialog(true, true, false, false);
  // The file is of the pinned size: the codec counts as ready until it fails to load.
  ASSERT_TRUE(ui_.Click("Render", DrawFn()));
  EXPECT_FALSE(ComposeVideoTesting::Running(*video_));
  EXPECT_TRUE(ComposeVideoTesting::Done(*video_));
  const std::string message =
      "OpenH264 cannot be used: " + path.string() + testing::WithDebianVersion(c.error_after_path);
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), message);
  // The log names where the render was to go; the done face shows no folder, none was made.
  const std::vector<std::string> errors = RenderErrors(log);
  ASSERT_EQ(errors.size(), 1u) << log.Text();
  const std::string logged =
      "error|[ComposeVideo] render to " + (take_.project / "renders" / "Road").string() + "/";
  EXPECT_THAT(errors[0], ::testing::StartsWith(logged));
  EXPECT_THAT(errors[0], ::testing::EndsWith(" failed: " + message));
  EXPECT_EQ(fs::exists(path), c.kept);
  EXPECT_EQ(ComposeVideoTesting::CodecReady(*video_), c.kept);
  EXPECT_FALSE(fs::exists(take_.project / "renders"));
  EXPECT_EQ(ComposeVideoTesting::DoneFolder(*video_), fs::path());
  ui_.Frames(3, DrawFn());
  EXPECT_EQ(ui_.DrawnText().find((take_.project / "renders").string()), std::string::npos)
      << ui_.DrawnText();
  EXPECT_EQ(ui_.FindItem("Open folder"), nullptr);
  // Closed and opened again: the setup face offers what the codec's state allows.
  ASSERT_TRUE(ui_.Click("Close", DrawFn()));
  ui_.Frames(2, DrawFn());
  video_->open_requested = true;
  ui_.Frames(2, DrawFn());
  EXPECT_NE(ui_.FindItem(c.kept ? "Render" : "Download and render"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    ComposeVideoCodecTest,
    ::testing::Values(CodecCase{"RightSizeWrongBytes",
                                [] {
                                  std::string bytes = testing::DebianLibrary();
                                  bytes[bytes.size() / 2] ^= 0x5a;
                                  return bytes;
                                },
                                false,
                                " is missing or not Cisco's OpenH264 {}",
                                false},
                      CodecCase{"VerifiedStubOf260",
                                [] { return testing::ReadFile(QUORVEL_STUB_OPENH264_260); },
                                true,
                                " is OpenH264 2.6.0: this build encodes with 2.3 to 2.5",
                                true}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
