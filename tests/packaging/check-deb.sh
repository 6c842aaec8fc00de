#!/usr/bin/env bash
# Builds the Debian package (warnings shown, not fatal), checks it with
# lintian, installs it on this machine, runs the installed program from PATH
# (the desk run, byte for byte) and finds its manual page, which names the
# installed paths, then purges the package and checks that nothing of it is
# left. It changes the machine, so it needs root and is run by CI, not by the
# ordinary tests. It refuses to start if the package or any of its files is
# already there.
#
#   tests/packaging/check-deb.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

package=zelm-exerciser
fail() { echo "check-deb: $*" >&2; exit 1; }
# No check here passes on a pipeline's status: under pipefail a grep -q that
# stops at its first match can leave the writer dead of SIGPIPE, and the
# pipeline's 141 then reads as "not found". Each check tests text it holds.

# dpkg's state of the package, the last word of its status ("installed",
# "config-files", ...); empty when dpkg knows no such package.
package_state() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || status=
  echo "${status##* }"
}

((EUID == 0)) || { echo "check-deb: needs root: it installs and removes $package" >&2; exit 2; }
state=$(package_state)
if [[ -n $state && $state != not-installed ]]; then
  echo "check-deb: $package is on this machine already ($state); not touching it" >&2
  exit 2
fi

cmake --workflow --preset package-deb --fresh
# A packager's build shows warnings but does not fail on them.
grep -q -- '-Wall' build/deb/compile_commands.json || fail "the package's build has no warnings on"
if grep -q -- '-Werror' build/deb/compile_commands.json; then
  fail "the package's build fails on warnings"
fi
debs=(build/deb/"${package}"_*_"$(dpkg --print-architecture)".deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "expected one package in build/deb: ${debs[*]}"
deb=${debs[0]}

echo "== lintian $deb"
# A warning fails too; what the package lets pass is overridden, each with
# its reason, in packaging/debian/lintian-overrides.
lintian --fail-on error,warning "$deb"

work=$(mktemp -d)
installed=0
cleanup() {
  if ((installed)); then dpkg --purge "$package" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# What the package will put in place, and which of its folders are new.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/paths"
while read -r path; do
  if [[ -d $path ]]; then
    continue
  elif [[ -e $path || -L $path ]]; then
    fail "$path exists before the install"
  fi
  echo "$path" >>"$work/new"
done <"$work/paths"

echo "== dpkg -i"
installed=1
dpkg -i "$deb"

echo "== zelm-exerciser from PATH"
clean_env=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root)
[[ $(cd / && "${clean_env[@]}" sh -c 'command -v zelm-exerciser') == /usr/bin/zelm-exerciser ]] ||
  fail "zelm-exerciser is not /usr/bin/zelm-exerciser on PATH"
status=0
(cd / && "${clean_env[@]}" zelm-exerciser >"$work/stdout" 2>"$work/stderr") || status=$?
python3 tests/packaging/expected_stdout.py tests/whole_run/cases/run-desk-setup.json >"$work/want"
((status == 0)) || fail "zelm-exerciser exited with $status"
[[ ! -s $work/stderr ]] || fail "zelm-exerciser wrote to standard error: $(cat "$work/stderr")"
cmp "$work/want" "$work/stdout" || fail "the installed program's desk run differs from the expected bytes"

echo "== man -w zelm-exerciser"
page=$("${clean_env[@]}" man -w zelm-exerciser)
[[ $page == /usr/share/man/man1/zelm-exerciser.1.gz ]] || fail "man -w gave '$page'"
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
text=$(zcat "$page") || fail "cannot read $page"
[[ $text == *"$libdir/libzelm.so"* ]] || fail "the manual page does not name $libdir/libzelm.so"

echo "== zelm-trace from PATH, on a run's trace"
(cd / && "${clean_env[@]}" ZELM_SIM_TRACE="$work/run.trace" zelm-exerciser >/dev/null) ||
  fail "the traced run failed"
"${clean_env[@]}" zelm-trace report "$work/run.trace" >"$work/report" ||
  fail "zelm-trace report exited with $?"
first=$(head -n 1 "$work/report")
[[ $first == 'Passed: '* ]] || fail "the report does not say the run passed: '$first'"
page=$("${clean_env[@]}" man -w zelm-trace)
[[ $page == /usr/share/man/man1/zelm-trace.1.gz ]] || fail "man -w zelm-trace gave '$page'"

echo "== dpkg --purge"
dpkg --purge "$package"
installed=0
state=$(package_state)
[[ -z $state || $state == not-installed ]] || fail "$package is still on the machine ($state)"
left=()
while read -r path; do
  if [[ -e $path || -L $path ]]; then left+=("$path"); fi
done <"$work/new"
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
cache=$(ldconfig -p) || fail "ldconfig -p failed"
[[ $cache != *libzelm* ]] || fail "the loader's cache still lists libzelm"
echo "check-deb: built, lint-free of errors and warnings, installed, ran, removed without a trace"
