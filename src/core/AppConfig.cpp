/*
 * Loads and saves the project configuration as one JSON document with a user-interface part and a
 * pipeline part. Loading parses the file, migrates the parsed document and only then converts it,
 * so the conversion sees the current layout. Saving converts the whole configuration to text
 * before the file is written.
 */
#include "core/AppConfig.h"

#include "core/FileUtil.h"
#include "core/JsonFields.h"
#include "core/Paths.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quorvel {
namespace {

constexpr const char* kConfigFile = "config.json";

}  // namespace

std::shared_ptr<const AppConfig> LoadAppConfig() {
  const std::filesystem::path& folder = RequireConfigDir();
  nlohmann::json document = ReadJsonFile((folder / kConfigFile).string());
  MigrateAppConfig(document);
  return std::make_shared<const AppConfig>(AppConfigFromJson(document));
}

void SaveAppConfig(const AppConfig& config) {
  const std::string text = JsonDocumentText(AppConfigToJson(config));
  WriteFileAtomic(RequireConfigDir() / kConfigFile, text);
}

void MigrateAppConfig(nlohmann::json& document) {
  // A document of the wrong shape is left as it is; the conversion that follows a load deals with
  // it.
  if (!document.is_object()) return;
  const auto pipeline_it = document.find("pipeline_config");
  if (pipeline_it == document.end() || !pipeline_it->is_object()) return;
  nlohmann::json& pipeline = *pipeline_it;

  // Read as a double so that no number in the file can overflow the comparison.
  const auto version_it = pipeline.find("config_version");
  // A missing version counts as 1. Version 1 takes both steps below, version 2 only the second,
  // and version 3 neither.
  const double version = version_it == pipeline.end() ? 1.0 : JsonNumber<double>(*version_it);
  if (version <= 1) pipeline.erase("smoothing");  // an earlier form; its defaults apply now
  if (version <= 2) pipeline["hand_pipeline_enabled"] = true;
  pipeline["config_version"] = PipelineConfig::kCurrentVersion;

  const auto ui_it = document.find("ui_config");
  if (ui_it == document.end() || !ui_it->is_object()) return;
  nlohmann::json& ui = *ui_it;

  const std::string last_actor = ui.value("last_actor_id", std::string());
  // An existing capture_actors wins, even an empty array. Otherwise the old single actor becomes a
  // list of one, with its hand and posture settings copied from the pipeline group.
  if (!ui.contains("capture_actors") && !last_actor.empty()) {
    CaptureActor actor;
    actor.actor_id = last_actor;
    actor.character = ui.value("character", std::string());
    actor.posture_correction = pipeline.value("posture_correction", true);
    const auto hand_pose = pipeline.find("hand_pose");
    if (hand_pose != pipeline.end()) actor.hand_pose = HandPoseSettingFromJson(*hand_pose);
    ui["capture_actors"] = nlohmann::json::array({CaptureActorToJson(actor)});
  }
  // Dropped whether or not it was used, so the old key does not linger beside the list.
  ui.erase("last_actor_id");
}

AppConfig AppConfigFromJson(const nlohmann::json& document) {
  AppConfig config;
  config.ui_config = UiConfigFromJson(document.at("ui_config"));
  config.pipeline_config = PipelineConfigFromJson(document.at("pipeline_config"));
  return config;
}

nlohmann::json AppConfigToJson(const AppConfig& config) {
  return {{"ui_config", UiConfigToJson(config.ui_config)},
          {"pipeline_config", PipelineConfigToJson(config.pipeline_config)}};
}

}  // namespace quorvel
