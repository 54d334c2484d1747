/*
 * Drives small pipelines of recording nodes through table rows and one separate test, checking
 * which nodes ran, which stages were timed and which state the pipeline ended in. A row's build
 * function wires the pipeline of a fresh Graph, and the test then runs it as often as the row
 * asks. The graph outlives the runs of its row, so its log and current state carry over, while the
 * frame and context are new for each run.
 */
#include "pipeline/nodes/Pipeline.h"
#include "pipeline/nodes/SequenceNode.h"
#include "pipeline/nodes/TimedNode.h"
#include "pipeline/records/PipelineContext.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Appends its name to a shared log when it runs; optionally stops the frame.
class RecordingNode : public PipeNode {
 public:
  RecordingNode(std::string name, std::vector<std::string>& log, bool stops)
      : name_(std::move(name)), log_(&log), stops_(stops) {}
  void Process(PipelineContext& context) override {
    log_->push_back(name_);
    // The node can raise the flag but never lowers it, so a flag that is set before the run has to
    // be cleared elsewhere for later nodes to run.
    if (stops_) context.stop = true;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  bool stops_;
};

// A small graph's nodes: plain nodes "a" and "b", a node "stop" that stops the frame, and a
// sequence of "a", "stop" and "b" each wrapped in a timer ("copy", "detect", "pose").
struct Graph {
  // The nodes keep the address of this log, and the timers and the sequence are given addresses of
  // sibling members. A copied Graph would still log into the original, so it is passed by
  // reference.
  std::vector<std::string> log;
  RecordingNode a{"a", log, false};
  RecordingNode b{"b", log, false};
  RecordingNode stopper{"stop", log, true};
  TimedNode timed_a{"copy", &a};
  TimedNode timed_stop{"detect", &stopper};
  TimedNode timed_b{"pose", &b};
  SequenceNode sequence{{&timed_a, &timed_stop, &timed_b}};
  Pipeline pipeline;
};

bool True(const PipelineContext&) { return true; }
bool False(const PipelineContext&) { return false; }

struct GraphCase {
  const char* label;
  std::function<void(Graph&)> build;
  int runs = 1;
  // Nodes append on every run, so this list spans them all, unlike the timings below.
  std::vector<std::string> ran{};      // nodes run over all runs, in order
  std::vector<std::string> timings{};  // stage timings of the last run, in order
  int32_t state = 0;                   // the current state after the runs
  bool bad_function_call = false;      // the run throws std::bad_function_call
  bool preset_stop = false;            // the context comes with its stop flag set
};

void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.label; }

class PipelineGraphTest : public ::testing::TestWithParam<GraphCase> {};

TEST_P(PipelineGraphTest, RunsStatesAndTransitions) {
  const GraphCase& c = GetParam();
  Graph graph;
  c.build(graph);
  FrameSet frame_set;
  FrameContext frame;
  for (int run = 0; run < c.runs; ++run) {
    // A new frame drops the timings of the previous run, which is why only the last run's stages
    // are compared.
    frame = FrameContext{};
    PipelineContext context;
    context.frame_set = &frame_set;
    context.frame = &frame;
    context.stop = c.preset_stop;
    if (c.bad_function_call) {
      // The expectation doesn't end the test, so the log and the state are still compared after
      // the throw.
      EXPECT_THROW(graph.pipeline.RunState(context), std::bad_function_call);
    } else {
      graph.pipeline.RunState(context);
    }
  }
  std::vector<std::string> stages;
  for (const StageTiming& timing : frame.timings) {
    stages.emplace_back(timing.stage);
    // Zero is accepted because a node this short may finish within one clock tick.
    EXPECT_GE(timing.ms, 0.0f);
  }
  EXPECT_EQ(graph.log, c.ran);
  EXPECT_EQ(stages, c.timings);
  EXPECT_EQ(graph.pipeline.CurrentState(), c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Graph,
    PipelineGraphTest,
    ::testing::Values(
        GraphCase{.label = "StateWithoutNodesStillMoves",
                  .build = [](Graph& g) { Pipeline::StateBuilder(g.pipeline, 0).Always(1); },
                  .state = 1},
        GraphCase{.label = "TransitionCostsOneFrame",
                  .build =
                      [](Graph& g) {
                        // Run 1 logs "a" and moves to state 1; runs 2 and 3 log "b" there. If the
                        // move took effect within the same run, the log would hold "b" three
                        // times.
                        Pipeline::StateBuilder(g.pipeline, 0).Add(&g.a).Always(1);
                        Pipeline::StateBuilder(g.pipeline, 1).Add(&g.b);
                      },
                  .runs = 3,
                  .ran = {"a", "b", "b"},
                  .state = 1},
        GraphCase{
            .label = "StopInsideSequenceEndsTheListButNotTheTransitions",
            .build =
                [](Graph& g) {
                  // The stop skips both the sequence's last timer and the plain "b" after the
                  // sequence, so "pose" is missing from the timings. "detect" is still recorded,
                  // although its own node raised the flag.
                  Pipeline::StateBuilder(g.pipeline, 0).Add(&g.sequence).Add(&g.b).To(4).When(True);
                },
            .ran = {"a", "stop"},
            .timings = {"copy", "detect"},
            .state = 4},
        GraphCase{.label = "StopOfAnEarlierFrameIsCleared",
                  .build = [](Graph& g) { Pipeline::StateBuilder(g.pipeline, 0).Add(&g.a); },
                  .ran = {"a"},
                  .preset_stop = true},
        GraphCase{.label = "FirstTrueTransitionWins",
                  .build =
                      [](Graph& g) {
                        // Transitions are tried in the order they were added: the one to 1 is
                        // false, the one to 2 is taken, and the one to 3 is true as well but comes
                        // too late.
                        Pipeline::StateBuilder(g.pipeline, 0)
                            .To(1)
                            .When(False)
                            .To(2)
                            .When(True)
                            .To(3)
                            .When(True);
                      },
                  .state = 2},
        GraphCase{
            .label = "NoTrueTransitionKeepsTheState",
            .build = [](Graph& g) { Pipeline::StateBuilder(g.pipeline, 0).To(1).When(False); },
            .runs = 2},
        GraphCase{
            .label = "MissingStateDoesNothing",
            .build = [](Graph& g) { Pipeline::StateBuilder(g.pipeline, 5).Add(&g.a).Always(0); },
            .runs = 2},
        GraphCase{.label = "EmptyPredicateThrows",
                  .build =
                      [](Graph& g) {
                        // A null predicate becomes an empty std::function, which throws when
                        // called. That happens after the nodes, so "a" is logged, and the state
                        // stays 0.
                        Pipeline::StateBuilder(g.pipeline, 0).Add(&g.a).To(1).When(nullptr);
                      },
                  .ran = {"a"},
                  .bad_function_call = true}),
    testing::CaseLabel());

// Predicates decide on what the nodes of the same run wrote.
TEST(PipelineTest, PredicatesSeeTheContextAfterTheNodes) {
  Graph graph;
  // The predicate is true only if the stopper has already run and its flag is still set when
  // transitions are tried; otherwise the state would stay 0 instead of reaching 7.
  Pipeline::StateBuilder(graph.pipeline, 0)
      .Add(&graph.stopper)
      .To(7)
      .When([](const PipelineContext& context) { return context.stop; });
  FrameSet frame_set;
  FrameContext frame;
  PipelineContext context;
  context.frame_set = &frame_set;
  context.frame = &frame;
  graph.pipeline.RunState(context);
  EXPECT_EQ(graph.pipeline.CurrentState(), 7);
}

}  // namespace
}  // namespace quorvel
