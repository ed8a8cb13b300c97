#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those
# that are missing.
set -euo pipefail

packages=(cmake g++ make pkg-config libsqlite3-dev libgtest-dev libbenchmark-dev nlohmann-json3-dev
          libcli11-dev libpq-dev postgresql libcpp-httplib-dev libxlsxwriter-dev libsodium-dev tzdata sqlite3 unzip chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The browser test drives the page with a Node package: any node and npm
# on the PATH will do, else Debian's.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
((${#missing[@]} == 0)) && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
