/*
 * Gathers poses into an in-memory FBX scene and writes it out as one binary file. Begin creates an
 * empty scene, the first accepted AddFrame builds the joint nodes, skin and curves, and later
 * frames add keys to those curves. Save, or the destructor when an armature exists, turns the
 * scene into bytes and then writes them. FbxSdkMutex guards the scene and the writer's state; the
 * bytes are built under it, but the disk write and its logging happen after it is let go.
 */
#include "skeleton/FbxAnimationWriter.h"

#include "core/FileUtil.h"
#include "core/Log.h"
#include "platform/fbx/AxisSystem.h"
#include "platform/fbx/SceneWriter.h"
#include "skeleton/FbxLock.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace quorvel {
namespace {

constexpr std::uint32_t kThirtyFps = static_cast<std::uint32_t>(fbx::TimeMode::kFrames30);
// Skin weights at or below this are not written.
constexpr double kMinWeight = 1e-5;

std::string LocalTimeName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
  return text;
}

// The name becomes part of a path: it must not lead out of the folder.
void CheckName(const std::string& name) {
  // The explicit length 3 puts the NUL character into the search set; without it the string would
  // end before the NUL. An empty name passes, because Begin replaces it with the local time.
  if (name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    throw std::invalid_argument("invalid FBX export name: " + name);
  }
}

}  // namespace

// Picks, among equal rotations, the angles nearest to the previous key, so that linear
// interpolation does not spin the joint. Whole turns are added first: after 179, an angle of -179
// becomes 181. The second candidate is the other Euler triple of the same rotation: for r (-5, 85,
// -5) after (174, 88, 174) it is (175, 95, 175), whose summed distance is 9 against 361, so it
// wins. A tie keeps the first.
Eigen::Vector3d ContinuousEuler(const Eigen::Vector3d& r, const Eigen::Vector3d& previous) {
  auto towards_previous = [&previous](Eigen::Vector3d angles) {
    // std::round takes halves away from zero.
    for (int k = 0; k < 3; ++k) angles[k] += 360.0 * std::round((previous[k] - angles[k]) / 360.0);
    return angles;
  };
  const Eigen::Vector3d a = towards_previous(r);
  const Eigen::Vector3d b =
      towards_previous(Eigen::Vector3d(r.x() + 180.0, 180.0 - r.y(), r.z() + 180.0));
  return (b - previous).cwiseAbs().sum() < (a - previous).cwiseAbs().sum() ? b : a;
}

FbxAnimationWriter::FbxAnimationWriter(std::shared_ptr<const SkinMesh> mesh)
    : mesh_(std::move(mesh)) {
  // A null mesh is allowed and gives an export of the skeleton alone. The checks below let
  // AddSkinMesh cast vertex numbers to int and read the indices as whole triangles.
  if (!mesh_) return;
  const std::size_t vertex_count = mesh_->vertices.size();
  if (vertex_count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::invalid_argument("skin mesh has too many vertices to export: " +
                                std::to_string(vertex_count));
  }
  if (mesh_->indices.size() % 3 != 0) {
    throw std::invalid_argument("skin mesh index count is not a multiple of 3: " +
                                std::to_string(mesh_->indices.size()));
  }
  for (const std::uint32_t index : mesh_->indices) {
    if (index >= vertex_count) {
      throw std::invalid_argument("skin mesh index " + std::to_string(index) +
                                  " is out of range of " + std::to_string(vertex_count) +
                                  " vertices");
    }
  }
}

FbxAnimationWriter::~FbxAnimationWriter() {
  std::optional<BuiltFile> file;
  // The folder held is let go after the lock, as the file is written.
  HeldFolder held;
  {
    std::lock_guard<std::mutex> lock(FbxSdkMutex());
    // A writer that was begun but never got as far as an armature leaves no file. When a file is
    // built, it takes the held folder with it.
    if (begun_ && armature_built_) file = BuildFileLocked();
    held = std::move(held_);
    Reset();
  }
  if (!file) return;
  // An exception leaving a destructor would end the program, so every failure stops here.
  try {
    WriteBuiltFile(*file);
  } catch (const std::exception&) {
    // WriteBuiltFile has logged the failure.
  } catch (...) {
    LogLine(kLogError) << "FBX Exporter init failed: unknown error";
  }
}

