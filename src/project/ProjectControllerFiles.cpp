// The project controller's file commands: rating, annotating, renaming and deleting takes and
// their results; copying, renaming, deleting and importing animation clips; importing rigs and
// changing characters; saving and deleting compositions; importing and deleting props.
//
// Every name that becomes a path is checked here (a plain file name, or for deletes of
// compositions and props at least a name without a directory part) and again by the path
// helper that builds the path, which throws: "..", "../x" or "C:x" never reach the file system.
#include "compose/document/ClipSourceRename.h"
#include "compose/document/CompositionFile.h"
#include "core/FileUtil.h"
#include "core/Log.h"
#include "project/PathExists.h"
#include "project/ProjectController.h"
#include "skeleton/JointMapFile.h"
#include "skeleton/RigInspection.h"
#include "takes/CharacterFiles.h"
#include "takes/TakeLayout.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

// A path as the error lines quote it: in double quotes, every backslash doubled.
std::string QuotedPath(const fs::path& path) {
  std::string quoted = "\"";
  for (const char c : path.string()) {
    quoted += c;
    if (c == '\\') quoted += '\\';
  }
  return quoted + "\"";
}

// Whether anything (a file, a folder, a dangling link) is at `path`; a probe that fails for
// another reason than a missing entry or folder counts as something there.
bool SomethingAt(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) {
    return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
  }
  return status.type() != fs::file_type::not_found;
}

// The first free name of folder/<base>.fbx, folder/<base>_2.fbx, folder/<base>_3.fbx, ...
fs::path FreeFbxName(const fs::path& folder, const std::string& base) {
  fs::path candidate = folder / (base + ".fbx");
  for (int n = 2; PathExists(candidate); ++n) {
    candidate = folder / (base + "_" + std::to_string(n) + ".fbx");
  }
  return candidate;
}

// The stem of an imported file as the base of its new name; `fallback` when the stem cannot
// name a file ("..fbx" has the stem ".").
std::string ImportBaseName(const std::string& source, const char* fallback) {
  std::string stem = fs::path(source).stem().string();
  return IsPlainFileName(stem) ? stem : std::string(fallback);
}

// Copies `source` into `folder` (made when missing) under the first free name of its stem, always
// with the listed extension, so that the imported file shows in the list. Throws the copy's error.
void ImportFbx(const std::string& source, const fs::path& folder, const char* fallback) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path target = FreeFbxName(folder, ImportBaseName(source, fallback));
  ec.clear();
  CopyFileWhole(fs::path(source), target, ec);
  if (ec) throw std::runtime_error(ec.message());
}

// Removes `folder` and then each folder above it that the removal left empty, up to `stop`,
// which stays, as does every folder that still holds anything: results deleted from a take
// leave no empty folder behind them (an actor's "actor_2", its "offline", its "characters").
// `folder` must lie below `stop`. A folder that is not there is passed over; one that cannot
// be removed (not empty, no access) ends the walk.
void RemoveEmptiedFolders(fs::path folder, const fs::path& stop) {
  const fs::path boundary = stop.lexically_normal();
  folder = folder.lexically_normal();
  while (folder.has_relative_path() && folder != boundary) {
    const fs::path inside = folder.lexically_relative(boundary);
    if (inside.empty() || *inside.begin() == "..") return;
    std::error_code ec;
    // A folder holding an entry is refused by the system itself, never emptied.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
      if (SomethingAt(folder)) return;
    } else if (!fs::remove(folder, ec) || ec) {
      return;
    }
    folder = folder.parent_path();
  }
}

// The edits of take.json files posted and not made yet, by file. Each write aside makes every
// edit of its file waiting when it runs, in posting order: an edit whose write a later one
// replaced in the file's lane (the newest wins there) is made by that later write, never lost.
class PendingTakeEdits {
 public:
  using Edit = std::function<void(nlohmann::json&)>;

  static PendingTakeEdits& Instance() {
    // Never destroyed: a write held by its folder may still take its edits at the exit.
    static PendingTakeEdits* const instance = new PendingTakeEdits();
    return *instance;
  }
  void Add(const std::string& file, Edit edit) {
    const std::lock_guard<std::mutex> lock(mutex_);
    edits_[file].push_back(std::move(edit));
  }
  std::vector<Edit> Take(const std::string& file) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = edits_.find(file);
    if (found == edits_.end()) return {};
    std::vector<Edit> edits = std::move(found->second);
    edits_.erase(found);
    return edits;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Edit>> edits_;
};

