#!/usr/bin/env bash
# Installs the dependencies, then configures and builds Kelvantor into build/.
# Usage: build.sh [target...]; without targets everything is built (tests,
# fuzz and ThreadSanitizer programs, benches).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kelvantor-ccache}"
# Paths inside the tree are hashed relative to it, so clones in other folders
# (CI's fresh clone, work trees) reuse each other's cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
[ "$#" -gt 0 ] && targets=(--target "$@")
cmake --build "$root/build" -j "$(nproc)" "${targets[@]}"
