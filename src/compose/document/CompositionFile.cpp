/*
 * Turns a composition file into a CompositionDocument and back. Loading parses the text, checks
 * the format word and the nesting depth, then descends from the document through its entities to
 * their components and key tracks. Nested reads run inside Within, so a failure deep down gathers
 * its path on the way out and surfaces as one "broken composition" message. Absent optional keys
 * leave the defaults of the freshly built record, while unknown keys of the document and its
 * entities are kept in extra, from which the writers start. Saving first looks for numbers that
 * are not finite and writes only when it finds none.
 */
#include "compose/document/CompositionFile.h"

#include "compose/document/NonFiniteNumbers.h"
#include "core/FileUtil.h"
#include "core/JsonFields.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {
namespace {

using nlohmann::json;

using KeySet = std::set<std::string, std::less<>>;

// Constants built on first use, so that a file read before RegisterCompositionKeys already
// sorts its keys right.
const KeySet& KnownDocumentKeys() {
  // A key that the reader handles must be listed here, or it would also land in extra. Were
  // "shots" missing, a document whose shots were all deleted would get the old ones back on
  // saving, because CompositionToJson starts from extra and writes no "shots" for an empty list.
  // "format" is listed so that it stays out of extra as well.
  static const KeySet keys = {"format",
                              "id",
                              "name",
                              "fps",
                              "range",
                              "aspect",
                              "active_camera",
                              "shots",
                              "backdrop",
                              "next_id",
                              "entities"};
  return keys;
}

const KeySet& KnownEntityKeys() {
  // The same rule holds for entities: an unlisted "camera" would survive in extra, and WriteEntity
  // would write it out again after the component was removed.
  static const KeySet keys = {"id",
                              "name",
                              "parent",
                              "visible",
                              "transform",
                              "character",
                              "animation",
                              "camera",
                              "light",
                              "prop",
                              "aim",
                              "keys"};
  return keys;
}

// The std::less<> of KeySet lets find() take the string_view as it is, without building a
// std::string for each lookup.
bool IsKnown(const KeySet& keys, std::string_view key) { return keys.find(key) != keys.end(); }

// A fault of the file at a place named as the save names its places: entities[3].transform.t.
// The readers below add their key or index to the place on the way out.
class PlacedFault : public std::runtime_error {
 public:
  // The base class is initialised before the members, so `cause` is still whole when it is copied
  // there and is moved only afterwards. what() therefore holds the cause without the place;
  // handlers that want both call Text().
  PlacedFault(std::string place, std::string cause)
      : std::runtime_error(cause), place_(std::move(place)), cause_(std::move(cause)) {}

  // `segment` is a key ("transform") or an index ("[3]") of the value holding the place.
  void Prepend(std::string_view segment) {
    // An index attaches without a dot and a key with one: "transform" before "t" gives
    // "transform.t", but "entities" before "[3].transform" gives "entities[3].transform".
    const bool index = !place_.empty() && place_.front() == '[';
    place_ = std::string(segment) + (place_.empty() || index ? "" : ".") + place_;
  }
  std::string Text() const { return place_.empty() ? cause_ : place_ + ": " + cause_; }

