/*
 * Times loading, serialising, saving, copying, comparing and validating one composition of 200
 * entities, and validating a separate, very deep parent chain. The scene is built on first use and
 * then shared read-only, so the benchmarks must not depend on changing it. Its values come from a
 * sine of the index, which makes every run work on the same data. Loading and saving use one file
 * in a scratch folder that lives until the program exits.
 */
#include "compose/document/CompositionFile.h"
#include "compose/document/CompositionValidation.h"
#include "core/FileUtil.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

// A number that is not round, as real edits leave them.
double Wobble(int i, double scale) { return scale * std::sin(0.37 * i + 0.11); }

// Keeps x and y within 5 of the origin and z between 0.5 and 1.5. The turn is about the z axis
// only, by at most 3 radians either way.
Transform Placed(int i) {
  Transform t;
  t.t = Eigen::Vector3d(Wobble(i, 5), Wobble(i + 1, 5), 1 + Wobble(i + 2, 0.5));
  t.r = Eigen::Quaterniond(Eigen::AngleAxisd(Wobble(i, 3), Eigen::Vector3d::UnitZ()));
  return t;
}

// Keys lie 1/30 s apart from time 0, so 200 keys end at 199 / 30 = 6.63 s. The salt shifts the
// sine, which gives tracks of equal length different values.
std::vector<ScalarKey> Track(int count, int salt, double scale) {
  std::vector<ScalarKey> keys(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) keys[k] = ScalarKey{k / 30.0, Wobble(k + salt, scale)};
  return keys;
}

// 50 characters (20 clips and 40 transform keys each), 50 cameras (200 pan and 200 tilt keys
// each, aiming at a character), 50 props and 50 lights.
CompositionDocument Scene() {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Benchmark scene";
  d.range_end = 60;
  for (int i = 0; i < 200; ++i) {
    Entity e;
    e.id = "e" + std::to_string(i + 1);
    e.name = "Entity " + std::to_string(i + 1);
    e.transform = Placed(i);
    // The index picks the kind in blocks of 50: 0 to 49 characters, 50 to 99 cameras, 100 to 149
    // props and the rest lights.
    switch (i / 50) {
      case 0:
        e.character = CharacterComponent{"hero", Eigen::Vector3d(0.2, 0.4, 0.8)};
        e.animation.emplace();
        for (int c = 0; c < 20; ++c) {
          ClipInstance clip;
          // Clip ids restart at k1 for each character, so they are unique within an entity but not
          // across the document.
          clip.id = "k" + std::to_string(c + 1);
          clip.source = ClipSource{ClipSourceKind::kTake, "T" + std::to_string(c), 0};
          // Starts depend on the clip alone and are the same for all characters, while the out
          // value also varies with the entity. The last clip starts near 57, within the range end
          // of 60.
          clip.start = 3.0 * c + Wobble(c, 0.1);
          clip.out = 3.0 + Wobble(c + i, 0.2);
          clip.root = RootMode::kContinue;
          e.animation->push_back(clip);
        }
        for (int k = 0; k < 40; ++k)
          e.keys.transform.push_back(TransformKey{k * 0.5, Placed(k + i)});
        break;
      case 1:
        e.camera = CameraComponent();
        // Ids count from 1, so camera index 50 aims at e1 and index 99 at e50, which are all
        // characters. Changing the block size or the order of the kinds breaks this pairing.
        e.aim = AimComponent{AimTarget{"e" + std::to_string(i - 49), "Head", {0, 0.1}}, 0.25};
        e.keys.pan_deg = Track(200, i, 40);
        e.keys.tilt_deg = Track(200, i + 7, 10);
        break;
      case 2:
        e.prop = PropComponent{"",
                               Eigen::Vector3d(0.5, 0.4, 0.3),
                               PrimitiveShape::kBox,
                               Eigen::Vector3d(0.5, 0.5, Wobble(i, 1) + 1.5)};
        break;
      default:
        e.light = LightComponent{LightKind::kPoint, Eigen::Vector3d(1, 0.9, 0.8), 2, 8};
        break;
    }
    d.entities.push_back(std::move(e));
  }
  // One past the highest entity id given out above, e200; it has to follow the entity count.
  d.next_id = 201;
  return d;
}

const CompositionDocument& SceneOnce() {
  static const CompositionDocument scene = Scene();
  return scene;
}

// A folder of its own, removed when the program ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/quorvel-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and is
    // copied to the path only afterwards.
    if (mkdtemp(pattern) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path ScratchFile() {
  // Being static, the folder is made once and every caller gets the same file path.
  static const ScratchFolder folder;
  return folder.path() / "c1.json";
}

void BM_LoadComposition(benchmark::State& state) {
  const fs::path file = ScratchFile();
  // Writes the file first, so that loading works even when this benchmark runs alone.
  SaveComposition(file, SceneOnce());
  state.counters["bytes"] = static_cast<double>(fs::file_size(file));
  for (auto _ : state) benchmark::DoNotOptimize(LoadComposition(file));
}
BENCHMARK(BM_LoadComposition)->Unit(benchmark::kMillisecond);

void BM_CompositionToJsonWithText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(JsonDocumentText(CompositionToJson(SceneOnce())));
}
BENCHMARK(BM_CompositionToJsonWithText)->Unit(benchmark::kMillisecond);

void BM_SaveComposition(benchmark::State& state) {
  const fs::path file = ScratchFile();
  for (auto _ : state) SaveComposition(file, SceneOnce());
}
BENCHMARK(BM_SaveComposition)->Unit(benchmark::kMillisecond);

void BM_CopyDocument(benchmark::State& state) {
  for (auto _ : state) {
    CompositionDocument copy = SceneOnce();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyDocument)->Unit(benchmark::kMillisecond);

void BM_CompareDocuments(benchmark::State& state) {
  // The copy equals the scene, so the comparison finds no difference at which it could stop early.
  const CompositionDocument copy = SceneOnce();
  for (auto _ : state) benchmark::DoNotOptimize(copy == SceneOnce());
}
BENCHMARK(BM_CompareDocuments)->Unit(benchmark::kMillisecond);

void BM_ValidateComposition(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ValidateComposition(SceneOnce()));
}
BENCHMARK(BM_ValidateComposition)->Unit(benchmark::kMillisecond);

// 10,000 entities, each hanging from the one before, the last aiming at the first.
void BM_ValidateParentChain(benchmark::State& state) {
  CompositionDocument chain;
  for (int i = 0; i < 10000; ++i) {
    Entity e;
    e.id = "e" + std::to_string(i + 1);
    // The first entity, e1, is the root and has no parent; e10000 hangs from e9999.
    if (i > 0) e.parent = ParentRef{"e" + std::to_string(i), ""};
    chain.entities.push_back(std::move(e));
  }
  chain.entities.back().camera = CameraComponent();
  // The aim's target is also the camera's farthest ancestor, 9,999 parent links up.
  chain.entities.back().aim = AimComponent{AimTarget{"e1", "", {0, 0}}, 0.25};
  for (auto _ : state) benchmark::DoNotOptimize(ValidateComposition(chain));
}
BENCHMARK(BM_ValidateParentChain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
