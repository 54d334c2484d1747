/*
 * Keeps running averages of the pipeline's frame and stage times and draws them. TakeIn alone
 * changes the state, while Draw reads the averages and the slow count but takes the headline time
 * from the frame passed to it. Stages are matched by name and added as they first appear.
 */
#include "app/PipelineTimings.h"

#include "app/ModeStatus.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"

#include <imgui.h>

#include <algorithm>

namespace quorvel {
namespace {

// An average whose first value is the time itself rather than a step up from 0.
float Smoothed(float average, float value) {
  // With an average of 30 ms, a new time of 60 ms gives 30 + 30 / 30 = 31 ms.
  return average == 0.0f ? value : average + (value - average) * PipelineTimings::kSmoothing;
}

}  // namespace

void PipelineTimings::TakeIn(const std::shared_ptr<const FrameContext>& frame) {
  if (!frame) return;
  // Compared by owner, not by address: a new record may be allocated where an old one was.
  if (!last_frame_.owner_before(frame) && !frame.owner_before(last_frame_)) return;
  // Counted after the repeat check, so a slow frame shown in several GUI frames adds one.
  if (frame->step_ms > kSlowPipelineFrame_ms) ++slow_frames_;
  last_frame_ = frame;
  average_total_ms_ = Smoothed(average_total_ms_, frame->step_ms);
  // A stage missing from this frame keeps its old average; it does not sink towards 0.
  for (const StageTiming& timing : frame->timings) {
    auto stage = std::find_if(stages_.begin(), stages_.end(), [&](const StageAverage& s) {
      return s.name == timing.stage;
    });
    if (stage == stages_.end()) {
      stages_.push_back(StageAverage{std::string(timing.stage), 0.0f});
      // push_back may move the elements, so the iterator is taken anew.
      stage = stages_.end() - 1;
    }
    stage->average_ms = Smoothed(stage->average_ms, timing.ms);
  }
}

void PipelineTimings::Draw(const FrameContext* frame) const {
  ImGui::Text(Translate("Pipeline %.1f ms"), frame != nullptr ? frame->step_ms : 0.0f);
  if (ImGui::IsItemHovered() && !stages_.empty()) {
    ImGui::BeginTooltip();
    ImGui::TextDisabled("%s", Translate("Average per frame"));
    float stages_ms = 0.0f;
    for (const StageAverage& stage : stages_) {
      ImGui::Text("%-12s %6.1f ms", stage.name.c_str(), stage.average_ms);
      stages_ms += stage.average_ms;
    }
    // Stages that skip frames can add up to more than the total: 6 + 5 ms against 10 ms would give
    // -1, shown as 0.
    ImGui::Text(
        "%-12s %6.1f ms", Translate("other"), std::max(0.0f, average_total_ms_ - stages_ms));
    ImGui::Separator();
    ImGui::Text("%-12s %6.1f ms", Translate("total"), average_total_ms_);
    ImGui::EndTooltip();
  }
  if (slow_frames_ != 0) {
    SameLineUnlessRow();
    ImGui::TextColored(ActivePalette().warning, Translate("(%zu slow)"), slow_frames_);
    // Refers to the item drawn last, so nothing may be drawn between the text and this test.
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip(Translate("Pipeline frames over %.0f ms since start"),
                        static_cast<double>(kSlowPipelineFrame_ms));
    }
  }
}

}  // namespace quorvel
