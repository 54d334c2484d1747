// Golden screenshots of a few ImGui widgets and of a gallery of the toolkit's own widgets in each
// theme, drawn with the UI fonts through ImGui's OpenGL3 renderer in a window under Xvfb and
// compared like every offscreen render (support/GoldenImage.h: tests/data/render/theme-*.png
// and widgets-*.png, approved by looking).
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Widgets.h"
#include "support/CaseLabel.h"
#include "support/GoldenImage.h"
#include "support/SetUpNeeds.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <misc/cpp/imgui_stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 400;

// Runs ImGui frames with its OpenGL3 renderer in a small window.
class GlUi {
 public:
  // Stores the size only; Open creates the window and contexts and must succeed before Render.
  GlUi(int width, int height) : width_(width), height_(height) {}

  bool Open() {
    // GLFW starts once per process: opening and closing the X display for every test fails now
    // and then under Xvfb ("Failed to open display").
    static const bool started = glfwInit() == GLFW_TRUE;
    if (!started) return false;
    // OpenGL 3.0 goes with the GLSL 1.30 named in the renderer's start below.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    window_ = glfwCreateWindow(width_, height_, "screenshot", nullptr, nullptr);
    if (window_ == nullptr) return false;
    // The renderer's OpenGL calls act on the current context, so this has to come before
    // ImGui_ImplOpenGL3_Init.
    glfwMakeContextCurrent(window_);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No settings file, so window positions from another run cannot change the picture.
    io.IniFilename = nullptr;
    // No platform backend feeds ImGui here, so size and time are set by hand. The fixed 1/60
    // second makes animations reach the same state in every run.
    io.DisplaySize = ImVec2(static_cast<float>(width_), static_cast<float>(height_));
    io.DeltaTime = 1.0f / 60.0f;
    return ImGui_ImplOpenGL3_Init("#version 130");
  }

