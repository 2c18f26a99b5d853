#include "launcher/pad_binds.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/launcher_ini.h"
#include "launcher/launcher_util.h"

namespace {

const char *const kPsxPadKeyName[] = {"up",      "down",    "left",    "right",    "triangle", "circle",
                                      "cross",   "square",  "l1",      "l2",       "r1",       "r2",
                                      "l3",      "r3",      "start",   "select",   "ls_up",    "ls_down",
                                      "ls_left", "ls_right", "rs_up",  "rs_down",  "rs_left",  "rs_right"};
const char *const kPsxPadDefaults[] = {"dpup",          "dpdown",       "dpleft",   "dpright",    "y",
                                       "b",             "a",            "x",        "leftshoulder", "lefttrigger",
                                       "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",
                                       "back",          "lefty-",       "lefty+",   "leftx-",     "leftx+",
                                       "righty-",       "righty+",      "rightx-",  "rightx+"};
const char *const kPsxProbes[] = {"ls_", "rs_", nullptr};
constexpr const char *kPsxSeed =
    "; Kelvantor input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

const char *const kSnesPadKeyName[] = {"up", "down", "left", "right", "select", "start",
                                       "a",  "b",    "x",    "y",     "l",      "r"};
const char *const kSnesPadDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                        "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
constexpr const char *kSnesSeed =
    "; Kelvantor SNES runner input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

const char *const kN64PadKeyName[] = {"a",        "b",          "z",          "start",      "dpad_up",   "dpad_down",
                                      "dpad_left", "dpad_right", "l",         "r",          "c_up",      "c_down",
                                      "c_left",   "c_right",    "stick_up",   "stick_down", "stick_left", "stick_right"};
const char *const kN64PadDefaults[] = {"a",       "b",       "lefttrigger+", "start",   "dpup",    "dpdown",
                                       "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                       "rightx-", "rightx+", "lefty-",       "lefty+",  "leftx-",  "leftx+"};
constexpr const char *kN64Seed =
    "; Kelvantor N64 runner input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

TarvicPadBindsStore g_stores[TUI_PAD_MAX_STORES];

constexpr size_t kLineLimit = 255;

void copy_view(char *dst, size_t size, std::string_view src) {
  if (!dst || size == 0) return;
  const size_t n = src.size() < size - 1 ? src.size() : size - 1;
  // An empty view may carry no pointer at all, which memcpy must not get.
  if (n) std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

bool is_gamepad_word(const char *s) { return s && std::strcmp(s, "Gamepad") == 0; }

int button_limit(const TarvicPadBindsSpec *desc) { return clampi(desc->count, 0, TUI_PAD_MAX_BUTTONS); }

// The store of a description (claimed on first use); null when all are taken.
TarvicPadBindsStore *store_for(const TarvicPadBindsSpec *desc) {
  if (!desc) return nullptr;
  for (TarvicPadBindsStore &s : g_stores)
    if (s.spec == desc) return &s;
  for (TarvicPadBindsStore &s : g_stores)
    if (!s.spec) {
      std::memset(&s, 0, sizeof s);
      s.spec = desc;
      return &s;
    }
  std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise TUI_PAD_MAX_STORES\n",
               static_cast<const void *>(desc));
  return nullptr;
}

TarvicPadProfile *find_profile(TarvicPadBindsStore *s, std::string_view id) {
  if (id.empty()) return nullptr;
  for (TarvicPadProfile &p : s->profiles)
    if (p.used && id == p.id) return &p;
  return nullptr;
}

std::string profile_id(const char *pad_id) { return launcher_lower(launcher_clean_value(pad_id)).substr(0, 39); }

// A pad id as its stored form would hold it: control characters as blanks,
// lower case.
char id_char(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return ' ';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The profile of a pad id as given (no copy: labels run every frame).
TarvicPadProfile *find_profile_for(TarvicPadBindsStore *s, const char *pad_id) {
  if (empty_text(pad_id)) return nullptr;
  for (TarvicPadProfile &p : s->profiles) {
    if (!p.used) continue;
    size_t i = 0;
    while (i < 39 && pad_id[i] && p.id[i] && id_char(pad_id[i]) == p.id[i]) ++i;
    if (p.id[i] == '\0' && (i == 39 || pad_id[i] == '\0')) return &p;
  }
  return nullptr;
}

TarvicPadProfile *alloc_map(TarvicPadBindsStore *s, std::string_view id) {
  if (id.empty()) return nullptr;
  if (TarvicPadProfile *p = find_profile(s, id)) return p;
  for (TarvicPadProfile &p : s->profiles) {
    if (p.used) continue;
    std::memset(&p, 0, sizeof p);
    p.used = 1;
    p.deadzone = s->spec->default_deadzone;
    copy_view(p.id, sizeof p.id, id);
    for (int b = 0; b < button_limit(s->spec); ++b) {
      copy_view(p.mapping[b], sizeof p.mapping[b], s->spec->defaults[b]);
      if (s->default_mapping[b][0]) copy_view(p.mapping[b], sizeof p.mapping[b], s->default_mapping[b]);
    }
    return &p;
  }
  return nullptr;
}

void parse_mapping_line(const TarvicPadBindsSpec *desc, char (*mapping)[48], std::string_view key,
                        std::string_view value) {
  const std::string k = launcher_lower(key);
  for (int b = 0; b < button_limit(desc); ++b) {
    if (k != desc->key_names[b]) continue;
    std::string_view v = value.substr(0, 47);
    const size_t comma = v.find(',');
    if (comma != std::string_view::npos) v = v.substr(0, comma);
    std::string token = launcher_lower(launcher_trim(v));
    if (token == "none" || token == "disabled") token.clear();
    copy_view(mapping[b], sizeof mapping[b], token);
    return;
  }
}

bool heal_cardinals(const TarvicPadBindsSpec *desc, char (*mapping)[48]) {
  const int first = desc->first_cardinal;
  const int last = clampi(first + desc->cardinal_count, 0, button_limit(desc));
  bool healed = false;
  for (int j = first; j < last; ++j) {
    const char *def_j = desc->defaults[j];
    if (!mapping[j][0] || std::strcmp(mapping[j], def_j) == 0) continue;
    for (int k = first; k < last; ++k) {
      if (k == j) continue;
      if (std::strcmp(mapping[j], desc->defaults[k]) == 0 && std::strcmp(mapping[k], desc->defaults[k]) == 0) {
        copy_view(mapping[j], sizeof mapping[j], def_j);
        healed = true;
        break;
      }
    }
  }
  return healed;
}

int key_width(const TarvicPadBindsSpec *desc) {
  if (desc->key_width > 0) return desc->key_width;
  int w = 11;
  for (int b = 0; b < button_limit(desc); ++b) w = std::max<int>(w, static_cast<int>(std::strlen(desc->key_names[b])));
  return w;
}

std::string padded(std::string_view key, int width) {
  std::string out(key);
  if (static_cast<int>(out.size()) < width) out.append(static_cast<size_t>(width) - out.size(), ' ');
  return out;
}

bool store_section(std::string_view name) {
  return name == "gamepads" || name == "mapping" || name.substr(0, 8) == "mapping.";
}

// The file's text with the store's sections replaced; false when the file
// exists but could not be read (it is then never replaced).
bool build_file(const TarvicPadBindsStore *s, std::string *out) {
  std::string old;
  if (launcher_read_file(s->path, &old) == LauncherFileRead::failed) return false;
  std::string retained;
  bool keep = true;
  size_t start = 0;
  while (start < old.size()) {
    size_t nl = old.find('\n', start);
    const size_t end = nl == std::string::npos ? old.size() : nl;
    std::string_view line(old.data() + start, end - start);
    start = nl == std::string::npos ? old.size() : nl + 1;
    const size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string_view::npos && line[lead] == '[') {
      std::string_view name = line.substr(lead + 1);
      name = name.substr(0, name.find(']'));
      keep = !store_section(launcher_lower(name));
      if (!keep) continue;
    }
    if (!keep || launcher_trim(line).empty()) continue;
    retained.append(line);
    if (!retained.empty() && retained.back() == '\r') retained.pop_back();
    retained += '\n';
  }
  const TarvicPadBindsSpec *desc = s->spec;
  const int width = key_width(desc);
  std::string text = retained.empty() ? std::string(desc->seed_text) : retained;
  bool any_name = false;
  for (const TarvicPadProfile &p : s->profiles) any_name |= p.used && p.name[0];
  if (any_name) {
    text += "[gamepads]\n";
    for (const TarvicPadProfile &p : s->profiles)
      if (p.used && p.name[0]) text += std::string(p.id) + " = " + launcher_clean_value(p.name) + "\n";
    text += "\n";
  }
  auto token = [](const char *t) { return std::string(t[0] ? t : "none"); };
  text += "[mapping]\n";
  for (int b = 0; b < button_limit(desc); ++b)
    text += padded(desc->key_names[b], width) + " = " + token(s->default_mapping[b]) + "\n";
  text += "\n";
  for (const TarvicPadProfile &p : s->profiles) {
    if (!p.used) continue;
    text += "[mapping." + std::string(p.id) + "]\n";
    text += padded("deadzone", width) + " = " + std::to_string(clampi(static_cast<int>(p.deadzone), 0, 100)) + "\n";
    text += padded("name_custom", width) + " = " + (p.name_custom ? "1" : "0") + "\n";
    for (int b = 0; b < button_limit(desc); ++b) text += padded(desc->key_names[b], width) + " = " + token(p.mapping[b]) + "\n";
    text += "\n";
  }
  *out = std::move(text);
  return true;
}

bool write_ini(const TarvicPadBindsStore *s) {
  std::string text;
  if (!build_file(s, &text)) {
    std::fprintf(stderr, "launcher: cannot write %s: the file could not be read\n", s->path);
    return false;
  }
  return launcher_write_file(s->path, text);
}

bool file_has_probe(const TarvicPadBindsSpec *desc, const std::string &text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    const size_t lead = line.find_first_not_of(" \t\r\v\f");
    if (lead == std::string_view::npos) continue;
    line.remove_prefix(lead);
    for (const char *const *p = desc->upgrade_probes; *p; ++p)
      if (line.substr(0, std::strlen(*p)) == *p) return true;
  }
  return false;
}

void load(TarvicPadBindsStore *s, const char *path) {
  const char *want = path ? path : "input.ini";
  const TarvicPadBindsSpec *desc = s->spec;
  copy_view(s->path, sizeof s->path, want);
  s->loaded = 0;
  for (int b = 0; b < TUI_PAD_MAX_BUTTONS; ++b)
    copy_view(s->default_mapping[b], sizeof s->default_mapping[b], b < button_limit(desc) ? desc->defaults[b] : "");
  std::memset(s->profiles, 0, sizeof s->profiles);

  std::string text;
  const LauncherFileRead read = launcher_read_file(s->path, &text);
  std::string section;
  TarvicPadProfile *section_profile = nullptr;
  size_t start = 0;
  while (read == LauncherFileRead::ok && start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view raw(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    // Lines are read whole; one longer than the reader's limit is ignored.
    if (raw.size() > kLineLimit) continue;
    const std::string_view line = launcher_trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string_view name = line.substr(1);
      name = name.substr(0, name.find(']')).substr(0, 95);
      section = launcher_lower(name);
      section_profile = nullptr;
      if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0)
        section_profile = alloc_map(s, std::string_view(section).substr(8, 39));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = launcher_trim(line.substr(0, eq));
    const std::string_view value = launcher_trim(line.substr(eq + 1));
    if (section == "gamepads") {
      if (TarvicPadProfile *p = alloc_map(s, launcher_lower(key).substr(0, 39)))
        copy_view(p->name, sizeof p->name, value);
    } else if (section == "mapping") {
      parse_mapping_line(desc, s->default_mapping, key, value);
    } else if (section_profile) {
      const std::string k = launcher_lower(key).substr(0, 31);
      const std::string v(value);
      if (k == "deadzone") {
        section_profile->deadzone = static_cast<uint32_t>(clampi(static_cast<int>(std::strtol(v.c_str(), nullptr, 10)), 0, 100));
      } else if (k == "name_custom") {
        section_profile->name_custom = std::strtol(v.c_str(), nullptr, 10) != 0;
      } else if (k == "name") {
        if (!section_profile->name[0]) copy_view(section_profile->name, sizeof section_profile->name, value);
      } else {
        parse_mapping_line(desc, section_profile->mapping, key, value);
      }
    }
  }
  bool healed = heal_cardinals(desc, s->default_mapping);
  for (TarvicPadProfile &p : s->profiles)
    if (p.used) healed = heal_cardinals(desc, p.mapping) || healed;
  if (read == LauncherFileRead::missing) {
    write_ini(s);
  } else if (read == LauncherFileRead::ok) {
    if (healed || (desc->upgrade_probes && !file_has_probe(desc, text))) write_ini(s);
  }
  s->loaded = 1;
}

TarvicPadBindsStore *ready(const TarvicPadBindsSpec *desc, const char *path) {
  TarvicPadBindsStore *s = store_for(desc);
  if (!s) return nullptr;
  if (s->loaded && std::strcmp(s->path, path ? path : "input.ini") == 0) return s;
  load(s, path);
  return s;
}

// Applies `change` to the store and writes the file; a change that could not
// be written is undone, so what the launcher shows is what the file holds.
template <class F>
void change_and_write(TarvicPadBindsStore *s, F change) {
  static TarvicPadBindsStore saved;
  saved = *s;
  if (!change()) return;
  if (!write_ini(s)) *s = saved;
}

}  // namespace

