// The application's real window on the X display of the test (Xvfb), seen from outside the
// process as a user's tools see it: found by its title, its title read back with xprop, its
// pixels read from the X server, the pointer moved and clicked with xdotool.
//
// Thread safety: the test's main thread only.
#pragma once

#include "support/GoldenImage.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::testing {

// An axis-aligned box of pixels, min inclusive, max exclusive.
struct PixelBox {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  int CentreX() const { return (x0 + x1) / 2; }
  int CentreY() const { return (y0 + y1) / 2; }
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

class RealWindow {
 public:
  // Waits (generously) for a viewable top-level window whose title satisfies `wanted`.
  static std::optional<RealWindow> WaitFor(const std::function<bool(const std::string&)>& wanted,
                                           std::chrono::seconds timeout);

  unsigned long id() const { return id_; }
  // The window's title as `xprop WM_NAME` prints it (the quoted part), empty when xprop fails.
  std::string TitleFromXprop() const;
  // The window's pixels as the X server holds them now.
  RgbImage Grab() const;
  // Grabs until the window shows a drawn frame and three grabs in a row agree outside `mask`
  // (the window keeps redrawing), or until `timeout`; returns the last grab. Between two grabs
  // that count, the application's process `app` has run for several frames' worth of its own
  // time: on a busy machine a frame comes late, and grabs that agree only because it has not come
  // yet say nothing.
  RgbImage GrabSettled(const PixelBox& mask, std::chrono::seconds timeout, pid_t app) const;
  // Moves the pointer to a point of the window and clicks the left button there.
  bool Click(int x, int y) const;
  bool MovePointer(int x, int y) const;

 private:
  explicit RealWindow(unsigned long id) : id_(id) {}
  unsigned long id_ = 0;
};

// The image with every pixel of `box` painted black, so that text that changes by itself (a
// frame rate) does not take part in a comparison.
RgbImage Masked(RgbImage image, const PixelBox& box);

// The bounding box of the pixels within `tolerance` of `rgb` (0..255) in the rows y0..y1.
PixelBox FindColour(const RgbImage& image, const int rgb[3], int tolerance, int y0, int y1);

// The things drawn on a bar (rows y0..y1) over its `background`, left to right: columns holding
// any other colour, joined across gaps of at most `max_gap` columns (the space inside a label),
// and kept when at least `min_width` wide (a thin separator is not a button).
std::vector<PixelBox> BarGroups(
    const RgbImage& image, int y0, int y1, const int background[3], int max_gap, int min_width);

}  // namespace quorvel::testing