void FbxAnimationWriter::Begin(const HeldFolder& folder, const std::string& name) {
  {
    // The lock is released before the other Begin is called, because that one takes the same
    // non-recursive mutex. Returning early keeps a running export's folder untouched.
    std::lock_guard<std::mutex> lock(FbxSdkMutex());
    if (begun_) return;
  }
  HeldFolder held = folder.Copy();
  Begin(held.Path().string(), name);
  std::lock_guard<std::mutex> lock(FbxSdkMutex());
  // Set only after the other Begin, whose Reset clears held_.
  held_ = std::move(held);
}

void FbxAnimationWriter::Begin(const std::string& folder, const std::string& name) {
  std::lock_guard<std::mutex> lock(FbxSdkMutex());
  if (begun_) return;
  // Checked before anything changes, so a refused name leaves the writer as it was.
  CheckName(name);
  Reset();
  folder_ = folder;
  name_ = name.empty() ? LocalTimeName() : name;
  scene_ = std::make_unique<fbx::Scene>("WriteScene");
  stack_ = scene_->CreateAnimStack("AnimStack");
  layer_ = scene_->CreateAnimLayer("BaseLayer");
  stack_->AddMember(layer_);
  scene_->SetCurrentAnimationStack(stack_);
  // The scene is still empty: converting it only declares the axes and the unit.
  fbx::AxisSystem::MayaZUp().ConvertScene(*scene_);
  fbx::GlobalSettings& settings = scene_->GetGlobalSettings();
  settings.SetOriginalAxisSystem(fbx::AxisSystem::MayaZUp());
  settings.SetSystemUnit(fbx::SystemUnit::Metre());
  settings.SetOriginalSystemUnit(fbx::SystemUnit::Metre());
  // This declares the rate of the file; keys are placed by their time in seconds, not by frame
  // number.
  settings.SetTimeMode(kThirtyFps);
  frame_count_ = 0;
  first_time_ = 0.0;
  last_key_time_ = 0.0;
  // Set last, so a throw on the way leaves the writer not begun and the next Begin starts afresh.
  begun_ = true;
}

void FbxAnimationWriter::AddFrame(const Skeleton& skeleton,
                                  const SkeletonPose& pose,
                                  double seconds) {
  bool meshless = false;
  {
    std::lock_guard<std::mutex> lock(FbxSdkMutex());
    meshless = AddFrameLocked(skeleton, pose, seconds);
  }
  // Said once the lock is let go: a log line is a write to the log file.
  if (meshless) LogLine(kLogInfo) << "No skin mesh to export";
}

