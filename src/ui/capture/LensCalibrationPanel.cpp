/*
 * Draws the lens calibration's controls and its marks on the camera picture, both from the state
 * of one IntrinsicCalibrator, which does the capturing and solving. RenderPanel shows the section
 * for the current state, and the buttons call the calibrator to move it on. DrawCoverage paints
 * the board's coverage and corners over the image. The two sides meet in hovered_view: the list of
 * views sets it, and DrawCoverage rings that view's corners, so the panel has to be rendered first
 * for the mark to follow the pointer within the same frame.
 */
#include "ui/capture/LensCalibrationPanel.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"

#include <opencv2/core/types.hpp>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using State = IntrinsicCalibrator::State;

// ImGui reads a negative width as a distance from the right edge, so the smallest negative float
// fills the row; 0 would mean the default width.
constexpr float kFullWidth = -FLT_MIN;

ImVec2 Screen(const ImageView& view, const cv::Point2f& p) {
  return view.ToScreen(ImVec2(p.x, p.y));
}

// A board's corners linked in their order, each corner ringed; `colour_of` gives corner i's
// colour, which also colours the link that arrives at it.
template <typename ColourOf>
void DrawBoard(const ImageView& view,
               const std::vector<cv::Point2f>& corners,
               float radius,
               ImDrawList* draw_list,
               ColourOf colour_of) {
  constexpr float kThickness = 1.5f;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const ImVec2 at = Screen(view, corners[i]);
    const ImU32 colour = colour_of(i);
    if (i > 0) draw_list->AddLine(Screen(view, corners[i - 1]), at, colour, kThickness);
    draw_list->AddCircle(at, radius, colour, 0, kThickness);
  }
}

// The focal length fx of a solved camera matrix; 0 when there is none.
double FocalLength(const cv::Mat& k) {
  // The type is checked as well as the size because at<double> reads the raw memory as doubles,
  // which is wrong for a matrix of any other type. An empty matrix fails the size test.
  if (k.rows != 3 || k.cols != 3 || k.type() != CV_64F) return 0.0;
  return k.at<double>(0, 0);
}

