#!/usr/bin/env bash
# The one definition of the build users run (scripts/run.sh): g++, optimized with debug information.
# Usage: configure-release.sh <build dir> [more cmake arguments]; CI configures it again with the tests on.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$1
shift
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DQUORVANE_SANITIZE=OFF "$@"
