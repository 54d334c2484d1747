// Cost of the controller command ring (a post and its drain, on one thread, so only the ring
// is measured) and of ParallelFor's per-call thread start.
#include "core/ActiveObject.h"
#include "core/ParallelFor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <variant>

namespace {

struct Move {
  int frame = 0;
};
struct Open {
  std::shared_ptr<const std::string> path;
};
using BenchCommand = std::variant<Move, Open>;

// Handles commands on the calling thread through DrainCommands, which the using line makes
// callable from the benchmark. Start is never called here, so no thread switch enters the
// measurement.
class BenchController : public quorvel::ActiveObject<BenchController, BenchCommand> {
 public:
  static constexpr quorvel::ControllerLoop kLoop = quorvel::ControllerLoop::kPlain;
  static constexpr const char* kThreadName = "bench";
  ~BenchController() { Stop(); }
  void Tick() {}
  // Adds 1 for a Move and 2 for an Open, so handling either kind leaves a result that
  // DoNotOptimize can keep.
  void HandleCommand(BenchCommand& command) { handled += static_cast<int>(command.index()) + 1; }
  using ActiveObject::DrainCommands;
  int handled = 0;
};

void BM_PostAndDrain(benchmark::State& state) {
  BenchController controller;
  const int batch = static_cast<int>(state.range(0));
  auto path = std::make_shared<const std::string>("takes/T001");
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      // Every fourth command copies a shared pointer, the rest carry an int: a batch of 64 has 16
      // Open and 48 Move, while a batch of 1 is a single Open.
      if (i % 4 == 0) {
        controller.Post(Open{path});
      } else {
        controller.Post(Move{i});
      }
    }
    controller.DrainCommands();
  }
  benchmark::DoNotOptimize(controller.handled);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndDrain)->Arg(1)->Arg(64)->Arg(255);

void BM_ParallelForStart(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::vector<double> out(threads);
  for (auto _ : state) {
    // One item per thread, each a single store to its own element, so the work is tiny beside the
    // cost of starting the threads.
    quorvel::ParallelFor(threads, threads, [&](std::size_t i) { out[i] = static_cast<double>(i); });
  }
  benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_ParallelForStart)->Arg(1)->Arg(2)->Arg(8);

}  // namespace
