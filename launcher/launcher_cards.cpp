#include "launcher/launcher_cards.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "core/outside_file.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_digests.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_password.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"
#include "launcher/memcard_format.h"
#include "launcher/rom_patch.h"

namespace {

// Player files read whole are bounded: a battery save, a password save or a
// patch is far below this; a ROM may be a CD image's size.
constexpr uint64_t kSmallFileMax = uint64_t{64} << 20;
constexpr uint64_t kRomFileMax = uint64_t{1} << 30;

void set_path(char *dst, size_t size, const char *src) { copy_str(dst, size, src ? src : ""); }

bool file_exists(const char *path) {
  struct stat st;
  return ::lstat(path, &st) == 0;
}

bool read_limited(const char *path, uint64_t max, std::string *out) {
  return KelvantorV4::read_outside_file(path, max, *out, nullptr);
}

bool publish(const char *path, const std::string &bytes) { return KelvantorV4::publish_player_file(path, bytes); }

// "<save>.bak" written whole and read back equal to the save's bytes.
bool backup_checked(const char *save, const std::string &bytes) {
  const std::string bak = std::string(save) + ".bak";
  if (!publish(bak.c_str(), bytes)) return false;
  std::string back;
  return read_limited(bak.c_str(), kSmallFileMax, &back) && back == bytes;
}

void trimmed_copy(char *dst, size_t size, const char *text) {
  dst[0] = '\0';
  if (!text) return;
  const char *b = text;
  while (*b == ' ' || *b == '\t') ++b;
  const char *e = b + std::strlen(b);
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  size_t n = static_cast<size_t>(e - b);
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, b, n);
  dst[n] = '\0';
}

void ask_pak(LauncherModel *m, int port) {
  std::memset(m->pak_info[port], 0, sizeof m->pak_info[port]);
  m->pak_info_valid[port] = 0;
  const char *rom = m->settings.tpak_rom[port];
  if (!m->pak_inspect || !rom[0]) return;
  const char *save = m->settings.tpak_save[port][0] ? m->settings.tpak_save[port] : nullptr;
  uint8_t info[LAUNCHER_PAK_INFO_SIZE] = {0};
  if (m->pak_inspect(rom, save, info)) {
    std::memcpy(m->pak_info[port], info, sizeof info);
    m->pak_info_valid[port] = 1;
  }
}

bool pak_port_ok(const LauncherModel *m, int port) {
  return port >= 0 && port < launcher_model_pak_ports(m);
}

void patch_message(LauncherModel *m, const char *text) {
  copy_str(m->rom_patch_message, sizeof m->rom_patch_message, text);
}

void forget_patched(LauncherModel *m) {
  m->rom_patch_output_path[0] = '\0';
  m->rom_patch_output_sha1[0] = '\0';
}

std::string sha1_hex(const void *data, size_t size) {
  uint8_t digest[20];
  char text[41];
  tarvicui_sha1_compute(data, size, digest);
  tarvicui_sha1_hex(digest, text);
  return text;
}

}  // namespace

extern "C" {

// --- Memory cards and multitap ---

int launcher_model_memcard_blocks_used(const LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot > 1) return 0;
  return m->memcard_inspected[slot] ? (m->memcard_used_mask[slot] & 0x7FFF) : 0;
}

void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path) {
  if (!m || slot < 0 || slot > 1) return;
  set_path(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
  m->memcard_fresh[slot] = 0;
  lm_inspect_memcard(m, slot);
}

void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path) {
  if (!m || slot < 0 || slot > 1 || empty_text(path)) return;
  m->memcard_message[0] = '\0';
  if (std::strlen(path) >= sizeof m->settings.memcard_path[slot]) {
    copy_str(m->memcard_message, sizeof m->memcard_message, "That path is too long.");
    return;
  }
  if (tarvicui_memcard_format_file(path) != 0) {
    copy_str(m->memcard_message, sizeof m->memcard_message,
             file_exists(path) ? "A file of that name exists already; the card was not created."
                               : "The card could not be created.");
    return;
  }
  set_path(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
  lm_inspect_memcard(m, slot);
  m->memcard_fresh[slot] = 1;
}

const char *launcher_model_memcard_message(const LauncherModel *m) { return m ? m->memcard_message : ""; }

void launcher_model_toggle_memcard(LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] == 0 ? 1 : 0;
}

int launcher_model_multitap_available(const LauncherModel *m) { return m && is_psx(m) && m->max_players > 2; }

int launcher_model_multitap_enabled(const LauncherModel *m) {
  return launcher_model_multitap_available(m) && m->settings.multitap ? 1 : 0;
}

