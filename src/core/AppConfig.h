// A project's configuration, the content of config.json in the config folder: the project's
// user-interface state and every pipeline tunable. Loaded configurations are shared read-only
// as shared_ptr<const AppConfig>; a change is made on a copy that is published and saved whole.
//
// Thread safety: loading and saving run on the project controller's thread (the first load
// before that thread starts); a loaded AppConfig is immutable and may be read from any thread.
#pragma once

#include "core/PipelineConfig.h"
#include "core/UiConfig.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace quorvel {

struct AppConfig {
  UiConfig ui_config;
  PipelineConfig pipeline_config;

  bool operator==(const AppConfig&) const = default;
};

// Reads config.json of the config folder, upgrades it to the current version in memory (the
// file is not rewritten) and converts it. Throws on every failure and never falls back to
// defaults: "config dir not set; call SetConfigDir() before loading configs", "cannot find
// config file: <path>", or the JSON library's parse, type and out-of-range errors.
std::shared_ptr<const AppConfig> LoadAppConfig();

// Writes config.json of the config folder atomically. Throws the config-folder error, the JSON
// library's error for a string that is not UTF-8, or "cannot write"/"cannot replace" <path>;
// the previous file then stays.
void SaveAppConfig(const AppConfig& config);

// Upgrades a parsed config.json in place to the current version: version 1 loses its old
// "smoothing" group, versions 1 and 2 get hand_pipeline_enabled true, and a lone
// ui_config.last_actor_id becomes the one capture actor. Any version ends as the current one.
// Throws only the JSON library's type errors for values it reads of the wrong type.
void MigrateAppConfig(nlohmann::json& document);

// Both "ui_config" and "pipeline_config" are required ("ui_config" is looked up first).
AppConfig AppConfigFromJson(const nlohmann::json& document);
nlohmann::json AppConfigToJson(const AppConfig& config);

}  // namespace quorvel
