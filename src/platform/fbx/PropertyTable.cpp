/*
 * Keeps an object's properties in one flat list, searched front to back by exact name, so names
 * stay unique and the order of first insertion is kept. The typed reads go through Find: an own
 * property hides the template's one completely, even when it holds no usable value. They look at
 * the leading values only and turn a missing or wrongly typed one into nullopt.
 */
#include "platform/fbx/PropertyTable.h"

namespace quorvel::fbx {

void PropertyTable::Set(Property property) {
  for (Property& existing : properties_) {
    if (existing.name == property.name) {
      existing = std::move(property);
      return;
    }
  }
  properties_.push_back(std::move(property));
}

const Property* PropertyTable::Find(std::string_view name) const {
  for (const Property& p : properties_) {
    if (p.name == name) return &p;
  }
  // The template's own template is searched in turn, so a chain of templates must end in a table
  // without one.
  return template_ != nullptr ? template_->Find(name) : nullptr;
}

std::optional<double> PropertyTable::GetNumber(std::string_view name) const {
  const Property* p = Find(name);
  if (p == nullptr || p->values.empty()) return std::nullopt;
  return p->values[0].AsDouble();
}

std::optional<std::int64_t> PropertyTable::GetInteger(std::string_view name) const {
  const Property* p = Find(name);
  if (p == nullptr || p->values.empty()) return std::nullopt;
  return p->values[0].AsInt64();
}

std::optional<Eigen::Vector3d> PropertyTable::GetVector3(std::string_view name) const {
  const Property* p = Find(name);
  if (p == nullptr || p->values.size() < 3) return std::nullopt;
  Eigen::Vector3d v;
  for (int i = 0; i < 3; ++i) {
    const auto component = p->values[static_cast<std::size_t>(i)].AsDouble();
    if (!component) return std::nullopt;
    v[i] = *component;
  }
  return v;
}

std::optional<std::string> PropertyTable::GetString(std::string_view name) const {
  const Property* p = Find(name);
  if (p == nullptr || p->values.empty()) return std::nullopt;
  const std::string* s = p->values[0].AsString();
  if (s == nullptr) return std::nullopt;
  return *s;
}

}  // namespace quorvel::fbx
