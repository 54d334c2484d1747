/*
 * Stores an FBX value as a type letter plus one variant alternative, and converts it on request.
 * The factories set both together and widen scalars: bools and integers to 64 bits, floats to
 * double. The queries here then test the alternative held, not the letter, so letters that share
 * an alternative behave alike. Array reads go through ConvertArray, which runs a converter on each
 * element and gives up as a whole at the first refusal; integer targets use WholeNumber or Narrow
 * as that converter.
 */
#include "platform/fbx/Value.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace quorvel::fbx {
namespace {

// A real that holds a whole number within the target type's range.
template <typename Int>
std::optional<Int> WholeNumber(double v) {
  if (!std::isfinite(v) || v != std::floor(v)) return std::nullopt;
  // The bounds are exact powers of two, so the comparisons are exact.
  if (v < static_cast<double>(std::numeric_limits<Int>::min()) ||
      v >= -static_cast<double>(std::numeric_limits<Int>::min())) {
    // For a 32-bit target, -2147483648.0 passes and 2147483648.0 is refused. The upper bound is
    // the negated minimum because the 64-bit maximum has no exact double.
    return std::nullopt;
  }
  // The checks above must come first: casting a real outside the target's range is undefined
  // behaviour.
  return static_cast<Int>(v);
}

template <typename Int>
std::optional<Int> Narrow(std::int64_t v) {
  // Compared in 64 bits, before the cast could change the value: 3000000000 gives nullopt for a
  // 32-bit target. A 64-bit target accepts every value.
  if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) {
    return std::nullopt;
  }
  return static_cast<Int>(v);
}

// Converts every element of whichever array the storage holds; nullopt for scalars or when
// one element does not convert.
template <typename Out, typename Convert>
std::optional<std::vector<Out>> ConvertArray(const Value::Storage& data, Convert convert) {
  return std::visit(
      [&](const auto& held) -> std::optional<std::vector<Out>> {
        using Held = std::decay_t<decltype(held)>;
        // Strings are excluded by name: they too have a size and elements, so text and raw bytes
        // would otherwise be converted character by character.
        if constexpr (std::is_same_v<Held, std::int64_t> || std::is_same_v<Held, double> ||
                      std::is_same_v<Held, std::string>) {
          return std::nullopt;
        } else {
          std::vector<Out> out;
          out.reserve(held.size());
          for (const auto element : held) {
            const std::optional<Out> converted = convert(element);
            // The elements converted so far are dropped, so a caller never gets a shortened list.
            // An empty array does not come here and yields an empty vector, not nullopt.
            if (!converted) return std::nullopt;
            out.push_back(*converted);
          }
          return out;
        }
      },
      data);
}

template <typename Int>
std::optional<std::vector<Int>> ToIntegers(const Value::Storage& data) {
  return ConvertArray<Int>(data, [](auto element) -> std::optional<Int> {
    using Element = decltype(element);
    // Chosen at compile time for the array's element type. A float widens to double exactly, so
    // {1.0, 2.5} fails at 2.5; unsigned bytes keep their values 0 to 255.
    if constexpr (std::is_floating_point_v<Element>) {
      return WholeNumber<Int>(element);
    } else {
      return Narrow<Int>(static_cast<std::int64_t>(element));
    }
  });
}

}  // namespace

Value Value::Bool(bool v) { return Value(Type::kBool, std::int64_t{v ? 1 : 0}); }
Value Value::Int16(std::int16_t v) { return Value(Type::kInt16, std::int64_t{v}); }
Value Value::Int32(std::int32_t v) { return Value(Type::kInt32, std::int64_t{v}); }
Value Value::Int64(std::int64_t v) { return Value(Type::kInt64, v); }
Value Value::Float(float v) { return Value(Type::kFloat, double{v}); }
Value Value::Double(double v) { return Value(Type::kDouble, v); }
Value Value::String(std::string v) { return Value(Type::kString, std::move(v)); }
Value Value::Raw(std::string bytes) { return Value(Type::kRaw, std::move(bytes)); }
// Shares its alternative with ByteArray; only the type letter tells the two apart.
Value Value::BoolArray(std::vector<std::uint8_t> v) {
  return Value(Type::kBoolArray, std::move(v));
}
Value Value::ByteArray(std::vector<std::uint8_t> v) {
  return Value(Type::kByteArray, std::move(v));
}
Value Value::Int32Array(std::vector<std::int32_t> v) {
  return Value(Type::kInt32Array, std::move(v));
}
Value Value::Int64Array(std::vector<std::int64_t> v) {
  return Value(Type::kInt64Array, std::move(v));
}
Value Value::FloatArray(std::vector<float> v) { return Value(Type::kFloatArray, std::move(v)); }
Value Value::DoubleArray(std::vector<double> v) { return Value(Type::kDoubleArray, std::move(v)); }

bool Value::IsNumber() const {
  return std::holds_alternative<std::int64_t>(data_) || std::holds_alternative<double>(data_);
}

// Raw data is held as a string, so it counts as neither a number nor an array.
bool Value::IsArray() const { return !IsNumber() && !std::holds_alternative<std::string>(data_); }

std::optional<double> Value::AsDouble() const {
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&data_)) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> Value::AsInt64() const {
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (const auto* d = std::get_if<double>(&data_)) return WholeNumber<std::int64_t>(*d);
  return std::nullopt;
}

// The pointer refers into this value, so it is valid only while the value lives and is not
// assigned to.
const std::string* Value::AsString() const { return std::get_if<std::string>(&data_); }

std::size_t Value::ArraySize() const {
  return std::visit(
      [](const auto& held) -> std::size_t {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::int64_t> || std::is_same_v<Held, double> ||
                      std::is_same_v<Held, std::string>) {
          return 0;
        } else {
          return held.size();
        }
      },
      data_);
}

std::optional<std::vector<double>> Value::ToDoubles() const {
  return ConvertArray<double>(
      data_, [](auto element) -> std::optional<double> { return static_cast<double>(element); });
}

std::optional<std::vector<float>> Value::ToFloats() const {
  return ConvertArray<float>(
      data_, [](auto element) -> std::optional<float> { return static_cast<float>(element); });
}

std::optional<std::vector<std::int32_t>> Value::ToInt32s() const {
  return ToIntegers<std::int32_t>(data_);
}

std::optional<std::vector<std::int64_t>> Value::ToInt64s() const {
  return ToIntegers<std::int64_t>(data_);
}

}  // namespace quorvel::fbx