void launcher_model_toggle_multitap(LauncherModel *m) {
  if (!launcher_model_multitap_available(m)) return;
  m->settings.multitap = m->settings.multitap ? 0 : 1;
  const int visible = m->settings.multitap ? clampi(m->max_players, 1, 8) : 2;
  m->config_player = clampi(m->config_player, 0, visible - 1);
}

// --- Transfer Pak ---

void launcher_model_set_tpak_rom(LauncherModel *m, int port, const char *path) {
  if (!m || !pak_port_ok(m, port)) return;
  set_path(m->settings.tpak_rom[port], sizeof m->settings.tpak_rom[port], path);
  if (m->settings.tpak_rom[port][0]) m->settings.tpak_enabled[port] = 1;
  ask_pak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel *m, int port, const char *path) {
  if (!m || !pak_port_ok(m, port)) return;
  set_path(m->settings.tpak_save[port], sizeof m->settings.tpak_save[port], path);
  ask_pak(m, port);
}

void launcher_model_clear_tpak(LauncherModel *m, int port) {
  if (!m || !pak_port_ok(m, port)) return;
  m->settings.tpak_rom[port][0] = '\0';
  m->settings.tpak_save[port][0] = '\0';
  m->settings.tpak_enabled[port] = 0;
  ask_pak(m, port);
}

