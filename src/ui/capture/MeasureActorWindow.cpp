/*
 * Takes an actor from the first standing frames to a named profile, drawing one panel per frame.
 * OnRender chooses that panel from stopping_, the controller's state and measured_; TakeResult
 * moves a finished profile into measured_, the review form edits it there, and the action row
 * saves or drops it. Apply, Cancel, Stop and a project change all end in AskToStop, which only
 * sets the stop going; OnRender finishes it in a later frame. Until then nothing else of the
 * window is drawn, so no new start can overlap the old thread.
 */
#include "ui/capture/MeasureActorWindow.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/ThemePalette.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "capture/ActorProfileController.h"
#include "core/Log.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

namespace quorvel {
namespace {

constexpr const char* kMeasureTooltip =
    "Stand upright with both feet on the floor. No pose to hold: every segment is the median "
    "over the standing frames.";
constexpr const char* kHeightHelp =
    "The head keypoint does not sit on the crown - it read 5 cm high on the takes measured so "
    "far. Type what a tape measure says; only the head segment moves.";
// Takes the icon, the bone name and the percentage in this order, so a translation has to keep the
// order and types of the placeholders.
constexpr const char* kSymmetryPattern =
    "%s  Left and right %s differ by %.0f%% - retry, standing so both cameras see all of you.";

// LargestSymmetryGap puts "left_" or "right_" in front of these names. An entry has to match the
// rest of the key in bone_lengths_m exactly, or its pair is skipped without notice.
constexpr const char* kPairedBones[] = {"thigh", "shank", "upper_arm", "fore_arm", "clavicle"};

std::int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Copies `text` into the fixed field, cut at a character boundary so that the field never ends
// inside a UTF-8 sequence.
template <std::size_t N>
void CopyName(const char* text, char (&field)[N]) {
  std::size_t length = std::strlen(text);
  if (length > N - 1) {
    // text[length] is the first byte left out. While it is a continuation byte, the cut lies
    // inside a character and moves back. In the 64-byte name field a 3-byte character starting at
    // byte 62 is dropped whole: length goes from 63 to 62, where the lead byte ends the loop.
    length = N - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace

std::optional<SymmetryGap> LargestSymmetryGap(const std::map<std::string, float>& bone_lengths_m) {
  std::optional<SymmetryGap> largest;
  for (const char* bone : kPairedBones) {
    const auto left = bone_lengths_m.find(std::string("left_") + bone);
    const auto right = bone_lengths_m.find(std::string("right_") + bone);
    if (left == bone_lengths_m.end() || right == bone_lengths_m.end()) continue;
    const double l = left->second;
    const double r = right->second;
    const double mean = (l + r) / 2.0;
    // The negated comparison also skips a NaN mean, which a plain test for mean <= 0 would let
    // through.
    if (!(mean > 0.0)) continue;
    // Lengths of 0.40 and 0.44 m have a mean of 0.42, which gives 0.04 / 0.42, about 0.095.
    const double relative = std::abs(l - r) / mean;
    if (!largest || relative > largest->relative) largest = SymmetryGap{bone, relative};
  }
  return largest;
}

// An empty clock is replaced here, so RenderActionRow calls clock_ without a test, while the other
// two callbacks are tested at each use. The controller is used unchecked and must not be null.
MeasureActorWindow::MeasureActorWindow(ActorProfileController* controller,
                                       SaveCallback on_save,
                                       BusyPredicate cameras_busy,
                                       SystemClock clock)
    : UiWindow("actor.measure", "Measure Actor", true),
      controller_(controller),
      on_save_(std::move(on_save)),
      cameras_busy_(std::move(cameras_busy)),
      clock_(clock ? std::move(clock) : SystemClock(SystemNowMs)) {}

MeasureActorWindow::~MeasureActorWindow() = default;

void MeasureActorWindow::OnRender(const UiFrame& /*frame*/) {
  if (stopping_) {
    if (!controller_->IsStopped()) {
      const Panel panel = BeginPanel(Translate("Stopping"), nullptr, true, true);
      if (panel.open) HintText("%s", Translate("Releasing the cameras..."));
      EndPanel(panel);
      return;
    }
    // The thread has left its loop: joining it does not wait.
    controller_->Stop();
    // No return here: the same frame goes on to draw the panel that fits the stopped controller.
    stopping_ = false;
  }
  // A profile in hand keeps the review on screen whatever the controller's state becomes.
  // TakeResult is called only without one, so a later result cannot overwrite edits under review.
  if (controller_->State() == ActorProfileController::kMeasuring || measured_) {
    if (!measured_) TakeResult();
    if (measured_) {
      RenderMeasured();
    } else {
      RenderMeasuring();
    }
    return;
  }
  RenderIdle();
}

void MeasureActorWindow::OnProjectChanged() {
  // Every path that sets stopping_ has already dropped or handed over the profile, so nothing is
  // left to discard.
  if (stopping_) return;
  if (!measured_ && controller_->State() != ActorProfileController::kMeasuring) return;
  measured_.reset();
  name_[0] = '\0';
  AskToStop();
}

void MeasureActorWindow::TakeResult() {
  std::optional<ActorProfile> profile = controller_->TakeProfile();
  if (!profile) return;
  // Copied before the move on the next line empties *profile. This copy is the fixed base for
  // every height typed later.
  as_measured_ = *profile;
  measured_ = std::move(profile);
  height_cm_ = measured_->height_m * 100.0f;
  CopyName(Translate("New Actor"), name_);
}

// Returns at once, so it can be called from the middle of drawing a panel; the current frame still
// finishes its panel and the next one shows the stopping panel.
void MeasureActorWindow::AskToStop() {
  controller_->RequestStop();
  stopping_ = true;
}

void MeasureActorWindow::RenderIdle() {
  const Panel panel = BeginPanel(Translate("Measure a new actor"), Translate(kMeasureTooltip));
  if (panel.open) {
    HintText("%s", Translate("Starts the cameras and measures you from a few standing frames."));
    // Asked once per frame, so that the disabled state, the tooltip and the test of the press
    // agree even if the cameras are released in between.
    const bool busy = CamerasBusy();
    ImGui::BeginDisabled(busy);
    const std::string label = IconLabel(kIconPlay, "Start measuring");
    const bool pressed = AccentButton(label.c_str(), ImVec2(-1.0f, 0.0f));
    ImGui::EndDisabled();
    if (busy) ItemTooltip(Translate("Releasing the cameras..."));
    if (pressed && !busy) {
      try {
        controller_->Start();
      } catch (const std::exception& e) {
        // A thread that cannot be made leaves the controller stopped: the panel stays.
        LogLine(kLogError) << "[MeasureActorWindow] cannot start measuring: " << e.what();
      }
    }
  }
  EndPanel(panel);
}

void MeasureActorWindow::RenderMeasuring() {
  const Panel panel = BeginPanel(Translate("Measuring"), Translate(kMeasureTooltip));
  if (panel.open) {
    // A measuring that cannot run (no model, no camera) would otherwise wait for ever: its
    // controller's error is shown instead.
    const std::shared_ptr<const std::string> error = controller_->LastError();
    if (error) {
      ErrorLine(error->c_str());
    } else {
      HintText("%s", Translate("Stand where both cameras see all of you to measure your actor."));
      ImGui::TextDisabled("%s", Translate("Waiting for standing frames..."));
    }
    // Offered beside an error as well as while waiting, since the controller still has to be
    // stopped after a failure.
    if (ImGui::Button(Translate("Stop"), ImVec2(-1.0f, 0.0f))) AskToStop();
    ItemTooltip(Translate("Stop measuring and free the cameras."));
  }
  EndPanel(panel);
}

void MeasureActorWindow::RenderMeasured() {
  const Panel panel = BeginPanel(Translate("Measured"), nullptr, true, true);
  if (panel.open) RenderReviewForm();
  EndPanel(panel);
  // Comes after the form because it may reset measured_, which the form dereferences.
  RenderActionRow();
}

void MeasureActorWindow::RenderReviewForm() {
  if (BeginPropertyTable("##actor")) {
    PropertyLabel(Translate("Name"));
    ImGui::InputText("##name", name_, sizeof(name_));

    PropertyLabel(Translate("Your height (cm)"), Translate(kHeightHelp));
    if (ImGui::InputFloat("##height", &height_cm_, 0.5f, 0.0f, "%.1f")) {
      // Each key counts as an edit: typing 180 gives 1, then 18, both raised to 50, and then 180.
      height_cm_ = std::clamp(height_cm_, kMinHeight_cm, kMaxHeight_cm);
      // The field changes with every key typed, and SetHeight moves the head by the difference
      // from the measured height each time it is called: applied to the profile as measured,
      // each height replaces the last instead of adding to it. A refused height keeps the last
      // accepted one; the field shows what was typed either way.
      ActorProfile adjusted = as_measured_;
      const float height_m = height_cm_ / 100.0f;
      adjusted.SetHeight(height_m);
      // Exact equality is the test of acceptance: it relies on SetHeight storing the given value
      // unchanged, as a rounded one would be taken for a refusal.
      if (adjusted.height_m == height_m) *measured_ = std::move(adjusted);
    }

    PropertyLabel(Translate("Measured"),
                  Translate("Floor to head keypoint, as the cameras saw it"));
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%.2f m", measured_->measured_height_m);
    EndPropertyTable();
  }

  const std::optional<SymmetryGap> gap = LargestSymmetryGap(measured_->bone_lengths_m);
  if (gap && gap->relative > kSymmetryTolerance) {
    const std::string warning = Printf(Translate(kSymmetryPattern),
                                       kIconTriangleExclamation.utf8,
                                       gap->bone.c_str(),
                                       gap->relative * 100.0);
    ImGui::PushStyleColor(ImGuiCol_Text, ActivePalette().warning);
    ImGui::TextWrapped("%s", warning.c_str());
    ImGui::PopStyleColor();
  }

  const std::string bones_title =
      FormatTranslated("Bone lengths ({})", measured_->bone_lengths_m.size());
  const Panel bones = BeginPanel(bones_title.c_str(), nullptr, false, true);
  if (bones.open && BeginPropertyTable("##bones")) {
    for (const auto& [name, length_m] : measured_->bone_lengths_m) {
      PropertyLabel(name.c_str());
      ImGui::AlignTextToFramePadding();
      ImGui::Text("%.3f m", length_m);
    }
    EndPropertyTable();
  }
  EndPanel(bones);
}

void MeasureActorWindow::RenderActionRow() {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Three buttons and two gaps fill the row: 320 pixels with a spacing of 8 give (320 - 16) / 3,
  // about 101 each. Cancel takes the remaining width, which absorbs the rounding.
  const float width = (ImGui::GetContentRegionAvail().x - 2.0f * spacing) / 3.0f;
  const bool unnamed = name_[0] == '\0';

  ImGui::BeginDisabled(unnamed);
  const bool apply = AccentButton(Translate("Apply"), ImVec2(width, 0.0f));
  ImGui::EndDisabled();
  ItemTooltip(
      Translate(unnamed ? "Enter a name to save." : "Save the actor and choose it for capture."));

  ImGui::SameLine();
  const bool retry = ImGui::Button(Translate("Retry"), ImVec2(width, 0.0f));
  ItemTooltip(Translate("Discard captured pose and re-capture."));

  ImGui::SameLine();
  const bool cancel = ImGui::Button(Translate("Cancel"), ImVec2(-1.0f, 0.0f));
  ItemTooltip(Translate("Discard the measurement and stop."));

  if (apply && !unnamed) {
    // The move leaves measured_ engaged with an emptied profile, so the reset has to follow, or
    // OnRender would go on showing the review.
    auto profile = std::make_shared<ActorProfile>(std::move(*measured_));
    measured_.reset();
    profile->id = "actor_" + std::to_string(clock_());
    profile->name = name_;
    if (on_save_) on_save_(profile);
    AskToStop();
  } else if (retry) {
    measured_.reset();
    name_[0] = '\0';
    // Does not go through AskToStop: the thread is kept, and with measured_ empty OnRender polls
    // for the next profile, whose arrival fills the name and height again.
    controller_->PostRestart();
  } else if (cancel) {
    measured_.reset();
    AskToStop();
  }
}

}  // namespace quorvel
