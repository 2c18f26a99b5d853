// The disc tray: the one way a running session changes or reinserts the
// emulated disc of a multi-disc title. It works over the CD-ROM layer's disc
// roster (discs numbered from 1), refuses changes during netplay, drops the
// rewind history when the mounted disc changed, tells the save-state menu
// that slots may have changed, calls the host's hook on a new disc and keeps
// every request in a 32-entry ring log. Main thread only.
#pragma once

#include <cstdint>

extern "C" {

// Result codes of a request.
enum {
  DISC_TRAY_OK = 0,
  DISC_TRAY_NO_ROSTER = 1,
  DISC_TRAY_OUT_OF_RANGE = 2,
  DISC_TRAY_NETPLAY = 3,
  DISC_TRAY_OPEN_FAILED = 4,
};

// Origins of a request.
enum {
  DISC_TRAY_ORIGIN_MENU = 1,
  DISC_TRAY_ORIGIN_HOTKEY_REINSERT = 2,
  DISC_TRAY_ORIGIN_DEBUG_SELECT = 3,
  DISC_TRAY_ORIGIN_DEBUG_REINSERT = 4,
  DISC_TRAY_ORIGIN_DEBUG_MENU = 5,
  DISC_TRAY_ORIGIN_AUTO = 6,
};

enum { DISC_TRAY_LOG_SIZE = 32 };

struct DiscTrayLogEntry {
  int64_t sequence;  // requests before this one since the process started
  uint64_t cycles;   // guest cycle count at the request
  int32_t origin;
  int32_t requested;
  int32_t before;   // disc mounted before (0 without a roster)
  int32_t after;    // disc mounted afterwards
  int32_t result;
  int32_t dropped;  // rewind snapshots dropped
};

typedef void (*DiscTrayHostHook)(void* context, int disc, const char* path);

int psx_disc_tray_disc_count(void);
int psx_disc_tray_mounted_disc(void);
const char* psx_disc_tray_disc_path(int disc);
// Disc 0 reinserts the disc that is in the drive.
int psx_disc_tray_cycle(int disc, int origin);
// -1 when nothing was tried, else the result of the change it made.
int psx_disc_tray_auto_poll(int disc, int allowed);
const char* psx_disc_tray_result_name(int code);
const char* psx_disc_tray_origin_name(int origin);
// The ring (entry n at index n mod 32) and the number of requests logged.
int64_t psx_disc_tray_log(const DiscTrayLogEntry** ring);
void psx_disc_tray_set_host_hook(DiscTrayHostHook hook, void* context);
void psx_disc_tray_reset_session(void);

}  // extern "C"
