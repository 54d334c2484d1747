// The Sequencer's controls around its canvas: the keyboard, the transport row, the section
// details panel and the three context menus that the canvas opens.
#include "app/toolkit/Icons.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/ThemePalette.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "core/FileUtil.h"
#include "offline/PostProcessController.h"
#include "pipeline/solve/HandShape.h"
#include "takes/TakeNames.h"
#include "ui/postprocess/SequencerWindow.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvel {
namespace {

// Draws the controls around the canvas with immediate-mode calls and turns key presses, clicks and
// field changes into three kinds of action: commands posted to the controller, edits made through
// the window's own methods, and direct changes to view state such as the play range. Playback
// state comes in as a PostProcessState, while sections are looked up again through the selection
// or the menu_ fields. Frame ranges are half-open throughout, so an end is one past the last frame
// and the labels print end - 1. While group_merging_ marks a running gesture, the undo, redo and
// used range controls of the keyboard and transport row hold back.
constexpr ImVec4 kUsedRangeText(235 / 255.0f, 170 / 255.0f, 60 / 255.0f, 1.0f);

// An icon with an id suffix: the button's label.
std::string IconId(const Icon& icon, const char* id) { return std::string(icon.utf8) + id; }

// "Left hand" or "Right hand" for a track's target.
const char* TrackLabel(const EditTrack& track) {
  // A target other than "right" reads as the left hand.
  return Translate(track.target == "right" ? "Right hand" : "Left hand");
}

}  // namespace

// Keys that move or view come first and work even during a gesture; keys that change edits are
// checked against editable, either in their own condition or by the early return further down.
void SequencerWindow::HandleShortcuts(const PostProcessState& state) {
  const ImGuiIO& io = ImGui::GetIO();
  // WantTextInput is set while a text field has the keyboard. Without this test, Backspace in the
  // frame field would also delete the selected section, and Space would toggle playback.
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) || io.WantTextInput) return;
  const auto n = static_cast<std::int64_t>(state.frame_count);
  const auto p = static_cast<std::int64_t>(state.frame);
  // used_end is exclusive: a used range of frames 30 to 79 arrives here as 30 and 80.
  const auto [used_first, used_end] = UsedFrames(n);
  // Keys that change the edits wait while a drag or a details field's gesture runs: an undo
  // in the middle of a gesture would split it across the undo groups.
  const bool editable = !actors_.empty() && drag_ == kDragNone && !group_merging_;
  const bool shift = io.KeyShift;
  const bool ctrl = io.KeyCtrl;

  if (ImGui::IsKeyPressed(ImGuiKey_Space, false)) {
    if (state.playing) {
      controller_->Post(PostProcessPauseCommand{});
    } else {
      controller_->Post(PostProcessPlayCommand{});
    }
  }
  if (n > 0 && ImGui::IsKeyPressed(ImGuiKey_LeftArrow, true)) Seek(p - (shift ? 10 : 1), n);
  if (n > 0 && ImGui::IsKeyPressed(ImGuiKey_RightArrow, true)) Seek(p + (shift ? 10 : 1), n);
  if (n > 0 && ImGui::IsKeyPressed(ImGuiKey_Home, false)) Seek(used_first, n);
  if (n > 0 && ImGui::IsKeyPressed(ImGuiKey_End, false)) {
    // Goes to the last used frame. With n 100 and used_end 80 this seeks to 79. The max with 1
    // makes an empty used range give frame 0 instead of -1, and the min with n keeps the target
    // inside the take.
    Seek(std::min(n, std::max<std::int64_t>(used_end, 1)) - 1, n);
  }
  if (!ctrl && ImGui::IsKeyPressed(ImGuiKey_F, false)) fit_pending_ = true;
  if (ImGui::IsKeyPressed(ImGuiKey_LeftBracket, false)) {
    if (shift) {
      // The start may move up to the last used frame but not onto the exclusive end, so at least
      // one frame stays in the range.
      if (editable && p < used_end) SetUsedRange(p, used_end, true, n);
    } else {
      // An unset play range counts as the whole take, so the first press of [ yields playhead to
      // n, and a later ] only has to move the end.
      const std::int64_t end = play_range_.set ? play_range_.end : n;
      if (p < end) {
        if (!play_range_.set) play_range_ = {p, n, true};
        play_range_.first = p;
      }
    }
  }
  if (ImGui::IsKeyPressed(ImGuiKey_RightBracket, false)) {
    if (shift) {
      // The playhead's own frame is to be kept, hence p + 1: at frame 40 the end becomes 41. Since
      // p is at least used_first, the range holds one frame or more.
      if (editable && p >= used_first) SetUsedRange(used_first, p + 1, true, n);
    } else {
      const std::int64_t first = play_range_.set ? play_range_.first : 0;
      // Mirrors the [ key: an unset range starts at 0, and a playhead before the start is ignored,
      // as it would leave the range empty or reversed.
      if (p >= first) {
        if (!play_range_.set) play_range_ = {0, p + 1, true};
        play_range_.end = p + 1;
      }
    }
  }
  // From here on each key changes the edits, so one test covers them all.
  if (!editable) return;
  if (ImGui::IsKeyPressed(ImGuiKey_Delete, false) ||
      ImGui::IsKeyPressed(ImGuiKey_Backspace, false)) {
    DeleteSection();
  }
  if (ctrl && ImGui::IsKeyPressed(ImGuiKey_D, false)) DuplicateSection();
  // Key repeat is on for undo and redo, so holding the keys walks through the history, while
  // Delete and Duplicate act once per press.
  if (ctrl && ImGui::IsKeyPressed(ImGuiKey_Z, true)) {
    if (shift) {
      Redo();
    } else {
      Undo();
    }
  }
  if (ctrl && ImGui::IsKeyPressed(ImGuiKey_Y, true)) Redo();
}

