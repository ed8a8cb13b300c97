#!/usr/bin/env bash
# Measures the figures of the README's Performance section on the commit
# checked out and prints them under that commit's name, so that a figure
# quoted names the code it describes:
#
#   scripts/figures.sh            # validations at 10k, 100k and 1M rows, PostgreSQL, the import,
#                                 # a check as a process, the service against in-process
#   scripts/figures.sh --quick    # 100k rows only, fewer samples
#
# Builds the default preset first; a throwaway PostgreSQL server (as the
# tests use) serves the PostgreSQL rows and is stopped at the end. Run it on
# a quiet machine: the figures are medians, not a test.
set -euo pipefail
cd "$(dirname "$0")/.."

sizes=10000,100000,1000000
samples=200
if [ "${1:-}" = "--quick" ]; then
  sizes=100000
  samples=30
fi

commit=$(git rev-parse --short HEAD)
changed=$(git status --porcelain --untracked-files=no | head -n 1)
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" >/dev/null

pg_dir=$(mktemp -d /tmp/axe-figures-XXXXXX)
trap 'scripts/pg_server.sh stop "$pg_dir" >/dev/null 2>&1 || true' EXIT
uri=$(scripts/pg_server.sh start "$pg_dir")

echo "Figures measured on commit $commit${changed:+ WITH UNCOMMITTED CHANGES (not for the README)}," \
     "$(nproc) cores, $(date -u +%Y-%m-%d)"
echo
AXE_BENCH_PG="$uri" build/default/bench/axe_perf --sizes "$sizes" --samples "$samples" --import-rows 20000
echo
echo "The service against the same check in process (SQLite):"
build/default/bench/axe_serve_bench
