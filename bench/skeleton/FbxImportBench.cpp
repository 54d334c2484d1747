// FBX import of a skinned humanoid (65 joints, about 20 000 vertices, a 1000-frame clip at
// 30 fps) and the sampling of every joint for all 1000 frames, beside assimp's import of the
// same file in the same run (when assimp is installed; compare BM_ImportSkinnedHumanoid with
// BM_AssimpImportSkinnedHumanoid for the ratio).
//
// The file is made here, as binary FBX 7.4 records, so that the benchmark needs no fixture.
#include "core/Log.h"
#include "platform/fbx/BinaryWriter.h"
#include "platform/fbx/Record.h"
#include "skeleton/ImportedFbxScene.h"

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>

#ifdef QUORVEL_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quorvel::fbx::Record;
using quorvel::fbx::Value;

constexpr int kJoints = 65;
constexpr int kVerticesPerJoint = 308;  // 20 020 vertices
constexpr int kFrames = 1000;
// FBX counts time in ticks of 1/46186158000 second, and a thirtieth of that is exactly this
// number, so frame times carry no rounding. The type is 64-bit because the last key, at 999
// frames, is already past 1.5e12 ticks.
constexpr std::int64_t kTicksPerFrame = 1539538600;  // 30 fps

// Returns the new child so that calls can nest. WriteHumanoid keeps such references while it adds
// more siblings (objects is still used after connections has joined the same root), so it relies
// on AddChild results staying valid as the parent grows.
Record& Add(Record& parent, const std::string& name, std::vector<Value> values = {}) {
  Record& r = parent.AddChild(name);
  for (Value& v : values) r.AddValue(std::move(v));
  return r;
}

// Writes one property: four strings (name, type, label, flags), then the values. The order is
// fixed by the format, so the values have to come last.
void P(Record& properties,
       const std::string& name,
       const std::string& type,
       std::vector<Value> values) {
  Record& p =
      Add(properties,
          "P",
          {Value::String(name), Value::String(type), Value::String(""), Value::String("A")});
  for (Value& v : values) p.AddValue(std::move(v));
}

// The property's name serves as its type too, which holds for transform properties such as "Lcl
// Translation".
void Vector(Record& properties, const std::string& name, double x, double y, double z) {
  P(properties, name, name, {Value::Double(x), Value::Double(y), Value::Double(z)});
}

// Joins name and kind with the two bytes 0 and 1, as binary FBX does. The explicit length 2 is
// needed because the literal starts with a zero byte: read as a C string it would end at once and
// the separator would vanish. "Body" and "Geometry" give 4 + 2 + 8 = 14 bytes.
std::string ObjectName(const std::string& name, const std::string& kind) {
  return name + std::string("\0\1", 2) + kind;
}

// Links objects by id, child before parent. Without a property it is an object-to-object link
// ("OO"); with one, the child drives that property of the parent ("OP") and the property's name
// follows as a fourth value.
void Connect(Record& connections,
             std::int64_t child,
             std::int64_t parent,
             const std::string& property = "") {
  Record& c = Add(
      connections,
      "C",
      {Value::String(property.empty() ? "OO" : "OP"), Value::Int64(child), Value::Int64(parent)});
  if (!property.empty()) c.AddValue(Value::String(property));
}

