/*
 * Draws the list of recorded takes and the detail of the picked one. Each frame OnRender works on
 * one snapshot of the list, resolves the selected name to a pointer into it, then draws header,
 * failure line, table and detail. The table must come before the detail, because a row press there
 * tells the text fields to drop what was typed. Edits leave as posted commands and show up only in
 * a later snapshot; the pending rename and pending note bridge that gap. A serial floor hides
 * failures older than the window's last command.
 */
#include "ui/capture/SessionWindow.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "capture/MocapController.h"
#include "project/ProjectController.h"

#include <imgui.h>
#include <misc/cpp/imgui_stdlib.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace quorvel {

namespace {

const ImVec4 kRed(1.0f, 0.35f, 0.35f, 1.0f);
const ImVec4 kGold(1.0f, 0.78f, 0.25f, 1.0f);
// Used both between the glyphs of a row and in the width of their column, so the two stay in step.
constexpr float kGlyphGap_px = 4.0f;

// A glyph in `colour`, with `tooltip` (may be null) when hovered.
void Glyph(const Icon& icon, const ImVec4& colour, const char* tooltip) {
  ImGui::TextColored(colour, "%s", icon.utf8);
  if (tooltip != nullptr) ItemTooltip(tooltip);
}

// The take of `takes` named `name`, or null.
const TakeInfo* Listed(const std::vector<TakeInfo>& takes, const std::string& name) {
  const auto found = std::find_if(
      takes.begin(), takes.end(), [&](const TakeInfo& take) { return take.name == name; });
  // The pointer goes into the vector itself, so it is good only while the caller keeps that list
  // alive.
  return found != takes.end() ? &*found : nullptr;
}

// How a listed take stands. Only the take the capture controller has open is being recorded:
// one left incomplete by a recording that was cut short (the program killed mid-take) would
// otherwise look as if it were recording for ever.
enum class TakeCondition { kComplete, kRecording, kInterrupted, kDamaged };

// The order of the tests matters: the open take is recognised by name first, whatever its other
// fields say, and a read error outranks the complete flag. With no recording the name is empty and
// the first test is skipped.
TakeCondition ConditionOf(const TakeInfo& take, const std::string& recording_take) {
  if (!recording_take.empty() && take.name == recording_take) return TakeCondition::kRecording;
  if (!take.read_error.empty()) return TakeCondition::kDamaged;
  return take.complete ? TakeCondition::kComplete : TakeCondition::kInterrupted;
}

// Needs at least one actor: all_of is true for an empty range, so a take without actors would
// otherwise count as processed.
bool Processed(const TakeInfo& take) {
  return !take.actors.empty() &&
         std::all_of(take.actors.begin(), take.actors.end(), [](const TakeActorEntry& actor) {
           return actor.has_character_results;
         });
}

}  // namespace

