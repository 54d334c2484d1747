// The fields of a record that the program writes while a test waits on it (take.json, an
// actor's or a composition's file). Such a record holds a field as null, or not at all, until
// the program fills it (a take's rating is null until one is given): a read for what the test
// waits for takes either as "not yet" instead of failing on it.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace quorvel::testing {

// The text of `key` in `record`: empty while `record` is no object or the key is absent or null.
// Any other type is the record's fault and throws, naming the key.
inline std::string TextOf(const nlohmann::json& record, const std::string& key) {
  if (!record.is_object()) return std::string();
  const auto found = record.find(key);
  if (found == record.end() || found->is_null()) return std::string();
  if (!found->is_string()) {
    throw std::runtime_error("the record's \"" + key + "\" is no text: " + found->dump());
  }
  return found->get<std::string>();
}

}  // namespace quorvel::testing