const TarvicPadBindsSpec kPsxPadSpec = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9, kPsxSeed, kPsxProbes, 0};
const TarvicPadBindsSpec kSnesPadSpec = {kSnesPadKeyName, kSnesPadDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};
const TarvicPadBindsSpec kN64PadSpec = {kN64PadKeyName, kN64PadDefaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

void tui_pad_binds_forget_all_for_tests() { std::memset(g_stores, 0, sizeof g_stores); }

extern "C" {

void tui_pad_binds_init(const TarvicPadBindsSpec *desc, const char *path) {
  if (TarvicPadBindsStore *s = store_for(desc)) load(s, path);
}

void tui_pad_binds_remember(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id, const char *name,
                            int deadzone) {
  TarvicPadBindsStore *s = ready(desc, path);
  if (!s || empty_text(pad_id)) return;
  change_and_write(s, [&] {
    TarvicPadProfile *p = alloc_map(s, profile_id(pad_id));
    if (!p) return false;
    if (!empty_text(name) && !is_gamepad_word(name) && (!p->name_custom || !p->name[0]))
      copy_view(p->name, sizeof p->name, launcher_clean_value(name));
    if (deadzone >= 0) p->deadzone = static_cast<uint32_t>(deadzone > 100 ? 100 : deadzone);
    return true;
  });
}

void tui_pad_binds_save_profile(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id,
                                const char *name, int name_custom, int deadzone) {
  TarvicPadBindsStore *s = ready(desc, path);
  if (!s || empty_text(pad_id)) return;
  change_and_write(s, [&] {
    TarvicPadProfile *p = alloc_map(s, profile_id(pad_id));
    if (!p) return false;
    if (!empty_text(name)) copy_view(p->name, sizeof p->name, launcher_clean_value(name));
    p->name_custom = name_custom ? 1 : 0;
    const int dz = deadzone < 0 ? static_cast<int>(desc->default_deadzone) : deadzone;
    p->deadzone = static_cast<uint32_t>(clampi(dz, 0, 100));
    return true;
  });
}

void tui_pad_binds_rename(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id, const char *name) {
  TarvicPadBindsStore *s = ready(desc, path);
  if (!s || empty_text(pad_id) || empty_text(name)) return;
  change_and_write(s, [&] {
    TarvicPadProfile *p = alloc_map(s, profile_id(pad_id));
    if (!p) return false;
    copy_view(p->name, sizeof p->name, launcher_clean_value(name));
    p->name_custom = 1;
    return true;
  });
}

void tui_pad_binds_delete(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id) {
  TarvicPadBindsStore *s = ready(desc, path);
  if (!s || empty_text(pad_id)) return;
  change_and_write(s, [&] {
    TarvicPadProfile *p = find_profile_for(s, pad_id);
    if (!p) return false;
    std::memset(p, 0, sizeof *p);
    return true;
  });
}

void tui_pad_binds_set(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id, int button, int kind,
                       int index, int direction) {
  TarvicPadBindsStore *s = ready(desc, path);
  if (!s || empty_text(pad_id) || button < 0 || button >= button_limit(desc)) return;
  change_and_write(s, [&] {
    TarvicPadProfile *p = alloc_map(s, profile_id(pad_id));
    if (!p) return false;
    std::string token;
    if (kind == 2) {
      const char *axis = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(index));
      token = std::string(axis ? axis : "axis") + (direction < 0 ? "-" : "+");
    } else if (kind == 1) {
      const char *name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(index));
      token = name ? name : "";
    }
    copy_view(p->mapping[button], sizeof p->mapping[button], launcher_clean_value(token.c_str()));
    return true;
  });
}