// A humanoid-sized tree of 65 joints (a trunk with branching chains), its skinned mesh and a
// clip turning every joint, written to a temporary file.
std::string WriteHumanoid() {
  // A fixed seed gives one build the same skeleton and mesh on every run, so timings stay
  // comparable. Adding or moving a jitter call changes all the values drawn after it.
  std::mt19937 rng(65);
  std::uniform_real_distribution<double> jitter(-1.0, 1.0);
  Record root;
  Record& header = Add(root, "FBXHeaderExtension");
  Add(header, "FBXHeaderVersion", {Value::Int32(1003)});
  Add(header, "FBXVersion", {Value::Int32(7400)});
  Add(header, "Creator", {Value::String("quorvel benchmark")});
  Record& settings = Add(root, "GlobalSettings");
  Add(settings, "Version", {Value::Int32(1000)});
  Record& globals = Add(settings, "Properties70");
  // Axes are numbered from 0 for x, so this is a scene with y up, z to the front and x to the
  // side. The joint offsets below agree with it: they grow mainly along y.
  P(globals, "UpAxis", "int", {Value::Int32(1)});
  P(globals, "UpAxisSign", "int", {Value::Int32(1)});
  P(globals, "FrontAxis", "int", {Value::Int32(2)});
  P(globals, "FrontAxisSign", "int", {Value::Int32(1)});
  P(globals, "CoordAxis", "int", {Value::Int32(0)});
  P(globals, "CoordAxisSign", "int", {Value::Int32(1)});
  P(globals, "UnitScaleFactor", "double", {Value::Double(1.0)});
  P(globals, "TimeMode", "enum", {Value::Int32(6)});
  Record& documents = Add(root, "Documents");
  Add(documents, "Count", {Value::Int32(1)});
  Record& document =
      Add(documents, "Document", {Value::Int64(9), Value::String("Scene"), Value::String("Scene")});
  // The active stack is found by name, so "Take" has to match the AnimationStack object and the
  // Current entry under Takes.
  P(Add(document, "Properties70"), "ActiveAnimStackName", "KString", {Value::String("Take")});
  // Id 0 is the scene's implicit root. No object is written for it; the root joint and the mesh
  // node simply connect to it.
  Add(document, "RootNode", {Value::Int64(0)});
  Add(root, "References");
  Add(root, "Definitions");
  Record& objects = Add(root, "Objects");
  Record& connections = Add(root, "Connections");

  // Joints: ids 1000 + j (node) and 2000 + j (attribute); parents chain in groups of five
  // from a trunk, so the tree is about as deep as a rig's finger chains.
  std::vector<int> parents(kJoints, -1);
  std::vector<Eigen::Vector3d> global_position(kJoints);
  for (int j = 0; j < kJoints; ++j) {
    // Joint 1 hangs from joint 0 and joints 2 to 5 follow in a chain; joint 6 starts the next
    // chain at 6 / 5 = 1, joint 11 at 2. A parent's index is always below its child's, which the
    // running sum of positions below needs.
    parents[static_cast<std::size_t>(j)] = j == 0 ? -1 : (j % 5 == 1 ? (j / 5) : j - 1);
    const Eigen::Vector3d offset(jitter(rng) * 5, 8 + jitter(rng) * 3, jitter(rng) * 5);
    const int parent = parents[static_cast<std::size_t>(j)];
    // Adding offsets is enough for a global position because no joint has a rest rotation. With
    // one, the offset would first have to be turned by the parent's global rotation, and the
    // cluster matrices below would need it as well.
    global_position[static_cast<std::size_t>(j)] =
        (parent < 0 ? Eigen::Vector3d(0, 100, 0)
                    : global_position[static_cast<std::size_t>(parent)]) +
        offset;
    const std::string name = "mixamorig:Joint" + std::to_string(j);
    Record& model = Add(objects,
                        "Model",
                        {Value::Int64(1000 + j),
                         Value::String(ObjectName(name, "Model")),
                         Value::String("LimbNode")});
    Record& properties = Add(model, "Properties70");
    // The root has no parent to be relative to, so its local translation is its whole global
    // position, including the 100 units of height.
    const Eigen::Vector3d local = parent < 0 ? global_position[0] : offset;
    Vector(properties, "Lcl Translation", local.x(), local.y(), local.z());
    Record& attribute = Add(objects,
                            "NodeAttribute",
                            {Value::Int64(2000 + j),
                             Value::String(ObjectName(name, "NodeAttribute")),
                             Value::String("LimbNode")});
    Add(attribute, "TypeFlags", {Value::String("Skeleton")});
    // The node tree exists only in these links: a joint goes under its parent's node, the root
    // under id 0, and the attribute that marks a joint as a limb under its own node.
    Connect(connections, 1000 + j, parent < 0 ? 0 : 1000 + parent);
    Connect(connections, 2000 + j, 1000 + j);
  }

  // The mesh: vertices around the joints, triangles of consecutive vertices, normals per
  // control point; each vertex bound to its joint and its parent.
  const int vertex_count = kJoints * kVerticesPerJoint;
  std::vector<double> points, normals;
  std::vector<std::int32_t> polygons;
  std::vector<std::vector<std::int32_t>> indexes(kJoints);
  std::vector<std::vector<double>> weights(kJoints);
  for (int v = 0; v < vertex_count; ++v) {
    // Vertices are numbered in blocks of 308 per joint: 0 to 307 belong to joint 0, and 308 is the
    // first of joint 1.
    const int j = v / kVerticesPerJoint;
    const Eigen::Vector3d p = global_position[static_cast<std::size_t>(j)] +
                              Eigen::Vector3d(jitter(rng), jitter(rng), jitter(rng)) * 3;
    points.insert(points.end(), {p.x(), p.y(), p.z()});
    const Eigen::Vector3d n = Eigen::Vector3d(jitter(rng), jitter(rng), 1).normalized();
    normals.insert(normals.end(), {n.x(), n.y(), n.z()});
    const int parent = parents[static_cast<std::size_t>(j)];
    // The weights of a vertex sum to 1. Vertex 308 gives 0.7 to joint 1 and 0.3 to its parent,
    // joint 0, while a vertex of the root has no second joint and gives it everything.
    const double w = parent < 0 ? 1.0 : 0.7;
    // FBX stores skin weights by joint and not by vertex, so the two lists of a joint are filled
    // in step: entry i of one belongs to entry i of the other. Joint 1 ends with 924 entries, 308
    // of its own and 308 from each of its children 2 and 6.
    indexes[static_cast<std::size_t>(j)].push_back(v);
    weights[static_cast<std::size_t>(j)].push_back(w);
    if (parent >= 0) {
      indexes[static_cast<std::size_t>(parent)].push_back(v);
      weights[static_cast<std::size_t>(parent)].push_back(1 - w);
    }
  }
  // The last corner of a polygon is stored as -index - 1, which marks where the polygon ends and
  // keeps index 0 expressible; the first triangle is 0, 1, -3. The 20 020 vertices make 6673
  // triangles, and the one left over is in none of them.
  for (int v = 0; v + 2 < vertex_count; v += 3)
    polygons.insert(polygons.end(), {v, v + 1, -(v + 2) - 1});
  Record& geometry =
      Add(objects,
          "Geometry",
          {Value::Int64(3), Value::String(ObjectName("Body", "Geometry")), Value::String("Mesh")});
  Add(geometry, "Vertices", {Value::DoubleArray(points)});
  Add(geometry, "PolygonVertexIndex", {Value::Int32Array(polygons)});
  Record& element = Add(geometry, "LayerElementNormal", {Value::Int32(0)});
  Add(element, "Version", {Value::Int32(101)});
  // One normal for each control point, read directly in the order of Vertices, so both arrays need
  // the same number of triples.
  Add(element, "MappingInformationType", {Value::String("ByVertice")});
  Add(element, "ReferenceInformationType", {Value::String("Direct")});
  Add(element, "Normals", {Value::DoubleArray(normals)});
  // The layer makes the normals part of the mesh: it names the element by its type and by index 0,
  // the number given to LayerElementNormal above.
  Record& layer = Add(geometry, "Layer", {Value::Int32(0)});
  Record& layer_element = Add(layer, "LayerElement");
  Add(layer_element, "Type", {Value::String("LayerElementNormal")});
  Add(layer_element, "TypedIndex", {Value::Int32(0)});
  // Every object opens a block (readers such as assimp expect one).
  Add(Add(objects,
          "Model",
          {Value::Int64(4), Value::String(ObjectName("Body", "Model")), Value::String("Mesh")}),
      "Version",
      {Value::Int32(232)});
  Add(Add(objects,
          "Deformer",
          {Value::Int64(5), Value::String(ObjectName("Skin", "Deformer")), Value::String("Skin")}),
      "Version",
      {Value::Int32(101)});
  // The mesh node (4) goes under the scene root, the geometry (3) under the node and the skin (5)
  // under the geometry. The clusters join the skin in the loop below.
  Connect(connections, 4, 0);
  Connect(connections, 3, 4);
  Connect(connections, 5, 3);
  for (int j = 0; j < kJoints; ++j) {
    Record& cluster = Add(objects,
                          "Deformer",
                          {Value::Int64(3000 + j),
                           Value::String(ObjectName("Cluster" + std::to_string(j), "SubDeformer")),
                           Value::String("Cluster")});
    Add(cluster, "Indexes", {Value::Int32Array(indexes[static_cast<std::size_t>(j)])});
    Add(cluster, "Weights", {Value::DoubleArray(weights[static_cast<std::size_t>(j)])});
    const Eigen::Vector3d& t = global_position[static_cast<std::size_t>(j)];
    // Bound at rest with the mesh at the origin: the link is the joint's global transform, and
    // the file keeps the mesh bind relative to it.
    Add(cluster,
        "Transform",
        {Value::DoubleArray({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -t.x(), -t.y(), -t.z(), 1})});
    // The translation sits in elements 12 to 14, as in a row-vector layout. Both matrices are pure
    // translations, so negating t in Transform makes it the inverse of TransformLink and their
    // product is the identity, which is the mesh's place at the origin.
    Add(cluster,
        "TransformLink",
        {Value::DoubleArray({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t.x(), t.y(), t.z(), 1})});
    Connect(connections, 3000 + j, 5);
    // The joint's node is the child here, which tells the cluster which joint moves it. The node
    // keeps its link to its parent joint as well.
    Connect(connections, 1000 + j, 3000 + j);
  }

  // The clip: every joint turns about all three axes, keyed linearly every frame.
  Record& stack =
      Add(objects,
          "AnimationStack",
          {Value::Int64(6), Value::String(ObjectName("Take", "AnimStack")), Value::String("")});
  Record& span = Add(stack, "Properties70");
  P(span, "LocalStart", "KTime", {Value::Int64(0)});
  // 1000 keys span 999 intervals, so the clip stops at the time of the last key, not one frame
  // after it.
  P(span, "LocalStop", "KTime", {Value::Int64(kTicksPerFrame * (kFrames - 1))});
  Add(objects,
      "AnimationLayer",
      {Value::Int64(7), Value::String(ObjectName("Base", "AnimLayer")), Value::String("")});
  Connect(connections, 7, 6);
  std::vector<std::int64_t> times(kFrames);
  // All curves are keyed on the same frames, so one time array serves the 195 of them.
  for (int f = 0; f < kFrames; ++f) times[static_cast<std::size_t>(f)] = kTicksPerFrame * f;
  for (int j = 0; j < kJoints; ++j) {
    // Ten ids are set aside per joint: the curve node takes the first and its three curves the
    // next three. Joint 64 uses 4640 to 4643. The blocks at 1000, 2000 and 3000 hold 65 ids each,
    // so no two objects share an id.
    const std::int64_t node_id = 4000 + 10 * j;
    Record& curve_node = Add(objects,
                             "AnimationCurveNode",
                             {Value::Int64(node_id),
                              Value::String(ObjectName("R", "AnimCurveNode")),
                              Value::String("")});
    Record& defaults = Add(curve_node, "Properties70");
    Connect(connections, node_id, 7);
    // A curve node needs both links: the one to the layer puts it in the clip, and this one says
    // which property of which joint it drives.
    Connect(connections, node_id, 1000 + j, "Lcl Rotation");
    for (int axis = 0; axis < 3; ++axis) {
      // The same channel name labels the default value and the link from the curve, and the two
      // must agree for the curve to reach its axis.
      const char* channel = axis == 0 ? "d|X" : axis == 1 ? "d|Y" : "d|Z";
      P(defaults, channel, "Number", {Value::Double(0)});
      std::vector<float> values(kFrames);
      for (int f = 0; f < kFrames; ++f) {
        // Angles are in degrees, within 30 either way. The axes turn at one, two and three times
        // the base speed and each joint is shifted by j radians; for joint 0 at frame 157, x is
        // near 30 and z near -30.
        values[static_cast<std::size_t>(f)] =
            static_cast<float>(30 * std::sin(0.01 * f * (axis + 1) + j));
      }
      const std::int64_t curve_id = node_id + 1 + axis;
      Record& curve = Add(
          objects,
          "AnimationCurve",
          {Value::Int64(curve_id), Value::String(ObjectName("", "AnimCurve")), Value::String("")});
      Add(curve, "Default", {Value::Double(0)});
      Add(curve, "KeyVer", {Value::Int32(4008)});
      Add(curve, "KeyTime", {Value::Int64Array(times)});
      Add(curve, "KeyValueFloat", {Value::FloatArray(values)});
      // Key attributes are stored once per run of equal keys: a single entry of flags and data,
      // with a reference count of 1000, covers the whole curve. The count has to equal the number
      // of keys.
      Add(curve, "KeyAttrFlags", {Value::Int32Array({0x4})});
      Add(curve, "KeyAttrDataFloat", {Value::FloatArray({0, 0, 0, 0})});
      Add(curve, "KeyAttrRefCount", {Value::Int32Array({kFrames})});
      Connect(connections, curve_id, node_id, channel);
    }
  }
  Record& takes = Add(root, "Takes");
  Add(takes, "Current", {Value::String("Take")});

  const std::vector<std::uint8_t> bytes = quorvel::fbx::WriteBinaryRecords(root);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("quorvel_bench_humanoid_" + std::to_string(::getpid()) + ".fbx"))
                               .string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete when its path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The file, written once per run and removed at exit.
