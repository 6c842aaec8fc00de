#!/usr/bin/env bash
# The Windows build's emulator: runs one Windows program under wine. Started
# by tests/windows/run-under-wine.sh, it uses the wine set up there; started
# by ctest on its own, it sets up a prefix of its own once (in
# $TEST_WINE_PREFIX, by default a folder of the user's in the temporary
# folder), so that wine's first-run messages never reach a test.
set -euo pipefail

if [[ -z ${TEST_WINE_READY:-} ]]; then
  # shellcheck source=tests/windows/wine-setup.sh
  source "$(dirname "$0")/wine-setup.sh"
  prefix=${TEST_WINE_PREFIX:-${TMPDIR:-/tmp}/zelm-wine-prefix-$(id -u)}
  mkdir -p "$prefix"
  # One test makes the prefix while the others wait for it.
  exec 9>"$prefix.lock"
  flock 9
  if ! zelm_wine_setup "$prefix"; then
    echo "wine-run.sh: wine could not be set up in $prefix;" \
         "run the tests through tests/windows/run-under-wine.sh" >&2
    exit 1
  fi
  flock -u 9
  exec 9>&-
fi
exec wine "$@"