// Lays out one row from left to right, joined by SameLine, with optional blocks for the used
// range, the play range and the live comparison. The last group is pushed to the right edge by
// measuring its width beforehand.
void SequencerWindow::RenderTransport(const PostProcessState& state) {
  const auto n = static_cast<std::int64_t>(state.frame_count);
  const auto p = static_cast<std::int64_t>(state.frame);
  const auto [used_first, used_end] = UsedFrames(n);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float h = ImGui::GetFrameHeight();

  if (ToolButton(IconId(kIconBackwardFast, "##to_start").c_str(),
                 Translate("To the start (Home)"))) {
    Seek(used_first, n);
  }
  ImGui::SameLine();
  if (ToolButton(IconId(kIconBackwardStep, "##back").c_str(),
                 Translate("A frame back (Left, Shift: 10)"))) {
    Seek(p - 1, n);
  }
  ImGui::SameLine();
  if (IconButton(IconId(state.playing ? kIconPause : kIconPlay, "##play").c_str(),
                 ImVec2(1.6f * h, h),
                 true)) {
    if (state.playing) {
      controller_->Post(PostProcessPauseCommand{});
    } else {
      controller_->Post(PostProcessPlayCommand{});
    }
  }
  ItemTooltip(Translate("Play / pause (Space)"));
  ImGui::SameLine();
  if (ToolButton(IconId(kIconForwardStep, "##on").c_str(),
                 Translate("A frame on (Right, Shift: 10)"))) {
    Seek(p + 1, n);
  }
  ImGui::SameLine();
  if (ToolButton(IconId(kIconForwardFast, "##to_end").c_str(), Translate("To the end (End)"))) {
    Seek(std::min(n, std::max<std::int64_t>(used_end, 1)) - 1, n);
  }
  ImGui::SameLine();
  // A text field, for InputInt refuses to report Enter alone; its text follows the playhead
  // while it is not being edited.
  if (!frame_field_active_) {
    std::snprintf(frame_field_, sizeof(frame_field_), "%lld", static_cast<long long>(p));
  }
  ImGui::SetNextItemWidth(4.5f * ImGui::GetFontSize());
  if (ImGui::InputText("##frame",
                       frame_field_,
                       sizeof(frame_field_),
                       ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_EnterReturnsTrue)) {
    char* end = nullptr;
    const long long value = std::strtoll(frame_field_, &end, 10);
    // strtoll leaves end at the start of the buffer when it finds no number, so Enter in an empty
    // field does nothing instead of jumping to frame 0.
    if (end != frame_field_) Seek(value, n);
  }
  // IsItemActive refers to the last item drawn, so this has to stay directly after the InputText.
  frame_field_active_ = ImGui::IsItemActive();
  ItemTooltip(Translate("Go to a frame"));
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  // Shows the last frame's index, not the count: 240 frames read as "/ 239", which matches the
  // zero-based number in the field. An empty take shows 0.
  ImGui::Text("/ %ld  %.0f fps", static_cast<long>(std::max<std::int64_t>(n - 1, 0)), state.fps);

  // The used range belongs to the take as a whole and is looked up in the first actor's document.
  if (!actors_.empty() && actors_[0].history.Document().used_range) {
    // The rate divides the length below, so a rate of zero or less falls back to 30.
    const double fps = state.fps > 0.0f ? state.fps : 30.0;
    ImGui::SameLine();
    // The label prints the last frame inclusively, but the length counts the half-open range: 30
    // to 120 at 30 fps reads "30 - 119 (3.0s)".
    ImGui::TextColored(kUsedRangeText,
                       "%s %d - %d (%.1fs)",
                       kIconUsedRange.utf8,
                       static_cast<int>(used_first),
                       static_cast<int>(used_end - 1),
                       static_cast<double>(used_end - used_first) / fps);
    ItemTooltip(Translate(
        "The frames that are the take's animation: export and compositions use these only. The "
        "take keeps every frame. Drag its ends in the Used range row; Shift+[ and Shift+] set "
        "them at the playhead."));
    ImGui::SameLine();
    if (ToolButton(IconId(kIconArrowRotateLeft, "##use_all").c_str(),
                   Translate("Use every frame again"),
                   !group_merging_)) {
      // Calls that set a range pass true with its bounds; this one passes false to go back to
      // every frame.
      SetUsedRange(0, 0, false, n);
    }
  }
  if (play_range_.set) {
    ImGui::SameLine();
    ImGui::TextColored(ActivePalette().success,
                       "%s %d - %d",
                       kIconRotate.utf8,
                       static_cast<int>(play_range_.first),
                       static_cast<int>(play_range_.end - 1));
    ItemTooltip(
        Translate("Plays round these frames. Drag its ends on the ruler; [ and ] set them at the "
                  "playhead."));
    ImGui::SameLine();
    if (ToolButton(IconId(kIconXmark, "##play_all").c_str(),
                   Translate("Play the whole take again"))) {
      // Only the flag is cleared and the old bounds stay behind, so code that uses first and end
      // has to look at set before it does.
      play_range_.set = false;
    }
  }
  if (!actors_.empty() && live_result_) {
    ImGui::SameLine();
    VerticalSeparator();
    ImGui::SameLine();
    // A local copy, since Checkbox needs something to write to. The tick itself follows has_live
    // as the controller reports it.
    bool compare = state.has_live;
    if (ImGui::Checkbox(Translate("Compare with live"), &compare)) {
      controller_->Post(PostProcessCompareWithLiveCommand{compare});
      // The gap is kept in this window, so it is sent along with the switch to have the controller
      // use the distance that the field shows.
      controller_->Post(PostProcessSetGapCommand{compare_gap_});
    }
    ItemTooltip(Translate("Play the result recorded live beside this one"));
    if (state.has_live) {
      ImGui::SameLine();
      ImGui::SetNextItemWidth(5.0f * ImGui::GetFontSize());
      // DragFloat returns true on each change, so the figures move apart while the mouse is still
      // dragging.
      if (ImGui::DragFloat("##gap", &compare_gap_, 0.05f, 0.2f, 5.0f, "%.2f m")) {
        controller_->Post(PostProcessSetGapCommand{compare_gap_});
      }
      ItemTooltip(Translate("How far apart the two stand"));
    }
  }

  // The right-aligned rest of the row.
  const std::string source_name = ResultsShownName(std::filesystem::u8path(state.path));
  const std::string error_icon = kIconTriangleExclamation.utf8;
  const bool show_error = !save_error_.empty();
  const float error_width = show_error ? ImGui::CalcTextSize(error_icon.c_str()).x : 0.0f;
  ImGui::SameLine();
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  // Adds up four buttons at a frame height each, the name, the optional error icon, and one item
  // spacing for each of the five or six items. With h 20, spacing 8, a 100 pixel name and no error
  // this is 40 + 80 + 100 = 220.
  const float needed = (show_error ? 6.0f : 5.0f) * style.ItemSpacing.x + 4.0f * h +
                       ImGui::CalcTextSize(source_name.c_str()).x + error_width;
  // Moves only rightwards. If the controls on the left already reach past that point, the group
  // simply follows them instead of being drawn over them.
  if (right - needed > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right - needed);
  if (show_error) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ActivePalette().error, "%s", error_icon.c_str());
    ItemTooltip(Printf(Translate("Edits not saved: %s"), save_error_.c_str()).c_str());
    ImGui::SameLine();
  }
  // Undo and redo wait while a gesture runs, as their keys do.
  const bool can_undo = !undo_groups_.empty() && !group_merging_;
  const std::string undo_tip =
      undo_groups_.empty()
          ? std::string(Translate("Nothing to undo"))
          : Printf(Translate("Undo %s (Ctrl+Z)"), HistoryLabel(undo_groups_.back(), true).c_str());
  if (ToolButton(IconId(kIconRotateLeft, "##undo").c_str(), undo_tip.c_str(), can_undo)) Undo();
  ImGui::SameLine();
  const bool can_redo = !redo_groups_.empty() && !group_merging_;
  const std::string redo_tip = redo_groups_.empty()
                                   ? std::string(Translate("Nothing to redo"))
                                   : Printf(Translate("Redo %s (Ctrl+Shift+Z)"),
                                            HistoryLabel(redo_groups_.back(), false).c_str());
  if (ToolButton(IconId(kIconRotateRight, "##redo").c_str(), redo_tip.c_str(), can_redo)) Redo();
  ImGui::SameLine();
  if (ToolButton(IconId(kIconExpand, "##fit").c_str(), Translate("Fit the whole take (F)"))) {
    // Only raises a request, the same one as the F key.
    fit_pending_ = true;
  }
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(source_name.c_str());
  ItemTooltip(state.path.c_str());
  ImGui::SameLine();
  if (ToolButton(IconId(kIconXmark, "##close").c_str(), Translate("Close"))) {
    // Closing is handed over as a callback, so it depends on Leave whether and when the command is
    // posted. The lambda holds its own copy of controller_ and not this, so it doesn't reach back
    // into the window.
    UnsavedWork::Leave(unsaved_.get(), UnsavedWork::Leaving::kTake, [controller = controller_] {
      controller->Post(PostProcessCloseCommand{});
    });
  }
}

