// Small texts every window builds the same way: an icon in front of a translated word, a take's
// length as minutes and seconds, a count with the word that agrees with it, a text shortened to
// the room it has, and an item's tooltip that shows also while it is disabled.
//
// Thread safety: GUI thread only (Translate keeps its cache there).
#pragma once

#include "app/toolkit/Icons.h"

#include <string>
#include <vector>

namespace quorvel {

// The icon's UTF-8 bytes, one space and `text` translated.
std::string IconWord(const Icon& icon, const char* text);

// A take's length as minutes and seconds ("%02d:%02d", minutes not wrapped: 3725.9 s gives
// "62:05"), the seconds truncated. A value that is no length (negative, not finite, or too large
// for whole seconds to hold) gives "00:00" rather than a wrapped or negative figure.
std::string FormatMinutesSeconds(double seconds);

// `count` in the pattern that agrees with it, translated: `one` (such as "%d key") for 1, else
// `many` ("%d keys").
std::string CountText(int count, const char* one, const char* many);

// `text` as it fits in `width` pixels of the current font: whole when it fits, else cut after a
// whole character (trailing blanks dropped) and ended with an ellipsis. Whoever shows a
// shortened text offers the whole one as its tooltip.
std::string ElideText(const std::string& text, float width);

// `head` shortened by ElideText so that it and `tail` fit in `width` together, then `tail`
// whole: the part that tells two texts apart (an actor's name after a take's, a percentage)
// stays readable. When `tail` alone does not fit, head and tail are shortened as one text.
std::string ElideHeadKeepTail(const std::string& head, const std::string& tail, float width);

// `parts` one after another, shortened by ElideText so that together they fit in `width`: each
// keeps at least `least` pixels (all of itself when narrower); the room beyond that first makes
// whole the parts that need least for it, so that as few as can be are shortened, and what is
// left goes to the last part still shortened, then to the one before it: the first gives way
// first. Whole when they fit; when even the least of each does not, they are shortened as one
// text.
std::string ElideParts(const std::vector<std::string>& parts, float width, float least);

// `text` (drawn as it is, never as a format) as ElideText fits it in `width` pixels, with the
// whole text as the item's tooltip when it was shortened. True when it was.
bool ElidedText(const std::string& text, float width);

// The tooltip of the last item, shown also while the item is disabled; `text` is drawn as it is,
// never as a format, and a long text wraps inside the display (WrappedItemTooltip).
void ItemTooltip(const char* text);

}  // namespace quorvel
