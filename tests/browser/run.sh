#!/usr/bin/env bash
# The browser test of the page: installs the pinned driver with `npm ci`
# into the build folder (never a browser: Debian's Chromium is used) and
# drives the page.   run.sh AXE SOURCE_DIR WORK_DIR
set -euo pipefail
axe=$1 src=$2 work=$3
# Chromium, node and npm, or a skip naming what is missing (a failure when
# the test command asked for the browser test).
[ -n "${AXE_CHROMIUM:-}" ] && [ -x "$AXE_CHROMIUM" ] || AXE_CHROMIUM=$(command -v chromium || command -v chromium-browser || true)
missing=()
[ -n "$AXE_CHROMIUM" ] || missing+=(chromium)
command -v node >/dev/null || missing+=(node)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]} > 0)); then
  echo "browser test: ${missing[*]} not found (scripts/bootstrap.sh installs them)" >&2
  [ -n "${AXE_BROWSER_TEST_REQUIRED:-}" ] && exit 1
  echo "browser test: skipped" >&2
  exit 77
fi
export AXE_CHROMIUM
mkdir -p "$work"
rm -rf "$work/screenshots"
cp "$src/package.json" "$src/package-lock.json" "$src/page_test.mjs" "$work/"
cd "$work"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
exec node page_test.mjs "$axe" "$work/screenshots"
