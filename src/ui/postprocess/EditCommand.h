// The undoable changes the Sequencer makes to one actor's edit document: adding, removing and
// changing a hand-shape section, changing a track's flags and setting the used range. Each
// command finds its track or section anew by id on every Apply and Revert, so a command whose
// target has gone (removed by another command, or a document replaced) does nothing and keeps
// its place in the history. Commands of one mouse drag merge into one where their class allows
// (MergeWith), so that a drag is one undo step.
//
// The family is kept in one header: the classes are small, closed and only make sense together
// with EditHistory.
//
// Thread safety: GUI thread only; the documents they change are the Sequencer's own copies.
#pragma once

#include "takes/EditDocument.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

class EditCommand {
 public:
  virtual ~EditCommand() = default;
  // The untranslated name shown in the undo and redo tooltips ("Move section", ...).
  virtual std::string Name() const = 0;
  virtual void Apply(EditDocument& document) = 0;
  virtual void Revert(EditDocument& document) = 0;
  // True when this command has absorbed `other` (whose change is already in the document).
  virtual bool MergeWith(const EditCommand& other);
};

// Adds a whole section (its id included) to a track; "Add section" or "Duplicate section".
class AddSectionCommand : public EditCommand {
 public:
  AddSectionCommand(std::uint64_t track_id, EditSection section, std::string name);
  std::string Name() const override { return name_; }
  void Apply(EditDocument& document) override;
  // Removes every section of the track with the added section's id.
  void Revert(EditDocument& document) override;

 private:
  std::uint64_t track_id_;
  EditSection section_;
  std::string name_;
};

// Removes a section; undone, it goes back to its index and the track is sorted again.
class RemoveSectionCommand : public EditCommand {
 public:
  explicit RemoveSectionCommand(std::uint64_t section_id);
  std::string Name() const override { return "Delete section"; }
  void Apply(EditDocument& document) override;
  void Revert(EditDocument& document) override;

 private:
  std::uint64_t section_id_;
  std::uint64_t track_id_ = 0;
  std::optional<EditSection> removed_;
  std::uint64_t index_ = 0;
};

// Overwrites every field of the section with `after`'s id; the value before the first
// successful Apply is kept for Revert. Merges a later change of the same section.
class SetSectionCommand : public EditCommand {
 public:
  SetSectionCommand(EditSection after, std::string name);
  std::string Name() const override { return name_; }
  void Apply(EditDocument& document) override;
  void Revert(EditDocument& document) override;
  bool MergeWith(const EditCommand& other) override;

 private:
  EditSection after_;
  std::optional<EditSection> before_;
  std::string name_;
};

// Sets a track's enabled (not muted) and locked flags.
class SetTrackFlagsCommand : public EditCommand {
 public:
  SetTrackFlagsCommand(std::uint64_t track_id, bool enabled, bool locked);
  // "Lock track" / "Unlock track" when the enabled flag stays, else "Show track" / "Mute track".
  std::string Name() const override;
  void Apply(EditDocument& document) override;
  void Revert(EditDocument& document) override;

 private:
  std::uint64_t track_id_;
  bool enabled_;
  bool locked_;
  bool old_enabled_ = true;
  bool old_locked_ = false;
};

// Sets (a range) or clears (none) the used range. Merges any later range command.
class SetRangeCommand : public EditCommand {
 public:
  explicit SetRangeCommand(std::optional<EditRange> range);
  std::string Name() const override { return range_ ? "Set range" : "Clear range"; }
  void Apply(EditDocument& document) override;
  void Revert(EditDocument& document) override;
  bool MergeWith(const EditCommand& other) override;

 private:
  std::optional<EditRange> range_;
  std::optional<EditRange> old_range_;
};

// Every field of two sections is equal (id included).
bool SameSection(const EditSection& a, const EditSection& b);

}  // namespace quorvel
