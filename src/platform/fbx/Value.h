// One value of an FBX record: a number, a string, raw bytes or an array of numbers. The binary
// format tags every value with a type letter; the ASCII format only tells integers, reals and
// strings apart, so readers ask for what they need ("a number", "a list of doubles") and the
// value converts where the conversion loses nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::fbx {

class Value {
 public:
  // The binary format's type letters.
  enum class Type : char {
    kBool = 'C',
    kInt16 = 'Y',
    kInt32 = 'I',
    kInt64 = 'L',
    kFloat = 'F',
    kDouble = 'D',
    kString = 'S',
    kRaw = 'R',
    kBoolArray = 'b',
    kByteArray = 'c',
    kInt32Array = 'i',
    kInt64Array = 'l',
    kFloatArray = 'f',
    kDoubleArray = 'd',
  };

  Value() = default;
  static Value Bool(bool v);
  static Value Int16(std::int16_t v);
  static Value Int32(std::int32_t v);
  static Value Int64(std::int64_t v);
  static Value Float(float v);
  static Value Double(double v);
  static Value String(std::string v);
  static Value Raw(std::string bytes);
  static Value BoolArray(std::vector<std::uint8_t> v);
  static Value ByteArray(std::vector<std::uint8_t> v);
  static Value Int32Array(std::vector<std::int32_t> v);
  static Value Int64Array(std::vector<std::int64_t> v);
  static Value FloatArray(std::vector<float> v);
  static Value DoubleArray(std::vector<double> v);

  Type type() const { return type_; }
  bool IsNumber() const;
  bool IsString() const { return type_ == Type::kString; }
  bool IsArray() const;

  // The number as a double (any scalar number type); nullopt for strings, raw data and arrays.
  std::optional<double> AsDouble() const;
  // The number as an integer: integer types as they are, reals only when they hold a whole
  // number that fits; nullopt otherwise.
  std::optional<std::int64_t> AsInt64() const;
  // The text of a string (or the bytes of raw data); nullopt for numbers and arrays.
  const std::string* AsString() const;

  // Number of elements of an array; 0 for scalars.
  std::size_t ArraySize() const;
  // Copies of an array's elements. ToDoubles accepts every array type; the integer forms
  // accept integer arrays and real arrays whose elements are whole numbers in range. nullopt
  // when the value is no array or an element does not convert.
  std::optional<std::vector<double>> ToDoubles() const;
  std::optional<std::vector<std::int32_t>> ToInt32s() const;
  std::optional<std::vector<std::int64_t>> ToInt64s() const;
  std::optional<std::vector<float>> ToFloats() const;

  // Direct access for the writer and for tests; the variant holds the alternative that
  // matches type().
  using Storage = std::variant<std::int64_t,
                               double,
                               std::string,
                               std::vector<std::uint8_t>,
                               std::vector<std::int32_t>,
                               std::vector<std::int64_t>,
                               std::vector<float>,
                               std::vector<double>>;
  const Storage& storage() const { return data_; }

 private:
  // Builds the variant straight from its alternative (no temporary variant).
  template <typename T>
  Value(Type type, T&& data) : type_(type), data_(std::forward<T>(data)) {}

  Type type_ = Type::kInt64;
  Storage data_ = std::int64_t{0};
};

}  // namespace quorvel::fbx
