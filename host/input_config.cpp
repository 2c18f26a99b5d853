#include "host/input_config.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/discovery.h"
#include "core/outside_file.h"
#include "core/text.h"
#include "host/frame_diag.h"
#include "host/host_util.h"
#include "host/keybinds.h"
#include "host/player_devices.h"

ControllerMap controller_map;
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
extern "C" {
int32_t controller_deadzone = 3277;
int32_t controller_anti_deadzone = 0;
}

namespace {

// A mapping file is a few kilobytes; anything far larger is not one.
constexpr uint64_t kInputIniMaxBytes = 1u << 20;

struct Control {
  const char *key;
  uint16_t psx_mask;
  uint16_t dpad_mask;
  const char *defaults;
};

constexpr Control kControls[24] = {
    {"up", 0x0010, 0, "dpup"},          {"down", 0x0040, 0, "dpdown"},     {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},    {"cross", 0x4000, 0, "a"},         {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},         {"triangle", 0x1000, 0, "y"},      {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"}, {"l2", 0x0100, 0, "lefttrigger"},  {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},     {"r3", 0x0004, 0, "rightstick"},   {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},      {"ls_up", 0, 0x0010, "lefty-"},    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},   {"ls_right", 0, 0x0020, "leftx+"}, {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},       {"rs_left", 0, 0, "rightx-"},      {"rs_right", 0, 0, "rightx+"},
};

struct Token {
  const char *names[3];
  uint32_t kind;  // 0: axis by direction (trigger or stick without sign)
  uint32_t index;
};

// Buttons and fixed-direction stick names; the trigger and stick axes with a
// sign are handled apart.
constexpr Token kTokens[] = {
    {{"a"}, ControllerSource::Button, 0},
    {{"b"}, ControllerSource::Button, 1},
    {{"x"}, ControllerSource::Button, 2},
    {{"y"}, ControllerSource::Button, 3},
    {{"back", "view", "select"}, ControllerSource::Button, 4},
    {{"guide"}, ControllerSource::Button, 5},
    {{"start", "menu"}, ControllerSource::Button, 6},
    {{"leftstick"}, ControllerSource::Button, 7},
    {{"rightstick"}, ControllerSource::Button, 8},
    {{"leftshoulder", "lb", "l1"}, ControllerSource::Button, 9},
    {{"rightshoulder", "rb", "r1"}, ControllerSource::Button, 10},
    {{"dpup", "dpadup"}, ControllerSource::Button, 11},
    {{"dpdown", "dpaddown"}, ControllerSource::Button, 12},
    {{"dpleft", "dpadleft"}, ControllerSource::Button, 13},
    {{"dpright", "dpadright"}, ControllerSource::Button, 14},
    {{"lsright"}, ControllerSource::AxisPositive, 0},
    {{"lsleft"}, ControllerSource::AxisNegative, 0},
    {{"lsdown"}, ControllerSource::AxisPositive, 1},
    {{"lsup"}, ControllerSource::AxisNegative, 1},
    {{"rsright"}, ControllerSource::AxisPositive, 2},
    {{"rsleft"}, ControllerSource::AxisNegative, 2},
    {{"rsdown"}, ControllerSource::AxisPositive, 3},
    {{"rsup"}, ControllerSource::AxisNegative, 3},
};

bool parse_token(std::string token, ControllerSource &out) {
  if (token.empty() || token == "none" || token == "disabled") return false;
  int direction = 0;
  if (token.size() >= 2 && (token.back() == '+' || token.back() == '-')) {
    const unsigned char before = static_cast<unsigned char>(token[token.size() - 2]);
    if (std::isalnum(before) || before == '_') {
      direction = token.back() == '+' ? 1 : -1;
      token.pop_back();
    }
  }
  const auto axis = [&](uint32_t index) {
    out = {direction < 0 ? ControllerSource::AxisNegative : ControllerSource::AxisPositive, index};
    return true;
  };
  for (const Token &t : kTokens)
    for (const char *name : t.names)
      if (name && token == name) {
        out = {t.kind, t.index};
        return true;
      }
  if (token == "lefttrigger" || token == "lt" || token == "l2") return axis(4);
  if (token == "righttrigger" || token == "rt" || token == "r2") return axis(5);
  static constexpr const char *kSticks[] = {"leftx", "lefty", "rightx", "righty"};
  for (uint32_t i = 0; i < 4; ++i)
    if (token == kSticks[i]) return direction != 0 && axis(i);
  const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(token.c_str());
  if (button != SDL_GAMEPAD_BUTTON_INVALID) {
    out = {ControllerSource::Button, static_cast<uint32_t>(button)};
    return true;
  }
  const SDL_GamepadAxis sdl_axis = SDL_GetGamepadAxisFromString(token.c_str());
  if (sdl_axis != SDL_GAMEPAD_AXIS_INVALID) return axis(static_cast<uint32_t>(sdl_axis));
  return false;
}

void reset_default_map() {
  for (size_t i = 0; i < controller_map.size(); ++i) {
    controller_map[i] = {kControls[i].psx_mask, kControls[i].key, {}, kControls[i].dpad_mask};
    apply_sources_to_map(controller_map, kControls[i].key, kControls[i].defaults);
  }
}

int parse_deadzone(const std::string &value) {
  size_t at = 0;
  while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
  bool negative = false;
  if (at < value.size() && (value[at] == '+' || value[at] == '-')) negative = value[at++] == '-';
  long long n = 0;
  for (; at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])); ++at)
    n = std::min<long long>(n * 10 + (value[at] - '0'), 1000000);
  if (negative) n = -n;
  return n < 1 ? 0 : n > 32767 ? 32767 : static_cast<int>(n);
}

}  // namespace