bool RatingToggleButton(const char* label, bool on, const ImVec4& colour) {
  if (!on) return ImGui::Button(label);
  // The alpha stays 1 while the colour is scaled: the gold (1.0, 0.78, 0.25) gives about (0.55,
  // 0.43, 0.14) here and (0.7, 0.55, 0.18) when hovered.
  ImGui::PushStyleColor(ImGuiCol_Button,
                        ImVec4(colour.x * 0.55f, colour.y * 0.55f, colour.z * 0.55f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                        ImVec4(colour.x * 0.7f, colour.y * 0.7f, colour.z * 0.7f, 1.0f));
  const bool pressed = ImGui::Button(label);
  // Must match the two pushes above; the off state returned before either was made.
  ImGui::PopStyleColor(2);
  return pressed;
}

SessionWindow::SessionWindow(ProjectController* project,
                             MocapController* mocap,
                             OpenInPostProcess open_in_post_process)
    : UiWindow("capture.session", "Session", true),
      project_(project),
      mocap_(mocap),
      open_in_post_process_(std::move(open_in_post_process)),
      project_path_(project_->project_path()) {
  // Failures met before the window are not its own.
  ForgetFailures();
}

// Raises the floor to the newest failure's serial. When none has been published the floor stays as
// it was.
void SessionWindow::ForgetFailures() {
  if (const auto failure = project_->command_failure()) failure_floor_ = failure->serial;
}

// The floor is raised before the post, not after it, so that a failure of this very command still
// lies above the floor and is shown.
void SessionWindow::PostTakeCommand(ProjectCommand command) {
  ForgetFailures();
  project_->Post(std::move(command));
}

void SessionWindow::RenderFailure(const std::string& beside_fields) {
  const std::shared_ptr<const CommandFailure> failure = project_->command_failure();
  // A failure about the take whose fields show is said beside them instead.
  if (failure && !beside_fields.empty() && failure->subject == beside_fields) return;
  CommandFailureLine(failure, CommandArea::kTakes, failure_floor_);
}

SessionWindow::~SessionWindow() = default;

// Both editing flags go too: left set, they would keep the detail from filling its fields from the
// next take picked.
void SessionWindow::OnProjectChanged() {
  selected_take_.clear();
  shown_take_.clear();
  renamed_from_.clear();
  name_.clear();
  note_.clear();
  name_editing_ = false;
  note_editing_ = false;
  pending_note_take_.clear();
  pending_note_.clear();
}

int SessionWindow::WindowFlags() const {
  // The table and the detail area scroll by themselves.
  return ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
}

void SessionWindow::OnRender(const UiFrame& /*frame*/) {
  // Valid for one frame: the table sets it and the detail, drawn later in the same frame, reads
  // it.
  row_pressed_ = false;
  // What failed was about a take of the project open then: each open publishes its path anew,
  // also when the same project opens again.
  if (std::shared_ptr<const std::string> path = project_->project_path(); path != project_path_) {
    // The comparison above is of pointers, not of text, which is what makes reopening the same
    // project count. Keeping the old string alive here means that a new one cannot get the same
    // address.
    project_path_ = std::move(path);
    ForgetFailures();
  }
  const std::shared_ptr<const RecordingState> recording = mocap_->Recording();
  // The state may be null, or describe a recording that is over; both give an empty name, which
  // matches no take.
  recording_take_ = recording && recording->recording ? recording->take_name : std::string();
  std::shared_ptr<const std::vector<TakeInfo>> takes = project_->takes();
  if (!takes) takes = std::make_shared<const std::vector<TakeInfo>>();
  const TakeInfo* selected = FindSelected(*takes);
  // While a rename waits for its listing this is the old name, although the selection already
  // holds the new one.
  shown_take_ = selected != nullptr ? selected->name : std::string();
  const bool fields_shown =
      selected != nullptr && ConditionOf(*selected, recording_take_) == TakeCondition::kComplete;
  // A failure about a take is left to its detail only if that take is complete, since the other
  // conditions show no fields to put it beside.
  RenderHeader();
  RenderFailure(fields_shown ? selected->name : std::string());
  if (takes->empty()) {
    RenderTakesTable(*takes, 0.0f);
    return;
  }
  const float minimum = 4.0f * ImGui::GetFrameHeight();
  // The detail's height is needed before the detail is drawn, so the table goes by the value kept
  // from earlier frames.
  RenderTakesTable(*takes, FillHeight(detail_height_, minimum));
  // A row picked this frame shows its own detail.
  if (!selected_take_.empty() && (selected == nullptr || selected->name != selected_take_)) {
    // With a rename from A to B still unlisted the names differ as well; this second lookup then
    // simply finds A again.
    selected = FindSelected(*takes);
  }
  ScrollArea(detail_height_, "##detail", [&] {
    if (selected != nullptr) RenderTakeDetail(*selected, *takes);
  });
}

// Looks for the selected name first and falls back to the name before a rename. After renaming
// "walk" to "run", the selection is "run": until that is listed the result is "walk", then "run"
// is found and the old name forgotten. If neither is listed, the selection is cleared.
const TakeInfo* SessionWindow::FindSelected(const std::vector<TakeInfo>& takes) {
  if (selected_take_.empty()) return nullptr;
  if (const TakeInfo* take = Listed(takes, selected_take_)) {
    renamed_from_.clear();
    return take;
  }
  if (!renamed_from_.empty()) {
    if (const TakeInfo* old = Listed(takes, renamed_from_)) return old;
  }
  selected_take_.clear();
  renamed_from_.clear();
  return nullptr;
}

void SessionWindow::RenderHeader() {
  const std::filesystem::path takes_folder = project_->TakesFolder();
  // The project is named after the folder that holds the takes folder: "Demo/takes" gives "Demo".
  const std::string project_name = takes_folder.parent_path().filename().string();
  ImGui::AlignTextToFramePadding();
  const std::string header = std::string(kIconFolderOpen.utf8) + " " + project_name;
  ImGui::TextDisabled("%s", ElideText(header, ImGui::GetContentRegionAvail().x).c_str());
  const std::string tooltip = takes_folder.string() + "\n" + Translate("Takes are recorded here");
  ItemTooltip(tooltip.c_str());
}

void SessionWindow::RenderTakesTable(const std::vector<TakeInfo>& takes, float height) {
  if (takes.empty()) {
    HintText("%s", Translate("No takes yet. Press REC in Transport to record one."));
    return;
  }
  if (!BeginOverlayTable("##takes",
                         4,
                         ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit,
                         ImVec2(0.0f, height),
                         true)) {
    // Nothing was begun in this case, so the matching end call is left out.
    return;
  }
  ImGui::TableSetupScrollFreeze(0, 1);
  const char* length = Translate("Length");
  const char* keeps = Translate("Keeps");
  const std::string glyphs = std::string(kIconKeypoints.utf8) + kIconFilm.utf8 + kIconCheck.utf8;
  ImGui::TableSetupColumn("##status", ImGuiTableColumnFlags_WidthFixed, ImGui::GetFrameHeight());
  ImGui::TableSetupColumn(Translate("Take"), ImGuiTableColumnFlags_WidthStretch);
  // Wide enough for the translated title or a time of five characters, whichever is wider.
  ImGui::TableSetupColumn(length,
                          ImGuiTableColumnFlags_WidthFixed,
                          std::max(ImGui::CalcTextSize(length).x, ImGui::CalcTextSize("00:00").x));
  // Room for all three glyphs and the two gaps between them, 2 * 4 = 8 px, even though the third
  // is drawn only for processed takes.
  ImGui::TableSetupColumn(keeps,
                          ImGuiTableColumnFlags_WidthFixed,
                          std::max(ImGui::CalcTextSize(keeps).x,
                                   ImGui::CalcTextSize(glyphs.c_str()).x + 2.0f * kGlyphGap_px));
  ImGui::TableHeadersRow();

  // A fully transparent navigation cursor, so no keyboard focus frame is drawn around the rows.
  ImGui::PushStyleColor(ImGuiCol_NavCursor, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  // Only the rows in view are drawn: a project may hold a thousand takes. The list is sorted by
  // name, so with numbered names the newest take is the last one; it is shown first.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(takes.size()));
  while (clipper.Step()) {
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      // Reverses the order: with 10 takes, row 0 shows index 9 and row 9 shows index 0.
      RenderTakeRow(takes[takes.size() - 1 - static_cast<std::size_t>(row)]);
    }
  }
  ImGui::PopStyleColor();
  EndOverlayTable();
}

void SessionWindow::RenderTakeRow(const TakeInfo& take) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec4& disabled = style.Colors[ImGuiCol_TextDisabled];
  const ImVec4& normal = style.Colors[ImGuiCol_Text];
  // A rename not listed yet (or refused) leaves the detail on the take's old name: its row
  // stays marked with it.
  const bool selected =
      take.name == selected_take_ || (!renamed_from_.empty() && take.name == renamed_from_);
  // Sets the rows apart for ImGui, since the selectable in each has the same "###take" ID.
  ImGui::PushID(take.name.c_str());
  ImGui::TableNextRow();
  HighlightRow(selected);

  ImGui::TableNextColumn();
  const TakeCondition condition = ConditionOf(take, recording_take_);
  // The condition comes before the rating, so a star or ban shows only on a complete take; a
  // complete take without a rating leaves the cell empty.
  if (condition == TakeCondition::kRecording) {
    Glyph(kIconCircle, kRed, Translate("Recording"));
  } else if (condition == TakeCondition::kDamaged) {
    Glyph(kIconTriangleExclamation, kRed, take.read_error.c_str());
  } else if (condition == TakeCondition::kInterrupted) {
    Glyph(kIconTriangleExclamation, disabled, Translate("Interrupted"));
  } else if (take.rating == 1) {
    Glyph(kIconStar, kGold, nullptr);
  } else if (take.rating == 2) {
    Glyph(kIconBan, kRed, nullptr);
  }

  ImGui::TableNextColumn();
  // A long name is shortened to its column; the whole name leads the row's tooltip.
  const std::string shown = ElideText(take.name, ImGui::GetContentRegionAvail().x);
  // ImGui takes the ID from "###" onwards, so the row keeps its identity when a new column width
  // shortens the name differently.
  const std::string label = shown + "###take";
  // A selectable reports its click on release by default, whereas the activation tested further
  // down happens on the press; the fields are therefore ended before the selection changes.
  if (ImGui::Selectable(label.c_str(),
                        selected,
                        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap)) {
    // What failed about the take shown before is not said about another one.
    if (take.name != shown_take_) ForgetFailures();
    selected_take_ = take.name;
    renamed_from_.clear();
    name_editing_ = false;
    note_editing_ = false;
    // Only stops the field from showing that note; the command already posted for it still stands.
    pending_note_take_.clear();
  }
  // Pressing a row ends the field being typed in; what was typed belongs to no take.
  if (ImGui::IsItemActivated()) row_pressed_ = true;
  // Up to two parts: the whole name if it was shortened, then the note on a new line. With neither
  // there is no tooltip.
  std::string tooltip = shown != take.name ? take.name : std::string();
  if (!take.note.empty()) tooltip += (tooltip.empty() ? "" : "\n") + take.note;
  if (!tooltip.empty()) ItemTooltip(tooltip.c_str());

  ImGui::TableNextColumn();
  ImGui::TextDisabled("%s", FormatMinutesSeconds(take.duration_s).c_str());

  ImGui::TableNextColumn();
  Glyph(kIconKeypoints, take.has_keypoints2d ? normal : disabled, Translate("Keypoints"));
  ImGui::SameLine(0.0f, kGlyphGap_px);
  Glyph(kIconFilm, take.has_live_capture ? normal : disabled, Translate("Animation"));
  if (Processed(take)) {
    ImGui::SameLine(0.0f, kGlyphGap_px);
    Glyph(kIconCheck, style.Colors[ImGuiCol_CheckMark], Translate("Processed offline"));
  }
  ImGui::PopID();
}

