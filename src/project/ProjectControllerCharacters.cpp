// The project controller's characters: rig files adopted as characters when a project opens,
// the character list with the state of every rig, and the preview of the selected character.
#include "core/Log.h"
#include "project/ProjectController.h"
#include "skeleton/CanonicalJoints.h"
#include "skeleton/JointMapFile.h"
#include "skeleton/JointMatching.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigInspection.h"
#include "skeleton/RigMapping.h"
#include "skeleton/RigSignature.h"
#include "takes/CharacterFiles.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

// The stems of the regular files of rigs/ whose extension is exactly ".fbx", in byte order.
std::vector<std::string> RigStems(const fs::path& project) {
  std::vector<std::string> stems;
  std::error_code ec;
  fs::directory_iterator it(project / "rigs", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    if (it->path().extension() != ".fbx") continue;
    stems.push_back(it->path().stem().string());
  }
  std::sort(stems.begin(), stems.end());
  return stems;
}

std::shared_ptr<const RigBones> BuildBones(const RigMapping& mapping, const fs::path& rig_path) {
  auto bones = std::make_shared<RigBones>();
  const Skeleton& rig = mapping.rig;
  for (std::size_t i = 0; i < rig.JointCount(); ++i) {
    const SkeletonJoint& joint = rig.JointAt(i);
    bones->joint_names.push_back(joint.name);
    // Parents come before their children, so the parent's depth is already known.
    const bool has_parent = joint.parent >= 0 && static_cast<std::size_t>(joint.parent) < i;
    bones->joint_depths.push_back(has_parent ? bones->joint_depths[joint.parent] + 1 : 0);
  }
  bones->standard_joints = CanonicalJointTable();
  for (const std::string& name : bones->standard_joints) {
    bones->end_joints.push_back(IsEndJoint(name));
  }
  bones->guessed_map = GuessJointMap(rig);
  try {
    if (auto saved = ReadJointMap(JointMapPath(rig_path.string()))) bones->saved_map = *saved;
  } catch (const std::exception&) {
    // An unreadable joint map leaves the editor to start from the guess.
  }
  bones->unplayed_joints = mapping.missing_joints;
  return bones;
}

}  // namespace

void ProjectController::AdoptRigs(const fs::path& project, std::vector<std::string>* problems) {
  // The files that cannot be read go to `problems` only: LoadCharacters, which reads them again
  // right after, logs them.
  std::vector<std::string> unread;
  std::vector<CharacterInfo> characters = LoadProjectCharacters(project, &unread);
  if (problems != nullptr) problems->insert(problems->end(), unread.begin(), unread.end());
  std::vector<std::string> ids;
  for (const CharacterInfo& c : characters) ids.push_back(c.id);

  for (const std::string& stem : RigStems(project)) {
    const bool used = std::any_of(characters.begin(),
                                  characters.end(),
                                  [&](const CharacterInfo& c) { return c.rig == stem; });
    if (used) continue;
    CharacterInfo character;
    character.id = MakeCharacterId(stem, ids);
    character.name = stem;
    character.rig = stem;
    SaveCharacterFile(project, character);
    ids.push_back(character.id);
    characters.push_back(character);
    LogLine(kLogInfo) << "[ProjectController] rig " << stem << " became character " << character.id;
  }

  // Older versions stored a rig name where the selected character belongs now.
  const UiConfig ui = app_config_.load()->ui_config;
  if (ui.rig.empty()) return;
  if (!ui.character.empty()) {
    UpdateAppConfig([](AppConfig& c) { c.ui_config.rig.clear(); });
    return;
  }
  std::string id;
  const auto match = std::find_if(characters.begin(),
                                  characters.end(),
                                  [&](const CharacterInfo& c) { return c.rig == ui.rig; });
  if (match != characters.end()) id = match->id;
  UpdateAppConfig([&](AppConfig& c) {
    c.ui_config.character = id;
    c.ui_config.rig.clear();
  });
}

CharacterEntry ProjectController::InspectCharacter(const fs::path& builtin_rig,
                                                   const fs::path& project,
                                                   const CharacterInfo& info) {
  CharacterEntry entry;
  entry.info = info;
  const fs::path rig_folder =
      IsBuiltinCharacterId(info.id) ? builtin_rig.parent_path() : project / "rigs";
  entry.rig_path = info.rig.empty() ? builtin_rig : rig_folder / (info.rig + ".fbx");

  std::error_code ec;
  const fs::file_status status = fs::status(entry.rig_path, ec);
  if (ec || !fs::exists(status)) {
    entry.message = "rig file not found: " + entry.rig_path.string();
  } else {
    const RigReport report = InspectRig(entry.rig_path.string());
    entry.usable = report.ok;
    entry.missing_joints = report.missing;
    entry.message = report.error;
    if (report.mapping) {
      if (entry.usable) entry.rig_signature = RigSignature(report.mapping->standard);
      entry.bones = BuildBones(*report.mapping, entry.rig_path);
    }
  }
  return entry;
}