// Needs the lock held. Returns true only for the call that builds the armature without a skin, so
// AddFrame logs the missing mesh once per export.
bool FbxAnimationWriter::AddFrameLocked(const Skeleton& skeleton,
                                        const SkeletonPose& pose,
                                        double seconds) {
  if (!begun_) return false;
  const std::size_t n = skeleton.JointCount();
  if (pose.JointCount() != n) {
    throw std::invalid_argument("FBX export: a pose of " + std::to_string(pose.JointCount()) +
                                " joints for a skeleton of " + std::to_string(n));
  }
  // The first frame fixes the joint count, as curves and previous rotations are indexed by joint.
  // Only the count is compared, not the names.
  if (armature_built_ && n != joint_nodes_.size()) {
    throw std::invalid_argument("FBX export: a skeleton of " + std::to_string(n) +
                                " joints for an armature of " +
                                std::to_string(joint_nodes_.size()));
  }
  // A time that is not finite never comes after the last key.
  if (!std::isfinite(seconds)) return false;
  // BuildArmature runs only while there is no armature, thanks to the short circuit.
  const bool meshless = !armature_built_ && !BuildArmature(skeleton);

  double key_seconds = 0.0;
  // Key times are relative to the first frame, and each must be later than the last one. Frames at
  // 12.5, 12.5 and 12.75 s give keys at 0 and 0.25; the repeated one is dropped.
  if (frame_count_ == 0) {
    first_time_ = seconds;
  } else {
    key_seconds = seconds - first_time_;
    if (!(key_seconds > last_key_time_)) return meshless;
  }
  last_key_time_ = key_seconds;
  fbx::Time key_time;
  key_time.SetSecondDouble(key_seconds);

  for (std::size_t i = 0; i < n; ++i) {
    const auto joint = static_cast<std::int32_t>(i);
    fbx::AMatrix local;
    local.SetQ(pose.LocalRotation(joint));
    local.SetT(pose.LocalTranslation(joint));
    Eigen::Vector3d rotation = local.GetR();
    // Compared with the unwrapped angles of the last key, not the raw ones, so angles can run on
    // past 360 over several turns.
    if (frame_count_ > 0) rotation = ContinuousEuler(rotation, previous_rotations_[i]);
    previous_rotations_[i] = rotation;
    const Eigen::Vector3d values[3] = {local.GetT(), rotation, local.GetS()};
    // Translation, rotation and scaling take three curves each: c = 5 is values[1][2], the Z
    // rotation. BuildArmature fills curves_ in the same order.
    for (int c = 0; c < 9; ++c) {
      curves_[i][static_cast<std::size_t>(c)]->KeyAdd(key_time,
                                                      static_cast<float>(values[c / 3][c % 3]),
                                                      fbx::AnimCurve::Interpolation::kLinear);
    }
  }
  ++frame_count_;
  return meshless;
}

// Needs an open scene and returns whether a skin was added. All nodes are created before they are
// linked, so a parent may come later in the joint order than its child.
bool FbxAnimationWriter::BuildArmature(const Skeleton& skeleton) {
  const std::size_t n = skeleton.JointCount();
  joint_nodes_.assign(n, nullptr);
  curves_.assign(n, {});
  previous_rotations_.assign(n, Eigen::Vector3d::Zero());
  fbx::Node* armature = scene_->CreateNode("Armature");
  scene_->GetRootNode()->AddChild(armature);
  for (std::size_t j = 0; j < n; ++j) {
    const std::string& name = skeleton.JointAt(j).name;
    fbx::SkeletonAttribute* attribute = scene_->CreateSkeleton(name);
    attribute->SetSkeletonType(fbx::SkeletonAttribute::SkeletonType::kLimbNode);
    joint_nodes_[j] = scene_->CreateNode(name);
    joint_nodes_[j]->SetNodeAttribute(attribute);
  }
  // Joints without a parent hang on the Armature node.
  for (std::size_t j = 0; j < n; ++j) {
    const std::int32_t parent = skeleton.JointAt(j).parent;
    (parent >= 0 ? joint_nodes_[static_cast<std::size_t>(parent)] : armature)
        ->AddChild(joint_nodes_[j]);
  }
  for (std::size_t j = 0; j < n; ++j) {
    const fbx::AMatrix rest(skeleton.JointAt(j).rest);
    fbx::Node::Transform& t = joint_nodes_[j]->transform();
    t.translation = rest.GetT();
    t.rotation = rest.GetR();
    t.scaling = rest.GetS();
  }
  // Comes after the nodes exist, because the skin's clusters link to them.
  const bool with_mesh = AddSkinMesh(skeleton);
  static const char* const kAxes[3] = {"X", "Y", "Z"};
  const fbx::TransformChannel channels[3] = {fbx::TransformChannel::kTranslation,
                                             fbx::TransformChannel::kRotation,
                                             fbx::TransformChannel::kScaling};
  for (std::size_t j = 0; j < n; ++j) {
    for (int c = 0; c < 9; ++c) {
      curves_[j][static_cast<std::size_t>(c)] =
          joint_nodes_[j]->GetCurve(channels[c / 3], layer_, kAxes[c % 3], /*create=*/true);
    }
  }
  // Set at the end, so the destructor does not write an armature that was left half built by a
  // throw.
  armature_built_ = true;
  return with_mesh;
}

