// The errors of the FBX layer. Every problem with a file's content is a std::runtime_error whose
// message names the file, so that a user can tell which of several imported files is broken.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::fbx {

// "malformed FBX file <file>: <detail>"
std::runtime_error MalformedFile(const std::string& file, const std::string& detail);
// "truncated FBX file <file>: <detail>"
std::runtime_error TruncatedFile(const std::string& file, const std::string& detail);

}  // namespace quorvel::fbx