// Makes every edit of `file` (a take.json) waiting in PendingTakeEdits, in posting order, and
// writes the file once. Throws what the read, the parse or the write threw.
void MakeTakeEdits(const fs::path& file) {
  const std::vector<PendingTakeEdits::Edit> edits =
      PendingTakeEdits::Instance().Take(file.string());
  if (edits.empty()) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::json document = nlohmann::json::parse(text);
  for (const PendingTakeEdits::Edit& one : edits) one(document);
  WriteFileAtomic(file, JsonDocumentText(document));
}

void LogRefusedName(const char* prefix, const char* what, const std::string& name) {
  LogLine(kLogError) << prefix << what << " is not a plain file name: " << name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

std::optional<TakeInfo> ProjectController::FindTake(const std::string& take, bool any_state) const {
  // Held for the loop: a temporary of the range expression would not outlive it.
  const std::shared_ptr<const std::vector<TakeInfo>> takes = takes_.load();
  for (const TakeInfo& info : *takes) {
    if (info.name == take && (info.complete || any_state)) return info;
  }
  return std::nullopt;
}

std::optional<AnimationFileInfo> ProjectController::FindAnimation(
    const std::string& animation) const {
  const std::shared_ptr<const std::vector<AnimationFileInfo>> animations = animations_.load();
  for (const AnimationFileInfo& info : *animations) {
    if (info.name == animation) return info;
  }
  return std::nullopt;
}

std::optional<CharacterEntry> ProjectController::FindProjectCharacter(const std::string& id) const {
  if (IsBuiltinCharacterId(id)) return std::nullopt;
  const std::shared_ptr<const ProjectCharacters> characters = characters_.load();
  for (const CharacterEntry& entry : characters->characters) {
    if (entry.info.id == id) return entry;
  }
  return std::nullopt;
}

fs::path ProjectController::CompositionsFolder() const { return ProjectPath() / "compositions"; }
fs::path ProjectController::AnimationsFolder() const { return ProjectPath() / "animations"; }
fs::path ProjectController::PropsFolder() const { return ProjectPath() / "props"; }

void ProjectController::EditTakeJson(const std::string& take,
                                     const std::function<void(nlohmann::json&)>& edit) {
  const std::optional<TakeInfo> info = FindTake(take);
  if (!info) return;
  EditTakeFile(take, info->path, edit);
}

void ProjectController::EditTakeFile(const std::string& take,
                                     const fs::path& folder,
                                     const std::function<void(nlohmann::json&)>& edit) {
  const fs::path file = folder / "take.json";
  const std::string failed = "Error editing " + QuotedPath(file) + ": ";
  // Read, edited and written aside in the lane of the take's folder (`edit` holds copies), in
  // order with the take's moves and deletes.
  PendingTakeEdits::Instance().Add(file.string(), edit);
  PostFileWork(
      folder,
      [file] { MakeTakeEdits(file); },
      failed,
      [this, take, failed](const std::string& error) {
        if (!error.empty()) {
          ReportCommandFailure(CommandArea::kTakes, take, failed + error);
          return;
        }
        RescanSoon(kTakeScan);
      });
}

void ProjectController::SaveComposition(
    const std::shared_ptr<const CompositionDocument>& document) {
  if (!document) return;
  if (!IsPlainFileName(document->id)) {
    ReportCompositionSaveFailure(
        document->id,
        "Error saving composition: composition id is not a plain file name: " + document->id);
    return;
  }
  fs::path file;
  try {
    file = CompositionFilePath(ProjectPath(), document->id);
  } catch (const std::exception& e) {
    ReportCompositionSaveFailure(document->id,
                                 std::string("Error saving composition: ") + e.what());
    return;
  }
  const std::shared_ptr<const CompositionFiles> listed = compositions_.load();
  const bool read = std::any_of(listed->documents.begin(),
                                listed->documents.end(),
                                [&](const auto& d) { return d->id == document->id; });
  // Set by the lane once a save of this file went through: a later save in the same lane then
  // replaces what that one wrote, listed or not yet.
  std::shared_ptr<std::atomic<bool>>& ours = compositions_written_[file.string()];
  if (!ours) ours = std::make_shared<std::atomic<bool>>(false);
  const fs::path folder = CompositionsFolder();
  PostFileWork(
      file,
      [document, file, folder, read, ours = ours] {
        // A file the project did not read (damaged, or put there since) is never replaced: it
        // may be all that is left of someone's work.
        if (!read && !ours->load() && SomethingAt(file)) {
          throw std::runtime_error("another file is at " + file.string() + "; it is left as it is");
        }
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw fs::filesystem_error("create_directories", folder, ec);
        quorvel::SaveComposition(file, *document);
        ours->store(true);
      },
      "Error saving composition: ",
      [this, document, file](const std::string& error) {
        if (!error.empty()) {
          ReportCompositionSaveFailure(document->id, "Error saving composition: " + error);
          return;
        }
        auto files = std::make_shared<CompositionFiles>(*compositions_.load());
        auto& documents = files->documents;
        documents.erase(std::remove_if(documents.begin(),
                                       documents.end(),
                                       [&](const auto& d) { return d->id == document->id; }),
                        documents.end());
        documents.push_back(document);
        SortCompositions(documents);
        compositions_.store(std::move(files));
        // Only a failed save puts a composition in the map: leaving it ends that failure.
        if (failing_compositions_.erase(document->id) > 0) {
          LogLine(kLogInfo) << "Composition saved: " << file.string()
                            << " (the earlier save failed)";
        }
      });
}

void ProjectController::ReportCompositionSaveFailure(std::string id, std::string message) {
  const bool log = failing_compositions_[id].Failed(message, static_cast<double>(Now()) * 1e-9);
  ReportCommandFailure(CommandArea::kCompositions, std::move(id), std::move(message), log);
}

void ProjectController::RenameClipSourceInCompositions(ClipSourceKind kind,
                                                       const std::string& old_id,
                                                       const std::string& new_id) {
  // The list as published now: each save republishes it, so it is not read again meanwhile.
  const std::shared_ptr<const CompositionFiles> files = compositions_.load();
  for (const auto& document : files->documents) {
    auto copy = std::make_shared<CompositionDocument>(*document);
    if (RenameClipSource(*copy, kind, old_id, new_id)) SaveComposition(copy);
  }
}

// ---------------------------------------------------------------------------------------------
// Takes

void ProjectController::HandleFileCommand(ProjectSetTakeRatingCommand& c) {
  nlohmann::json rating = nullptr;
  if (c.rating == 1) rating = "good";
  if (c.rating == 2) rating = "ng";
  EditTakeJson(c.take, [rating](nlohmann::json& take) { take["rating"] = rating; });
}

void ProjectController::HandleFileCommand(ProjectSetTakeNoteCommand& c) {
  EditTakeJson(c.take, [note = c.note](nlohmann::json& take) { take["note"] = note; });
}

void ProjectController::HandleFileCommand(ProjectRenameTakeCommand& c) {
  const std::optional<TakeInfo> take = FindTake(c.take);
  if (!take) return;
  if (!IsPlainFileName(c.new_name)) {
    // Told in the Session window, where the name was typed.
    ReportCommandFailure(
        CommandArea::kTakes,
        c.take,
        "Error renaming take: the new name is not a plain file name: " + c.new_name);
    return;
  }
  const fs::path from = take->path;
  const fs::path target = from.parent_path() / c.new_name;
  // Moved aside in the lane of the take, after the edits of its take.json posted before, and its
  // take.json given the new name there too, whichever project is open by then; a name taken by
  // then is left as it is.
  struct Renamed {
    bool moved = false;
    std::string name_error;
  };
  auto renamed = std::make_shared<Renamed>();
  const fs::path file = target / "take.json";
  PostFileWork(
      from,
      [from, target, file, renamed, name = c.new_name] {
        if (PathExists(target)) return;
        std::error_code ec;
        fs::rename(from, target, ec);
        if (ec) throw std::runtime_error(ec.message());
        renamed->moved = true;
        PendingTakeEdits::Instance().Add(file.string(),
                                         [name](nlohmann::json& json) { json["name"] = name; });
        try {
          MakeTakeEdits(file);
        } catch (const std::exception& e) {
          renamed->name_error = e.what();
          LogLine(kLogError) << "Error editing " << QuotedPath(file) << ": " << e.what();
        }
      },
      "Error renaming take: ",
      [this, old_name = c.take, new_name = c.new_name, file, renamed](const std::string& error) {
        if (!error.empty()) {
          ReportCommandFailure(CommandArea::kTakes, old_name, "Error renaming take: " + error);
          return;
        }
        if (!renamed->moved) return;
        if (!renamed->name_error.empty()) {
          // Logged where it failed.
          ReportCommandFailure(CommandArea::kTakes,
                               new_name,
                               "Error editing " + QuotedPath(file) + ": " + renamed->name_error,
                               false);
        }
        RescanSoon(kTakeScan);
        RenameClipSourceInCompositions(ClipSourceKind::kTake, old_name, new_name);
      },
      FileLanes::Replace::kNever);
}

void ProjectController::HandleFileCommand(ProjectDeleteTakeCommand& c) {
  // A take left incomplete by a recording cut short, or whose take.json cannot be read, can
  // only be deleted; the window offers it for no take that is being recorded.
  const std::optional<TakeInfo> take = FindTake(c.take, true);
  if (!take) return;
  const fs::path folder = take->path;
  PostFileWork(
      folder,
      [folder] {
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec) throw std::runtime_error(ec.message());
      },
      "Error deleting take: ",
      [this, name = c.take](const std::string& error) {
        if (!error.empty()) {
          ReportCommandFailure(CommandArea::kTakes, name, "Error deleting take: " + error);
        }
        RescanSoon(kTakeScan);
      },
      // An open for playback of the take is not begun, nor shown, once this is posted.
      FileLanes::Replace::kNever,
      FileLanes::Effect::kRemoves);
}

