// The launcher hand-off: the settings snapshot and the launcher settings
// record filled before the window opens, and the application of the
// launcher's result and record afterwards. The apply step is a function of
// (result, record, snapshot, context, match capabilities); the files it
// asks for are written by launcher_handoff_finish.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "launcher/launcher_records.h"
#include "netplay/netplay_config.h"

namespace KelvantorV4 {
// Launcher input source of a device string: 0 none, 1 keyboard, 2 gamepad,
// 3 mouse, 4 light gun.
int32_t launcher_source_from_device(const std::string &device);
// The device string of a source other than keyboard and gamepad.
std::string launcher_device_from_source(int32_t source);
}  // namespace KelvantorV4

// What the hand-off reads besides the records.
struct HandoffContext {
  bool offers_vulkan = false;
  bool renderer_stored = false;  // settings.toml itself names a renderer
  int32_t players = 1;
  bool select_shortcuts = true;
  int32_t direct_shortcut = -1;  // title direct shortcut, see title_apply.h
  int32_t direct_button = -1;
  bool bios_selectable = true;
  bool digital_forced = false;
  bool mode_locked = false;
  int32_t locked_mode[2] = {1, 1};
  std::vector<std::string> languages;
  size_t disc_count = 0;  // the build's disc list
  bool title_config = false;
  int32_t volume = 100;
};

// The lobby's agreed match capabilities (absent in this build).
struct LaunchMatchCaps {
  bool valid = false;
  int32_t multitap_analog = 1;
  int32_t aspect = 0;  // 0 none, 1 16:9, 2 21:9, 3 4:3
  std::string language;
  std::string session_bios_token;
  uint32_t session_bios_crc = 0;
};

// Finds a match's session BIOS: true with the path (empty for OpenBIOS) and
// its label when one is found.
using SessionBiosResolver =
    std::function<bool(const std::string &token, uint32_t crc, std::string *path, std::string *label)>;

struct HandoffOutcome {
  int exit_status = -1;  // 0 or more: the process exits with it
  bool relaunch = false;
  bool save_settings = false;
  bool write_sidecars = false;
  std::string bios_cfg;  // the line of bios.cfg (empty: OpenBIOS)
  std::string disc_cfg;  // empty: disc.cfg is not written
  std::string session_bios;
  bool bios_selected = false;
  bool multitap_to_game_toml = false;
  bool multitap_analog = true;
  std::string refusal;  // refusal code, empty when none
  uint32_t refusal_crc = 0;
  bool record_replay = false;
  // A match the launcher started: the session's netplay start settings and
  // whether the match came from the lobby.
  bool netplay = false;
  bool netplay_from_lobby = false;
  PsxNetplayConfig netplay_config{};
  KelvantorV4::UserSettings snapshot;
};

// The netplay start settings of a launcher's match hand-off: every field the
// record carries, the seat count from the record's counts (else the title's
// players), at least local slot + 1 and 2, at most 3 with a watching seat
// allowed, else 2.
PsxNetplayConfig launcher_netplay_config(const TarvicLauncherCNetplayLaunch &launch, int32_t players, bool ice_hub);

// Title default of hotkey `which` (0 rewind, 1 save-state menu, 2 fast
// forward, 3 fast-forward toggle).
int32_t handoff_hotkey_default(int which, const HandoffContext &ctx);
// A stored hotkey, validated: an invalid code takes the title default.
int32_t handoff_hotkey(int which, int32_t code, const HandoffContext &ctx);
// Window scale of a window width: width / 320 (at least 1), 4 from 1280 on.
int32_t launcher_window_scale(int32_t width);

// The launcher settings record for the window (every other byte zero).
void launcher_settings_fill(const KelvantorV4::UserSettings &snapshot, const HandoffContext &ctx,
                            TarvicLauncherCSettings &rec);

// Applies the launcher's answer. `disc_out` is the disc the launcher chose.
HandoffOutcome launcher_handoff_apply(int result, const TarvicLauncherCSettings &rec, const std::string &disc_out,
                                      const KelvantorV4::UserSettings &snapshot, const HandoffContext &ctx,
                                      const LaunchMatchCaps *caps, const SessionBiosResolver &resolve_bios);

// Carries out the outcome's files: settings.toml (merged with the player
// settings the launcher pages saved), bios.cfg and disc.cfg beside the
// executable, and the [controller] multitap_analog of `game_toml`. Prints the
// result's lines; returns the outcome's exit status (-1 to go on).
int launcher_handoff_finish(const HandoffOutcome &outcome, const char *argv0,
                            const std::filesystem::path &settings_file, const std::string &game_toml);

struct TitleState;
struct PlayerStart;
// The context of this start's title and settings.
HandoffContext handoff_context(const TitleState &title, const PlayerStart &player);
// The settings snapshot: the stored settings merged with the launcher pages'
// values, with every value in force copied in and marked present.
KelvantorV4::UserSettings handoff_snapshot(const PlayerStart &player, const std::string &memcard_dir);
// The match session BIOS resolver on the executable folder.
SessionBiosResolver handoff_session_bios(const char *argv0);