  // Undoes Open in reverse and copes with an Open that stopped early, when there may be no ImGui
  // context or no window. The renderer shuts down first, while its OpenGL context still exists;
  // the FontSet is reset once the ImGui context is gone.
  ~GlUi() {
    if (ImGui::GetCurrentContext() != nullptr) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui::DestroyContext();
      FontSet::Instance().Reset();
    }
    if (window_ != nullptr) glfwDestroyWindow(window_);
  }

  // Draws `frames` frames and returns the last one, top row first.
  template <typename Draw>
  testing::RgbImage Render(int frames, Draw draw) {
    for (int i = 0; i < frames; ++i) {
      ImGui_ImplOpenGL3_NewFrame();
      ImGui::NewFrame();
      draw();
      ImGui::Render();
      glViewport(0, 0, width_, height_);
      // Clears with the theme's own window colour, so the margin around the window follows the
      // theme too. The alpha is forced to 1 in case the style's colour is translucent.
      const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
      glClearColor(clear.x, clear.y, clear.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    // Read before the swap, because the back buffer's contents are undefined after it.
    testing::RgbImage image = testing::ReadBackBuffer(width_, height_);
    glfwSwapBuffers(window_);
    return image;
  }

 private:
  int width_;
  int height_;
  GLFWwindow* window_ = nullptr;
};

// The widgets whose colours, sizes and fonts a theme decides.
void DrawWidgets() {
  // ImGui edits these through pointers, so they must outlive the frame. No input arrives, so they
  // keep their starting values.
  static bool mesh = true;
  static float speed = 0.4f;
  static char name[16] = "Ann";
  ImGui::SetNextWindowPos(ImVec2(8, 8));
  // Leaves a margin of 8 pixels on every side: 480 - 16 = 464 wide, starting at 8.
  ImGui::SetNextWindowSize(ImVec2(kWidth - 16, kHeight - 16));
  ImGui::Begin("Theme###theme", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
  // The push must be matched by the Pop below, or the rest of the window would be drawn in bold as
  // well.
  FontSet::Instance().Push(FontWeight::Bold);
  ImGui::TextUnformatted("Quorvel");
  FontSet::Instance().Pop();
  ImGui::Text("Cameras %d/%d calibrated", 2, 3);
  ImGui::TextDisabled("A disabled hint");
  ImGui::Text("%s  %s  %s  %s  %s  %s  %s",
              kIconPlay.utf8,
              kIconKeypoints.utf8,
              kIconOperate.utf8,
              kIconPilot.utf8,
              kIconUsedRange.utf8,
              kIconOrigin.utf8,
              kIconBone.utf8);
  // Korean, Japanese and accented Latin in one line, so a script missing from the merged fonts
  // shows as replacement glyphs.
  ImGui::TextUnformatted("한국어 · 日本語 · かな・カナ — ‘é’");
  ImGui::Button("Apply");
  ImGui::SameLine();
  ImGui::Checkbox("Mesh", &mesh);
  ImGui::SliderFloat("Speed", &speed, 0.0f, 1.0f);
  ImGui::InputText("Name", name, sizeof(name));
  ImGui::Selectable("Selected row", true);
  ImGui::CollapsingHeader("Header", ImGuiTreeNodeFlags_Leaf);
  if (ImGui::BeginTable("takes", 2, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn("Take");
    ImGui::TableSetupColumn("Length");
    ImGui::TableHeadersRow();
    for (const char* take : {"T001", "T002", "T003"}) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(take);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted("00:42");
    }
    ImGui::EndTable();
  }
  ImGui::End();
}

constexpr int kGalleryWidth = 640;
constexpr int kGalleryHeight = 620;

// Every widget of the toolkit once, in a fixed state.
void DrawGallery() {
  // The quotes and the percent sequence have to appear literally in the input field.
  static std::string name = "Ann \"%s\"";
  static double offset[3] = {0.25, -1.5, 2.0};
  // Marks just the middle of the three components as mixed.
  static const bool kMixed[3] = {false, true, false};
  static const auto error = std::make_shared<const std::string>("camera 2 stopped");
  ImGui::SetNextWindowPos(ImVec2(8, 8));
  ImGui::SetNextWindowSize(ImVec2(kGalleryWidth - 16, kGalleryHeight - 16));
  ImGui::Begin("Widgets###gallery", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
  HintText("%d of %d cameras calibrated", 2, 3);
  DisabledText("Nothing recorded yet");
  AccentButton("Record");
  ImGui::SameLine();
  ToggleButton("Mesh", true, nullptr);
  ImGui::SameLine();
  ToggleButton("Bones", false, nullptr);
  ImGui::SameLine();
  // The part after ## is the widget's id and is not displayed. The temporary string lives until
  // the call returns, which is long enough for the pointer passed in.
  IconButton((std::string(kIconGear.utf8) + "##gear").c_str());
  ImGui::SameLine();
  IconButton((std::string(kIconPlay.utf8) + "##play").c_str(), ImVec2(0, 0), true);
  ImGui::SameLine();
  ToolButton((std::string(kIconTrashCan.utf8) + "##trash").c_str(), nullptr);
  VerticalSeparator();
  ImGui::SameLine();
  ToolButton((std::string(kIconLock.utf8) + "##lock").c_str(), nullptr, false);
  ImGui::SameLine();
  ToolButton((std::string(kIconBone.utf8) + "##bone").c_str(), nullptr, true, true);
  if (BeginPropertyTable("##properties", 420.0f)) {
    PropertyLabel("Name", "The actor's name");
    ImGui::InputText("##name", &name);
    PropertyLabel("Offset");
    DragVec3("##offset", offset, 0.01f, "%.2f", kMixed);
    HighlightRow(true);
    EndPropertyTable();
  }
  const Panel cameras = BeginPanel("Cameras", "Every camera of the project");
  if (cameras.open) {
    const Panel lens = BeginPanel("Lens", nullptr, true, false);
    if (lens.open) ImGui::TextUnformatted(TaskStageLabel("solve"));
    // Ended inside the outer panel's block, because the inner one is begun only when the outer is
    // open; EndPanel itself is needed for open and closed panels alike.
    EndPanel(lens);
  }
  EndPanel(cameras);
  // Begins and ends a collapsed panel at once, which leaves just its header and spacer.
  EndPanel(BeginPanel("Closed", nullptr, false));
  if (BeginPaddedChild("##rows", 84.0f, 300.0f)) {
    // Eight rows overflow the height of 84 as soon as a row is taller than 10.5 pixels, so the
    // scrollbar is part of the picture.
    for (int i = 0; i < 8; ++i) {
      StripeRow();
      ImGui::AlignTextToFramePadding();
      ImGui::Text("Row %d", i + 1);
    }
  }
  EndPaddedChild();
  ImGui::SameLine();
  if (BeginOverlayTable("##takes", 2, ImGuiTableFlags_ScrollY, ImVec2(0, 84.0f), true)) {
    // Keeps the header row in place while the rows below it scroll; it must be set before the
    // first row.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Take");
    ImGui::TableSetupColumn("Length");
    ImGui::TableHeadersRow();
    for (int i = 0; i < 8; ++i) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::Text("T%03d", i + 1);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted("00:42");
    }
    EndOverlayTable();
  }
  if (BeginOverlayChild("##list", ImVec2(300.0f, 60.0f))) {
    for (int i = 0; i < 6; ++i) ImGui::Text("Item %d", i + 1);
  }
  EndOverlayChild();
  ImGui::TextUnformatted("Ready");
  StatusError(error);
  StatusWarning("1 problem", "");
  ImGui::End();
}

// One golden image: the theme, the drawing function and the window size. The defaults describe the
// plain widget window, so those cases name only a label, a theme and a file.
struct ScreenshotCase {
  std::string label;
  int theme;
  std::string golden;
  void (*draw)() = DrawWidgets;
  int width = kWidth;
  int height = kHeight;
};

void PrintTo(const ScreenshotCase& c, std::ostream* os) { *os << c.label; }

class ThemeScreenshotTest : public ::testing::TestWithParam<ScreenshotCase> {};

TEST_P(ThemeScreenshotTest, MatchesTheApprovedImage) {
  // Checked before GlUi is opened, because without a display GLFW cannot create the window.
  QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
  const std::filesystem::path fonts = QUORVEL_FONTS_DIR;
  QUORVEL_NEED(std::filesystem::exists(fonts / "NotoSansJP-Regular.otf"),
               "the UI fonts are not installed in " << fonts << ": run scripts/setup.sh");
  GlUi ui(GetParam().width, GetParam().height);
  ASSERT_TRUE(ui.Open());
  // The fonts load after Open, since they go into the ImGui context that it creates, and before
  // the first frame is drawn.
  FontSet::Instance().SetFolder(fonts);
  ASSERT_TRUE(FontSet::Instance().Load());
  ApplyTheme(GetParam().theme);
  // Only the third frame is compared: the earlier ones let ImGui settle sizes that it takes from
  // the frame before.
  const testing::RgbImage image = ui.Render(3, GetParam().draw);
  // Back to theme 0 ahead of the comparison, while the ImGui context still exists, so a light case
  // does not leave its palette to later tests.
  ApplyTheme(0);
  EXPECT_TRUE(testing::MatchesGolden(GetParam().golden, image));
}

// Both drawings appear in both themes. The gallery cases pass their own size, which must match the
// constants DrawGallery lays its window out with.
const ScreenshotCase kScreenshots[] = {
    {"Dark", 0, "theme-dark"},
    {"Light", 1, "theme-light"},
    {"GalleryDark", 0, "widgets-dark", DrawGallery, kGalleryWidth, kGalleryHeight},
    {"GalleryLight", 1, "widgets-light", DrawGallery, kGalleryWidth, kGalleryHeight},
};

INSTANTIATE_TEST_SUITE_P(Themes,
                         ThemeScreenshotTest,
                         ::testing::ValuesIn(kScreenshots),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
