/*
 * Keeps a map from each running job's text to the test after which it was first seen, and uses it
 * at the program's end to say who left what behind. OnTestEnd brings the map up to date after each
 * test; End only reads it, once its wait has run out.
 */
#include "support/AsideWorkAtEnd.h"

#include "core/AsideWork.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <vector>

namespace quorvel::testing {

void AsideWorkAtEnd::OnTestEnd(const ::testing::TestInfo& test) {
  const std::vector<std::string> running = AsideWork::Instance().Running();
  const std::set<std::string> now(running.begin(), running.end());
  // A job that ended is forgotten, so that a later one of the same text is the later test's.
  for (auto it = left_by_.begin(); it != left_by_.end();) {
    it = now.count(it->first) == 0 ? left_by_.erase(it) : std::next(it);
  }
  const std::string name = std::string(test.test_suite_name()) + "." + test.name();
  // emplace leaves an existing entry alone, so a job first seen after test A and still running
  // after test B stays with A.
  for (const std::string& what : now) left_by_.emplace(what, name);
}

int AsideWorkAtEnd::End(int result, std::chrono::milliseconds wait) {
  const std::vector<std::string> left =
      AsideWork::Instance().WaitUntilAllEnded(AsideWork::Clock::now() + wait);
  if (left.empty()) return result;
  for (const std::string& what : left) {
    const auto by = left_by_.find(what);
    std::cerr << "[test] work run aside still runs at the program's end: " << what << " (left by "
              << (by == left_by_.end() ? std::string("no test") : by->second) << ")\n";
  }
  std::cerr << "[test] the program ends without its static destructors, which that work uses"
            << std::endl;
  // _Exit does not flush buffered output, so anything still held would be lost without these
  // flushes.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(result);
}

AsideWorkAtEnd& InstallAsideWorkAtEnd() {
  auto* watch = new AsideWorkAtEnd();
  ::testing::UnitTest::GetInstance()->listeners().Append(watch);
  return *watch;
}

}  // namespace quorvel::testing
