#include "app/XWindowShown.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

// GLFW's X11 accessor; its native header would also want the XRandR headers.
extern "C" {
Window glfwGetX11Window(GLFWwindow* window);
}

namespace quorvel::testing {
namespace {

// A window that is gone answers with an error, which is the answer here, not a failure.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

unsigned long XWindowOf(GLFWwindow* window) { return glfwGetX11Window(window); }

bool XWindowShown(unsigned long id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const auto previous = XSetErrorHandler(IgnoreError);
  XWindowAttributes attributes{};
  const bool exists = XGetWindowAttributes(display, static_cast<Window>(id), &attributes) != 0;
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return exists && attributes.map_state != IsUnmapped;
}

}  // namespace quorvel::testing