// Adds the mesh beside the armature under the root node and binds it to the joints. Returns false,
// adding nothing, when there is no mesh or it has no vertices.
bool FbxAnimationWriter::AddSkinMesh(const Skeleton& skeleton) {
  if (!mesh_ || mesh_->vertices.empty()) return false;
  fbx::Node* node = scene_->CreateNode("QVMesh");
  fbx::Mesh* mesh = scene_->CreateMesh("Mesh");
  node->SetNodeAttribute(mesh);
  scene_->GetRootNode()->AddChild(node);

  const std::vector<SkinVertex>& vertices = mesh_->vertices;
  std::vector<Eigen::Vector4d> points;
  std::vector<Eigen::Vector4d> normals;
  points.reserve(vertices.size());
  normals.reserve(vertices.size());
  for (const SkinVertex& v : vertices) {
    points.emplace_back(v.position.x(), v.position.y(), v.position.z(), 1.0);
    normals.emplace_back(v.normal.x(), v.normal.y(), v.normal.z(), 1.0);
  }
  mesh->SetControlPoints(std::move(points));
  mesh->AddElementNormal(fbx::LayerElementNormal(
      fbx::MappingMode::kByControlPoint, fbx::ReferenceMode::kDirect, std::move(normals), {}));
  for (std::size_t t = 0; t + 2 < mesh_->indices.size(); t += 3) {
    mesh->BeginPolygon();
    for (std::size_t k = 0; k < 3; ++k) mesh->AddPolygon(static_cast<int>(mesh_->indices[t + k]));
    mesh->EndPolygon();
  }

  // One cluster per joint, its entries in vertex order then slot order.
  const std::size_t n = skeleton.JointCount();
  std::vector<std::vector<std::pair<int, double>>> influences(n);
  for (std::size_t j = 0; j < vertices.size(); ++j) {
    for (std::size_t s = 0; s < 4; ++s) {
      const std::int32_t joint = vertices[j].joints[s];
      const double weight = vertices[j].weights[s];
      // Slots with a negative or too large joint number or a negligible weight are skipped.
      // Weights of 0.7, 0.3, 0 and 0 therefore give two entries, one for each joint used.
      if (joint >= 0 && static_cast<std::size_t>(joint) < n && weight > kMinWeight) {
        influences[static_cast<std::size_t>(joint)].emplace_back(static_cast<int>(j), weight);
      }
    }
  }
  fbx::Skin* skin = scene_->CreateSkin("Skin");
  // The bind matrices come from a fresh pose of the skeleton, not from the frame being added.
  SkeletonPose rest(skeleton);
  const fbx::AMatrix mesh_global = node->EvaluateGlobalTransform(fbx::Time::Infinite());
  // Every joint gets a cluster, even one that moves no vertex.
  for (std::size_t i = 0; i < n; ++i) {
    fbx::Cluster* cluster = scene_->CreateCluster(skeleton.JointAt(i).name);
    cluster->SetLink(joint_nodes_[i]);
    cluster->SetLinkMode(fbx::Cluster::LinkMode::kNormalize);
    for (const auto& [vertex, weight] : influences[i])
      cluster->AddControlPointIndex(vertex, weight);
    cluster->SetTransformMatrix(mesh_global);
    cluster->SetTransformLinkMatrix(fbx::AMatrix(rest.GlobalMatrix(static_cast<std::int32_t>(i))));
    skin->AddCluster(cluster);
  }
  mesh->AddDeformer(skin);
  return true;
}

