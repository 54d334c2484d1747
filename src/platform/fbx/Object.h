// The base of every object of an FBX scene: its unique id, its name and its properties. The
// scene owns all its objects; they refer to each other by plain pointers that stay valid for
// the scene's lifetime.
#pragma once

#include "platform/fbx/PropertyTable.h"

#include <cstdint>
#include <string>

namespace quorvel::fbx {

class Object {
 public:
  Object(std::int64_t id, std::string name) : id_(id), name_(std::move(name)) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  std::int64_t GetUniqueID() const { return id_; }
  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  PropertyTable& properties() { return properties_; }
  const PropertyTable& properties() const { return properties_; }

 private:
  std::int64_t id_;
  std::string name_;
  PropertyTable properties_;
};

}  // namespace quorvel::fbx
