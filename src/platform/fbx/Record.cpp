/*
 * Finds and appends nested records by scanning the children in order; the pointers and references
 * returned point into the vector, so adding another child may invalidate them.
 */
#include "platform/fbx/Record.h"

namespace quorvel::fbx {

const Record* Record::Find(std::string_view name) const {
  for (const Record& child : children_) {
    if (child.name_ == name) return &child;
  }
  return nullptr;
}

std::vector<const Record*> Record::FindAll(std::string_view name) const {
  std::vector<const Record*> found;
  for (const Record& child : children_) {
    if (child.name_ == name) found.push_back(&child);
  }
  return found;
}

Record& Record::AddChild(std::string name) {
  children_.emplace_back(std::move(name));
  return children_.back();
}

}  // namespace quorvel::fbx
