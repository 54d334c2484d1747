/*
 * Stores 3D keypoints as one JSON line per frame plus a metadata document, and rebuilds them from
 * those two files. Writing checks the parallel lists first, because the JSON builders index them
 * without further tests, then streams the frames and writes the metadata last. Reading goes the
 * other way round: the metadata comes first, since it creates the contact tracks to which each
 * frame line then appends one value. The frame count in the metadata is finally compared with the
 * number of lines read. Frames are matched by their position in the file, while contact values are
 * matched by track name.
 */
#include "takes/Keypoints3DCache.h"

#include "core/FileUtil.h"
#include "core/JsonFields.h"
#include "takes/ResultFileIo.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

using nlohmann::json;

// Written into metadata.json and compared for exact equality on reading, so changing it makes
// existing caches unreadable.
constexpr const char* kFormatVersion = "quorvel-kp3d/1";

// Rounding to a fixed number of decimals, halves away from zero; a small negative value
// becomes -0.0.
double RoundTo(double value, double factor) { return std::round(value * factor) / factor; }
// R6(1.23456789) scales to 1234567.89, rounds to 1234568 and gives 1.234568. NaN passes through
// unchanged, so callers that need null test for it first.
double R6(double value) { return RoundTo(value, 1e6); }
double R3(double value) { return RoundTo(value, 1e3); }

// An invalid slot becomes null whatever its coordinates hold. It still takes its place in the
// array, because a slot is known only by its index.
json PointToJson(const Keypoint3D& slot) {
  if (!slot.valid) return nullptr;
  return json::array({R6(slot.x), R6(slot.y), R6(slot.z)});
}

// The fixed extent of the span guarantees the point count that ReadHand insists on.
json HandToJson(std::span<const Keypoint3D, kHandKeypointCount> side) {
  json points = json::array();
  for (const Keypoint3D& slot : side) points.push_back(PointToJson(slot));
  return points;
}

std::string Count(std::size_t n) { return std::to_string(n); }

// Callers build the message before the call, even when the condition holds, so the message
// expressions must themselves be valid for good input.
void Require(bool condition, const std::string& message) {
  if (!condition) throw std::invalid_argument("keypoints3d: " + message);
}

// The writer's invariants, checked before any file is touched, so that nothing unreadable is
// ever written.
void CheckKeypoints(const Keypoints3D& keypoints) {
  // The body list sets the frame count; the other per-frame lists are measured against it.
  const std::size_t n = keypoints.body.size();
  Require(keypoints.frame.size() == n,
          Count(keypoints.frame.size()) + " frame numbers for " + Count(n) + " frames");
  Require(keypoints.ts_ms.size() == n,
          Count(keypoints.ts_ms.size()) + " times for " + Count(n) + " frames");
  // This list and the hands may be shorter than the body list: FrameToJson writes null for the
  // frames beyond their end. Longer lists are refused, as their extra entries would never be
  // written.
  Require(keypoints.reproj_px.size() <= n,
          Count(keypoints.reproj_px.size()) + " reprojection entries for " + Count(n) + " frames");
  Require(keypoints.hands.size() <= n,
          Count(keypoints.hands.size()) + " hand entries for " + Count(n) + " frames");
  for (std::size_t i = 0; i < n; ++i) {
    Require(keypoints.body[i].size() == kBodyKeypointCount,
            "frame " + Count(i) + " has " + Count(keypoints.body[i].size()) + " body slots");
  }
  // MetadataToJson reads a pair and its length with the same index k, so the two lists must match.
  Require(keypoints.bone_lengths.size() == keypoints.bone_pairs.size(),
          Count(keypoints.bone_lengths.size()) + " bone lengths for " +
              Count(keypoints.bone_pairs.size()) + " bones");
  for (std::size_t k = 0; k < keypoints.bone_pairs.size(); ++k) {
    const auto [a, b] = keypoints.bone_pairs[k];
    Require(a < kBodyKeypointCount && b < kBodyKeypointCount,
            "bone " + Count(k) + " joins slots " + Count(a) + " and " + Count(b));
  }
  // Must come before the loop below, which uses an index into the tracks to reach the sites.
  Require(keypoints.contacts.size() == keypoints.contact_sites.size(),
          Count(keypoints.contacts.size()) + " contact tracks for " +
              Count(keypoints.contact_sites.size()) + " sites");
  std::set<std::string> names;
  for (std::size_t k = 0; k < keypoints.contacts.size(); ++k) {
    const ContactSite& site = keypoints.contact_sites[k];
    const ContactTrack& track = keypoints.contacts[k];
    // Track names become keys of the "contacts" object, where a second track of the same name
    // would overwrite the first one's value.
    Require(names.insert(track.name).second, "two contact tracks named " + track.name);
    // The metadata stores one name per site, taken from the site, while the frame lines use the
    // track's name. If they differed, ReadFrame would not find the values and would fill the track
    // with NaN.
    Require(track.name == site.name,
            "contact track " + Count(k) + " is named " + track.name + ", its site " + site.name);
    Require(track.probabilities.size() == n,
            "contact track " + track.name + " holds " + Count(track.probabilities.size()) +
                " values for " + Count(n) + " frames");
    // The same limit that ReadBodySlot applies when the cache is read back.
    for (std::uint64_t slot : site.keypoints) {
      Require(slot < kBodyKeypointCount,
              "contact site " + site.name + " names slot " + std::to_string(slot));
    }
  }
}

