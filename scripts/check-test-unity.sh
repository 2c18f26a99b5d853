#!/usr/bin/env bash
# Test programs compile their files in unity batches (tests/CMakeLists.txt),
# and which files share a batch changes as files come and go. This compiles
# every test folder's files as one translation unit (syntax only), so that a
# file-local name two files of a folder share shows up now and not when the
# batches next shift. Usage: scripts/check-test-unity.sh [build dir] [folder...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
folders=("$@")
if [ "${#folders[@]}" -eq 0 ]; then
  # tests/tsan builds one program per file, not a folder program.
  for d in "$root"/tests/*/; do
    [ "$(basename "$d")" = tsan ] && continue
    ls "$d"*_test.cpp >/dev/null 2>&1 && folders+=("$(basename "$d")")
  done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for f in "${folders[@]}"; do
  # The compile command of the folder's first batch, minus its output and input.
  cmd=$(python3 - "$build/compile_commands.json" "test_$f.dir/Unity/unity_0_" <<'PY'
import json, sys
for e in json.load(open(sys.argv[1])):
    if sys.argv[2] in e["file"]:
        args = e["command"].split(" -o ")[0]
        print(args)
        break
PY
)
  if [ -z "$cmd" ]; then
    echo "$f: no unity batch in $build (configured with KELVANTOR_TEST_UNITY=OFF?)" >&2
    status=1
    continue
  fi
  : >"$work/$f.cpp"
  for t in "$root"/tests/"$f"/*_test.cpp; do
    printf '#include "%s"\n' "$t" >>"$work/$f.cpp"
  done
  if (cd "$build" && eval "$cmd -fsyntax-only $work/$f.cpp") >"$work/$f.log" 2>&1; then
    echo "$f: ok"
  else
    echo "$f: $(grep -c ' error: ' "$work/$f.log") errors"
    grep ' error: ' "$work/$f.log" | head -n 20
    status=1
  fi
done
exit $status