 private:
  std::string place_;
  std::string cause_;
};

// A JSON type name as the file's words say it: "a number", "an object", "null".
std::string TypeInWords(const std::string& type) {
  if (type == "object" || type == "array") return "an " + type;
  if (type == "null") return type;
  return "a " + type;
}

// The cause of a reader's error in the file's words. The JSON library's type errors become
// "a number was expected, found a string"; its other texts lose their bracketed prefix.
std::string CauseOf(const nlohmann::json::exception& error) {
  // For example, "[json.exception.type_error.302] type must be number, but is string" first loses
  // everything up to and including "] ". The words on either side of ", but is " are then "number"
  // and "string", and each gets its article from TypeInWords. A text that fits none of the
  // patterns is returned as it stands, so a change of wording in the library costs only
  // readability.
  std::string text = error.what();
  if (const auto end = text.find("] ");
      text.rfind("[json.exception.", 0) == 0 && end != std::string::npos) {
    text.erase(0, end + 2);
  }
  static constexpr std::string_view kMust = "type must be ";
  static constexpr std::string_view kBut = ", but is ";
  static constexpr std::string_view kValueWith = "cannot use value() with ";
  static constexpr std::string_view kOutOfRange = "number out of range: ";
  if (text.rfind(kMust, 0) == 0) {
    if (const auto but = text.find(kBut); but != std::string::npos) {
      return TypeInWords(text.substr(kMust.size(), but - kMust.size())) + " was expected, found " +
             TypeInWords(text.substr(but + kBut.size()));
    }
  }
  if (text.rfind(kValueWith, 0) == 0) {
    return "an object was expected, found " + TypeInWords(text.substr(kValueWith.size()));
  }
  // Moves the number to the front: "number out of range: 70" becomes "70 is out of range".
  if (text.rfind(kOutOfRange, 0) == 0) return text.substr(kOutOfRange.size()) + " is out of range";
  return text;
}

// Runs `read` on the value under `segment` (a key, or an index such as "[3]"); a fault it
// throws names that segment in its place.
template <typename Read>
decltype(auto) Within(std::string_view segment, Read&& read) {
  // A vector of two numbers at entities[3].transform.t makes ReadVector3 throw a plain
  // runtime_error. The innermost Within wraps it with the place "t", and the outer ones turn that
  // into "transform.t", "[3].transform.t" and finally "entities[3].transform.t". PlacedFault must
  // be caught before its base runtime_error; otherwise each level would wrap the fault anew and
  // lose the place gathered so far.
  try {
    // decltype(auto) hands on whatever `read` returns, including nothing, so the helper serves
    // both readers that return a value and those that fill a variable.
    return read();
  } catch (PlacedFault& fault) {
    fault.Prepend(segment);
    // Rethrows the same object, which was caught by reference, so the segment just added travels
    // on to the next Within.
    throw;
  } catch (const nlohmann::json::exception& error) {
    // The JSON library's exceptions do not derive from std::runtime_error, hence a handler of
    // their own.
    throw PlacedFault(std::string(segment), CauseOf(error));
  } catch (const std::runtime_error& error) {
    throw PlacedFault(std::string(segment), error.what());
  }
}

std::string IndexSegment(std::size_t index) { return "[" + std::to_string(index) + "]"; }

// The value of a key the file must hold.
const json& Required(const json& object, const char* key) {
  // find() on a value that is not an object just returns end(), so without this check a wrong type
  // would be reported as a missing key.
  RequireJsonObject(object);
  const auto it = object.find(key);
  // The fault already names the key, so callers must not wrap Required in a Within for that same
  // key.
  if (it == object.end()) throw PlacedFault(key, "required but missing");
  return *it;
}

template <typename T>
T Get(const json& object, const char* key) {
  // Fetched outside Within on purpose: inside it, a missing "t" would be reported as "t.t".
  const json& value = Required(object, key);
  return Within(key, [&] { return value.get<T>(); });
}

// Rejects nesting deeper than kMaxCompositionDepth with an explicit stack: the check must not
// itself recurse as deep as the file.
void RequireShallow(const json& value) {
  // The root has depth 1, and only objects and arrays count as levels. A number inside the deepest
  // permitted array passes, while an array in its place is refused.
  std::vector<std::pair<const json*, int>> stack = {{&value, 1}};
  while (!stack.empty()) {
    // The pair is copied out, because a reference into the stack would dangle after pop_back().
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (depth > kMaxCompositionDepth) {
      throw std::runtime_error("nested deeper than " + std::to_string(kMaxCompositionDepth) +
                               " levels");
    }
    for (const json& child : *node) {
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
    }
  }
}

// Reads `key` of an object into `out` when present; a value of the wrong type is a fault there.
template <typename T>
void ReadKey(const json& object, const char* key, T& out) {
  // An absent key leaves `out` untouched, so callers put the default there beforehand. A null
  // counts as present and fails for a number, a string or a flag; keys that may be null go through
  // Present instead.
  const auto it = object.find(key);
  if (it != object.end()) Within(key, [&] { it->get_to(out); });
}

// Runs `read` on the value of `key` when the object holds it.
template <typename Read>
void ReadPresent(const json& object, const char* key, Read&& read) {
  // `read` receives a null as well, so each callback decides whether null is acceptable.
  const auto it = object.find(key);
  if (it != object.end()) Within(key, [&] { read(*it); });
}

// A pair such as a range or a sensor: elements 0 and 1 must exist, further ones are ignored.
void ReadPair(const json& value, double& first, double& second) {
  if (!value.is_array() || value.size() < 2) {
    throw std::runtime_error("a pair of numbers was expected");
  }
  first = value[0].get<double>();
  second = value[1].get<double>();
}

Eigen::Vector2d ReadVector2(const json& value) {
  // Eigen leaves a new Vector2d uninitialised. ReadPair fills both components through the
  // references or throws, so no unset value is returned.
  Eigen::Vector2d out;
  ReadPair(value, out.x(), out.y());
  return out;
}

json WriteVector2(const Eigen::Vector2d& value) { return json::array({value.x(), value.y()}); }

std::optional<Eigen::Vector3d> ReadOptionalVector3(const json& object, const char* key) {
  std::optional<Eigen::Vector3d> out;
  // Only an absent key gives an empty result; an explicit null reaches ReadVector3, which rejects
  // it because it is not an array.
  ReadPresent(object, key, [&](const json& value) { out = ReadVector3(value); });
  return out;
}

// The word of an enumeration value as the file spells it, and back; an unknown word fails
// with `error` followed by the word.
template <typename E, std::size_t N>
E ParseWord(const std::array<const char*, N>& words, const std::string& word, const char* error) {
  // The position of the word is the value of the enumerator: "linear" is at index 1 of
  // kInterpolationWords and gives static_cast<E>(1). The match is exact, upper and lower case
  // included.
  for (std::size_t i = 0; i < N; ++i) {
    if (word == words[i]) return static_cast<E>(i);
  }
  throw std::runtime_error(error + word);
}

template <typename E, std::size_t N>
const char* WordOf(const std::array<const char*, N>& words, E value) {
  const auto index = static_cast<std::size_t>(value);
  // A value beyond the table is written as the first word, so a new enumerator needs its word in
  // the table or it will load back as another value.
  return index < N ? words[index] : words[0];
}

// The words stand in the order of their enumerators, which must count up from 0; swapping two
// words here would change the meaning of existing files.
constexpr std::array<const char*, 3> kInterpolationWords = {"smooth", "linear", "constant"};
constexpr std::array<const char*, 2> kRootWords = {"world", "continue"};
constexpr std::array<const char*, 2> kLightWords = {"sun", "point"};

template <typename E, std::size_t N>
E ReadWord(const json& object,
           const char* key,
           E fallback,
           const std::array<const char*, N>& words,
           const char* error) {
  E out = fallback;
  ReadPresent(object, key, [&](const json& value) {
    out = ParseWord<E>(words, value.get<std::string>(), error);
  });
  return out;
}

// Null and an absent key are both "nothing here".
const json* Present(const json& object, const char* key) {
  const auto it = object.find(key);
  // The pointer leads into `object` and is valid only as long as that value lives unchanged. For a
  // value that is not an object, find() gives end() and the result is nullptr.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

template <typename Key>
void StableSortByTime(std::vector<Key>& keys) {
  // Stability keeps keys of equal time in file order: times 2, 1, 2 become 1, 2, 2 with the first
  // of the two 2s still ahead of the second.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.t < b.t; });
}

// The parts every key shares: "t" required, "i" and the handles optional.
template <typename Key>
void ReadKeyCommon(const json& value, Key& key) {
  key.t = Get<double>(value, "t");
  key.i = ReadWord(
      value, "i", KeyInterpolation::kSmooth, kInterpolationWords, "unknown key interpolation ");
  key.hi = ReadOptionalVector3(value, "hi");
  key.ho = ReadOptionalVector3(value, "ho");
}

template <typename Key>
json WriteKeyCommon(const Key& key, json v) {
  // The time, value and interpolation are always written, while a handle is written only when the
  // key has one, so absence survives a round trip.
  json out = {{"t", key.t}, {"v", std::move(v)}, {"i", WordOf(kInterpolationWords, key.i)}};
  if (key.hi) out["hi"] = WriteVector3(*key.hi);
  if (key.ho) out["ho"] = WriteVector3(*key.ho);
  return out;
}

template <typename Key, typename ReadValue>
std::vector<Key> ReadTrack(const json& value, ReadValue read_value) {
  std::vector<Key> keys;
  // A null track is an empty one, not a fault.
  if (value.is_null()) return keys;
  RequireJsonArray(value);
  keys.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    Within(IndexSegment(index), [&] {
      const json& element = value[index];
      Key key;
      ReadKeyCommon(element, key);
      const json& v = Required(element, "v");
      // Required stays outside this Within because its own fault already names "v"; only the
      // conversion of the value needs the segment added.
      key.v = Within("v", [&] { return read_value(v); });
      keys.push_back(std::move(key));
    });
  }
  // Sorting waits until all the keys are read, so the index in a fault is the key's position in
  // the file and not in the sorted track.
  StableSortByTime(keys);
  return keys;
}

template <typename Key, typename WriteValue>
json WriteTrack(const std::vector<Key>& keys, WriteValue write_value) {
  // Starting from json::array() makes an empty list come out as [] and not as null.
  json out = json::array();
  for (const Key& key : keys) out.push_back(WriteKeyCommon(key, write_value(key.v)));
  return out;
}

// An aimed point as an aim part or an aim key holds it; the smoothing is the aim part's own.
AimTarget ReadAimTarget(const json& value) {
  AimTarget target;
  // Only the entity is required; an absent joint or frame keeps the default of AimTarget.
  target.entity = Get<std::string>(value, "entity");
  ReadKey(value, "joint", target.joint);
  ReadPresent(value, "frame", [&](const json& frame) { target.frame = ReadVector2(frame); });
  return target;
}

json WriteAimTarget(const AimTarget& target) {
  return {
      {"entity", target.entity}, {"joint", target.joint}, {"frame", WriteVector2(target.frame)}};
}

std::optional<ParentRef> ReadParent(const json& entity) {
  const json* value = Present(entity, "parent");
  if (value == nullptr) return std::nullopt;
  // The short form: a bare string names the entity and leaves the joint empty. Any other value
  // that is not null must be an object with "entity" and, optionally, "joint".
  if (value->is_string()) return ParentRef{value->get<std::string>(), std::string()};
  return Within("parent", [&] {
    RequireJsonObject(*value);
    ParentRef parent;
    parent.entity = Get<std::string>(*value, "entity");
    ReadKey(*value, "joint", parent.joint);
    return parent;
  });
}

json WriteParent(const std::optional<ParentRef>& parent) {
  if (!parent) return nullptr;
  // Without a joint the short form is written, which ReadParent turns back into the same
  // ParentRef. No parent at all is stored as null, which it reads as absent.
  if (parent->joint.empty()) return parent->entity;
  return {{"entity", parent->entity}, {"joint", parent->joint}};
}

ClipSource ReadClipSource(const json& value, const std::string& clip_id) {
  ClipSource source;
  // "take" wins when both are present.
  if (value.is_object()) {
    if (value.contains("take")) {
      source.kind = ClipSourceKind::kTake;
      source.id = Get<std::string>(value, "take");
      ReadPresent(value, "actor", [&](const json& actor) {
        source.actor = JsonNumber<std::uint64_t>(actor);
      });
      return source;
    }
    if (value.contains("clip")) {
      source.kind = ClipSourceKind::kClip;
      source.id = Get<std::string>(value, "clip");
      return source;
    }
  }
  // Reached by a value that is not an object and by an object with neither key. The clip id in the
  // message comes from ReadClip, which therefore reads the id before the source.
  throw std::runtime_error("clip " + clip_id + " has no take or clip as its source");
}

json WriteClipSource(const ClipSource& source) {
  if (source.kind == ClipSourceKind::kClip) return {{"clip", source.id}};
  json out = {{"take", source.id}};
  // An actor of 0 is left out of the file; on loading, the absent key leaves the default of
  // ClipSource in place.
  if (source.actor != 0) out["actor"] = source.actor;
  return out;
}

ClipInstance ReadClip(const json& value) {
  ClipInstance clip;
  clip.id = Get<std::string>(value, "id");
  const json& source = Required(value, "source");
  clip.source = Within("source", [&] { return ReadClipSource(source, clip.id); });
  ReadKey(value, "start", clip.start);
  ReadKey(value, "in", clip.in);
  ReadKey(value, "out", clip.out);
  ReadKey(value, "speed", clip.speed);
  ReadKey(value, "follow_range", clip.follow_range);
  clip.root = ReadWord(value, "root", RootMode::kWorld, kRootWords, "unknown root mode ");
  // Present is needed here because WriteClip stores a missing offset as null rather than leaving
  // the key out.
  if (const json* offset = Present(value, "offset")) {
    clip.offset = Within("offset", [&] { return ReadTransform(*offset); });
  }
  return clip;
}

json WriteClip(const ClipInstance& clip) {
  return {{"id", clip.id},
          {"source", WriteClipSource(clip.source)},
          {"start", clip.start},
          {"in", clip.in},
          {"out", clip.out},
          {"speed", clip.speed},
          {"follow_range", clip.follow_range},
          {"root", WordOf(kRootWords, clip.root)},
          {"offset", clip.offset ? WriteTransform(*clip.offset) : json(nullptr)}};
}

std::vector<ClipInstance> ReadAnimation(const json& value) {
  RequireJsonObject(value);
  std::vector<ClipInstance> clips;
  const json* list = Present(value, "clips");
  // An absent or null "clips" gives an empty list, yet ReadEntity still sets the animation. An
  // entity with an empty animation thus stays distinct from one without any and is saved with
  // "clips" as [].
  if (list == nullptr) return clips;
  Within("clips", [&] {
    RequireJsonArray(*list);
    clips.reserve(list->size());
    for (std::size_t index = 0; index < list->size(); ++index) {
      clips.push_back(Within(IndexSegment(index), [&] { return ReadClip((*list)[index]); }));
    }
  });
  return clips;
}

CharacterComponent ReadCharacter(const json& value) {
  RequireJsonObject(value);
  CharacterComponent character;
  character.id = Get<std::string>(value, "id");
  if (const json* color = Present(value, "color")) {
    character.color = Within("color", [&] { return ReadVector3(*color); });
  }
  return character;
}

json WriteCharacter(const CharacterComponent& character) {
  json out = {{"id", character.id}};
  if (character.color) out["color"] = WriteVector3(*character.color);
  return out;
}

CameraComponent ReadCamera(const json& value) {
  RequireJsonObject(value);
  CameraComponent camera;
  ReadKey(value, "focal_mm", camera.focal_mm);
  ReadPresent(
      value, "sensor_mm", [&](const json& sensor) { camera.sensor_mm = ReadVector2(sensor); });
  ReadKey(value, "near", camera.near);
  ReadKey(value, "far", camera.far);
  return camera;
}

json WriteCamera(const CameraComponent& camera) {
  return {{"focal_mm", camera.focal_mm},
          {"sensor_mm", WriteVector2(camera.sensor_mm)},
          {"near", camera.near},
          {"far", camera.far}};
}

LightComponent ReadLight(const json& value) {
  RequireJsonObject(value);
  LightComponent light;
  light.kind = ReadWord(value, "kind", LightKind::kSun, kLightWords, "unknown light ");
  ReadPresent(value, "color", [&](const json& color) { light.color = ReadVector3(color); });
  ReadKey(value, "intensity", light.intensity);
  ReadKey(value, "range", light.range);
  return light;
}

json WriteLight(const LightComponent& light) {
  return {{"kind", WordOf(kLightWords, light.kind)},
          {"color", WriteVector3(light.color)},
          {"intensity", light.intensity},
          {"range", light.range}};
}

PropComponent ReadProp(const json& value) {
  RequireJsonObject(value);
  PropComponent prop;
  ReadKey(value, "mesh", prop.mesh);
  ReadPresent(value, "shape", [&](const json& shape_value) {
    const std::string word = shape_value.get<std::string>();
    const auto shape = ParsePrimitiveShape(word);
    // ParseWord is not used here, since the shape words come from ParsePrimitiveShape; the error
    // has the same form, a text followed by the word.
    if (!shape) throw std::runtime_error("unknown prop shape " + word);
    prop.shape = *shape;
  });
  ReadPresent(value, "size", [&](const json& size) { prop.size = ReadVector3(size); });
  ReadPresent(value, "color", [&](const json& color) { prop.color = ReadVector3(color); });
  return prop;
}

json WriteProp(const PropComponent& prop) {
  // For a kMesh prop the shape is left out along with the size, so loading relies on the default
  // shape of PropComponent, which has to be kMesh for the prop to come back as one.
  json out = {{"mesh", prop.mesh}, {"color", WriteVector3(prop.color)}};
  // A mesh prop's size is not stored: the mesh has a size of its own.
  if (prop.shape != PrimitiveShape::kMesh) {
    out["shape"] = PrimitiveShapeName(prop.shape);
    out["size"] = WriteVector3(prop.size);
  }
  return out;
}

AimComponent ReadAim(const json& value) {
  AimComponent aim;
  aim.target = ReadAimTarget(value);
  ReadKey(value, "smoothing", aim.smoothing);
  return aim;
}

json WriteAim(const AimComponent& aim) {
  // The smoothing goes into the same object as the target's keys, which is why ReadAim passes its
  // whole value to ReadAimTarget.
  json out = WriteAimTarget(aim.target);
  out["smoothing"] = aim.smoothing;
  return out;
}

// NaN and anything below 0 read as 0.
double NotNegative(double value) { return value >= 0.0 ? value : 0.0; }

PathTiming ReadTiming(const json& value) {
  RequireJsonObjectForValue(value);
  PathTiming timing;
  ReadKey(value, "even", timing.even);
  ReadKey(value, "ease_in", timing.ease_in);
  ReadKey(value, "ease_out", timing.ease_out);
  // The clamp also covers an absent ease, as it runs on whatever the field holds by then. A stored
  // ease of -2 loads as 0 and is saved as 0 from then on.
  timing.ease_in = NotNegative(timing.ease_in);
  timing.ease_out = NotNegative(timing.ease_out);
  return timing;
}

// Decides whether WriteKeys may leave the timing out. The values tested must match the defaults of
// PathTiming, because loading a file without "timing" yields those.
bool IsDefaultTiming(const PathTiming& timing) {
  // A NaN ease counts as not the default.
  return !timing.even && timing.ease_in == 1.0 && timing.ease_out == 1.0;
}

// The scalar tracks, in the order they are read.
constexpr std::array<std::pair<const char*, std::vector<ScalarKey> EntityKeys::*>, 5>
    kScalarTracks = {{{"focal_mm", &EntityKeys::focal_mm},
                      {"visible", &EntityKeys::visible},
                      {"intensity", &EntityKeys::intensity},
                      {"pan_deg", &EntityKeys::pan_deg},
                      {"tilt_deg", &EntityKeys::tilt_deg}}};

EntityKeys ReadKeys(const json& value) {
  EntityKeys keys;
  // Null or any other value that is not an object means no keys and raises no fault.
  if (!value.is_object()) return keys;
  ReadPresent(value, "transform", [&](const json& track) {
    keys.transform = ReadTrack<TransformKey>(track, ReadTransform);
  });
  ReadPresent(value, "timing", [&](const json& timing) { keys.timing = ReadTiming(timing); });
  // Named pairs rather than structured bindings: clang before 16 cannot capture a binding.
  for (const auto& scalar : kScalarTracks) {
    // A pointer to member: keys.*track picks the vector that belongs to the name, so one loop
    // serves all the scalar tracks.
    const auto track = scalar.second;
    ReadPresent(
        value, scalar.first, [&](const json& keyed) { keys.*track = ReadScalarKeys(keyed); });
  }
  ReadPresent(
      value, "aim", [&](const json& track) { keys.aim = ReadTrack<AimKey>(track, ReadAimTarget); });
  return keys;
}

bool HasKeys(const EntityKeys& keys) {
  // The timing is not consulted, so an entity that has a custom timing but no keys is saved
  // without "keys".
  if (!keys.transform.empty() || !keys.aim.empty()) return true;
  for (const auto& [name, track] : kScalarTracks) {
    if (!(keys.*track).empty()) return true;
  }
  return false;
}

json WriteKeys(const EntityKeys& keys) {
  json out = json::object();
  // The timing is nested in this branch and is therefore stored only together with transform keys;
  // once the last of them is gone, a custom timing is not saved.
  if (!keys.transform.empty()) {
    out["transform"] = WriteTrack(keys.transform, WriteTransform);
    if (!IsDefaultTiming(keys.timing)) {
      out["timing"] = {{"even", keys.timing.even},
                       {"ease_in", keys.timing.ease_in},
                       {"ease_out", keys.timing.ease_out}};
    }
  }
  for (const auto& [name, track] : kScalarTracks) {
    if (!(keys.*track).empty()) out[name] = WriteScalarKeys(keys.*track);
  }
  if (!keys.aim.empty()) out["aim"] = WriteTrack(keys.aim, WriteAimTarget);
  return out;
}

// Iterates the elements of a list that may be null (no elements), each within its place; an
// object counts as the list of its values (placed by their keys), any other value fails where
// its elements are read.
template <typename Fn>
void ForEachListed(const json& value, Fn fn) {
  if (value.is_null()) return;
  if (value.is_object()) {
    for (const auto& item : value.items()) {
      const json& element = item.value();
      Within(item.key(), [&] { fn(element); });
    }
    return;
  }
  std::size_t index = 0;
  // A range-for over a JSON scalar visits the scalar itself once, so "entities": 5 calls fn with 5
  // and the fault is placed at entities[0].
  for (const json& element : value) Within(IndexSegment(index++), [&] { fn(element); });
}

CompositionDocument ReadDocument(const json& value) {
  CompositionDocument document;
  ReadKey(value, "id", document.id);
  // The id serves as the name until ReadKey finds a "name", so this line must stay between the two
  // reads.
  document.name = document.id;
  ReadKey(value, "name", document.name);
  ReadKey(value, "fps", document.fps);
  ReadPresent(value, "range", [&](const json& range) {
    ReadPair(range, document.range_start, document.range_end);
  });
  ReadKey(value, "aspect", document.aspect);
  ReadKey(value, "active_camera", document.active_camera);
  ReadPresent(value, "shots", [&](const json& shots) {
    ForEachListed(shots, [&](const json& shot) {
      const double start = Get<double>(shot, "start");
      document.shots.push_back(Shot{start, Get<std::string>(shot, "camera")});
    });
    // Sorted only after the whole list is read, again so that fault indices match the file. Shots
    // with the same start keep their file order.
    std::stable_sort(document.shots.begin(),
                     document.shots.end(),
                     [](const Shot& a, const Shot& b) { return a.start < b.start; });
  });
  // A null backdrop is treated like an absent one and leaves the default colours and checker.
  if (const json* backdrop = Present(value, "backdrop")) {
    Within("backdrop", [&] {
      Backdrop& b = document.backdrop;
      if (backdrop->is_object()) {
        ReadPresent(*backdrop, "sky", [&](const json& sky) { b.sky = ReadVector3(sky); });
        ReadPresent(
            *backdrop, "horizon", [&](const json& horizon) { b.horizon = ReadVector3(horizon); });
        ReadPresent(*backdrop, "floor", [&](const json& floor) { b.floor = ReadVector3(floor); });
      }
      RequireJsonObjectForValue(*backdrop);
      ReadKey(*backdrop, "checker", b.checker);
    });
  }
  ReadPresent(value, "next_id", [&](const json& next_id) {
    document.next_id = JsonNumber<std::int32_t>(next_id);
  });
  ReadPresent(value, "entities", [&](const json& entities) {
    if (entities.is_array()) document.entities.reserve(entities.size());
    ForEachListed(entities,
                  [&](const json& entity) { document.entities.push_back(ReadEntity(entity)); });
  });
  // Keys this program does not know are copied whole, so that loading and saving keeps them. If
  // there are none, extra is never assigned here, which is why the writers test is_object() before
  // starting from it.
  for (const auto& [key, kept] : value.items()) {
    if (!IsKnown(KnownDocumentKeys(), key)) document.extra[key] = kept;
  }
  return document;
}

}  // namespace

