/*
 * Keeps a list of entries that can describe unsaved work and holds back a step that would lose
 * some of it until the user has answered. Leave and LeaveLater both end in Ask, which either runs
 * the step at once or stores it in pending_; Render draws the question for the stored step each
 * frame and carries out the answer. A confirmed step that has a start function moves its given-up
 * work to held_, where Follow polls the outcome before discarding. At most one step is pending at
 * a time, while held_ can hold several.
 */
#include "app/toolkit/UnsavedWork.h"

#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "core/Log.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

namespace quorvel {
namespace {

// ImGui hashes a name only from "###" on, so this gives the same id as the translated title in
// Render, whatever the language.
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

// The pointers lead into entries_ and hold only until Add next grows it, so callers use them
// within the same call. Without a way of leaving, lost_by is ignored and describe is asked for its
// quitting sentence. An entry without describe counts as losing nothing.
std::vector<std::pair<const UnsavedWork::Entry*, std::string>> UnsavedWork::Losing(
    std::optional<Leaving> leaving) const {
  std::vector<std::pair<const Entry*, std::string>> losing;
  for (const Entry& entry : entries_) {
    if (!entry.describe) continue;
    if (leaving &&
        std::find(entry.lost_by.begin(), entry.lost_by.end(), *leaving) == entry.lost_by.end()) {
      continue;
    }
    std::string sentence = entry.describe(!leaving.has_value());
    if (!sentence.empty()) losing.emplace_back(&entry, std::move(sentence));
  }
  return losing;
}

std::vector<std::string> UnsavedWork::Lost(std::optional<Leaving> leaving) const {
  std::vector<std::string> lost;
  for (auto& [entry, sentence] : Losing(leaving)) lost.push_back(std::move(sentence));
  return lost;
}

std::vector<std::string> UnsavedWork::QuitSentences() const {
  std::vector<std::string> sentences;
  sentences.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    sentences.push_back(entry.describe ? entry.describe(/*quitting=*/true) : std::string());
  }
  return sentences;
}

void UnsavedWork::Leave(Leaving leaving, std::function<void()> leave, std::function<void()> keep) {
  Ask(Step{leaving, std::move(leave), std::move(keep), {}});
}

void UnsavedWork::Ask(Step step) {
  if (pending_) {
    if (step.keep) step.keep();
    return;
  }
  // Leave fills only `leave` and LeaveLater only `start`, so one of the two runs here. The outcome
  // that start returns is dropped, since no discard depends on it.
  if (Lost(step.leaving).empty()) {
    if (step.leave) step.leave();
    if (step.start) step.start();
    return;
  }
  // Only stored here; Render opens the popup when it next runs.
  pending_ = std::move(step);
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

void UnsavedWork::LeaveLater(Leaving leaving,
                             std::function<Outcome()> start,
                             std::function<void()> keep) {
  Ask(Step{leaving, {}, std::move(keep), std::move(start)});
}

void UnsavedWork::LeaveLater(UnsavedWork* work,
                             Leaving leaving,
                             std::function<Outcome()> start,
                             std::function<void()> keep) {
  if (work != nullptr) {
    work->LeaveLater(leaving, std::move(start), std::move(keep));
  } else if (start) {
    start();
  }
}

void UnsavedWork::Follow() {
  for (auto held = held_.begin(); held != held_.end();) {
    // No value means the step is still under way. An empty outcome function counts as refused, so
    // the work is kept.
    const std::optional<bool> went = held->outcome ? held->outcome() : std::optional<bool>(false);
    if (!went) {
      ++held;
      continue;
    }
    // Moved out and erased before any discard runs: a discard that adds to held_ could move its
    // elements and leave a reference or iterator into it dangling.
    const Held settled = std::move(*held);
    held = held_.erase(held);
    for (const auto& [index, sentence] : settled.work) {
      if (!*went) {
        LogLine(kLogInfo) << "[UnsavedWork] kept: " << sentence;
        continue;
      }
      // Only the work the question named: saved meanwhile, or replaced, it is not touched.
      const Entry& entry = entries_[index];
      // Asked with false, as Losing does for a way of leaving; the quitting sentence could differ
      // and the work would then be kept by mistake.
      if (!entry.describe || entry.describe(false) != sentence) continue;
      LogLine(kLogWarning) << "[UnsavedWork] discarded: " << sentence;
      if (entry.discard) entry.discard();
    }
    // The discards may have added a step; the list is walked again from its start.
    held = held_.begin();
  }
}

void UnsavedWork::Render() {
  if (!pending_) return;
  // Opened again in any frame that finds it closed, so the question stays up as long as its step
  // is pending.
  if (!ImGui::IsPopupOpen(kPopupId)) ImGui::OpenPopup(kPopupId);
  if (!ImGui::BeginPopupModal(Translate("Discard unsaved work?###leave_unsaved"),
                              nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize)) {
    return;
  }
  // Asked anew each frame, so the list follows what is saved or changed while the question is up.
  const auto losing = Losing(pending_->leaving);
  // Saved meanwhile: the step loses nothing any more.
  std::optional<bool> discard;
  if (losing.empty()) discard = true;
  for (const auto& [entry, sentence] : losing) ImGui::TextUnformatted(sentence.c_str());
  ImGui::TextUnformatted(Translate(Consequence(pending_->leaving)));
  if (AccentButton(Translate("Keep working"))) discard = false;
  ImGui::SameLine();
  if (ImGui::Button(Translate("Discard"))) discard = true;
  if (discard) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  // The step runs below, after EndPopup, so whatever it opens or draws lies outside this modal.
  if (!discard) return;
  if (*discard && pending_->start) {
    // Given up only once the step goes through: the sentences say which work that was.
    Held held;
    for (const auto& [entry, sentence] : losing) {
      // The index is kept, not the pointer: this record outlives the frame, and entries_ may be
      // reallocated meanwhile.
      held.work.emplace_back(static_cast<std::size_t>(entry - entries_.data()), sentence);
    }
    Step step = std::move(*pending_);
    pending_.reset();
    held.outcome = step.start();
    // When no work was given up, the outcome is not followed and Waiting stays false.
    if (!held.work.empty()) held_.push_back(std::move(held));
    return;
  }
  if (*discard) {
    for (const auto& [entry, sentence] : losing) {
      LogLine(kLogWarning) << "[UnsavedWork] discarded: " << sentence;
      if (entry->discard) entry->discard();
    }
  }
  Answer(*discard);
}

void UnsavedWork::Answer(bool discard) {
  // The step may ask again; the question is over before it runs.
  Step step = std::move(*pending_);
  // The functions now live in the local step, so the one that runs survives both this reset and a
  // new question stored in pending_ during its call.
  pending_.reset();
  const std::function<void()>& run = discard ? step.leave : step.keep;
  if (run) run();
}

}  // namespace quorvel
