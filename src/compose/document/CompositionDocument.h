// One composition: a scene put together from the project's material (characters playing clips,
// props, cameras, lights), the shots that cut between its cameras and the backdrop it stands
// in. The project lists and saves compositions by this record; the composition editor works on
// copies of it.
//
// Units: metres, seconds of the composition's clock, millimetres for lenses and sensors,
// degrees for pan and tilt, RGB colours from 0 to 1. The z axis points up; the floor is z = 0.
// Quaternions are held x, y, z, w (Eigen's order) and written w, x, y, z in the file.
//
// The records enforce nothing across entities: ids may repeat, references may dangle and
// parents may form cycles; ValidateComposition reports such problems. Keys of the file that the
// reader does not know, at the top level and on each entity, are kept in `extra` and written
// back unchanged.
//
// Thread safety: plain values. Once shared (as std::shared_ptr<const CompositionDocument>) a
// document is never changed: an edit copies it and publishes the copy.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

enum class KeyChannel : std::int32_t;

// Where a clip's motion comes from: a recorded take of the project or an imported animation.
enum class ClipSourceKind : std::int32_t { kTake = 0, kClip = 1 };

// How a key curve leaves a key: the segment that starts at the key.
enum class KeyInterpolation : std::int32_t { kSmooth = 0, kLinear = 1, kConstant = 2 };

// How a clip's root motion is placed: where the take was recorded ("As captured"), or going on
// from where the clip before it ends, turned to face the same way.
enum class RootMode : std::int32_t { kWorld = 0, kContinue = 1 };

// A prop's shape: the project mesh it names, or a primitive made to its size.
enum class PrimitiveShape : std::int32_t {
  kMesh = 0,
  kBox = 1,
  kCylinder = 2,
  kSphere = 3,
  kPlane = 4,
  kWedge = 5
};

// A sun lights everything the way it faces and casts the shadows; a point light lights what is
// within its range, without a shadow.
enum class LightKind : std::int32_t { kSun = 0, kPoint = 1 };

// The shape's file word; a value outside the six gives "mesh".
const char* PrimitiveShapeName(PrimitiveShape shape);
// The shape of an exact file word (case matters); none for any other string.
std::optional<PrimitiveShape> ParsePrimitiveShape(const std::string& word);

// A cut: from `start` on, the scene is seen through `camera`.
struct Shot {
  double start = 0.0;
  std::string camera;
};

// The sky and floor the scene stands in.
struct Backdrop {
  Eigen::Vector3d sky = Eigen::Vector3d(0.35, 0.55, 0.85);
  Eigen::Vector3d horizon = Eigen::Vector3d(0.8, 0.86, 0.92);
  Eigen::Vector3d floor = Eigen::Vector3d(0.52, 0.5, 0.47);
  // The floor shows 1 m squares, so that movement over it can be seen.
  bool checker = true;

  bool operator==(const Backdrop& other) const;
};

// What an entity hangs from: another entity, or one joint of a character entity.
struct ParentRef {
  std::string entity;
  // Empty: the parent entity itself.
  std::string joint;

  bool operator==(const ParentRef& other) const;
};

// A local placement: translation · rotation · scale.
struct Transform {
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  // A unit quaternion; the reader normalises what it reads, ToMatrix does not.
  Eigen::Quaterniond r = Eigen::Quaterniond::Identity();
  // Along the entity's own x, y and z.
  Eigen::Vector3d s = Eigen::Vector3d::Ones();

  // The column-major 4x4 matrix of t · r · s, with the rotation's coefficients as they are.
  Eigen::Matrix4d ToMatrix() const;

  bool operator==(const Transform& other) const;
};

// The character part: the project character whose rig the entity wears.
struct CharacterComponent {
  std::string id;
  // The mesh's one colour; none: not set.
  std::optional<Eigen::Vector3d> color;

  bool operator==(const CharacterComponent& other) const;
};

struct ClipSource {
  ClipSourceKind kind = ClipSourceKind::kTake;
  // The take's or the imported clip's id.
  std::string id;
  // For a take, the index of the actor whose results play (0 the first).
  std::uint64_t actor = 0;

