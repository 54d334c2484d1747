// The member-wise JSON rule of the configuration documents, written once for every type. A
// group type lists its members with VisitJsonFields; reading then starts from the group's
// default value, takes each key that is present, keeps the default for each absent key and
// ignores unknown keys; writing puts every member under its key. Errors are the JSON library's
// own, so a message names the JSON type it found ("type must be number, but is string").
//
// A group declares, in namespace quorvel and before its first use:
//   template <typename Self, typename Visit>
//     requires JsonGroupOf<Self, MyGroup>
//   void VisitJsonFields(Self& group, Visit&& visit) { visit("key", group.key); ... }
// An enumeration specialises JsonEnumNames with its strings; its first entry is what unknown
// values read as. A type with a rule of its own overloads ReadJsonMember and JsonMember.
//
// Thread safety: no state.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel {

// Throws the JSON library's type error with its id and message (the library adds its prefix).
[[noreturn]] void ThrowJsonTypeError(int id, const std::string& message, const nlohmann::json& at);

// Throws "cannot use value() with <type>" unless `value` is an object: what a value look-up
// on anything else throws.
void RequireJsonObjectForValue(const nlohmann::json& value);

// Throw "type must be array, but is <type>" / "type must be object, but is <type>".
void RequireJsonArray(const nlohmann::json& value);
void RequireJsonObject(const nlohmann::json& value);

// Strings of an enumeration, in table order; specialised per enumeration as
//   static constexpr std::array<std::pair<E, const char*>, N> kNames.
template <typename E>
struct JsonEnumNames;

template <typename E>
concept JsonEnum = std::is_enum_v<E> && requires {
  JsonEnumNames<E>::kNames;
};

template <typename Self, typename Group>
concept JsonGroupOf = std::same_as<std::remove_const_t<Self>, Group>;

struct JsonFieldProbe {
  template <typename T>
  void operator()(const char*, T&) const {}
};

template <typename G>
concept JsonGroup = requires(G& group) {
  VisitJsonFields(group, JsonFieldProbe{});
};

template <typename T>
concept JsonArithmetic = std::is_arithmetic_v<T> && !std::same_as<T, bool>;

// A JSON number or boolean (false 0, true 1) as T; a fraction read into an integer is cut
// toward zero. Anything else: "type must be number, but is <type>". A value that T cannot hold
// (a negative count, say) is the library's out-of-range error "number out of range: <value>".
template <JsonArithmetic T>
T JsonNumber(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  const auto out_of_range = [&value]() {
    return nlohmann::json::out_of_range::create(
        406, "number out of range: " + value.dump(), &value);
  };
  const auto from_integer = [&](auto number) -> T {
    if constexpr (std::is_integral_v<T>) {
      if (!std::in_range<T>(number)) throw out_of_range();
    }
    return static_cast<T>(number);
  };
  switch (value.type()) {
    case Type::boolean:
      return static_cast<T>(value.get<bool>() ? 1 : 0);
    case Type::number_integer:
      return from_integer(value.get<std::int64_t>());
    case Type::number_unsigned:
      return from_integer(value.get<std::uint64_t>());
    case Type::number_float: {
      const double number = value.get<double>();
      if constexpr (std::is_integral_v<T>) {
        const double whole = std::trunc(number);
        // The bounds are powers of two, exact as doubles; the upper one is exclusive.
        const double low = static_cast<double>(std::numeric_limits<T>::min());
        const double high = 2.0 * (static_cast<double>(std::numeric_limits<T>::max() / 2 + 1));
        if (!(whole >= low && whole < high)) throw out_of_range();
        return static_cast<T>(whole);
      } else {
        return static_cast<T>(number);
      }
    }
    default:
      ThrowJsonTypeError(
          302, std::string("type must be number, but is ") + value.type_name(), value);
  }
}

