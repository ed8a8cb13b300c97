#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite,
# then again under the address and undefined-behaviour sanitizers. A
# throwaway PostgreSQL server (scripts/pg_server.sh) serves the tests that
# run on PostgreSQL; it is stopped at the end, also when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
export CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" CTEST_PARALLEL_LEVEL="$(nproc)"

pg_dir=$(mktemp -d /tmp/axe-pg-XXXXXX)
trap 'scripts/pg_server.sh stop "$pg_dir"' EXIT
if ! AXE_TEST_PG=$(scripts/pg_server.sh start "$pg_dir"); then
  echo "test.sh: the PostgreSQL test server could not start (see above); the tests need it" >&2
  exit 1
fi
# The PostgreSQL cases fail rather than skip without a server.
export AXE_TEST_PG AXE_TEST_PG_REQUIRED=1
# So does the browser test without Chromium.
export AXE_BROWSER_TEST_REQUIRED=1

cmake --workflow --preset ci
cmake --workflow --preset asan
