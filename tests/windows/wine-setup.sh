# Sourced by run-under-wine.sh and wine-run.sh: sets up wine in the prefix
# folder $1 for the Windows build's tests, quietly, and marks the environment
# as set up (TEST_WINE_READY) for the programs started from it: not a ZELM_
# name, which a test clears from the runs it makes, and would then start a
# prefix and a server of their own that outlive the tests.
#
# The wine server keeps open the standard error of whatever starts it, so it
# is started on its own, detached, and outlives the runs (-p) without holding
# any test's pipe. Making the prefix talks on standard error even with
# WINEDEBUG=-all: that goes to a log, shown only if it fails.
zelm_wine_setup() {
  export WINEPREFIX=$1 WINEARCH=win32
  # Wine spells a Windows name on disk in the locale's character set: the
  # tests' names outside ASCII need UTF-8, whatever locale started them.
  export LC_ALL=C.UTF-8
  export WINEDEBUG=-all,err+module
  # Nothing to install for .NET or HTML, no menu entries, and no debugger: it
  # would write its crash report into the program's standard output.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
  mkdir -p "$WINEPREFIX"
  # The server fails when one already runs for the prefix.
  local started=0
  wineserver -p 600 </dev/null >/dev/null 2>&1 && started=1
  # A new server's first client starts the prefix's services, and they keep
  # that client's pipes open for as long as the server lives: so wineboot,
  # here and detached, is its first client, never a test's program.
  local boot=()
  if [[ ! -e $WINEPREFIX/.zelm-ready ]]; then
    boot=(wineboot -i)
  elif ((started)); then
    boot=(wineboot)
  fi
  if ((${#boot[@]})); then
    if ! "${boot[@]}" </dev/null >"$WINEPREFIX/wineboot.log" 2>&1; then
      cat "$WINEPREFIX/wineboot.log" >&2
      return 1
    fi
    : >"$WINEPREFIX/.zelm-ready"
  fi
  export TEST_WINE_READY=1
}
