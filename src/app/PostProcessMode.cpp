#include "app/PostProcessMode.h"

#include "app/ModeStatus.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"

#include <imgui.h>

#include <cstddef>
#include <filesystem>

namespace quorvel {

void PostProcessMode::StatusText(const UiFrame&) {
  StatusError(controller_->LastError());
  const std::shared_ptr<const PostProcessState> state = controller_->State();
  if (controller_->RunState() == PostProcessRunState::kOpen && state) {
    const std::filesystem::path path = std::filesystem::u8path(state->path);
    const std::u8string name = path.filename().u8string();
    ImGui::Text("%s", reinterpret_cast<const char*>(name.c_str()));
    StatusSeparator();
    ImGui::Text(Translate("Frame %zu / %zu"),
                static_cast<std::size_t>(state->frame),
                static_cast<std::size_t>(state->frame_count));
  } else {
    ImGui::TextDisabled("%s", Translate("Nothing loaded"));
  }
}

}  // namespace quorvel
