#!/bin/sh
# A bounded fuzz session: fuzz/run-fuzz.sh SECONDS [FUZZER]
#
# Fuzzes from a scratch copy of the seeds and regressions, so the committed
# corpus does not churn. Exits non-zero if any input broke a run; the input
# is kept in $ZELM_FUZZ_ARTIFACTS (default: build/fuzz-artifacts/), ready to
# go into fuzz/regressions/ once understood.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 SECONDS [FUZZER]" >&2
  exit 2
fi
seconds=$1
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
fuzzer=${2:-$fuzz_dir/../build/fuzz/bin/zelm_fuzz_run}
artifacts=${ZELM_FUZZ_ARTIFACTS:-$fuzz_dir/../build/fuzz-artifacts}

if [ ! -x "$fuzzer" ]; then
  echo "$0: no fuzzer at $fuzzer (configure with -DZELM_FUZZ=ON and build zelm_fuzz_run)" >&2
  exit 2
fi

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT INT TERM
find "$fuzz_dir/corpus" "$fuzz_dir/regressions" -type f ! -name '.*' \
  -exec cp {} "$corpus/" \;
mkdir -p "$artifacts"

# A run that takes seconds is a wait that does not end: report it as a crash.
"$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus"
