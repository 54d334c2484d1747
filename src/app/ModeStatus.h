// The status-bar segments the modes draw, as functions of the snapshots they show, so that
// each can be drawn from made-up values. Every text is translated except names and stage
// names.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include "core/CameraData.h"

#include <string>
#include <vector>

namespace quorvel {

// The slow-frame limit of the pipeline and the status bar's smoothing of its times.
inline constexpr float kSlowPipelineFrame_ms = 33.0f;

// "Cameras <calibrated>/<all> calibrated": a camera counts when its lens is calibrated and it
// has its position (ui/capture/CameraCalibrationState.h).
void CameraCountStatus(const std::vector<CameraData>& cameras);

// "Actor A, B" with the names that are not empty, in order, shortened to `width` pixels (but
// never below a few font sizes, so that "Actor" and the first name's start stay) with the whole
// text as its tooltip; "No actor" in the disabled colour when there is none.
void ActorNamesStatus(const std::vector<std::string>& names, float width);

// The tooltip of the "Actor size" warning: the actor and the difference of its measured
// profile from the session's, as a signed whole percentage (1.07 reads +7, 0.95 reads -5).
std::string ActorSizeTooltip(const std::string& actor_name, double factor);
void ActorSizeWarning(const std::string& actor_name, double factor);

// "<name> | <time> / <end> s" with two decimals; "No composition open" in the disabled colour
// when `document_name` is null.
void CompositionDocumentStatus(const std::string* document_name, double time_s, double end_s);

}  // namespace quorvel
