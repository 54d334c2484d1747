// A layer of an animation stack: the curve nodes it holds are found through their own layer
// lists; the layer carries how it blends over the layers below it.
#pragma once

#include "platform/fbx/Object.h"

namespace quorvel::fbx {

class AnimLayer : public Object {
 public:
  // Numbered as FBX files number them ("BlendMode").
  enum class BlendMode : int { kAdditive = 0, kOverride = 1, kOverridePassthrough = 2 };

  AnimLayer(std::int64_t id, std::string name) : Object(id, std::move(name)) {}

  // Weight in percent (100 is full).
  double GetWeight() const { return weight_percent_; }
  void SetWeight(double percent) { weight_percent_ = percent; }
  bool GetMute() const { return mute_; }
  void SetMute(bool mute) { mute_ = mute; }
  BlendMode GetBlendMode() const { return blend_mode_; }
  void SetBlendMode(BlendMode mode) { blend_mode_ = mode; }

 private:
  double weight_percent_ = 100;
  bool mute_ = false;
  BlendMode blend_mode_ = BlendMode::kAdditive;
};

}  // namespace quorvel::fbx
