// An X server of the test's own (Xvfb), on a display number it picks itself, so that what the
// test shows, reads back and clicks there is not shared with the other tests of a parallel run
// on the common display. It keeps its resources between clients (-noreset), so an Xft.dpi
// merged with xrdb is still there when the window's client connects: that is the content
// scale GLFW reads.
//
// Thread safety: the test's main thread.
#pragma once

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvel::testing {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";
inline constexpr const char* kXrdb = "/usr/bin/xrdb";

class PrivateXServer {
 public:
  // `screen` as Xvfb takes it ("1280x800x24"); `dpi`, when set, is merged as Xft.dpi.
  PrivateXServer(const std::string& screen, std::optional<int> dpi);

  // ":<number>"; empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  TempDir dir_;
  std::unique_ptr<Subprocess> server_;
  std::string display_;
};

}  // namespace quorvel::testing