  bool operator==(const ClipSource& other) const;
};

// One clip of a character's animation part.
struct ClipInstance {
  std::string id;
  ClipSource source;
  // Second of the composition at which the clip starts.
  double start = 0.0;
  // The part of the source played, seconds from its first frame.
  double in = 0.0;
  double out = 0.0;
  double speed = 1.0;
  // Follows the source's used range instead of keeping in and out of its own.
  bool follow_range = false;
  RootMode root = RootMode::kWorld;
  // An extra placement of the clip's motion.
  std::optional<Transform> offset;

  bool operator==(const ClipInstance& other) const;
};

struct CameraComponent {
  double focal_mm = 35.0;
  // Width and height.
  Eigen::Vector2d sensor_mm = Eigen::Vector2d(36.0, 24.0);
  // Nearest and farthest distance drawn, metres from the camera.
  double near = 0.05;
  double far = 200.0;

  bool operator==(const CameraComponent& other) const;
};

struct LightComponent {
  LightKind kind = LightKind::kSun;
  Eigen::Vector3d color = Eigen::Vector3d::Ones();
  double intensity = 1.0;
  // How far a point light reaches, fading to nothing there, metres.
  double range = 5.0;

  bool operator==(const LightComponent& other) const;
};

struct PropComponent {
  // A prop of the project (a static mesh file) when the shape is mesh.
  std::string mesh;
  Eigen::Vector3d color = Eigen::Vector3d::Constant(0.72);
  PrimitiveShape shape = PrimitiveShape::kMesh;
  // Extent of a primitive along its own x, y and z, before the entity's scale.
  Eigen::Vector3d size = Eigen::Vector3d::Ones();

  bool operator==(const PropComponent& other) const;
};

// An aimed point: the target of the aim part and the value of an aim key.
struct AimTarget {
  std::string entity;
  // One of the target character's joints; empty: no joint (a character's root joint).
  std::string joint;
  // Where the picture shows the target: across and up, −1 to 1 from the centre to the edge.
  Eigen::Vector2d frame = Eigen::Vector2d::Zero();

  bool operator==(const AimTarget& other) const;
};

// The aim part: the entity turns to look at a target.
struct AimComponent {
  AimTarget target;
  // Seconds of the target's path either side that the aim follows on average; 0 exactly.
  double smoothing = 0.25;

  bool operator==(const AimComponent& other) const;
};

// How the transform keys are travelled.
struct PathTiming {
  // False: at each key at its time. True: one speed from the first key to the last, the keys
  // between giving only the path's shape.
  bool even = false;
  // Seconds to get up to speed and to come to rest; never negative after reading.
  double ease_in = 1.0;
  double ease_out = 1.0;

  bool operator==(const PathTiming& other) const;
};

struct TransformKey {
  double t = 0.0;
  Transform v{};
  // The segment that starts at this key.
  KeyInterpolation i = KeyInterpolation::kSmooth;
  // Handles of the motion path, metres from the key's position.
  std::optional<Eigen::Vector3d> hi = std::nullopt;
  std::optional<Eigen::Vector3d> ho = std::nullopt;

  bool operator==(const TransformKey& other) const;
};

// A key of a scalar channel; the handles are carried but not used by scalar curves.
struct ScalarKey {
  double t = 0.0;
  double v = 0.0;
  KeyInterpolation i = KeyInterpolation::kSmooth;
  std::optional<Eigen::Vector3d> hi = std::nullopt;
  std::optional<Eigen::Vector3d> ho = std::nullopt;

  bool operator==(const ScalarKey& other) const;
};

// A key of what the aim looks at; the smoothing stays with the aim part.
struct AimKey {
  double t = 0.0;
  AimTarget v{};
  KeyInterpolation i = KeyInterpolation::kSmooth;
  std::optional<Eigen::Vector3d> hi = std::nullopt;
  std::optional<Eigen::Vector3d> ho = std::nullopt;

