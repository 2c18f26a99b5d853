#!/usr/bin/env bash
# Installs, builds and runs Kelvantor; arguments go to the demo title's
# program (build/title/kelvantor) unchanged. Without arguments it boots the
# demo title headless for a few seconds, its program compiled into modules,
# and shows the game's TTY output and the runtime's compiled-code lines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Only what it runs is built (scripts/run-targets.txt), never the tests.
mapfile -t targets < <(grep -v '^#' "$root/scripts/run-targets.txt" | grep -v '^[[:space:]]*$')
bash "$root/scripts/build.sh" "${targets[@]}"
if [ "$#" -gt 0 ]; then
  exec "$root/build/title/kelvantor" "$@"
fi
cd "$root/build/title"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0
PSX_EXIT_AFTER_MS="${PSX_EXIT_AFTER_MS:-5000}" ./kelvantor --headless >"$out" 2>&1 || status=$?
grep -E '^tty: |^kelvantor runtime: (compiled|the program ran interpreted)|^kelvantor: no game.toml' "$out" || true
exit "$status"
