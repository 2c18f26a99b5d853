#!/usr/bin/env bash
# Installs, builds and runs the whole test suite. The tests' temporary files
# go to a folder of this run's own (TMPDIR, and TEST_TMPDIR for GoogleTest's
# own temporary folder), removed when the run ends, so two checkouts can test
# at once and nothing is left in /tmp.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
run_tmp="$(mktemp -d "${TMPDIR:-/tmp}/kelvantor-test.XXXXXX")"
# Open to all like /tmp: some tests give up root before they write there.
chmod 1777 "$run_tmp"
trap 'rm -rf "$run_tmp"' EXIT
cd "$root/build"
TMPDIR="$run_tmp" TEST_TMPDIR="$run_tmp" ctest --output-on-failure -j "$(nproc)" --timeout 300
