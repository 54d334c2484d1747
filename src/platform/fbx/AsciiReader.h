// Reads the ASCII form of FBX 7 into the same record tree as the binary form.
//
// Grammar: "Name: value, value, ... { nested records }", comments from ';' to the end of the
// line, strings in double quotes, arrays written "*N { a: v, v, ... }". Numbers are parsed
// without the locale. The version comes from FBXHeaderExtension/FBXVersion.
#pragma once

#include "platform/fbx/Record.h"

#include <string>
#include <string_view>

namespace quorvel::fbx {

// True when the text starts (after blanks and comments) like an FBX ASCII document.
bool LooksLikeAsciiFbx(std::string_view text);

// Parses a whole ASCII file. `file` only names the file in error messages. Throws
// std::runtime_error for unbalanced braces, an unterminated string, an array whose element
// count differs from its "*N", a missing or too old version.
RecordDocument ReadAsciiRecords(std::string_view text, const std::string& file);

}  // namespace quorvel::fbx