void ProjectController::HandleFileCommand(ProjectDeleteTakeResultsCommand& c) {
  const std::optional<TakeInfo> take = FindTake(c.take);
  if (!take || c.actor_index >= take->actors.size()) return;
  if (c.character && !IsPlainFileName(*c.character)) {
    // An id read from a take.json could name a folder far above the take's results.
    LogRefusedName("Error deleting take results: ", "character id", *c.character);
    return;
  }
  const TakeActorEntry& actor = take->actors[c.actor_index];
  PostFileWork(
      take->path,
      [folder = take->path,
       results = actor.results_dir,
       character = c.character,
       own = c.character && *c.character == actor.character_id] {
        if (character) {
          DeleteTakeCharacterResults(results, *character, own);
          RemoveEmptiedFolders(TakeCharacterResultsDir(results, *character).parent_path(), folder);
        } else {
          DeleteTakeResults(results);
          RemoveEmptiedFolders(results, folder);
        }
      },
      "Error deleting take results: ",
      [this](const std::string& error) {
        if (!error.empty()) LogLine(kLogError) << "Error deleting take results: " << error;
        RescanSoon(kTakeScan);
      },
      FileLanes::Replace::kNever);
}

// ---------------------------------------------------------------------------------------------
// Imported animations

void ProjectController::PostAnimationWork(std::function<void()> work,
                                          const char* error_prefix,
                                          std::function<void()> done) {
  PostFileWork(
      AnimationsFolder(),
      std::move(work),
      error_prefix,
      [this, error_prefix, done = std::move(done)](const std::string& error) {
        if (!error.empty()) LogLine(kLogError) << error_prefix << error;
        if (done) done();
        RescanSoon(kAnimationScan);
      },
      FileLanes::Replace::kNever);
}