// Builds the line of frame i. It relies on CheckKeypoints having passed: the body, track, frame
// number and time lists are indexed without a bounds test.
json FrameToJson(const Keypoints3D& keypoints, std::size_t i) {
  json line = json::object();
  json body = json::array();
  for (const Keypoint3D& slot : keypoints.body[i]) body.push_back(PointToJson(slot));
  line["body"] = std::move(body);

  json contacts = json::object();
  for (const ContactTrack& track : keypoints.contacts) {
    // NaN marks a missing value and JSON has no such number, so it is stored as null; ReadFrame
    // turns that back into NaN.
    const double value = track.probabilities[i];
    contacts[track.name] = std::isnan(value) ? json(nullptr) : json(R3(value));
  }
  line["contacts"] = std::move(contacts);
  line["frame"] = keypoints.frame[i];

  // Just the first hands record of a frame is stored. Null stands both for an empty list and for a
  // frame past the end of the hands list.
  if (i < keypoints.hands.size() && !keypoints.hands[i].empty()) {
    const ReconstructedHands& hands = keypoints.hands[i].front();
    line["hand"] = {{"left", HandToJson(hands.Side(true))},
                    {"right", HandToJson(hands.Side(false))}};
  } else {
    line["hand"] = nullptr;
  }

  // Static, so that the reference below can bind to an empty list that outlives the statement, and
  // neither choice copies the errors.
  static const std::vector<std::vector<double>> kNoLists;
  const std::vector<std::vector<double>>& lists =
      i < keypoints.reproj_px.size() ? keypoints.reproj_px[i] : kNoLists;
  json reproj = json::array();
  // Turns the layout round: the input has one list per source with a value for each slot, the
  // output one entry per slot with a value for each list. With two lists holding 1.2346 and NaN
  // for slot j, the entry is [1.235, null].
  for (std::size_t j = 0; j < keypoints.body[i].size(); ++j) {
    json entry = json::array();
    bool any = false;
    for (const std::vector<double>& list : lists) {
      if (j < list.size() && !std::isnan(list[j])) {
        entry.push_back(R3(list[j]));
        any = true;
      } else {
        // The null keeps later values at the index of their own list. A list too short to reach
        // slot j counts as having no value there.
        entry.push_back(nullptr);
      }
    }
    // A slot without a single value is stored as plain null instead of an array of nulls; this
    // also covers a frame that has no lists.
    reproj.push_back(any ? std::move(entry) : json(nullptr));
  }
  line["reproj_px"] = std::move(reproj);
  line["ts_ms"] = keypoints.ts_ms[i];
  return line;
}

// Joins parallel lists into self-contained records, one per bone and one per contact site. Bone
// lengths and floor heights are passed on unrounded, unlike the values in the frame lines.
json MetadataToJson(const Keypoints3D& keypoints) {
  json bones = json::array();
  for (std::size_t k = 0; k < keypoints.bone_pairs.size(); ++k) {
    bones.push_back({{"a", static_cast<std::uint64_t>(keypoints.bone_pairs[k].first)},
                     {"b", static_cast<std::uint64_t>(keypoints.bone_pairs[k].second)},
                     {"length_m", keypoints.bone_lengths[k]}});
  }
  json sites = json::array();
  for (std::size_t k = 0; k < keypoints.contact_sites.size(); ++k) {
    // One record combines the track's floor heights with the site's name and slots; ReadMetadata
    // splits it into a site and a track again.
    sites.push_back({{"floor_height_m", keypoints.contacts[k].floor_height_m},
                     {"keypoint_floor_heights_m", keypoints.contacts[k].keypoint_floor_heights_m},
                     {"keypoints", keypoints.contact_sites[k].keypoints},
                     {"name", keypoints.contact_sites[k].name}});
  }
  json metadata = json::object();
  metadata["bone_lengths"] = std::move(bones);
  metadata["cameras"] = CameraConfigsToJson(keypoints.cameras);
  metadata["contact_sites"] = std::move(sites);
  metadata["format_version"] = kFormatVersion;
  metadata["fps"] = keypoints.fps;
  metadata["frame_count"] = static_cast<std::uint64_t>(keypoints.body.size());
  metadata["source"] = keypoints.source;
  return metadata;
}

