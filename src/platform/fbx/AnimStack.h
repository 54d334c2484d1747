// An animation stack (a take): its layers, bottom first, and its local time span.
#pragma once

#include "platform/fbx/AnimLayer.h"
#include "platform/fbx/Object.h"
#include "platform/fbx/Time.h"

#include <vector>

namespace quorvel::fbx {

// Layers are held by plain pointer and never deleted here, so a layer must stay alive for as long
// as the stack is used to reach it.
class AnimStack : public Object {
 public:
  AnimStack(std::int64_t id, std::string name) : Object(id, std::move(name)) {}

  int GetMemberCount() const { return static_cast<int>(layers_.size()); }
  // An index below 0 or at GetMemberCount() or beyond gives nullptr: with two layers, 0 and 1 are
  // valid, -1 and 2 are not.
  AnimLayer* GetMember(int index) const {
    return index >= 0 && index < GetMemberCount() ? layers_[static_cast<std::size_t>(index)]
                                                  : nullptr;
  }
  void AddMember(AnimLayer* layer) { layers_.push_back(layer); }

  TimeSpan GetLocalTimeSpan() const { return local_span_; }
  void SetLocalTimeSpan(TimeSpan span) { local_span_ = span; }
  TimeSpan GetReferenceTimeSpan() const { return reference_span_; }
  void SetReferenceTimeSpan(TimeSpan span) { reference_span_ = span; }

 private:
  // Kept in the order of the AddMember calls.
  std::vector<AnimLayer*> layers_;
  TimeSpan local_span_;
  TimeSpan reference_span_;
};

}  // namespace quorvel::fbx
