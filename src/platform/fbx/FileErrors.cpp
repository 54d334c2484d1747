/*
 * Builds the exceptions but does not throw them, so a caller writes the throw itself, as the
 * importer's header check does.
 */
#include "platform/fbx/FileErrors.h"

namespace quorvel::fbx {

std::runtime_error MalformedFile(const std::string& file, const std::string& detail) {
  return std::runtime_error("malformed FBX file " + file + ": " + detail);
}

std::runtime_error TruncatedFile(const std::string& file, const std::string& detail) {
  return std::runtime_error("truncated FBX file " + file + ": " + detail);
}

}  // namespace quorvel::fbx
