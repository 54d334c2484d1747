#!/usr/bin/env bash
# Runs the thread-heavy tests many times in a row while busy loops keep every core occupied, so
# that an assertion that holds only when threads run promptly shows itself. Called by
# `bash scripts/test.sh --stress`.
#   bash scripts/test.sh --stress                       each thread-heavy test 30 times in a row
#   QUORVEL_STRESS_RUNS=100 bash scripts/test.sh --stress
#   bash scripts/test.sh --stress -R ParallelFor        only the selected tests that -R names
#   bash scripts/test.sh --stress --named 'SequencerSave|FloorPanelEndToEndTest'
#                                                       only the tests that the expression names,
#                                                       whatever their label
#   bash scripts/test.sh --stress --whole --load 3      the test command's whole first pass, with
#                                                       three busy loops a core, up to
#                                                       QUORVEL_STRESS_PASSES times (3) until one
#                                                       fails
# Further arguments go to each ctest run after the selection: a -R there replaces the selection's
# name filter, a -L must match besides the selection's labels.
#   QUORVEL_SANITIZE=tsan bash scripts/test.sh --stress
# The thread-heavy tests: the core library's, the fitting library's and the project
# controller's, the live tracking and two-view triangulation tests, the cancellation of the
# offline keypoint fit, the offline task queue, the lens calibration's slot for background
# tasks, the playback's player and post-process controller thread, and the composition
# controller's thread with the compose session's road. The busy loops end with
# this script however it ends (and on their own after QUORVEL_STRESS_MAX_SECONDS, 3600 unless
# set, should it be killed outright).
# --load N sets the busy loops a core (1 unless given), at normal priority. --whole runs every
# test of the test command's first pass, once a pass, as that pass runs them (side by side, one
# a core), instead of the thread-heavy selection repeated: a test that holds only on a quiet
# machine fails there, whatever its subsystem.
set -euo pipefail
cd "$(dirname "$0")/.."
named=""
whole=false
load=1
while [ $# -gt 0 ]; do
  case "$1" in
    --named)
      if [ -z "${2:-}" ]; then
        echo "[stress] --named takes an expression of test names" >&2
        exit 2
      fi
      named="$2"
      shift 2
      ;;
    --whole)
      whole=true
      shift
      ;;
    --load)
      if ! [[ "${2:-}" =~ ^[1-9][0-9]*$ ]]; then
        echo "[stress] --load takes a number of busy loops a core (1 or more)" >&2
        exit 2
      fi
      load="$2"
      shift 2
      ;;
    *) break ;;
  esac
done
if [ "$whole" = true ] && [ -n "$named" ]; then
  echo "[stress] --whole runs every test; it takes no --named" >&2
  exit 2
fi
runs="${QUORVEL_STRESS_RUNS:-30}"
passes="${QUORVEL_STRESS_PASSES:-3}"
max_seconds="${QUORVEL_STRESS_MAX_SECONDS:-3600}"
if [ "$whole" = true ] && [ -z "${QUORVEL_STRESS_MAX_SECONDS:-}" ]; then
  # A whole pass on a machine this busy takes far longer than a selection.
  max_seconds=$((passes * 7200))
fi
cores=$(nproc)

bash scripts/setup.sh
build_dir=$(bash scripts/build.sh | tail -n 1)
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"

# The suites of the tracking tests, from the sources their build file lists, and the
# cancellation cases of the offline fit. A test's name is Suite.Name, or Prefix/Suite.Name/Row.
tracking_files=$(grep -oE '[A-Za-z0-9_]+Test\.cpp' tests/pipeline/perception/TrackingTests.cmake)
tracking_suites=$(cd tests/pipeline/perception &&
  grep -hoE '^(TYPED_)?TEST(_F|_P)?\([[:space:]]*[A-Za-z0-9_]+' $tracking_files |
  sed -E 's/.*\([[:space:]]*//' | sort -u | paste -sd '|')
if [ -z "$tracking_suites" ]; then
  echo "[stress] found no tracking tests in tests/pipeline/perception/TrackingTests.cmake" >&2
  exit 1
fi
# The lens calibration's slot for its background tasks and the record that polls it; the
# calibrator's own runs (IntrinsicCalibratorTest, CalibratorRunTest) solve for up to a minute
# each on a busy machine, so they run only when asked for with -R.
calibrate_suites='TaskSlotTest|LensCalibrationRecordTest'
selections=(
  "-L ^(core|pipeline-fitting|project)$"
  "-L ^pipeline-perception$ -R (^|/)($tracking_suites|FitCancelTest)\\."
  "-L ^pipeline-calibrate$ -R (^|/)($calibrate_suites)\\."
  "-L ^offline$ -R (^|/)(TaskQueueCaseTest|TaskQueueTest|TaskQueueDispatchTest|PostProcessControllerThreadTest|AnimationPlayerTest)\\."
  "-L ^compose-editing$ -R (^|/)(CompositionControllerThreadTest|ComposeSessionRoadTest)\\."
)
if [ -n "$named" ]; then
  selections=("-R $named")
fi

# `load` busy loops per core. Each also ends when this script's process is gone, or after
# max_seconds, so that none outlives a run that was killed without the chance to clean up.
hogs=()
stop_hogs() {
  if [ ${#hogs[@]} -gt 0 ]; then
    kill "${hogs[@]}" 2>/dev/null || true
    wait "${hogs[@]}" 2>/dev/null || true
    hogs=()
  fi
}
trap stop_hogs EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
for ((c = 0; c < cores * load; ++c)); do
  timeout "$max_seconds" bash -c \
    'while kill -0 "$1" 2>/dev/null; do for ((i = 0; i < 200000; ++i)); do :; done; done' \
    hog "$$" &
  hogs+=($!)
done
if [ "$whole" = true ]; then
  echo "[stress] $((cores * load)) busy loops running; the whole first pass runs up to $passes times in a row"
else
  echo "[stress] $((cores * load)) busy loops running; each selected test runs up to $runs times in a row"
fi

# As in the test command: a virtual X server for the tests that open windows, and a test that
# needs what the set-up provides fails rather than skips.
export QUORVEL_NEEDS_MUST_BE_MET=1
xvfb=(xvfb-run -a -s "-screen 0 1280x800x24 -noreset")
cd "$build_dir"
status=0
if [ "$whole" = true ]; then
  # The first pass exactly as the test command runs it, arguments included.
  for ((pass = 1; pass <= passes; ++pass)); do
    started=$SECONDS
    "${xvfb[@]}" ctest --output-on-failure --timeout 600 -j "$cores" "$@" || status=$?
    echo "[stress] whole pass $pass of $passes: exit $status after $((SECONDS - started)) s"
    if [ "$status" -ne 0 ]; then
      exit "$status"
    fi
  done
  exit 0
fi
for selection in "${selections[@]}"; do
  read -r -a select <<<"$selection"
  "${xvfb[@]}" ctest --output-on-failure --timeout 600 -j "$cores" --repeat "until-fail:$runs" \
    "${select[@]}" "$@" || status=$?
done
exit "$status"
