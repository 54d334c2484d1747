// The background mark of a thread: heavy offline work runs on marked threads at lowered
// priority so that the live user interface keeps its pace. The mark passes to the workers that
// ParallelFor starts from a marked thread.
//
// Thread safety: the mark is per thread; each function acts on the calling thread only.
#pragma once

namespace quorvel {

// Marks the calling thread as background for the rest of its life and lowers its priority
// below normal (a refusal by the system is ignored). The task queue's worker calls it first.
void MarkBackgroundThread();

// Whether the calling thread has been marked; false on every new thread until it marks itself.
bool IsBackgroundThread();

}  // namespace quorvel
