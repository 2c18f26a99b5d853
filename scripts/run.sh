#!/usr/bin/env bash
# Installs, builds and runs Kelvantor; arguments go to the program unchanged.
# Without arguments it boots the project's demo disc headless on the bundled
# open BIOS for a few seconds and shows the demo program's TTY output.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
if [ "$#" -gt 0 ]; then
  exec "$root/build/kelvantor" "$@"
fi
cd "$root/build"
PSX_EXIT_AFTER_MS="${PSX_EXIT_AFTER_MS:-3000}" exec ./kelvantor --headless \
  --bios bios/openbios.bin --disc demo/demo.cue
