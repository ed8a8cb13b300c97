#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds a tiny host
# program against the installed tree twice (CMake package, pkg-config) and
# runs one validation through each.
# Usage: run.sh BUILD_DIR SOURCE_DIR CXX_FLAGS
set -euo pipefail
build=$1 src=$2 flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/axe"

cmake -S "$src/tests/install" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/cmake-build/host_program"

libdir=$(find "$work/prefix" -name axe.pc -printf '%h\n' | head -n 1)
export PKG_CONFIG_PATH="$libdir"
# shellcheck disable=SC2046,SC2086
c++ $flags "$src/tests/install/host_program.cpp" $(pkg-config --cflags --libs axe) -o "$work/pc_host"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir axe)" "$work/pc_host"
