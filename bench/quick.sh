#!/usr/bin/env bash
# Runs every benchmark's quick run ("--quick": each of its sections at its smallest sizes), one at a time,
# each within a time limit, so that a benchmark that crashes, hangs or finds its work undone fails here. The
# figures of a quick run are not meant to be read: the full runs stay by hand.
# Ends with the time of each run, slowest first, and fails if any run failed or ran out of time.
# Usage: bench/quick.sh <build dir with the benchmarks and the tests built> [seconds per benchmark, default 120]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/quick.sh <build dir> [seconds per benchmark]}
limit=${2:-120}
# A home and runtime folder of the runs' own, and windows off screen.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 700 "$scratch"
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/home QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
times=$scratch/times
: >"$times"
failed=()

# run <name> [arguments]: one quick run, its output kept and shown only when it fails.
run() {
  local name=$1
  shift
  local program=$build/bench/$name
  if [[ ! -x $program ]]; then
    echo "FAIL $name: not built ($program)"
    failed+=("$name")
    return
  fi
  local start end status
  start=$(date +%s.%N)
  timeout --kill-after=10 "$limit" "$program" --quick "$@" >"$scratch/$name.log" 2>&1
  status=$?
  end=$(date +%s.%N)
  local seconds
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  echo "$seconds $name" >>"$times"
  if [[ $status -eq 0 ]]; then
    echo "ok   $name ${seconds} s"
    return
  fi
  [[ $status -eq 124 || $status -eq 137 ]] && echo "FAIL $name: not done within $limit s" ||
    echo "FAIL $name: exit status $status after ${seconds} s"
  tail -n 40 "$scratch/$name.log" | sed 's/^/     /'
  failed+=("$name")
}

total_start=$(date +%s.%N)
# The share this one writes, and its state file, are what the program and the load benchmarks read.
run share_scale_bench "" "$scratch/fixture"
for src in bench/*_bench.cpp; do
  name=$(basename "$src" .cpp)
  case $name in
    share_scale_bench) ;;
    share_program_bench) run "$name" "$scratch/fixture/share" ;;
    state_load_bench) run "$name" "$scratch/fixture/state" ;;
    *) run "$name" ;;
  esac
done
total=$(awk -v a="$total_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "== quick runs: $total s in all; the slowest:"
sort -rn "$times" | head -n 5 | sed 's/^/   /'
if ((${#failed[@]})); then
  echo "== failed: ${failed[*]}"
  exit 1
fi
