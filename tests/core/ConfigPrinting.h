// Prints configuration values as their JSON in test failure messages, instead of raw bytes.
#pragma once

#include "core/ActorProfile.h"
#include "core/AppConfig.h"
#include "core/UserSettings.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace quorvel {

inline void PrintTo(const AppConfig& value, std::ostream* os) {
  *os << AppConfigToJson(value).dump();
}
inline void PrintTo(const PipelineConfig& value, std::ostream* os) {
  *os << PipelineConfigToJson(value).dump();
}
inline void PrintTo(const UiConfig& value, std::ostream* os) {
  *os << UiConfigToJson(value).dump();
}
inline void PrintTo(const ActorProfile& value, std::ostream* os) {
  *os << ActorProfileToJson(value).dump();
}
inline void PrintTo(const UserSettings& value, std::ostream* os) {
  nlohmann::json document;
  UserSettingsToJson(document, value);
  *os << document.dump();
}

}  // namespace quorvel
