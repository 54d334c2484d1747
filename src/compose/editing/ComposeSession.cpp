#include "compose/editing/ComposeSession.h"

#include "compose/document/NonFiniteNumbers.h"
#include "compose/editing/CompositionController.h"
#include "compose/editing/DocumentOperations.h"
#include "core/CallWithin.h"
#include "core/Log.h"
#include "core/SaveRetry.h"
#include "project/ProjectController.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace quorvel {
namespace {

// How long a new composition waits for the listing of the compositions folder; the window waits
// as long.
constexpr std::chrono::milliseconds kFolderListingWait{500};

// Whether every number of the document is finite: the composition file cannot hold the others.
bool DocumentIsFinite(const CompositionDocument& document) {
  if (NonFiniteInDocument(document)) return false;
  return std::none_of(document.entities.begin(), document.entities.end(), [](const Entity& e) {
    return NonFiniteInEntity(e).has_value();
  });
}

}  // namespace

Eigen::Matrix3d CameraBasis() {
  Eigen::Matrix3d basis;
  basis << 1, 0, 0, 0, 0, 1, 0, -1, 0;
  return basis;
}

ComposeSession::ComposeSession(ProjectController* project, CompositionController* controller)
    : project_(project),
      controller_(controller),
      state_(std::make_shared<const CompositionState>()) {
  // Failures met before the session are not its own.
  if (const auto failure = project_->command_failure(CommandArea::kCompositions)) {
    failure_seen_ = failure->serial;
  }
  if (const auto failure = project_->command_failure(CommandArea::kCompositionDeletes)) {
    delete_failure_seen_ = failure->serial;
  }
}

void ComposeSession::Update() {
  const int frame = ImGui::GetFrameCount();
  if (frame == last_frame_) return;
  last_frame_ = frame;

  retired_.clear();
  if (auto state = controller_->State()) state_ = std::move(state);
  if (!overrides_.empty() && std::abs(state_->time - overrides_time_) > 1e-9) {
    DropOverrides();
    PublishDocument();
  }

  WatchSaves();

  if (const auto& document = history_.current()) {
    selection_.erase(
        std::remove_if(selection_.begin(),
                       selection_.end(),
                       [&](const std::string& id) { return document->FindEntity(id) == nullptr; }),
        selection_.end());
    if (follow_cuts_) look_through_id_ = document->CameraAt(state_->time);
  }
  if (!look_through_id_.empty()) {
    const auto& document = history_.current();
    const Entity* camera = document ? document->FindEntity(look_through_id_) : nullptr;
    if (camera == nullptr || !camera->camera) look_through_id_.clear();
  }
  FollowSourceRanges();
  HandleShortcuts();
}

void ComposeSession::WatchSaves() {
  const int frame = ImGui::GetFrameCount();
  if (frame == watched_frame_) return;
  watched_frame_ = frame;

  // Paths are UTF-8 narrow strings throughout.
  const std::string path = project_->ProjectPath().string();
  if (path != project_path_) {
    project_path_ = path;
    deleting_.reset();
    delete_failure_.reset();
    Close();
    // The documents of the project left can neither come back nor count when a new
    // composition is named.
    saved_snapshots_.clear();
    OpenLastComposition();
  }

  ExamineCompositionFiles();
  NoteSaveFailure();
  RetryFailedSave();
  NoteDeletion();
}

void ComposeSession::DiscardUnsavedChanges() {
  save_failure_.reset();
  discarded_ = saved_document_;
  // The project forgets the failure too: a later failure of the composition is logged again,
  // and a later save does not end a failure. Not once another project is open, which forgot it
  // on opening (and would drop the command).
  const auto& current = history_.current();
  if (current && document_project_ && *document_project_ == *project_->project_path()) {
    project_->Post(ProjectForgetCompositionFailureCommand{current->id}, document_project_);
  }
}

