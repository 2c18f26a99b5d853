#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"
#include "launcher/pad_binds.h"
#include "launcher/psx_keybinds_store.h"

namespace {

using namespace launcher_pads;

const char *pads_path() { return launcher_binds_pad_profiles_path(); }

void show_name(LauncherModel *m, int p, const char *name) { copy_str(m->pad_names[p], 64, name); }

std::string profile_name(const char *guid) {
  char name[64];
  tui_psx_pad_binds_name(pads_path(), guid, name, sizeof name);
  return name;
}

bool profile_exists(const char *guid) {
  char id[40], name[64];
  for (int i = 0; tui_psx_pad_binds_known_at(pads_path(), i, id, sizeof id, name, sizeof name); ++i)
    if (token_eq(id, guid)) return true;
  return false;
}

// The connected pad that belongs to player p (sync step 3), or null.
const LauncherPadInfo *find_device(const LauncherModel *m, int p, const LauncherPadInfo *pads, int count) {
  const int claim = m->settings.pad_instance[p];
  if (claim > 0)
    for (int i = 0; i < count; ++i)
      if (static_cast<int64_t>(pads[i].id) + 1 == claim && token_eq(pads[i].guid, guid_of(m, p)) &&
          !psx_instance_claimed_by_other(m, p, pads[i].id))
        return &pads[i];
  for (int i = 0; i < count; ++i)
    if (token_eq(pads[i].guid, guid_of(m, p)) && !psx_instance_claimed_by_other(m, p, pads[i].id)) return &pads[i];
  return nullptr;
}

void give_first_free_pad(LauncherModel *m, int p, const LauncherPadInfo *pads, int count, bool need_guid) {
  const LauncherPadInfo *pick = nullptr;
  for (int i = 0; i < count && !pick; ++i)
    if ((!need_guid || pads[i].guid[0]) && !psx_instance_claimed_by_other(m, p, pads[i].id)) pick = &pads[i];
  if (!pick) pick = &pads[0];
  launcher_model_set_source(m, p, LAUNCHER_SOURCE_GAMEPAD, static_cast<int>(pick->id), pick->name, pick->guid);
}

}  // namespace

namespace launcher_pads {

bool empty_or_gamepad(const char *s) { return !s || !*s || std::strcmp(s, "Gamepad") == 0; }

// "Controller" with the GUID (its last 8 characters when longer).
std::string fallback_name(const char *guid) {
  const size_t n = guid ? std::strlen(guid) : 0;
  if (n == 0) return "Controller";
  if (n < 8) return std::string("Controller ") + guid;
  return std::string("Controller \xE2\x80\xA6") + (guid + n - 8);
}

}  // namespace launcher_pads

extern "C" {

int psx_instance_claimed_by_other(const LauncherModel *m, int p, uint32_t instance) {
  if (!m) return 0;
  for (int q = 0; q < 8; ++q)
    if (q != p && gamepad_player(m, q) &&
        static_cast<int64_t>(m->settings.pad_instance[q]) == static_cast<int64_t>(instance) + 1)
      return 1;
  return 0;
}

void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherPadInfo *pads, int count) {
  if (!is_psx(m)) return;
  if (!pads || count < 0) count = 0;
  const int visible = launcher_model_visible_player_count(m);
  for (int p = 0; p < visible; ++p) {
    if (!gamepad_player(m, p)) continue;
    if (!guid_of(m, p)[0]) {
      if (count > 0) {
        give_first_free_pad(m, p, pads, count, true);
      } else {
        char id[40], name[64];
        for (int i = 0; tui_psx_pad_binds_known_at(pads_path(), i, id, sizeof id, name, sizeof name); ++i) {
          bool used = false;
          for (int q = 0; q < 8; ++q) used |= q != p && gamepad_player(m, q) && token_eq(guid_of(m, q), id);
          if (used) continue;
          copy_str(m->settings.pad_guid[p], sizeof m->settings.pad_guid[p], id);
          show_name(m, p, name);
          break;
        }
      }
    }
    if (!guid_of(m, p)[0]) continue;
    const LauncherPadInfo *dev = find_device(m, p, pads, count);
    if (dev) {
      m->pad_instance_ids[p] = static_cast<int32_t>(dev->id);
      m->settings.pad_instance[p] = static_cast<int32_t>(dev->id) + 1;
      if (tui_psx_pad_binds_name_is_custom(pads_path(), guid_of(m, p))) {
        const std::string name = profile_name(guid_of(m, p));
        if (!name.empty()) show_name(m, p, name.c_str());
      } else if (!empty_or_gamepad(dev->name) && std::strncmp(dev->name, m->pad_names[p], 63) != 0) {
        show_name(m, p, dev->name);
        tui_psx_pad_binds_remember(pads_path(), guid_of(m, p), dev->name, -1);
      }
    } else {
      const std::string name = profile_name(guid_of(m, p));
      if (!empty_or_gamepad(name.c_str())) show_name(m, p, name.c_str());
      else if (empty_or_gamepad(m->pad_names[p])) show_name(m, p, fallback_name(guid_of(m, p)).c_str());
      m->pad_instance_ids[p] = 0;
      m->settings.pad_instance[p] = 0;
    }
  }
}