// Undoes PointToJson: null gives a default point, three numbers give a valid one. A null inside
// the triple makes the conversion throw, so no point is read in part.
Keypoint3D ReadPoint(const json& value) {
  if (value.is_null()) return Keypoint3D{};
  RequireJsonArray(value);
  if (value.size() != 3) {
    throw std::runtime_error("a point holds " + Count(value.size()) + " numbers, expected 3");
  }
  return {value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), true};
}

void ReadHand(const json& points,
              std::span<Keypoint3D, kHandKeypointCount> side,
              const char* what) {
  RequireJsonArray(points);
  // The count is checked before the loop because the loop indexes both sides up to the fixed hand
  // size.
  if (points.size() != kHandKeypointCount) {
    throw std::runtime_error(std::string(what) + " hand holds " + Count(points.size()) +
                             " points, expected 21");
  }
  for (std::size_t i = 0; i < kHandKeypointCount; ++i) side[i] = ReadPoint(points[i]);
}

std::uint64_t ReadBodySlot(const json& value, const std::string& what) {
  const std::uint64_t slot = value.get<std::uint64_t>();
  // Converting to unsigned hides two kinds of bad input. A value of -1 wraps to a huge number and
  // fails the range test; 3.7 is cut to 3 and would pass it, so the type of the original value is
  // tested too.
  if (slot >= kBodyKeypointCount || !value.is_number_integer()) {
    throw std::runtime_error(what + " names slot " + value.dump() + " outside the 26 body slots");
  }
  return slot;
}

// Appends to the bone, site and track lists, so `result` must start out empty. Cameras, fps, bones
// and the frame count are required and at() throws without them; the source and the contact sites
// are optional.
void ReadMetadata(const json& metadata,
                  const std::string& where,
                  Keypoints3D& result,
                  std::uint64_t& frame_count) {
  result.cameras = CameraConfigsFromJson(metadata.at("cameras"), where);
  result.fps = metadata.at("fps").get<double>();
  // The contains test is needed because operator[] on a const JSON object has undefined behaviour
  // for an absent key.
  result.source = metadata.contains("source") ? metadata["source"] : json::object();
  const json& bones = metadata.at("bone_lengths");
  RequireJsonArray(bones);
  for (std::size_t k = 0; k < bones.size(); ++k) {
    const std::string what = "bone " + Count(k);
    const std::uint64_t a = ReadBodySlot(bones[k].at("a"), what);
    const std::uint64_t b = ReadBodySlot(bones[k].at("b"), what);
    result.bone_pairs.emplace_back(a, b);
    result.bone_lengths.push_back(bones[k].at("length_m").get<double>());
  }
  if (metadata.contains("contact_sites")) {
    const json& sites = metadata["contact_sites"];
    RequireJsonArray(sites);
    for (std::size_t k = 0; k < sites.size(); ++k) {
      const json& entry = sites[k];
      ContactSite site;
      site.name = entry.at("name").get<std::string>();
      const json& slots = entry.at("keypoints");
      RequireJsonArray(slots);
      for (const json& slot : slots) {
        site.keypoints.push_back(ReadBodySlot(slot, "contact site " + site.name));
      }
      // The track starts without probabilities; ReadFrame adds one for each frame line.
      ContactTrack track;
      track.name = site.name;
      track.floor_height_m = entry.value("floor_height_m", 0.0);
      if (entry.contains("keypoint_floor_heights_m")) {
        track.keypoint_floor_heights_m =
            entry["keypoint_floor_heights_m"].get<std::vector<double>>();
        // An empty list is accepted as no heights per keypoint; otherwise there must be one height
        // for each slot of the site, in the same order.
        if (!track.keypoint_floor_heights_m.empty() &&
            track.keypoint_floor_heights_m.size() != site.keypoints.size()) {
          throw std::runtime_error(
              "contact site " + site.name + " has " + Count(track.keypoint_floor_heights_m.size()) +
              " floor heights for " + Count(site.keypoints.size()) + " keypoints");
        }
      }
      // Site and track are appended together so that index k means the same contact in both lists.
      result.contact_sites.push_back(std::move(site));
      result.contacts.push_back(std::move(track));
    }
  }
  frame_count = metadata.at("frame_count").get<std::uint64_t>();
}

