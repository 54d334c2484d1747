/*
 * Applies, reverts and merges edits to a document's sections, track flags and used range. Apply
 * must run before Revert, since it records the old state that Revert puts back; adding a section
 * is the exception, as its id is enough to take it out again. Adding, changing or restoring a
 * section ends with a sort, while taking one out leaves the others in order. A merge takes over
 * the later command's new value and keeps the earlier command's old one.
 */
#include "ui/postprocess/EditCommand.h"

#include <algorithm>
#include <utility>

namespace quorvel {

bool EditCommand::MergeWith(const EditCommand& /*other*/) { return false; }

// The payloads are compared by hand shape alone, and both must hold a HandShapePayload for
// std::get to succeed.
bool SameSection(const EditSection& a, const EditSection& b) {
  return a.id == b.id && a.start == b.start && a.end == b.end && a.ease_in == b.ease_in &&
         a.ease_out == b.ease_out && a.curve == b.curve &&
         std::get<HandShapePayload>(a.payload).shape == std::get<HandShapePayload>(b.payload).shape;
}

AddSectionCommand::AddSectionCommand(std::uint64_t track_id, EditSection section, std::string name)
    : track_id_(track_id), section_(std::move(section)), name_(std::move(name)) {}

void AddSectionCommand::Apply(EditDocument& document) {
  EditTrack* track = FindTrack(document.tracks, track_id_);
  if (track == nullptr) return;
  track->sections.push_back(section_);
  // The id is taken: the next new section gets another, also after an undo.
  document.next_id = std::max(document.next_id, section_.id + 1);
  document.SortSections();
}

void AddSectionCommand::Revert(EditDocument& document) {
  EditTrack* track = FindTrack(document.tracks, track_id_);
  if (track == nullptr) return;
  std::erase_if(track->sections,
                [this](const EditSection& section) { return section.id == section_.id; });
}

RemoveSectionCommand::RemoveSectionCommand(std::uint64_t section_id) : section_id_(section_id) {}

void RemoveSectionCommand::Apply(EditDocument& document) {
  auto [track, section] = document.FindSection(section_id_);
  if (section == nullptr) return;
  track_id_ = track->id;
  // Measured before the erase, while the pointer still refers to this element: the third section
  // of a track gives index 2.
  index_ = static_cast<std::uint64_t>(section - track->sections.data());
  removed_ = *section;
  track->sections.erase(track->sections.begin() + static_cast<std::ptrdiff_t>(index_));
}

void RemoveSectionCommand::Revert(EditDocument& document) {
  if (!removed_) return;
  EditTrack* track = FindTrack(document.tracks, track_id_);
  if (track == nullptr) return;
  // The track may be shorter by now: index 3 in a track with one section becomes 1, which inserts
  // at the end.
  const auto at = std::min<std::uint64_t>(index_, track->sections.size());
  track->sections.insert(track->sections.begin() + static_cast<std::ptrdiff_t>(at), *removed_);
  document.SortSections();
}

SetSectionCommand::SetSectionCommand(EditSection after, std::string name)
    : after_(std::move(after)), name_(std::move(name)) {}

void SetSectionCommand::Apply(EditDocument& document) {
  EditSection* section = document.FindSection(after_.id).second;
  if (section == nullptr) return;
  if (!before_) before_ = *section;
  *section = after_;
  document.SortSections();
}

void SetSectionCommand::Revert(EditDocument& document) {
  EditSection* section = document.FindSection(after_.id).second;
  if (section == nullptr || !before_) return;
  *section = *before_;
  document.SortSections();
}

bool SetSectionCommand::MergeWith(const EditCommand& other) {
  const auto* set = dynamic_cast<const SetSectionCommand*>(&other);
  if (set == nullptr || set->after_.id != after_.id) return false;
  // before_ stays as it is: a start moved from 1 to 2 and then to 3 becomes one change from 1 to
  // 3, and undo restores 1.
  after_ = set->after_;
  return true;
}

SetTrackFlagsCommand::SetTrackFlagsCommand(std::uint64_t track_id, bool enabled, bool locked)
    : track_id_(track_id), enabled_(enabled), locked_(locked) {}

std::string SetTrackFlagsCommand::Name() const {
  // Compares with the flag that Apply recorded, so the name is settled only once the command has
  // been applied. Muting an enabled track compares false with true and gives "Mute track"; if both
  // flags change, the enabled flag decides the name.
  if (enabled_ == old_enabled_) return locked_ ? "Lock track" : "Unlock track";
  return enabled_ ? "Show track" : "Mute track";
}

void SetTrackFlagsCommand::Apply(EditDocument& document) {
  EditTrack* track = FindTrack(document.tracks, track_id_);
  if (track == nullptr) return;
  old_enabled_ = track->enabled;
  old_locked_ = track->locked;
  track->enabled = enabled_;
  track->locked = locked_;
}

void SetTrackFlagsCommand::Revert(EditDocument& document) {
  EditTrack* track = FindTrack(document.tracks, track_id_);
  if (track == nullptr) return;
  track->enabled = old_enabled_;
  track->locked = old_locked_;
}

SetRangeCommand::SetRangeCommand(std::optional<EditRange> range) : range_(range) {}

void SetRangeCommand::Apply(EditDocument& document) {
  // Recorded again on each Apply, so a redo stores the range it replaces. Merging does not apply
  // this command again, so the range from before the drag survives.
  old_range_ = document.used_range;
  document.used_range = range_;
}

void SetRangeCommand::Revert(EditDocument& document) { document.used_range = old_range_; }

bool SetRangeCommand::MergeWith(const EditCommand& other) {
  const auto* set = dynamic_cast<const SetRangeCommand*>(&other);
  if (set == nullptr) return false;
  range_ = set->range_;
  return true;
}

}  // namespace quorvel
