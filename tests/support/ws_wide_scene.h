// The widescreen scene disc's program (guest/ws_wide_scene): its entry and
// cull sites from the program's own files, and the title file that runs it
// with a given aspect and widescreen lines. Shared by the whole-machine
// widescreen tests of the software and OpenGL renderers.
#pragma once

#include <cstdint>
#include <string>

namespace kelvantor::test {

struct WsSceneSymbols {
  uint32_t entry = 0, bltz = 0, slti = 0, hud = 0;
};

// The program's entry PC (from its PS-X EXE header), the two cull sites and
// the HUD packets; 0 where the build does not have them.
WsSceneSymbols ws_scene_symbols();

// The title file for the scene: its entry, the aspect, the widescreen
// lines given, and always the HUD anchor (the HUD packets: untagged world
// polygons are then never taken for HUD), scene classification by GTE use
// and the two cull sites.
std::string ws_scene_toml(const WsSceneSymbols& s, const std::string& aspect, const std::string& widescreen_lines);

}  // namespace kelvantor::test

namespace kelvantor::test {

class MachineHarness;

// The scene run of the whole-machine native-wide tests: writes the 16:9
// native-wide title file into `dir` and applies it as start-up does, runs
// with `vblank` as the VBlank callback until the program is set up, marks
// the game started and draws six frames; the callback is cleared after.
// `settle_cycles` more are run before that (the last frame's drawing).
// Failures are the calling test's.
void ws_scene_run_wide(MachineHarness& m, const WsSceneSymbols& s, const std::string& dir, void (*vblank)(),
                       uint64_t settle_cycles);

}  // namespace kelvantor::test
