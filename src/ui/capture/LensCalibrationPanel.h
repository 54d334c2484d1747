// The user's side of a camera's lens calibrator: the panel in the camera's "Lens" section (the
// settings, starting and cancelling a run, the capture progress, the result with its advice,
// the per-view errors, and saving, extending or discarding the result) and the overlay over
// the camera's view (the corners the detector sees, the cells of the picture the board has
// reached, and the corners of the view picked in the list).
//
// The panel keeps no state of its own: it is a view of the calibrator made for each use, which
// reads and writes the calibrator's members and calls its actions.
//
//   LensCalibrationPanel(record.calibrator).RenderPanel(record.connected);
//   LensCalibrationPanel(record.calibrator).DrawCoverage(view, ImGui::GetWindowDrawList());
//
// Thread safety: GUI thread only, inside an ImGui frame, like the calibrator.
#pragma once

#include "app/toolkit/ImageView.h"
#include "pipeline/calibrate/IntrinsicCalibrator.h"

#include <imgui.h>

#include <array>

namespace quorvel {

class LensCalibrationPanel {
 public:
  // A reached cell of the coverage grid.
  static constexpr ImU32 kCoverageColour = IM_COL32(60, 220, 60, 40);
  // The corners of a detection that did not find the whole board.
  static constexpr ImU32 kNotFoundColour = IM_COL32(255, 60, 60, 255);
  // The corners and links of a found board by row of 8 corners (row = corner / 8, modulo 7).
  static constexpr std::array<ImU32, 7> kRowColours{IM_COL32(255, 60, 60, 255),
                                                    IM_COL32(255, 160, 0, 255),
                                                    IM_COL32(230, 230, 0, 255),
                                                    IM_COL32(60, 220, 60, 255),
                                                    IM_COL32(0, 200, 230, 255),
                                                    IM_COL32(80, 120, 255, 255),
                                                    IM_COL32(200, 80, 255, 255)};
  // The corners and links of the view picked in the list.
  static constexpr ImU32 kPickedColour = IM_COL32(255, 210, 0, 255);
  // Advice on a result.
  static constexpr ImVec4 kAdviceColour{1.0f, 0.8f, 0.0f, 1.0f};

  explicit LensCalibrationPanel(IntrinsicCalibrator& calibrator) : calibrator_(calibrator) {}

  // The panel for the calibrator's state. `connected`: the camera's device is present; without
  // it no run can start. The settings are raised to their minimum every frame in Idle.
  void RenderPanel(bool connected);

  // The overlay over the camera view of this camera, while a run is under way or a result is
  // shown: the reached cells, the live corners while capturing, and the corners of the view
  // pointed at in the list of a result. Nothing in Idle and Solving.
  void DrawCoverage(const ImageView& view, ImDrawList* draw_list) const;

  // The marker radius for a view: 6 image pixels on screen, 2 to 5 screen pixels.
  static float MarkerRadius(const ImageView& view);

 private:
  void RenderIdle(bool connected);
  void RenderCapturing();
  void RenderSolving();
  void RenderDone();
  // The per-view errors of a result, worst first, each with its drop button; points
  // hovered_view at the row under the mouse.
  void RenderViews();

  IntrinsicCalibrator& calibrator_;
};

// The calibrator's translator for the UI's language: the cameras window hands it to every
// record's calibrator, whose status texts are then shown as they stand.
IntrinsicCalibrator::Translator InterfaceTranslator();

}  // namespace quorvel
