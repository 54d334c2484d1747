// The Library's playback opening (following the selection, explicit opening) and the deletion
// of results with its confirmation.
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "offline/PostProcessController.h"
#include "project/ProjectController.h"
#include "ui/postprocess/LibraryWindow.h"
#include "ui/postprocess/ListOtherActors.h"

#include <imgui.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>

namespace quorvel {
namespace {

// The OpenPopup, ConfirmPopup and IsPopupOpen calls below must all name the same popup. ImGui
// displays nothing of a label from the ## on.
constexpr const char* kDeletePopup = "##delete_results";

// Whether `open` shows the take that the player shows now with the same actors, whichever of
// them is the primary: the Sequencer keeps their edits, saved or not, so nothing is left.
bool StaysInOpenTake(const PostProcessCommand& open, const PostProcessController& player) {
  const auto* request = std::get_if<PostProcessRequest>(&open);
  const std::shared_ptr<const PostProcessState> state = player.State();
  const std::shared_ptr<const OpenedEdits> opened = player.Edits();
  if (request == nullptr || !state || !state->open || state->kind != 2 || !opened ||
      state->path != opened->key) {
    return false;
  }
  // Multisets ignore the order, and so the choice of primary, but still count duplicates: A opened
  // with B beside it equals a request for B with A beside it, while A alone does not equal A with
  // B.
  std::multiset<std::string> shown = {opened->key};
  for (const OpenedEditsEntry& entry : opened->others) shown.insert(entry.key);
  std::multiset<std::string> asked = {request->results_dir};
  for (const PostProcessRequestActor& actor : request->other_actors) {
    asked.insert(actor.results_dir);
  }
  return shown == asked;
}

}  // namespace

void LibraryWindow::FollowSelection(const LibraryRow& row, const PostProcessState* state) {
  const RowResult result = ResultOfRow(row);
  if (result.kind == RowResult::Kind::None) return;
  // The selection is stored once its key is the followed one, so while a new result is being
  // opened followed_selection_ still holds the selection to go back to.
  if (result.key == last_followed_key_) {
    followed_selection_ = selection_;
    return;
  }
  // A newly published take list makes the deleted keys obsolete. Under the old list, a row whose
  // result was deleted is passed over without being recorded as followed.
  if (takes_.get() != deleted_under_) deleted_keys_.clear();
  for (const std::string& deleted : deleted_keys_) {
    // A key ending in ':' stands for a whole actor and matches by prefix: "...#offline:" covers
    // both "...#offline:a" and "...#offline:b".
    const bool whole_actor = !deleted.empty() && deleted.back() == ':';
    if (result.key == deleted || (whole_actor && result.key.rfind(deleted, 0) == 0)) return;
  }
  // "Keep working" selects again what the player still shows.
  auto keep = [this, followed = last_followed_key_, selection = followed_selection_] {
    selection_ = selection;
    last_followed_key_ = followed;
  };
  last_followed_key_ = result.key;
  // While another open is under way, the row the player shows is opened again: choosing it ends
  // that open's wait.
  const bool settled = state == nullptr || state->opening.empty();
  if (result.kind == RowResult::Kind::Character) {
    if (settled && IsOpenInPlayer(state, row.actor->results_dir) &&
        state->character == result.character_id) {
      return;
    }
    OpenCharacterResult(*row.take, *row.actor, result.character_id, result.rig, true, keep);
    return;
  }
  if (settled && IsOpenInPlayer(state, row.actor->live_capture_fbx)) return;
  OpenLiveResult(row.actor->live_capture_fbx, true, keep);
}

// Unlike FollowSelection, this leaves last_followed_key_ alone and asks for a character result
// unpaused. A row without a result does nothing.
void LibraryWindow::OpenRow(const LibraryRow& row) {
  const RowResult result = ResultOfRow(row);
  if (result.kind == RowResult::Kind::Character) {
    OpenCharacterResult(*row.take, *row.actor, result.character_id, result.rig, false);
  } else if (result.kind == RowResult::Kind::Live) {
    OpenLiveResult(row.actor->live_capture_fbx);
  }
}

void LibraryWindow::OpenInPlayer(PostProcessCommand open, std::function<void()> keep) {
  // Must be worked out before `open` is moved into the lambda below.
  const bool stays = StaysInOpenTake(open, *post_process_);
  // The close is posted ahead of the open. The command is copied again inside because captures of
  // a non-mutable lambda are const.
  auto show = [post_process = post_process_, open = std::move(open)] {
    post_process->Post(PostProcessCloseCommand{});
    post_process->Post(PostProcessCommand(open));
  };
  if (stays) {
    show();
    return;
  }
  UnsavedWork::Leave(unsaved_.get(), UnsavedWork::Leaving::kTake, std::move(show), std::move(keep));
}

void LibraryWindow::OpenLiveResult(const std::filesystem::path& live_fbx,
                                   bool paused,
                                   std::function<void()> keep) {
  OpenInPlayer(PostProcessOpenFileCommand{live_fbx.string(), paused}, std::move(keep));
}

void LibraryWindow::OpenCharacterResult(const TakeInfo& take,
                                        const TakeActorEntry& actor,
                                        const std::string& character_id,
                                        const std::string& rig,
                                        bool paused,
                                        std::function<void()> keep) {
  PostProcessRequest request;
  request.results_dir = actor.results_dir.string();
  request.rig = rig;
  request.compare_with_live = false;
  request.start_paused = paused;
  request.character = character_id;
  request.live_file = actor.live_capture_fbx.string();
  request.actor_name = actor.name;
  request.other_actors = ListOtherActors(take, actor.index);
  request.colour = actor.color;
  OpenInPlayer(std::move(request), std::move(keep));
}

// Just notes the request. RenderDeleteConfirmation opens the popup, because ImGui ties a popup's
// name to the ID stack at the OpenPopup call, and that has to match the place where the popup is
// drawn.
void LibraryWindow::RequestDeletions(std::vector<PendingDeletion> deletions) {
  pending_deletions_ = std::move(deletions);
  confirm_requested_ = true;
}

void LibraryWindow::RenderDeleteButton(const std::vector<const LibraryRow*>& rows) {
  std::vector<PendingDeletion> list = CollectDeletions(rows, *queue_);
  const char* tooltip = nullptr;
  if (list.empty()) {
    tooltip = Translate("Wait for the take's task to finish");
  } else if (list.front().character) {
    tooltip = Translate("Delete this animation");
  } else {
    tooltip = Translate(
        "Delete everything processed of the take: the actor performance and every character's "
        "animation");
  }
  ImGui::BeginDisabled(list.empty());
  const bool pressed = ImGui::Button(kIconTrashCan.utf8);
  ImGui::EndDisabled();
  ItemTooltip(tooltip);
  if (pressed && !list.empty()) RequestDeletions(std::move(list));
}

void LibraryWindow::RenderDeleteConfirmation(const PostProcessState* state) {
  if (confirm_requested_) {
    ImGui::OpenPopup(kDeletePopup);
    confirm_requested_ = false;
  }
  if (pending_deletions_.empty()) return;
  std::string message;
  const PendingDeletion& first = pending_deletions_.front();
  if (pending_deletions_.size() >= 2) {
    message = FormatTranslated(
        "Delete {} results? The takes and their recordings stay, and can be processed again.",
        pending_deletions_.size());
  } else if (first.character) {
    message = FormatTranslated("Delete the animation {}? It can be retargeted again.", first.label);
  } else {
    message = FormatTranslated(
        "Delete everything processed of {}? The recording stays, and the take can be processed "
        "again.",
        first.label);
  }
  if (ConfirmPopup(kDeletePopup, message.c_str(), Translate("Delete"))) {
    for (const PendingDeletion& deletion : pending_deletions_) {
      // An entry without a character covers the whole actor, so the player is closed whichever
      // character it shows from that folder; with a character, that one has to be the one shown.
      if (IsOpenInPlayer(state, deletion.results_dir) &&
          (!deletion.character || *deletion.character == state->character)) {
        post_process_->Post(PostProcessCloseCommand{});
      }
      project_->Post(
          ProjectDeleteTakeResultsCommand{deletion.take, deletion.character, deletion.actor_index});
      TakeInfo take;
      take.name = deletion.take;
      // Builds the key in the form FollowSelection compares. Without a character it ends in ':',
      // which marks the whole actor.
      deleted_keys_.push_back(ActorKey(take, deletion.actor_index) +
                              "#offline:" + deletion.character.value_or(std::string()));
    }
    // Until the take list is published again, the deleted results are still listed.
    deleted_under_ = takes_.get();
    // With no followed key, the next selected result is looked at afresh, even if it has the key
    // followed before the deletion.
    last_followed_key_.clear();
    pending_deletions_.clear();
    return;
  }
  // Dismissing the popup drops the list. The frame that opens it also gets here, but OpenPopup has
  // run by then, so the new list survives.
  if (!ImGui::IsPopupOpen(kDeletePopup)) pending_deletions_.clear();
}

}  // namespace quorvel
