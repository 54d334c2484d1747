// The scene-wide settings of an FBX file: axis system, length unit, time mode, custom frame
// rate and the timeline's span.
#pragma once

#include "platform/fbx/AxisSystem.h"
#include "platform/fbx/SystemUnit.h"
#include "platform/fbx/Time.h"

#include <cstdint>

namespace quorvel::fbx {

class GlobalSettings {
 public:
  const AxisSystem& GetAxisSystem() const { return axis_system_; }
  void SetAxisSystem(const AxisSystem& axes) { axis_system_ = axes; }
  // The axis system the file declared, kept when the scene is converted.
  const AxisSystem& GetOriginalAxisSystem() const { return original_axis_system_; }
  void SetOriginalAxisSystem(const AxisSystem& axes) { original_axis_system_ = axes; }

  const SystemUnit& GetSystemUnit() const { return system_unit_; }
  void SetSystemUnit(const SystemUnit& unit) { system_unit_ = unit; }
  const SystemUnit& GetOriginalSystemUnit() const { return original_system_unit_; }
  void SetOriginalSystemUnit(const SystemUnit& unit) { original_system_unit_ = unit; }

  // A time mode number as in the file (see TimeMode); any number may be stored.
  std::uint32_t GetTimeMode() const { return time_mode_; }
  void SetTimeMode(std::uint32_t mode) { time_mode_ = mode; }
  // Frames per second of the custom time mode; -1 when the file gives none.
  double GetCustomFrameRate() const { return custom_frame_rate_; }
  void SetCustomFrameRate(double fps) { custom_frame_rate_ = fps; }
  TimeSpan GetTimelineDefaultTimeSpan() const { return timeline_span_; }
  void SetTimelineDefaultTimeSpan(TimeSpan span) { timeline_span_ = span; }

 private:
  AxisSystem axis_system_ = AxisSystem::MayaYUp();
  AxisSystem original_axis_system_ = AxisSystem::MayaYUp();
  SystemUnit system_unit_ = SystemUnit::Centimetre();
  SystemUnit original_system_unit_ = SystemUnit::Centimetre();
  std::uint32_t time_mode_ = 0;
  double custom_frame_rate_ = -1;
  TimeSpan timeline_span_;
};

}  // namespace quorvel::fbx