void ProjectController::HandleFileCommand(ProjectCopyAnimationCommand& c) {
  const std::optional<AnimationFileInfo> animation = FindAnimation(c.animation);
  if (!animation) return;
  PostAnimationWork(
      [source = animation->path, name = c.animation] {
        const fs::path folder = source.parent_path();
        // The throwing probe: a name that cannot be examined must not be taken as free.
        fs::path candidate = folder / (name + "_copy.fbx");
        for (int n = 2; fs::exists(candidate); ++n) {
          candidate = folder / (name + "_copy" + std::to_string(n) + ".fbx");
        }
        std::error_code ec;
        CopyFileWhole(source, candidate, ec);
        if (ec) throw std::runtime_error(ec.message());
      },
      "Error copying animation: ",
      nullptr);
}

void ProjectController::HandleFileCommand(ProjectRenameAnimationCommand& c) {
  const std::optional<AnimationFileInfo> animation = FindAnimation(c.animation);
  if (!animation) return;
  if (!IsPlainFileName(c.new_name)) {
    LogRefusedName("Error renaming animation: ", "the new name", c.new_name);
    return;
  }
  const fs::path target = animation->path.parent_path() / (c.new_name + ".fbx");
  // Whether the clip's file is gone from its old name once the work returned.
  auto gone = std::make_shared<bool>(false);
  PostAnimationWork(
      [source = animation->path,
       results = animation->results_dir,
       new_results = ClipResultsDir(ProjectPath(), c.new_name),
       target,
       gone] {
        if (PathExists(target)) return;
        std::error_code ec;
        fs::rename(source, target, ec);
        if (ec) throw std::runtime_error(ec.message());
        if (PathExists(results)) {
          fs::rename(results, new_results, ec);
          if (ec) LogLine(kLogError) << "Error moving the animation's results: " << ec.message();
        }
        *gone = !PathExists(source);
      },
      "Error renaming animation: ",
      [this, gone, old_name = c.animation, new_name = c.new_name] {
        if (*gone) RenameClipSourceInCompositions(ClipSourceKind::kClip, old_name, new_name);
      });
}

