// User folders of their own for the test program and for each of its tests: the per-user folder
// (APPDATA, and the process's fixed AppDataDir) and the per-user data folder (XDG_DATA_HOME),
// made fresh when the program and each test start and removed when they end. No test sees what
// another left there (a downloaded codec, settings, the default project), whatever the order
// and however often the tests run, and none writes into the real ones. TestMain installs it.
//
// Thread safety: gtest calls the listener on the main thread between tests; a test's own
// threads have ended by then.
#pragma once

#include <gtest/gtest.h>

namespace quorvel::testing {

// Installed once, before RUN_ALL_TESTS.
void InstallUserFolders();

}  // namespace quorvel::testing
