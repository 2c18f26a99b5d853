#!/usr/bin/env bash
# The runtime libraries and the test programs compile their files in unity
# batches (cmake/KelvantorSubsystem.cmake, tests/CMakeLists.txt), and which
# files share a batch changes as files come and go. This compiles every
# folder's files as one translation unit (syntax only), in file order and in
# reverse, so that a file-local name two files of a folder share shows up now
# and not when the batches next shift.
# Usage: scripts/check-unity.sh [build dir] [folder...]
#   a folder is a runtime folder (core, gpu, ...) or tests/<folder>.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
folders=("$@")
if [ "${#folders[@]}" -eq 0 ]; then
  for d in "$root"/*/; do
    f=$(basename "$d")
    [ -f "$build/CMakeFiles/kv_$f.dir/Unity/unity_0_cxx.cxx" ] && folders+=("$f")
  done
  # tests/tsan builds one program per file, not a folder program.
  for d in "$root"/tests/*/; do
    [ "$(basename "$d")" = tsan ] && continue
    ls "$d"*_test.cpp >/dev/null 2>&1 && folders+=("tests/$(basename "$d")")
  done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for f in "${folders[@]}"; do
  if [[ "$f" == tests/* ]]; then
    batch="test_${f#tests/}.dir/Unity/unity_0_"
    files=("$root/$f"/*_test.cpp)
  else
    batch="/kv_$f.dir/Unity/unity_0_"
    files=()
    for s in "$root/$f"/*.cpp; do
      [ "$s" = "$root/app/main.cpp" ] || files+=("$s")
    done
  fi
  # The compile command of the folder's first batch, minus its output and input.
  cmd=$(python3 - "$build/compile_commands.json" "$batch" <<'PY'
import json, sys
for e in json.load(open(sys.argv[1])):
    if sys.argv[2] in e["file"]:
        print(e["command"].split(" -o ")[0])
        break
PY
)
  if [ -z "$cmd" ]; then
    echo "$f: no unity batch in $build (configured without unity batches?)" >&2
    status=1
    continue
  fi
  name=${f//\//_}
  : >"$work/$name.fwd.cpp"
  for s in "${files[@]}"; do printf '#include "%s"\n' "$s" >>"$work/$name.fwd.cpp"; done
  tac "$work/$name.fwd.cpp" >"$work/$name.rev.cpp"
  for order in fwd rev; do
    if (cd "$build" && eval "$cmd -fsyntax-only $work/$name.$order.cpp") >"$work/$name.$order.log" 2>&1; then
      echo "$f ($order): ok"
    else
      echo "$f ($order): $(grep -c ' error: ' "$work/$name.$order.log") errors"
      grep ' error: ' "$work/$name.$order.log" | head -n 20
      status=1
    fi
  done
done
exit $status
