// Frames per second of the result files of a long take: an actor performance and a character
// animation of 18 000 frames (10 minutes at 30 fps) on 65 joints, written (lines, fingerprint,
// header) and read back whole; and the export's edits pass over that animation (hand-shape
// sections baked into both hands, then the cut to the used range). The files go to a folder
// under the system's temporary folder.
#include "takes/ActorPerformanceFiles.h"
#include "takes/BakedEdits.h"
#include "takes/CharacterAnimationFiles.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using quorvel::ActorPerformance;
using quorvel::CharacterPerformance;
using quorvel::Skeleton;

constexpr int kFrames = 18000;
constexpr int kJoints = 65;

// All folders share one parent that carries the process id, so runs side by side do not mix their
// files and main can remove everything at once.
std::filesystem::path BenchFolder(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("quorvel-takes-bench-" + std::to_string(::getpid())) / name;
}

// Per-frame lists with full-precision numbers, as a solver leaves them.
template <typename Performance>
void FillFrames(Performance& p) {
  // Both performance types have these lists under the same names, and each frame appends one entry
  // to each, so index f means the same frame in all of them.
  for (int f = 0; f < kFrames; ++f) {
    p.frame.push_back(static_cast<std::uint64_t>(f));
    // Multiplying before dividing keeps the rounding from adding up: frames 1, 2 and 3 fall at 33,
    // 66 and 100 ms.
    p.ts_ms.push_back(f * 1000LL / 30);
    // Frames 0, 17, 34 and so on count as not observed, so both values of the flag occur in the
    // files.
    p.observed.push_back(f % 17 != 0);
    p.root.emplace_back(0.001 * f, 0.5 * std::sin(0.01 * f), 0.95);
    std::vector<Eigen::Quaterniond> rotations;
    rotations.reserve(kJoints);
    for (int j = 0; j < kJoints; ++j) {
      rotations.emplace_back(
          Eigen::AngleAxisd(0.001 * f + 0.1 * j, Eigen::Vector3d(1.0, 0.3 * j, 0.7).normalized()));
    }
    p.rot.push_back(std::move(rotations));
  }
}

// Built on the first call and shared by the write and read benchmarks, which call it before their
// timed loops.
const ActorPerformance& Performance() {
  static const ActorPerformance performance = [] {
    ActorPerformance p;
    for (int j = 0; j < kJoints; ++j) {
      Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
      rest(2, 3) = 0.08;
      // Parent j - 1 makes one chain of 65 joints, and for joint 0 it gives -1, the mark of a
      // root.
      p.skeleton.AddJoint("mixamorig:Joint" + std::to_string(j), j - 1, rest);
    }
    FillFrames(p);
    return p;
  }();
  return performance;
}

// Unlike the actor performance, this one carries joint names only; BM_ApplyTakeEditsAndCrop passes
// its rig separately.
const CharacterPerformance& Animation() {
  static const CharacterPerformance animation = [] {
    CharacterPerformance a;
    for (int j = 0; j < kJoints; ++j) a.joints.push_back("mixamorig:Joint" + std::to_string(j));
    FillFrames(a);
    return a;
  }();
  return animation;
}

void ReportFrames(benchmark::State& state) {
  // The benchmark library divides a rate counter by the measured time, so the total over all
  // iterations goes in: 2 iterations count as 36 000 frames.
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

void BM_WriteActorPerformance(benchmark::State& state) {
  const ActorPerformance& p = Performance();
  const auto folder = BenchFolder("actor");
  // Each iteration writes to the same folder, so all but the first find the files of the one
  // before.
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::WriteActorPerformance(folder, p));
  ReportFrames(state);
}
BENCHMARK(BM_WriteActorPerformance)->Unit(benchmark::kMillisecond);

void BM_ReadActorPerformance(benchmark::State& state) {
  const auto folder = BenchFolder("actor");
  // Writes its own input, outside the timed loop, so that it also works when a filter leaves the
  // write benchmark out.
  quorvel::WriteActorPerformance(folder, Performance());
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::ReadActorPerformance(folder));
  ReportFrames(state);
}
BENCHMARK(BM_ReadActorPerformance)->Unit(benchmark::kMillisecond);

void BM_WriteCharacterAnimation(benchmark::State& state) {
  const CharacterPerformance& a = Animation();
  const auto folder = BenchFolder("character");
  for (auto _ : state) quorvel::WriteCharacterPerformance(folder, a);
  ReportFrames(state);
}
BENCHMARK(BM_WriteCharacterAnimation)->Unit(benchmark::kMillisecond);

void BM_ReadCharacterAnimation(benchmark::State& state) {
  const auto folder = BenchFolder("character");
  quorvel::WriteCharacterPerformance(folder, Animation());
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::ReadCharacterPerformance(folder));
  ReportFrames(state);
}
BENCHMARK(BM_ReadCharacterAnimation)->Unit(benchmark::kMillisecond);

