// The About box in the windowless harness over a real OpenGL context (the logo is a texture):
// the logo laid over each theme's popup background and made again from the pixels read once
// when the theme changes, a missing or opaque logo file, the notices file read once, and the
// logo's texture released.
#include "app/AboutBox.h"
#include "app/toolkit/Theme.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

// clang-format off
#include <GL/glew.h>
// clang-format on
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::UiHarness;

// Compared with the drawn text as it stands, so it has to match the box's wording exactly.
constexpr const char* kMissingNotices =
    "THIRD-PARTY-NOTICES.txt was not found beside the application.";

// ---- Compositing ---------------------------------------------------------------------------

struct CompositeCase {
  const char* label;
  cv::Vec4b pixel;  // blue, green, red, alpha
  // Red, green, blue, alpha from 0 to 1, the reverse colour order of the pixels: {0.2, 0.4, 0.6}
  // is expected as {153, 102, 51}.
  ImVec4 background;
  cv::Vec3b expected;  // blue, green, red
};

// GoogleTest finds this by argument lookup and prints the label in place of the struct's raw
// bytes.
void PrintTo(const CompositeCase& c, std::ostream* os) { *os << c.label; }

const CompositeCase kCompositeCases[] = {
    // A transparent pixel is the background, whatever colour it holds.
    {"Transparent", {10, 200, 30, 0}, {0.2f, 0.4f, 0.6f, 1.0f}, {153, 102, 51}},
    {"Opaque", {10, 200, 30, 255}, {0.2f, 0.4f, 0.6f, 1.0f}, {10, 200, 30}},
    // 255 × 0.5 + 255 × 1 × 0.5 would overflow a byte before the clamp: white stays white.
    {"HalfOverWhite", {255, 255, 255, 128}, {1.0f, 1.0f, 1.0f, 1.0f}, {255, 255, 255}},
    // round(200 × 128/255 + 0) = round(100.39) = 100; blue over red background:
    // round(0 + 255 × (127/255)) = 127 on red.
    {"HalfOverRed", {200, 0, 0, 128}, {1.0f, 0.0f, 0.0f, 1.0f}, {100, 0, 127}},
};

class CompositeOverTest : public ::testing::TestWithParam<CompositeCase> {};

TEST_P(CompositeOverTest, BlendsEachChannelOverTheBackground) {
  const CompositeCase& c = GetParam();
  const cv::Mat bgra(1, 1, CV_8UC4, cv::Scalar(c.pixel[0], c.pixel[1], c.pixel[2], c.pixel[3]));
  const cv::Mat out = CompositeOver(bgra, c.background);
  // Fatal, because reading the pixel as Vec3b below is valid only for this type.
  ASSERT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Pixels,
                         CompositeOverTest,
                         ::testing::ValuesIn(kCompositeCases),
                         testing::CaseLabel());

// Three channels, 16-bit channels and no pixels at all each give an empty image. The plain TEST
// can share the suite name because the parameterised one is registered as
// Pixels/CompositeOverTest.
TEST(CompositeOverTest, RefusesImagesWithoutAlpha) {
  EXPECT_TRUE(CompositeOver(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), ImVec4()).empty());
  EXPECT_TRUE(CompositeOver(cv::Mat(2, 2, CV_16UC4, cv::Scalar(1, 2, 3, 4)), ImVec4()).empty());
  EXPECT_TRUE(CompositeOver(cv::Mat(), ImVec4()).empty());
}

// ---- The box -------------------------------------------------------------------------------

// A 2 × 1 logo: a transparent green pixel, then an opaque one of (red 3, green 2, blue 1).
void WriteLogo(const fs::path& file) {
  // One row, two columns. PNG is lossless and stores alpha, so the tests can compare exact values;
  // the hidden green would show up if alpha were ignored.
  cv::Mat logo(1, 2, CV_8UC4);
  logo.at<cv::Vec4b>(0, 0) = {30, 200, 10, 0};
  logo.at<cv::Vec4b>(0, 1) = {1, 2, 3, 255};
  // A failed assertion returns from this helper only; the calling test carries on, already marked
  // as failed.
  ASSERT_TRUE(cv::imwrite(file.string(), logo));
}

