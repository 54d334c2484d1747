#include "app/TaskTitle.h"

#include "app/toolkit/Translation.h"
#include "core/FileUtil.h"

namespace quorvel {

std::string TaskTitle(const TaskEntry& entry) {
  const TakeTask& task = entry.task;
  std::string name = FolderName(task.take);
  if (task.clip.empty() && task.options.actor > 0) {
    name += " #" + std::to_string(task.options.actor + 1);
  }
  if (task.kind == TakeTask::Kind::Process) return FormatTranslated("Processing {}", name);
  name += " > " + task.character;
  if (task.kind == TakeTask::Kind::Retarget) return FormatTranslated("Retargeting {}", name);
  return FormatTranslated("Exporting {}", name);
}

}  // namespace quorvel
