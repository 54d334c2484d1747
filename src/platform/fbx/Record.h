// One record of an FBX file: a name, a list of values and nested records. Both the binary and
// the ASCII form of FBX 7 are trees of such records; the scene is built from the tree, and the
// writer of binary files will write one.
#pragma once

#include "platform/fbx/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::fbx {

class Record {
 public:
  Record() = default;
  explicit Record(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::vector<Value>& values() const { return values_; }
  const std::vector<Record>& children() const { return children_; }
  std::vector<Value>& values() { return values_; }
  std::vector<Record>& children() { return children_; }

  // The first child of that name, or null.
  const Record* Find(std::string_view name) const;
  // Every child of that name, in file order.
  std::vector<const Record*> FindAll(std::string_view name) const;

  Record& AddChild(std::string name);
  void AddValue(Value value) { values_.push_back(std::move(value)); }

 private:
  std::string name_;
  std::vector<Value> values_;
  std::vector<Record> children_;
};

// A whole file: its format version (7100 for FBX 7.1, ...) and its top-level records as the
// children of an unnamed root.
struct RecordDocument {
  int version = 0;
  bool binary = true;
  Record root;
};

}  // namespace quorvel::fbx
