/*
 * Keeps named channels, each with a default value and an optional curve, and evaluates a channel
 * through its curve when one is connected. Channels are addressed by the index that AddChannel or
 * FindChannel returns.
 */
#include "platform/fbx/AnimCurveNode.h"

namespace quorvel::fbx {

int AnimCurveNode::AddChannel(const std::string& name, double default_value) {
  const int existing = FindChannel(name);
  if (existing >= 0) {
    // Adding a known name again updates only the default; a connected curve stays.
    channels_[static_cast<std::size_t>(existing)].default_value = default_value;
    return existing;
  }
  channels_.push_back(Channel{name, default_value, nullptr});
  return GetChannelsCount() - 1;
}

int AnimCurveNode::FindChannel(const std::string& name) const {
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (channels_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

void AnimCurveNode::ConnectCurve(int channel, AnimCurve* curve) {
  // An index out of range is ignored, so FindChannel's -1 may be passed on.
  if (channel >= 0 && channel < GetChannelsCount()) {
    channels_[static_cast<std::size_t>(channel)].curve = curve;
  }
}

AnimCurve* AnimCurveNode::GetCurve(int channel) const {
  if (channel < 0 || channel >= GetChannelsCount()) return nullptr;
  return channels_[static_cast<std::size_t>(channel)].curve;
}

double AnimCurveNode::EvaluateChannel(int channel, Time time) const {
  if (channel < 0 || channel >= GetChannelsCount()) return 0;
  const Channel& c = channels_[static_cast<std::size_t>(channel)];
  // A connected curve without keys gives the curve's own default, not the channel's.
  return c.curve != nullptr ? c.curve->Evaluate(time) : c.default_value;
}

}  // namespace quorvel::fbx
