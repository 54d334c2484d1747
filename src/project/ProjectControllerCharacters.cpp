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

CharacterEntry ProjectController::InspectCharacter(const fs::path& project,
                                                   const CharacterInfo& info) const {
  CharacterEntry entry;
  entry.info = info;
  const fs::path rig_folder =
      IsBuiltinCharacterId(info.id) ? builtin_rig_file_.parent_path() : project / "rigs";
  entry.rig_path = info.rig.empty() ? builtin_rig_file_ : rig_folder / (info.rig + ".fbx");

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

void ProjectController::LoadCharacters(const fs::path& project,
                                       const RigReport* import_report,
                                       const std::string& added_id) {
  std::vector<CharacterInfo> infos = BuiltinCharacters();
  for (CharacterInfo& c : LoadProjectCharacters(project)) infos.push_back(std::move(c));

  auto value = std::make_shared<ProjectCharacters>();
  for (const CharacterInfo& info : infos) {
    value->characters.push_back(InspectCharacter(project, info));
    LogRigProblem(value->characters.back());
  }

  const std::string wanted = app_config_.load()->ui_config.character;
  const bool listed = std::any_of(value->characters.begin(),
                                  value->characters.end(),
                                  [&](const CharacterEntry& e) { return e.info.id == wanted; });
  value->selected_id = listed ? wanted : "default";
  if (import_report) value->import_error = import_report->error;
  if (!added_id.empty()) {
    ++added_serial_;
    last_added_id_ = added_id;
  }
  value->added_id = last_added_id_;
  value->added_serial = added_serial_;

  CharacterRenderViews(value->SelectedCharacter());
  characters_.store(std::move(value));
}

void ProjectController::CharacterRenderViews(const CharacterEntry& selected) {
  auto views = std::make_shared<std::vector<ActorRenderView>>();
  if (selected.bones) {
    try {
      const LoadedRig rig = LoadCharacterRig(selected.rig_path.string());
      ActorRenderView view;
      view.id = "rig";
      // The rig's own skeleton, kept alive by the mapping that holds it.
      view.skeleton = std::shared_ptr<const Skeleton>(rig.mapping, &rig.mapping->rig);
      view.mesh = rig.imported_mesh;
      view.pose = SkeletonPose(*view.skeleton);
      views->push_back(std::move(view));
    } catch (const std::exception& e) {
      LogLine(kLogError) << "Error reading rig " << selected.rig_path.string() << ": " << e.what();
    }
  }
  character_views_.store(std::move(views));
}

}  // namespace quorvel