void ComposeSession::ExamineCompositionFiles() {
  auto files = project_->compositions();
  if (files != composition_files_) {
    composition_files_ = std::move(files);
    files_unexamined_ = true;
  }
  const auto& current = history_.current();
  if (!current) {
    files_unexamined_ = false;
    return;
  }
  // A list seen during a gesture is looked at once the gesture has ended.
  if (!files_unexamined_ || history_.gesture() || !composition_files_) return;
  files_unexamined_ = false;
  for (const auto& listed : composition_files_->documents) {
    if (!listed || listed->id != current->id) continue;
    const auto own = std::find(saved_snapshots_.begin(), saved_snapshots_.end(), listed);
    if (own != saved_snapshots_.end()) {
      // The project handles saves in order: the ones before this can no longer come back.
      saved_snapshots_.erase(saved_snapshots_.begin(), own);
      on_disk_ = listed;
      continue;
    }
    // Changed outside the editor (a take it plays was renamed): adopted, not saved back.
    Retire();
    ResetHistory(listed);
    saved_document_ = listed;
    on_disk_ = listed;
    controller_->Post(CompositionSetDocumentCommand{listed});
    return;
  }
}

void ComposeSession::NoteSaveFailure() {
  const auto& current = history_.current();
  if (const auto failure = project_->command_failure(CommandArea::kCompositions);
      failure && failure->serial > failure_seen_) {
    failure_seen_ = failure->serial;
    if (current && failure->subject == current->id && saved_document_ != discarded_) {
      save_failure_ = failure;
    }
  }
  if (!save_failure_) return;
  if (!current || current->id != save_failure_->subject) {
    save_failure_.reset();
    return;
  }
  // The project lists a composition once its save succeeded, as the very document saved.
  if (!composition_files_) return;
  for (const auto& listed : composition_files_->documents) {
    if (listed && listed == saved_document_) {
      save_failure_.reset();
      return;
    }
  }
}

void ComposeSession::RetryFailedSave() {
  if (!save_failure_ || !saved_document_) return;
  // While another project the user asked for opens, a retry would only be dropped there; it
  // goes on should that project be refused.
  if (project_->open_under_way()) return;
  if (ImGui::GetTime() - last_save_post_ < SaveRetry::kRetrySeconds) return;
  PostSave(saved_document_);
}

void ComposeSession::PostSave(const std::shared_ptr<const CompositionDocument>& document) {
  last_save_post_ = ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0;
  project_->Post(ProjectSaveCompositionCommand{document}, document_project_);
}

void ComposeSession::NoteDeletion() {
  if (!deleting_) return;
  const std::string& id = deleting_->history.current()->id;
  if (const auto failure = project_->command_failure(CommandArea::kCompositionDeletes);
      failure && failure->serial > delete_failure_seen_) {
    delete_failure_seen_ = failure->serial;
    if (failure->subject == id) {
      // The file stays, and so does the composition: back as it was, edits and all.
      Deleting kept = std::move(*deleting_);
      deleting_.reset();
      delete_failure_ = failure;
      Retire();
      history_ = std::move(kept.history);
      saved_document_ = std::move(kept.saved_document);
      on_disk_ = std::move(kept.on_disk);
      save_failure_ = std::move(kept.save_failure);
      document_project_ = std::move(kept.project);
      SetSelection(std::move(kept.selection));
      PublishDocument();
      return;
    }
  }
  const auto files = project_->compositions();
  if (files == deleting_->files) return;
  const bool listed = files && std::any_of(files->documents.begin(),
                                           files->documents.end(),
                                           [&](const auto& d) { return d && d->id == id; });
  if (!listed) deleting_.reset();
}

std::size_t ComposeSession::UnsavedChanges() const {
  const auto& current = history_.current();
  if (!save_failure_ || !current || current == on_disk_) return 0;
  // The file's document among the history's: so many steps back, or forward after undoing.
  const auto& undo = history_.undo_steps();
  for (std::size_t k = undo.size(); k-- > 0;) {
    if (on_disk_ && undo[k].snapshot == on_disk_) return undo.size() - k;
  }
  const auto& redo = history_.redo_steps();
  for (std::size_t k = redo.size(); k-- > 0;) {
    if (on_disk_ && redo[k].snapshot == on_disk_) return redo.size() - k;
  }
  // Never saved, or saved before the oldest step kept: every step, and the making.
  return undo.size() + 1;
}