// Translates the message itself, so callers pass the untranslated text. The wrap position 0 breaks
// lines at the window's right edge.
void Advice(const char* message) {
  ImGui::PushStyleColor(ImGuiCol_Text, LensCalibrationPanel::kAdviceColour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::Text("%s %s", kIconTriangleExclamation.utf8, Translate(message));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// A button of `width`, in the accent colours when `accent`.
bool ChoiceButton(const std::string& label, float width, bool accent) {
  const ImVec2 size(width, 0.0f);
  return accent ? AccentButton(label.c_str(), size) : ImGui::Button(label.c_str(), size);
}

}  // namespace

void LensCalibrationPanel::RenderPanel(bool connected) {
  // The state is read once per call, so a button that changes it inside a section does not bring
  // up the next section until the following frame.
  switch (calibrator_.state) {
    case State::Idle:
      RenderIdle(connected);
      break;
    case State::Capturing:
    case State::Recapturing:
      RenderCapturing();
      break;
    case State::Solving:
      RenderSolving();
      break;
    case State::Done:
      RenderDone();
      break;
  }
}

void LensCalibrationPanel::RenderIdle(bool connected) {
  IntrinsicCalibrator& c = calibrator_;
  if (BeginPropertyTable("##lens")) {
    PropertyLabel(Translate("Frames"),
                  Translate("How many board views to calibrate from (5 or more)"));
    ImGui::InputInt("##frames", &c.frames, 1, 100);
    PropertyLabel(Translate("Every (s)"), Translate("Seconds between automatic captures"));
    ImGui::InputInt("##interval", &c.interval_s, 1, 100);
    PropertyLabel(Translate("Max error (px)"),
                  Translate("Views that reproject worse than this are dropped and retaken"));
    ImGui::InputFloat("##threshold", &c.max_error_px, 0.1f, 0.0f, "%.2f");
    EndPropertyTable();
  }
  // Whether the table was drawn or not: a run never starts from settings below their minimum.
  c.ClampSettings();

  // Asked after the clamping, so the answer and the run it allows rest on the settings as they
  // will be used.
  const bool can_start = c.CanStartCapture(connected);
  ImGui::BeginDisabled(!can_start);
  const bool start =
      AccentButton(IconLabel(kIconPlay, "Start capture").c_str(), ImVec2(kFullWidth, 0.0f));
  ImGui::EndDisabled();
  // The missing camera is named first; the message about a running solve is left for a connected
  // camera that still cannot start. Both tooltips belong to the button just drawn, so no other
  // item may come in between.
  if (!connected) {
    ItemTooltip(Translate("The camera is not connected"));
  } else if (!can_start) {
    ItemTooltip(Translate("The last capture is still being solved"));
  }
  if (start && can_start) c.StartCapture();
}

void LensCalibrationPanel::RenderCapturing() {
  IntrinsicCalibrator& c = calibrator_;
  HintText("%s",
           Translate("Move the board around the view: near and far, tilted, in the corners. "
                     "Green is where it has been; the floor is usually at the bottom of the "
                     "picture."));
  // Recapturing shares this section with the first capture and differs in this line, which tells
  // why the count has gone back.
  if (c.state == State::Recapturing) {
    ImGui::TextColored(
        ActivePalette().warning,
        "%s",
        Printf(Translate("High-error frames removed. Capturing %d more..."), c.removed_views)
            .c_str());
  }
  const int views = static_cast<int>(c.image_points.size());
  // A target of 0 would divide by zero, so it shows an empty bar. With 6 views of 15 the bar
  // stands at 0.4.
  const float fraction =
      c.target_views > 0 ? static_cast<float>(views) / static_cast<float>(c.target_views) : 0.0f;
  ImGui::ProgressBar(fraction,
                     ImVec2(kFullWidth, 0.0f),
                     Printf("%d / %d", views, static_cast<int>(c.target_views)).c_str());
  const std::int64_t remaining = c.SecondsToNextCapture();
  // The remaining time is in whole seconds, so anything below 1, a negative value included, counts
  // as due now.
  if (remaining < 1) {
    ImGui::TextDisabled("%s", Translate("Capturing..."));
  } else {
    ImGui::TextUnformatted(
        Printf(Translate("Next capture in: %ds"), static_cast<int>(remaining)).c_str());
  }
  if (!c.status.empty()) HintText("%s", c.status.c_str());
  if (ImGui::Button(Translate("Cancel"), ImVec2(kFullWidth, 0.0f))) c.Reset();
}

void LensCalibrationPanel::RenderSolving() {
  IntrinsicCalibrator& c = calibrator_;
  ImGui::TextUnformatted(Translate("Solving intrinsic calibration..."));
  ImGui::TextDisabled(
      "%s", CountText(static_cast<int>(c.image_points.size()), "%d frame", "%d frames").c_str());
  // The solve runs on; Reset marks its result to be dropped.
  if (ImGui::Button(Translate("Cancel"), ImVec2(kFullWidth, 0.0f))) c.Reset();
}

void LensCalibrationPanel::RenderDone() {
  IntrinsicCalibrator& c = calibrator_;
  ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_CheckMark),
                     "%s %s",
                     kIconCheck.utf8,
                     Translate("Calibration complete"));
  if (BeginPropertyTable("##lens_result")) {
    PropertyLabel(Translate("RMS error"),
                  Translate("Mean reprojection error; under 0.5 px is good"));
    ImGui::Text("%.3f px", static_cast<double>(c.rms_px));
    PropertyLabel(Translate("Focal length"),
                  Translate("And how sure the views make it: one standard deviation"));
    // The deviation is stored as a fraction of the focal length: 0.004 is shown as 0.4%. A focal
    // length of 0 means that K is not a 3 x 3 matrix of doubles.
    ImGui::Text("%.0f px ± %.1f%%", FocalLength(c.intrinsics.K), c.focal_rel_std * 100.0);
    PropertyLabel(Translate("Coverage"), Translate("How much of the picture the board reached"));
    ImGui::Text("%.0f%%", c.coverage_fraction * 100.0);
    PropertyLabel(Translate("Frames"));
    ImGui::Text("%zu", c.image_points.size());
    EndPropertyTable();
  }
  // Both answers are taken before the list of views is drawn, because dropping a view there can
  // change the calibrator. The advice above and the button accents below thus agree.
  const bool focal_advised = c.FocalAdvised();
  const bool coverage_advised = c.CoverageAdvised();
  if (focal_advised) {
    Advice(
        "The focal length is not pinned down: tilt the board more, and bring it nearer and "
        "further. A wrong focal length puts the camera at the wrong height.");
  }
  if (coverage_advised) {
    Advice(
        "The board did not reach much of the picture, and distortion is only measured where it "
        "went. Capture again, into the corners and along the bottom.");
  }
  RenderViews();
  // A view dropped from the list starts another solve or capture: the result's buttons wait.
  if (c.state != State::Done) return;

  const bool advised = focal_advised || coverage_advised;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Three buttons leave two gaps: 316 pixels with a spacing of 8 give (316 - 16) / 3 = 100 each.
  // The last button fills what is left, so rounding does not leave a ragged edge.
  const float width = (ImGui::GetContentRegionAvail().x - 2.0f * spacing) / 3.0f;
  const bool add = ChoiceButton(IconLabel(kIconCirclePlus, "Add views"), width, advised);
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s",
                      Printf(Translate("Capture %d more views and solve again with these. Put "
                                       "the board where the picture is not green yet."),
                             IntrinsicCalibrator::kAddedViews)
                          .c_str());
  }
  ImGui::SameLine();
  // Exactly one of the first two buttons is accented: adding views when there is advice, saving
  // when there is none. Saving stays possible either way.
  const bool save = ChoiceButton(Translate(advised ? "Save anyway" : "Save"), width, !advised);
  ImGui::SameLine();
  const bool discard = ImGui::Button(Translate("Discard"), ImVec2(kFullWidth, 0.0f));
  // The clicks are acted on once the whole row is drawn, so all three buttons are drawn from the
  // same result.
  if (add) {
    c.AddViews();
  } else if (save) {
    c.Save();
  } else if (discard) {
    c.Reset();
  }
}

