// The title of a GLFW window as the X server holds it. Kept apart from the tests: Xlib's macros
// clash with other headers.
#pragma once

#include <string>

struct GLFWwindow;

namespace quorvel::testing {

// Empty when the window has no name.
std::string XWindowTitle(GLFWwindow* window);

}  // namespace quorvel::testing
