// The base of the session states: what a pipeline graph learns while it runs and its nodes
// reach through the context's session pointer, cast to the type they expect. The mocap
// pipeline holds a plain one with no data, each live actor lane a MocapSessionState.
//
// Thread safety: none; a state belongs to the pipeline that runs on one thread.
#pragma once

namespace quorvel {

struct SessionState {
  virtual ~SessionState() = default;
};

}  // namespace quorvel