// Reading one member from its present JSON value.
inline void ReadJsonMember(const nlohmann::json& value, std::string& out) {
  out = value.get<std::string>();
}
inline void ReadJsonMember(const nlohmann::json& value, bool& out) { out = value.get<bool>(); }
template <JsonArithmetic T>
void ReadJsonMember(const nlohmann::json& value, T& out) {
  out = JsonNumber<T>(value);
}
// Never fails: any value but one of the strings reads as the first entry.
template <JsonEnum E>
void ReadJsonMember(const nlohmann::json& value, E& out) {
  const auto& names = JsonEnumNames<E>::kNames;
  out = names.front().first;
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& [entry, name] : names) {
    if (text == name) out = entry;
  }
}
template <typename T>
void ReadJsonMember(const nlohmann::json& value, std::vector<T>& out);
template <typename T>
void ReadJsonMember(const nlohmann::json& value, std::map<std::string, T>& out);
template <JsonGroup G>
void ReadJsonMember(const nlohmann::json& value, G& out);

// Applies a JSON value to `group` by the member-wise rule: null changes nothing; otherwise the
// value must be an object and each present key replaces its member.
template <JsonGroup G>
void ReadJsonFields(const nlohmann::json& value, G& group) {
  if (value.is_null()) return;
  RequireJsonObjectForValue(value);
  VisitJsonFields(group, [&value](const char* key, auto& member) {
    const auto it = value.find(key);
    if (it != value.end()) ReadJsonMember(*it, member);
  });
}

// A group read by the member-wise rule from its default-constructed value.
template <JsonGroup G>
G JsonGroupFrom(const nlohmann::json& value) {
  G group{};
  ReadJsonFields(value, group);
  return group;
}

template <typename T>
void ReadJsonMember(const nlohmann::json& value, std::vector<T>& out) {
  RequireJsonArray(value);
  out.clear();
  out.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    ReadJsonMember(element, item);
    out.push_back(std::move(item));
  }
}

template <typename T>
void ReadJsonMember(const nlohmann::json& value, std::map<std::string, T>& out) {
  RequireJsonObject(value);
  out.clear();
  for (const auto& [key, element] : value.items()) ReadJsonMember(element, out[key]);
}

template <JsonGroup G>
void ReadJsonMember(const nlohmann::json& value, G& out) {
  out = JsonGroupFrom<G>(value);
}

// Writing one member as its JSON value: floating point as JSON floating point (a float as the
// double it holds), integers as JSON integers, enumerations as their strings.
inline nlohmann::json JsonMember(const std::string& value) { return value; }
inline nlohmann::json JsonMember(bool value) { return value; }
template <JsonArithmetic T>
nlohmann::json JsonMember(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(value);
  } else {
    return value;
  }
}
// A value outside the table writes the first entry's string.
template <JsonEnum E>
nlohmann::json JsonMember(E value) {
  const auto& names = JsonEnumNames<E>::kNames;
  for (const auto& [entry, name] : names) {
    if (entry == value) return name;
  }
  return names.front().second;
}
template <typename T>
nlohmann::json JsonMember(const std::vector<T>& values);
template <typename T>
nlohmann::json JsonMember(const std::map<std::string, T>& values);
template <JsonGroup G>
nlohmann::json JsonMember(const G& group);

template <typename T>
nlohmann::json JsonMember(const std::vector<T>& values) {
  nlohmann::json out = nlohmann::json::array();
  for (const T& value : values) out.push_back(JsonMember(value));
  return out;
}

template <typename T>
nlohmann::json JsonMember(const std::map<std::string, T>& values) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : values) out[key] = JsonMember(value);
  return out;
}

// Every member of the group under its key.
template <JsonGroup G>
nlohmann::json JsonMember(const G& group) {
  nlohmann::json out = nlohmann::json::object();
  VisitJsonFields(group,
                  [&out](const char* key, const auto& member) { out[key] = JsonMember(member); });
  return out;
}

}  // namespace quorvel
