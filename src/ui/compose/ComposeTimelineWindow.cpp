/*
 * Draws the timeline window's transport bar and popup menus, handles its shortcuts, and turns them
 * into playback commands and document edits. OnRender takes one snapshot of the document and the
 * playback state per frame and passes it through the transport, the timeline, the shortcuts and
 * the menus in that order. Playback goes to the controller as posted commands, while edits go
 * through the session, mostly as functions that find their target again in the document they are
 * given. The menus and the delete action work on selection_, which OnRender first clears of
 * entities and shots that are gone.
 */
#include "ui/compose/ComposeTimelineWindow.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "compose/document/KeyTracks.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "video/ComposeVideo.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// The interpolation of the key of `kind`'s track nearest `t` within half a frame; none when
// there is no such key.
std::optional<KeyInterpolation> FindKeyInterpolation(const EntityKeys& keys,
                                                     TimelineRowKind kind,
                                                     double t,
                                                     double fps) {
  // Transform and aim keys have tracks of their own types; the other row kinds share the scalar
  // tracks, found through the row's channel.
  if (kind == TimelineRowKind::Transform) {
    if (auto k = FindTransformKey(keys.transform, t, fps)) return keys.transform[*k].i;
  } else if (kind == TimelineRowKind::Aim) {
    if (auto k = FindAimKey(keys.aim, t, fps)) return keys.aim[*k].i;
  } else {
    const auto& track = keys.Track(RowChannel(kind));
    if (auto k = FindScalarKey(track, t, fps)) return track[*k].i;
  }
  return std::nullopt;
}

// Finds its key the same way as FindKeyInterpolation, so the menu's check mark and the edit refer
// to the same key. Without a key near `t` nothing changes.
void SetKeyInterpolation(
    EntityKeys& keys, TimelineRowKind kind, double t, double fps, KeyInterpolation interpolation) {
  if (kind == TimelineRowKind::Transform) {
    if (auto k = FindTransformKey(keys.transform, t, fps)) keys.transform[*k].i = interpolation;
  } else if (kind == TimelineRowKind::Aim) {
    if (auto k = FindAimKey(keys.aim, t, fps)) keys.aim[*k].i = interpolation;
  } else {
    auto& track = keys.Track(RowChannel(kind));
    if (auto k = FindScalarKey(track, t, fps)) track[*k].i = interpolation;
  }
}

// A key is named by its row kind and time, not by an index, so the deletion still finds it after
// other keys were added or removed.
void RemoveKey(EntityKeys& keys, TimelineRowKind kind, double t, double fps) {
  if (kind == TimelineRowKind::Transform) {
    RemoveTransformKey(keys.transform, t, fps);
  } else if (kind == TimelineRowKind::Aim) {
    RemoveAimKey(keys.aim, t, fps);
  } else {
    RemoveScalarKey(keys.Track(RowChannel(kind)), t, fps);
  }
}

// Also shows over disabled items, so that the greyed Key button can say what it needs.
void Tooltip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The readout's text with every digit replaced by the widest digit of the current font.
float ReadoutSlotWidth(const std::string& text) {
  // Digits can differ in width, so the text's real width would change as the time runs and push
  // the buttons after it to and fro. Measuring with the widest digit gives a width that depends on
  // the number of digits, not on their values.
  char widest = '0';
  float widest_width = 0.0f;
  for (char digit = '0'; digit <= '9'; ++digit) {
    const char glyph[2] = {digit, 0};
    const float width = ImGui::CalcTextSize(glyph).x;
    if (width > widest_width) {
      widest_width = width;
      widest = digit;
    }
  }
  std::string slot = text;
  for (char& c : slot) {
    // Other characters stay as they are: if 8 is the widest digit, "1.25 s" is measured as "8.88
    // s".
    if (c >= '0' && c <= '9') c = widest;
  }
  return ImGui::CalcTextSize(slot.c_str()).x;
}