// Called only for its effect of building both sets ahead of the first load. A second call does
// nothing more, since function statics are built once.
void RegisterCompositionKeys() {
  (void)KnownDocumentKeys();
  (void)KnownEntityKeys();
}

Eigen::Vector3d ReadVector3(const json& value) {
  // Exactly three elements are required, unlike ReadPair, which ignores surplus ones.
  if (!value.is_array() || value.size() != 3) throw std::runtime_error("a vector is three numbers");
  return Eigen::Vector3d(value[0].get<double>(), value[1].get<double>(), value[2].get<double>());
}

json WriteVector3(const Eigen::Vector3d& vector) {
  return json::array({vector.x(), vector.y(), vector.z()});
}

Transform ReadTransform(const json& value) {
  Transform transform;
  // Null or any other value that is not an object gives the default transform, so a transform key
  // with a null "v" is accepted.
  if (!value.is_object()) return transform;
  ReadPresent(value, "t", [&](const json& t) { transform.t = ReadVector3(t); });
  ReadPresent(value, "r", [&](const json& rotation) {
    if (!rotation.is_array() || rotation.size() != 4) {
      throw std::runtime_error("a rotation is w, x, y, z");
    }
    // The file order w, x, y, z matches this constructor, whereas coeffs() stores x, y, z, w;
    // filling coeffs() straight from the array would scramble the rotation.
    Eigen::Quaterniond r(rotation[0].get<double>(),
                         rotation[1].get<double>(),
                         rotation[2].get<double>(),
                         rotation[3].get<double>());
    const double length = r.norm();
    // Checked before the division, which would otherwise blow up on a rotation of all zeros. A
    // longer one is scaled to unit length: [2, 0, 0, 0] has length 2 and becomes [1, 0, 0, 0].
    if (length < 1e-9) throw std::runtime_error("a rotation of length 0");
    r.coeffs() /= length;
    transform.r = r;
  });
  ReadPresent(value, "s", [&](const json& s) {
    // A single number scales all three axes alike, so "s": 2 reads as (2, 2, 2).
    transform.s = s.is_number() ? Eigen::Vector3d::Constant(s.get<double>()) : ReadVector3(s);
  });
  return transform;
}

