// Small drawing pieces the Inspector's panels share.
//
// Thread safety: GUI thread only.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <imgui.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class ComposeSession;
class Skeleton;

// The warning colour of the composition windows, (1, 0.75, 0.3, 1).
inline constexpr float kInspectorWarning[4] = {1.0f, 0.75f, 0.3f, 1.0f};

// `text` wrapped at the window's edge in the warning colour, after `glyph` and a space.
void InspectorWarning(const char* glyph, const std::string& text);
// After a Key button: `text` on the button's line when it fits there, else on the next, aligned
// to the button's text and wrapped at the window's edge, in `colour` (null: the text colour).
void KeyStatus(const std::string& text, const ImVec4* colour);
// "No keys", or the number of keys in words that agree with it ("1 key", "2 keys").
std::string KeyCount(std::size_t count);
// The width of a row's field that leaves room for one square button after it.
float WidthBesideButton();
// `count` double drag fields side by side in the item width, labelled `id` + "_0", "_1", ...;
// true when one changed.
bool DragValues(const char* id,
                double* values,
                int count,
                float speed,
                double min,
                double max,
                const char* format);
// The skeleton's joints from index `first` on: without the rig's prefix, only those that carry
// it; with no prefix, every joint by its full name.
std::vector<std::string> JointChoices(const Skeleton& skeleton, std::size_t first);
// The evaluated skeleton of the character entity `id`; null for another entity or none yet.
std::shared_ptr<const Skeleton> InspectorSkeleton(const ComposeSession& session,
                                                  const CompositionDocument& document,
                                                  const std::string& id);

}  // namespace quorvel