// Shows the selected section's values in an editable table. Each field copies the section, changes
// one value, brings the others back within limits where needed, and passes the whole copy to
// EditSelectedSection.
void SequencerWindow::RenderSectionDetails() {
  const auto [track, found] = Selected();
  if (found == nullptr) {
    HintText("%s", Translate("Select a section to set it exactly here."));
    return;
  }
  // A copy, because the buttons and fields below can change the document while this method is
  // still reading the section.
  const EditSection section = *found;
  const SequencerActor& actor = actors_[selected_actor_];
  // Sections count frames from their actor's own start, while the panel shows frames of the whole
  // take. With offset 100, a section start of 20 shows as 120, and an entered 130 is stored as 30.
  const std::int32_t offset = actor.offset;
  const bool locked = track->locked;
  std::string title;
  if (!actor.name.empty()) title = actor.name + " · ";
  title += TrackLabel(*track);
  if (locked) title += std::string("  ") + kIconLock.utf8;
  // ImGui takes the identity from the part after ###, so it stays the same when the name, hand or
  // lock icon in the title changes.
  title += "###section";
  const Panel panel = BeginPanel(title.c_str(), nullptr, true, false);
  // A locked track still shows its values but takes no input. EndDisabled is needed even when
  // locked is false.
  ImGui::BeginDisabled(locked);
  const double fps = state_.fps;
  if (fps > 0.0) {
    // With offset 60, start 30, end 75 and 30 fps this reads "1.50 s, from 3.00 s".
    ImGui::Text(Translate("%.2f s, from %.2f s"),
                (section.end - section.start) / fps,
                (offset + section.start) / fps);
  } else {
    // Without a frame rate no times can be given, but an empty item is still drawn so that the
    // SameLine below has a line to continue.
    ImGui::TextUnformatted("");
  }
  const float button = ImGui::GetFrameHeight();
  ImGui::SameLine();
  AlignRight(2.0f * button + ImGui::GetStyle().ItemSpacing.x);
  if (ToolButton(IconId(kIconCopy, "##duplicate").c_str(), Translate("Duplicate (Ctrl+D)"))) {
    DuplicateSection();
  }
  ImGui::SameLine();
  if (ToolButton(IconId(kIconTrashCan, "##delete").c_str(), Translate("Delete (Del)"))) {
    DeleteSection();
  }
  // A drag field's gesture: begun when it becomes active, ended when it is released.
  const auto gesture = [this] {
    if (ImGui::IsItemActivated()) BeginGesture();
    if (ImGui::IsItemDeactivated() && group_merging_) EndGesture();
  };
  // The selection is looked up again because the Delete button above may just have removed the
  // section; its fields are then skipped for this UI frame.
  if (Selected().second != nullptr && BeginPropertyTable("##section")) {
    const std::int32_t length = section.end - section.start;
    PropertyLabel(Translate("Shape"));
    ImGui::SetNextItemWidth(-1.0f);
    if (BeginLabelledCombo("##shape", ShapeDisplayName(SectionShape(section)).c_str())) {
      for (const HandShapeChoice& choice : HandShapeChoices()) {
        if (ImGui::Selectable(Translate(choice.label), SectionShape(section) == choice.name)) {
          EditSection value = section;
          value.payload = HandShapePayload{choice.name};
          // Picking a shape here or in the context menu also makes it the remembered default.
          default_shape_ = choice.name;
          EditSelectedSection(value, "Change shape");
        }
      }
      ImGui::EndCombo();
    }
    // Fits the blends into a section that has become shorter, favouring the blend in. With blends
    // of 6 and 8, a length of 10 leaves 6 and 4, and a length of 4 leaves 4 and 0.
    const auto clamp_eases = [](EditSection& value) {
      const std::int32_t l = value.end - value.start;
      value.ease_in = std::min(value.ease_in, l);
      value.ease_out = std::min(value.ease_out, l - value.ease_in);
    };
    PropertyLabel(Translate("Start"), Translate("First frame it holds"));
    ImGui::SetNextItemWidth(-1.0f);
    int start = offset + section.start;
    const bool start_changed =
        ImGui::DragInt("##start", &start, 0.25f, offset, offset + section.end - 1, "%d");
    gesture();
    if (start_changed) {
      EditSection value = section;
      // DragInt's limits hold while dragging, but a number typed after Ctrl+click can lie outside
      // them, so the value is clamped again. Stopping at end - 1 keeps one frame in the section.
      value.start = std::clamp(start - offset, 0, section.end - 1);
      clamp_eases(value);
      EditSelectedSection(value, "Trim section");
    }
    PropertyLabel(Translate("End"), Translate("The frame after the last it holds"));
    ImGui::SetNextItemWidth(-1.0f);
    int end = offset + section.end;
    const bool end_changed = ImGui::DragInt(
        "##end", &end, 0.25f, offset + section.start + 1, offset + actor.frame_count, "%d");
    gesture();
    if (end_changed) {
      EditSection value = section;
      // The lower bound is applied last and therefore wins. With offset 100, start 20 and 60 actor
      // frames, an entered 170 becomes 60, and an entered 110 becomes 21.
      value.end = std::max(std::min(end - offset, actor.frame_count), section.start + 1);
      clamp_eases(value);
      EditSelectedSection(value, "Trim section");
    }
    PropertyLabel(Translate("Blend in"), Translate("Frames it takes to turn into the shape"));
    ImGui::SetNextItemWidth(-1.0f);
    int ease_in = section.ease_in;
    const bool in_changed =
        ImGui::DragInt("##ease_in", &ease_in, 0.2f, 0, length - section.ease_out);
    gesture();
    if (in_changed) {
      EditSection value = section;
      // The two blends may meet but not overlap: in a 30 frame section with a blend out of 10,
      // this one stops at 20. The max with 0 keeps the upper limit from falling below the lower
      // one, which std::clamp does not allow.
      value.ease_in = std::clamp(ease_in, 0, std::max(length - section.ease_out, 0));
      EditSelectedSection(value, "Change blend");
    }
    PropertyLabel(Translate("Blend out"), Translate("Frames it takes to let go of the shape"));
    ImGui::SetNextItemWidth(-1.0f);
    int ease_out = section.ease_out;
    const bool out_changed =
        ImGui::DragInt("##ease_out", &ease_out, 0.2f, 0, length - section.ease_in);
    gesture();
    if (out_changed) {
      EditSection value = section;
      // Also needed when the blend in fills the section: both limits of the drag field are then 0,
      // and DragInt treats equal limits as none.
      value.ease_out = std::clamp(ease_out, 0, std::max(length - section.ease_in, 0));
      EditSelectedSection(value, "Change blend");
    }
    PropertyLabel(Translate("Curve"));
    ImGui::SetNextItemWidth(-1.0f);
    const bool linear = section.curve == EditCurve::kLinear;
    if (BeginLabelledCombo("##curve", Translate(linear ? "Linear" : "Smooth"))) {
      // Choosing the curve that is already set makes no edit, so it adds nothing to undo.
      if (ImGui::Selectable(Translate("Smooth"), !linear) && linear) {
        EditSection value = section;
        value.curve = EditCurve::kSmooth;
        EditSelectedSection(value, "Change curve");
      }
      if (ImGui::Selectable(Translate("Linear"), linear) && !linear) {
        EditSection value = section;
        value.curve = EditCurve::kLinear;
        EditSelectedSection(value, "Change curve");
      }
      ImGui::EndCombo();
    }
    EndPropertyTable();
  }
  ImGui::EndDisabled();
  EndPanel(panel);
}

