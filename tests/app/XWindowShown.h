// Whether a window of the process is still on the screen, as another client of the display sees
// it. Kept apart from the tests: Xlib's macros clash with other headers.
#pragma once

struct GLFWwindow;

namespace quorvel::testing {

// The X window behind a GLFW window.
unsigned long XWindowOf(GLFWwindow* window);

// Whether X window `id` still exists and is mapped, asked over a connection of its own to the
// display the DISPLAY variable names (so that it also answers once GLFW has closed its own).
// False when the display cannot be reached.
bool XWindowShown(unsigned long id);

}  // namespace quorvel::testing
