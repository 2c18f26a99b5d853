#!/usr/bin/env bash
# Writes tests/state/fixtures/scene_frame30.bxsp anew from the current build:
# run it after the BIOS image or the code-generation identity legitimately
# changed, then commit the fixture. Usage: scripts/regen-state-fixture.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ninja -C "$build" test_state disc_machine_scene openbios_image
out=$root/tests/state/fixtures/scene_frame30.bxsp
(cd "$build/tests" && KV_STATE_FIXTURE_OUT="$out" ./test_state --gtest_also_run_disabled_tests \
  --gtest_filter=BootStateFixture.DISABLED_Write)
echo "wrote $out ($(stat -c %s "$out") bytes)"