void ComposeSession::Open(std::shared_ptr<const CompositionDocument> document) {
  if (!document) return;
  document_project_ = project_->project_path();
  OpenInItsProject(std::move(document), CommandPoster::kUser);
}

void ComposeSession::OpenInItsProject(std::shared_ptr<const CompositionDocument> document,
                                      CommandPoster poster) {
  deleting_.reset();
  delete_failure_.reset();
  project_->Post(ProjectSetLastCompositionCommand{document->id}, document_project_, poster);
  Retire();
  ResetHistory(document);
  saved_document_ = document;
  on_disk_ = document;
  Select("");
  look_through_id_.clear();
  follow_cuts_ = false;
  DropOverrides();
  controller_->Post(CompositionSetDocumentCommand{std::move(document)});
}

void ComposeSession::Close() {
  if (!history_.current()) return;
  Retire();
  history_ = CompositionHistory();
  saved_document_ = nullptr;
  on_disk_ = nullptr;
  Select("");
  look_through_id_.clear();
  follow_cuts_ = false;
  DropOverrides();
  controller_->Post(CompositionSetDocumentCommand{nullptr});
}

void ComposeSession::OpenLastComposition() {
  const auto config = project_->app_config();
  if (!config || config->ui_config.last_composition.empty()) return;
  auto files = project_->compositions();
  if (!files) return;
  for (const auto& document : files->documents) {
    if (document && document->id == config->ui_config.last_composition) {
      composition_files_ = files;
      files_unexamined_ = false;
      // Opened again by the program with its project, not by the user: should another project
      // open before the command reaches this one, nothing of the user's was dropped.
      document_project_ = project_->project_path();
      OpenInItsProject(document, CommandPoster::kProgram);
      return;
    }
  }
}

void ComposeSession::NewComposition() {
  // Made for the project open now: its names are the ones avoided, and it is saved there.
  document_project_ = project_->project_path();
  std::vector<std::string> ids;
  if (const auto files = project_->compositions()) {
    for (const auto& document : files->documents) {
      if (document) ids.push_back(document->id);
    }
    // Nor does it take the name of a file that could not be read: its save would replace it.
    ids.insert(ids.end(), files->unread_ids.begin(), files->unread_ids.end());
  }
  // Saves not listed yet count too: a second New right after the first must not reuse its id.
  for (const auto& own : saved_snapshots_) ids.push_back(own->id);
  if (history_.current()) ids.push_back(history_.current()->id);
  // So does every file in the folder now, listed or not: the project never replaces a file it
  // did not read, so a new composition by its name could never be saved. The folder may not
  // answer (a share that hangs): it is listed aside and only briefly, and without its answer the
  // published names stand; a file they miss then shows as a refused save, never a lost one.
  const std::filesystem::path folder = project_->CompositionsFolder();
  const std::optional<std::vector<std::string>> on_disk = CallWithin<std::vector<std::string>>(
      [folder] {
        std::vector<std::string> stems;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
          const std::filesystem::path& file = entry->path();
          if (file.extension() == ".json") stems.push_back(file.stem().string());
        }
        return stems;
      },
      kFolderListingWait,
      "the listing of the compositions folder for a new composition",
      AsideWork::Kind::kLook);
  if (on_disk) ids.insert(ids.end(), on_disk->begin(), on_disk->end());

  auto document = std::make_shared<CompositionDocument>();
  document->id = NextCompositionId(ids);
  document->name = "Scene " + document->id.substr(1);
  const std::string sun_id = AddEntity(*document, "Sun");
  MakeDefaultSun(*document->FindEntity(sun_id));
  std::shared_ptr<const CompositionDocument> shared = std::move(document);
  RememberOwn(shared);
  PostSave(shared);
  OpenInItsProject(shared, CommandPoster::kUser);
  // Not on disk until the project lists it.
  on_disk_ = nullptr;
}

void ComposeSession::DeleteComposition(const std::string& id) {
  delete_failure_.reset();
  if (!history_.current() || history_.current()->id != id) {
    project_->Post(ProjectDeleteCompositionCommand{id});
    return;
  }
  // Closed first, so that nothing of it is sent after the deletion.
  deleting_ = Deleting{history_,
                       saved_document_,
                       on_disk_,
                       save_failure_,
                       document_project_,
                       selection_,
                       project_->compositions()};
  Close();
  project_->Post(ProjectDeleteCompositionCommand{id}, deleting_->project);
}

