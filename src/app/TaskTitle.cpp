#include "app/TaskTitle.h"

#include "app/toolkit/LabelText.h"
#include "app/toolkit/Translation.h"
#include "core/FileUtil.h"

#include <imgui.h>

#include <vector>

namespace quorvel {
namespace {

// What a shortened title keeps at least of each of its parts (the take, the character).
constexpr float kPartLeast_em = 6.0f;

// The title's pattern and the parts that fill it: the take folder's name, the actor's number
// (empty for the first actor and for an imported clip) and the character (empty when
// processing).
struct TitleParts {
  const char* pattern;
  std::vector<std::string> parts;
};

TitleParts PartsOf(const TaskEntry& entry) {
  const TakeTask& task = entry.task;
  TitleParts title{"Processing {}", {FolderName(task.take)}};
  if (task.clip.empty() && task.options.actor > 0) {
    title.parts.push_back(" #" + std::to_string(task.options.actor + 1));
  }
  if (task.kind == TakeTask::Kind::Process) return title;
  title.parts.push_back(" > " + task.character);
  title.pattern = task.kind == TakeTask::Kind::Retarget ? "Retargeting {}" : "Exporting {}";
  return title;
}

}  // namespace

std::string TaskTitle(const TaskEntry& entry) {
  const TitleParts title = PartsOf(entry);
  std::string name;
  for (const std::string& part : title.parts) name += part;
  return FormatTranslated(title.pattern, name);
}

std::string TaskTitle(const TaskEntry& entry, float width) {
  const TitleParts title = PartsOf(entry);
  // The pattern's own words stay whole; the parts share the rest of the room.
  const float words = ImGui::CalcTextSize(FormatTranslated(title.pattern, "").c_str()).x;
  return FormatTranslated(
      title.pattern, ElideParts(title.parts, width - words, kPartLeast_em * ImGui::GetFontSize()));
}

}  // namespace quorvel
