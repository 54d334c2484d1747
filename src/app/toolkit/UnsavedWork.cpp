#include "app/toolkit/UnsavedWork.h"

#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "core/Log.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

namespace quorvel {
namespace {

constexpr const char* kPopupId = "###leave_unsaved";

// What the step does with the work, whatever holds it.
const char* Consequence(UnsavedWork::Leaving leaving) {
  switch (leaving) {
    case UnsavedWork::Leaving::kComposition:
      return "Leaving this composition discards what could not be saved.";
    case UnsavedWork::Leaving::kProject:
      return "Leaving this project discards what could not be saved.";
    case UnsavedWork::Leaving::kTake:
      break;
  }
  return "Leaving this take discards what could not be saved.";
}

}  // namespace

void UnsavedWork::Add(Entry entry) { entries_.push_back(std::move(entry)); }

std::vector<const UnsavedWork::Entry*> UnsavedWork::Losing(std::optional<Leaving> leaving) const {
  std::vector<const Entry*> losing;
  for (const Entry& entry : entries_) {
    if (!entry.describe) continue;
    if (leaving &&
        std::find(entry.lost_by.begin(), entry.lost_by.end(), *leaving) == entry.lost_by.end()) {
      continue;
    }
    if (!entry.describe(!leaving.has_value()).empty()) losing.push_back(&entry);
  }
  return losing;
}

std::vector<std::string> UnsavedWork::Lost(std::optional<Leaving> leaving) const {
  std::vector<std::string> lost;
  for (const Entry* entry : Losing(leaving)) lost.push_back(entry->describe(!leaving.has_value()));
  return lost;
}

void UnsavedWork::Leave(Leaving leaving, std::function<void()> leave, std::function<void()> keep) {
  if (pending_) {
    if (keep) keep();
    return;
  }
  if (Lost(leaving).empty()) {
    if (leave) leave();
    return;
  }
  pending_ = Step{leaving, std::move(leave), std::move(keep)};
}

void UnsavedWork::Leave(UnsavedWork* work,
                        Leaving leaving,
                        std::function<void()> leave,
                        std::function<void()> keep) {
  if (work != nullptr) {
    work->Leave(leaving, std::move(leave), std::move(keep));
  } else if (leave) {
    leave();
  }
}

void UnsavedWork::Render() {
  if (!pending_) return;
  if (!ImGui::IsPopupOpen(kPopupId)) ImGui::OpenPopup(kPopupId);
  if (!ImGui::BeginPopupModal(Translate("Discard unsaved work?###leave_unsaved"),
                              nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize)) {
    return;
  }
  const std::vector<const Entry*> losing = Losing(pending_->leaving);
  std::vector<std::string> lost;
  for (const Entry* entry : losing) lost.push_back(entry->describe(false));
  // Saved meanwhile: the step loses nothing any more.
  std::optional<bool> discard;
  if (lost.empty()) discard = true;
  for (const std::string& sentence : lost) ImGui::TextUnformatted(sentence.c_str());
  ImGui::TextUnformatted(Translate(Consequence(pending_->leaving)));
  if (AccentButton(Translate("Keep working"))) discard = false;
  ImGui::SameLine();
  if (ImGui::Button(Translate("Discard"))) discard = true;
  if (discard) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  if (!discard) return;
  if (*discard) {
    for (const std::string& sentence : lost) {
      LogLine(kLogWarning) << "[UnsavedWork] discarded: " << sentence;
    }
    // What was named goes now: a retry must not write it after the step.
    for (const Entry* entry : losing) {
      if (entry->discard) entry->discard();
    }
  }
  Answer(*discard);
}

void UnsavedWork::Answer(bool discard) {
  // The step may ask again; the question is over before it runs.
  Step step = std::move(*pending_);
  pending_.reset();
  const std::function<void()>& run = discard ? step.leave : step.keep;
  if (run) run();
}

}  // namespace quorvel
