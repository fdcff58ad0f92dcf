#!/usr/bin/env bash
# Runs the growth section of every benchmark that has one: each grows something a user or a stranger can pile
# up from N to 10N in one run and prints "growth <thing>: N=... | 10N=... | ratio r" beside its baseline.
# Ends with the things whose cost per item grew by more than half.
# Usage: bench/growth.sh [build dir with the benchmarks built, default build/bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for src in bench/*_bench.cpp; do
  grep -q -- '"--growth"' "$src" || continue
  name=$(basename "$src" .cpp)
  echo "== $name"
  "$build/bench/$name" --growth | tee -a "$out"
done
echo "== above the goal (ratio > 1.5)"
awk '/^growth / && match($0, /ratio [0-9.]+/) { if (substr($0, RSTART + 6, RLENGTH - 6) + 0 > 1.5) print }' "$out"
