// START FROM: the catalogue of this game's save states and replays, and the
// hand-over of the chosen entry to the game's start.
#include "launcher/launcher_start_from.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/outside_file.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_start_from_read.h"
#include "launcher/launcher_util.h"

// The row is a plain record copied by value between the scan and the model.
static_assert(sizeof(LauncherStartEntry) == 1176 && offsetof(LauncherStartEntry, time) == 32 &&
                  offsetof(LauncherStartEntry, label) == 40 && offsetof(LauncherStartEntry, path) == 136 &&
                  offsetof(LauncherStartEntry, thumb_offset) == 1160,
              "START FROM row layout");

namespace {

namespace sf = KelvantorV4::start_from;
using KelvantorV4::OutsideFile;

bool s_set_slot = false;
bool s_set_replay = false;

bool ends_with(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool copy_fits(char *dst, size_t size, const std::string &src) {
  if (src.size() >= size) return false;
  std::memcpy(dst, src.c_str(), src.size() + 1);
  return true;
}

// One slot file of a BIOS folder.
struct SlotFile {
  std::string bios;
  uint32_t game = 0;
  int disc = 0;
  int slot = 0;
  int64_t time = 0;
  std::string path;
  uint32_t codegen = 0;
};

enum NameKind { kNoMatch, kState, kReplaySlot };

// The four name forms, the disc form of each kind first; the whole name must
// be consumed.
NameKind match_name(const std::string &name, uint32_t *game, int *disc, int *slot) {
  const char *s = name.c_str();
  const int len = static_cast<int>(name.size());
  unsigned id = 0;
  int d = 0, sl = 0, n = -1;
  struct Form {
    const char *format;
    bool with_disc;
    NameKind kind;
  };
  static const Form kForms[] = {{"state_%8X_disc%d_slot%2d.pst%n", true, kState},
                                {"state_%8X_slot%2d.pst%n", false, kState},
                                {"replay_%8X_disc%d_slot%2d.psxrpl%n", true, kReplaySlot},
                                {"replay_%8X_slot%2d.psxrpl%n", false, kReplaySlot}};
  for (const Form &f : kForms) {
    n = -1;
    d = 0;
    if (f.with_disc) {
      if (std::sscanf(s, f.format, &id, &d, &sl, &n) != 3 || n != len || d < 1) continue;
    } else {
      if (std::sscanf(s, f.format, &id, &sl, &n) != 2 || n != len) continue;
    }
    *game = id;
    *disc = d;
    *slot = sl;
    return f.kind;
  }
  return kNoMatch;
}

void clean_label(char *dst, const std::string &text) {
  size_t n = std::min<size_t>(text.size(), 95);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    dst[i] = (c < 33 || c == 127) ? ' ' : static_cast<char>(c);
  }
  dst[n] = '\0';
}

uint32_t build_of(bool known, uint32_t build_hash, bool has, uint32_t file_hash) {
  if (!known || !has) return 0;
  return build_hash == file_hash ? 1 : 2;
}

void keep_newest(std::vector<LauncherStartEntry> &rows, size_t cap, int32_t *dropped) {
  std::sort(rows.begin(), rows.end(), newer);
  if (rows.size() > cap) {
    *dropped = static_cast<int32_t>(rows.size() - cap);
    rows.resize(cap);
  }
}

}  // namespace