int launcher_model_tpak_enabled(const LauncherModel *m, int port) {
  if (!m || !pak_port_ok(m, port)) return 0;
  const int v = m->settings.tpak_enabled[port];
  if (v > 0) return 1;
  if (v < 0) return 0;
  return m->settings.tpak_rom[port][0] ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel *m, int port) {
  if (!m || !pak_port_ok(m, port)) return;
  m->settings.tpak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

// --- Audio, battery save, MSU-1, solar sensor, scaling ---

void launcher_model_set_audio_device(LauncherModel *m, const char *name) {
  if (!m) return;
  set_path(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

const char *launcher_model_audio_device_label(const LauncherModel *m) {
  if (!m || !m->settings.audio_device[0]) return "(system default)";
  return m->settings.audio_device;
}

int lm_copy_file(const char *from, const char *to) {
  if (empty_text(from) || empty_text(to)) return 0;
  std::string bytes;
  if (!read_limited(from, kSmallFileMax, &bytes)) return 0;
  return publish(to, bytes) ? 1 : 0;
}

int launcher_model_import_sram(LauncherModel *m, const char *path) {
  if (!m || empty_text(m->sram_path) || empty_text(path)) return 0;
  std::string incoming;
  if (!read_limited(path, kSmallFileMax, &incoming)) return 0;
  if (file_exists(m->sram_path)) {
    std::string current;
    if (!read_limited(m->sram_path, kSmallFileMax, &current) || !backup_checked(m->sram_path, current)) return 0;
  }
  return publish(m->sram_path, incoming) ? 1 : 0;
}

int launcher_model_clear_sram(LauncherModel *m) {
  if (!m || empty_text(m->sram_path)) return 0;
  if (!file_exists(m->sram_path)) return 1;
  std::string current;
  if (!read_limited(m->sram_path, kSmallFileMax, &current) || !backup_checked(m->sram_path, current)) return 0;
  return ::unlink(m->sram_path) == 0 ? 1 : 0;
}

void launcher_model_toggle_msu1(LauncherModel *m) {
  if (!m || !m->offer_msu1) return;
  m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel *m, const char *dir) {
  if (!m || !m->offer_msu1) return;
  set_path(m->settings.msu1_dir, sizeof m->settings.msu1_dir, dir);
}

int lm_msu1_target_path(const char *rom, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (empty_text(rom)) return 0;
  const char *slash = std::strrchr(rom, '/');
  const char *dot = std::strrchr(rom, '.');
  if (dot && slash && dot < slash) dot = nullptr;
  if (dot == rom || (slash && dot == slash + 1)) dot = nullptr;  // a hidden file's leading dot
  const size_t stem = dot ? static_cast<size_t>(dot - rom) : std::strlen(rom);
  const size_t cap = std::min<size_t>(size, 600);
  const int n = std::snprintf(out, cap, "%.*s.msu1%s", static_cast<int>(stem), rom, dot ? dot : "");
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

void launcher_model_apply_msu1_patch(LauncherModel *m) {
  if (!m || !m->msu1_patch_pending || !m->rom_path[0] || empty_text(m->msu1_patch_path)) return;
  std::string rom, patch;
  if (!read_limited(m->rom_path, kRomFileMax, &rom) || !read_limited(m->msu1_patch_path, kSmallFileMax, &patch)) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  uint8_t *out = nullptr;
  size_t out_size = 0;
  if (!ips_apply(reinterpret_cast<const uint8_t *>(rom.data()), rom.size(),
                 reinterpret_cast<const uint8_t *>(patch.data()), patch.size(), &out, &out_size)) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  char target[600];
  const bool named = lm_msu1_target_path(m->rom_path, target, sizeof target);
  const bool written = named && publish(target, std::string(reinterpret_cast<const char *>(out), out_size));
  std::free(out);
  if (!written) {
    std::fprintf(stderr, "launcher: cannot write %s\n", named ? target : m->rom_path);
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
  m->msu1_patch_applied = 1;
  launcher_model_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModel *m) {
  if (!m || !m->msu1_patch_pending) return;
  m->msu1_patch_pending = 0;
  m->msu1_patch_applied = 1;
}

void launcher_model_set_solar_zip(LauncherModel *m, const char *text) {
  if (!m || !m->offer_solar) return;
  trimmed_copy(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel *m, const char *text) {
  if (!m || !m->offer_solar) return;
  trimmed_copy(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel *m, int v) {
  if (!m || !m->offer_solar) return;
  m->settings.solar_source = v ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel *m, int n) {
  if (!m || !m->offer_solar) return;
  m->settings.solar_manual_step = clampi(n, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel *m, int w) {
  if (!m || !m->offer_solar) return;
  m->settings.solar_full_sun = clampi(w, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel *m) {
  if (!m || !m->offer_integer_scale) return;
  m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel *m) {
  if (!m || !m->offer_hdpack) return;
  m->settings.hdpack_enabled = m->settings.hdpack_enabled ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel *m, const char *dir) {
  if (!m || !m->offer_hdpack) return;
  set_path(m->settings.hdpack_dir, sizeof m->settings.hdpack_dir, dir);
}

// --- Passwords and light gun ---

void launcher_model_password_commit(LauncherModel *m, const char *text) {
  if (!m) return;
  if (empty_text(m->password_save_path)) {
    if (empty_text(m->password_text_path)) return;
    if (publish(m->password_text_path, std::string(text ? text : "") + "\n")) launcher_model_password_reload(m);
    return;
  }
  uint8_t digits[LAUNCHER_PASSWORD_DIGITS];
  int count = 0;
  for (const char *p = text ? text : ""; *p; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    if (c < '1' || c > '8' || count == LAUNCHER_PASSWORD_DIGITS) return;
    digits[count++] = static_cast<uint8_t>(c - '0');
  }
  if (count != LAUNCHER_PASSWORD_DIGITS) return;
  std::string file;
  if (file_exists(m->password_save_path) && !read_limited(m->password_save_path, kSmallFileMax, &file)) return;
  const size_t offset = m->password_save_offset > 0 ? static_cast<size_t>(m->password_save_offset) : 0;
  const size_t want = std::max<size_t>(m->password_save_size > 0 ? static_cast<size_t>(m->password_save_size) : 2048,
                                       offset + LAUNCHER_PASSWORD_RECORD_SIZE);
  if (file.size() < want) file.resize(want, '\0');
  uint8_t rec[LAUNCHER_PASSWORD_RECORD_SIZE] = {0};
  std::memcpy(rec, LAUNCHER_PASSWORD_TAG, 7);
  rec[8] = LAUNCHER_PASSWORD_VERSION;
  std::memcpy(rec + 9, digits, sizeof digits);
  rec[21] = launcher_password_check_byte(digits);
  std::memcpy(file.data() + offset, rec, sizeof rec);
  if (publish(m->password_save_path, file)) launcher_model_password_reload(m);
}

static void toggle_zapper(LauncherModel *m, bool mouse) {
  if (!m || !m->offer_zapper) return;
  uint8_t &flag = mouse ? m->zapper_mouse_flag : m->zapper_crosshair_flag;
  flag = flag ? 0 : 1;
  if (!m->offer_host_shortcuts) {
    launcher_binds_set_zapper(m->zapper_mouse_flag, m->zapper_crosshair_flag);
  } else {
    (mouse ? m->settings.zapper_mouse : m->settings.zapper_crosshair) = flag ? 1 : -1;
  }
}

void launcher_model_toggle_zapper_mouse(LauncherModel *m) { toggle_zapper(m, true); }
void launcher_model_toggle_zapper_crosshair(LauncherModel *m) { toggle_zapper(m, false); }

// --- ROM patch ---

void launcher_model_set_rom_patch(LauncherModel *m, const char *path) {
  if (!m || !m->offer_rom_patch) return;
  set_path(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path);
  m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
  forget_patched(m);
  m->rom_patch_message[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel *m) {
  if (!m) return;
  m->settings.rom_patch_enabled = 0;
  m->settings.rom_patch_path[0] = '\0';
  m->settings.rom_patch_source[0] = '\0';
  m->settings.rom_patch_sha1[0] = '\0';
  m->settings.rom_patch_crc32[0] = '\0';
  forget_patched(m);
  m->rom_patch_message[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel *m) {
  if (!m || !m->offer_rom_patch) return;
  if (!m->settings.rom_patch_path[0]) {
    m->settings.rom_patch_enabled = 0;
    patch_message(m, "Select a patch file first.");
    return;
  }
  m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
  forget_patched(m);
}

int lm_read_whole_file(const char *path, uint8_t **data, size_t *size) {
  if (!data || !size) return 0;
  *data = nullptr;
  *size = 0;
  std::vector<uint8_t> bytes;
  if (empty_text(path) || !KelvantorV4::read_outside_file(path, kRomFileMax, bytes, nullptr)) return 0;
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!buf) return 0;
  if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
  *data = buf;
  *size = bytes.size();
  return 1;
}

const char *lm_path_extension(const char *path) {
  static thread_local char ext[16];
  if (empty_text(path)) return ".rom";
  const char *slash = std::strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  const char *dot = std::strrchr(name, '.');
  if (!dot || std::strlen(dot) >= 13) return ".rom";
  copy_str(ext, sizeof ext, dot);
  return ext;
}

int launcher_model_prepare_rom_patch(LauncherModel *m) {
  if (!m) return 0;
  TarvicLauncherCSettings &s = m->settings;
  if (!m->offer_rom_patch || !s.rom_patch_enabled) {
    forget_patched(m);
    copy_str(s.rom_patch_source, sizeof s.rom_patch_source, m->rom_path);
    s.rom_patch_sha1[0] = '\0';
    s.rom_patch_crc32[0] = '\0';
    return 1;
  }
  if (!launcher_model_rom_verified(m) || !m->file_sha1[0]) {
    patch_message(m, "The source ROM must verify before applying a patch.");
    return 0;
  }
  if (!s.rom_patch_path[0] || empty_text(m->rom_patch_cache_dir)) {
    patch_message(m, "Patch file or cache directory is unavailable.");
    return 0;
  }
  uint8_t *rom = nullptr, *patch = nullptr;
  size_t rom_size = 0, patch_size = 0;
  if (!lm_read_whole_file(m->rom_path, &rom, &rom_size) || !lm_read_whole_file(s.rom_patch_path, &patch, &patch_size)) {
    std::free(rom);
    std::free(patch);
    patch_message(m, "Could not read the source ROM or patch file.");
    return 0;
  }
  uint8_t *image = nullptr;
  size_t image_size = 0;
  const int applied = rom_patch_apply(rom, rom_size, patch, patch_size, &image, &image_size);
  std::free(rom);
  if (!applied) {
    std::free(patch);
    patch_message(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    return 0;
  }
  const std::string patch_sha1 = sha1_hex(patch, patch_size);
  std::free(patch);
  const std::string image_sha1 = sha1_hex(image, image_size);
  const auto done = [&](const char *text) {
    std::free(image);
    patch_message(m, text);
    return 0;
  };
  if (!empty_text(m->rom_patch_expected_sha1) && !lps_streq_ci(m->rom_patch_expected_sha1, image_sha1.c_str()))
    return done("This executable was built for a different patch release.");
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", tarvicui_crc32_compute(image, image_size));
  const char *dir = m->rom_patch_cache_dir;
  const size_t dlen = std::strlen(dir);
  const char *sep = dlen && (dir[dlen - 1] == '/' || dir[dlen - 1] == '\\') ? "" : "/";
  char cache[600];
  const int n = std::snprintf(cache, sizeof cache, "%s%s%s-%s%s", dir, sep, m->file_sha1, patch_sha1.c_str(),
                              lm_path_extension(m->rom_path));
  if (n < 0 || n >= 512 || n + 4 >= 520) return done("The patched-ROM cache path is too long.");
  if (!publish(cache, std::string(reinterpret_cast<const char *>(image), image_size)))
    return done("Could not write the patched-ROM cache.");
  std::free(image);
  copy_str(m->rom_patch_output_path, sizeof m->rom_patch_output_path, cache);
  copy_str(m->rom_patch_output_sha1, sizeof m->rom_patch_output_sha1, image_sha1.c_str());
  copy_str(s.rom_patch_source, sizeof s.rom_patch_source, m->rom_path);
  copy_str(s.rom_patch_sha1, sizeof s.rom_patch_sha1, image_sha1.c_str());
  copy_str(s.rom_patch_crc32, sizeof s.rom_patch_crc32, crc);
  patch_message(m, "Patch prepared and checksum-verified.");
  return 1;
}

}  // extern "C"
