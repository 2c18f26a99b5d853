// The disc tray: requests over the CD-ROM roster, their result codes, the
// automatic poll and the request log.
#include "ui_ingame/disc_tray.h"

#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "netplay/netplay.h"
#include "state/rewind.h"
#include "ui_ingame/savestate_menu.h"

namespace {

DiscTrayLogEntry s_log[DISC_TRAY_LOG_SIZE];
int64_t s_log_total = 0;
DiscTrayHostHook s_hook = nullptr;
void* s_hook_ctx = nullptr;
int32_t s_episode_disc = 0;
bool s_attempted = false;

void log_request(int origin, int disc, int before, int after, int result, int dropped) {
  DiscTrayLogEntry& e = s_log[s_log_total % DISC_TRAY_LOG_SIZE];
  e.sequence = s_log_total;
  e.cycles = psx_cycle_count;
  e.origin = origin;
  e.requested = disc;
  e.before = before;
  e.after = after;
  e.result = result;
  e.dropped = dropped;
  ++s_log_total;
}

}  // namespace

extern "C" {

int psx_disc_tray_disc_count(void) {
  const int n = cdrom_disc_roster_count();
  return n > 0 ? n : 0;
}

int psx_disc_tray_mounted_disc(void) { return psx_disc_tray_disc_count() > 0 ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int disc) {
  return psx_disc_tray_disc_count() > 0 ? cdrom_disc_roster_path(disc) : nullptr;
}

int psx_disc_tray_cycle(int disc, int origin) {
  int count = cdrom_disc_roster_count();
  const bool roster = count > 0;
  const int before = roster ? cdrom_disc_selected() : 0;
  int after = before;
  int dropped = 0;
  int result = DISC_TRAY_OK;
  if (!roster) count = 0;
  if (!roster && disc != 0) {
    result = DISC_TRAY_NO_ROSTER;
  } else if (uint32_t(disc) > uint32_t(count)) {
    result = DISC_TRAY_OUT_OF_RANGE;
  } else if (psx_netplay_active()) {
    result = DISC_TRAY_NETPLAY;
  } else if (disc == 0) {
    debug_force_cd_reinsert();
  } else {
    const bool ok = cdrom_disc_select(disc) != 0;
    after = cdrom_disc_selected();
    // The history belongs to the disc it was taken on: it goes exactly when
    // the drive now holds another disc. A selection that failed leaves the
    // drive's disc (and so the history) as it was.
    if (after != before) {
      const int n = psx_rewind_discard_history();
      dropped = n > 0 ? n : 0;
    }
    if (!ok) {
      result = DISC_TRAY_OPEN_FAILED;
    } else {
      psx_savestate_menu_note_slots_changed();
      if (s_hook && disc != before) s_hook(s_hook_ctx, disc, cdrom_disc_roster_path(disc));
    }
  }
  log_request(origin, disc, before, after, result, dropped);
  return result;
}

int psx_disc_tray_auto_poll(int disc, int allowed) {
  if (disc != s_episode_disc) {
    s_episode_disc = disc;
    s_attempted = false;
  }
  if (disc < 1 || !allowed || s_attempted) return -1;
  if (cdrom_disc_roster_count() > 0 && cdrom_disc_selected() == disc) return -1;
  s_attempted = true;
  return psx_disc_tray_cycle(disc, DISC_TRAY_ORIGIN_AUTO);
}

const char* psx_disc_tray_result_name(int code) {
  switch (code) {
    case DISC_TRAY_OK: return "ok";
    case DISC_TRAY_NO_ROSTER: return "no_roster";
    case DISC_TRAY_OUT_OF_RANGE: return "out_of_range";
    case DISC_TRAY_NETPLAY: return "netplay";
    case DISC_TRAY_OPEN_FAILED: return "open_failed";
    default: return "unknown";
  }
}

const char* psx_disc_tray_origin_name(int origin) {
  switch (origin) {
    case DISC_TRAY_ORIGIN_MENU: return "menu";
    case DISC_TRAY_ORIGIN_HOTKEY_REINSERT: return "hotkey_reinsert";
    case DISC_TRAY_ORIGIN_DEBUG_SELECT: return "debug_select";
    case DISC_TRAY_ORIGIN_DEBUG_REINSERT: return "debug_reinsert";
    case DISC_TRAY_ORIGIN_DEBUG_MENU: return "debug_menu";
    case DISC_TRAY_ORIGIN_AUTO: return "auto";
    default: return "unknown";
  }
}

int64_t psx_disc_tray_log(const DiscTrayLogEntry** ring) {
  if (ring) *ring = s_log;
  return s_log_total;
}

void psx_disc_tray_set_host_hook(DiscTrayHostHook hook, void* context) {
  s_hook = hook;
  s_hook_ctx = hook ? context : nullptr;
}

void psx_disc_tray_reset_session(void) {
  s_attempted = false;
  s_episode_disc = 0;
}

}  // extern "C"