// A 65-joint Mixamo-named rig: trunk, arms with all 15 finger joints per hand and their
// ends, legs with toes; the same joint count as the animation above.
Skeleton HandedRig() {
  Skeleton s;
  Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
  // Looks the parent up by name, so parents must be added first. The shared rest matrix only has
  // its translation replaced, which leaves every rest rotation at identity.
  const auto add = [&](const std::string& name, const std::string& parent, Eigen::Vector3d at) {
    rest.topRightCorner<3, 1>() = at;
    s.AddJoint(
        "mixamorig:" + name, parent.empty() ? -1 : s.JointIndex("mixamorig:" + parent), rest);
  };
  add("Hips", "", {0, 0, 1});
  add("Spine", "Hips", {0, 0, 0.1});
  add("Spine1", "Spine", {0, 0, 0.1});
  add("Spine2", "Spine1", {0, 0, 0.1});
  add("Neck", "Spine2", {0, 0, 0.1});
  add("Head", "Neck", {0, 0, 0.1});
  add("HeadTop_End", "Head", {0, 0, 0.1});
  for (const std::string side : {"Left", "Right"}) {
    // Mirrors the sideways offsets: the left side goes along +x and the right along -x.
    const double x = side == "Left" ? 1.0 : -1.0;
    add(side + "Shoulder", "Spine2", {0.05 * x, 0, 0.1});
    add(side + "Arm", side + "Shoulder", {0.1 * x, 0, 0});
    add(side + "ForeArm", side + "Arm", {0.28 * x, 0, 0});
    add(side + "Hand", side + "ForeArm", {0.26 * x, 0, 0});
    const char* fingers[] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};
    for (int f = 0; f < 5; ++f) {
      std::string parent = side + "Hand";
      // Joints 1 to 3 are the finger and 4 is its end; each becomes the parent of the next. With
      // 20 of these, 4 arm and 5 leg joints per side and 7 in the trunk, the rig has 7 + 2 * 29 =
      // 65 joints, as many as each frame has rotations.
      for (int k = 1; k <= 4; ++k) {
        const std::string name = side + "Hand" + fingers[f] + std::to_string(k);
        const Eigen::Vector3d at =
            k == 1 ? Eigen::Vector3d(0.08 * x, -0.03 + 0.015 * f, f == 0 ? -0.01 : 0.0)
                   : Eigen::Vector3d(0.03 * x, f == 0 ? -0.02 : 0.0, 0.0);
        add(name, parent, at);
        parent = name;
      }
    }
    add(side + "UpLeg", "Hips", {0.09 * x, 0, -0.05});
    add(side + "Leg", side + "UpLeg", {0, 0, -0.45});
    add(side + "Foot", side + "Leg", {0, 0, -0.45});
    add(side + "ToeBase", side + "Foot", {0, -0.12, -0.06});
    add(side + "Toe_End", side + "ToeBase", {0, -0.06, 0});
  }
  return s;
}

// Both hands in sections over the whole take, half of each frame inside a fade, and a used
// range of the middle 80 %.
quorvel::EditDocument ExportEdits() {
  quorvel::EditDocument document;
  for (const char* target : {"left", "right"}) {
    quorvel::EditTrack track;
    track.target = target;
    // A section starts every 60 frames and lasts 45, which leaves gaps of 15 without an edit. That
    // makes 300 sections per hand, the last from 17940 to 17985.
    for (int start = 0; start < kFrames; start += 60) {
      quorvel::EditSection section;
      section.start = start;
      section.end = start + 45;
      section.ease_in = 10;
      section.ease_out = 10;
      // Shapes alternate: "fist" at 0, "grip" at 60, "fist" again at 120.
      section.payload = quorvel::HandShapePayload{start % 120 == 0 ? "fist" : "grip"};
      track.sections.push_back(section);
    }
    document.tracks.push_back(track);
  }
  // Cuts a tenth off either end: the range runs from 1800 to 16200.
  document.used_range = quorvel::EditRange{kFrames / 10, kFrames - kFrames / 10};
  return document;
}

void BM_ApplyTakeEditsAndCrop(benchmark::State& state) {
  const Skeleton rig = HandedRig();
  // A copy, because the shared animation is const and its made-up joint names are replaced with
  // the rig's below. The rotations stay in place, matched to the new names by index.
  CharacterPerformance animation = Animation();
  animation.joints.clear();
  for (std::size_t j = 0; j < rig.JointCount(); ++j)
    animation.joints.push_back(rig.JointAt(j).name);
  const quorvel::EditDocument edits = ExportEdits();
  for (auto _ : state) {
    // Sections are placed by frame numbers of the whole take, so they are baked in before the cut.
    // The reported rate counts the 18 000 frames that go in, not the fewer that come out.
    benchmark::DoNotOptimize(
        quorvel::CropToEditRange(quorvel::ApplyTakeEdits(animation, edits, rig), edits));
  }
  ReportFrames(state);
}
BENCHMARK(BM_ApplyTakeEditsAndCrop)->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own, in place of the library's macro, gives a place to delete the files once all
// benchmarks have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // An empty name leaves a trailing separator on the path, so parent_path gives the folder of this
  // process that holds all the others. If no benchmark wrote anything, there is nothing to remove
  // and that is no error.
  std::filesystem::remove_all(BenchFolder("").parent_path(), ignored);
  return 0;
}
