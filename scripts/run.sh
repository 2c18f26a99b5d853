#!/usr/bin/env bash
# Installs, builds and runs Kelvantor; arguments go to the program unchanged.
# Without arguments it boots the project's demo disc headless on the bundled
# open BIOS for a few seconds and shows the demo program's TTY output.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Only what it runs is built (scripts/run-targets.txt), never the tests.
mapfile -t targets < <(grep -v '^#' "$root/scripts/run-targets.txt" | grep -v '^[[:space:]]*$')
bash "$root/scripts/build.sh" "${targets[@]}"
if [ "$#" -gt 0 ]; then
  exec "$root/build/kelvantor" "$@"
fi
cd "$root/build"
PSX_EXIT_AFTER_MS="${PSX_EXIT_AFTER_MS:-3000}" exec ./kelvantor --headless \
  --bios bios/openbios.bin --disc demo/demo.cue
