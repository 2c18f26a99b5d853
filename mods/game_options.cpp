// Persistent game options: one process-wide table, configured once by
// start-up, consulted by compiled game code and saved by the first exit
// handler.
#include "mods/game_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include <sys/stat.h>

#include "core/memory.h"
#include "core/outside_file.h"
#include "host/frame_diag.h"

namespace {

constexpr int kMaxOptions = 32;
constexpr int kFormatVersion = 1;
constexpr uint32_t kAddrMask = 0x1FFFFFFFu;
constexpr uint32_t kMainRamWindow = 0x00800000u;

uint32_t g_addr[kMaxOptions];
uint8_t g_size[kMaxOptions];
char g_name[kMaxOptions][32];
int32_t g_vmin[kMaxOptions];
int32_t g_vmax[kMaxOptions];
uint32_t g_loaded[kMaxOptions];
bool g_loaded_valid[kMaxOptions];
// Something is at the path that could not be read: it is never written over.
bool g_refused = false;
// An options file holds a few short lines.
constexpr uint64_t kOptionsFileMaxBytes = 1u << 20;
char g_path[1024];
int g_count = 0;
bool g_have_file = false;
bool g_dbg_fopen = false;
int g_dbg_matched = 0;
int g_dbg_rejected = 0;
bool g_dbg_ver_bad = false;

// The option's current value, read from main RAM (little-endian).
uint32_t current_value(int i) {
  const uint8_t *ram = memory_get_ram_ptr();
  if (!ram || g_psx_ram_size == 0) return 0;
  const uint32_t mask = g_psx_ram_mask;
  const uint32_t at = g_addr[i] & kAddrMask;
  uint32_t v = ram[at & mask];
  if (g_size[i] == 2) v |= static_cast<uint32_t>(ram[(at + 1) & mask]) << 8;
  return v;
}

void load_file() {
  // Opened like every outside file: a FIFO, a device, a folder or a link
  // loop in the file's place is refused without blocking, named, and never
  // replaced by a save.
  std::string why;
  std::FILE *f = KelvantorV4::open_outside_stream(g_path, kOptionsFileMaxBytes, &why);
  struct stat st;
  if (!f && ::lstat(g_path, &st) == 0) {
    g_refused = true;
    std::fprintf(stderr, "kelvantor: cannot read game options '%s': %s; the defaults apply and it is left alone\n",
                 g_path, why.c_str());
  }
  if (!f) return;
  g_dbg_fopen = true;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == '\0' || line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
    char *eq = std::strchr(line, '=');
    if (!eq) continue;
    *eq = '\0';
    const long long value = std::strtoll(eq + 1, nullptr, 0);
    if (std::strcmp(line, "format_version") == 0) {
      if (value > kFormatVersion) {
        g_dbg_ver_bad = true;
        break;
      }
      continue;
    }
    for (int i = 0; i < g_count; ++i) {
      if (std::strcmp(line, g_name[i]) != 0) continue;
      if (value >= g_vmin[i] && value <= g_vmax[i]) {
        g_loaded[i] = static_cast<uint32_t>(value);
        g_loaded_valid[i] = true;
        ++g_dbg_matched;
      } else {
        ++g_dbg_rejected;
      }
      break;
    }
  }
  std::fclose(f);
  if (g_dbg_ver_bad) {
    // A file from a newer program is treated as absent as a whole.
    for (int i = 0; i < g_count; ++i) g_loaded_valid[i] = false;
    g_dbg_matched = 0;
  }
  g_have_file = !g_dbg_ver_bad && g_dbg_matched > 0;
}

}  // namespace

extern "C" {

void game_options_reset_for_tests() {
  g_count = 0;
  g_path[0] = '\0';
  g_have_file = g_dbg_fopen = g_dbg_ver_bad = g_refused = false;
  g_dbg_matched = g_dbg_rejected = 0;
}

int game_options_configure(const char *path, const uint32_t *addrs, const uint8_t *sizes, const char *const *names,
                           const int32_t *mins, const int32_t *maxs, int count) {
  if (!path || count <= 0 || !addrs) return 0;
  game_options_reset_for_tests();
  std::snprintf(g_path, sizeof g_path, "%s", path);
  for (int i = 0; i < count && g_count < kMaxOptions; ++i) {
    if ((addrs[i] & kAddrMask) >= kMainRamWindow) continue;
    const int k = g_count++;
    g_addr[k] = addrs[i];
    g_size[k] = sizes && sizes[i] == 2 ? 2 : 1;
    const char *name = names && names[i] && names[i][0] ? names[i] : "f";
    std::snprintf(g_name[k], sizeof g_name[k], "%s", name);
    g_vmin[k] = mins ? mins[i] : std::numeric_limits<int32_t>::min();
    g_vmax[k] = maxs ? maxs[i] : std::numeric_limits<int32_t>::max();
    g_loaded[k] = 0;
    g_loaded_valid[k] = false;
  }
  if (g_count > 0) load_file();
  return g_count;
}

uint32_t psx_game_option_store(uint32_t address, uint32_t default_value) {
  if (!g_have_file) return default_value;
  for (int i = 0; i < g_count; ++i) {
    if ((g_addr[i] & kAddrMask) != (address & kAddrMask)) continue;
    return g_loaded_valid[i] ? g_loaded[i] : default_value;
  }
  return default_value;
}

void game_options_save_now() {
  if (g_count == 0 || g_path[0] == '\0' || g_refused) return;
  bool any = g_have_file;
  uint32_t values[kMaxOptions];
  for (int i = 0; i < g_count; ++i) {
    values[i] = current_value(i);
    if (values[i] != 0) any = true;
  }
  if (!any) return;
  std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
  text += "format_version=" + std::to_string(kFormatVersion) + "\n";
  char line[64];
  for (int i = 0; i < g_count; ++i) {
    std::snprintf(line, sizeof line, "%s=%u\n", g_name[i], values[i]);
    text += line;
  }
  psx::atomic_write_file(g_path, text, nullptr);
}

int game_options_debug_json(char *buffer, int capacity) {
  std::string path = g_path;
  for (char &c : path)
    if (c == '\\') c = '/';
  char head[1400];
  std::snprintf(head, sizeof head,
                "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,"
                "\"version_rejected\":%d,\"format_version\":%d,\"path\":\"%s\",\"fields\":[",
                g_count, g_have_file ? 1 : 0, g_dbg_fopen ? 1 : 0, g_dbg_matched, g_dbg_rejected,
                g_dbg_ver_bad ? 1 : 0, kFormatVersion, path.c_str());
  std::string text = head;
  // Options stop being added once the buffer is full, so the text written
  // always closes; the answer still counts the whole text.
  size_t needed = text.size() + 2;
  bool full = false;
  for (int i = 0; i < g_count; ++i) {
    char field[256];
    std::snprintf(field, sizeof field,
                  "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,"
                  "\"valid\":%d,\"cur\":%u}",
                  i ? "," : "", g_name[i], g_addr[i], g_size[i], g_vmin[i], g_vmax[i], g_loaded[i],
                  g_loaded_valid[i] ? 1 : 0, current_value(i));
    const size_t len = std::strlen(field);
    needed += len;
    if (!full && buffer && capacity > 0 && text.size() + len + 2 >= static_cast<size_t>(capacity)) full = true;
    if (!full) text += field;
  }
  text += "]}";
  if (buffer && capacity > 0) std::snprintf(buffer, static_cast<size_t>(capacity), "%s", text.c_str());
  return static_cast<int>(needed);
}

}  // extern "C"
