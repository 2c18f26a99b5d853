#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs every test there. CI does not run this whole
# suite (it takes several times as long as the normal one). What CI runs
# under the sanitizers, in the normal suite (scripts/test.sh), is:
# - the fuzz targets of tests/fuzz (label "fuzz": ctest -L fuzz), each built
#   with AddressSanitizer and UndefinedBehaviorSanitizer from its reader's own
#   sources and run on its seeds and a fixed set of mutations. Every reader of
#   outside input has one: game.toml, settings.toml and game_options.toml,
#   translation tables, mod manifests, mod state.toml and mod packages,
#   input.ini and keybinds.ini (runtime and launcher), the hotkeys'
#   config.ini, save states (boot state and every snapshot section), replays
#   and input routes, cue sheets, CHD and ISO images, executables, memory
#   cards, texture packs, launcher images and ROM patches, and the debug
#   server's requests;
# - the ThreadSanitizer programs of tests/tsan.
# SANITIZE_JOBS sets the build and test parallelism (all cores by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kelvantor-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANTOR_TSAN=OFF -DKELVANTOR_TEST_TIMEOUT=900 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
jobs="${SANITIZE_JOBS:-$(nproc)}"
cmake --build "$root/build-asan" -j "$jobs"
cd "$root/build-asan"
# Compiled guest modules are loaded into sanitized processes; leaks of the
# dynamic loader and of SDL's drivers are not ours. The mod tests preload
# their plugins (LD_PRELOAD) into the sanitized program, ahead of the
# sanitizer's runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:allocator_may_return_null=1:verify_asan_link_order=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --output-on-failure -j "$jobs" --timeout 900 -E '^tsan_'
