// Texts the windows and panels of every window folder share (the shell's, capture,
// post-process, compose and video): icon labels, error and warning lines, a failed command's
// line and translated printf patterns. Every pattern handed in has passed through Translate,
// whose translations keep their key's placeholders, so the arguments always match the pattern.
//
// Thread safety: GUI thread only (Translate keeps its cache there).
#pragma once

#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "project/CommandFailure.h"

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quorvel {

// The icon's UTF-8 bytes, two spaces and `text` translated.
std::string IconLabel(const Icon& icon, const char* text);
// IconWord (the tighter label of a small button), FormatMinutesSeconds and ItemTooltip come
// from app/toolkit/LabelText.h.

// A warning glyph and `message` (drawn as it is, never as a format) in the theme's error colour,
// wrapped at the window's edge: an error shown where the user acted.
void ErrorLine(const char* message);
// The same in the theme's warning colour: a problem that does not stop the user.
void WarningLine(const char* message);

// The same on the rest of the current line, for a window with no row to spare (or in a row of
// items, as the status bar's): `message` is cut with "..." to the width left (or to
// `max_width`, when positive and narrower), and then the whole message is the tooltip of the
// line.
void OneLineErrorLine(const char* message, float max_width = 0.0f);

// Draws `failure`, when it is of `area` and later than `floor` (the serial met at the window's
// last command), as an error line with the message the log got: a command the project could
// not carry out is told where the user acted. Draws nothing otherwise.
void CommandFailureLine(const std::shared_ptr<const CommandFailure>& failure,
                        CommandArea area,
                        std::uint64_t floor);

// The same as one line (OneLineErrorLine), for a window whose rows below it must keep their
// room: the whole message is the line's tooltip.
void OneLineCommandFailureLine(const std::shared_ptr<const CommandFailure>& failure,
                               CommandArea area,
                               std::uint64_t floor);

// `pattern` (already translated) formatted printf-style.
template <typename... Args>
std::string Printf(const char* pattern, Args... args) {
  const int size = std::snprintf(nullptr, 0, pattern, args...);
  if (size <= 0) return std::string();
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), pattern, args...);
  text.resize(static_cast<std::size_t>(size));
  return text;
}

}  // namespace quorvel
