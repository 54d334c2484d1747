/*
 * Keeps one flag per thread, set together with the lowered priority and never cleared again.
 */
#include "core/BackgroundThread.h"

#include "platform/System.h"

namespace quorvel {
namespace {

thread_local bool t_background = false;

}  // namespace

void MarkBackgroundThread() {
  t_background = true;
  platform::LowerThreadPriority();
}

bool IsBackgroundThread() { return t_background; }

}  // namespace quorvel