std::vector<std::string> files_of(const std::string &folder) {
  std::vector<std::string> names;
  DIR *d = ::opendir(folder.c_str());
  if (!d) return names;
  while (const dirent *e = ::readdir(d)) {
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      regular = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

bool newer(const LauncherStartEntry &a, const LauncherStartEntry &b) {
  if (a.time != b.time) return a.time > b.time;
  return std::strcmp(a.path, b.path) < 0;
}

namespace {

// One replay row, or false when the file is skipped.
bool replay_row(const std::string &path, const std::string &label, int slot, int disc, bool known, uint32_t build_hash,
                LauncherStartEntry *e) {
  sf::ReplayFacts r;
  if (!sf::read_replay(path, &r)) return false;
  *e = LauncherStartEntry{};
  if (!copy_fits(e->path, sizeof e->path, path)) return false;
  e->kind = 2;
  e->slot = slot;
  e->disc_number = disc;
  e->build = build_of(known, build_hash, r.has_codegen, r.codegen);
  e->from_power_on = r.from_power_on ? 1 : 0;
  e->unfinished = ends_with(path, ".partial.psxrpl") ? 1 : 0;
  e->frames = r.frames;
  e->time = r.time;
  clean_label(e->label, r.name.empty() ? label : r.name);
  if (r.thumb_width > 0) {
    std::memcpy(e->thumb_path, e->path, sizeof e->path);
    e->thumb_offset = r.thumb_offset;
    e->thumb_width = r.thumb_width;
    e->thumb_height = r.thumb_height;
  }
  return true;
}

}  // namespace

extern "C" {

int psx_start_codegen_hash(const char *folder, uint32_t *hash) {
  if (!folder || !hash) return 0;
  OutsideFile f;
  if (!f.open(join(folder, "overlay_codegen_hash.h"))) return 0;
  char text[2048];
  const size_t n = f.read_at(0, text, 2047);
  text[n] = '\0';
  // The first "PSX_OVERLAY_CODEGEN_HASH" followed by a blank or a tab and a
  // number that, with the white space, spans at least 3 characters.
  static const char kName[] = "PSX_OVERLAY_CODEGEN_HASH";
  for (const char *p = text; (p = std::strstr(p, kName)) != nullptr; p += 1) {
    const char *q = p + sizeof kName - 1;
    if (*q != ' ' && *q != '\t') continue;
    unsigned long long v = 0;
    int used = 0;
    if (std::sscanf(q, "%llx%n", &v, &used) == 1 && used >= 3) {
      *hash = static_cast<uint32_t>(v);
      return 1;
    }
  }
  return 0;
}

int psx_start_scan(const char *saves, const char *game_folder, LauncherStartEntry *out, int max, int32_t summary[4]) {
  uint32_t build_hash = 0;
  const bool known = psx_start_codegen_hash(game_folder, &build_hash) != 0;
  int32_t sum[4] = {known ? 1 : 0, 0, 0, 0};
  const auto done = [&](int count) {
    if (summary) std::memcpy(summary, sum, sizeof sum);
    return count;
  };
  if (!saves || !*saves || max <= 0 || !out) return done(0);
  const std::string root = saves;

  std::vector<SlotFile> states, replay_slots;
  for (const char *bios : {"scph1001", "openbios"}) {
    const std::string folder = join(root, bios);
    for (const std::string &name : files_of(folder)) {
      SlotFile s;
      const NameKind kind = match_name(name, &s.game, &s.disc, &s.slot);
      if (kind == kNoMatch) continue;
      s.bios = bios;
      s.path = join(folder, name);
      if (kind == kState) {
        if (s.slot < 0 || s.slot > 11 || !sf::read_state_header(s.path, &s.codegen, &s.time)) continue;
        states.push_back(s);
      } else {
        OutsideFile f;
        if (s.slot < 1 || s.slot > 12 || !sf::open_nonempty(s.path, f, &s.time)) continue;
        replay_slots.push_back(s);
      }
    }
  }

  // The newest slot file names the group shown: its BIOS folder and game.
  const std::vector<SlotFile> &deciding = states.empty() ? replay_slots : states;
  const SlotFile *newest = nullptr;
  for (const SlotFile &s : deciding)
    if (!newest || s.time > newest->time) newest = &s;
  const auto in_group = [&](const SlotFile &s) { return newest && s.bios == newest->bios && s.game == newest->game; };

  std::vector<LauncherStartEntry> state_rows;
  for (const SlotFile &s : states) {
    if (!in_group(s)) {
      ++sum[PSX_START_SUMMARY_OTHER_STATES];
      continue;
    }
    LauncherStartEntry e{};
    if (!copy_fits(e.path, sizeof e.path, s.path)) continue;
    e.kind = 1;
    e.slot = s.slot;
    e.disc_number = s.disc;
    e.time = s.time;
    e.build = build_of(known, build_hash, true, s.codegen);
    std::snprintf(e.label, sizeof e.label, "Slot %d", s.slot + 1);
    const std::string thumb = s.path.substr(0, s.path.size() - 4) + ".thumb";
    int32_t w = 0, h = 0;
    if (sf::read_state_thumb(thumb, &w, &h) && copy_fits(e.thumb_path, sizeof e.thumb_path, thumb)) {
      e.thumb_offset = 12;
      e.thumb_width = w;
      e.thumb_height = h;
    }
    state_rows.push_back(e);
  }
  keep_newest(state_rows, PSX_START_MAX_STATES, &sum[PSX_START_SUMMARY_STATES_DROPPED]);

  std::vector<LauncherStartEntry> replay_rows;
  const std::string exported = join(root, "replays");
  for (const std::string &name : files_of(exported)) {
    if (name.size() < 7 || !ends_with(name, ".psxrpl")) continue;
    LauncherStartEntry e;
    if (replay_row(join(exported, name), name.substr(0, name.size() - 7), -1, 0, known, build_hash, &e))
      replay_rows.push_back(e);
  }
  for (const SlotFile &s : replay_slots) {
    if (!in_group(s)) continue;
    char label[32];
    std::snprintf(label, sizeof label, "Replay %d", s.slot);
    LauncherStartEntry e;
    if (replay_row(s.path, label, s.slot - 1, s.disc, known, build_hash, &e)) replay_rows.push_back(e);
  }
  keep_newest(replay_rows, PSX_START_MAX_REPLAYS, &sum[PSX_START_SUMMARY_REPLAYS_DROPPED]);

  int count = 0;
  for (const auto *rows : {&state_rows, &replay_rows})
    for (const LauncherStartEntry &e : *rows)
      if (count < max) out[count++] = e;
  return done(count);
}

void psx_start_from_load(LauncherModel *model, const char *base, const char *save_folder) {
  if (!model || !launcher_model_start_from_available(model)) return;
  static LauncherStartEntry s_rows[LAUNCHER_START_ROWS];
  std::string saves;
  if (save_folder && *save_folder) saves = save_folder;
  else if (base && *base) saves = join(base, "saves");
  int32_t summary[4] = {};
  const int count = psx_start_scan(saves.c_str(), base, s_rows, LAUNCHER_START_ROWS, summary);
  launcher_model_set_start_entries(model, s_rows, count, summary);
}

void psx_start_from_vars(const LauncherModel *model, int cancel, PsxStartFromVars *out) {
  if (!out) return;
  *out = PsxStartFromVars{};
  out->slot_name = "PSX_LOAD_SLOT";
  out->replay_name = "PSX_REPLAY_FILE";
  if (cancel || !model) return;
  int slot = -1;
  const char *path = nullptr;
  const int kind = launcher_model_start_handover(model, &slot, &path);
  if (kind == 1 && slot >= 0) std::snprintf(out->slot_value, sizeof out->slot_value, "%d", slot);
  // A path that fills the whole field has no room for its end: too long.
  if (kind == 2 && path && *path) {
    const size_t n = strnlen(path, sizeof out->replay_value);
    if (n < sizeof out->replay_value) std::memcpy(out->replay_value, path, n + 1);
  }
}

void psx_start_from_apply(LauncherModel *model, int cancel) {
  PsxStartFromVars v;
  psx_start_from_vars(model, cancel, &v);
  if (v.slot_value[0]) {
    setenv(v.slot_name, v.slot_value, 1);
    s_set_slot = true;
  } else if (s_set_slot) {
    unsetenv(v.slot_name);
    s_set_slot = false;
  }
  if (v.replay_value[0]) {
    setenv(v.replay_name, v.replay_value, 1);
    s_set_replay = true;
  } else if (s_set_replay) {
    unsetenv(v.replay_name);
    s_set_replay = false;
  }
}

}  // extern "C"
