/*
 * Draws the small interface pieces that windows share on top of Dear ImGui: dimmed and wrapped
 * text, coloured and icon buttons, tooltips, property tables, status marks, and helpers that place
 * items or windows. Nothing is remembered here between frames; position, last item and style come
 * from the current ImGui context, so the order of calls around each helper matters. Colours come
 * from the active palette or the ImGui style, and each helper pops what it pushes. Functions that
 * ask about the last item must directly follow the item they concern.
 */
#include "app/toolkit/Widgets.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

namespace quorvel {
namespace {

// The fill for each state of a button, and its text. There is no disabled set: inside
// BeginDisabled ImGui lowers the style's alpha, which dims these colours as they are drawn.
struct ButtonColours {
  ImVec4 normal;
  ImVec4 hovered;
  ImVec4 pressed;
  ImVec4 text;
};

// Pressed returns to the resting accent, so a press shows as the hover colour going away.
ButtonColours AccentColours() {
  const ThemePalette& palette = ActivePalette();
  return {palette.accent, palette.accent_hovered, palette.accent, palette.on_accent};
}

// Pushes four colours; the caller must pop four after drawing its button.
void PushButtonColours(const ButtonColours& colours) {
  ImGui::PushStyleColor(ImGuiCol_Button, colours.normal);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colours.hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colours.pressed);
  ImGui::PushStyleColor(ImGuiCol_Text, colours.text);
}

// The tooltip of the last item, shown also while it is disabled; outside text stays unformatted.
void DisabledAwareTooltip(const char* tooltip) {
  if (tooltip != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", tooltip);
  }
}

// The square button of IconButton and ToolButton.
bool DrawIconButton(const char* label, ImVec2 size, const ButtonColours& colours) {
  const float frame = ImGui::GetFrameHeight();
  // A side of zero or less becomes the frame height, so an empty size gives a square as tall as
  // the other framed widgets.
  if (size.x <= 0.0f) size.x = frame;
  if (size.y <= 0.0f) size.y = frame;
  // ImGui handles the id and the clicks here but draws nothing; the fill and the icon below are
  // drawn by hand over the same rectangle.
  const bool pressed = ImGui::InvisibleButton(label, size);
  const ImVec2 min = ImGui::GetItemRectMin();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Active is tested before hovered, because a button being held is normally hovered as well.
  const ImVec4& state = ImGui::IsItemActive()    ? colours.pressed
                        : ImGui::IsItemHovered() ? colours.hovered
                                                 : colours.normal;
  // A fully transparent fill, as a tool button has at rest, is not drawn at all.
  if (state.w > 0.0f) {
    draw->AddRectFilled(min,
                        ImVec2(min.x + size.x, min.y + size.y),
                        ImGui::GetColorU32(state),
                        ImGui::GetStyle().FrameRounding);
  }

  // Only the part before "##" is visible, as in ImGui's own labels. A label that is nothing but an
  // identifier gets a working button without an icon.
  const char* end = std::strstr(label, "##");
  if (end == nullptr) end = label + std::strlen(label);
  if (end == label) return pressed;
  ImFont* font = ImGui::GetFont();
  const float icon_size = std::round(0.85f * ImGui::GetFontSize());
  unsigned int code_point = 0;
  // Only the first character is measured for centring, though the whole visible part is drawn; a
  // label of several characters would start at the centred place and run on to the right.
  ImTextCharFromUtf8(&code_point, label, end);
  ImVec2 position;
  // The glyph is looked up at the size it will be drawn with, so its ink box is in the same pixels
  // as the button. Null means the font lacks it, and the icon-sized square is centred instead.
  const ImFontGlyph* glyph =
      font->GetFontBaked(icon_size)->FindGlyphNoFallback(static_cast<ImWchar>(code_point));
  if (glyph != nullptr) {
    // Centre the ink, not the advance box: icons differ widely in their side bearings.
    position = ImVec2(min.x + size.x / 2.0f - (glyph->X0 + glyph->X1) / 2.0f,
                      min.y + size.y / 2.0f - (glyph->Y0 + glyph->Y1) / 2.0f);
  } else {
    position = ImVec2(min.x + (size.x - icon_size) / 2.0f, min.y + (size.y - icon_size) / 2.0f);
  }
  // Snapped to whole pixels so the icon is not blurred. In a button 24 wide at x 100, ink from 1
  // to 12 gives 100 + 12 - 6.5 = 105.5, drawn at 106.
  position = ImVec2(std::floor(position.x + 0.5f), std::floor(position.y + 0.5f));
  draw->AddText(font, icon_size, position, ImGui::GetColorU32(colours.text), label, end);
  return pressed;
}

// With `transparent` only the resting fill is cleared; hovering and pressing still show the
// style's colours.
ButtonColours StyleColours(bool transparent) {
  const ImGuiStyle& style = ImGui::GetStyle();
  return {transparent ? ImVec4(0, 0, 0, 0) : style.Colors[ImGuiCol_Button],
          style.Colors[ImGuiCol_ButtonHovered],
          style.Colors[ImGuiCol_ButtonActive],
          style.Colors[ImGuiCol_Text]};
}

// A "|" then the icon and label in `colour`, whose hover shows `tooltip`, wrapped so that a
// long message (an error naming a path) stays inside the window: the status bar sits at the
// window's edge, where an unwrapped line would be cut off.
void StatusMark(const ImVec4& colour, const char* label, const char* tooltip) {
  StatusSeparator();
  ImGui::TextColored(colour, "%s %s", kIconTriangleExclamation.utf8, label);
  WrappedItemTooltip(tooltip);
}

}  // namespace