// The texture's pixels as red, green, blue bytes.
std::vector<std::array<int, 3>> ReadTexture(const Texture& texture) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(texture.width()) * texture.height() *
                                   3);
  glBindTexture(GL_TEXTURE_2D, texture.id());
  // With the default alignment of 4, a row of two pixels (6 bytes) would take up 8, which does not
  // fit the tightly sized buffer. The setting and the texture binding stay in place afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, bytes.data());
  std::vector<std::array<int, 3>> pixels;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
  }
  return pixels;
}

// Reads the style in force at the call, so it must follow ApplyTheme. Rounding to the nearest byte
// matches the blend's expected values.
std::array<int, 3> PopupBackground() {
  const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_PopupBg];
  return {static_cast<int>(std::lround(c.x * 255.0f)),
          static_cast<int>(std::lround(c.y * 255.0f)),
          static_cast<int>(std::lround(c.z * 255.0f))};
}

class AboutBoxTest : public testing::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before the harness is made.
    if (IsSkipped() || HasFatalFailure()) return;
    ui_ = std::make_unique<UiHarness>();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is no box. Deleting a texture needs a
    // current OpenGL context, so this comes before the base class's teardown.
    if (box_) box_->Release();
    ui_.reset();
    GlTest::TearDown();
  }

  // Kept out of SetUp so that each test decides first which of the two files exist.
  void Make() {
    box_ = std::make_unique<AboutBox>((dir_ / "icon-128.png").string(),
                                      (dir_ / "NOTICES.txt").string());
  }
  // Needs Make first, as the draw callback uses the box. The frames are what carry out the
  // request.
  void Open() {
    box_->RequestOpen();
    ui_->Frames(2, draw_);
  }
  // Answers from what was drawn last, so a click or theme change needs another frame before it is
  // asked.
  bool IsOpen() const { return ui_->FindItem("Close") != nullptr; }
  bool Shows(const std::string& text) const {
    return ui_->DrawnText().find(text) != std::string::npos;
  }

  testing::TempDir dir_;
  std::unique_ptr<UiHarness> ui_;
  std::unique_ptr<AboutBox> box_;
  // Looks up box_ at each call, not at construction, so it can be set up before Make; no frame may
  // be drawn with it until then.
  std::function<void()> draw_ = [this] { box_->Render(); };
};

TEST_F(AboutBoxTest, LogoFollowsEachThemesPopupBackground) {
  WriteLogo(dir_ / "icon-128.png");
  Make();
  // Going back to the first theme checks the change in both directions.
  for (int theme : {1, 0, 1}) {
    SCOPED_TRACE(ThemeName(theme));
    ApplyTheme(theme);
    // Opened on the first pass only: later themes reach a box that is already open, which must
    // remake its logo without being reopened.
    if (!IsOpen()) Open();
    ui_->Frame(draw_);
    ASSERT_NE(box_->logo().id(), 0u);
    const std::vector<std::array<int, 3>> pixels = ReadTexture(box_->logo());
    ASSERT_EQ(pixels.size(), 2u);
    EXPECT_EQ(pixels[0], PopupBackground()) << "a transparent pixel is the popup background";
    EXPECT_EQ(pixels[1], (std::array<int, 3>{3, 2, 1})) << "an opaque pixel keeps its colour";
  }
  // Guards the checks above: if the palettes were alike, a logo never remade could pass them.
  EXPECT_NE(kDarkPalette.raised.x, kLightPalette.raised.x) << "the themes differ";
}

TEST_F(AboutBoxTest, LogoFileIsReadOnceAndLaidOverEachNewBackground) {
  WriteLogo(dir_ / "icon-128.png");
  Make();
  ApplyTheme(0);
  Open();
  ASSERT_NE(box_->logo().id(), 0u);
  // With the file gone before the theme changes, the new logo can come only from pixels held in
  // memory.
  fs::remove(dir_ / "icon-128.png");
  ApplyTheme(1);
  ui_->Frame(draw_);
  ASSERT_NE(box_->logo().id(), 0u) << "the pixels read at first are kept";
  const std::vector<std::array<int, 3>> pixels = ReadTexture(box_->logo());
  ASSERT_EQ(pixels.size(), 2u);
  EXPECT_EQ(pixels[0], PopupBackground());
  EXPECT_EQ(pixels[1], (std::array<int, 3>{3, 2, 1}));
}

TEST_F(AboutBoxTest, MissingLogoIsTriedAgainWhileOpen) {
  Make();
  Open();
  EXPECT_TRUE(IsOpen());
  // Texture name 0 means no logo; its absence must not keep the box from opening.
  EXPECT_EQ(box_->logo().id(), 0u);
  WriteLogo(dir_ / "icon-128.png");
  // One more frame is enough, with neither a reopening nor a new box.
  ui_->Frame(draw_);
  EXPECT_NE(box_->logo().id(), 0u);
}

