/*
 * Raises the JSON library's own type errors for values of the wrong kind; the three checks return
 * silently when the kind is right.
 */
#include "core/JsonFields.h"

namespace quorvel {

void ThrowJsonTypeError(int id, const std::string& message, const nlohmann::json& at) {
  throw nlohmann::json::type_error::create(id, message, &at);
}

void RequireJsonObjectForValue(const nlohmann::json& value) {
  // Null is refused here too, so ReadJsonFields returns on null before it calls this.
  if (!value.is_object()) {
    ThrowJsonTypeError(306, std::string("cannot use value() with ") + value.type_name(), value);
  }
}

void RequireJsonArray(const nlohmann::json& value) {
  if (!value.is_array()) {
    ThrowJsonTypeError(302, std::string("type must be array, but is ") + value.type_name(), value);
  }
}

void RequireJsonObject(const nlohmann::json& value) {
  if (!value.is_object()) {
    ThrowJsonTypeError(302, std::string("type must be object, but is ") + value.type_name(), value);
  }
}

}  // namespace quorvel
