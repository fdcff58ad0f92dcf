#!/usr/bin/env bash
# What CI runs. Installs what is missing, then
#   1. builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (clang, so the fuzz targets
#      build too), checks that the libraries link one way only, and runs every test in parallel;
#   2. builds the configuration users run (scripts/run.sh: g++, optimized) with the tests on, and runs every
#      test on it too, so nothing passes only because of the sanitizers' allocator or the debug build;
#   3. runs every benchmark of that build once in its quick run (bench/quick.sh), so one that crashes or
#      hangs fails CI.
# QUORVANE_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_jobs=${QUORVANE_JOBS:-$(nproc)}
test_jobs=$(( $(nproc) * 2 ))
# Many tests wait on real sockets and child processes with limits of a minute or more; on a machine already
# busy with other builds, starting one more test only slows every one running until some time out. ctest
# starts no further test while the load average is past this, so a loaded machine runs fewer at once and an
# idle one as many as before. It is well above what the tests alone reach, so only others' work holds them.
test_load=$(( $(nproc) * 3 ))

echo "== sanitized clang build (build/test)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON \
  -DCMAKE_CXX_COMPILER=clang++-14 -DQUORVANE_BENCH=OFF >/dev/null
python3 scripts/check-layering.py build/test
cmake --build build/test -j "$build_jobs"
ctest --test-dir build/test --output-on-failure -j "$test_jobs" --test-load "$test_load"

echo "== the users' build with tests (build/release-tests)"
# The benchmarks are built here, so one that no longer compiles fails CI.
bash scripts/configure-release.sh build/release-tests -DQUORVANE_TESTS=ON -DQUORVANE_BENCH=ON >/dev/null
cmake --build build/release-tests -j "$build_jobs"
ctest --test-dir build/release-tests --output-on-failure -j "$test_jobs" --test-load "$test_load"

echo "== the benchmarks' quick runs (build/release-tests)"
# One at a time after the tests, so their time limits do not count the tests' load; the full runs stay by hand.
bash bench/quick.sh build/release-tests
