#include "skeleton/ImportedFbxScene.h"

#include "core/Log.h"
#include "platform/fbx/AxisSystem.h"
#include "platform/fbx/SystemUnit.h"
#include "skeleton/FbxLock.h"
#include "skeleton/FbxSceneReading.h"
#include "skeleton/RigidTransform.h"

#include <Eigen/Geometry>

#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace quorvel {
namespace {

// The application plays every file at a fixed rate: the file's default or custom mode (and
// any mode without a rate) becomes 30 frames per second.
constexpr std::uint32_t kThirtyFps = static_cast<std::uint32_t>(fbx::TimeMode::kFrames30);

std::uint32_t UsableTimeMode(std::uint32_t mode) {
  if (mode == static_cast<std::uint32_t>(fbx::TimeMode::kDefault) ||
      mode == static_cast<std::uint32_t>(fbx::TimeMode::kCustom) ||
      !(fbx::Time::GetFrameRate(mode) > 0)) {
    return kThirtyFps;
  }
  return mode;
}

}  // namespace

ImportedFbxScene::ImportedFbxScene(const std::string& path) : path(path) {
  // The file's bytes are read before the FBX lock is taken: a file on a share that stops
  // answering must hold only this import, never every other user of the FBX layer.
  fbx::Importer importer;
  if (!importer.Initialize(path)) {
    throw std::runtime_error("Failed to initialize FBX importer: " + importer.GetErrorString());
  }
  {
    std::lock_guard<std::mutex> lock(FbxSdkMutex());
    try {
      Import(importer);
    } catch (...) {
      // Nothing of a failed import survives; the scene goes while the lock is still held.
      scene.reset();
      throw;
    }
  }
  // Written once the lock is let go: a log line is a write to the log file.
  LogLine(kLogInfo) << "FBX frame rate: " << fbx::Time::GetFrameRate(time_mode) << " fps";
  LogLine(kLogInfo) << "FBX file imported successfully: " << path;
}

ImportedFbxScene::~ImportedFbxScene() {
  std::lock_guard<std::mutex> lock(FbxSdkMutex());
  scene.reset();
}

void ImportedFbxScene::Import(fbx::Importer& importer) {
  scene = std::make_unique<fbx::Scene>("ReadScene");
  // A file that starts well but breaks later is refused whole: a partial scene would surface
  // later as a misleading rig or animation problem. The reader's text names the file.
  if (!importer.Import(*scene)) throw std::runtime_error(importer.GetErrorString());

  fbx::AxisSystem::MayaZUp().ConvertScene(*scene);
  fbx::GlobalSettings& settings = scene->GetGlobalSettings();
  const double factor = settings.GetSystemUnit().GetConversionFactorTo(fbx::SystemUnit::Metre());
  if (factor > 0) unit_factor = factor;

  const fbx::Node* root = scene->GetRootNode();
  ReadSkeletonNodes(*this, root, -1);
  current_pose.emplace(skeleton);

  std::vector<const fbx::Mesh*> meshes;
  CollectMeshes(root, meshes);
  if (!meshes.empty()) {
    for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
      mesh.inverse_bind_matrices.push_back(
          RigidInverse(current_pose->GlobalMatrix(static_cast<std::int32_t>(j))));
    }
    for (const fbx::Mesh* m : meshes) {
      const std::size_t base = mesh.vertices.size();
      ReadSkinMesh(*this, m, base);
      ReadSkinWeights(*this, m, base);
    }
  }

  fbx::AnimStack* stack = scene->GetCurrentAnimationStack();
  if (stack == nullptr) stack = scene->GetAnimStack(0);
  time_mode = UsableTimeMode(settings.GetTimeMode());
  if (stack != nullptr) {
    scene->SetCurrentAnimationStack(stack);
    const fbx::TimeSpan span = stack->GetLocalTimeSpan();
    span_start = span.GetStart();
    span_stop = span.GetStop();
    current_time = span_start;
    const std::int64_t frames = std::llabs((span_stop - span_start).GetFrameCount(time_mode));
    frame_count = static_cast<std::int32_t>(
        std::min<std::int64_t>(frames, std::numeric_limits<std::int32_t>::max()));
  }
}

double ImportedFbxScene::FrameRate() const {
  std::lock_guard<std::mutex> lock(FbxSdkMutex());
  return fbx::Time::GetFrameRate(time_mode);
}

void ImportedFbxScene::SampleFrame(std::int64_t frame) {
  std::lock_guard<std::mutex> lock(FbxSdkMutex());
  fbx::Time offset;
  offset.SetFrame(frame, time_mode);
  current_time = span_start + offset;
  // A frame so far out that the time saturates must still sample the curves (held at their
  // last keys), not the rest transforms that the infinite time stands for.
  if (current_time.IsInfinite()) current_time = fbx::Time(current_time.Get() - 1);
  EvaluatePose(current_time);
}

void ImportedFbxScene::EvaluatePose(fbx::Time time) {
  if (!current_pose) return;
  for (std::size_t j = 0; j < skeleton.JointCount() && j < joint_nodes.size(); ++j) {
    const std::int32_t parent = skeleton.JointAt(j).parent;
    const Eigen::Matrix4d local = EvaluateJointLocal(joint_nodes[j], parent, time);
    current_pose->SetLocal(static_cast<std::int32_t>(j),
                           QuaternionFromRotationBlock(local.topLeftCorner<3, 3>()),
                           local.topRightCorner<3, 1>());
  }
}

Eigen::Matrix4d ImportedFbxScene::EvaluateJointLocal(const fbx::Node* node,
                                                     std::int32_t parent_index,
                                                     fbx::Time time) const {
  const fbx::Node* reference = parent_index >= 0
                                   ? joint_nodes[static_cast<std::size_t>(parent_index)]
                                   : scene->GetRootNode();
  const fbx::AMatrix global = node->EvaluateGlobalTransform(time);
  const Eigen::Vector3d scale = global.GetS();
  Eigen::Matrix4d local = Eigen::Matrix4d::Identity();
  const bool scaled = (scale - Eigen::Vector3d::Ones()).cwiseAbs().maxCoeff() > 1e-6;
  if (scaled || node->GetParent() != reference) {
    // Scaled joints and joints below non-joint nodes: from the two global placements, so
    // that scale and skipped nodes contribute only through positions and orientations.
    const Eigen::Matrix4d p = RigidPart(reference->EvaluateGlobalTransform(time));
    const Eigen::Matrix4d n = RigidPart(global);
    const Eigen::Matrix3d pt = p.topLeftCorner<3, 3>().transpose();
    local.topLeftCorner<3, 3>() = pt * n.topLeftCorner<3, 3>();
    local.topRightCorner<3, 1>() =
        pt * (n.topRightCorner<3, 1>() - p.topRightCorner<3, 1>()) * unit_factor;
  } else {
    const fbx::AMatrix l = node->EvaluateLocalTransform(time);
    Eigen::Quaterniond q = l.GetQ();
    if (q.norm() > 0) q.normalize();
    local.topLeftCorner<3, 3>() = q.toRotationMatrix();
    local.topRightCorner<3, 1>() = l.GetT() * unit_factor;
  }
  return local;
}

ImportedFbxScene ImportFbxScene(const std::string& path) { return ImportedFbxScene(path); }

}  // namespace quorvel