// Works on the current selection, offering the same edits as the details panel. If the selection
// goes away while the popup is open, the popup stays but has no items.
void SequencerWindow::RenderSectionMenu() {
  if (!ImGui::BeginPopup("##section_menu")) return;
  const auto [track, found] = Selected();
  if (found != nullptr) {
    // Copied for the same reason as in the details panel: a chosen item edits the document while
    // later items still read the section.
    const EditSection section = *found;
    ImGui::BeginDisabled(track->locked);
    if (ImGui::BeginMenu(Translate("Shape"))) {
      for (const HandShapeChoice& choice : HandShapeChoices()) {
        if (ImGui::MenuItem(
                Translate(choice.label), nullptr, SectionShape(section) == choice.name)) {
          EditSection value = section;
          value.payload = HandShapePayload{choice.name};
          default_shape_ = choice.name;
          EditSelectedSection(value, "Change shape");
        }
      }
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu(Translate("Blend curve"))) {
      const bool linear = section.curve == EditCurve::kLinear;
      if (ImGui::MenuItem(Translate("Smooth"), nullptr, !linear)) {
        EditSection value = section;
        value.curve = EditCurve::kSmooth;
        EditSelectedSection(value, "Change curve");
      }
      if (ImGui::MenuItem(Translate("Linear"), nullptr, linear)) {
        EditSection value = section;
        value.curve = EditCurve::kLinear;
        EditSelectedSection(value, "Change curve");
      }
      ImGui::EndMenu();
    }
    ImGui::Separator();
    // The key names are only printed by ImGui; HandleShortcuts is what reacts to the keys.
    if (ImGui::MenuItem(Translate("Duplicate"), "Ctrl+D")) DuplicateSection();
    if (ImGui::MenuItem(Translate("Delete"), "Del")) DeleteSection();
    ImGui::EndDisabled();
  }
  ImGui::EndPopup();
}