void LensCalibrationPanel::RenderViews() {
  IntrinsicCalibrator& c = calibrator_;
  const std::vector<double>& errors = c.view_errors;
  // The errors and the views are matched by index, so lists of different lengths would put an
  // error on the wrong view; nothing is listed then.
  if (errors.empty() || errors.size() != c.image_points.size()) return;
  HintText("%s",
           Translate("Each view's error. Point at one to see it on the picture; drop the ones "
                     "that stand out and the rest are solved again."));
  const IntrinsicCalibrator::ViewRanking ranking = IntrinsicCalibrator::RankViews(errors);
  // Cleared on each pass and set again by the row under the pointer, so the mark leaves the
  // picture when the pointer leaves the list.
  c.hovered_view = -1;

  const ImGuiStyle& style = ImGui::GetStyle();
  const float frame_height = ImGui::GetFrameHeight();
  // Up to 5 views set the height exactly; from 6 on it stops at 5.5 rows, where the half row shows
  // that the list goes on. Only then is room kept for the scrollbar.
  const float rows = std::min(5.5f, static_cast<float>(errors.size()));
  // A list that scrolls has its overlay scrollbar over the right edge: the drop buttons stay
  // clear of it, or the bar would take their clicks.
  const float scrollbar_room =
      static_cast<float>(errors.size()) > rows ? style.ScrollbarSize : 0.0f;
  std::optional<std::size_t> drop;
  if (BeginPaddedChild("##views", rows * frame_height + style.WindowPadding.y, 0.0f)) {
    const ImVec4 warning = ActivePalette().warning;
    for (const std::size_t index : ranking.order) {
      // The rows repeat the same button, so each needs an ID of its own. The view's index is used
      // and not the row's place, which depends on the ranking.
      ImGui::PushID(static_cast<int>(index));
      StripeRow();
      const float row_x = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      ImGui::Text("#%zu", index + 1);
      ImGui::SameLine(row_x + 2.5f * ImGui::GetFontSize());

      const double error = errors[index];
      // Bars are relative to the worst view: an error of 0.4 px beside a largest of 0.8 px fills
      // half. When all errors are 0 the bars stay empty instead of dividing by zero.
      const float fraction =
          ranking.largest > 0.0 ? static_cast<float>(error / ranking.largest) : 0.0f;
      const bool stands_out = c.ViewStandsOut(error, ranking.median);
      // ImGui draws a progress bar in the histogram colour. The push and the pop hang on the same
      // flag, which keeps the style stack balanced.
      if (stands_out) ImGui::PushStyleColor(ImGuiCol_PlotHistogram, warning);
      // Room at the right for the drop button.
      const float bar_width =
          ImGui::GetContentRegionAvail().x - 4.0f - frame_height - scrollbar_room;
      ImGui::ProgressBar(
          fraction, ImVec2(bar_width, frame_height), Printf("%.2f px", error).c_str());
      if (stands_out) ImGui::PopStyleColor();
      // IsItemHovered speaks of the last item drawn, so the bar has to be asked here, before the
      // button; the button's own answer is added below.
      bool hovered = ImGui::IsItemHovered();

      // The 4 pixels the bar left free, then the button at the right edge.
      ImGui::SameLine(0.0f, 4.0f);
      AlignRight(frame_height + scrollbar_room);
      // The click is only remembered here. DropView runs after the loop and the child's end, since
      // errors refers to the calibrator's own list, which must not change while the rows read it.
      if (ToolButton(kIconXmark.utf8, Translate("Drop this view and solve again"))) drop = index;
      hovered = hovered || ImGui::IsItemHovered();
      if (hovered) c.hovered_view = static_cast<std::int32_t>(index);
      ImGui::PopID();
    }
  }
  // Called whether or not the child's contents were drawn, unlike EndPropertyTable, which is
  // called only for a table that began.
  EndPaddedChild();
  if (drop) c.DropView(*drop);
}

