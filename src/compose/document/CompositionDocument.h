// One composition: a scene put together from the project's material. The project lists and
// saves compositions by this record; the composition editor works on copies of it.
//
// The record holds the fields it reads; every other top-level key of the file (the entities
// with their clips among them) stays in `extra` unchanged, so that a document loaded and saved
// again keeps everything its file held.
//
// Thread safety: a plain value. Once shared (as std::shared_ptr<const CompositionDocument>) it
// is never changed: an edit copies it and publishes the copy.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace quorvel {

// Where a clip's motion comes from: a recorded take of the project or an imported animation.
enum class ClipSourceKind : std::int32_t { kTake = 0, kClip = 1 };

struct CompositionDocument {
  // The id: the file compositions/<id>.json of the project.
  std::string id;
  // The name shown to the user; the key the project sorts compositions by.
  std::string name;
  // First and last second of what plays and what is exported.
  double range_start = 0.0;
  double range_end = 10.0;
  // The top-level keys of the file that this record does not read, written back unchanged.
  nlohmann::json extra = nlohmann::json::object();
};

}  // namespace quorvel
