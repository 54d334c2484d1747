// The placeholders of a text that may serve as a printf or fmt pattern, in order: each printf
// conversion ("%d", "%.1f", "%zu", with its flags, width and precision) and each "{...}" field,
// as written. A translation may be used where its English text is a pattern, so it must carry
// the same sequence; a different one would read the wrong arguments (printf) or throw (fmt).
// Escapes ("%%", "{{", "}}") are not placeholders. An unfinished or unknown conversion and a
// lone brace count as placeholders of their own, so they match only themselves.
//
// Thread safety: a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

std::vector<std::string> FormatPlaceholders(std::string_view text);

}  // namespace quorvel