// Does nothing unless begun. The writer is reset before the disk write, so it can begin again even
// when the write throws. Unlike the destructor, this writes a file even if no frame was added.
void FbxAnimationWriter::Save() {
  std::optional<BuiltFile> file;
  {
    std::lock_guard<std::mutex> lock(FbxSdkMutex());
    if (!begun_) return;
    file = BuildFileLocked();
    Reset();
  }
  WriteBuiltFile(*file);
}

// BuildFileLocked makes the file's path from folder_, so the path and the held folder have to
// change together.
void FbxAnimationWriter::MoveFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(FbxSdkMutex());
  if (!begun_) return;
  folder_ = folder;
  if (held_.IsOpen()) held_.Moved(folder);
}

void FbxAnimationWriter::WriteThrough(const HeldFolder& folder) {
  HeldFolder held = folder.Copy();
  // Declared before the lock, so that the hold given up is let go after it.
  HeldFolder previous;
  std::lock_guard<std::mutex> lock(FbxSdkMutex());
  if (!begun_) return;
  // The path is read before `held` is moved from on the next line.
  folder_ = held.Path().string();
  previous = std::exchange(held_, std::move(held));
}

void FbxAnimationWriter::Discard() {
  // Declared before the lock, so that the folder held is let go after it.
  HeldFolder held;
  std::lock_guard<std::mutex> lock(FbxSdkMutex());
  held = std::move(held_);
  // With begun_ cleared, neither Save nor the destructor writes anything afterwards.
  Reset();
}

// Needs the lock held, and takes held_ out of the writer. A standard exception is kept as text in
// the result instead of thrown, so callers can still reset and unlock before WriteBuiltFile
// reports it.
FbxAnimationWriter::BuiltFile FbxAnimationWriter::BuildFileLocked() {
  BuiltFile file;
  file.name = name_ + ".fbx";
  file.path = std::filesystem::path(folder_) / file.name;
  file.held = std::move(held_);
  try {
    // The span runs from 0 to the last key's time, as keys count from the first frame. Without
    // frames the scene keeps the span it has.
    if (frame_count_ > 0) {
      fbx::Time stop;
      stop.SetSecondDouble(last_key_time_);
      const fbx::TimeSpan span{fbx::Time(0), stop};
      stack_->SetLocalTimeSpan(span);
      scene_->GetGlobalSettings().SetTimelineDefaultTimeSpan(span);
    }
    if (fbx::DetectWriterFileFormat(file.path.string()) < 0) {
      throw std::runtime_error("not an FBX file name");
    }
    file.bytes = fbx::WriteSceneBinary(*scene_);
  } catch (const std::exception& e) {
    file.failure = "cannot write " + file.path.string() + ": " + e.what();
  }
  return file;
}

// Called without the lock. A failure kept from building is thrown again here, so it is logged and
// passed on in the same way as a failed write.
void FbxAnimationWriter::WriteBuiltFile(const BuiltFile& file) {
  try {
    if (!file.failure.empty()) throw std::runtime_error(file.failure);
    // Throws "cannot write <path>: <reason>" or "cannot replace <path>: <reason>" and leaves no
    // temporary.
    const std::string_view written(reinterpret_cast<const char*>(file.bytes.data()),
                                   file.bytes.size());
    // An open held folder takes precedence over the path.
    if (file.held.IsOpen()) {
      file.held.WriteFileAtomic(file.name, written);
    } else {
      WriteFileAtomic(file.path, written);
    }
  } catch (const std::exception& e) {
    LogLine(kLogError) << "FBX Exporter init failed: " << e.what();
    throw;
  }
}

// Needs the lock held. The node, curve, stack and layer pointers refer to objects made in the
// scene, so they are dropped together with it. The folder, name and key times stay, since Begin
// sets them again. Callers move held_ out first when the folder must be let go after the lock.
void FbxAnimationWriter::Reset() {
  begun_ = false;
  held_ = HeldFolder();
  armature_built_ = false;
  scene_.reset();
  stack_ = nullptr;
  layer_ = nullptr;
  joint_nodes_.clear();
  curves_.clear();
  previous_rotations_.clear();
  frame_count_ = 0;
}

}  // namespace quorvel
