// Gamepad mapping of the PS1 pads: "input.ini" beside the executable, with a
// default map of the 24 PS1 controls and optional per-device maps keyed by
// SDL joystick GUID text. Main thread only; a reload happens between frames.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct ControllerSource {
  enum Kind : uint32_t { Button = 1, AxisPositive = 2, AxisNegative = 3 };
  uint32_t kind = 0;
  uint32_t index = 0;
  bool operator==(const ControllerSource &) const = default;
};

struct PsxButtonMap {
  uint16_t psx_mask = 0;
  const char *name = "";
  std::vector<ControllerSource> sources;
  uint16_t dpad_mask = 0;
};

using ControllerMap = std::array<PsxButtonMap, 24>;

extern ControllerMap controller_map;
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
extern "C" {
extern int32_t controller_deadzone;
extern int32_t controller_anti_deadzone;
}

struct PlayerInput;

// Rebuilds every map from "input.ini" in the executable's folder (creating
// the file with the defaults when it is missing), then loads the keyboard
// bindings from the same folder. Never fails outward.
void load_input_config(const char *program_path);
std::vector<ControllerSource> parse_source_list(std::string_view text);
void apply_sources_to_map(ControllerMap &map, std::string_view key, std::string_view text);
const ControllerMap &controller_map_for(const PlayerInput &player);
std::string trim_copy(std::string_view text);
// The text written when "input.ini" is missing.
std::string input_config_default_text();
