#!/usr/bin/env bash
# Builds the axe tool and runs its demo on an embedded SQLite database.
# Extra arguments go to `axe demo` (for example --db PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default --target axe_tool -j "$(nproc)" >/dev/null
exec build/default/tools/axe/axe demo "$@"
