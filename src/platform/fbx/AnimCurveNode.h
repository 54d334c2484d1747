// Groups the curves that animate one property of one object: for a vector property such as
// "Lcl Rotation" its channels "X", "Y" and "Z", each with a default value and possibly a curve.
#pragma once

#include "platform/fbx/AnimCurve.h"
#include "platform/fbx/Object.h"

#include <string>
#include <vector>

namespace quorvel::fbx {

class AnimLayer;

class AnimCurveNode : public Object {
 public:
  struct Channel {
    std::string name;  // "X", "Y", "Z", ...
    double default_value = 0;
    AnimCurve* curve = nullptr;
  };

  AnimCurveNode(std::int64_t id, std::string name) : Object(id, std::move(name)) {}

  int GetChannelsCount() const { return static_cast<int>(channels_.size()); }
  // Adds a channel or updates its default; returns its index.
  int AddChannel(const std::string& name, double default_value);
  // Index of a channel by name, -1 when absent.
  int FindChannel(const std::string& name) const;
  void ConnectCurve(int channel, AnimCurve* curve);
  AnimCurve* GetCurve(int channel) const;

  // The channel's curve at `time`, or its default value when it has no curve.
  double EvaluateChannel(int channel, Time time) const;

  const std::vector<AnimLayer*>& layers() const { return layers_; }
  void AddLayer(AnimLayer* layer) { layers_.push_back(layer); }

 private:
  std::vector<Channel> channels_;
  std::vector<AnimLayer*> layers_;
};

}  // namespace quorvel::fbx
