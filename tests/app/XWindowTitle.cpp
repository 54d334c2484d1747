#include "app/XWindowTitle.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

// GLFW's X11 accessors; its native header would also want the XRandR headers.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace quorvel::testing {

std::string XWindowTitle(GLFWwindow* window) {
  char* name = nullptr;
  if (XFetchName(glfwGetX11Display(), glfwGetX11Window(window), &name) == 0 || name == nullptr) {
    return "";
  }
  std::string title(name);
  XFree(name);
  return title;
}

}  // namespace quorvel::testing
