// A stand-in for the desktop's file and folder dialogs: a zenity first on PATH for the life of
// the object that prints the answer it was given and exits with 0 (1, the user's cancel, when the
// answer is empty), recording its arguments one per line.
//
//   StandInFolderPicker picker;
//   picker.Answer("/work/shoots/day two");   // without an answer it prints nothing and exits 0
//
// Main thread only; the environment variables it sets are the process's.
#pragma once

#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::testing {

class StandInFolderPicker {
 public:
  StandInFolderPicker() : path_("PATH", dir_.path().string() + ":" + std::getenv("PATH")) {
    WriteFile(dir_ / "zenity",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
              "[ -n \"$QV_FOLDER_ANSWER\" ] && printf '%s\\n' \"$QV_FOLDER_ANSWER\"\n"
              "exit \"${QV_FOLDER_EXIT:-0}\"\n");
    std::filesystem::permissions(dir_ / "zenity", std::filesystem::perms::owner_all);
  }
  // The picker answers `answer` (a folder or a file); empty: the user cancels.
  void Answer(const std::string& answer) {
    answer_.emplace("QV_FOLDER_ANSWER", answer);
    exit_.emplace("QV_FOLDER_EXIT", answer.empty() ? "1" : "0");
  }
  // The arguments of its last run, one per line.
  std::string Arguments() const { return ReadFile(dir_ / "args"); }

 private:
  TempDir dir_;
  ScopedEnv path_;
  std::optional<ScopedEnv> answer_;
  std::optional<ScopedEnv> exit_;
};

}  // namespace quorvel::testing