void ProjectController::HandleFileCommand(ProjectDeleteAnimationCommand& c) {
  const std::optional<AnimationFileInfo> animation = FindAnimation(c.animation);
  if (!animation) return;
  PostAnimationWork(
      // The results folder is built again from the listed name, so that only a plain name's
      // folder can go.
      [file = animation->path, results = ClipResultsDir(ProjectPath(), animation->name)] {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) throw std::runtime_error(ec.message());
        fs::remove_all(results, ec);
        if (ec) LogLine(kLogError) << "Error deleting the animation's results: " << ec.message();
      },
      "Error deleting animation: ",
      nullptr);
}

void ProjectController::HandleFileCommand(ProjectImportAnimationCommand& c) {
  PostAnimationWork(
      [folder = AnimationsFolder(), source = c.path] { ImportFbx(source, folder, "animation"); },
      "Error importing animation: ",
      nullptr);
}

void ProjectController::HandleFileCommand(ProjectDeleteClipResultsCommand& c) {
  const std::optional<AnimationFileInfo> animation = FindAnimation(c.animation);
  if (!animation) return;
  if (c.character && !IsPlainFileName(*c.character)) {
    LogRefusedName("Error deleting the animation's results: ", "character id", *c.character);
    return;
  }
  PostAnimationWork(
      [results = ClipResultsDir(ProjectPath(), animation->name), character = c.character] {
        if (character) {
          DeleteTakeCharacterResults(results, *character, false);
          // Emptied, the clip's results folder goes as a whole delete takes it.
          RemoveEmptiedFolders(TakeCharacterResultsDir(results, *character).parent_path(),
                               results.parent_path());
        } else {
          fs::remove_all(results);
        }
      },
      "Error deleting the animation's results: ",
      nullptr);
}

// ---------------------------------------------------------------------------------------------
// Rigs and characters

void ProjectController::PostCharacterWork(std::function<void()> work,
                                          const std::string& error_prefix,
                                          std::function<void(const std::string&)> done) {
  PostFileWork(ProjectPath() / "characters",
               std::move(work),
               error_prefix,
               std::move(done),
               FileLanes::Replace::kNever);
}