void SessionWindow::RenderTakeDetail(const TakeInfo& take, const std::vector<TakeInfo>& takes) {
  // The flag still holds the last frame's state here, so text being typed is not overwritten,
  // while an idle field follows the listing.
  if (!name_editing_) name_ = take.name;
  // A posted note stays in the field until the listing shows it saved.
  if (pending_note_take_ == take.name && take.note == pending_note_) pending_note_take_.clear();
  // For example, with "a" listed and "b" posted, the field shows "b" until the listing says "b" as
  // well.
  if (!note_editing_) note_ = pending_note_take_ == take.name ? pending_note_ : take.note;
  // ImGui shortens the separator's text itself; the whole name is its tooltip then.
  const bool name_fits =
      ImGui::CalcTextSize(take.name.c_str()).x + ImGui::GetStyle().SeparatorTextPadding.x <=
      ImGui::GetContentRegionAvail().x;
  ImGui::SeparatorText(take.name.c_str());
  if (!name_fits) ItemTooltip(take.name.c_str());
  const TakeCondition condition = ConditionOf(take, recording_take_);
  if (condition == TakeCondition::kRecording) {
    HintText("%s", Translate("Recording. It can be edited once it ends."));
    return;
  }
  if (condition != TakeCondition::kComplete) {
    RenderBrokenTakeDetail(take);
    return;
  }

  ImGui::SetNextItemWidth(-1.0f);
  ImGui::InputText("##name", &name_);
  // Refers to the item drawn last, so nothing may be drawn between the field and these queries.
  name_editing_ = ImGui::IsItemActive();
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    // An empty or unchanged name posts nothing, and the next frame fills the field from the take
    // again.
    if (!row_pressed_ && !name_.empty() && name_ != take.name) {
      PostTakeCommand(ProjectRenameTakeCommand{take.name, name_});
      // A name another take has is refused by the project: the selection stays.
      if (!Listed(takes, name_)) {
        // The selection moves to the new name at once, before the project has answered; the old
        // name is kept so that FindSelected still has a take to show.
        renamed_from_ = take.name;
        selected_take_ = name_;
      }
    }
    name_editing_ = false;
  }
  // Why the last command on this take failed (a name refused, a file not written), beside
  // the field that was edited.
  if (const auto failure = project_->command_failure(); failure && failure->subject == take.name) {
    CommandFailureLine(failure, CommandArea::kTakes, failure_floor_);
  }

  // Ratings are 0 for none, 1 for Good and 2 for NG. Pressing the lit button posts 0; pressing the
  // other one replaces the rating, so the two are never lit together.
  const bool good = take.rating == 1;
  if (RatingToggleButton(IconWord(kIconStar, "Good").c_str(), good, kGold)) {
    PostTakeCommand(ProjectSetTakeRatingCommand{take.name, good ? 0 : 1});
  }
  ImGui::SameLine();
  const bool ng = take.rating == 2;
  if (RatingToggleButton(IconWord(kIconBan, "NG").c_str(), ng, kRed)) {
    PostTakeCommand(ProjectSetTakeRatingCommand{take.name, ng ? 0 : 2});
  }
  ImGui::SameLine();
  std::string actors;
  for (const TakeActorEntry& actor : take.actors) {
    if (!actors.empty()) actors += ", ";
    // An actor without a name keeps its place as a dash: "A", an empty name and "B" read "A, -,
    // B".
    actors += actor.name.empty() ? "-" : actor.name;
  }
  ImGui::AlignTextToFramePadding();
  const std::string who = std::string(kIconUser.utf8) + " " + actors;
  const std::string who_shown = ElideText(who, ImGui::GetContentRegionAvail().x);
  ImGui::TextDisabled("%s", who_shown.c_str());
  if (who_shown != who) ItemTooltip(actors.c_str());

  ImGui::InputTextMultiline("##note", &note_, ImVec2(-1.0f, 3.5f * ImGui::GetFontSize()));
  note_editing_ = ImGui::IsItemActive();
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    if (!row_pressed_) {
      // Unlike the name, an empty note is posted, which is how a note is removed.
      PostTakeCommand(ProjectSetTakeNoteCommand{take.name, note_});
      pending_note_take_ = take.name;
      pending_note_ = note_;
    }
    note_editing_ = false;
  }
  if (note_.empty() && !note_editing_) {
    // The placeholder is painted over the empty field at its text position. Going through the draw
    // list, it takes no room in the layout and leaves the field as ImGui's last item.
    const ImVec2 at(ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                    ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
    ImGui::GetWindowDrawList()->AddText(
        at, ImGui::GetColorU32(ImGuiCol_TextDisabled), Translate("Note"));
  }

  RenderReplayButton(take);
  ImGui::SameLine();
  // The button is the left operand so that it is drawn even without a callback; a click then does
  // nothing, where calling an empty std::function would throw.
  if (ImGui::Button(IconWord(kIconArrowUpRightFromSquare, "Post Process").c_str()) &&
      open_in_post_process_) {
    open_in_post_process_(take);
  }
  ImGui::SameLine();
  RenderDeleteButton(take);
}

