#include "host/route_events.h"

#include <cstdio>
#include <string>

#include "app/runtime_resolve.h"
#include "cdrom/cdrom.h"
#include "cdrom/disc_access.h"
#include "cdrom/disc_identity.h"
#include "core/cycles.h"
#include "core/frame_counter.h"
#include "host/savestate_hooks.h"
#include "state/disc_digest.h"
#include "state/input_route_session.h"
#include "state/savestate.h"

namespace {

void observe(uint32_t out[4]) {
  CdromRouteObservation o{};
  cdrom_route_observe(&o);
  out[0] = o.lid_open;
  out[1] = o.disc_present ? 1u : 0u;
  out[2] = o.sector_count;
  out[3] = uint32_t(o.track_count);
}

void say(char *error, size_t size, const char *text) {
  if (error && size) std::snprintf(error, size, "%s", text);
}

}  // namespace

int input_route_apply_event_with(int kind, int disc, const char *path, char *error, size_t size,
                                 InputRouteReceiptWriter receipt) {
  if (!receipt) receipt = input_route_session_event_receipt;
  if (error && size) error[0] = 0;
  uint32_t before[4], after[4];
  observe(before);
  int result = 0;
  const int message_size = size > 0x7FFFFFFF ? 0x7FFFFFFF : int(size);
  if (kind == CDROM_ROUTE_TRAY_OPEN || kind == CDROM_ROUTE_TRAY_CLOSE) {
    result = cdrom_route_apply_event(kind, nullptr, error, message_size) ? 1 : 0;
  } else if (kind == CDROM_ROUTE_DISC_SELECT && disc >= 1 && disc <= input_route_roster_count() && path && *path) {
    const std::string serial =
        size_t(disc) <= g_route_disc_serials.size() ? g_route_disc_serials[size_t(disc) - 1] : std::string();
    const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(path, serial);
    if (cdrom_route_apply_event(kind, path, error, message_size)) {
      savestate_note_disc_mounted(disc);
      replay_identity_follow_disc(id.boot_serial.c_str(), path);
      input_route_session_set_disc(id.boot_serial.c_str(), path);
      result = 1;
    }
  } else {
    say(error, size, "unsupported event or disc index");
  }
  observe(after);
  char bin[4096] = {};
  int source = 0;
  if (void *media = cdrom_route_media_handle())
    source = iso_source_bin_path(static_cast<IsoHandle>(media), bin, sizeof bin) ? 1 : 0;
  if (!source) bin[0] = 0;
  if (!receipt(kind, disc, result, s_frame_count, psx_cycle_count, before, after, bin, source, error ? error : "")) {
    say(error, size, "committed disc-event receipt write failed");
    return 0;
  }
  return result;
}

int input_route_apply_event(int kind, int disc, const char *path, char *error, size_t size) {
  return input_route_apply_event_with(kind, disc, path, error, size, nullptr);
}
