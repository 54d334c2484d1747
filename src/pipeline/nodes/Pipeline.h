// The tiny state machine that runs a pipeline graph: numbered states, each with a list of nodes
// to run and a list of guarded transitions. Once per frame the owner runs the current state
// once; there is no scheduler, thread or queue. A transition's target runs from the next call,
// so a transition always costs one frame; predicates see the context after the nodes ran.
//
//   Pipeline::StateBuilder(pipeline, 0).Add(copy).Add(warmup).Always(1);
//   Pipeline::StateBuilder(pipeline, 1).Add(main).Add(lanes);
//
// Thread safety: none; a pipeline runs on one thread.
#pragma once

#include "pipeline/nodes/PipeNode.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace quorvel {

class PipelineContext;

class Pipeline {
 public:
  using Predicate = std::function<bool(const PipelineContext&)>;

  struct Transition {
    Predicate predicate;
    std::int32_t target = 0;
  };

  struct State {
    std::vector<PipeNode*> nodes;         // owned elsewhere, run in order
    std::vector<Transition> transitions;  // tried in order
  };

  // Builds one state by chained calls; made on the owner's stack.
  class StateBuilder {
   public:
    StateBuilder(Pipeline& pipeline, std::int32_t state);

    // Appends a node to the state's list, creating the state when missing.
    StateBuilder& Add(PipeNode* node);
    // Sets the target of the next When.
    StateBuilder& To(std::int32_t target);
    // Appends a transition of the predicate to the current target.
    StateBuilder& When(Predicate predicate);
    // Sets the target and appends a transition that always holds.
    StateBuilder& Always(std::int32_t target);

   private:
    Pipeline* pipeline_;
    std::int32_t state_;
    std::int32_t target_ = 0;
  };

  // One step: clears the stop flag; runs the current state's nodes until one sets it; then the
  // first transition whose predicate holds sets the current state. A missing state does
  // nothing. An empty predicate throws std::bad_function_call.
  void RunState(PipelineContext& context);

  std::int32_t CurrentState() const { return current_; }
  // Moves to `state` outside a step: for an owner that starts its graph's work over (the
  // measuring pipeline going back to collecting). Steps move only by transitions.
  void SetState(std::int32_t state) { current_ = state; }
  const std::map<std::int32_t, State>& States() const { return states_; }

 private:
  std::int32_t current_ = 0;
  std::map<std::int32_t, State> states_;
};

}  // namespace quorvel