std::shared_ptr<const ::quorvel::CompositionFiles> ComposeSession::CompositionFiles() const {
  return project_->compositions();
}

void ComposeSession::Apply(const char* label,
                           const std::function<void(CompositionDocument&)>& edit) {
  const auto& current = history_.current();
  if (!current) return;
  auto copy = std::make_shared<CompositionDocument>(*current);
  edit(*copy);
  if (*copy == *current) return;
  if (!DocumentIsFinite(*copy)) {
    LogLine(kLogWarning) << "[ComposeSession] edit \"" << label
                         << "\" dropped: it leaves a number that is not finite";
    return;
  }
  Retire();
  history_.Push(std::move(copy), label);
  Commit();
}

void ComposeSession::Commit() {
  const auto& current = history_.current();
  if (!current) return;
  PublishDocument();
  if (history_.gesture() || current == saved_document_) return;
  saved_document_ = current;
  RememberOwn(current);
  PostSave(current);
}

void ComposeSession::PublishDocument() {
  const auto& current = history_.current();
  if (!current) return;
  if (overrides_.empty()) {
    controller_->Post(CompositionSetDocumentCommand{current});
    return;
  }
  auto copy = std::make_shared<CompositionDocument>(*current);
  for (const auto& [id, live] : overrides_) {
    Entity* entity = copy->FindEntity(id);
    if (entity == nullptr) continue;
    if (live.transform) {
      entity->transform = *live.transform;
      entity->keys.transform.clear();
    }
    for (const auto& [channel, value] : live.values) {
      if (!entity->HasChannel(channel)) continue;
      entity->SetChannelValue(channel, value);
      entity->keys.Track(channel).clear();
    }
  }
  controller_->Post(CompositionSetDocumentCommand{std::move(copy)});
}

void ComposeSession::BeginGesture() { history_.BeginGesture(); }

void ComposeSession::EndGesture() {
  if (!history_.gesture()) return;
  history_.EndGesture();
  // Saves only when the outermost gesture ended.
  Commit();
}

void ComposeSession::Undo() { StepHistory(&CompositionHistory::Undo); }

void ComposeSession::Redo() { StepHistory(&CompositionHistory::Redo); }

void ComposeSession::StepHistory(bool (CompositionHistory::*step)()) {
  if (history_.gesture()) return;
  const auto before = history_.current();
  if (!(history_.*step)()) return;
  retired_.push_back(before);
  DropOverrides();
  // The step is sent and saved like any edit.
  Commit();
}

void ComposeSession::Retire() {
  if (history_.current()) retired_.push_back(history_.current());
}

void ComposeSession::ResetHistory(std::shared_ptr<const CompositionDocument> document) {
  RememberOwn(document);
  history_ = CompositionHistory(std::move(document));
}

void ComposeSession::RememberOwn(const std::shared_ptr<const CompositionDocument>& document) {
  if (!document) return;
  saved_snapshots_.push_back(document);
  while (saved_snapshots_.size() > kMaxOwnDocuments) saved_snapshots_.pop_front();
}

void ComposeSession::DropOverrides() { overrides_.clear(); }

void ComposeSession::Select(const std::string& id) {
  SetSelection(id.empty() ? std::vector<std::string>{} : std::vector<std::string>{id});
}

void ComposeSession::SetSelection(std::vector<std::string> ids) {
  ids.erase(std::remove(ids.begin(), ids.end(), std::string()), ids.end());
  if (selected_path_point && (ids.empty() || ids.back() != selected_path_point->entity)) {
    selected_path_point.reset();
  }
  selection_ = std::move(ids);
  backdrop_selected = false;
}

void ComposeSession::ClickSelect(const std::string& id) {
  const ImGuiIO& io = ImGui::GetIO();
  if (!io.KeyCtrl && !io.KeyShift) {
    Select(id);
    return;
  }
  if (id.empty()) return;
  std::vector<std::string> ids = selection_;
  const bool was_selected = std::find(ids.begin(), ids.end(), id) != ids.end();
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  if (!was_selected || !io.KeyCtrl) ids.push_back(id);
  SetSelection(std::move(ids));
}

