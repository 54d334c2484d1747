/*
 * Replays short scripts of calls against a retry state for saving and compares each answer with
 * the one written in the script. A case is a label and a list of steps made by small helper
 * functions; one parameterised test runs the steps in order on a single SaveRetry, so a step
 * depends on what the earlier ones left behind. Time is passed in as plain seconds, so no case has
 * to wait for a clock.
 */
#include "core/SaveRetry.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// One call on the retry state and what it must answer: for Failed whether to log the failure,
// for Succeeded whether to log that the file was saved, for Due whether to write again.
struct Step {
  // The runner reads reason for kFailed alone and now_s for kFailed and kDue; kForget has no
  // answer to compare.
  enum Kind { kFailed, kSucceeded, kDue, kForget };
  Kind kind = kFailed;
  std::string reason;
  double now_s = 0.0;
  bool answer = false;
};

Step Fail(std::string reason, double now_s, bool logged) {
  return {Step::kFailed, std::move(reason), now_s, logged};
}
// Succeeded() takes neither a reason nor a time, so those two places are only filled.
Step Succeed(bool logged) { return {Step::kSucceeded, "", 0.0, logged}; }
Step Due(double now_s, bool due) { return {Step::kDue, "", now_s, due}; }
Step Forget() { return {Step::kForget, "", 0.0, false}; }

struct RetryCase {
  std::string label;
  std::vector<Step> steps;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.label; }

class SaveRetryTable : public ::testing::TestWithParam<RetryCase> {};

TEST_P(SaveRetryTable, LogsWhenAFailureStartsChangesAndEndsAndRetriesEachSecond) {
  SaveRetry retry;
  const std::vector<Step>& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    switch (step.kind) {
      case Step::kFailed:
        EXPECT_EQ(retry.Failed(step.reason, step.now_s), step.answer) << "step " << i;
        // Holds for a repeated failure too: an answer of false means that it is not logged again,
        // not that it is over.
        EXPECT_TRUE(retry.Failing()) << "step " << i;
        break;
      case Step::kSucceeded:
        EXPECT_EQ(retry.Succeeded(), step.answer) << "step " << i;
        EXPECT_FALSE(retry.Failing()) << "step " << i;
        break;
      case Step::kDue:
        EXPECT_EQ(retry.Due(step.now_s), step.answer) << "step " << i;
        break;
      case Step::kForget:
        // Returns nothing to compare; that it ends the failure silently shows in a later
        // Succeed(false).
        retry.Forget();
        EXPECT_FALSE(retry.Failing()) << "step " << i;
        break;
    }
  }
}

// A reason is compared with the latest one only, so disk full, read-only, disk full is logged
// three times. The wait runs from the latest failure and includes its end: after a failure at
// 10.0, 10.5 is too early and 11.0 is due. The failure at 11.0 starts a new wait, so 11.9 is
// refused and 12.0 is due.
INSTANTIATE_TEST_SUITE_P(
    Rule,
    SaveRetryTable,
    ::testing::Values(
        RetryCase{"FirstFailureIsLogged", {Fail("disk full", 0.0, true)}},
        RetryCase{"TheSameReasonAgainIsNot",
                  {Fail("disk full", 0.0, true),
                   Fail("disk full", 1.0, false),
                   Fail("disk full", 2.0, false)}},
        RetryCase{"AnotherReasonIsLoggedOnce",
                  {Fail("disk full", 0.0, true),
                   Fail("read-only", 1.0, true),
                   Fail("read-only", 2.0, false)}},
        RetryCase{"BackToTheFirstReasonIsLoggedAgain",
                  {Fail("disk full", 0.0, true),
                   Fail("read-only", 1.0, true),
                   Fail("disk full", 2.0, true)}},
        RetryCase{"ASuccessEndsTheFailureWithALine",
                  {Fail("disk full", 0.0, true), Succeed(true), Succeed(false)}},
        RetryCase{"ASuccessWithoutAFailureSaysNothing", {Succeed(false)}},
        RetryCase{"AfterASuccessTheSameReasonStartsAFailureAgain",
                  {Fail("disk full", 0.0, true), Succeed(true), Fail("disk full", 1.0, true)}},
        RetryCase{"ForgottenWorkEndsWithoutALine",
                  {Fail("disk full", 0.0, true), Forget(), Succeed(false)}},
        RetryCase{"AfterForgettingTheSameReasonStartsAFailureAgain",
                  {Fail("disk full", 0.0, true), Forget(), Fail("disk full", 1.0, true)}},
        RetryCase{"DueASecondAfterEachFailedTry",
                  {Fail("disk full", 10.0, true),
                   Due(10.5, false),
                   Due(11.0, true),
                   Fail("disk full", 11.0, false),
                   Due(11.9, false),
                   Due(12.0, true)}},
        RetryCase{"NeverDueWithoutAFailure", {Due(0.0, false), Due(100.0, false)}},
        RetryCase{"NotDueAfterASuccess",
                  {Fail("disk full", 0.0, true), Succeed(true), Due(5.0, false)}},
        RetryCase{"NotDueAfterForgetting",
                  {Fail("disk full", 0.0, true), Forget(), Due(5.0, false)}}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
