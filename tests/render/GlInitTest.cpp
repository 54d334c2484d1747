#include "render/GlInit.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::LogCapture;

class GlInitTest : public GlTest {};

TEST_F(GlInitTest, SetsThePipelineStateEveryRendererAssumes) {
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glEnable(GL_CULL_FACE);
  glDisable(GL_MULTISAMPLE);

  ASSERT_TRUE(InitGlew());

  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  GLint value = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &value);
  EXPECT_EQ(value, GL_LESS);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  glGetIntegerv(GL_BLEND_SRC_RGB, &value);
  EXPECT_EQ(value, GL_SRC_ALPHA);
  glGetIntegerv(GL_BLEND_DST_RGB, &value);
  EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &value);
  EXPECT_EQ(value, GL_SRC_ALPHA);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &value);
  EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));
}

// Without a context the entry points cannot be loaded: the loader says so and reports false,
// so that the renderer fails its start instead of calling a null entry point later.
TEST_F(GlInitTest, FailsAndLogsWithoutACurrentContext) {
  LogCapture log;
  glfwMakeContextCurrent(nullptr);
  const bool loaded = InitGlew();
  glfwMakeContextCurrent(context().window());
  EXPECT_FALSE(loaded);
  ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
  EXPECT_EQ(log.Lines()[0], "error|[GL] GLEW init failed: Missing GL version");
}

}  // namespace
}  // namespace quorvel