// `format` is a printf pattern, so text from outside belongs in an argument, never in its place;
// DisabledText takes text as it is.
void HintText(const char* format, ...) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  // Zero makes ImGui wrap at the right edge of the content area.
  ImGui::PushTextWrapPos(0.0f);
  va_list args;
  va_start(args, format);
  ImGui::TextV(format, args);
  va_end(args);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The wrap width for floating text: `em` font sizes, less where the main viewport is narrow, but
// at least 8 font sizes. With a 16 pixel font, em 35, margin 3 and padding 8, a work area 1280
// wide gives 560, while one 400 wide gives 400 - 6 - 16 = 378.
float FloatingWrapWidth(float em, float margin) {
  const float room = ImGui::GetMainViewport()->WorkSize.x - 2.0f * margin -
                     2.0f * ImGui::GetStyle().WindowPadding.x;
  return std::max(ImGui::GetFontSize() * 8.0f, std::min(ImGui::GetFontSize() * em, room));
}

void DisabledText(const char* text) {
  // Lowers the text to the baseline of framed widgets, so it lines up with a button or field on
  // the same row.
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The width ImGui::Button takes for this label by default; the part from "##" on is not measured.
// Pass the same translated label that the button gets.
float ButtonWidth(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// Call between two items, with the width of the one to come. If the last item ends at 300 and the
// spacing is 8, a width of 90 ends at 398 and stays on a line that reaches to 400; a width of 95
// would end at 403 and goes to the next line.
void WrapIfNarrow(float width) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float start = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
  if (start + width <= window->WorkRect.Max.x) ImGui::SameLine();
}

void VerticalSeparator() {
  ImGui::SameLine();
  const ImVec2 position = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetFrameHeight();
  // The line covers the middle 70 percent of the frame height: from 3 to 17 in a frame 20 high.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(position.x, position.y + 0.15f * height),
                                      ImVec2(position.x, position.y + 0.85f * height),
                                      ImGui::GetColorU32(ImGuiCol_Separator),
                                      1.0f);
  // Drawing into the draw list does not move the cursor, so this item reserves the line's place in
  // the layout.
  ImGui::Dummy(ImVec2(1.0f, height));
}

// Moves the cursor so that content of this width ends at the right edge: with 500 available and a
// width of 120 it moves by 380. Where there is no room to spare, the cursor stays and the content
// follows on directly.
void AlignRight(float width) {
  const float room = ImGui::GetContentRegionAvail().x;
  if (room > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - width);
}

// In a horizontal layout, such as a menu bar, ImGui itself keeps items on one line; elsewhere
// SameLine is needed.
void SameLineUnlessRow() {
  if (ImGui::GetCurrentWindow()->DC.LayoutType != ImGuiLayoutType_Horizontal) ImGui::SameLine();
}

// Call between the window's Begin and End. `last` is the furthest position at which the window
// still fits: in a work area from 0 to 1920, a window 600 wide placed at 1500 moves back to 1320.
void KeepWindowInsideDisplay() {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 last(viewport->WorkPos.x + viewport->WorkSize.x - window->Size.x,
                    viewport->WorkPos.y + viewport->WorkSize.y - window->Size.y);
  // A window larger than the area keeps its top left corner in view.
  const ImVec2 pos(std::max(std::min(window->Pos.x, last.x), viewport->WorkPos.x),
                   std::max(std::min(window->Pos.y, last.y), viewport->WorkPos.y));
  if (pos.x != window->Pos.x || pos.y != window->Pos.y) ImGui::SetWindowPos(pos);
}

