// The main of every test executable.
#include "support/AsideWorkAtEnd.h"
#include "support/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Fatal-error dialogs must never block an unattended run (tests run under Xvfb).
  ::setenv("QUORVEL_NO_DIALOGS", "1", 1);
  ::setenv("QUORVEL_TEST_DATA", QUORVEL_TEST_DATA_DIR, 0);
  ::testing::InitGoogleTest(&argc, argv);
  quorvel::testing::InstallUserFolders();
  quorvel::testing::AsideWorkAtEnd& aside = quorvel::testing::InstallAsideWorkAtEnd();
  // Work a test left running aside may still use the process's statics: the program ends as the
  // application does, without their destructors while any runs.
  return aside.End(RUN_ALL_TESTS());
}
