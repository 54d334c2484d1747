#include "app/ModeStatus.h"

#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "ui/capture/CameraCalibrationState.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvel {
namespace {

// However little room the rest of the bar leaves them, the actors' names keep at least this
// many font sizes: "Actor" and the start of the first name, never a bare ellipsis. The status
// bar then gives the message of a failed open that much less.
constexpr float kLeastActorRoom_em = 6.0f;

}  // namespace

void CameraCountStatus(const std::vector<CameraData>& cameras) {
  int calibrated = 0;
  for (const CameraData& camera : cameras)
    calibrated += LensCalibrated(camera) && HasPosition(camera) ? 1 : 0;
  ImGui::Text(Translate("Cameras %d/%zu calibrated"), calibrated, cameras.size());
}

void ActorNamesStatus(const std::vector<std::string>& names, float width) {
  std::string joined;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  if (!joined.empty()) {
    ElidedText(Printf(Translate("Actor %s"), joined.c_str()),
               std::max(width, kLeastActorRoom_em * ImGui::GetFontSize()));
  } else {
    ImGui::TextDisabled("%s", Translate("No actor"));
  }
}

std::string ActorSizeTooltip(const std::string& actor_name, double factor) {
  const long percent = std::lround((factor - 1.0) * 100.0);
  return FormatTranslated(
      "{}'s measurements differ from this session's by {:+}%, so this capture uses the "
      "session's own. Check the camera calibration, or measure the actor again.",
      actor_name,
      percent);
}

void ActorSizeWarning(const std::string& actor_name, double factor) {
  const std::string tooltip = ActorSizeTooltip(actor_name, factor);
  StatusWarning(Translate("Actor size"), tooltip.c_str());
}

void CompositionDocumentStatus(const std::string* document_name, double time_s, double end_s) {
  if (document_name == nullptr) {
    ImGui::TextDisabled("%s", Translate("No composition open"));
    return;
  }
  ImGui::Text("%s", document_name->c_str());
  StatusSeparator();
  ImGui::Text(Translate("%.2f / %.2f s"), time_s, end_s);
}

}  // namespace quorvel
