#!/usr/bin/env bash
# Unpacks the tarball that `cmake --workflow --preset package-tarball` made
# into an empty folder and runs the program there, from elsewhere and with
# nothing on the library path: the desk run, byte for byte. Its manual pages
# name no folder outside it, and it holds no Python cache.
#
#   tests/packaging/check-tarball.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}

tarballs=("$build"/zelm-exerciser-*-linux-*.tar.gz)
((${#tarballs[@]} == 1)) && [[ -f ${tarballs[0]} ]] ||
  { echo "check-tarball: expected one tarball in $build: ${tarballs[*]}" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "${tarballs[0]}" -C "$work"
tops=("$work"/*)
((${#tops[@]} == 1)) || { echo "check-tarball: not one top folder: ${tops[*]}" >&2; exit 1; }
top=${tops[0]}

status=0
(cd / && env -i PATH=/usr/bin:/bin "$top/bin/zelm-exerciser" >"$work/stdout" 2>"$work/stderr") || status=$?
python3 tests/packaging/expected_stdout.py tests/whole_run/cases/run-desk-setup.json >"$work/want"
problems=()
((status == 0)) || problems+=("exit status $status")
[[ ! -s $work/stderr ]] || problems+=("standard error: $(cat "$work/stderr")")
cmp -s "$work/want" "$work/stdout" || problems+=("the desk run differs from the expected bytes")
for file in include/zelm.h share/man/man1/zelm-exerciser.1.gz lib/pkgconfig/zelm.pc \
            lib/cmake/zelm/zelm-config.cmake; do
  [[ -f $top/$file ]] || problems+=("$file missing")
done
# The pages travel with the tarball: they name paths within it, not the
# build's install prefix.
# The page's text is held whole before it is tested: a grep -q at the end of
# a pipeline can leave zcat dead of SIGPIPE, and the check would pass.
for page in "$top"/share/man/man*/*.gz; do
  text=$(zcat "$page") || { problems+=("${page#"$top"/} cannot be read"); continue; }
  if [[ $text == */usr/* ]]; then
    problems+=("${page#"$top"/} names a path under /usr/")
  fi
done
caches=$(find "$top" -name __pycache__ -o -name '*.pyc')
[[ -z $caches ]] || problems+=("Python caches: $caches")
if ((${#problems[@]})); then
  printf 'check-tarball: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "check-tarball: $(basename "${tarballs[0]}") unpacks and runs"
