// The Library's action side: the recipes that fill offline tasks, the offline options table and
// the row menu.
#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "project/RigSearch.h"
#include "ui/postprocess/LibraryWindow.h"

#include <imgui.h>

namespace quorvel {
namespace {

// A task of `kind` for the actor, its character and rig from the arguments.
TakeTask TaskFor(TakeTask::Kind kind,
                 const ProjectController& project,
                 const TakeInfo& take,
                 const TakeActorEntry& actor,
                 const std::string& character_id,
                 const std::string& rig) {
  // The task names its take by path and its actor by index, which are also the values queue
  // lookups and the status line compare. Only the fields shared by the three kinds are set here;
  // each caller fills in the options or output fields its own kind needs before enqueuing.
  TakeTask task;
  task.kind = kind;
  task.take = take.path;
  task.character = character_id;
  task.rig = rig;
  task.rigs = RigsOf(project);
  task.options.actor = actor.index;
  return task;
}

}  // namespace

// Posture correction and height are parameters while the other options come from options_: the
// panel of a single actor passes the window's edited values, and callers working on several actors
// pass each one's own. The task is built for the actor's own character and rig, whichever row is
// selected.
void LibraryWindow::QueueProcess(const TakeInfo& take,
                                 const TakeActorEntry& actor,
                                 bool posture_correction,
                                 float height_m) {
  TakeTask task =
      TaskFor(TakeTask::Kind::Process, *project_, take, actor, actor.character_id, actor.rig);
  task.options.retarget = options_.retarget;
  task.options.refloor = options_.refloor;
  // The height counts only together with re-levelling. With 1.75 in the field and the box off, the
  // task carries 0.0; with the box on it carries 1.75.
  task.options.height_m = options_.refloor ? static_cast<double>(height_m) : 0.0;
  task.options.hands = options_.hands;
  task.options.posture_correction = posture_correction;
  tasks_->Enqueue(std::move(task));
}

// Queues up to two tasks. An actor with a performance gets one Retarget. For an actor without one,
// whose own character is A, a call for A queues just a Process, while a call for B queues a
// Process for A and then a Retarget for B.
void LibraryWindow::QueueRetarget(const TakeInfo& take,
                                  const TakeActorEntry& actor,
                                  const std::string& character_id,
                                  const std::string& rig,
                                  bool posture_correction,
                                  const AnimationOptions* packed) {
  if (!actor.has_performance) {
    // The latest state, so that a processing task queued by an earlier call of the same
    // action is found and the actor is processed once.
    const std::shared_ptr<const TaskQueueState> latest = tasks_->State();
    // The lookup uses the actor's own character because Process tasks are built with that id, not
    // with the character asked for here. Finding a task of another kind under that id doesn't
    // count as processing, so a Process is still queued then.
    const TaskEntry* pending = latest->FindForCharacter(take.path, actor.index, actor.character_id);
    if (pending == nullptr || pending->task.kind != TakeTask::Kind::Process) {
      TakeTask process =
          TaskFor(TakeTask::Kind::Process, *project_, take, actor, actor.character_id, actor.rig);
      // The processing step takes the window's options even when `packed` is given; the packed
      // ones belong to the retarget further down.
      process.options.retarget = options_.retarget;
      process.options.hands = options_.hands;
      process.options.posture_correction = posture_correction;
      // Enqueued ahead of the retarget below, which works from the performance that this task
      // produces.
      tasks_->Enqueue(std::move(process));
    }
    // Processing makes the actor's own character's animation.
    if (character_id == actor.character_id) return;
  }
  TakeTask task = TaskFor(TakeTask::Kind::Retarget, *project_, take, actor, character_id, rig);
  // A null `packed` and one that is not present both fall back to the window's options. When the
  // packed options do apply, the posture_correction argument is ignored.
  if (packed != nullptr && packed->present) {
    task.options.retarget = packed->retarget;
    task.options.hands = packed->hands;
    task.options.posture_correction = packed->posture_correction;
  } else {
    task.options.retarget = options_.retarget;
    task.options.hands = options_.hands;
    task.options.posture_correction = posture_correction;
  }
  tasks_->Enqueue(std::move(task));
}

// Turns every outdated result of the pairs into a retarget onto the same character, looked up by
// id so that its current rig is used instead of the one it had when the result was made.
void LibraryWindow::QueueUpdates(const std::vector<TakeActorPair>& pairs,
                                 const ProjectCharacters& characters,
                                 bool window_posture) {
  for (const auto& [take, actor] : pairs) {
    for (const OutdatedResult& result : actor->outdated) {
      const CharacterEntry* character = nullptr;
      for (const CharacterEntry& entry : characters.characters) {
        if (entry.info.id == result.character_id) {
          character = &entry;
          break;
        }
      }
      // A result whose character has left the project, or can't be used, is passed over. The
      // buttons count all outdated results, so with three outdated and one such character, "(3)"
      // queues two tasks.
      if (character == nullptr || !character->usable) continue;
      // The actor's own options win when they are present, so window_posture decides the posture
      // correction just for actors without them.
      QueueRetarget(*take,
                    *actor,
                    character->info.id,
                    character->info.rig,
                    window_posture ? options_.posture_correction : actor->posture_correction,
                    &actor->own_options);
    }
  }
}

// The row must have both its take and its actor set, as they are dereferenced unchecked. The
// folder and file name are settled now, when the task is queued, not when the export runs.
void LibraryWindow::QueueExport(const LibraryRow& row) {
  TakeTask task =
      TaskFor(TakeTask::Kind::Export, *project_, *row.take, *row.actor, row.character_id, row.rig);
  task.output_dir = ExportsFolder(*project_);
  task.export_name = ExportName(*row.take, row.actor->index, row.character_id);
  tasks_->Enqueue(std::move(task));
}

void LibraryWindow::FollowShownActor(const TakeInfo& take, const TakeActorEntry& actor) {
  std::string key = ActorKey(take, actor.index);
  // RenderDetail calls this on each draw, so the early return is what keeps the user's edits:
  // without it, posture and height would jump back to the actor's values every frame.
  if (key == shown_actor_key_) return;
  shown_actor_key_ = std::move(key);
  // Just these two options follow the actor. Retarget, hands and re-levelling keep the user's last
  // choice from one actor to the next.
  options_.posture_correction = actor.posture_correction;
  // The height comes from the take's first actor even when another one is shown, so the take must
  // have at least one actor.
  options_.height_m = TakeActorHeight(*project_, take.actors.front());
}

// The widgets write straight into options_, which the Queue methods read once a button is pressed.
// In batch mode the two settings that differ between actors are left out, and the callers then
// pass each actor's own values.
void LibraryWindow::RenderOfflineOptions(bool batch) {
  ImGui::SeparatorText(Translate("Offline processing"));
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s",
                      Translate("Runs the whole take again from its 2D keypoints, with the full "
                                "sequence in view: steadier than live, and slower the longer the "
                                "take is."));
  }
  if (BeginPropertyTable("##offline")) {
    PropertyLabel(Translate("Contact retarget"),
                  Translate("Pin foot contacts on the rig (off: copy rotations, scale the root)"));
    ImGui::Checkbox("##retarget", &options_.retarget);
    PropertyLabel(Translate("Hands"), Translate("Fit the fingers too; off is faster"));
    ImGui::Checkbox("##hands", &options_.hands);
    if (!batch) {
      PropertyLabel(Translate("Posture correction"),
                    Translate("The actor's standing posture becomes the rig's rest pose "
                              "(shoulders for now). Starts as the take was captured."));
      ImGui::Checkbox("##posture", &options_.posture_correction);
    }
    PropertyLabel(Translate("Re-level floor"),
                  Translate("For a poorly calibrated session: fit the floor from the feet and\n"
                            "rescale the world to the actor's height"));
    ImGui::Checkbox("##refloor", &options_.refloor);
    if (!batch) {
      PropertyLabel(Translate("Height (m)"),
                    Translate("The actor standing, floor to the head keypoint: about 5 cm over "
                              "their real height. Filled in from the take's actor; in a take of "
                              "several, its first actor's, whose world all of them share."));
      // The field stays visible but locked while re-levelling is off, matching QueueProcess, which
      // sends no height then.
      ImGui::BeginDisabled(!options_.refloor);
      ImGui::SetNextItemWidth(-FLT_MIN);
      // The two zero steps leave out the plus and minus buttons. Clamping on an edit keeps
      // options_ in range before a Process button can read it.
      if (ImGui::InputFloat("##height", &options_.height_m, 0.0f, 0.0f, "%.2f")) {
        options_.height_m = ClampActorHeight(options_.height_m);
      }
      ImGui::EndDisabled();
    }
    EndPropertyTable();
  }
  if (batch) HintText("%s", Translate("Posture correction and actor height: each take's own"));
}