json WriteTransform(const Transform& transform) {
  const Eigen::Vector3d& s = transform.s;
  // Exact comparison is enough: the short form is used only when it loses nothing. (2, 2, 2) is
  // written as 2, but (2, 2, 2.5) as three numbers.
  const bool uniform = s.x() == s.y() && s.y() == s.z();
  const Eigen::Quaterniond& r = transform.r;
  return {{"t", WriteVector3(transform.t)},
          {"r", json::array({r.w(), r.x(), r.y(), r.z()})},
          {"s", uniform ? json(s.x()) : WriteVector3(s)}};
}

KeyInterpolation ParseKeyInterpolation(const std::string& word) {
  return ParseWord<KeyInterpolation>(kInterpolationWords, word, "unknown key interpolation ");
}

std::vector<ScalarKey> ReadScalarKeys(const json& value) {
  // Each scalar track holds doubles, "visible" included, so a JSON true as the value of a
  // visibility key is a fault.
  return ReadTrack<ScalarKey>(value, [](const json& v) { return v.get<double>(); });
}

json WriteScalarKeys(const std::vector<ScalarKey>& keys) {
  return WriteTrack(keys, [](double v) { return json(v); });
}

Entity ReadEntity(const json& value) {
  Entity entity;
  entity.id = Get<std::string>(value, "id");
  entity.name = entity.id;
  ReadKey(value, "name", entity.name);
  entity.parent = ReadParent(value);
  ReadKey(value, "visible", entity.visible);
  ReadPresent(value, "transform", [&](const json& t) { entity.transform = ReadTransform(t); });
  ReadPresent(value, "character", [&](const json& c) { entity.character = ReadCharacter(c); });
  ReadPresent(value, "animation", [&](const json& a) { entity.animation = ReadAnimation(a); });
  ReadPresent(value, "camera", [&](const json& camera) { entity.camera = ReadCamera(camera); });
  ReadPresent(value, "light", [&](const json& light) { entity.light = ReadLight(light); });
  ReadPresent(value, "prop", [&](const json& prop) { entity.prop = ReadProp(prop); });
  // A null "aim" means no aim part. The other components are read through ReadPresent, which hands
  // a null to their readers.
  if (const json* aim = Present(value, "aim")) {
    entity.aim = Within("aim", [&] { return ReadAim(*aim); });
  }
  ReadPresent(value, "keys", [&](const json& keys) { entity.keys = ReadKeys(keys); });
  for (const auto& [key, kept] : value.items()) {
    if (!IsKnown(KnownEntityKeys(), key)) entity.extra[key] = kept;
  }
  return entity;
}

