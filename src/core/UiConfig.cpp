/*
 * Converts the user-interface state to and from JSON. UiConfig and HandPoseSetting go through key
 * lists shared by reading and writing, while CaptureActor has hand-written conversions. The
 * ReadJsonMember and JsonMember overloads below connect the two, so the capture_actors member of
 * UiConfig uses the hand-written pair.
 */
#include "core/UiConfig.h"

#include "core/JsonFields.h"

namespace quorvel {

// A capture actor follows a rule of its own, not the member-wise one.
void ReadJsonMember(const nlohmann::json& value, CaptureActor& out) {
  out = CaptureActorFromJson(value);
}
nlohmann::json JsonMember(const CaptureActor& actor) { return CaptureActorToJson(actor); }

template <typename Self, typename Visit>
requires JsonGroupOf<Self, UiConfig>
void VisitJsonFields(Self& config, Visit&& visit) {
  visit("character", config.character);
  visit("rig", config.rig);
  visit("last_actor_id", config.last_actor_id);
  visit("capture_actors", config.capture_actors);
  visit("last_composition", config.last_composition);
  visit("default_input_record_path", config.default_input_record_path);
}

UiConfig UiConfigFromJson(const nlohmann::json& value) { return JsonGroupFrom<UiConfig>(value); }

nlohmann::json UiConfigToJson(const UiConfig& config) { return JsonMember(config); }

CaptureActor CaptureActorFromJson(const nlohmann::json& value) {
  CaptureActor actor;
  // value() throws on anything but an object, so the lookups below run only on objects.
  actor.actor_id = value.value("actor_id", std::string());
  actor.character = value.value("character", std::string());
  const auto color = value.find("color");
  // Two or four entries leave the actor without a colour, but three entries with a string among
  // them make get<double>() throw.
  if (color != value.end() && color->is_array() && color->size() == 3) {
    actor.color = std::array<double, 3>{
        (*color)[0].get<double>(), (*color)[1].get<double>(), (*color)[2].get<double>()};
  }
  const auto posture = value.find("posture_correction");
  if (posture != value.end()) ReadJsonMember(*posture, actor.posture_correction);
  const auto hand_pose = value.find("hand_pose");
  // Starts from a default setting, not from the actor's: an object with only "left" keeps right at
  // "tracking" and transition_s at 0.2.
  if (hand_pose != value.end()) actor.hand_pose = HandPoseSettingFromJson(*hand_pose);
  return actor;
}

nlohmann::json CaptureActorToJson(const CaptureActor& actor) {
  nlohmann::json out = nlohmann::json::object();
  out["actor_id"] = actor.actor_id;
  out["character"] = actor.character;
  // Null reads back as no colour because it is not an array, so an actor without one survives a
  // round trip unchanged.
  out["color"] =
      actor.color ? nlohmann::json::array({(*actor.color)[0], (*actor.color)[1], (*actor.color)[2]})
                  : nlohmann::json(nullptr);
  out["posture_correction"] = actor.posture_correction;
  out["hand_pose"] = HandPoseSettingToJson(actor.hand_pose);
  return out;
}

HandPoseSetting HandPoseSettingFromJson(const nlohmann::json& value) {
  return JsonGroupFrom<HandPoseSetting>(value);
}

nlohmann::json HandPoseSettingToJson(const HandPoseSetting& setting) { return JsonMember(setting); }

}  // namespace quorvel
