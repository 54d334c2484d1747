#!/usr/bin/env bash
# Sets up, builds and starts Quorvel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=$(bash scripts/build.sh | tail -n 1)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Quorvel opens a window; on a machine without a display run it under Xvfb:" >&2
  echo "  xvfb-run -a -s \"-screen 0 1280x800x24\" bash scripts/run.sh" >&2
  exit 1
fi
exec "$build_dir/bin/quorvel"