// The frame number counts from time 0, not from the start of the range, and is rounded so that a
// time just under a frame does not show the one before. At 30 fps, 1.5 s of a 10 s range reads
// "1.50 s  (45)  /  10.00 s".
std::string Readout(double playhead, double fps, double range_end) {
  char buffer[128];
  std::snprintf(buffer,
                sizeof(buffer),
                Translate("%.2f s  (%d)  /  %.2f s"),
                playhead,
                static_cast<int>(std::lround(fps * playhead)),
                range_end);
  return buffer;
}

}  // namespace

// controller_ is read from session_, not from the parameter, which has been moved from by then;
// session_ must therefore be declared before controller_. `video` may be null.
ComposeTimelineWindow::ComposeTimelineWindow(std::shared_ptr<ComposeSession> session,
                                             std::shared_ptr<ComposeVideo> video)
    : UiWindow("compose.timeline", "Timeline", true),
      session_(std::move(session)),
      controller_(session_->controller()),
      video_(std::move(video)) {}

ComposeTimelineWindow::~ComposeTimelineWindow() = default;

// Posts a command and changes nothing here: the code after a call still works with the state this
// frame began with.
void ComposeTimelineWindow::Seek(double seconds) {
  controller_->Post(CompositionSeekCommand{seconds});
}

void ComposeTimelineWindow::Play(bool play) { controller_->Post(CompositionPlayCommand{play}); }

// Rows are one frame height tall and start at `top`. The check's findings go in along with the
// document.
std::vector<TimelineRow> ComposeTimelineWindow::BuildRows(const CompositionDocument& document,
                                                          float top) {
  return BuildTimelineRows(
      document, Check(document), top, ImGui::GetFrameHeight(), expanded_, auto_expanded_);
}

// Validates a document once and keeps the result for as long as the same object is asked about. An
// edit replaces the document, so comparing addresses is enough to notice it.
const CompositionCheck& ComposeTimelineWindow::Check(const CompositionDocument& document) {
  if (checked_ == nullptr || checked_.get() != &document) {
    std::shared_ptr<const CompositionDocument> shown = session_->document();
    // Holding the checked document keeps its address from being reused by a later one, which would
    // pass for already checked. If `document` is no longer the session's current one, nothing is
    // held and the next call validates again.
    checked_ = shown.get() == &document ? std::move(shown) : nullptr;
    check_ = ValidateComposition(document);
  }
  return check_;
}

double ComposeTimelineWindow::SnapTime(double t, const std::vector<double>& extra) const {
  // The qualified name is needed, as the member hides the free function of the same name. fps_ and
  // marks_ are those OnRender set for this frame.
  return quorvel::SnapTime(view_, fps_, marks_, t, extra);
}

void ComposeTimelineWindow::OnRender(const UiFrame& /*frame*/) {
  session_->Update();
  // The local pointer keeps this document alive to the end of the frame, even when a button or
  // shortcut replaces it in the session. References and entity pointers taken from it stay valid
  // through the calls below.
  const std::shared_ptr<const CompositionDocument> document = session_->document();
  if (!document) {
    HintText("%s", Translate("Open a composition in the Outliner."));
    return;
  }
  const std::shared_ptr<const CompositionState> state = session_->state();
  // A rate of zero or less falls back to 30, so that the half-frame tolerances, 0.5 / fps_, never
  // divide by zero.
  fps_ = document->fps > 0.0 ? document->fps : 30.0;
  // Compared by id and not by address: an edit makes a new document with the same id, and must not
  // reset the view or the selection.
  if (document->id != shown_composition_) {
    shown_composition_ = document->id;
    fit_pending_ = true;
    selection_.Reset();
    view_.scroll = 0.0f;
  }
  const bool entity_selection = selection_.kind == TimelineSelection::Kind::Clip ||
                                selection_.kind == TimelineSelection::Kind::Key;
  // Only the entity is checked here. A clip or key that has gone from an entity still present is
  // handled where it is used, by looking it up again.
  if (entity_selection && document->FindEntity(selection_.entity) == nullptr) selection_.Reset();
  // Shots are selected by index: with index 2 selected and two shots left, the selection no longer
  // names anything.
  if (selection_.kind == TimelineSelection::Kind::Shot &&
      selection_.shot_index >= document->shots.size()) {
    selection_.Reset();
  }
  // Must be set before the timeline is drawn and handled, since SnapTime reads it.
  marks_ = SnapMarks{state->time, document->range_start, document->range_end};
  RenderTransport(*document, *state);
  RenderTimeline(*document, *state);
  HandleShortcuts(*document, *state);
  RenderMenus(*document);
}

