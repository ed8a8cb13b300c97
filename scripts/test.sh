#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite,
# then again under the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
export CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" CTEST_PARALLEL_LEVEL="$(nproc)"

cmake --workflow --preset ci
cmake --workflow --preset asan