json WriteEntity(const Entity& entity) {
  // The unknown keys go in first and the known ones over them, so an entity's own fields win
  // should extra ever hold the same key. Components that are not set leave no key behind.
  json out = entity.extra.is_object() ? entity.extra : json::object();
  out["id"] = entity.id;
  out["name"] = entity.name;
  out["parent"] = WriteParent(entity.parent);
  out["visible"] = entity.visible;
  out["transform"] = WriteTransform(entity.transform);
  if (entity.character) out["character"] = WriteCharacter(*entity.character);
  if (entity.animation) {
    json clips = json::array();
    for (const ClipInstance& clip : *entity.animation) clips.push_back(WriteClip(clip));
    out["animation"] = {{"clips", std::move(clips)}};
  }
  if (entity.camera) out["camera"] = WriteCamera(*entity.camera);
  if (entity.light) out["light"] = WriteLight(*entity.light);
  if (entity.prop) out["prop"] = WriteProp(*entity.prop);
  if (entity.aim) out["aim"] = WriteAim(*entity.aim);
  if (HasKeys(entity.keys)) out["keys"] = WriteKeys(entity.keys);
  return out;
}

CompositionDocument LoadComposition(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration. The text is read whole before parsing.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last argument turns parse exceptions off: bad text gives a discarded value, which lets the
  // next line report the file's name.
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) throw std::runtime_error(file.string() + " is not JSON");
  return CompositionFromJson(value);
}