void ComposeTimelineWindow::RenderTransport(const CompositionDocument& document,
                                            const CompositionState& state) {
  const ThemePalette& palette = ActivePalette();
  if (IconButton(kIconOrigin.utf8)) Seek(document.range_start);
  Tooltip(Translate("To the start"));
  ImGui::SameLine();
  if (IconButton(state.playing ? kIconPause.utf8 : kIconPlay.utf8)) Play(!state.playing);
  Tooltip(Translate(state.playing ? "Pause (Space)" : "Play (Space)"));
  ImGui::SameLine();
  if (IconButton(kIconRepeat.utf8, ImVec2(0, 0), state.loop)) {
    controller_->Post(CompositionSetLoopCommand{!state.loop});
  }
  Tooltip(Translate("Go round the range again at its end"));
  ImGui::SameLine();

  // The slot is sized for the later of the range's end and the playhead, not for the current time.
  // In a 120 s range at 30 fps it has room for "120.00 s  (3600)" from the start, so the buttons
  // stay put as digits are added.
  const std::string slot_text =
      Readout(std::max(document.range_end, state.time), fps_, document.range_end);
  const float slot_width = ReadoutSlotWidth(slot_text);
  ImGui::AlignTextToFramePadding();
  const float slot_x = ImGui::GetCursorPosX();
  ImGui::TextUnformatted(Readout(state.time, fps_, document.range_end).c_str());
  // Placed from the slot's left edge, not from the end of the text just drawn.
  ImGui::SameLine(slot_x + slot_width + 1.5f * ImGui::GetFontSize());

  const Entity* primary = document.FindEntity(session_->PrimaryId());
  // An override is a move shown in the view but not keyed yet; it turns the button orange. The
  // flag is read once, so the colour pushed is also popped when the click itself keys the move.
  const bool has_override = primary != nullptr && session_->HasOverride(primary->id);
  const std::string key_label = std::string(kIconDiamond.utf8) + "  " + Translate("Key");
  ImGui::BeginDisabled(primary == nullptr);
  if (has_override) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.85f, 0.5f, 0.15f, 1.0f));
  if (ImGui::Button((key_label + "##key").c_str())) KeySelected(document);
  if (has_override) ImGui::PopStyleColor();
  ImGui::EndDisabled();
  Tooltip(Translate(primary == nullptr ? "Select an entity to key it"
                    : has_override
                        ? "Moved but not keyed: key it here (S), or it goes back when the "
                          "playhead moves"
                        : "Key the selected entity's transform at the playhead (S)"));
  ImGui::SameLine();

  // A copy, because the button below flips the session's flag: testing the flag again after the
  // click would leave the colour pushes and pops unequal.
  const bool auto_key = session_->auto_key;
  if (auto_key) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.78f, 0.2f, 0.2f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.88f, 0.28f, 0.28f, 1.0f));
  }
  if (ImGui::Button("AUTO")) session_->auto_key = !auto_key;
  if (auto_key) ImGui::PopStyleColor(2);
  Tooltip(Translate(auto_key ? "Auto key is on: moving what has keys (the gizmo, piloting, the "
                               "Inspector) keys it at the playhead. Click to turn it off"
                             : "Auto key is off: a move of what has keys shows until the "
                               "playhead moves; key it to keep it. Click to turn it on"));
  ImGui::SameLine();
  if (IconButton((std::string(kIconExpand.utf8) + "##fit").c_str())) fit_pending_ = true;
  Tooltip(Translate("Fit the range to the timeline (F)"));
  ImGui::SameLine(0.0f, 1.5f * ImGui::GetFontSize());
  if (ImGui::Button((std::string(Translate("Render")) + "##render").c_str())) {
    // Playback is stopped before the render dialog is asked for. The request is a flag on the
    // shared video object, and without that object the button just pauses.
    Play(false);
    if (video_) video_->open_requested = true;
  }
  Tooltip(Translate("Write each shot through its camera as a video"));
  (void)palette;
}

