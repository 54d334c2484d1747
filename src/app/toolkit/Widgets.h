// The application's own widgets, drawn on top of Dear ImGui so that every window shares one
// look: hint texts, accent, toggle, icon and tool buttons, two-column property tables,
// confirmation popups, the vector editor, task-stage labels and the status-bar marks. Colours
// come from the active theme palette or the current ImGui style; texts the widgets supply
// themselves are translated, labels and messages handed in are drawn as given.
//
// Outside text (file names, error messages) must never reach a printf format: HintText takes a
// format and is meant for literals; pass any outside text as an argument of "%s".
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include <imgui.h>

#include <memory>
#include <string>

namespace quorvel {

// Text and layout.

// Formatted text in the disabled-text colour, wrapped at the window's right edge.
void HintText(const char* format, ...) IM_FMTARGS(1);
// The width at which a text floating over the window (a tooltip, a toast) wraps: `em` font
// sizes, but no wider than the main window leaves room for with `margin` on either side, nor
// narrower than 8 font sizes. Push it as the wrap position from the window's first column.
float FloatingWrapWidth(float em, float margin);
// Unformatted text in the disabled-text colour, aligned to frame padding and wrapped.
void DisabledText(const char* text);
// The width of a button showing `label` (the part before "##").
float ButtonWidth(const char* label);
// Continues on the same line when an item `width` wide still fits there, else on a new line.
void WrapIfNarrow(float width);
// A thin vertical line on the same line, one frame high.
void VerticalSeparator();
// Moves the cursor right so that an item `width` wide ends at the content region's right edge.
void AlignRight(float width);
// ImGui::SameLine, except in a row (a menu bar or the status bar), where items follow one
// another on their line anyway: with our ImGui build's stack layout, SameLine there would put
// the cursor back over the last item and one line lower.
void SameLineUnlessRow();
// Moves the current window (right after its Begin) back inside the main viewport's work area
// where it reaches past it: a window opened at the pointer near the display's edge, or dragged
// off it, stays wholly in view.
void KeepWindowInsideDisplay();
// `title` shortened to the title bar of the window `window_name` (its "###" id) as wide as the
// window was last drawn, or `first_width` before it ever was: ImGui would cut a long title at
// the close button. Whoever shortens it shows the whole one with TitleBarTooltip.
std::string FittedWindowTitle(const char* window_name, const std::string& title, float first_width);
// Right after Begin: `text` (drawn as it is) as the tooltip of the current window's title bar
// while the pointer is over it.
void TitleBarTooltip(const char* text);
// The tooltip of the last item when it is hovered, `text` drawn as it is and wrapped at
// FloatingWrapWidth's width for a long message (an error naming a path); it replaces a tooltip
// set before it in the frame.
void WrappedItemTooltip(const char* text, ImGuiHoveredFlags flags = 0);

// Buttons. Each returns whether it was pressed this frame.

bool AccentButton(const char* label, const ImVec2& size = ImVec2(0, 0));
// A button that shows an on/off state; its tooltip (may be null) shows also while disabled.
bool ToggleButton(const char* label, bool on, const char* tooltip, bool enabled = true);
// A square button showing the first glyph of `label` centred; a size component that is not
// positive becomes the frame height.
bool IconButton(const char* label, const ImVec2& size = ImVec2(0, 0), bool accent = false);
// An icon button of frame height on a transparent background; the tooltip (may be null) shows
// also while disabled.
bool ToolButton(const char* label, const char* tooltip, bool enabled = true, bool accent = false);
// The body of the popup `popup_id` (opened by the caller with ImGui::OpenPopup): the message, a
// red confirm button and "Cancel". True only in the frame the confirm button is pressed.
bool ConfirmPopup(const char* popup_id, const char* message, const char* confirm_label);

// Property tables: a label column and a value column.

bool BeginPropertyTable(const char* id, float width = 0.0f);
// Starts the next row with `label` (and a help mark showing `help` when not null) and moves to
// the value column, whose next item fills it.
void PropertyLabel(const char* label, const char* help = nullptr);
// Only after a BeginPropertyTable that returned true.
void EndPropertyTable();
// Marks the current table row.
void HighlightRow(bool highlight);

// Editors, labels and status.

// Three drag fields for x, y and z in the current item width, each marked with its axis
// colour; a field whose `mixed` flag is set shows "--". Side by side while every value's text
// fits a third of the width, else one under another. True when a value changed.
bool DragVec3(const char* label,
              double values[3],
              float speed,
              const char* format = "%.3f",
              const bool mixed[3] = nullptr);
// The translated text of an offline task's stage key ("starting" for an unknown key).
const char* TaskStageLabel(const std::string& stage_key);
// On the same line: "|" in the disabled colour, then the next item on the same line.
void StatusSeparator();
// The status-bar error mark with `error` as its tooltip; nothing when `error` is null.
void StatusError(const std::shared_ptr<const std::string>& error);
// The status-bar warning mark: `label` in the warning colour with `tooltip`.
void StatusWarning(const char* label, const char* tooltip);

// A combo box (ImGui::BeginCombo) that, unlike ImGui's, tells item observers its label, so that
// the closed combo can be found and used by label like any other item.
bool BeginLabelledCombo(const char* label, const char* preview, int flags = 0);

}  // namespace quorvel