bool ComposeSession::IsSelected(const std::string& id) const {
  return std::find(selection_.begin(), selection_.end(), id) != selection_.end();
}

const std::string& ComposeSession::PrimaryId() const {
  static const std::string kNone;
  return selection_.empty() ? kNone : selection_.back();
}

const Entity* ComposeSession::PrimaryEntity() const {
  const auto& document = history_.current();
  if (!document || selection_.empty()) return nullptr;
  return document->FindEntity(selection_.back());
}

std::vector<std::string> ComposeSession::SelectionWithDescendants() const {
  std::vector<std::string> ids;
  const auto& document = history_.current();
  if (!document) return ids;
  for (const std::string& root : SelectionRoots(*document, selection_)) {
    for (std::string& id : CollectSubtree(*document, root)) ids.push_back(std::move(id));
  }
  return ids;
}

void ComposeSession::Copy(const std::vector<std::string>& ids) {
  const auto& document = history_.current();
  if (!document) return;
  std::vector<ClipboardItem> items;
  for (const std::string& root : SelectionRoots(*document, ids)) {
    std::vector<Entity> entities = CopySubtree(*document, root);
    if (entities.empty()) continue;
    std::optional<ParentRef> parent = entities.front().parent;
    items.push_back(ClipboardItem{std::move(entities), std::move(parent)});
  }
  if (!items.empty()) clipboard_ = std::move(items);
}

void ComposeSession::FollowSourceRanges() {
  const auto& current = history_.current();
  if (!current || history_.gesture()) return;
  std::shared_ptr<CompositionDocument> copy;
  for (std::size_t index = 0; index < current->entities.size(); ++index) {
    const Entity& entity = current->entities[index];
    if (!entity.animation) continue;
    const auto spans = state_->clip_spans.find(entity.id);
    if (spans == state_->clip_spans.end()) continue;
    for (std::size_t c = 0; c < entity.animation->size(); ++c) {
      const ClipInstance& clip = (*entity.animation)[c];
      const auto span = spans->second.find(clip.id);
      if (span == spans->second.end() || !clip.follow_range) continue;
      const double in = span->second.first;
      // A source of one frame still plays for a moment.
      const double out = std::max(span->second.last, span->second.first + 0.001);
      if (std::abs(clip.in - in) < 1e-6 && std::abs(clip.out - out) < 1e-6) continue;
      if (!copy) copy = std::make_shared<CompositionDocument>(*current);
      auto& clips = *copy->entities[index].animation;
      ClipInstance& changed = clips[c];
      const double e0 = (changed.out - changed.in) / changed.speed + changed.start;
      changed.in = in;
      changed.out = out;
      const double e1 = (changed.out - changed.in) / changed.speed + changed.start;
      for (std::size_t other = 0; other < clips.size(); ++other) {
        if (other != c && clips[other].start >= e0 - 1e-6) clips[other].start += e1 - e0;
      }
    }
  }
  if (!copy) return;
  copy->ExtendRangeToClips();
  if (*copy == *current || !DocumentIsFinite(*copy)) return;
  Retire();
  history_.ReplaceCurrent(std::move(copy));
  Commit();
}

void ComposeSession::HandleShortcuts() {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput || !io.KeyCtrl) return;
  if (ImGui::IsKeyPressed(ImGuiKey_Z, false)) {
    if (io.KeyShift) {
      Redo();
    } else {
      Undo();
    }
    return;
  }
  if (ImGui::IsKeyPressed(ImGuiKey_Y, false)) {
    Redo();
    return;
  }
  if (history_.gesture()) return;
  if (ImGui::IsKeyPressed(ImGuiKey_C, false)) {
    Copy(selection_);
  } else if (ImGui::IsKeyPressed(ImGuiKey_X, false)) {
    Cut(selection_);
  } else if (ImGui::IsKeyPressed(ImGuiKey_V, false)) {
    Paste();
  } else if (ImGui::IsKeyPressed(ImGuiKey_D, false)) {
    Duplicate(selection_);
  }
}

}  // namespace quorvel
