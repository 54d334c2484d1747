// The user-interface state of a project (the ui_config part of config.json): the current
// character, the persons captured live with their display colours and hand sources, the last
// composition and the default path for recorded input. Plain values, copied and compared whole.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvel {

// Which source each hand of a captured person follows.
struct HandPoseSetting {
  // "tracking" (the captured hand) or the name of a hand-shape preset.
  std::string left = "tracking";
  std::string right = "tracking";
  // Time to blend between sources.
  double transition_s = 0.2;

  bool operator==(const HandPoseSetting&) const = default;
};

// The members of HandPoseSetting with their JSON keys (see core/JsonFields.h). Declared here,
// beside the type, because the group is part of both ui_config and pipeline_config.
template <typename Self, typename Visit>
requires std::same_as<std::remove_const_t<Self>, HandPoseSetting>
void VisitJsonFields(Self& setting, Visit&& visit) {
  visit("left", setting.left);
  visit("right", setting.right);
  visit("transition_s", setting.transition_s);
}

// One person captured live.
struct CaptureActor {
  // Id of the person's actor profile.
  std::string actor_id;
  // Id of the character this person drives.
  std::string character;
  // Display colour: red, green, blue (the colours the project picks lie in 0..1).
  std::optional<std::array<double, 3>> color;
  bool posture_correction = true;
  HandPoseSetting hand_pose;

  bool operator==(const CaptureActor&) const = default;
};

struct UiConfig {
  // The project's current character id; a capture actor added later takes it.
  std::string character;
  // A rig reference of older projects; emptied when the project adopts rigs.
  std::string rig;
  // The single captured actor of older files; loading turns it into a capture actor.
  std::string last_actor_id;
  std::vector<CaptureActor> capture_actors;
  std::string last_composition;
  std::string default_input_record_path;

  bool operator==(const UiConfig&) const = default;
};

// Member-wise: null reads the defaults, another non-object fails with "cannot use value()
// with <type>", absent keys keep their defaults, unknown keys are ignored, values of the wrong
// JSON type fail with the JSON library's type error. capture_actors must be an array.
UiConfig UiConfigFromJson(const nlohmann::json& value);
nlohmann::json UiConfigToJson(const UiConfig& config);

// The element must be an object. color is taken only from an array of exactly three numbers
// (any other value means no colour); posture_correction defaults to true, hand_pose to its
// defaults. Written with all five keys, color as null when there is none.
CaptureActor CaptureActorFromJson(const nlohmann::json& value);
nlohmann::json CaptureActorToJson(const CaptureActor& actor);

// Member-wise, keys left, right and transition_s.
HandPoseSetting HandPoseSettingFromJson(const nlohmann::json& value);
nlohmann::json HandPoseSettingToJson(const HandPoseSetting& setting);

}  // namespace quorvel
