// The player's settings.toml: one record read key by key (a bad value is
// skipped, only a file that does not parse is reported) and written back whole
// in a fixed layout, atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace KelvantorV4 {

// Every setting is a presence flag (has_<name>) and its value; a value counts
// only when its flag is set, and the writer writes exactly the present ones.
struct UserSettings {
  // Extra player settings by id ("video.post_shader"), as text.
  std::map<std::string, std::string> player_settings;
  int32_t settings_format = 0;  // 0 = absent
  bool legacy_boot_keys_dropped = false;
  bool syntax_error = false;  // the file exists but could not be read or parsed

  bool has_renderer = false;
  int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
  // A [video] renderer text that names none of the three, as written (the
  // setting itself stays absent).
  std::string renderer_unknown;
  bool has_window_width = false;
  int32_t window_width = 1280;
  bool has_fov_scale = false;
  double fov_scale = 1.0;
  bool has_auto_skip_fmv = false;
  bool auto_skip_fmv = false;
  bool has_turbo_loads = false;  // read, never written
  bool turbo_loads = false;
  bool has_fast_boot = false;
  bool fast_boot = false;
  bool has_bios_hle = false;
  bool bios_hle = false;
  bool has_fullscreen = false;
  int32_t fullscreen = 0;  // 0 off, 1 borderless, 2 exclusive
  bool has_low_latency_input = false;
  bool low_latency_input = true;
  bool has_render_thread = false;
  bool render_thread = false;
  bool has_present_thread = false;
  bool present_thread = false;
  bool has_frame_generation = false;
  bool frame_generation = false;
  bool has_vsync = false;
  int32_t vsync = 1;  // -1 adaptive, 0 immediate, 1 on, 2 variable refresh
  bool has_frame_interpolation = false;
  bool frame_interpolation = false;
  bool has_frame_interpolation_fps = false;
  int32_t frame_interpolation_fps = 0;
  bool has_skip_launcher = false;
  bool skip_launcher = false;
  bool has_player_name = false;
  std::string player_name;
  bool has_lobby_url = false;
  std::string lobby_url;
  bool has_aspect_ratio = false;
  int32_t aspect_width = 4;
  int32_t aspect_height = 3;
  bool has_adaptive_view = false;
  bool adaptive_view = false;
  bool has_rewind_pad = false;
  int32_t rewind_pad = 1272;
  bool has_save_state_menu_pad = false;
  int32_t save_state_menu_pad = 2040;
  bool has_fast_forward_pad = false;
  int32_t fast_forward_pad = 1528;
  bool has_fast_forward_speed = false;
  double fast_forward_speed = 4.0;
  bool has_fast_forward_mode = false;
  bool fast_forward_toggle = false;  // false "hold", true "toggle"
  bool has_fast_forward_toggle_pad = false;
  int32_t fast_forward_toggle_pad = 0;
  bool has_bios_path = false;
  std::filesystem::path bios_path;
  bool has_disc_path = false;
  std::filesystem::path disc_path;
  bool has_disc_selected = false;
  int32_t disc_selected = 1;
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_card1_path = false;
  std::filesystem::path card1_path;
  bool has_card2_path = false;
  std::filesystem::path card2_path;
  bool has_card1_enabled = false;
  bool card1_enabled = true;
  bool has_card2_enabled = false;
  bool card2_enabled = true;
  // Players 1 to 5 (index 0 is player 1).
  bool has_device[5] = {false, false, false, false, false};
  std::string device[5] = {"keyboard", "none", "none", "none", "none"};
  bool has_pad_mode[5] = {false, false, false, false, false};
  int32_t pad_mode[5] = {1, 1, 1, 1, 1};  // 1 analog, 2 digital, 3 negcon
  bool has_player_deadzone[5] = {false, false, false, false, false};
  int32_t player_deadzone[5] = {3277, 3277, 3277, 3277, 3277};
  bool has_deadzone = false;
  int32_t deadzone = 3277;
  bool has_multitap = false;
  bool multitap = true;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool has_jogcon_force_feedback = false;
  bool jogcon_force_feedback = false;
  bool has_mouse_sensitivity = false;
  double mouse_sensitivity = 1.0;
  bool has_mouse_capture = false;
  bool mouse_capture = true;
  bool has_language = false;
  std::string language = "en";
  bool has_morvel_mode = false;
  std::string morvel_mode = "stock";
  bool has_morvel_extra_early = false;
  int32_t morvel_extra_early = 0;
  bool has_morvel_extra_late = false;
  int32_t morvel_extra_late = 0;

  UserSettings() = default;
  UserSettings(const UserSettings&) = default;
  UserSettings& operator=(const UserSettings&) = default;
  ~UserSettings() = default;
  bool operator==(const UserSettings&) const = default;
};

// The install root under which memory-card paths may be stored relative
// (empty at start; start-up sets it once, before any save).
extern std::filesystem::path g_user_settings_install_root;
void set_user_settings_install_root(const std::filesystem::path& root);

// Reads `file`. A missing file (or an empty path) gives the default record.
// A file that exists but cannot be examined, read or parsed gives the default
// record with `syntax_error` set; such a file is never written over.
UserSettings load_user_settings(const std::filesystem::path& file);

// The text of the whole file for `settings`, in its fixed layout; paths are
// stored relative to `file`'s folder where possible.
std::string user_settings_text(const std::filesystem::path& file, const UserSettings& settings);

// Writes the whole file through a temporary file in the same folder, synced
// and renamed over `file`. False when anything fails (the old file is then
// untouched and no temporary file stays), when `settings` came from a file
// that could not be read, or when `file` is something other than a regular
// file or a missing one.
bool save_user_settings(const std::filesystem::path& file, const UserSettings& settings);

// The one read-modify-write of settings.toml: loads `file`, refuses (false,
// nothing written) when it could not be read, lets `change` edit the record
// and saves it.
bool update_user_settings(const std::filesystem::path& file, const std::function<void(UserSettings&)>& change);

// The text under which `target` is stored in a file in `folder`: relative to
// the folder when inside it, relative with ".." when `root` is the folder's
// parent and contains the target, else unchanged.
std::string relative_to_folder(const std::filesystem::path& target, const std::filesystem::path& folder,
                               const std::filesystem::path& root);

// File operations used to publish settings.toml; tests replace them to inject
// failures. Null restores the system calls.
struct UserSettingsFileOps {
  int (*open_exclusive)(const char* path);  // descriptor or -1
  long (*write)(int fd, const void* data, std::size_t size);
  int (*flush)(int fd);  // to stable storage
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  long (*read)(int fd, void* data, std::size_t size);  // as read(2)
};
void user_settings_set_file_ops(const UserSettingsFileOps* ops);
UserSettingsFileOps user_settings_default_file_ops();

// The files players keep by hand (settings.toml, game.toml) are read and
// published through the operations above.
enum class PlayerFileRead { ok, missing, failed };
// Reads the whole of `file` into *text. `missing` only when nothing exists at
// the path; a folder, a dangling link or any read error is `failed`.
PlayerFileRead read_player_file(const std::filesystem::path& file, std::string* text);
// Writes `text` to a temporary file beside `file` (beside the file a link
// points at, which keeps the link), synced and renamed over it, keeping the
// old file's permission bits. False when anything fails or `file` is neither
// a regular file nor missing; the old file is then untouched and no temporary
// file stays.
bool publish_player_file(const std::filesystem::path& file, const std::string& text);

}  // namespace KelvantorV4
