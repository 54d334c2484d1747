// Golden screenshots of a few widgets in each theme, drawn with the UI fonts through ImGui's
// OpenGL3 renderer under Xvfb (llvmpipe renders the same bytes run to run). A missing or
// differing golden image fails the test and leaves the new image beside the test executable
// as "<name>.actual.png"; look at it, and when it is right, run the test again with
// QUORVEL_APPROVE_GOLDEN=1 to make it the golden image in tests/data/app/toolkit.
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/Theme.h"
#include "support/CaseLabel.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvel {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 400;

// Runs ImGui frames with its OpenGL3 renderer in a small window.
class GlUi {
 public:
  bool Open() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    window_ = glfwCreateWindow(kWidth, kHeight, "screenshot", nullptr, nullptr);
    if (window_ == nullptr) return false;
    glfwMakeContextCurrent(window_);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60.0f;
    return ImGui_ImplOpenGL3_Init("#version 130");
  }

  ~GlUi() {
    if (ImGui::GetCurrentContext() != nullptr) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui::DestroyContext();
      FontSet::Instance().Reset();
    }
    if (window_ != nullptr) glfwDestroyWindow(window_);
    glfwTerminate();
  }

  // Draws `frames` frames and returns the last one as a BGR image, top row first.
  template <typename Draw>
  cv::Mat Render(int frames, Draw draw) {
    cv::Mat image;
    for (int i = 0; i < frames; ++i) {
      ImGui_ImplOpenGL3_NewFrame();
      ImGui::NewFrame();
      draw();
      ImGui::Render();
      glViewport(0, 0, kWidth, kHeight);
      const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
      glClearColor(clear.x, clear.y, clear.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    cv::Mat rgba(kHeight, kWidth, CV_8UC4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data);
    glfwSwapBuffers(window_);
    cv::flip(rgba, rgba, 0);
    cv::cvtColor(rgba, image, cv::COLOR_RGBA2BGR);
    return image;
  }

 private:
  GLFWwindow* window_ = nullptr;
};

// The widgets whose colours, sizes and fonts a theme decides.
void DrawWidgets() {
  static bool mesh = true;
  static float speed = 0.4f;
  static char name[16] = "Ann";
  ImGui::SetNextWindowPos(ImVec2(8, 8));
  ImGui::SetNextWindowSize(ImVec2(kWidth - 16, kHeight - 16));
  ImGui::Begin("Theme###theme", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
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

struct ScreenshotCase {
  std::string label;
  int theme;
  std::string golden;
};

void PrintTo(const ScreenshotCase& c, std::ostream* os) { *os << c.label; }

class ThemeScreenshotTest : public ::testing::TestWithParam<ScreenshotCase> {};

TEST_P(ThemeScreenshotTest, MatchesTheApprovedImage) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under Xvfb)";
  const std::filesystem::path fonts = QUORVEL_FONTS_DIR;
  if (!std::filesystem::exists(fonts / "NotoSansJP-Regular.otf")) {
    GTEST_SKIP() << "the UI fonts are not installed in " << fonts << ": run scripts/setup.sh";
  }
  GlUi ui;
  ASSERT_TRUE(ui.Open());
  FontSet::Instance().SetFolder(fonts);
  ASSERT_TRUE(FontSet::Instance().Load());
  ApplyTheme(GetParam().theme);
  const cv::Mat image = ui.Render(3, DrawWidgets);
  ApplyTheme(0);

  const std::filesystem::path golden =
      std::filesystem::path(QUORVEL_GOLDEN_DIR) / GetParam().golden;
  if (const char* approve = std::getenv("QUORVEL_APPROVE_GOLDEN"); approve && *approve == '1') {
    std::filesystem::create_directories(golden.parent_path());
    ASSERT_TRUE(cv::imwrite(golden.string(), image));
    GTEST_SKIP() << "approved " << golden;
  }
  const cv::Mat expected = cv::imread(golden.string(), cv::IMREAD_COLOR);
  const std::string actual = golden.stem().string() + ".actual.png";
  bool same = !expected.empty() && expected.size() == image.size();
  if (same) {
    // Equal but for rare one-step differences of rounding between Mesa builds.
    cv::Mat difference;
    cv::absdiff(expected, image, difference);
    double max_difference = 0.0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &max_difference);
    same = max_difference <= 2.0;
  }
  if (!same) cv::imwrite(actual, image);
  EXPECT_TRUE(same) << "the screenshot differs from " << golden << "; the new one is "
                    << std::filesystem::absolute(actual);
}

const ScreenshotCase kScreenshots[] = {
    {"Dark", 0, "theme-dark.png"},
    {"Light", 1, "theme-light.png"},
};

INSTANTIATE_TEST_SUITE_P(Themes,
                         ThemeScreenshotTest,
                         ::testing::ValuesIn(kScreenshots),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
