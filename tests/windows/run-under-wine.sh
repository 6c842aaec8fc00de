#!/usr/bin/env bash
# Runs a command with wine set up for the Windows build's tests, the same for
# CI and at a desk: a fresh 32-bit prefix in a temporary folder and a wine
# server of its own, ended with the command. Without a command: configure,
# build and test the Windows build (and build the Linux build's zelm-trace,
# which a test compares with).
#
#   tests/windows/run-under-wine.sh
#   tests/windows/run-under-wine.sh ctest --preset mingw -R run.desk
set -euo pipefail
cd "$(dirname "$0")/../.."

if (($# == 0)); then
  # The Linux build's zelm-trace, whose bytes the Windows one must give.
  [[ -e build/default/CMakeCache.txt ]] || cmake --preset default >/dev/null
  cmake --build --preset default --target zelm-trace >/dev/null
  set -- cmake --workflow --preset test-windows
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zelm-wine.XXXXXX")
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tests/windows/wine-setup.sh
source tests/windows/wine-setup.sh
zelm_wine_setup "$work/prefix"

"$@"