void LibraryWindow::RenderRowMenu() {
  const SelectionSummary& summary = Summary();
  const std::vector<const LibraryRow*>& selected = summary.rows;
  // With nothing selected no item is drawn; this also guards the front() calls below.
  if (selected.empty()) return;
  const std::vector<const TakeInfo*>& takes = summary.takes;
  const std::vector<TakeActorPair>& pairs = summary.pairs;
  const std::size_t with_keypoints = summary.with_keypoints;
  const std::size_t outdated = summary.outdated;
  const ProjectCharacters& characters = *characters_;

  if (selected.size() == 1) {
    const LibraryRow& row = *selected.front();
    // "Enter" is only the shortcut text shown beside the item; ImGui's MenuItem doesn't react to
    // the key itself.
    if (ImGui::MenuItem(IconWord(kIconPlay, "Play").c_str(),
                        "Enter",
                        false,
                        ResultOfRow(row).kind != RowResult::Kind::None)) {
      OpenRow(row);
    }
  }
  const std::string process = std::string(kIconGears.utf8) + " " +
                              CountedLabel(Translate("Process"), with_keypoints, pairs.size());
  if (ImGui::MenuItem(process.c_str(), nullptr, false, with_keypoints > 0)) {
    for (const auto& [take, actor] : pairs) {
      // The item is enabled as soon as one pair has keypoints, so a mixed selection still has to
      // skip the others: with keypoints in three of five pairs, three tasks are queued.
      if (!take->has_keypoints2d) continue;
      QueueProcess(*take,
                   *actor,
                   actor->posture_correction,
                   TakeActorHeight(*project_, take->actors.front()));
    }
  }
  if (ImGui::BeginMenu(IconWord(kIconPeopleArrows, "Retarget to").c_str(), with_keypoints > 0)) {
    for (const CharacterEntry& character : characters.characters) {
      // ImGui hides what follows "##" but includes it in the item's identity, so two characters of
      // the same name remain separate items.
      const std::string label = character.info.name + "##" + character.info.id;
      if (!ImGui::MenuItem(label.c_str(), nullptr, false, character.usable)) continue;
      for (const auto& [take, actor] : pairs) {
        if (!take->has_keypoints2d) continue;
        // Actors without a performance need no special case, since QueueRetarget puts their
        // processing in first. The null means that no packed options apply, so the window's
        // retarget and hands settings are used.
        QueueRetarget(*take,
                      *actor,
                      character.info.id,
                      character.info.rig,
                      actor->posture_correction,
                      nullptr);
      }
    }
    ImGui::EndMenu();
  }
  const std::string update =
      IconWord(kIconRotate, "Update") + " (" + std::to_string(outdated) + ")";
  if (ImGui::MenuItem(update.c_str(), nullptr, false, outdated > 0)) {
    // False makes each actor's own posture correction the fallback, as the selection may hold
    // several actors.
    QueueUpdates(pairs, characters, false);
  }
  ItemTooltip(
      Translate("Retarget again the animations made from an actor, a rig or options that have "
                "changed since"));

  const std::string export_label =
      std::string(kIconFileArrowDown.utf8) + " " +
      CountedLabel(Translate("Export FBX"), summary.exports, selected.size());
  if (ImGui::MenuItem(export_label.c_str(), nullptr, false, summary.exports > 0)) {
    for (const LibraryRow& row : ExportRows(summary)) QueueExport(row);
  }
  const std::string delete_label =
      std::string(kIconTrashCan.utf8) + " " +
      CountedLabel(Translate("Delete results"), summary.deletions.size(), selected.size());
  if (ImGui::MenuItem(delete_label.c_str(), nullptr, false, !summary.deletions.empty())) {
    RequestDeletions(summary.deletions);
  }
  ItemTooltip(Translate(
      "A character's row deletes its animation; an actor row, everything processed of the actor; "
      "a take row, of all its actors. The recording stays."));
  ImGui::Separator();
  // A rating belongs to the take, so choosing it on an actor's or a character's row rates the
  // whole take. The last argument is the stored rating, with 0 clearing it.
  if (ImGui::MenuItem(IconWord(kIconStar, "Good").c_str())) PostTakeRatings(takes, *project_, 1);
  if (ImGui::MenuItem(IconWord(kIconBan, "NG").c_str())) PostTakeRatings(takes, *project_, 2);
  if (ImGui::MenuItem(Translate("Clear rating"))) PostTakeRatings(takes, *project_, 0);
  if (takes.size() == 1) {
    ImGui::Separator();
    // The hook is a plain function pointer that a platform may leave null. The item is disabled
    // then, which keeps the call below from being reached.
    const bool can_open = ImGui::GetPlatformIO().Platform_OpenInShellFn != nullptr;
    if (ImGui::MenuItem(
            IconWord(kIconFolderOpen, "Open folder").c_str(), nullptr, false, can_open)) {
      // Held in a local so that the pointer from c_str() stays valid during the call.
      const std::string folder = takes.front()->path.string();
      ImGui::GetPlatformIO().Platform_OpenInShellFn(ImGui::GetCurrentContext(), folder.c_str());
    }
  }
}

}  // namespace quorvel
