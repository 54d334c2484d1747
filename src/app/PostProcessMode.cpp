#include "app/PostProcessMode.h"

#include "app/ModeStatus.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "takes/TakeNames.h"

#include <imgui.h>

#include <cstddef>
#include <filesystem>

namespace quorvel {

void PostProcessMode::StatusText(const UiFrame&) {
  StatusError(controller_->LastError());
  const std::shared_ptr<const PostProcessState> state = controller_->State();
  if (controller_->RunState() == PostProcessRunState::kOpen && state) {
    // A second actor's results lie in a folder of the take's: the take's name is shown.
    const std::string name = ResultsShownName(std::filesystem::u8path(state->path));
    ImGui::Text("%s", name.c_str());
    StatusSeparator();
    ImGui::Text(Translate("Frame %zu / %zu"),
                static_cast<std::size_t>(state->frame),
                static_cast<std::size_t>(state->frame_count));
  } else {
    ImGui::TextDisabled("%s", Translate("Nothing loaded"));
  }
}

}  // namespace quorvel