void tui_pad_binds_reset(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id) {
  TarvicPadBindsStore *s = ready(desc, path);
  if (!s || empty_text(pad_id)) return;
  change_and_write(s, [&] {
    TarvicPadProfile *p = alloc_map(s, profile_id(pad_id));
    if (!p) return false;
    for (int b = 0; b < button_limit(desc); ++b) copy_view(p->mapping[b], sizeof p->mapping[b], desc->defaults[b]);
    return true;
  });
}

void tui_pad_binds_label(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id, int button,
                         char *out, size_t out_size) {
  TarvicPadBindsStore *s = ready(desc, path);
  const char *text = "(unbound)";
  if (s && button >= 0 && button < button_limit(desc)) {
    const TarvicPadProfile *p = find_profile_for(s, pad_id);
    if (p && p->mapping[button][0]) text = p->mapping[button];
    else if (s->default_mapping[button][0]) text = s->default_mapping[button];
    else if (!empty_text(desc->defaults[button])) text = desc->defaults[button];
  }
  copy_view(out, out_size, text);
}

int tui_pad_binds_known_count(const TarvicPadBindsSpec *desc, const char *path) {
  TarvicPadBindsStore *s = ready(desc, path);
  int n = 0;
  if (s)
    for (const TarvicPadProfile &p : s->profiles) n += p.used ? 1 : 0;
  return n;
}

