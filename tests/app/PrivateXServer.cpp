/*
 * Starts a private Xvfb and learns its display number through a pipe, then optionally merges a DPI
 * setting into that server with xrdb. All of this happens in the constructor, which blocks until
 * the server has answered or a step has failed. The steps run in a fixed order, since xrdb can
 * only connect once the number is known.
 */
#include "PrivateXServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace quorvel::testing {

PrivateXServer::PrivateXServer(const std::string& screen, std::optional<int> dpi) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // The write end is inherited by the server, which writes its display number into it.
  server_ = std::make_unique<Subprocess>(std::vector<std::string>{kXvfb,
                                                                  "-displayfd",
                                                                  std::to_string(fds[1]),
                                                                  "-noreset",
                                                                  "-nolisten",
                                                                  "tcp",
                                                                  "-screen",
                                                                  "0",
                                                                  screen},
                                         std::map<std::string, std::optional<std::string>>{});
  ::close(fds[1]);
  std::string number;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polling in 200 ms slices keeps the 30 s limit in force while the server is silent. With this
  // process's write end closed, a server that exits early gives end of file, which ends the loop
  // at once.
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{fds[0], POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) return;
  if (dpi) {
    if (!std::filesystem::exists(kXrdb)) {
      ADD_FAILURE() << "xrdb is not installed";
      return;
    }
    const std::filesystem::path resources = dir_ / "resources";
    WriteFile(resources, "Xft.dpi: " + std::to_string(*dpi) + "\n");
    Subprocess merge({kXrdb, "-nocpp", "-merge", resources.string()}, {{"DISPLAY", ":" + number}});
    const ProcessResult result = merge.Wait(std::chrono::seconds(30));
    if (result.exit_code != 0) {
      ADD_FAILURE() << "xrdb failed: " << result.err;
      return;
    }
  }
  // Set last, so every early return above leaves display() empty.
  display_ = ":" + number;
}

}  // namespace quorvel::testing
