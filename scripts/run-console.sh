#!/usr/bin/env bash
# Installs what is needed, builds the console as users get it (Release, in build/release) and
# starts it on the simulated rack. The terminal stays quiet: whatever the console prints goes to
# the day's file in the log folder, $XDG_DATA_HOME/TORVA/Ombrevo/Logs/YYYY-MM-DD.log
# (~/.local/share/TORVA/Ombrevo/Logs when XDG_DATA_HOME is unset); the script names the file
# before the window opens. The console removes files there that are more than 30 days old.
#
#   --dev   the development build instead (RelWithDebInfo, in build/dev): a line per event on
#           the terminal, as the console's own diagnostics are read while working on it.
#
# Other arguments go to the console (for example --port tcp://192.168.1.50:4001).
set -euo pipefail
cd "$(dirname "$0")/.."

dev=0
args=()
for arg in "$@"; do
  if [ "$arg" = "--dev" ]; then
    dev=1
  else
    args+=("$arg")
  fi
done

if [ "$dev" = 1 ]; then
  build=build/dev
  type=RelWithDebInfo
else
  build=build/release
  type=Release
fi

bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DOMBREVO_BUILD_TESTS=OFF
cmake --build "$build" --target ombrevo ombrevo-cli ombrevo-sim

run=("$build/ombrevo" --simulate "${args[@]}")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run-console: no display found; starting under a virtual X server (xvfb-run)."
  run=(xvfb-run -a "${run[@]}")
fi

if [ "$dev" = 1 ]; then
  exec "${run[@]}"
fi

# The same folder the console keeps its logs in (and sweeps); a relative XDG_DATA_HOME is
# ignored, as the console ignores it.
data="${XDG_DATA_HOME:-}"
case "$data" in
  /*) ;;
  *) data="$HOME/.local/share" ;;
esac
logs="$data/TORVA/Ombrevo/Logs"
mkdir -p "$logs"
log="$logs/$(date +%F).log"
echo "run-console: starting $build/ombrevo; its output goes to $log"
echo "--- $(date '+%F %T') $build/ombrevo --simulate ${args[*]}" >>"$log"
exec "${run[@]}" >>"$log" 2>&1
