#!/usr/bin/env bash
# Installs what is needed, builds the console and starts it on the simulated rack.
# Extra arguments go to the console (for example --port tcp://192.168.1.50:4001).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREVO_BUILD_TESTS=OFF
cmake --build build/dev --target ombrevo ombrevo-cli ombrevo-sim
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run-console: no display found; starting under a virtual X server (xvfb-run)."
  exec xvfb-run -a build/dev/ombrevo --simulate "$@"
fi
exec build/dev/ombrevo --simulate "$@"
