#!/usr/bin/env bash
# Installs what is missing, builds everything once with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, so the fuzz targets build too) and runs every test in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON \
  -DCMAKE_CXX_COMPILER=clang++-14 -DQUORVANE_BENCH=OFF
cmake --build build/test
jobs=$(( $(nproc) * 2 ))
ctest --test-dir build/test --output-on-failure -j "$jobs"
