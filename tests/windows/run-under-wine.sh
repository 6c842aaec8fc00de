#!/usr/bin/env bash
# Runs a command with wine set up for the Windows build's tests, the same for
# CI and at a desk: a fresh 32-bit prefix in a temporary folder and a wine
# server of its own, ended with the command. Without a command: configure,
# build and test the Windows build of each calling convention.
#
#   tests/windows/run-under-wine.sh
#   tests/windows/run-under-wine.sh ctest --preset mingw -R run.desk
set -euo pipefail
cd "$(dirname "$0")/../.."

if (($# == 0)); then
  set -- sh -c 'cmake --workflow --preset test-windows &&
                cmake --workflow --preset test-windows-stdcall'
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zelm-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win32
export WINEDEBUG=-all,err+module
# Nothing to install for .NET or HTML, no menu entries, and no debugger: it
# would write its crash report into the program's standard output.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"

cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server keeps open the standard error of whatever starts it, so it is
# started first, on its own, and outlives the runs (-p) without holding any
# test's pipe.
mkdir "$WINEPREFIX"
wineserver -p 600 </dev/null >/dev/null 2>&1
# Making the prefix talks on standard error even with WINEDEBUG=-all.
if ! wineboot -i </dev/null >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  exit 1
fi

"$@"