void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherPadInfo *pads, int count) {
  if (!is_psx(m)) return;
  if (!pads || count < 0) count = 0;
  for (int p = 0; p < 8; ++p) {
    if (!gamepad_player(m, p)) continue;
    if (count > 0 && !guid_of(m, p)[0]) give_first_free_pad(m, p, pads, count, false);
    if (!guid_of(m, p)[0]) continue;
    const int custom = tui_psx_pad_binds_name_is_custom(pads_path(), guid_of(m, p));
    std::string name;
    if (custom) {
      name = profile_name(guid_of(m, p));
      if (name.empty()) name = fallback_name(guid_of(m, p));
    } else {
      name = empty_or_gamepad(m->pad_names[p]) ? fallback_name(guid_of(m, p)) : std::string(m->pad_names[p]);
      if (const LauncherPadInfo *dev = count > 0 ? find_device(m, p, pads, count) : nullptr) {
        if (dev->name[0]) name = dev->name;
        m->pad_instance_ids[p] = static_cast<int32_t>(dev->id);
        m->settings.pad_instance[p] = static_cast<int32_t>(dev->id) + 1;
      }
      show_name(m, p, name.c_str());
    }
    const int dz = clamp_deadzone(m->settings.deadzone_pct[p]);
    tui_psx_pad_binds_save_profile(pads_path(), guid_of(m, p), name.c_str(), custom, dz);
  }
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel *m) {
  if (!is_psx(m)) return;
  for (int p = 0; p < 8; ++p) {
    if (!gamepad_player(m, p) || !guid_of(m, p)[0] || !empty_or_gamepad(m->pad_names[p])) continue;
    const std::string name = profile_name(guid_of(m, p));
    show_name(m, p, empty_or_gamepad(name.c_str()) ? fallback_name(guid_of(m, p)).c_str() : name.c_str());
  }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int player) {
  if (!is_psx(m)) return;
  const int p = clamp_player(player);
  if (!gamepad_player(m, p) || !guid_of(m, p)[0]) return;
  const std::string name = profile_name(guid_of(m, p));
  if (!empty_or_gamepad(name.c_str())) show_name(m, p, name.c_str());
  m->settings.deadzone_pct[p] = tui_psx_pad_binds_deadzone(pads_path(), guid_of(m, p));
  reload_player_display(m, p + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel *m, int player) {
  if (!is_psx(m) || player < 1 || player > 8) return;
  const int p = player - 1;
  if (!gamepad_player(m, p) || !guid_of(m, p)[0]) return;
  const std::string name =
      empty_or_gamepad(m->pad_names[p]) ? fallback_name(guid_of(m, p)) : std::string(m->pad_names[p]);
  const int dz = clamp_deadzone(m->settings.deadzone_pct[p]);
  tui_psx_pad_binds_save_profile(pads_path(), guid_of(m, p), name.c_str(),
                                 tui_psx_pad_binds_name_is_custom(pads_path(), guid_of(m, p)), dz);
  // Show what the profile holds (the old name when the file could not be written).
  const std::string stored = profile_name(guid_of(m, p));
  show_name(m, p, stored.empty() ? name.c_str() : stored.c_str());
  reload_player_display(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel *m, int player, const char *name) {
  if (!is_psx(m) || player < 1 || player > 8 || !name || !*name) return;
  const int p = player - 1;
  if (!guid_of(m, p)[0]) return;
  tui_psx_pad_binds_rename(pads_path(), guid_of(m, p), name);
  const std::string clean = launcher_clean_value(name).substr(0, 63);
  if (profile_name(guid_of(m, p)) == clean) show_name(m, p, clean.c_str());
}

void launcher_binds_delete_psx_gamepad(LauncherModel *m, int player) {
  if (!is_psx(m) || player < 1 || player > 8) return;
  const std::string guid = guid_of(m, player - 1);
  if (guid.empty()) return;
  tui_psx_pad_binds_delete(pads_path(), guid.c_str());
  if (profile_exists(guid.c_str())) return;  // not written: nothing changed
  for (int q = 0; q < 8; ++q)
    if (gamepad_player(m, q) && token_eq(guid_of(m, q), guid.c_str()))
      launcher_model_set_source(m, q, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  launcher_binds_refresh(m);
}

int launcher_binds_psx_known_count(void) { return tui_psx_pad_binds_known_count(pads_path()); }

int launcher_binds_psx_known_at(int i, char *id_out, size_t id_size, char *name_out, size_t name_size) {
  return tui_psx_pad_binds_known_at(pads_path(), i, id_out, id_size, name_out, name_size);
}

int launcher_binds_psx_name_is_custom(const char *guid) {
  if (!guid || !*guid) return 0;
  return tui_psx_pad_binds_name_is_custom(pads_path(), guid);
}

}  // extern "C"
