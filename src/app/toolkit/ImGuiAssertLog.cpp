#include "app/toolkit/ImGuiAssertLog.h"

#include "app/toolkit/ImGuiHooks.h"
#include "core/Log.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace quorvel {
namespace {

void LogImGuiAssertOnce(const char* expression, const char* file, int line) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, int>> logged;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!logged.emplace(file, line).second) return;
  }
  LogLine(kLogWarning) << "[imgui] assertion failed: " << expression << " (" << file << ":" << line
                       << ")";
}

}  // namespace

void InstallImGuiAssertLog() { SetImGuiAssertHandler(&LogImGuiAssertOnce); }

}  // namespace quorvel
