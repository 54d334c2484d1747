/*
 * Finds another process's window on the X server, drives it and picks out shapes in pictures of
 * it. A search over the root window's children yields a RealWindow, which holds nothing but the
 * window's id, so the search and each grab open a display connection of their own. The title check
 * and the pointer go through command-line tools instead. Grabs become rows of three-byte RGB
 * pixels, and the free functions at the end work on those alone, clipping the rows and boxes they
 * are given to the image.
 */
#include "RealWindow.h"

#include "support/ProcessProgress.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The null name makes Xlib read DISPLAY at each call, so a test has to set that variable before it
// looks for its window.
DisplayPtr OpenDisplay() { return DisplayPtr(XOpenDisplay(nullptr)); }

std::string WindowTitle(Display* display, Window window) {
  // The UTF-8 title first, as window managers read it; the old one otherwise.
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // A window without this property still gives Success, but with null data, and that leads on to
  // the old title. The length 1024 counts 32-bit units, so at most 4096 bytes are read.
  if (XGetWindowProperty(
          display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Runs a command line of this test's own making (numbers and fixed words only) and returns
// what it printed.
std::string Run(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  // The status stays as the caller set it here, so a caller has to judge the empty output as well.
  if (pipe == nullptr) return output;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  // This is a wait status, not the bare exit code: a command that exits with 1 gives 256 on Linux.
  // Only the comparison with zero is simple.
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return output;
}

bool Near(const std::uint8_t* p, const int rgb[3], int tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(static_cast<int>(p[c]) - rgb[c]) > tolerance) return false;
  }
  return true;
}

}  // namespace

// Without a display this returns at once instead of waiting out the timeout.
std::optional<RealWindow> RealWindow::WaitFor(const std::function<bool(const std::string&)>& wanted,
                                              std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  DisplayPtr display = OpenDisplay();
  if (!display) return std::nullopt;
  while (Clock::now() < deadline) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(
            display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count) !=
        0) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display.get(), children[i], &attributes) == 0) continue;
        // A window that exists but is not mapped yet is passed over and looked at again in a later
        // round.
        if (attributes.map_state != IsViewable) continue;
        if (wanted(WindowTitle(display.get(), children[i]))) {
          // The id is copied out first because the list holding it is freed before the return.
          const unsigned long id = children[i];
          XFree(children);
          return RealWindow(id);
        }
      }
      if (children != nullptr) XFree(children);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::string RealWindow::TitleFromXprop() const {
  int status = 0;
  const std::string line = Run("xprop -id " + std::to_string(id_) + " WM_NAME", &status);
  // WM_NAME(STRING) = "project - Quorvel"
  const std::size_t open = line.find('"');
  // Searching from the end keeps quotes inside a title. In the line above the quotes are at 18 and
  // 36, which leaves the 17 characters from 19 on.
  const std::size_t close = line.rfind('"');
  if (status != 0 || open == std::string::npos || close <= open) return std::string();
  return line.substr(open + 1, close - open - 1);
}

// Each failure returns an image of zero width and height, which callers can test for.
RgbImage RealWindow::Grab() const {
  RgbImage image;
  DisplayPtr display = OpenDisplay();
  if (!display) return image;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display.get(), id_, &attributes) == 0) return image;
  XImage* x_image =
      XGetImage(display.get(), id_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (x_image == nullptr) return image;
  image.width = attributes.width;
  image.height = attributes.height;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // Moves a channel's bits down to bit 0 and scales them to 0..255. With mask 0xf800 the shift is
  // 11 and the mask becomes 31, so a value of 16 gives 16 * 255 / 31 = 131. A zero mask gives 0,
  // without dividing by zero.
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<std::uint8_t>(((pixel >> shift) & mask) * 255 / (mask == 0 ? 1 : mask));
  };
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const unsigned long pixel = XGetPixel(x_image, x, y);
      std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
      out[0] = channel(pixel, x_image->red_mask);
      out[1] = channel(pixel, x_image->green_mask);
      out[2] = channel(pixel, x_image->blue_mask);
    }
  }
  XDestroyImage(x_image);
  return image;
}

