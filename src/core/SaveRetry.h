// The rule every save that is tried again after it failed follows: the work stays in memory and
// is written again about once a second until a write goes through; the failure is logged when it
// starts and when its reason changes, not at every try, and one line says when a later write
// went through. This class keeps that state and decides; its owner writes, logs in its own words
// (tag, level, file) and shows the failure where the user is.
//
// How an owner uses it, after every write it makes (the one an edit asks for or a retry):
//   on failure:  if (retry.Failed(reason, now_s)) log the failure;
//   on success:  if (retry.Succeeded()) log that the file was saved after all;
// and, each tick or frame while Failing(): if (retry.Due(now_s)) write again. Forget() when the
// work is discarded or its project is no longer open: nothing more is tried, and no "saved" line
// follows. `reason` is whatever tells one failure from another (the message, or the file and
// the message when one object watches several files); `now_s` is any clock in seconds that
// does not go back (ImGui's time, the steady clock).
//
// Thread safety: none; one owner thread calls everything.
#pragma once

#include <string>

namespace quorvel {

class SaveRetry {
 public:
  // Seconds from a failed write to the next try.
  static constexpr double kRetrySeconds = 1.0;

  // A write failed at `now_s` for `reason`. True when the owner should log it: the first
  // failure since the last success (or Forget), or a reason other than the one logged last.
  bool Failed(const std::string& reason, double now_s);
  // A write went through. True when it ends a failure: the owner logs that the file was saved.
  bool Succeeded();
  // Whether a failing write is to be tried again at `now_s`: a failure is under way and
  // kRetrySeconds have passed since the last failed try.
  bool Due(double now_s) const;
  // The last write failed and none went through since.
  bool Failing() const { return failing_; }
  // The work was dropped: no failure any more, nothing to try, no line when a later write of
  // other work goes through.
  void Forget();

 private:
  bool failing_ = false;
  double last_try_s_ = 0.0;
  // The reason last logged; empty while no failure is under way.
  std::string logged_reason_;
};

}  // namespace quorvel
