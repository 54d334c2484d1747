// Progress of several windows solved in parallel, reported to one caller callback as the mean
// of the windows' fractions. A callback answering false cancels every window: from then on
// each window's callback answers false at once, without asking the caller again.
//
// Thread safety: For() may be called from one thread; the functions it returns may be called
// from any threads at once. One mutex serialises the fraction updates, the cancellation flag
// and every call of the caller's callback, which therefore runs with the mutex held and must
// not call back into the same WindowProgress.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace quorvel {

class WindowProgress {
 public:
  // `windows` fractions, all 0; `parent` may be empty.
  WindowProgress(size_t windows, std::function<bool(double)> parent);

  WindowProgress(const WindowProgress&) = delete;
  WindowProgress& operator=(const WindowProgress&) = delete;

  // The callback of window `window`: x in [0, 1] is recorded as lo + (hi - lo) * x and the
  // mean over all windows goes to the parent. The returned function refers to this object,
  // which must outlive it.
  std::function<bool(double)> For(size_t window, double lo, double hi);

  // Whether the parent has answered false; once true it stays true.
  bool Cancelled() const;

 private:
  bool Report(size_t window, double fraction);

  std::vector<double> fractions_;
  std::function<bool(double)> parent_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
};

}  // namespace quorvel