TEST_F(AboutBoxTest, OpaqueLogoFileGivesNoLogo) {
  // Three channels are written, so the file has no alpha; CompositeOver answers such an image with
  // an empty one.
  ASSERT_TRUE(
      cv::imwrite((dir_ / "icon-128.png").string(), cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3))));
  Make();
  Open();
  EXPECT_TRUE(IsOpen());
  EXPECT_EQ(box_->logo().id(), 0u);
}

TEST_F(AboutBoxTest, MissingNoticesFileSaysSo) {
  Make();
  Open();
  EXPECT_FALSE(Shows(kMissingNotices)) << "the licences panel starts closed";
  ASSERT_TRUE(ui_->Click("Licences", draw_));
  // Draws the panel once more after the click that opened it, so that its text is there to find.
  ui_->Frame(draw_);
  EXPECT_TRUE(Shows(kMissingNotices)) << ui_->DrawnText();
}

TEST_F(AboutBoxTest, NoticesAreReadOnceAndOutliveTheirFile) {
  testing::WriteFile(dir_ / "NOTICES.txt", "zlib: Copyright (C) 1995 Jean-loup Gailly\n");
  Make();
  Open();
  ASSERT_TRUE(ui_->Click("Licences", draw_));
  ui_->Frame(draw_);
  EXPECT_TRUE(Shows("Jean-loup Gailly")) << ui_->DrawnText();

  // Removed before the box is closed and reopened, so the second showing cannot come from the
  // disk.
  fs::remove(dir_ / "NOTICES.txt");
  ASSERT_TRUE(ui_->Click("Close", draw_));
  ui_->Frame(draw_);
  EXPECT_FALSE(IsOpen());
  Open();
  // There is no second click on Licences: the panel is expected to stay open from the first
  // showing.
  EXPECT_TRUE(Shows("Jean-loup Gailly"));
  EXPECT_FALSE(Shows(kMissingNotices));
}

// The notices open with a paragraph of our own, written on lines longer than the box is wide:
// it wraps inside the box, while the licences below keep their authors' lines.
TEST_F(AboutBoxTest, OpeningParagraphWrapsInsideTheLicencesBox) {
  // The two joined literals form one long line, ended by blank lines; the licence line after them
  // is short.
  testing::WriteFile(dir_ / "NOTICES.txt",
                     "Quorvel ships the software and fonts below. Each one's licence follows in "
                     "full, as its package gives it, and its authors' own line breaks are kept.\n"
                     "\n\nzlib: Copyright (C) 1995 Jean-loup Gailly\n");
  Make();
  Open();
  ASSERT_TRUE(ui_->Click("Licences", draw_));
  // ImGui works out a window's scroll range from the content measured one frame earlier, hence the
  // second frame.
  ui_->Frames(2, draw_);
  EXPECT_TRUE(Shows("Jean-loup Gailly")) << ui_->DrawnText();
  const ImGuiWindow* box = nullptr;
  for (ImGuiWindow* window : GImGui->Windows) {
    // ImGui builds a child window's name from its parent's name and its own, so only a part can be
    // matched. Inactive windows were not drawn in this frame.
    if (window->Active && std::string(window->Name).find("##notices") != std::string::npos) {
      box = window;
    }
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->ScrollMax.x, 0.0f) << "no line runs past the box";
  EXPECT_THAT(ui_->CutTexts(), ::testing::IsEmpty());
}

TEST_F(AboutBoxTest, ReleaseDeletesTheLogoTexture) {
  WriteLogo(dir_ / "icon-128.png");
  Make();
  Open();
  // Copied before the release, since the box reports 0 afterwards and the old name could no longer
  // be asked about.
  const unsigned int id = box_->logo().id();
  ASSERT_NE(id, 0u);
  // Shows that the name was a live texture, so the later GL_FALSE means it was deleted.
  ASSERT_EQ(glIsTexture(id), GL_TRUE);
  // TearDown calls Release again, so a second call on a released box has to be harmless.
  box_->Release();
  EXPECT_EQ(glIsTexture(id), GL_FALSE);
  EXPECT_EQ(box_->logo().id(), 0u);
}

}  // namespace
}  // namespace quorvel