// The target is held as an actor index, a track id and a frame, and is resolved anew on each UI
// frame, so no pointer into the document outlives a change made while the menu is open.
void SequencerWindow::RenderTrackMenu() {
  if (!ImGui::BeginPopup("##track_menu")) return;
  const EditTrack* track =
      menu_actor_ < actors_.size()
          ? FindTrack(actors_[menu_actor_].history.Document().tracks, menu_track_)
          : nullptr;
  if (track != nullptr) {
    std::string name;
    if (!actors_[menu_actor_].name.empty()) name = actors_[menu_actor_].name + " · ";
    name += TrackLabel(*track);
    ImGui::TextUnformatted(Printf(Translate("%s, frame %d"), name.c_str(), menu_frame_).c_str());
    ImGui::Separator();
    const bool locked = track->locked;
    // Taken out before the loop, because AddSection changes the document that track points into.
    const std::uint64_t track_id = track->id;
    if (ImGui::BeginMenu(Translate("Add shape here"), !locked)) {
      for (const HandShapeChoice& choice : HandShapeChoices()) {
        if (ImGui::MenuItem(Translate(choice.label))) {
          AddSection(menu_actor_, track_id, menu_frame_, choice.name);
        }
      }
      ImGui::EndMenu();
    }
  }
  ImGui::EndPopup();
}

