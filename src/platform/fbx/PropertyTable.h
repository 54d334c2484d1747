// The named properties of one FBX object ("Properties70" in a file): each property has a name,
// a type name, a label, flags and its values. A table may fall back on a template table (the
// file's Definitions), which gives the defaults of properties the object does not list.
#pragma once

#include "platform/fbx/Value.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::fbx {

struct Property {
  std::string name;
  std::string type;   // "Lcl Translation", "double", "enum", "KString", ...
  std::string label;  // "Vector", "Number", ...
  std::string flags;  // "A" animatable, "U" user-defined, ...
  std::vector<Value> values;
};

class PropertyTable {
 public:
  // The table does not own the template; the scene keeps templates alive with its objects.
  void SetTemplate(const PropertyTable* defaults) { template_ = defaults; }

  // Adds or replaces a property.
  void Set(Property property);
  // The object's own property, or else the template's; null when neither has it.
  const Property* Find(std::string_view name) const;

  // Typed reads. nullopt when the property is absent (here and in the template) or does not
  // hold what is asked (a number; three numbers; a string).
  std::optional<double> GetNumber(std::string_view name) const;
  std::optional<std::int64_t> GetInteger(std::string_view name) const;
  std::optional<Eigen::Vector3d> GetVector3(std::string_view name) const;
  std::optional<std::string> GetString(std::string_view name) const;

  const std::vector<Property>& own() const { return properties_; }

 private:
  std::vector<Property> properties_;
  const PropertyTable* template_ = nullptr;
};

}  // namespace quorvel::fbx