std::string FittedWindowTitle(const char* window_name,
                              const std::string& title,
                              float first_width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // This is the size from the window's last Begin, so a title follows a resize one frame late;
  // before the first Begin there is no window and first_width stands in.
  const ImGuiWindow* last = ImGui::FindWindowByName(window_name);
  // The bar's padding and the close button's room at its right, as ImGui lays the bar out.
  const float room = (last != nullptr ? last->Size.x : first_width) -
                     2.0f * (style.FramePadding.x + style.ItemInnerSpacing.x) -
                     ImGui::GetFontSize();
  return ElideText(title, room);
}

void TitleBarTooltip(const char* text) {
  // The title bar is not an item that could be asked for hover, so its rectangle is tested. The
  // final false skips clipping, since the clip rectangle of the window's body leaves the bar out.
  const ImRect bar = ImGui::GetCurrentWindow()->TitleBarRect();
  if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
      ImGui::IsMouseHoveringRect(bar.Min, bar.Max, false)) {
    ImGui::SetTooltip("%s", text);
  }
}

void WrappedItemTooltip(const char* text, ImGuiHoveredFlags flags) {
  if (!ImGui::IsItemHovered(flags)) return;
  // A tooltip that holds a long message wraps at about this many font sizes, or narrower where
  // the display has no such room.
  constexpr float kTooltipWrap_em = 35.0f;
  // The safe-area padding is the margin ImGui keeps between tooltips and the display's edge.
  const float wrap = FloatingWrapWidth(kTooltipWrap_em, ImGui::GetStyle().DisplaySafeAreaPadding.x);
  // In place of any tooltip set before in this frame, as ImGui::SetTooltip does: the item's own
  // tooltip after the one a widget gives it (a shortened combo preview's).
  if (ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePrevious, ImGuiWindowFlags_None)) {
    ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

bool AccentButton(const char* label, const ImVec2& size) {
  PushButtonColours(AccentColours());
  const bool pressed = ImGui::Button(label, size);
  ImGui::PopStyleColor(4);
  return pressed;
}

// Returns the press and does not change the state; the caller flips `on`. The off colours ignore
// the theme: translucent black under white text.
bool ToggleButton(const char* label, bool on, const char* tooltip, bool enabled) {
  const ButtonColours colours = on ? ButtonColours{ActivePalette().accent,
                                                   ActivePalette().accent_hovered,
                                                   ImGui::GetStyle().Colors[ImGuiCol_ButtonActive],
                                                   ActivePalette().on_accent}
                                   : ButtonColours{ImVec4(0, 0, 0, 0.45f),
                                                   ImVec4(0, 0, 0, 0.65f),
                                                   ImGui::GetStyle().Colors[ImGuiCol_ButtonActive],
                                                   ImVec4(1, 1, 1, 1)};
  PushButtonColours(colours);
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label);
  ImGui::EndDisabled();
  ImGui::PopStyleColor(4);
  // EndDisabled submits no item, so the button is still the last item here.
  DisabledAwareTooltip(tooltip);
  return pressed;
}

bool IconButton(const char* label, const ImVec2& size, bool accent) {
  return DrawIconButton(label, size, accent ? AccentColours() : StyleColours(false));
}

// Unlike IconButton it has a fixed square size, no fill at rest unless accented, and a tooltip
// that also explains a disabled button.
bool ToolButton(const char* label, const char* tooltip, bool enabled, bool accent) {
  const float frame = ImGui::GetFrameHeight();
  ImGui::BeginDisabled(!enabled);
  const bool pressed =
      DrawIconButton(label, ImVec2(frame, frame), accent ? AccentColours() : StyleColours(true));
  ImGui::EndDisabled();
  DisabledAwareTooltip(tooltip);
  return pressed;
}