void SessionWindow::RenderBrokenTakeDetail(const TakeInfo& take) {
  // Tested first because a take that cannot be read gets no replay button, only the delete button.
  if (!take.read_error.empty()) {
    HintText("%s", Translate("Damaged: its take.json cannot be read. It can only be deleted."));
    HintText("%s", take.read_error.c_str());
    RenderDeleteButton(take);
    return;
  }
  HintText("%s",
           Translate("Interrupted: the recording stopped before the take was closed. It can be "
                     "replayed as far as it goes, or deleted."));
  RenderReplayButton(take);
  ImGui::SameLine();
  RenderDeleteButton(take);
}

void SessionWindow::RenderReplayButton(const TakeInfo& take) {
  const bool in_mocap = mocap_->GetState() == MocapController::kMocap;
  const bool replayable = take.has_keypoints2d || take.has_images;
  // Needs frames or keypoints to feed the input, and is blocked while the capture controller is in
  // its mocap state, so the source is not switched from here then.
  ImGui::BeginDisabled(!replayable || in_mocap);
  if (ImGui::Button(IconWord(kIconPlay, "Replay").c_str())) {
    mocap_->Post(MocapInputSourceCommand{std::make_shared<const std::string>(take.path.string())});
  }
  ImGui::EndDisabled();
  // Camera frames are named first: a take with both is described as replaying its frames, and
  // keypoints are mentioned only when there are none.
  ItemTooltip(Translate(take.has_images ? "Use this take's camera frames as the input"
                        : take.has_keypoints2d
                            ? "Use this take's 2D keypoints as the input"
                            : "This take kept neither camera frames nor keypoints"));
}

void SessionWindow::RenderDeleteButton(const TakeInfo& take) {
  // Opening and drawing the popup use the same name at the same ID level, which ImGui needs to
  // match them.
  if (ImGui::Button(kIconTrashCan.utf8)) ImGui::OpenPopup("##delete_take");
  ItemTooltip(Translate("Delete take"));
  const std::string message = FormatTranslated("Delete {} and everything in it?", take.name);
  // Runs every frame, not just on the click, because an ImGui popup stays open only while it is
  // submitted.
  if (ConfirmPopup("##delete_take", message.c_str(), Translate("Delete"))) {
    PostTakeCommand(ProjectDeleteTakeCommand{take.name});
    // Cleared without waiting for the project. If the deletion fails, the take stays listed but
    // unselected, and the failure appears above the table because no fields show.
    selected_take_.clear();
    renamed_from_.clear();
  }
}

}  // namespace quorvel
