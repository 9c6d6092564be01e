#!/usr/bin/env bash
# Runs the fuzz targets of build/fuzz (see fuzz/README.md) on scratch copies of their corpora.
#
#   run-fuzz.sh [-t SECONDS] [-p] [-n] [-w WORKDIR] [TARGET...]
#
#   -t SECONDS  how long each target runs (default 20)
#   -p          run every target at once instead of one after another
#   -n          run at low priority (nice -n 10)
#   -w WORKDIR  where the scratch corpora, crash inputs and logs go (default build/fuzz/runs)
#   TARGET      bus_reply, rack_file, ... (default: all of them)
#
# Prints per target the executions, coverage (cov) and features (ft) at the end of its run and
# any crash with the input that caused it. Exit status 1 when a target crashed, leaked, hung or
# ran out of memory.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=20
parallel=0
nice_cmd=()
work=build/fuzz/runs
while getopts "t:pnw:" opt; do
  case "$opt" in
    t) seconds=$OPTARG ;;
    p) parallel=1 ;;
    n) nice_cmd=(nice -n 10) ;;
    w) work=$OPTARG ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(bus_reply rack_file settings_file tv_table cli_args sim_rack sim_frames scan_file)

bin=build/fuzz/fuzz
for t in "${targets[@]}"; do
  if [ ! -x "$bin/fuzz_$t" ]; then
    echo "run-fuzz: $bin/fuzz_$t not found: build it first (fuzz/README.md)." >&2
    exit 2
  fi
done

run_one() {
  local t=$1 dir="$work/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/crashes"
  cp fuzz/corpus/"$t"/* "$dir/corpus/"
  # Standard output is closed for the target: some parsers print a line per file they read.
  "${nice_cmd[@]}" "$bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$dir/crashes/" "$dir/corpus" >"$dir/log" 2>&1
}

start=$(date +%s)
if [ $parallel -eq 1 ]; then
  for t in "${targets[@]}"; do run_one "$t" & done
  wait
else
  for t in "${targets[@]}"; do run_one "$t"; done
fi

status=0
for t in "${targets[@]}"; do
  dir="$work/$t"
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -n 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  crashes=$(find "$dir/crashes" -type f | sort)
  if [ -n "$crashes" ] || grep -qE '^==[0-9]+==|ERROR: libFuzzer|invariant broken' "$dir/log"; then
    echo "run-fuzz: $t FAILED after ${execs:-?} executions (log: $dir/log)"
    grep -E 'invariant broken|ERROR:|SUMMARY:' "$dir/log" | head -n 5 | sed 's/^/    /'
    for c in $crashes; do echo "    input: $c"; done
    status=1
  else
    echo "run-fuzz: $t ok: ${execs:-?} executions, cov ${cov:-?}, ft ${ft:-?} in ${seconds} s"
  fi
done
echo "run-fuzz: $(( $(date +%s) - start )) s for ${#targets[@]} targets"
exit $status
