// The OpenGL context of render tests: a hidden GLFW window with the application's own context
// hints (3.0 asked, no profile: Mesa's llvmpipe under Xvfb gives 4.5 compatibility), its entry
// points loaded by the renderer's own loader, and GL debug output routed into the running
// test, so that any GL error message fails it at the call that caused it.
//
//   class MyTest : public GlTest {};
//   TEST_F(MyTest, Draws) { ... }   // a fresh context for every test
//
// Thread safety: the test's main thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

struct GLFWwindow;

namespace quorvel::testing {

class GlTestContext {
 public:
  // Leaves the context current, or error() non-empty.
  GlTestContext();
  ~GlTestContext();
  GlTestContext(const GlTestContext&) = delete;
  GlTestContext& operator=(const GlTestContext&) = delete;

  // Empty when the context is usable.
  const std::string& error() const { return error_; }
  GLFWwindow* window() const { return window_; }

 private:
  GLFWwindow* window_ = nullptr;
  std::string error_;
};

// "<GL_RENDERER>, OpenGL <GL_VERSION>" of the current context.
std::string GlDescription();

// A fixture with a fresh GL context per test; skips without an X display.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  GlTestContext& context() { return *context_; }

 private:
  std::unique_ptr<GlTestContext> context_;
};

}  // namespace quorvel::testing