void ProjectController::LogRigProblem(const CharacterEntry& entry) {
  const std::string key = entry.info.id + '\n' + entry.rig_path.string();
  if (entry.usable) {
    logged_rig_problems_.erase(key);
    return;
  }
  std::string problem = entry.message;
  for (const std::string& joint : entry.missing_joints) problem += '\n' + joint;
  const auto [logged, added] = logged_rig_problems_.try_emplace(key, problem);
  if (!added) {
    if (logged->second == problem) return;
    logged->second = problem;
  }
  // The reason: the rig's message, else the joints it lacks.
  std::string reason = entry.message;
  if (reason.empty() && !entry.missing_joints.empty()) {
    reason = "missing joints";
    for (std::size_t i = 0; i < entry.missing_joints.size(); ++i) {
      reason += (i == 0 ? " " : ", ") + entry.missing_joints[i];
    }
  }
  LogLine line(kLogWarning);
  line << "[ProjectController] character " << entry.info.id << ": rig " << entry.rig_path.string()
       << " is not usable";
  if (!reason.empty()) line << ": " << reason;
}

ProjectController::CharacterRead ProjectController::ReadCharacters(const fs::path& builtin_rig,
                                                                   const fs::path& project,
                                                                   const std::string& wanted) {
  std::vector<CharacterInfo> infos = BuiltinCharacters();
  for (CharacterInfo& c : LoadProjectCharacters(project)) infos.push_back(std::move(c));

  CharacterRead read;
  for (const CharacterInfo& info : infos) {
    read.characters.push_back(InspectCharacter(builtin_rig, project, info));
  }
  const bool listed = std::any_of(read.characters.begin(),
                                  read.characters.end(),
                                  [&](const CharacterEntry& e) { return e.info.id == wanted; });
  read.selected_id = listed ? wanted : "default";

  // The preview of the selected character in its rest pose.
  ProjectCharacters chosen;
  chosen.characters = read.characters;
  chosen.selected_id = read.selected_id;
  const CharacterEntry& selected = chosen.SelectedCharacter();
  read.views = std::make_shared<std::vector<ActorRenderView>>();
  if (selected.bones) {
    try {
      const LoadedRig rig = LoadCharacterRig(selected.rig_path.string());
      ActorRenderView view;
      view.id = "rig";
      // The rig's own skeleton, kept alive by the mapping that holds it.
      view.skeleton = std::shared_ptr<const Skeleton>(rig.mapping, &rig.mapping->rig);
      view.mesh = rig.imported_mesh;
      view.pose = SkeletonPose(*view.skeleton);
      read.views->push_back(std::move(view));
    } catch (const std::exception& e) {
      LogLine(kLogError) << "Error reading rig " << selected.rig_path.string() << ": " << e.what();
    }
  }
  return read;
}

void ProjectController::PublishCharacters(CharacterRead read) {
  auto value = std::make_shared<ProjectCharacters>();
  value->characters = std::move(read.characters);
  for (const CharacterEntry& entry : value->characters) LogRigProblem(entry);
  value->selected_id = std::move(read.selected_id);
  value->import_error = std::exchange(import_error_waiting_, std::string());
  value->added_id = last_added_id_;
  value->added_serial = added_serial_;
  character_views_.store(std::move(read.views));
  characters_.store(std::move(value));
}

void ProjectController::LoadCharacters(const fs::path& project,
                                       const std::string& import_error,
                                       const std::string& added_id) {
  import_error_waiting_ = import_error;
  if (!added_id.empty()) {
    ++added_serial_;
    last_added_id_ = added_id;
  }
  // Whatever a reload aside begun before would publish is older than this.
  ++character_reloads_;
  PublishCharacters(
      ReadCharacters(builtin_rig_file_, project, app_config_.load()->ui_config.character));
}

void ProjectController::ReloadCharacters(const std::string& import_error,
                                         const std::string& added_id) {
  // Once the thread ended nothing reads any more: the folder may not answer, and nothing waits.
  if (thread_ended_.load()) return;
  const fs::path project = ProjectPath();
  if (IsStopped()) {
    // No thread of this controller runs: nothing waits for it, the list is read now.
    LoadCharacters(project, import_error, added_id);
    return;
  }
  // Kept for the publish of this reload or of a later one, which reads what this one would.
  if (!import_error.empty()) import_error_waiting_ = import_error;
  if (!added_id.empty()) {
    ++added_serial_;
    last_added_id_ = added_id;
  }
  const std::uint64_t serial = ++character_reloads_;
  auto read = std::make_shared<CharacterRead>();
  looks_.Post((project / "characters").string(),
              [read,
               builtin = builtin_rig_file_,
               project,
               wanted = app_config_.load()->ui_config.character] {
                *read = ReadCharacters(builtin, project, wanted);
              },
              [this, read, serial, opened = project_path_.load()](const std::string& error) {
                if (project_path_.load() != opened || character_reloads_ != serial) return;
                // The last list stays; the failure is said as the tick's guard says one.
                if (!error.empty()) {
                  ReportError(error);
                  return;
                }
                PublishCharacters(std::move(*read));
              });
}

}  // namespace quorvel