  bool operator==(const AimKey& other) const;
};

// The key tracks of an entity, each sorted by time (keys of equal time in the order added).
struct EntityKeys {
  std::vector<TransformKey> transform;
  std::vector<ScalarKey> focal_mm;
  // A value of at least 0.5 shows the entity.
  std::vector<ScalarKey> visible;
  std::vector<ScalarKey> intensity;
  PathTiming timing;
  std::vector<AimKey> aim;
  std::vector<ScalarKey> pan_deg;
  std::vector<ScalarKey> tilt_deg;

  bool operator==(const EntityKeys& other) const;

  // The channel's scalar track (KeyTracks.h); a value outside the five gives intensity.
  std::vector<ScalarKey>& Track(KeyChannel channel);
  const std::vector<ScalarKey>& Track(KeyChannel channel) const;
};

// An entity of the scene. It has no kind: what it is follows from its parts; one without any is
// an empty that only carries a transform (a group, or a point to aim at).
struct Entity {
  std::string id;
  std::string name;
  // None: it stands in the world.
  std::optional<ParentRef> parent;
  // Hiding an entity hides what hangs from it too.
  bool visible = true;
  // Relative to the parent (or the world) when it has no transform keys.
  Transform transform;
  std::optional<CharacterComponent> character;
  // The clips the character plays, in list order; present but empty is a state of its own.
  std::optional<std::vector<ClipInstance>> animation;
  std::optional<CameraComponent> camera;
  std::optional<LightComponent> light;
  std::optional<PropComponent> prop;
  std::optional<AimComponent> aim;
  EntityKeys keys;
  // The entity-level keys of the file that the reader does not know.
  nlohmann::json extra = nlohmann::json::object();

  bool operator==(const Entity& other) const;

  // The scalar channels (KeyTracks.h): whether the entity has one, its static value, its value
  // at t (stepped for visibility), and the visibility at t.
  bool HasChannel(KeyChannel channel) const;
  void SetChannelValue(KeyChannel channel, double value);
  double ChannelValue(KeyChannel channel, double t) const;
  bool VisibleAt(double t) const;
};

struct CompositionDocument {
  // The id: the file compositions/<id>.json of the project.
  std::string id;
  // The name shown to the user; the key the project sorts compositions by.
  std::string name;
  // The frame rate exports and videos are keyed at; edit times snap to its frames.
  double fps = 30.0;
  // First and last second of what plays and what is exported.
  double range_start = 0.0;
  double range_end = 10.0;
  // Width over height of what the cameras frame and of the video.
  double aspect = 16.0 / 9.0;
  // The camera seen where no shot chooses one.
  std::string active_camera;
  // The cuts, in ascending order of start.
  std::vector<Shot> shots;
  Backdrop backdrop;
  // The number of the next generated entity id ("e" and the number).
  std::int32_t next_id = 1;
  // Every entity in one flat list; the hierarchy is given by each entity's parent.
  std::vector<Entity> entities;
  // The top-level keys of the file that the reader does not know, written back unchanged.
  nlohmann::json extra = nlohmann::json::object();

  // The first entity in list order whose id has the same bytes; null when none.
  const Entity* FindEntity(const std::string& entity_id) const;
  Entity* FindEntity(const std::string& entity_id);

  // The camera seen at `t`: the camera of the last shot in list order whose start is not after
  // `t` (none for a NaN), else `active_camera`.
  const std::string& CameraAt(double t) const;

  // Member-wise and exact: a NaN is never equal, not even to itself; 0 equals −0.
  bool operator==(const CompositionDocument& other) const;

  // Raises `range_end` to the end of every clip that plays forward (speed above 0, in before
  // out); never shrinks the range nor moves its start. Defined with the document operations.
  void ExtendRangeToClips();
};

// List equality, element by element in order.
bool ShotsEqual(const std::vector<Shot>& a, const std::vector<Shot>& b);
bool EntitiesEqual(const std::vector<Entity>& a, const std::vector<Entity>& b);

}  // namespace quorvel
