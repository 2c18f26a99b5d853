#include "launcher/launcher_settings_file.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/binds_text.h"
#include "launcher/launcher_ini.h"

namespace {

using Settings = TarvicLauncherCSettings;
using GameInfo = TarvicLauncherCGameInfo;

enum class Kind { integer, flag, text, output_method, vsync, display_aspect };

struct Row {
  const char *section;
  const char *key;
  size_t offset;
  size_t size;  // 4 for numbers, the array length for texts
  bool (*gate)(const GameInfo &);
  Kind kind;
  int lo, hi;
};

bool shader(const GameInfo &g) { return g.offer_shader != 0; }
// The game info has no switch of its own for the display aspect: a title
// that offers it brings its own aspect list (4:3, 8:7, 1:1).
bool display_aspect(const GameInfo &g) { return g.aspect_labels && g.aspect_count > 0; }
bool frame_blend(const GameInfo &g) { return g.offer_frame_blend != 0; }
bool vsync(const GameInfo &g) { return g.offer_vsync != 0; }
bool renderer(const GameInfo &g) { return g.offer_renderer != 0; }
bool msu1(const GameInfo &g) { return g.offer_msu1 != 0; }
bool run_ahead(const GameInfo &g) { return g.offer_run_ahead != 0; }
bool rewind(const GameInfo &g) { return g.offer_rewind != 0; }

#define NUM(field) offsetof(Settings, field), 4
#define TEXT(field) offsetof(Settings, field), sizeof(Settings::field)

const Row kSettings[] = {
    {"Graphics", "WindowScale", NUM(window_scale), nullptr, Kind::integer, 1, 8},
    {"Graphics", "Fullscreen", NUM(fullscreen), nullptr, Kind::integer, 0, 2},
    {"Graphics", "IgnoreAspectRatio", NUM(ignore_aspect_ratio), nullptr, Kind::flag, 0, 1},
    {"Graphics", "LinearFiltering", NUM(linear_filtering), nullptr, Kind::flag, 0, 1},
    {"Graphics", "OutputMethod", NUM(output_method), nullptr, Kind::output_method, 0, 2},
    {"Graphics", "Shader", TEXT(shader_path), shader, Kind::text, 0, 0},
    {"Graphics", "DisplayAspect", NUM(display_aspect), display_aspect, Kind::display_aspect, 0, 2},
    {"Graphics", "FrameBlend", NUM(frame_blend), frame_blend, Kind::flag, 0, 1},
    {"Graphics", "VSync", NUM(vsync), vsync, Kind::vsync, 1, 3},
    {"Graphics", "Renderer", TEXT(renderer_id), renderer, Kind::text, 0, 0},
    {"Sound", "EnableAudio", NUM(enable_audio), nullptr, Kind::flag, 0, 1},
    {"Sound", "AudioFreq", NUM(audio_freq), nullptr, Kind::integer, 8000, 96000},
    {"Sound", "Volume", NUM(volume), nullptr, Kind::integer, 0, 100},
    {"Sound", "Msu1Enabled", NUM(msu1_enabled), msu1, Kind::flag, 0, 1},
    {"Sound", "Msu1Dir", TEXT(msu1_dir), msu1, Kind::text, 0, 0},
    {"General", "SkipLauncher", NUM(skip_launcher), nullptr, Kind::flag, 0, 1},
    {"General", "RunAhead", NUM(run_ahead), run_ahead, Kind::integer, 0, 4},
    {"Rewind", "Enabled", NUM(rewind_enabled), rewind, Kind::flag, 0, 1},
    {"Rewind", "Depth", NUM(rewind_depth), rewind, Kind::integer, 1, 600},
    {"Rewind", "Interval", NUM(rewind_interval), rewind, Kind::integer, 1, 60},
    {"Controller", "SourceP1", NUM(source[0]), nullptr, Kind::integer, 0, 2},
    {"Controller", "SourceP2", NUM(source[1]), nullptr, Kind::integer, 0, 2},
    {"GamepadMap", "Deadzone", NUM(deadzone_pct[0]), nullptr, Kind::integer, 0, 100},
    {"GamepadMap", "DeadzoneP2", NUM(deadzone_pct[1]), nullptr, Kind::integer, 0, 100},
    {"Controller", "GuidP1", offsetof(Settings, pad_guid[0]), sizeof(Settings::pad_guid[0]), nullptr, Kind::text, 0, 0},
    {"Controller", "GuidP2", offsetof(Settings, pad_guid[1]), sizeof(Settings::pad_guid[1]), nullptr, Kind::text, 0, 0},
};

#undef NUM
#undef TEXT

constexpr size_t kConfigLineLimit = 2047;

bool equal(std::string_view a, std::string_view b) { return launcher_ci_equal(a, b); }

const char *config_file_of(const GameInfo *g) {
  return g->config_ini_path && *g->config_ini_path ? g->config_ini_path : "config.ini";
}

bool applies(const Row &r, const GameInfo &g) { return !r.gate || r.gate(g); }

int32_t *number(Settings *s, const Row &r) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<unsigned char *>(s) + r.offset);
}
int32_t number(const Settings *s, const Row &r) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const unsigned char *>(s) + r.offset, sizeof v);
  return v;
}
char *text(Settings *s, const Row &r) { return reinterpret_cast<char *>(s) + r.offset; }
const char *text(const Settings *s, const Row &r) { return reinterpret_cast<const char *>(s) + r.offset; }

