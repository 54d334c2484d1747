#include "support/GlTestContext.h"

#include "support/SetUpNeeds.h"

// clang-format off
// GLEW must come before any other OpenGL header.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include "render/GlInit.h"

#include <cstdlib>

namespace quorvel::testing {
namespace {

// Mesa reports errors through debug output also in a context made without the debug flag;
// synchronous output makes the failure point at the offending call.
void GLAPIENTRY OnDebugMessage(GLenum source,
                               GLenum type,
                               GLuint id,
                               GLenum /*severity*/,
                               GLsizei length,
                               const GLchar* message,
                               const void* /*user*/) {
  // A shader that does not compile is an outcome that ShaderProgram returns, not a GL error.
  if (type != GL_DEBUG_TYPE_ERROR || source == GL_DEBUG_SOURCE_SHADER_COMPILER) return;
  ADD_FAILURE() << "GL error " << id << ": "
                << std::string(message, length >= 0 ? static_cast<std::size_t>(length) : 0);
}

std::string g_glfw_error;

void OnGlfwError(int code, const char* description) {
  g_glfw_error = "GLFW error " + std::to_string(code) + ": " + (description ? description : "");
}

// GLFW starts once per test process and ends with it: opening and closing the X display for
// every test of one process was measured to fail now and then under Xvfb ("Failed to open
// display").
class GlfwSession {
 public:
  GlfwSession() {
    glfwSetErrorCallback(&OnGlfwError);
    started_ = glfwInit() == GLFW_TRUE;
    if (!started_) error_ = "GLFW could not start: " + g_glfw_error;
  }
  ~GlfwSession() {
    if (started_) glfwTerminate();
  }
  const std::string& error() const { return error_; }

 private:
  bool started_ = false;
  std::string error_;
};

}  // namespace

GlTestContext::GlTestContext() {
  static GlfwSession session;
  if (!session.error().empty()) {
    error_ = session.error();
    return;
  }
  g_glfw_error.clear();
  // The application's own hints: see GuiApp.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  window_ = glfwCreateWindow(64, 64, "render test", nullptr, nullptr);
  if (window_ == nullptr) {
    error_ = "no OpenGL window could be made: " + g_glfw_error;
    return;
  }
  glfwMakeContextCurrent(window_);
  if (!InitGlew()) {
    error_ = "the OpenGL entry points could not be loaded";
    return;
  }
  if (glDebugMessageCallback == nullptr) {
    error_ = "the driver has no GL debug output";
    return;
  }
  glEnable(GL_DEBUG_OUTPUT);
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(&OnDebugMessage, nullptr);
}

GlTestContext::~GlTestContext() {
  if (window_ != nullptr) {
    if (glDebugMessageCallback != nullptr) glDebugMessageCallback(nullptr, nullptr);
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window_);
  }
}

std::string GlDescription() {
  const auto text = [](GLenum name) {
    const GLubyte* value = glGetString(name);
    return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : "(unknown)";
  };
  return text(GL_RENDERER) + ", OpenGL " + text(GL_VERSION);
}

void GlTest::SetUp() {
  QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
  context_ = std::make_unique<GlTestContext>();
  ASSERT_EQ(context_->error(), "");
}

void GlTest::TearDown() { context_.reset(); }

}  // namespace quorvel::testing
