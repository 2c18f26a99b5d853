#!/usr/bin/env bash
# Installs, builds and runs Kelvantor; arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
exec "$root/build/kelvantor" "$@"