CompositionDocument CompositionFromJson(const json& value) {
  // A "format" of another type is another format, not a broken composition.
  const auto format = value.is_object() ? value.find("format") : value.end();
  // The order of the tests matters: the iterator is compared with end() before it is dereferenced,
  // and get_ref would throw on a format that is not a string.
  if (format == value.end() || !format->is_string() ||
      format->get_ref<const std::string&>() != kCompositionFormat) {
    throw std::runtime_error(std::string("not a ") + kCompositionFormat + " file");
  }
  try {
    // Must come before ReadDocument, which copies unknown values into extra; copying a JSON value
    // recurses once per level and could exhaust the stack on a very deep file.
    RequireShallow(value);
    return ReadDocument(value);
  } catch (const PlacedFault& fault) {
    // This handler has to precede the one for runtime_error, whose what() would give the cause
    // without its place.
    throw std::runtime_error("broken composition: " + fault.Text());
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error("broken composition: " + CauseOf(error));
  } catch (const std::runtime_error& error) {
    // Takes faults raised outside any Within, such as the one from RequireShallow, which has no
    // place to name.
    throw std::runtime_error(std::string("broken composition: ") + error.what());
  }
}

json CompositionToJson(const CompositionDocument& document) {
  // As with entities, the unknown keys form the base and the document's own fields are set over
  // them.
  json out = document.extra.is_object() ? document.extra : json::object();
  out["format"] = kCompositionFormat;
  out["id"] = document.id;
  out["name"] = document.name;
  out["fps"] = document.fps;
  out["range"] = json::array({document.range_start, document.range_end});
  out["aspect"] = document.aspect;
  out["active_camera"] = document.active_camera;
  // An empty shot list leaves the key out, whereas "entities" is written even when empty.
  if (!document.shots.empty()) {
    json shots = json::array();
    for (const Shot& shot : document.shots) {
      shots.push_back({{"camera", shot.camera}, {"start", shot.start}});
    }
    out["shots"] = std::move(shots);
  }
  const Backdrop& b = document.backdrop;
  out["backdrop"] = {{"sky", WriteVector3(b.sky)},
                     {"horizon", WriteVector3(b.horizon)},
                     {"floor", WriteVector3(b.floor)},
                     {"checker", b.checker}};
  out["next_id"] = document.next_id;
  json entities = json::array();
  for (const Entity& entity : document.entities) entities.push_back(WriteEntity(entity));
  out["entities"] = std::move(entities);
  return out;
}

void SaveComposition(const std::filesystem::path& file, const CompositionDocument& document) {
  // Null is no number to the reader: a file holding one would not load again.
  std::optional<std::string> place = NonFiniteInDocument(document);
  // Entities are searched only while no place has been found, so the message names the first
  // offending number, those of the document itself coming before those of its entities.
  for (std::size_t i = 0; !place && i < document.entities.size(); ++i) {
    if (auto inside = NonFiniteInEntity(document.entities[i])) {
      place = "entities[" + std::to_string(i) + "]." + *inside;
    }
  }
  // Thrown before anything is written, so a refused save leaves an existing file as it was.
  if (place) throw std::runtime_error("cannot save a number that is not finite: " + *place);
  WriteFileAtomic(file, JsonDocumentText(CompositionToJson(document)));
}

}  // namespace quorvel