float LensCalibrationPanel::MarkerRadius(const ImageView& view) {
  // The radius follows the view's scale within limits: a scale of 0.5 gives 3, a scale of 1 is
  // held at 5 and a very small one at 2.
  return std::clamp(6.0f * view.PixelScale(), 2.0f, 5.0f);
}

void LensCalibrationPanel::DrawCoverage(const ImageView& view, ImDrawList* draw_list) const {
  const IntrinsicCalibrator& c = calibrator_;
  const bool capturing = c.state == State::Capturing || c.state == State::Recapturing;
  if (!capturing && c.state != State::Done) return;

  // The cells are fractions of the calibrated image's size, so without a size there is nowhere to
  // put them.
  if (!c.coverage.empty() && c.image_size.width > 0 && c.image_size.height > 0) {
    constexpr int kColumns = IntrinsicCalibrator::kCoverageColumns;
    constexpr int kRows = IntrinsicCalibrator::kCoverageRows;
    const auto width = static_cast<float>(c.image_size.width);
    const auto height = static_cast<float>(c.image_size.height);
    for (int r = 0; r < kRows; ++r) {
      for (int col = 0; col < kColumns; ++col) {
        // The cells are stored row by row. The bound below guards against a coverage list shorter
        // than the grid.
        const auto cell = static_cast<std::size_t>(r * kColumns + col);
        if (cell >= c.coverage.size() || !c.coverage[cell]) continue;
        // The far corner of one cell is computed as the near corner of the next, so neighbouring
        // cells meet without a gap.
        const ImVec2 a = view.ToScreen(ImVec2(static_cast<float>(col) * width / kColumns,
                                              static_cast<float>(r) * height / kRows));
        const ImVec2 b = view.ToScreen(ImVec2(static_cast<float>(col + 1) * width / kColumns,
                                              static_cast<float>(r + 1) * height / kRows));
        // A turned view swaps which image corner lands top-left.
        draw_list->AddRectFilled(ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)),
                                 ImVec2(std::max(a.x, b.x), std::max(a.y, b.y)),
                                 kCoverageColour);
      }
    }
  }

  const float radius = MarkerRadius(view);
  if (capturing && !c.preview_corners.empty()) {
    // A found board is linked and coloured by row: the first kPatternColumns corners take colour
    // 0, the next row colour 1, starting over when the colours run out. Corners of a board not
    // found are only ringed.
    if (c.preview_found) {
      DrawBoard(view, c.preview_corners, radius, draw_list, [](std::size_t i) {
        return kRowColours[(i / IntrinsicCalibrator::kPatternColumns) % kRowColours.size()];
      });
    } else {
      for (const cv::Point2f& p : c.preview_corners) {
        draw_list->AddCircle(Screen(view, p), radius, kNotFoundColour, 0, 1.0f);
      }
    }
  }
  // The index is kept from the panel's last pass and may be -1 or past the end of a list that has
  // since become shorter, so both ends are checked before use.
  if (c.state == State::Done && c.hovered_view >= 0 &&
      static_cast<std::size_t>(c.hovered_view) < c.image_points.size()) {
    DrawBoard(view,
              c.image_points[static_cast<std::size_t>(c.hovered_view)],
              radius,
              draw_list,
              [](std::size_t) { return kPickedColour; });
  }
}

IntrinsicCalibrator::Translator InterfaceTranslator() {
  // The text is copied into a string first because Translate takes a C string and a string_view
  // need not end in a zero. The function captures nothing, so it may outlive the panel.
  return [](std::string_view text) { return std::string(Translate(std::string(text).c_str())); };
}

}  // namespace quorvel