int tui_pad_binds_known_at(const TarvicPadBindsSpec *desc, const char *path, int i, char *id_out, size_t id_size,
                           char *name_out, size_t name_size) {
  TarvicPadBindsStore *s = ready(desc, path);
  if (!s || i < 0) return 0;
  for (const TarvicPadProfile &p : s->profiles) {
    if (!p.used || i-- > 0) continue;
    copy_view(id_out, id_size, p.id);
    std::string name;
    if (p.name[0] && !is_gamepad_word(p.name)) name = p.name;
    else if (std::strlen(p.id) > 7) name = std::string("Controller \xE2\x80\xA6") + (p.id + std::strlen(p.id) - 8);
    else name = "Controller";
    copy_view(name_out, name_size, name);
    return 1;
  }
  return 0;
}

void tui_pad_binds_name(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id, char *out,
                        size_t out_size) {
  TarvicPadBindsStore *s = ready(desc, path);
  const TarvicPadProfile *p = s ? find_profile_for(s, pad_id) : nullptr;
  copy_view(out, out_size, p ? p->name : "");
}

int tui_pad_binds_name_is_custom(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id) {
  TarvicPadBindsStore *s = ready(desc, path);
  const TarvicPadProfile *p = s ? find_profile_for(s, pad_id) : nullptr;
  return p && p->name_custom ? 1 : 0;
}