struct HumanoidFile {
  HumanoidFile() {
    // Every import logs two info lines; the timings should not print thousands of them.
    quorvel::DefaultLogger()->set_level(spdlog::level::warn);
    path = WriteHumanoid();
  }
  ~HumanoidFile() {
    std::error_code ignored;
    // Setting QUORVEL_KEEP_BENCH_FBX to anything keeps the file for inspection. The error code
    // overload is used so that a failed removal does not throw out of a destructor.
    if (std::getenv("QUORVEL_KEEP_BENCH_FBX") == nullptr) std::filesystem::remove(path, ignored);
  }
  std::string path;
};

// The first caller writes the file and later ones reuse it. Benchmarks call this before their
// timed loop, so the writing is never measured.
const std::string& HumanoidPath() {
  static const HumanoidFile file;
  return file.path;
}

void BM_ImportSkinnedHumanoid(benchmark::State& state) {
  const std::string& path = HumanoidPath();
  for (auto _ : state) {
    // The scene is built and destroyed inside the loop, so the time covers reading the file,
    // building the scene and freeing it.
    quorvel::ImportedFbxScene scene(path);
    if (scene.skeleton.JointCount() != kJoints) throw std::runtime_error("wrong joint count");
    benchmark::DoNotOptimize(scene.mesh.vertices.data());
  }
  state.counters["vertices"] = kJoints * kVerticesPerJoint;
}
BENCHMARK(BM_ImportSkinnedHumanoid)->Unit(benchmark::kMillisecond);

