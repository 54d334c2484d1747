#include "app/TaskTitle.h"

#include "app/toolkit/Translation.h"

namespace quorvel {

std::string TaskTitle(const TaskEntry& entry) {
  const TakeTask& task = entry.task;
  // A folder written with a trailing separator has an empty last component; its name is the
  // one before.
  std::filesystem::path folder = task.take;
  if (folder.filename().empty()) folder = folder.parent_path();
  std::string name = folder.filename().string();
  if (task.clip.empty() && task.options.actor > 0) {
    name += " #" + std::to_string(task.options.actor + 1);
  }
  if (task.kind == TakeTask::Kind::Process) return FormatTranslated("Processing {}", name);
  name += " > " + task.character;
  if (task.kind == TakeTask::Kind::Retarget) return FormatTranslated("Retargeting {}", name);
  return FormatTranslated("Exporting {}", name);
}

}  // namespace quorvel