int tui_pad_binds_deadzone(const TarvicPadBindsSpec *desc, const char *path, const char *pad_id) {
  TarvicPadBindsStore *s = ready(desc, path);
  const TarvicPadProfile *p = s ? find_profile_for(s, pad_id) : nullptr;
  if (p) return clampi(static_cast<int>(p->deadzone), 0, 100);
  return desc ? static_cast<int>(desc->default_deadzone) : 0;
}

void tui_pad_binds_sibling_path(const char *path, const char *file_name, char *out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = '\0';
  if (empty_text(file_name)) return;
  std::string result;
  const char *slash = path ? std::strrchr(path, '/') : nullptr;
  if (slash) result.assign(path, static_cast<size_t>(slash - path + 1));
  result += file_name;
  copy_view(out, out_size, result);
}

#define KV_PAD_FAMILY(prefix, SPEC)                                                                              \
  void prefix##_init(const char *path) { tui_pad_binds_init(&SPEC, path); }                                     \
  void prefix##_label(const char *path, const char *pad_id, int button, char *out, size_t out_size) {           \
    tui_pad_binds_label(&SPEC, path, pad_id, button, out, out_size);                                            \
  }                                                                                                              \
  void prefix##_set(const char *path, const char *pad_id, int button, int kind, int index, int direction) {    \
    tui_pad_binds_set(&SPEC, path, pad_id, button, kind, index, direction);                                     \
  }                                                                                                              \
  void prefix##_reset(const char *path, const char *pad_id) { tui_pad_binds_reset(&SPEC, path, pad_id); }       \
  void prefix##_remember(const char *path, const char *pad_id, const char *name, int deadzone) {                \
    tui_pad_binds_remember(&SPEC, path, pad_id, name, deadzone);                                                \
  }                                                                                                              \
  void prefix##_save_profile(const char *path, const char *pad_id, const char *name, int name_custom,           \
                             int deadzone) {                                                                     \
    tui_pad_binds_save_profile(&SPEC, path, pad_id, name, name_custom, deadzone);                               \
  }                                                                                                              \
  void prefix##_rename(const char *path, const char *pad_id, const char *name) {                                \
    tui_pad_binds_rename(&SPEC, path, pad_id, name);                                                            \
  }                                                                                                              \
  void prefix##_delete(const char *path, const char *pad_id) { tui_pad_binds_delete(&SPEC, path, pad_id); }     \
  int prefix##_known_count(const char *path) { return tui_pad_binds_known_count(&SPEC, path); }                 \
  int prefix##_known_at(const char *path, int i, char *id_out, size_t id_size, char *name_out,                  \
                        size_t name_size) {                                                                      \
    return tui_pad_binds_known_at(&SPEC, path, i, id_out, id_size, name_out, name_size);                        \
  }                                                                                                              \
  void prefix##_name(const char *path, const char *pad_id, char *out, size_t out_size) {                        \
    tui_pad_binds_name(&SPEC, path, pad_id, out, out_size);                                                     \
  }                                                                                                              \
  int prefix##_name_is_custom(const char *path, const char *pad_id) {                                           \
    return tui_pad_binds_name_is_custom(&SPEC, path, pad_id);                                                   \
  }                                                                                                              \
  int prefix##_deadzone(const char *path, const char *pad_id) { return tui_pad_binds_deadzone(&SPEC, path, pad_id); }

KV_PAD_FAMILY(tui_psx_pad_binds, kPsxPadSpec)
KV_PAD_FAMILY(tui_snes_pad_binds, kSnesPadSpec)
#undef KV_PAD_FAMILY

int tui_snes_pad_binds_index_from_ui(int row) {
  static const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  return row >= 0 && row < 12 ? kUiToStore[row] : -1;
}

const char *tui_snes_pad_binds_legacy_token(const char *token) {
  static const char *const kLegacyToken[][2] = {
      {"dpadup", "dpup"}, {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"}, {"dpadright", "dpright"},
      {"a", "a"},         {"b", "b"},             {"x", "x"},             {"y", "y"},
      {"back", "back"},   {"start", "start"},     {"guide", "guide"},     {"l1", "leftshoulder"},
      {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"}, {"l2", "lefttrigger"},
      {"r2", "righttrigger"}, {"l3", "leftstick"}, {"r3", "rightstick"}};
  if (empty_text(token) || std::strlen(token) >= 24) return nullptr;
  for (const auto &row : kLegacyToken)
    if (token_eq(token, row[0])) return row[1];
  return nullptr;
}

}  // extern "C"
