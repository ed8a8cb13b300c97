#!/usr/bin/env bash
# The browser test of the page: installs the pinned driver with `npm ci`
# into the build folder (never a browser: Debian's Chromium is used) and
# drives the page.   run.sh AXE SOURCE_DIR WORK_DIR
set -euo pipefail
axe=$1 src=$2 work=$3
mkdir -p "$work"
rm -rf "$work/screenshots"
cp "$src/package.json" "$src/package-lock.json" "$src/page_test.mjs" "$work/"
cd "$work"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
exec node page_test.mjs "$axe" "$work/screenshots"
