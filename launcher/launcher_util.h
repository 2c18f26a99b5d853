// Small helpers that several of the launcher's own source files share: the
// shown-text lookup, empty-text and range checks, the console of the model,
// and a few fixed texts. Included by launcher .cpp files only (and their own
// test, tests/launcher/launcher_util_test.cpp); other folders never see these
// names.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/env.h"
#include "core/le_bytes.h"
#include "launcher/launcher_model.h"

// The shown (translated) form of a launcher text.
inline const char *tr(const char *text) { return launcher_i18n_text(text); }

// Null or "".
inline bool empty_text(const char *s) { return !s || !*s; }

// A space or a tab.
inline bool blank(char c) { return c == ' ' || c == '\t'; }

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Whether v is one of the n values of list.
inline bool in_list(int v, const int *list, int n) {
  for (int i = 0; i < n; ++i)
    if (list[i] == v) return true;
  return false;
}

// A player index of the eight-player pages, held to 0..7.
inline int clamp_player(int p) { return clampi(p, 0, 7); }

// A dead-zone percentage held to 0..100.
inline int clamp_deadzone(int v) { return clampi(v, 0, 100); }

// The 32-bit big-endian number at p.
inline uint32_t be32(const uint8_t *p) { return le_bytes::be_get32(p); }

// `name` inside `folder` ("" folder: the name alone).
inline std::string join(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Whether the model's console profile has the id `id`; false without a model,
// a profile or a profile id.
inline bool console_is(const LauncherModel *m, const char *id) {
  return m && m->system_profile && m->system_profile->id && std::strcmp(m->system_profile->id, id) == 0;
}

inline bool is_psx(const LauncherModel *m) { return console_is(m, "psx"); }

// Whether the console profile lists controller modes to choose from.
inline bool has_mode_list(const LauncherModel *m) {
  return m->system_profile && m->system_profile->pad_modes && m->system_profile->pad_mode_count > 0;
}

// What the title calls its media ("ROM" when it names none).
inline const char *noun(const LauncherModel *m) { return empty_text(m->media_noun) ? "ROM" : m->media_noun; }

// QTRK482_SETTINGS_ACTIONS_TRACE set to anything but "" or "0".
inline bool settings_trace_on() { return env_flag_set_not_exactly_zero("QTRK482_SETTINGS_ACTIONS_TRACE"); }

inline constexpr const char *kUnbound = "(unbound)";
inline constexpr const char *kPathTooLong = "That path is too long.";
inline constexpr const char *kEllipsis = "\xE2\x80\xA6";
