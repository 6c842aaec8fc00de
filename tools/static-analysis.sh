#!/usr/bin/env bash
# clang-tidy and cppcheck over the project's own code, as the build compiles
# it: every translation unit of the compile database that lies in one of the
# folders below, and the headers of those folders that they include.
# Exits non-zero on any finding of either tool.
#
#   tools/static-analysis.sh BUILD_DIR [BUILD_DIR...]
#
# Each BUILD_DIR is a configured build with CMAKE_EXPORT_COMPILE_COMMANDS on
# (every preset sets it): any host build's database serves, each checking the
# sources that build compiles; a cross build's is refused. Given several, one
# pass checks the union of their sources: clang-tidy each file once, with the
# flags of the first database that compiles it, and cppcheck every distinct
# configuration of each. clang-tidy reads .clang-tidy at the root; cppcheck
# reads tools/cppcheck-suppressions.txt.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 BUILD_DIR [BUILD_DIR...]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)

# The folders checked: every part of the system, a top-level folder with a
# CMakeLists.txt of its own, so that a new part is checked as soon as it is
# built. Build trees hold none.
source_dirs=()
for dir in "$root"/*/; do
  [[ -f $dir/CMakeLists.txt ]] && source_dirs+=("$(basename "$dir")")
done
databases=()
for given in "$@"; do
  if [[ ! -d $given ]]; then
    echo "$0: no build folder $given (configure one first, e.g. cmake --preset default)" >&2
    exit 2
  fi
  build=$(cd "$given" && pwd)
  if [[ ! -f $build/compile_commands.json ]]; then
    echo "$0: no compile database in $build (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
    exit 2
  fi
  # The tools parse with the host's headers and compiler: a cross build's
  # database (the Windows ones) describes code they cannot follow.
  if grep -qs 'set(CMAKE_CROSSCOMPILING "TRUE")' "$build"/CMakeFiles/*/CMakeSystem.cmake; then
    echo "$0: $build is a cross build; static analysis takes a host build's database" \
         "(any preset but the mingw ones: build/default, build/asan, build/memcheck, build/fuzz)" >&2
    exit 2
  fi
  databases+=("$build/compile_commands.json")
done

work=$(mktemp -d)
mkdir "$work/cppcheck"
trap 'rm -rf "$work"' EXIT

# The databases' entries for those folders: for clang-tidy each file once, as
# the first database compiles it; for cppcheck each distinct configuration;
# and the cppcheck suppressions that apply to them.
python3 - "$root" "$work" "${#databases[@]}" "${databases[@]}" "${source_dirs[@]}" <<'EOF'
import json, os, sys
root, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
databases, dirs = sys.argv[4:4 + count], sys.argv[4 + count:]
prefixes = tuple(os.path.join(root, d) + os.sep for d in dirs)
entries, first, seen = [], {}, set()
for database in databases:
    for entry in json.load(open(database, encoding="utf-8")):
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if not path.startswith(prefixes):
            continue
        entry = dict(entry, file=path)
        configuration = (path, json.dumps(entry.get("arguments") or entry.get("command")))
        if configuration not in seen:
            seen.add(configuration)
            entries.append(entry)
        first.setdefault(path, entry)
if not entries:
    sys.exit(f"no translation unit of {', '.join(dirs)} in {' '.join(databases)}")
os.mkdir(os.path.join(work, "tidy"))
with open(os.path.join(work, "tidy", "compile_commands.json"), "w", encoding="utf-8") as out:
    json.dump(list(first.values()), out, indent=1)
with open(os.path.join(work, "compile_commands.json"), "w", encoding="utf-8") as out:
    json.dump(entries, out, indent=1)
with open(os.path.join(work, "files"), "w", encoding="utf-8") as out:
    out.write("".join(f + "\n" for f in first))
# Each folder, and each folder above it, that holds a checked source.
present = set()
for e in entries:
    parts = os.path.relpath(e["file"], root).split(os.sep)[:-1]
    present.update("/".join(parts[:n]) for n in range(1, len(parts) + 1))
kept, only_with = [], None
with open(os.path.join(root, "tools", "cppcheck-suppressions.txt"), encoding="utf-8") as src:
    for line in src:
        line = line.strip()
        if line.startswith("#only-with:"):
            only_with = line.split(":", 1)[1].split()
        elif line and not line.startswith("#"):
            if only_with is None or present.intersection(only_with):
                kept.append(line)
            only_with = None
with open(os.path.join(work, "suppressions"), "w", encoding="utf-8") as out:
    out.write("".join(line + "\n" for line in kept))
EOF

jobs=$(nproc 2>/dev/null || echo 4)
status=0

echo "== clang-tidy: $(wc -l <"$work/files") files"
# -p points at a database of one entry a file, so that a file compiled twice
# (the short-wait run sequence, or by two builds) is checked once.
# Its count of the warnings it did not show (system headers) is left out.
# The verdict is the tools' status and what they said, each held first, not
# a pipeline's status: anything said but that count is a finding.
tidy_status=0
xargs -P "$jobs" -n 1 clang-tidy --quiet -p "$work/tidy" \
  --config-file="$root/.clang-tidy" <"$work/files" >"$work/tidy.log" 2>&1 || tidy_status=$?
grep -v '^[0-9]* warnings\? generated\.$' "$work/tidy.log" >"$work/tidy.findings" || true
cat "$work/tidy.findings"
if ((tidy_status)) || [[ -s $work/tidy.findings ]]; then
  status=1
fi

echo "== cppcheck"
# Every configuration of each file, so that a file built twice, with other
# flags, is checked as each build compiles it. System headers are not given to cppcheck; its library files
# describe the standard library and the test framework instead, and the
# pointer width that zelm.h asks of <stdint.h> is the 64-bit host's.
if ! cppcheck --quiet --project="$work/compile_commands.json" \
    -j "$jobs" --error-exitcode=1 --inline-suppr \
    --enable=warning,style,performance,portability,information \
    --library=googletest -DUINTPTR_MAX=0xFFFFFFFFFFFFFFFFu \
    --suppressions-list="$work/suppressions" \
    --cppcheck-build-dir="$work/cppcheck" \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]'; then
  status=1
fi

if ((status)); then
  echo "static analysis: findings above" >&2
else
  echo "static analysis: clean"
fi
exit "$status"
