// Reads an FBX file into a scene in two steps, as the SDK's importer does: Initialize opens the
// file, reads it whole and checks its format and version; Import parses the bytes read and builds
// the scene, without a file call, so that a caller serialising scene work under a lock can read
// the file before taking it. Binary FBX 7.0 to 7.7 and ASCII FBX 7.x are read; older files are
// refused.
//
// Failures leave a status text that names the file; nothing is thrown.
#pragma once

#include "platform/fbx/Record.h"
#include "platform/fbx/Scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::fbx {

class Importer {
 public:
  // Reads the whole file and checks that it is FBX 7 (binary magic and version, or the ASCII
  // header). False with a status text when the file is missing, unreadable, not FBX or too
  // old.
  bool Initialize(const std::string& path);
  // Parses the file and fills `scene`, which should be empty. False with a status text for a
  // truncated or malformed file; the scene may then hold part of the file.
  bool Import(Scene& scene);

  const std::string& GetErrorString() const { return error_; }
  // The format version found by Initialize (7400 for FBX 7.4).
  int GetFileVersion() const { return version_; }
  bool IsBinary() const { return binary_; }

 private:
  std::string path_;
  std::vector<std::uint8_t> bytes_;
  std::string error_;
  int version_ = 0;
  bool binary_ = false;
  bool initialized_ = false;
};

// Initialize and Import in one call: the scene of the file at `path`, or std::runtime_error
// with the importer's status text.
std::unique_ptr<Scene> ReadScene(const std::string& path);

// Parses a whole file into records, binary or ASCII by its first bytes. Throws
// std::runtime_error naming `file` for content that is not FBX 7, truncated or malformed.
RecordDocument ReadRecords(const std::vector<std::uint8_t>& bytes, const std::string& file);

}  // namespace quorvel::fbx