void ProjectController::HandleFileCommand(ProjectImportRigCommand& c) {
  const fs::path project = ProjectPath();
  // The ids listed now; the import adds those of the files when it runs, which may have changed.
  std::vector<std::string> ids;
  const std::shared_ptr<const ProjectCharacters> published = characters_.load();
  for (const CharacterEntry& entry : published->characters) ids.push_back(entry.info.id);
  // What the import aside found: the error of a file that is no rig, the reason a copy failed,
  // or the new character's id.
  struct Imported {
    std::string rig_error;
    std::string copy_error;
    std::string id;
  };
  auto imported = std::make_shared<Imported>();
  PostCharacterWork(
      [imported, project, source = c.path, ids]() mutable {
        const RigReport report = InspectRig(source);
        if (report.joint_count == 0 || !report.mapping) {
          // A file that loaded without a single joint has no skeleton: the check's complaint
          // about a missing hips joint would only name the symptom. A load that failed keeps its
          // error.
          std::string error = report.error;
          if (error.empty() || report.mapping) error = "the file has no skeleton";
          // The file is named, so that the error says which import it belongs to.
          if (error.find(source) == std::string::npos) error += ": " + source;
          LogLine(kLogError) << "Error importing rig: " << error;
          imported->rig_error = error;
          return;
        }
        const fs::path folder = project / "rigs";
        std::error_code ec;
        fs::create_directories(folder, ec);
        // A stem that cannot name a file would make a character that every load skips.
        const std::string stem = ImportBaseName(source, "rig");
        std::vector<std::string> builtin_rigs;
        for (const CharacterInfo& builtin : BuiltinCharacters()) {
          builtin_rigs.push_back(builtin.rig);
        }
        std::string base = stem;
        for (int n = 2;
             std::find(builtin_rigs.begin(), builtin_rigs.end(), base) != builtin_rigs.end() ||
             PathExists(ProjectRigFile(project, base));
             ++n) {
          base = stem + "_" + std::to_string(n);
        }
        const fs::path target = ProjectRigFile(project, base);
        ec.clear();
        CopyFileWhole(fs::path(source), target, ec);
        if (ec) {
          imported->copy_error = ec.message();
          return;
        }
        const fs::path source_map = JointMapPath(source);
        if (PathExists(source_map)) {
          std::error_code ignored;
          CopyFileWhole(source_map, JointMapPath(target.string()), ignored);
        }
        for (const CharacterInfo& on_disk : LoadProjectCharacters(project)) {
          ids.push_back(on_disk.id);
        }
        CharacterInfo character;
        character.id = MakeCharacterId(base, ids);
        character.name = base;
        character.rig = base;
        SaveCharacterFile(project, character);
        imported->id = character.id;
      },
      "Error importing rig: ",
      [this, imported, source = c.path](const std::string& error) {
        if (!error.empty()) {
          ReportError(error);
          return;
        }
        if (!imported->rig_error.empty()) {
          ReloadCharacters(imported->rig_error, std::string());
          return;
        }
        if (!imported->copy_error.empty()) {
          ReportCommandFailure(
              CommandArea::kCharacters, source, "Error importing rig: " + imported->copy_error);
          return;
        }
        UpdateAppConfig([&](AppConfig& a) { a.ui_config.character = imported->id; });
        ReloadCharacters(std::string(), imported->id);
      });
}

void ProjectController::HandleFileCommand(ProjectSelectCharacterCommand& c) {
  UpdateAppConfig([&](AppConfig& a) { a.ui_config.character = c.character_id; });
  ReloadCharacters(std::string(), std::string());
}

void ProjectController::HandleFileCommand(ProjectRenameCharacterCommand& c) {
  const std::optional<CharacterEntry> entry = FindProjectCharacter(c.character_id);
  if (!entry || c.name.empty()) return;
  if (!IsPlainFileName(entry->info.id)) {
    LogRefusedName("Error renaming character: ", "character id", entry->info.id);
    return;
  }
  CharacterInfo renamed = entry->info;
  renamed.name = c.name;
  PostCharacterWork([project = ProjectPath(), renamed] { SaveCharacterFile(project, renamed); },
                    "Error renaming character: ",
                    [this](const std::string& error) {
                      if (!error.empty()) ReportError(error);
                      ReloadCharacters(std::string(), std::string());
                    });
}

void ProjectController::HandleFileCommand(ProjectRemoveCharacterCommand& c) {
  const std::optional<CharacterEntry> entry = FindProjectCharacter(c.character_id);
  if (!entry) return;
  const CharacterInfo& info = entry->info;
  if (!IsPlainFileName(info.id) || (!info.rig.empty() && !IsPlainFileName(info.rig))) {
    LogRefusedName("Error removing character: ", "character id or rig", info.id + ", " + info.rig);
    return;
  }
  const std::shared_ptr<const ProjectCharacters> listed = characters_.load();
  const auto& characters = listed->characters;
  const bool shared = std::any_of(characters.begin(), characters.end(), [&](const auto& other) {
    return other.info.id != info.id && other.info.rig == info.rig;
  });
  PostCharacterWork(
      [project = ProjectPath(), id = info.id, rig = info.rig, shared] {
        RemoveCharacterFile(project, id);
        if (!rig.empty() && !shared) {
          const fs::path rig_file = ProjectRigFile(project, rig);
          std::error_code ignored;
          fs::remove(rig_file, ignored);
          fs::remove(JointMapPath(rig_file.string()), ignored);
        }
      },
      "Error removing character: ",
      [this, id = info.id](const std::string& error) {
        if (!error.empty()) ReportError(error);
        const std::shared_ptr<const AppConfig> config = app_config_.load();
        const UiConfig& ui = config->ui_config;
        const bool selected = ui.character == id;
        const bool captured = std::any_of(ui.capture_actors.begin(),
                                          ui.capture_actors.end(),
                                          [&](const CaptureActor& a) { return a.character == id; });
        if (selected || captured) {
          UpdateAppConfig([&](AppConfig& a) {
            if (a.ui_config.character == id) a.ui_config.character.clear();
            for (CaptureActor& actor : a.ui_config.capture_actors) {
              if (actor.character == id) actor.character.clear();
            }
          });
        }
        ReloadCharacters(std::string(), std::string());
      });
}