std::string trim_copy(std::string_view text) { return std::string(text_trim(text)); }

std::vector<ControllerSource> parse_source_list(std::string_view text) {
  std::vector<ControllerSource> sources;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const size_t end = comma == std::string_view::npos ? text.size() : comma;
    ControllerSource source;
    if (parse_token(lower_case(trim_copy(text.substr(start, end - start))), source)) sources.push_back(source);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return sources;
}

void apply_sources_to_map(ControllerMap &map, std::string_view key, std::string_view text) {
  for (PsxButtonMap &entry : map)
    if (key == entry.name) {
      entry.sources = parse_source_list(text);
      return;
    }
}

const ControllerMap &controller_map_for(const PlayerInput &player) {
  if (player.guid[0] == '\0') return controller_map;
  const auto found = controller_maps_by_guid.find(player.guid);
  return found == controller_maps_by_guid.end() ? controller_map : found->second;
}

std::string input_config_default_text() {
  std::string text =
      "; Kelvantor input mapping. PSX buttons are active when any listed source is pressed.\n"
      "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
      "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
      "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
      "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
      "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
      "\n"
      "[controller]\n"
      "enabled = true\n"
      "device = 0\n"
      "deadzone = 3277\n"
      "\n"
      "[mapping]\n";
  for (const Control &c : kControls) text += std::string(c.key) + " = " + c.defaults + "\n";
  return text;
}

void load_input_config(const char *program_path) {
  reset_default_map();
  controller_maps_by_guid.clear();
  bool enabled = true;
  const std::filesystem::path path = exe_dir_from_argv(program_path) / "input.ini";
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    // Only a missing file is written; one whose status cannot be read is
    // left alone (the defaults apply either way).
    psx::atomic_write_file(path, input_config_default_text());
    psx_keybinds_init(program_path);
    return;
  }
  // Read whole through the outside-file check: a FIFO, a device or a folder
  // in the file's place is refused without blocking and the defaults stay.
  std::string text, why;
  if (!KelvantorV4::read_outside_file(path.string(), kInputIniMaxBytes, text, &why)) {
    std::fprintf(stderr, "kelvantor: cannot read input.ini '%s': %s; using the default mapping\n",
                 path.string().c_str(), why.c_str());
    psx_keybinds_init(program_path);
    return;
  }
  std::istringstream in(text);
  std::string section;
  ControllerMap *device_map = nullptr;
  std::string raw;
  while (std::getline(in, raw)) {
    const size_t comment = raw.find_first_of(";#");
    const std::string line = trim_copy(std::string_view(raw).substr(0, comment));
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = lower_case(trim_copy(std::string_view(line).substr(1, line.size() - 2)));
      device_map = nullptr;
      constexpr std::string_view kPrefix = "mapping.";
      if (section.size() > kPrefix.size() && section.compare(0, kPrefix.size(), kPrefix) == 0) {
        const std::string guid = section.substr(kPrefix.size());
        device_map = &controller_maps_by_guid.try_emplace(guid, controller_map).first->second;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = lower_case(trim_copy(std::string_view(line).substr(0, eq)));
    const std::string value = trim_copy(std::string_view(line).substr(eq + 1));
    if (section == "controller") {
      const std::string word = lower_case(value);
      if (key == "enabled") {
        if (word == "1" || word == "true" || word == "yes" || word == "on") enabled = true;
        if (word == "0" || word == "false" || word == "no" || word == "off") enabled = false;
      } else if (key == "deadzone") {
        controller_deadzone = parse_deadzone(value);
      }
    } else if (section == "mapping") {
      apply_sources_to_map(controller_map, key, value);
    } else if (device_map) {
      apply_sources_to_map(*device_map, key, value);
    }
  }
  if (!enabled) {
    for (PsxButtonMap &entry : controller_map) entry.sources.clear();
    for (auto &[guid, map] : controller_maps_by_guid)
      for (PsxButtonMap &entry : map) entry.sources.clear();
  }
  psx_keybinds_init(program_path);
}