// The caller opens the popup with the same id at the same level of the id stack, then calls this
// every frame. True comes back only in the frame of the confirming click; Cancel or a click
// outside just closes the popup. The message and the confirm label are drawn as passed, so the
// caller translates them.
bool ConfirmPopup(const char* popup_id, const char* message, const char* confirm_label) {
  if (!ImGui::BeginPopup(popup_id)) return false;
  // The wrap position counts from the window's left edge, so the cursor's offset is added to get a
  // text 20 font sizes wide.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 20.0f * ImGui::GetFontSize());
  ImGui::TextUnformatted(message);
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  // Red whatever the theme: the button destroys something.
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.7f, 0.18f, 0.18f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.82f, 0.24f, 0.24f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.6f, 0.12f, 0.12f, 1.0f));
  const bool confirmed = ImGui::Button(confirm_label);
  ImGui::PopStyleColor(3);
  if (confirmed) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  if (ImGui::Button(Translate("Cancel"))) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return confirmed;
}

// Call EndPropertyTable only when this returns true. The two columns share the width by weight, 38
// to 62, so both grow and shrink with the window.
bool BeginPropertyTable(const char* id, float width) {
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchProp, ImVec2(width, 0.0f))) {
    return false;
  }
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthStretch, 0.38f);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch, 0.62f);
  return true;
}

// Starts a row, draws its label and leaves the cursor in the value column; the caller then submits
// the value's widget.
void PropertyLabel(const char* label, const char* help) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  const ImVec4 disabled = ImGui::GetStyle().Colors[ImGuiCol_TextDisabled];
  ImGui::PushStyleColor(ImGuiCol_Text, disabled);
  // A label longer than its column wraps, leaving room for its help mark beside its first line.
  constexpr float kMarkGap_px = 4.0f;
  const float mark =
      help != nullptr ? ImGui::CalcTextSize(kIconCircleQuestion.utf8).x + kMarkGap_px : 0.0f;
  // At least one pixel past the cursor, so that the wrap position stays to its right even in a
  // column narrower than the mark.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() +
                         std::max(ImGui::GetContentRegionAvail().x - mark, 1.0f));
  ImGui::TextUnformatted(label);
  ImGui::PopTextWrapPos();
  if (help != nullptr) {
    ImGui::SameLine(0.0f, kMarkGap_px);
    ImGui::TextUnformatted(kIconCircleQuestion.utf8);
  }
  // Popped before the tooltip, so the help text has the normal text colour. The last item is then
  // the help mark, so only hovering the mark shows the help.
  ImGui::PopStyleColor();
  if (help != nullptr && ImGui::IsItemHovered() && ImGui::BeginTooltip()) {
    ImGui::PushTextWrapPos(24.0f * ImGui::GetFontSize());
    ImGui::TextUnformatted(help);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::TableSetColumnIndex(1);
  // The smallest negative width makes the next widget reach to the column's right edge.
  ImGui::SetNextItemWidth(-FLT_MIN);
}

void EndPropertyTable() { ImGui::EndTable(); }

// Call inside the row, after TableNextRow. This colour takes the place of the row's alternating
// stripe.
void HighlightRow(bool highlight) {
  if (highlight) {
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(ImGuiCol_HeaderActive));
  }
}

// Edits three doubles as drag fields and returns true when one of them changed. The label is not
// drawn; it only scopes the ids. `mixed` may be null; an axis flagged in it shows "--" instead of
// its number but can still be edited.
bool DragVec3(
    const char* label, double values[3], float speed, const char* format, const bool mixed[3]) {
  static constexpr ImVec4 kAxisColours[3] = {
      ImVec4(0.878f, 0.329f, 0.329f, 1.0f),
      ImVec4(0.459f, 0.737f, 0.302f, 1.0f),
      ImVec4(0.329f, 0.533f, 0.902f, 1.0f),
  };
  const ImGuiStyle& style = ImGui::GetStyle();
  const float gap = std::max(std::round(style.ItemInnerSpacing.x / 4.0f), 1.0f);
  const float total = ImGui::CalcItemWidth();
  // Rounded down, with the last field taking the remainder: a total of 300 with a gap of 1 gives
  // two fields of 99 and a last one of 300 - 2 * 100 = 100, so the row ends flush with other
  // widgets.
  const float field = std::max(std::floor((total - 2.0f * gap) / 3.0f), 1.0f);
  const float bar_width = std::max(std::round(0.15f * ImGui::GetFontSize()), 2.0f);
  // Side by side while every value's text fits its field clear of the axis mark; else each
  // field takes a line of its own, as wide as the three, rather than show a cut number.
  bool side_by_side = true;
  for (int i = 0; i < 3; ++i) {
    char text[64];
    const char* shown = mixed != nullptr && mixed[i] ? "--" : format;
    ImGui::DataTypeFormatString(text, sizeof(text), ImGuiDataType_Double, &values[i], shown);
    const float margin = std::max(style.FramePadding.x, bar_width + 1.0f);
    // One value that does not fit stacks all three. With fields of 99 and a margin of 4, text
    // wider than 91 does so.
    if (ImGui::CalcTextSize(text).x + 2.0f * margin > field) side_by_side = false;
  }
  bool changed = false;
  ImGui::PushID(label);
  // The group makes the three fields one item, so a caller can ask ImGui about activation or the
  // end of an edit for all of them at once.
  ImGui::BeginGroup();
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && side_by_side) ImGui::SameLine(0.0f, gap);
    ImGui::PushID(i);
    ImGui::SetNextItemWidth(!side_by_side ? total : i < 2 ? field : total - 2.0f * (field + gap));
    const char* shown = mixed != nullptr && mixed[i] ? "--" : format;
    // The fields have the same label and differ by the pushed index. The |= calls DragScalar each
    // time, so an edit in one field does not keep the later ones from being drawn.
    changed |=
        ImGui::DragScalar("##v", ImGuiDataType_Double, &values[i], speed, nullptr, nullptr, shown);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // Drawn after the field, and so on top of its background, in the axis colour.
    ImGui::GetWindowDrawList()->AddRectFilled(min,
                                              ImVec2(min.x + bar_width, max.y),
                                              ImGui::GetColorU32(kAxisColours[i]),
                                              style.FrameRounding,
                                              ImDrawFlags_RoundCornersLeft);
    ImGui::PopID();
  }
  ImGui::EndGroup();
  ImGui::PopID();
  return changed;
}

