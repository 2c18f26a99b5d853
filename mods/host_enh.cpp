#include "mods/host_enh.h"

#include <cstring>

namespace {

PsxHostEnhRequests s_requests{};
void (*s_live_applier)(void) = nullptr;
int (*s_resolution_applier)(void) = nullptr;
uint32_t s_vsync_forced_off = 0;

}  // namespace

extern "C" {

void psx_host_enh_requests(PsxHostEnhRequests *out) {
  if (out) *out = s_requests;
}

void psx_host_enh_reset(void) {
  s_requests = PsxHostEnhRequests{};
  s_vsync_forced_off = 0;
}

void psx_host_enh_set_live_applier(void (*fn)(void)) { s_live_applier = fn; }

void psx_host_enh_set_resolution_applier(int (*fn)(void)) { s_resolution_applier = fn; }

int psx_mod_internal_resolution_request(void) {
  return s_requests.resolution.requested ? s_requests.resolution.code : 0;
}

void mod_runtime_note_vsync_forced_off(void) { ++s_vsync_forced_off; }

}  // extern "C"

void host_enh_requests_store(const PsxHostEnhRequests &requests) {
  const bool resolution_changed = requests.resolution.requested != s_requests.resolution.requested ||
                                  requests.resolution.code != s_requests.resolution.code;
  s_requests = requests;
  if (s_live_applier) s_live_applier();
  if (resolution_changed && s_resolution_applier) (void)s_resolution_applier();
}

uint32_t mod_runtime_vsync_forced_off_count() { return s_vsync_forced_off; }
