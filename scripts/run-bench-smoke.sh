#!/usr/bin/env bash
# Builds every benchmark of bench/ in a configured build tree and runs each one with --smoke: the
# same measurements, shortened to seconds. A benchmark exits 1 when a figure is not a measurement
# (a sweep that measured fewer points than it wrote, a scan that missed channels, a zero count, an
# analysis that ended in an error; see bench/bench_check.h), and so does this script when any
# benchmark failed, crashed or ran past its time limit. Speed is not judged here.
#
#   run-bench-smoke.sh [-t SECONDS] [-r RETRIES] BUILD_DIR [BENCH...]
#
#   -t SECONDS  time limit of each benchmark (default 600)
#   -r RETRIES  runs again a benchmark that failed, this many times (default 1): the scans and
#               readings answer within real time-outs, which a machine starved of CPU (a
#               sanitizer build under load) can miss; a benchmark that is broken fails every run.
#               A pass after a failure is said so, with the failed run's log kept beside.
#   BUILD_DIR   a configured tree (CI uses build/bench, a Release tree with tests off); it is
#               configured again with -DOMBREVO_BUILD_BENCH=ON, every other setting kept
#   BENCH       bench_analysis, bench_window, ... (default: every bench/bench_*.cpp)
#
# Each benchmark's output goes to BUILD_DIR/bench-smoke/NAME.log; a failure prints its last lines.
# bench_link runs inside ombrevo-pty-run when the tree has it (tests built), so that its pty part
# runs too.
set -uo pipefail
cd "$(dirname "$0")/.."

limit=600
retries=1
while getopts "t:r:" opt; do
  case "$opt" in
    t) limit=$OPTARG ;;
    r) retries=$OPTARG ;;
    *) sed -n '2,22p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '2,22p' "$0" >&2; exit 2; }
build=$1; shift
[ -f "$build/CMakeCache.txt" ] || { echo "bench-smoke: $build is not a configured build tree" >&2; exit 2; }

if [ $# -gt 0 ]; then
  benches=("$@")
else
  benches=()
  for f in bench/bench_*.cpp; do benches+=("$(basename "$f" .cpp)"); done
fi

start=$(date +%s)
cmake -S . -B "$build" -DOMBREVO_BUILD_BENCH=ON >/dev/null || exit 1
targets=(ombrevo-sim "${benches[@]}")
if grep -q '^OMBREVO_BUILD_TESTS:BOOL=ON' "$build/CMakeCache.txt"; then
  targets+=(ombrevo-pty-run ombrevo_pty_shim)
fi
cmake --build "$build" --target "${targets[@]}" || exit 1
built=$(date +%s)
echo "bench-smoke: built ${#benches[@]} benchmarks in $((built - start)) s"

logs="$build/bench-smoke"
mkdir -p "$logs"
failed=()
for b in "${benches[@]}"; do
  exe="$build/bench/$b"
  cmd=("$exe" --smoke)
  runner="$build/tests/harness/ombrevo-pty-run"
  shim="$build/tests/harness/libombrevo_pty_shim.so"
  if [ "$b" = bench_link ] && [ -x "$runner" ] && [ -f "$shim" ]; then
    # The sanitizer runtime must come first among the preloaded libraries.
    preload=()
    asan=$(ldd "$exe" | awk '/libasan\.so/ { print $3; exit }')
    [ -n "$asan" ] && preload+=(--preload "$asan")
    cmd=("$runner" "${preload[@]}" --preload "$shim" --port ttyUSB0=pci0000:00/usb1/1-1 -- "$exe" --smoke)
  fi
  run=0
  while :; do
    t0=$(date +%s)
    timeout --kill-after=10 "$limit" "${cmd[@]}" </dev/null >"$logs/$b.log" 2>&1
    rc=$?
    t1=$(date +%s)
    [ $rc -eq 0 ] || [ $run -ge "$retries" ] && break
    run=$((run + 1))
    mv "$logs/$b.log" "$logs/$b.failed-$run.log"
    printf 'bench-smoke: %-16s failed  %4d s (exit %d), run again; its log: %s\n' "$b" $((t1 - t0)) $rc \
      "$logs/$b.failed-$run.log"
    grep 'BROKEN MEASUREMENT' "$logs/$b.failed-$run.log" | sed 's/^/    /'
  done
  if [ $rc -eq 0 ]; then
    printf 'bench-smoke: %-16s ok      %4d s%s\n' "$b" $((t1 - t0)) "$([ $run -gt 0 ] && echo " (on run $((run + 1)))")"
  else
    why="exit $rc"
    [ $rc -eq 124 ] && why="over the ${limit} s limit"
    printf 'bench-smoke: %-16s FAILED  %4d s (%s); the end of %s:\n' "$b" $((t1 - t0)) "$why" "$logs/$b.log"
    tail -n 25 "$logs/$b.log" | sed 's/^/    /'
    failed+=("$b")
  fi
done
echo "bench-smoke: $(( $(date +%s) - start )) s in all"
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench-smoke: broken: ${failed[*]}" >&2
  exit 1
fi
