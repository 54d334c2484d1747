#include "render/GlInit.h"

#include "core/Log.h"

#include <GL/glew.h>

namespace quorvel {

bool InitGlew() {
  // Without it GLEW skips entry points that the context has but does not list as extensions.
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  const bool context_works = glGetString(GL_VERSION) != nullptr && glCreateProgram != nullptr &&
                             glGenVertexArrays != nullptr && glBlitFramebuffer != nullptr;
  if (result != GLEW_OK && !(result == GLEW_ERROR_NO_GLX_DISPLAY && context_works)) {
    LogLine(kLogError) << "[GL] GLEW init failed: "
                       << reinterpret_cast<const char*>(glewGetErrorString(result));
    return false;
  }
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glEnable(GL_MULTISAMPLE);
  return true;
}

}  // namespace quorvel