// Keys the transform in any case, and the aim and scalar channels only where they already have
// keys. A camera with focal length keys and no pan keys gets a transform key and a focal length
// key, so S does not begin to animate a value that was constant.
void ComposeTimelineWindow::KeySelected(const CompositionDocument& document) {
  const Entity* entity = document.FindEntity(session_->PrimaryId());
  if (entity == nullptr) return;
  // Copies: every keying below replaces the document the entity lives in.
  const std::string id = entity->id;
  const bool aim_keyed = entity->aim.has_value() && !entity->keys.aim.empty();
  std::vector<KeyChannel> channels;
  for (KeyChannel channel : {KeyChannel::kFocalLength,
                             KeyChannel::kIntensity,
                             KeyChannel::kVisibility,
                             KeyChannel::kPan,
                             KeyChannel::kTilt}) {
    // Asks whether the entity has the channel before looking at its track. The list is gathered in
    // full before the first keying, for the same reason as the id.
    if (entity->HasChannel(channel) && !entity->keys.Track(channel).empty()) {
      channels.push_back(channel);
    }
  }
  session_->KeyTransform(id);
  if (aim_keyed) session_->KeyAim(id);
  for (KeyChannel channel : channels) session_->KeyValue(id, channel);
}

// Space and S work wherever the mouse is; the shortcuts after the hover test need it over this
// window, so that Delete pressed over another window does not remove what is selected here.
void ComposeTimelineWindow::HandleShortcuts(const CompositionDocument& document,
                                            const CompositionState& state) {
  const ImGuiIO& io = ImGui::GetIO();
  // Leaves the keys alone while text is being typed, and leaves Ctrl combinations to others.
  if (io.WantTextInput || io.KeyCtrl) return;
  if (ImGui::IsKeyPressed(ImGuiKey_Space, false)) Play(!state.playing);
  // Not while the left or middle button is down, so that a drag under way is not keyed halfway.
  if (ImGui::IsKeyPressed(ImGuiKey_S, false) && !ImGui::IsMouseDown(ImGuiMouseButton_Left) &&
      !ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
    KeySelected(document);
  }
  if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                              ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
    return;
  }
  if (ImGui::IsKeyPressed(ImGuiKey_Delete, false) ||
      ImGui::IsKeyPressed(ImGuiKey_Backspace, false)) {
    DeleteSelected();
  }
  if (ImGui::IsKeyPressed(ImGuiKey_F, false)) fit_pending_ = true;
  const bool next = ImGui::IsKeyPressed(ImGuiKey_Period, false);
  const bool previous = ImGui::IsKeyPressed(ImGuiKey_Comma, false);
  if (!next && !previous) return;
  const Entity* entity = document.FindEntity(session_->PrimaryId());
  if (entity == nullptr) return;
  // Gathers the key times of every track listed here into one sorted list, so stepping goes
  // through the entity's keys whatever row they are on. Equal times do no harm: the searches below
  // pass over them together.
  std::vector<double> times;
  for (const auto& key : entity->keys.transform) times.push_back(key.t);
  for (const auto& key : entity->keys.aim) times.push_back(key.t);
  for (KeyChannel channel : {KeyChannel::kFocalLength,
                             KeyChannel::kVisibility,
                             KeyChannel::kIntensity,
                             KeyChannel::kPan,
                             KeyChannel::kTilt}) {
    for (const auto& key : entity->keys.Track(channel)) times.push_back(key.t);
  }
  std::sort(times.begin(), times.end());
  // Keys within half a frame of the playhead count as being at it and are stepped over. At 30 fps,
  // with keys at 1.0 and 2.0 s and the playhead at 0.999 s, next goes to 2.0 and not to 1.0, which
  // is hardly a move.
  const double half = 0.5 / fps_;
  if (next) {
    const auto it = std::upper_bound(times.begin(), times.end(), state.time + half);
    if (it != times.end()) Seek(*it);
  } else {
    // Finds the first key not clearly before the playhead and takes the one in front of it; at the
    // beginning of the list there is none, and the playhead stays.
    const auto it = std::lower_bound(times.begin(), times.end(), state.time - half);
    if (it != times.begin()) Seek(*std::prev(it));
  }
}