void BM_SampleAllJoints1000Frames(benchmark::State& state) {
  // Imported once outside the loop, so only the sampling is timed.
  quorvel::ImportedFbxScene scene(HumanoidPath());
  // frame_count is the index of the last frame here, 999 for 1000 keys, so the loop below samples
  // 0 up to and including it. One iteration is 1000 frames, so its milliseconds read directly as
  // microseconds per frame.
  if (scene.frame_count != kFrames - 1) throw std::runtime_error("wrong frame count");
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      scene.SampleFrame(f);
      benchmark::DoNotOptimize(scene.current_pose->LocalRotation(kJoints - 1));
    }
  }
}
BENCHMARK(BM_SampleAllJoints1000Frames)->Unit(benchmark::kMillisecond);

#ifdef QUORVEL_HAVE_ASSIMP
void BM_AssimpImportSkinnedHumanoid(benchmark::State& state) {
  const std::string& path = HumanoidPath();
  for (auto _ : state) {
    // A new importer for each iteration, which owns the scene and frees it at the end of the body,
    // matches the lifetime in BM_ImportSkinnedHumanoid. The flags are 0, so no post-processing
    // step is in the time.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (scene == nullptr || scene->mNumMeshes == 0) {
      state.SkipWithError(importer.GetErrorString());
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      break;
    }
    benchmark::DoNotOptimize(scene->mMeshes[0]->mVertices);
  }
}
BENCHMARK(BM_AssimpImportSkinnedHumanoid)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
