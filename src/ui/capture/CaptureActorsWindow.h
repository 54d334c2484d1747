// The Actors window of the capture workspace: who is captured live and how each person drives
// a character. Its rows are the project's capture actors, each with its colour, measured actor,
// character and live state (whether a model can be built; during mocap whether the person is
// being looked for, calibrating, captured or lost), and a settings window per row that changes
// the actor, character, colour, posture correction and hand poses. During mocap only the colour
// and the hand poses stay editable.
//
// The window owns no project data: it reads the project controller's snapshots and the capture
// controller's state each frame, and every change is a capture-actor command posted to the
// project controller, carrying the whole actor with one field changed.
//
// Thread safety: GUI thread only; snapshots are loaded once per frame and only read.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "core/ActorProfile.h"
#include "core/AppConfig.h"
#include "project/ProjectCharacters.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class MocapController;
class ProjectController;
struct FrameContext;

// A named pair of hand poses.
struct HandPosePreset {
  const char* key;
  const char* label;  // English; translated when drawn
  const char* left;
  const char* right;
};

// A pose of one hand.
struct HandPose {
  const char* key;
  const char* label;
};

// The presets in menu order, and the poses of one hand in menu order.
const std::vector<HandPosePreset>& HandPosePresets();
const std::vector<HandPose>& PerHandPoses();

// The translated label of a preset key; the key itself when it names no preset.
std::string HandPosePresetLabel(const std::string& key);
// The translated hint of a calibration status code 1 to 4; null for any other code.
const char* CalibrationHint(std::int32_t code);

class CaptureActorsWindow : public UiWindow {
 public:
  // `project` and `mocap` outlive the window; `measure_new_actor` (may be empty) runs on
  // "Measure a new actor...".
  CaptureActorsWindow(ProjectController* project,
                      MocapController* mocap,
                      std::function<void()> measure_new_actor);
  ~CaptureActorsWindow() override;

  bool IsClosable() const override { return true; }

  // The row whose settings window is open, if one is.
  bool SettingsOpen() const { return settings_open_; }
  std::size_t SettingsIndex() const { return settings_index_; }

 protected:
  void OnRender(const UiFrame& frame) override;
  // The settings window shows a row of the other project's capture actors: it closes.
  void OnProjectChanged() override { settings_open_ = false; }
  int WindowFlags() const override { return 0; }
  bool HasPadding() const override { return true; }

 private:
  // `narrow`: only as wide as its label, leaving the rest of its line to the capture's error.
  void RenderAddActorCombo(bool in_mocap, bool narrow);
  void RenderRow(std::size_t index,
                 const CaptureActor& actor,
                 const FrameContext* frame,
                 bool in_mocap);
  void RenderLiveState(std::size_t index, const FrameContext* frame, bool in_mocap);
  void RenderSettings(std::size_t index, const CaptureActor& actor, bool in_mocap);
  void RenderActorCombo(std::size_t index, const CaptureActor& actor, bool in_mocap);
  void RenderCharacterCombo(std::size_t index, const CaptureActor& actor, bool in_mocap);
  void RenderColorPicker(std::size_t index, const CaptureActor& actor);
  void RenderHandPose(std::size_t index, const CaptureActor& actor);
  void SetCaptureActorHandPose(std::size_t index,
                               const CaptureActor& actor,
                               const std::string& left,
                               const std::string& right);
  void PostEdit(std::size_t index, const CaptureActor& edited);
  // The "Measure a new actor..." entry at the end of an actor list.
  void MeasureNewActorItem();
  // This frame's capture actors, one per row; empty without settings.
  const std::vector<CaptureActor>& CaptureRows() const;
  // Whether a row other than `except` captures the profile `profile_id`; kNoRow: any row.
  bool CapturedByOtherRow(const std::string& profile_id, std::size_t except) const;
  static constexpr std::size_t kNoRow = SIZE_MAX;
  // The name of the profile `actor_id`; empty when there is none.
  std::string ProfileName(const std::string& actor_id) const;
  const CharacterEntry* FindCharacter(const std::string& id) const;

  ProjectController* project_;
  MocapController* mocap_;
  std::function<void()> measure_new_actor_;
  std::size_t settings_index_ = 0;
  bool settings_open_ = false;
  std::map<std::string, bool> per_hand_;

  // This frame's snapshots, held while it draws.
  std::shared_ptr<const AppConfig> config_;
  std::shared_ptr<const std::vector<std::shared_ptr<const ActorProfile>>> profiles_;
  std::shared_ptr<const ProjectCharacters> characters_;
};

}  // namespace quorvel