// Lists the entities that have a camera, marks `current`, and calls `pick` with the id of the one
// clicked. The loop goes on after `pick` returns, so `entities` must stay alive and unchanged
// during the call; here it belongs to the snapshot that OnRender holds.
void CameraMenuItems(const std::vector<Entity>& entities,
                     const std::string& current,
                     const std::function<void(const std::string&)>& pick) {
  bool any = false;
  for (const Entity& entity : entities) {
    if (!entity.camera) continue;
    any = true;
    // Scoped by address, since two cameras may have the same name.
    ImGui::PushID(&entity);
    const std::string label = std::string(kIconVideo.utf8) + "  " + entity.name;
    if (ImGui::MenuItem(label.c_str(), nullptr, entity.id == current)) pick(entity.id);
    ImGui::PopID();
  }
  if (!any) ImGui::TextDisabled("%s", Translate("No camera yet: add one in the Outliner"));
}

void ComposeTimelineWindow::RenderMenus(const CompositionDocument& document) {
  // A copy, because DeleteSelected resets selection_ while a menu is still being drawn, and
  // because the edits below capture it by value.
  const TimelineSelection selection = selection_;
  if (ImGui::BeginPopup("##clip_menu")) {
    const Entity* entity = document.FindEntity(selection.entity);
    // Stays null if the clip has gone since the menu opened; the popup is then drawn without
    // items.
    const ClipInstance* clip = nullptr;
    if (entity != nullptr && entity->animation) {
      for (const ClipInstance& c : *entity->animation) {
        if (c.id == selection.clip) clip = &c;
      }
    }
    if (clip != nullptr) {
      auto set_root = [&](RootMode mode) {
        // The edit searches again by entity and clip id, as the document it receives is not the
        // snapshot the menu was drawn from.
        session_->Apply("Root Mode", [selection, mode](CompositionDocument& d) {
          Entity* e = d.FindEntity(selection.entity);
          if (e == nullptr || !e->animation) return;
          for (ClipInstance& c : *e->animation) {
            if (c.id == selection.clip) c.root = mode;
          }
        });
      };
      if (ImGui::MenuItem(Translate("As captured"), nullptr, clip->root == RootMode::kWorld)) {
        set_root(RootMode::kWorld);
      }
      if (ImGui::MenuItem(Translate("Continue"), nullptr, clip->root == RootMode::kContinue)) {
        set_root(RootMode::kContinue);
      }
      ImGui::Separator();
      if (ImGui::MenuItem(Translate("Seek here"))) Seek(clip->start);
      if (ImGui::MenuItem(Translate("Remove clip"), "Del")) DeleteSelected();
    }
    ImGui::EndPopup();
  }
  if (ImGui::BeginPopup("##key_menu")) {
    const Entity* entity = document.FindEntity(selection.entity);
    if (entity != nullptr) {
      // Supplies the check mark; without a key near the stored time, none of the three is marked.
      const auto found =
          FindKeyInterpolation(entity->keys, selection.row_kind, selection.key_time, fps_);
      // Visibility keys are offered no interpolation, just seeking and deleting.
      if (selection.row_kind != TimelineRowKind::Visibility) {
        for (KeyInterpolation interpolation :
             {KeyInterpolation::kSmooth, KeyInterpolation::kLinear, KeyInterpolation::kConstant}) {
          if (ImGui::MenuItem(Translate(InterpolationName(interpolation)),
                              nullptr,
                              found.has_value() && *found == interpolation)) {
            session_->Apply(
                "Key Interpolation", [selection, interpolation](CompositionDocument& d) {
                  Entity* e = d.FindEntity(selection.entity);
                  if (e == nullptr) return;
                  SetKeyInterpolation(
                      e->keys, selection.row_kind, selection.key_time, d.fps, interpolation);
                });
          }
        }
      }
      ImGui::Separator();
      if (ImGui::MenuItem(Translate("Seek here"))) Seek(selection.key_time);
      if (ImGui::MenuItem(Translate("Delete key"), "Del")) DeleteSelected();
    }
    ImGui::EndPopup();
  }
  if (ImGui::BeginPopup("##shot_menu")) {
    // The index is tested here for the snapshot and once more inside the edit, since the number of
    // shots may differ between the two.
    if (selection.shot_index < document.shots.size()) {
      const Shot& shot = document.shots[selection.shot_index];
      if (ImGui::BeginMenu(Translate("Camera"))) {
        CameraMenuItems(document.entities, shot.camera, [&](const std::string& id) {
          const std::size_t index = selection.shot_index;
          session_->Apply("Shot Camera", [index, id](CompositionDocument& d) {
            if (index < d.shots.size()) d.shots[index].camera = id;
          });
        });
        ImGui::EndMenu();
      }
      if (ImGui::MenuItem(Translate("Look Through"))) session_->LookThrough(shot.camera);
      if (ImGui::MenuItem(Translate("Seek here"))) Seek(shot.start);
      ImGui::Separator();
      if (ImGui::MenuItem(Translate("Delete shot"), "Del")) DeleteSelected();
    }
    ImGui::EndPopup();
  }
  if (ImGui::BeginPopup("##shots_menu")) {
    if (ImGui::BeginMenu(Translate("Cut here to"))) {
      // A cut asked for before the range is moved to its start: with a range from 2 s, a click at
      // 1.5 s cuts at 2 s.
      const double t = std::max(menu_time_, document.range_start);
      CameraMenuItems(document.entities, "", [&](const std::string& id) { AddShot(t, id); });
      ImGui::EndMenu();
    }
    ImGui::EndPopup();
  }
}