// Adds one entry to each per-frame list, keeping them aligned by index. ReadMetadata must have run
// before, or there are no tracks to fill. An exception can leave the lists uneven, but the caller
// then abandons the whole result.
void ReadFrame(const json& line, Keypoints3D& result) {
  result.frame.push_back(line.at("frame").get<std::uint64_t>());
  result.ts_ms.push_back(line.at("ts_ms").get<std::int64_t>());

  const json& body = line.at("body");
  RequireJsonArray(body);
  if (body.size() != kBodyKeypointCount) {
    throw std::runtime_error("the body holds " + Count(body.size()) + " points, expected 26");
  }
  std::vector<Keypoint3D>& slots = result.body.emplace_back();
  slots.reserve(kBodyKeypointCount);
  for (const json& point : body) slots.push_back(ReadPoint(point));

  // Added even when the line has no hand, so that later frames keep their index; the list for such
  // a frame stays empty.
  std::vector<ReconstructedHands>& hands = result.hands.emplace_back();
  if (line.contains("hand") && !line["hand"].is_null()) {
    const json& hand = line["hand"];
    ReconstructedHands record;
    ReadHand(hand.at("left"), record.Side(true), "the left");
    ReadHand(hand.at("right"), record.Side(false), "the right");
    hands.push_back(record);
  }

  const json contacts = line.contains("contacts") ? line["contacts"] : json::object();
  RequireJsonObject(contacts);
  // Walks the tracks from the metadata and not the keys on the line. Each track thus gains exactly
  // one value per frame: NaN when its name is absent or its value is null, while names without a
  // track are ignored.
  for (ContactTrack& track : result.contacts) {
    const auto found = contacts.find(track.name);
    track.probabilities.push_back(found != contacts.end() && found->is_number()
                                      ? found->get<double>()
                                      : std::numeric_limits<double>::quiet_NaN());
  }
}

}  // namespace

void WriteKeypoints3DCache(const std::filesystem::path& folder, const Keypoints3D& keypoints) {
  CheckKeypoints(keypoints);
  std::filesystem::create_directories(folder);

  const std::filesystem::path frames_path = folder / "frames.jsonl";
  std::ofstream frames = OpenForWriting(frames_path);
  for (std::size_t i = 0; i < keypoints.body.size(); ++i) {
    frames << FrameToJson(keypoints, i).dump() << '\n';
    // Checked after each line so that a failure is reported while errno is fresh. Output is
    // buffered, so an error may surface some lines late or at the close.
    CheckWritten(frames, frames_path);
  }
  CloseChecked(frames, frames_path);

  // Reached only once the frame file has been written and closed without error.
  WriteJsonDocumentChecked(folder / "metadata.json", MetadataToJson(keypoints));
}

Keypoints3D ReadKeypoints3DCache(const std::filesystem::path& folder) {
  const std::filesystem::path metadata_path = folder / "metadata.json";
  std::ifstream metadata_file(metadata_path, std::ios::binary);
  if (!metadata_file) throw std::runtime_error("cannot read " + metadata_path.string());

  json metadata;
  std::string format;
  try {
    metadata_file >> metadata;
    // value() throws a JSON exception when the document is not an object, which the handler below
    // reports with the path like a syntax error.
    format = metadata.value("format_version", std::string());
  } catch (const json::exception& e) {
    throw std::runtime_error(metadata_path.string() + ": " + e.what());
  }
  // Tested before the rest is interpreted, so another format is reported as such and not as a
  // missing field.
  if (format != kFormatVersion) {
    throw std::runtime_error("not a quorvel-kp3d/1 cache: " + folder.string());
  }
  Keypoints3D result;
  std::uint64_t frame_count = 0;
  try {
    ReadMetadata(metadata, metadata_path.string(), result, frame_count);
  } catch (const std::exception& e) {
    throw std::runtime_error(metadata_path.string() + ": " + e.what());
  }

  const std::filesystem::path frames_path = folder / "frames.jsonl";
  // Errors inside a line already carry the path and line number, so no handler is needed here;
  // false means that the file could not be opened.
  const bool found =
      ForEachJsonLine(frames_path, [&result](const json& line) { ReadFrame(line, result); });
  if (!found) throw std::runtime_error("cannot read " + frames_path.string());
  // Catches a file cut off exactly between two lines, where each remaining line still parses: 99
  // lines against a count of 100 throw.
  if (result.body.size() != frame_count) {
    throw std::runtime_error(frames_path.string() + ": holds " + Count(result.body.size()) +
                             " frames, metadata.json counts " + std::to_string(frame_count));
  }
  return result;
}

}  // namespace quorvel