RgbImage RealWindow::GrabSettled(const PixelBox& mask,
                                 std::chrono::seconds timeout,
                                 pid_t app) const {
  // The application's own time between two grabs that count, in clock ticks: a tenth of a
  // second, several of its frames (it draws continuously, a few ticks a frame).
  constexpr std::uint64_t kTicksBetweenGrabs = 10;
  const std::filesystem::path stat = "/proc/" + std::to_string(app) + "/stat";
  const auto deadline = Clock::now() + timeout;
  RgbImage last = Masked(Grab(), mask);
  std::optional<std::uint64_t> last_ticks = CpuTicks(stat, /*children=*/false);
  // Three grabs alike in a row, so that a frame slow to come under load is waited for.
  int alike = 0;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::optional<std::uint64_t> ticks = CpuTicks(stat, /*children=*/false);
    // The old reading is kept on a skip, so short runs add up: from 500, a reading of 506 is
    // skipped and 511 counts. If either reading is missing, the grab counts unpaced.
    if (ticks && last_ticks && *ticks - *last_ticks < kTicksBetweenGrabs) continue;
    last_ticks = ticks;
    RgbImage next = Masked(Grab(), mask);
    // A window whose first frame has not been drawn yet is one colour throughout.
    const bool drawn = next.pixels.size() >= 3 &&
                       std::any_of(next.pixels.begin(), next.pixels.end(), [&](std::uint8_t v) {
                         return v != next.pixels[0];
                       });
    const bool same =
        next.width == last.width && next.height == last.height && next.pixels == last.pixels;
    // Counts matching pairs, so 2 means three equal grabs. One differing or undrawn grab starts
    // the count again.
    alike = drawn && same ? alike + 1 : 0;
    if (alike == 2) return next;
    last = std::move(next);
  }
  // On timeout the caller gets the latest counted grab, masked like a settled one, with nothing to
  // tell the two apart.
  return last;
}

bool RealWindow::MovePointer(int x, int y) const {
  return std::system(("xdotool mousemove --window " + std::to_string(id_) + " " +
                      std::to_string(x) + " " + std::to_string(y))
                         .c_str()) == 0;
}

bool RealWindow::Click(int x, int y) const {
  if (!MovePointer(x, y)) return false;
  // Dear ImGui sees the pointer over the item for a frame before the press.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // The comma expression puts the pause inside the chain, holding the button down for 100 ms. The
  // press lands wherever the pointer is, hence the earlier return when the move fails.
  return std::system("xdotool mousedown 1") == 0 &&
         (std::this_thread::sleep_for(std::chrono::milliseconds(100)), true) &&
         std::system("xdotool mouseup 1") == 0;
}

RgbImage Masked(RgbImage image, const PixelBox& box) {
  for (int y = std::max(0, box.y0); y < std::min(image.height, box.y1); ++y) {
    for (int x = std::max(0, box.x0); x < std::min(image.width, box.x1); ++x) {
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
      p[0] = p[1] = p[2] = 0;
    }
  }
  return image;
}

PixelBox FindColour(const RgbImage& image, const int rgb[3], int tolerance, int y0, int y1) {
  // Starts inside out, so the first match sets all four edges: a lone pixel at (5, 7) gives 5, 7,
  // 6, 8.
  PixelBox box{image.width, image.height, 0, 0};
  bool found = false;
  for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
      if (!Near(p, rgb, tolerance)) continue;
      found = true;
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x + 1);
      box.y1 = std::max(box.y1, y + 1);
    }
  }
  return found ? box : PixelBox{};
}

std::vector<PixelBox> BarGroups(
    const RgbImage& image, int y0, int y1, const int background[3], int max_gap, int min_width) {
  std::vector<PixelBox> groups;
  const auto drawn = [&](int x) {
    for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y) {
      if (!Near(
              &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3], background, 8)) {
        return true;
      }
    }
    return false;
  };
  int x = 0;
  while (x < image.width) {
    if (!drawn(x)) {
      ++x;
      continue;
    }
    int end = x + 1;
    int gap = 0;
    // With a max_gap of 8, columns 10 to 14 join a drawn column 23 across eight blanks. A ninth
    // blank ends the group at 15, as end never counts trailing blanks.
    for (int next = end; next < image.width && gap <= max_gap; ++next) {
      if (drawn(next)) {
        end = next + 1;
        gap = 0;
      } else {
        ++gap;
      }
    }
    if (end - x >= min_width) groups.push_back({x, y0, end, y1});
    // Always past the old x, so the scan advances even when the group was too narrow to keep.
    x = end;
  }
  return groups;
}

}  // namespace quorvel::testing