// Sets either range from the frame stored in menu_frame_ rather than from the playhead. Items that
// would leave a range empty are greyed out.
void SequencerWindow::RenderRulerMenu(std::int64_t frame_count) {
  if (!ImGui::BeginPopup("##ruler_menu")) return;
  const std::int64_t f = menu_frame_;
  // As with the bracket keys, an unset range stands for the whole take, so setting one end keeps
  // the other at the take's edge.
  const std::int64_t a = play_range_.set ? play_range_.first : 0;
  const std::int64_t b = play_range_.set ? play_range_.end : frame_count;
  ImGui::TextUnformatted(Printf(Translate("Frame %d"), menu_frame_).c_str());
  ImGui::Separator();
  if (ImGui::MenuItem(Translate("Play range starts here"), "[", false, f < b)) {
    play_range_ = {f, b, true};
  }
  if (ImGui::MenuItem(Translate("Play range ends here"), "]", false, a < f)) {
    // The frame becomes the exclusive end: with f 40 the last frame played is 39. The a < f
    // condition therefore guarantees at least one frame.
    play_range_ = {a, f, true};
  }
  if (ImGui::MenuItem(Translate("Play the whole take"), nullptr, false, play_range_.set)) {
    play_range_.set = false;
  }
  if (!actors_.empty()) {
    const auto [used_first, used_end] = UsedFrames(frame_count);
    ImGui::Separator();
    if (ImGui::MenuItem(Translate("Used range starts here"), "Shift+[", false, f < used_end)) {
      SetUsedRange(f, used_end, true, frame_count);
    }
    if (ImGui::MenuItem(Translate("Used range ends here"), "Shift+]", false, used_first < f)) {
      // The end is exclusive here too, so f itself falls outside the used range.
      SetUsedRange(used_first, f, true, frame_count);
    }
    if (ImGui::MenuItem(Translate("Use every frame"),
                        nullptr,
                        false,
                        actors_[0].history.Document().used_range.has_value())) {
      SetUsedRange(0, 0, false, frame_count);
    }
  }
  ImGui::EndPopup();
}

}  // namespace quorvel