void ComposeTimelineWindow::AddShot(double t, const std::string& camera) {
  const double fps = fps_;
  session_->Apply("Add Shot", [t, camera, fps](CompositionDocument& d) {
    const double half = 0.5 / fps;
    std::erase_if(d.shots, [&](const Shot& s) { return std::fabs(s.start - t) < half; });
    d.shots.push_back(Shot{t, camera});
    // Restores the order by start time after the new shot was put at the end. Shot indices can
    // change with this, including that of a selected shot.
    std::stable_sort(d.shots.begin(), d.shots.end(), [](const Shot& a, const Shot& b) {
      return a.start < b.start;
    });
  });
}

// Removes what is selected through one named edit: a clip by its id, a key by row and time, a shot
// by its index. If the target has gone in the meantime, the edit changes nothing.
void ComposeTimelineWindow::DeleteSelected() {
  const TimelineSelection selection = selection_;
  switch (selection.kind) {
    case TimelineSelection::Kind::None:
      // Leaves before any edit is applied, so pressing Delete with nothing selected does not touch
      // the document.
      return;
    case TimelineSelection::Kind::Clip:
      session_->Apply("Remove Clip", [selection](CompositionDocument& d) {
        Entity* e = d.FindEntity(selection.entity);
        if (e == nullptr || !e->animation) return;
        std::erase_if(*e->animation, [&](const ClipInstance& c) { return c.id == selection.clip; });
      });
      break;
    case TimelineSelection::Kind::Key:
      session_->Apply("Delete Key", [selection](CompositionDocument& d) {
        Entity* e = d.FindEntity(selection.entity);
        if (e != nullptr) RemoveKey(e->keys, selection.row_kind, selection.key_time, d.fps);
      });
      break;
    case TimelineSelection::Kind::Shot:
      session_->Apply("Delete Shot", [selection](CompositionDocument& d) {
        if (selection.shot_index < d.shots.size()) {
          d.shots.erase(d.shots.begin() + static_cast<std::ptrdiff_t>(selection.shot_index));
        }
      });
      break;
  }
  // Without this, a shot's index would pass to the shot after it: deleting index 1 of three moves
  // the last one to 1, and a second press would delete that too.
  selection_.Reset();
}

}  // namespace quorvel
