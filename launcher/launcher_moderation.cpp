#include "launcher/launcher_moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/user_settings.h"
#include "launcher/launcher_util.h"

namespace {

struct ModerationEntry {
  char key[TARVIC_MODERATION_KEY_MAX + 1];
  char label[TARVIC_MODERATION_LABEL_MAX + 1];
  int level;
};

ModerationEntry g_entries[TARVIC_MODERATION_MAX];
int g_count = 0;
char g_path[1024];
bool g_loaded = false;

const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

void copy_cut(char *dst, size_t cap, const char *src, size_t len) {
  if (len > cap - 1) len = cap - 1;
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

// Trims leading blanks and trailing blanks and line ends of [begin, end).
void trim_span(const char *&begin, const char *&end) {
  while (begin < end && blank(*begin)) ++begin;
  while (end > begin && (blank(end[-1]) || end[-1] == '\r' || end[-1] == '\n')) --end;
}

int find(const char *key) {
  for (int i = 0; i < g_count; ++i)
    if (std::strcmp(g_entries[i].key, key) == 0) return i;
  return -1;
}

void parse_line(const char *begin, const char *end, int *section) {
  trim_span(begin, end);
  if (begin == end || *begin == '#' || *begin == ';') return;
  const size_t n = static_cast<size_t>(end - begin);
  if (*begin == '[') {
    if (n == 9 && std::memcmp(begin, "[ignored]", 9) == 0) *section = 1;
    else if (n == 9 && std::memcmp(begin, "[blocked]", 9) == 0) *section = 2;
    else *section = 0;
    return;
  }
  if (*section == 0 || g_count >= TARVIC_MODERATION_MAX) return;
  const char *eq = static_cast<const char *>(std::memchr(begin, '=', n));
  const char *key_b = begin, *key_e = eq ? eq : end;
  const char *label_b = eq ? eq + 1 : end, *label_e = end;
  trim_span(key_b, key_e);
  trim_span(label_b, label_e);
  const size_t key_len = static_cast<size_t>(key_e - key_b);
  if (key_len == 0 || key_len > TARVIC_MODERATION_KEY_MAX) return;
  ModerationEntry &e = g_entries[g_count++];
  copy_cut(e.key, sizeof e.key, key_b, key_len);
  copy_cut(e.label, sizeof e.label, label_b, static_cast<size_t>(label_e - label_b));
  e.level = *section;
}

std::string render() {
  std::string out = kHeader;
  for (int level = 1; level <= 2; ++level) {
    bool any = false;
    for (int i = 0; i < g_count; ++i) {
      if (g_entries[i].level != level) continue;
      if (!any) out += level == 1 ? "\n[ignored]\n" : "\n[blocked]\n";
      any = true;
      out += g_entries[i].key;
      out += " = ";
      out += g_entries[i].label;
      out += '\n';
    }
  }
  return out;
}

}  // namespace

extern "C" {

const char *tarvic_moderation_header(void) { return kHeader; }

void tarvic_moderation_load(const char *folder) {
  g_count = 0;
  g_loaded = false;
  if (!folder || !*folder) folder = ".";
  const int n = std::snprintf(g_path, sizeof g_path, "%s/moderation.ini", folder);
  if (n < 0 || static_cast<size_t>(n) >= sizeof g_path) {
    g_path[0] = '\0';
    return;
  }
  std::string text;
  const KelvantorV4::PlayerFileRead r = KelvantorV4::read_player_file(g_path, &text);
  if (r == KelvantorV4::PlayerFileRead::failed) return;  // never replaced by a save
  g_loaded = true;
  if (r == KelvantorV4::PlayerFileRead::missing) return;
  int section = 0;
  size_t pos = 0;
  while (pos < text.size() && g_count < TARVIC_MODERATION_MAX) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    // Lines are read in pieces of at most 511 characters, as a fixed line
    // buffer would hand them over.
    for (size_t piece = pos; piece < eol || piece == pos; piece += 511) {
      const size_t end = piece + 511 < eol ? piece + 511 : eol;
      parse_line(text.data() + piece, text.data() + end, &section);
      if (end == eol) break;
    }
    pos = eol + 1;
  }
}

int tarvic_moderation_save(void) {
  if (!g_loaded || !g_path[0]) return -1;
  return KelvantorV4::publish_player_file(g_path, render()) ? 0 : -1;
}

int tarvic_moderation_level(const char *key) {
  if (!key || !*key) return 0;
  const int i = find(key);
  return i < 0 ? 0 : g_entries[i].level;
}

int tarvic_moderation_is_ignored(const char *key) { return tarvic_moderation_level(key) != 0 ? 1 : 0; }
int tarvic_moderation_is_blocked(const char *key) { return tarvic_moderation_level(key) == 2 ? 1 : 0; }

void tarvic_moderation_set(const char *key, const char *label, int level) {
  if (!key || !*key) return;
  int i = find(key);
  if (level != 0) {
    if (i < 0) {
      if (g_count >= TARVIC_MODERATION_MAX) return;
      i = g_count++;
      std::memset(&g_entries[i], 0, sizeof g_entries[i]);
      copy_cut(g_entries[i].key, sizeof g_entries[i].key, key, std::strlen(key));
    }
    if (label && *label) copy_cut(g_entries[i].label, sizeof g_entries[i].label, label, std::strlen(label));
    g_entries[i].level = level;
    tarvic_moderation_save();
    return;
  }
  if (i < 0) return;
  g_entries[i] = g_entries[g_count - 1];
  --g_count;
  tarvic_moderation_save();
}

int tarvic_moderation_count(void) { return g_count; }

int tarvic_moderation_get(int index, char *key_buf, size_t key_size, char *label_buf, size_t label_size,
                          int *level) {
  if (index < 0 || index >= g_count) return 0;
  const ModerationEntry &e = g_entries[index];
  if (key_buf && key_size) copy_cut(key_buf, key_size, e.key, std::strlen(e.key));
  if (label_buf && label_size) copy_cut(label_buf, label_size, e.label, std::strlen(e.label));
  if (level) *level = e.level;
  return 1;
}

int tarvic_moderation_blocked_list(char *buf, size_t size) {
  if (buf && size) buf[0] = '\0';
  size_t total = 0, written = 0;
  bool first = true, full = false;
  for (int i = 0; i < g_count; ++i) {
    if (g_entries[i].level != 2) continue;
    const size_t klen = std::strlen(g_entries[i].key);
    const size_t add = (first ? 0 : 1) + klen;
    total += add;
    if (buf && size && !full) {
      if (written + add + 1 <= size) {
        if (!first) buf[written++] = ';';
        std::memcpy(buf + written, g_entries[i].key, klen);
        written += klen;
        buf[written] = '\0';
      } else {
        full = true;
      }
    }
    first = false;
  }
  return static_cast<int>(total);
}

}  // extern "C"
