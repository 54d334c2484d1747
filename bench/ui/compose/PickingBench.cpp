// Picking in the composition view on one core: RayPickEntity over 8 posed characters of about
// 20,000 skinned vertices each and 50 primitives, with the ray through a character's chest
// (over the crowd), along the row through every character (the worst case) and with a ray that
// meets only the floor (bare floor), as a click or every frame of a drop drag pays it; and over
// one character of the built-in rig's own mesh. The counter vertices is the number of vertices
// in the scene's meshes.
#include "ComposeBenchSession.h"
#include "compose/evaluation/ResolveComposition.h"
#include "skeleton/LoadedRig.h"
#include "ui/compose/PickingScenes.h"
#include "ui/compose/RayPicking.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <vector>

namespace {

using namespace quorvel;

// Keeps the process on one CPU, as the targets are for one core.

double SkinnedVertices(const ScenePose& scene) {
  double count = 0.0;
  for (const EntityPose& record : scene.entities) {
    if (record.mesh) count += static_cast<double>(record.mesh->vertices.size());
  }
  return count;
}

const ScenePose& CrowdScene() {
  // 65 joints of 308 vertices: 20,020 vertices per character.
  static const ScenePose scene = testing::Crowd(8, 308, 50);
  return scene;
}

void Pick(benchmark::State& state,
          const ScenePose& scene,
          const Eigen::Vector3d& origin,
          const Eigen::Vector3d& target,
          bool expect_hit) {
  testing::PinToOneCore();
  const Eigen::Vector3d direction = (target - origin).normalized();
  if (RayPickEntity(scene, origin, direction).has_value() != expect_hit) {
    state.SkipWithError("the ray does not hit as the benchmark means it to");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(RayPickEntity(scene, origin, direction));
  }
  state.counters["vertices"] = SkinnedVertices(scene);
}

// The middle of the skinned triangle of `record` nearest to `near`.
Eigen::Vector3d TriangleNear(const EntityPose& record, const Eigen::Vector3d& near) {
  const std::vector<Eigen::Vector3d> points = PickedMeshVertices(record);
  const std::vector<std::uint32_t>& indices = record.mesh->indices;
  Eigen::Vector3d best = points.front();
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    const Eigen::Vector3d middle =
        (points[indices[i]] + points[indices[i + 1]] + points[indices[i + 2]]) / 3.0;
    if ((middle - near).norm() < (best - near).norm()) best = middle;
  }
  return best;
}

void BM_PickOverCrowd(benchmark::State& state) {
  // From a standing eye 6 m in front of the row, at the chest of the third character.
  const ScenePose& scene = CrowdScene();
  Pick(state,
       scene,
       {-1.0, -6.0, 1.6},
       TriangleNear(scene.entities[2], Eigen::Vector3d(-1.5, 0.0, 1.3)),
       true);
}
BENCHMARK(BM_PickOverCrowd)->Unit(benchmark::kMillisecond);

// The worst case: a level ray along the row at chest height, through every character's box.
void BM_PickAlongTheRow(benchmark::State& state) {
  const ScenePose& scene = CrowdScene();
  Pick(state,
       scene,
       {-8.0, 0.0, 1.25},
       {8.0, 0.0, 1.25},
       RayPickEntity(scene, {-8.0, 0.0, 1.25}, {1.0, 0.0, 0.0}).has_value());
}
BENCHMARK(BM_PickAlongTheRow)->Unit(benchmark::kMillisecond);

void BM_PickOverBareFloor(benchmark::State& state) {
  // Down at the floor between the eye and the row.
  Pick(state, CrowdScene(), {-1.0, -6.0, 1.6}, {-1.0, -3.0, 0.0}, false);
}
BENCHMARK(BM_PickOverBareFloor)->Unit(benchmark::kMillisecond);

void BM_PickBuiltInRig(benchmark::State& state) {
  const LoadedRig rig = LoadCharacterRig(QUORVEL_TEMPLATE_RIG);
  ScenePose scene;
  scene.entities.push_back(testing::CharacterRecord(
      "hero", rig.SharedSkeleton(), rig.SharedMesh(), Eigen::Vector3d::Zero(), 0.0));
  Pick(state, scene, {0.0, -4.0, 1.4}, {0.0, 0.0, 1.1}, true);
}
BENCHMARK(BM_PickBuiltInRig)->Unit(benchmark::kMillisecond);

}  // namespace