void ProjectController::HandleFileCommand(ProjectSetRigBonesCommand& c) {
  const std::optional<CharacterEntry> entry = FindProjectCharacter(c.character_id);
  if (!entry || !entry->bones) return;
  const RigBones& bones = *entry->bones;
  JointMap overrides;
  for (const std::string& joint : bones.standard_joints) {
    std::optional<std::string> chosen;
    if (const auto it = c.bones.find(joint); it != c.bones.end()) chosen = it->second;
    std::optional<std::string> guessed;
    if (const auto it = bones.guessed_map.find(joint); it != bones.guessed_map.end()) {
      guessed = it->second;
    }
    if (chosen != guessed) overrides[joint] = chosen;
  }
  const fs::path file = JointMapPath(entry->rig_path.string());
  const std::string failed = "Error saving the joint map " + QuotedPath(file) + ": ";
  PostCharacterWork(
      [file, overrides] {
        if (overrides.empty()) {
          std::error_code ignored;
          fs::remove(file, ignored);
        } else {
          WriteJointMap(file.string(), overrides);
        }
      },
      failed,
      [this, failed](const std::string& error) {
        if (!error.empty()) {
          LogLine(kLogError) << failed << error;
          return;
        }
        ReloadCharacters(std::string(), std::string());
      });
}

// ---------------------------------------------------------------------------------------------
// Compositions and props

void ProjectController::HandleFileCommand(ProjectSaveCompositionCommand& c) {
  SaveComposition(c.document);
}

void ProjectController::HandleFileCommand(ProjectDeleteCompositionCommand& c) {
  const std::string id = c.composition_id;
  if (!IsEntryName(id)) {
    LogLine(kLogError) << "Error deleting composition: composition id has a directory part: " << id;
    return;
  }
  const fs::path file = CompositionFilePath(ProjectPath(), id);
  const std::string failed = "Error deleting composition " + QuotedPath(file) + ": ";
  // In the lane of the composition's file: after its saves posted before.
  PostFileWork(
      file,
      [file] {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) throw std::runtime_error(ec.message());
      },
      failed,
      [this, id, failed](const std::string& error) {
        if (!error.empty()) {
          // It stays listed: its file is still there for the next open to list.
          ReportCommandFailure(CommandArea::kCompositionDeletes, id, failed + error);
          return;
        }
        auto files = std::make_shared<CompositionFiles>(*compositions_.load());
        auto& documents = files->documents;
        documents.erase(
            std::remove_if(
                documents.begin(), documents.end(), [&](const auto& d) { return d->id == id; }),
            documents.end());
        compositions_.store(std::move(files));
        if (app_config_.load()->ui_config.last_composition == id) {
          UpdateAppConfig([](AppConfig& a) { a.ui_config.last_composition.clear(); });
        }
      });
}

void ProjectController::HandleFileCommand(ProjectImportPropCommand& c) {
  PostFileWork(
      PropsFolder(),
      [folder = PropsFolder(), source = c.path] { ImportFbx(source, folder, "prop"); },
      "Error importing prop: ",
      [this](const std::string& error) {
        if (!error.empty()) LogLine(kLogError) << "Error importing prop: " << error;
        RescanSoon(kPropScan);
      },
      FileLanes::Replace::kNever);
}

void ProjectController::HandleFileCommand(ProjectDeletePropCommand& c) {
  if (!IsEntryName(c.prop)) {
    LogLine(kLogError) << "Error deleting prop: prop name has a directory part: " << c.prop;
    return;
  }
  PostFileWork(
      PropsFolder(),
      [file = PropFilePath(ProjectPath(), c.prop)] {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) throw std::runtime_error(ec.message());
      },
      "Error deleting prop: ",
      [this](const std::string& error) {
        if (!error.empty()) LogLine(kLogError) << "Error deleting prop: " << error;
        RescanSoon(kPropScan);
      },
      FileLanes::Replace::kNever);
}

}  // namespace quorvel
