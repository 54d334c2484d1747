/*
 * Reports failed ImGui assertions as log warnings through a handler that remembers each file and
 * line it has seen.
 */
#include "app/toolkit/ImGuiAssertLog.h"

#include "app/toolkit/ImGuiHooks.h"
#include "core/Log.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace quorvel {
namespace {

// The sites already logged since the handler was last installed.
std::mutex logged_mutex;
std::set<std::pair<std::string, int>> logged_sites;

void LogImGuiAssertOnce(const char* expression, const char* file, int line) {
  {
    std::lock_guard<std::mutex> lock(logged_mutex);
    if (!logged_sites.emplace(file, line).second) return;
  }
  // Written after the lock is released, so a slow log does not hold up assertions on other
  // threads.
  LogLine(kLogWarning) << "[imgui] assertion failed: " << expression << " (" << file << ":" << line
                       << ")";
}

}  // namespace

void InstallImGuiAssertLog() {
  {
    std::lock_guard<std::mutex> lock(logged_mutex);
    // Cleared before the handler goes in; the other way round, a site logged in between would be
    // logged twice.
    logged_sites.clear();
  }
  SetImGuiAssertHandler(&LogImGuiAssertOnce);
}

}  // namespace quorvel