// A value of a named kind as its number; false when it names nothing.
bool convert(const Row &r, std::string_view v, long *out) {
  struct Name {
    const char *name;
    long value;
  };
  static const Name kOutput[] = {{"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}};
  static const Name kVsync[] = {{"1", 1}, {"true", 1}, {"0", 2}, {"false", 2}, {"adaptive", 3}};
  static const Name kAspect[] = {{"4:3", 0}, {"CRT", 0},          {"0", 0}, {"8:7", 1},         {"SquarePixels", 1},
                                 {"1", 1},   {"1:1", 2},          {"SquareFrame", 2}, {"2", 2}};
  const auto lookup = [&](const Name *names, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (equal(v, names[i].name)) {
        *out = names[i].value;
        return true;
      }
    return false;
  };
  switch (r.kind) {
    case Kind::integer:
      return binds_text::parse_int(v, r.lo, r.hi, out);
    case Kind::flag:
      if (equal(v, "true")) return *out = 1, true;
      if (equal(v, "false")) return *out = 0, true;
      return binds_text::parse_int(v, 0, 1, out);
    case Kind::output_method:
      return lookup(kOutput, 3);
    case Kind::vsync:
      return lookup(kVsync, 5);
    case Kind::display_aspect:
      return lookup(kAspect, 9);
    case Kind::text:
      break;
  }
  return false;
}

std::string format(const Row &r, int32_t v) {
  static const char *const kOutput[] = {"SDL", "SDL-Software", "OpenGL"};
  static const char *const kAspect[] = {"4:3", "8:7", "1:1"};
  switch (r.kind) {
    case Kind::output_method:
      return kOutput[v];
    case Kind::vsync:
      return v == 1 ? "1" : v == 2 ? "0" : "adaptive";
    case Kind::display_aspect:
      return kAspect[v];
    default:
      return std::to_string(v);
  }
}

void apply_line(Settings *s, const GameInfo &g, std::string_view section, std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view key = binds_text::trim(line.substr(0, eq));
  std::string_view value = binds_text::trim(line.substr(eq + 1));
  for (const Row &r : kSettings) {
    if (!equal(section, r.section) || !equal(key, r.key) || !applies(r, g)) continue;
    if (r.kind == Kind::text) {
      if (value.size() < r.size) {
        std::memcpy(text(s, r), value.data(), value.size());
        text(s, r)[value.size()] = '\0';
      }
      return;
    }
    value = binds_text::trim(value.substr(0, value.find_first_of("#;")));
    long v = 0;
    if (convert(r, value, &v) && v >= r.lo && v <= r.hi) *number(s, r) = static_cast<int32_t>(v);
    return;
  }
}

bool ends_within(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

}  // namespace

extern "C" {

int launcher_settings_supported(const TarvicLauncherCGameInfo *game_info) {
  return game_info && game_info->console_name && equal(game_info->console_name, "SUPER NINTENDO") ? 1 : 0;
}

void launcher_settings_load(TarvicLauncherCSettings *settings, const TarvicLauncherCGameInfo *game_info) {
  if (!settings || !launcher_settings_supported(game_info)) return;
  std::string all;
  if (launcher_read_file(config_file_of(game_info), &all) != LauncherFileRead::ok) return;
  std::string section;
  size_t start = 0;
  while (start < all.size()) {
    const size_t nl = all.find('\n', start);
    const size_t end = nl == std::string::npos ? all.size() : nl;
    const size_t length = end - start;
    const std::string_view raw(all.data() + start, length);
    start = end + 1;
    // A line that does not fit the reader's 2,047-character line is skipped whole.
    if (length > kConfigLineLimit || (length == kConfigLineLimit && nl != std::string::npos)) continue;
    const std::string_view line = binds_text::trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      section = close == std::string_view::npos
                    ? std::string()
                    : std::string(binds_text::trim(line.substr(1, close - 1)).substr(0, 63));
      continue;
    }
    if (!section.empty()) apply_line(settings, *game_info, section, line);
  }
}

void launcher_settings_save(const TarvicLauncherCSettings *current, const TarvicLauncherCSettings *snapshot,
                            const TarvicLauncherCGameInfo *game_info) {
  if (!current || !snapshot || !launcher_settings_supported(game_info)) return;
  const char *path = config_file_of(game_info);
  for (const Row &r : kSettings) {
    if (!applies(r, *game_info)) continue;
    if (r.kind == Kind::text) {
      const char *now = text(current, r), *before = text(snapshot, r);
      if (!ends_within(now, r.size) || !ends_within(before, r.size) || std::strcmp(now, before) == 0) continue;
      if (std::strpbrk(now, "\r\n")) continue;  // a value may never add a line to the file
      launcher_ini_kv_write(path, r.section, r.key, now);
      continue;
    }
    const int32_t now = number(current, r);
    if (now == number(snapshot, r) || now < r.lo || now > r.hi) continue;
    launcher_ini_kv_write(path, r.section, r.key, format(r, now).c_str());
  }
  for (int p = 0; p < 2; ++p) {
    if (current->source[p] == snapshot->source[p]) continue;
    const std::string key = "EnableGamepad" + std::to_string(p + 1);
    launcher_ini_kv_write(path, "GamepadMap", key.c_str(), current->source[p] == 2 ? "true" : "false");
  }
}

}  // extern "C"
