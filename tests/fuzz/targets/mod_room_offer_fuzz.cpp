// A room's mod plan offer as the lobby hands it over: the host's plan
// fingerprint, a package count and per package id, version and feature list,
// each copied into its fixed array without room for a NUL when it is too
// long. The offer reader bounds every count and text; the room commit over a
// small store either succeeds or leaves the selections and the session plan
// fingerprint as they were, and the end of netplay gives the selections back.
//
// Input: line 1 the plan fingerprint, line 2 the package count (decimal,
// any value), then one package a line as "id<TAB>version<TAB>features".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_work.h"
#include "mods/mod_lobby_caps.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;
using namespace KelvantorV4;

namespace {

PsxLobbyMatchCaps g_caps;
const PsxLobbyMatchCaps *caps() { return &g_caps; }

void put(const fs::path &file, const std::string &text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string look(const std::string &version) {
  return "format_version = 11\nid = \"kv.look\"\nversion = \"" + version +
         "\"\nname = \"Look\"\n[[target]]\ngame_id = \"*\"\n"
         "[[feature]]\nid = \"hud\"\nname = \"Hud\"\n[[feature]]\nid = \"music\"\nname = \"Music\"\n"
         "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 1\nmax = 4\n"
         "default = 1\n"
         "[[patch]]\nfeature = \"hud\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\n"
         "replace = \"01\"\n";
}

// Copies up to the array's size: a text that fills it has no NUL.
void fill(char *field, size_t width, const std::string &text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool same(const std::map<std::string, ModSelection> &a, const std::map<std::string, ModSelection> &b) {
  if (a.size() != b.size()) return false;
  for (const auto &[id, x] : a) {
    const auto it = b.find(id);
    if (it == b.end()) return false;
    const ModSelection &y = it->second;
    if (x.enabled != y.enabled || x.version != y.version || x.values != y.values ||
        x.features.size() != y.features.size())
      return false;
    for (const auto &[f, e] : x.features) {
      const auto g = y.features.find(f);
      if (g == y.features.end() || g->second.enabled != e.enabled || g->second.values != e.values ||
          g->second.resources != e.resources)
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const ModPackageManager pristine = [] {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    const fs::path mods = kelvantor_fuzz::work_folder("kv_fuzz_room", "mods");
    put(mods / "installed/kv.look/1.0.0/manifest.toml", look("1.0.0"));
    put(mods / "installed/kv.look/2.0.0/manifest.toml", look("2.0.0"));
    put(mods / "installed/kv.old/1.0.0/manifest.toml",
        "format_version = 1\nid = \"kv.old\"\nversion = \"1.0.0\"\nname = \"Old\"\n[[target]]\ngame_id = \"*\"\n"
        "[[patch]]\ntarget = \"main_exe\"\naddress = 0x80010008\nexpected = \"00\"\nreplace = \"01\"\n");
    std::string error;
    if (!mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, "", error)) std::abort();
    if (!mod_runtime_state().manager.set_feature_enabled("kv.look", "music", true, &error)) std::abort();
    mod_set_lobby_match_caps_query(caps);
    return mod_runtime_state().manager;
  }();
  RuntimeMods &s = mod_runtime_state();
  s.manager = pristine;
  mod_runtime_set_session_plan_fp("before");

  const std::vector<std::string> lines = split(std::string(reinterpret_cast<const char *>(data), size), '\n');
  g_caps = PsxLobbyMatchCaps{};
  g_caps.valid = 1;
  fill(g_caps.mod_plan_fp, sizeof g_caps.mod_plan_fp, lines[0]);
  g_caps.mod_count = lines.size() > 1 ? int32_t(std::strtol(lines[1].c_str(), nullptr, 10)) : 0;
  for (size_t i = 2; i < lines.size() && i - 2 < PSX_LOBBY_MAX_MOD_PKGS; ++i) {
    const std::vector<std::string> f = split(lines[i], '\t');
    PsxLobbyModPkg &p = g_caps.mods[i - 2];
    fill(p.id, sizeof p.id, f[0]);
    fill(p.ver, sizeof p.ver, f.size() > 1 ? f[1] : "");
    fill(p.feats, sizeof p.feats, f.size() > 2 ? f[2] : "");
  }

  ModRoomOffer offer;
  std::string why;
  if (mod_room_offer_read(g_caps, offer, &why)) {
    if (offer.packages.size() > PSX_LOBBY_MAX_MOD_PKGS || offer.plan_fp.size() > 71) std::abort();
    for (const ModRoomOffer::Package &p : offer.packages)
      if (p.id.size() > 95 || p.ver.size() > 31 || p.feats.size() > 383) std::abort();
  } else if (why != "Netplay mod plan offer is malformed." || offer.valid) {
    std::abort();
  }

  std::string error;
  if (!mod_runtime_commit_for_netplay("", error)) {
    if (error.empty()) std::abort();
    if (!same(s.manager.selections, pristine.selections)) std::abort();
    if (mod_runtime_session_plan_fp() != "before" || mod_runtime_holds_offline_store()) std::abort();
  }
  mod_runtime_end_netplay();
  if (!same(s.manager.selections, pristine.selections) || mod_runtime_holds_offline_store()) std::abort();
  return 0;
}