// An unlisted key, the empty one included, reads as "starting". The pointer is Translate's and
// must not be kept across a language change.
const char* TaskStageLabel(const std::string& stage_key) {
  static constexpr struct {
    const char* key;
    const char* text;
  } kStages[] = {
      {"fit", "fitting"},
      {"hands", "fitting hands"},
      {"solve", "solving"},
      {"export", "writing"},
      {"retarget", "retargeting"},
      {"triangulate", "triangulating"},
  };
  for (const auto& stage : kStages) {
    if (stage_key == stage.key) return Translate(stage.text);
  }
  return Translate("starting");
}

void StatusSeparator() {
  SameLineUnlessRow();
  ImGui::TextDisabled("|");
  SameLineUnlessRow();
}

void StatusError(const std::shared_ptr<const std::string>& error) {
  // Without an error nothing is drawn, not even the separator.
  if (!error) return;
  StatusMark(ActivePalette().error, Translate("Error"), error->c_str());
}

// The label is drawn as passed, so the caller translates it; StatusError supplies its own.
void StatusWarning(const char* label, const char* tooltip) {
  StatusMark(ActivePalette().warning, label, tooltip);
}

// As with ImGui::BeginCombo, call EndCombo only when this returns true.
bool BeginLabelledCombo(const char* label, const char* preview, int flags) {
  // Taken before BeginCombo, because an open combo makes its popup the current window, where the
  // same label hashes to another id.
  const ImGuiID id = ImGui::GetID(label);
  // A preview wider than the field is shortened, the whole one shown as its tooltip: ImGui's
  // own would be cut off at the arrow.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float arrow = (flags & ImGuiComboFlags_NoArrowButton) != 0 ? 0.0f : ImGui::GetFrameHeight();
  // What the arrow and the padding leave for text: a field 200 wide with an arrow of 24 and
  // padding of 4 has 168.
  const float room = ImGui::CalcItemWidth() - arrow - 2.0f * style.FramePadding.x;
  const std::string whole = preview != nullptr ? preview : "";
  const std::string shown =
      (flags & ImGuiComboFlags_NoPreview) != 0 ? whole : ElideText(whole, room);
  // A null preview is passed on as null, not as the empty string used for measuring.
  const bool open = ImGui::BeginCombo(label, preview != nullptr ? shown.c_str() : nullptr, flags);
  // An open combo has begun its popup window since, which is then the last item.
  ImGuiContext& g = *GImGui;
  if (g.LastItemData.ID == id) {
    // Reports the label to ImGui's test engine; it expands to nothing in a build without that
    // engine.
    IMGUI_TEST_ENGINE_ITEM_INFO(id, label, g.LastItemData.StatusFlags);
    // Only for a closed combo whose preview was shortened; a preview shown in full needs no
    // tooltip.
    if (shown != whole && !open && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", whole.c_str());
  }
  return open;
}

}  // namespace quorvel
