#!/bin/sh
# A bounded fuzz session: fuzz/run-fuzz.sh SECONDS [FUZZER]
#
# Fuzzes from a scratch copy of the fuzzer's seeds and regressions, so the
# committed corpus does not churn: fuzz/corpus and fuzz/regressions for the
# run sequence's (zelm_fuzz_run, the default), fuzz/trace_corpus and
# fuzz/trace_regressions for the trace reader's (zelm_fuzz_trace). Exits
# non-zero if any input broke a run; the input is kept in
# $ZELM_FUZZ_ARTIFACTS (default: build/fuzz-artifacts/), ready to go into
# the regressions once understood.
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
  echo "$0: no fuzzer at $fuzzer (configure with -DZELM_FUZZ=ON and build it)" >&2
  exit 2
fi

seeds="$fuzz_dir/corpus $fuzz_dir/regressions"
quiet=
case $(basename "$fuzzer") in
  zelm_fuzz_trace)
    seeds="$fuzz_dir/trace_corpus $fuzz_dir/trace_regressions"
    # The commands' notes on standard error, one or more for each input,
    # are closed off; a crash's report still reaches it.
    quiet=-close_fd_mask=2
    ;;
esac

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT INT TERM
for dir in $seeds; do
  [ -d "$dir" ] && find "$dir" -type f ! -name '.*' -exec cp {} "$corpus/" \;
done
mkdir -p "$artifacts"

# A run that takes seconds is a wait that does not end: report it as a crash.
# shellcheck disable=SC2086 # $quiet is one flag or none
"$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 $quiet \
  -artifact_prefix="$artifacts/" "$corpus"
