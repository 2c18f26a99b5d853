// The coordinated save, load and memory-card transfer of a match (see
// netplay_xfer.h). Every refusal or failed step prints one line and returns
// the transfer state to 0, so the save or load happens for nobody.
#include "netplay/netplay_xfer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/memcard.h"
#include "net/os.h"
#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_frame.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_pad.h"
#include "netplay/netplay_rb_core.h"
#include "netplay/netplay_session_pads.h"
#include "netplay/netplay_upcalls.h"
#include "state/boot_state.h"
#include "state/savestate.h"

namespace {

enum : uint8_t { kModeSave = 0, kModeLoad = 1, kModeCards = 2, kModeMedia = 3 };
enum : uint8_t { kKindSave = 0, kKindLoad = 1, kKindCards = 2, kKindMedia = 3, kKindUpload = 5 };
constexpr uint32_t kLoadReadyDigest = 0x4C4F4144u;  // "LOAD"
constexpr uint64_t kCardRetryMs = 1000;
constexpr int kMaxSlot = SAVESTATE_SLOT_COUNT - 1;

// What the transfer keeps beside the shared flags.
struct XferLocal {
  int32_t save_staged = 0;
  int32_t save_refused = 0;   // the save-state service refused the staged save
  int32_t guest_reported = 0; // guest: its local write was answered
  int32_t load_refused = 0;   // the save-state service refused the load
  int32_t mc_probe_sent = 0;
  uint64_t mc_retry_at = 0;   // host: next card attempt after a failure (0 none)
  // The guest's load applied from its own file.
  int32_t hashed_valid = 0, hashed_confirmed = 0, hashed_slot = -1;
  uint32_t hashed_size = 0, hashed_crc = 0;
};
XferLocal s_x;

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

uint64_t now_ms() { return static_cast<uint64_t>(tnet_os_monotonic_ms()); }
bool is_host() { return g_np_local_slot == 0 && !g_np_spectator; }
bool savestates_allowed() { return !savestate_title_blocked() && np_up::savestates_supported(); }
void set_state(int32_t state) { g_np_xfer_state = state; }

// The slot file's size and checksum; false when it is missing or empty.
bool np_slot_crc(int slot, uint32_t *size, uint32_t *crc) {
  uint8_t *data = nullptr;
  size_t n = 0;
  if (!savestate_read_slot(slot, &data, &n) || !data || n == 0) {
    std::free(data);
    return false;
  }
  *size = static_cast<uint32_t>(n);
  *crc = tnet_checksum(data, n);
  std::free(data);
  return true;
}

bool np_build_mc_blob(std::vector<uint8_t> *blob) {
  try {
    blob->assign(kNpCardBlobBytes, 0);
  } catch (...) {
    return false;
  }
  for (int card = 0; card < 2; ++card)
    if (memcard_export_raw(card, blob->data() + 4 + card * kNpCardImageBytes) == 0) (*blob)[card] = 1;
  return true;
}

bool np_mc_blob_crc(uint32_t *size, uint32_t *crc) {
  std::vector<uint8_t> blob;
  if (!np_build_mc_blob(&blob)) return false;
  *size = static_cast<uint32_t>(blob.size());
  *crc = tnet_checksum(blob.data(), blob.size());
  return true;
}

bool np_apply_mc_blob(const uint8_t *data, size_t size) {
  NpCardBlobView v{};
  if (!np_card_blob_parse(data, size, &v)) {
    say("kelvantor: netplay MEMCARD blob refused (%zu bytes)", size);
    return false;
  }
  for (int card = 0; card < 2; ++card)
    if (v.present[card] && memcard_import_raw(card, v.image[card]) != 0) return false;
  return true;
}

// The seat whose own card may become the host's slot 2.
int np_guest_card_slot() {
  if (g_np_port_map_valid) {
    for (int seat = 0; seat < 3; ++seat)
      if (g_np_port_of_slot[seat] == 1) return seat;
    return -1;
  }
  return g_np_host_spectates ? 2 : 1;
}

void clear_hashed() {
  s_x.hashed_valid = s_x.hashed_confirmed = 0;
  s_x.hashed_slot = -1;
  s_x.hashed_size = s_x.hashed_crc = 0;
}

void clear_load_flags() { g_np_load_applied = g_np_load_acked = g_np_load_committed = 0; }

// While a load is applied the machines reach it in different ticks, and
// what runs of the tick after the load must not depend on that tick's
// inputs: both ports hold released pads until lockstep restarts.
void release_ports() {
  PsxNetPad released;
  released.connected = 1;
  for (int port = 0; port < 2; ++port) psx_pad_update_input(port, &released);
}

void enter_load_apply(int slot) {
  g_starv.starving = g_starv.fail_count = g_starv.exit_count = g_starv.recovering = 0;
  clear_load_flags();
  clear_hashed();
  g_np_admitted = 0;
  g_np_staged_valid = 0;
  psx_netplay_stage_local(nullptr);
  g_np_xfer_slot = slot;
  set_state(NP_XFER_LOAD_APPLY);
  release_ports();
}

// Asks the save-state service for the slot; a refusal fails the load.
void request_slot_load(int slot) {
  s_x.load_refused = savestate_request_load_protocol(slot) ? 0 : 1;
  enter_load_apply(slot);
}

void np_enter_load_ready(int slot) {
  g_np_load_applied = 1;
  if (s_x.hashed_valid && s_x.hashed_slot == slot) s_x.hashed_confirmed = 1;
  g_np_load_acked = g_np_load_committed = 0;
  g_np_admitted = 0;
  g_np_staged_valid = 0;
  set_state(NP_XFER_LOAD_READY);
}

void np_commit_load_sync() {
  if (g_np_load_committed) return;
  tnet_session_set_input_send_suppress(g_np, 1);
  tnet_session_hard_resync(g_np);
  PsxNetPad pad;
  if (!np_pads_staged(&pad)) {
    pad = PsxNetPad{};
    pad.type = 1;
  }
  pad.connected = 1;
  psx_netplay_normalize_pad(&pad);
  uint8_t bytes[8] = {static_cast<uint8_t>(pad.buttons), static_cast<uint8_t>(pad.buttons >> 8),
                      pad.sticks[0], pad.sticks[1], pad.sticks[2], pad.sticks[3], pad.type, 1};
  tnet_session_prime_delay_inputs(g_np, bytes, sizeof bytes);
  g_np_staged_pad = pad;
  g_np_staged_valid = 1;
  tnet_hc_reset(&g_np_hc);
  np_frame_state_reset();
  g_np_load_committed = 1;
  g_np_admitted = 0;
}

void load_failed_abort(int slot) {
  say("kelvantor: netplay load slot=%d — apply failed (incompatible or missing .pst) — aborting barrier", slot);
  tnet_session_state_finish_from(g_np, -1, 0);
  set_state(NP_XFER_IDLE);
  clear_load_flags();
  clear_hashed();
  s_x.load_refused = 0;
  g_np_load_apply_failed = 1;
  tnet_session_set_input_send_suppress(g_np, 0);
}

// State 9 on both sides, once the save-state service let go of the load.
void step_load_apply() {
  if (g_np_xfer_state != NP_XFER_LOAD_APPLY || savestate_pending()) return;
  const int slot = g_np_xfer_slot;
  const bool done = savestate_take_load_completed() != 0 || g_np_load_applied;
  const bool failed = savestate_take_load_failed() != 0 || s_x.load_refused;
  if (failed || !done) {
    load_failed_abort(slot);
    return;
  }
  np_enter_load_ready(slot);
  if (!is_host()) {
    say("kelvantor: netplay guest load slot=%d — applied, waiting for host…", slot);
    return;
  }
  if (tnet_session_state_probe(g_np, kModeLoad, static_cast<uint8_t>(slot), 0, kLoadReadyDigest) != 0) {
    say("kelvantor: netplay load slot=%d — ready probe failed", slot);
    set_state(NP_XFER_IDLE);
    tnet_session_set_input_send_suppress(g_np, 0);
    return;
  }
  say("kelvantor: netplay load slot=%d — applied, waiting for guest…", slot);
}

// ---- Guest: probes --------------------------------------------------------

bool slot_in_range(uint8_t slot, const char *what) {
  if (slot <= kMaxSlot) return true;
  say("kelvantor: netplay guest %s slot=%u ignored (not a numbered slot)", what, slot);
  return false;
}

void guest_save_probe(uint8_t slot, uint32_t size, uint32_t digest) {
  if (size == 0) {
    // The arm probe: its digest is the target tick. Answered once the local
    // write is known.
    if (g_np_xfer_state != NP_XFER_SAVE_COORD) {
      set_state(NP_XFER_SAVE_COORD);
      g_np_xfer_slot = slot;
      g_np_save_target = static_cast<int32_t>(digest);
      s_x.save_staged = s_x.save_refused = s_x.guest_reported = 0;
      say("kelvantor: netplay guest save slot=%u — armed target sim=%u", slot, digest);
    }
    np_xfer_maybe_stage_target_save();
    if (!s_x.save_staged || savestate_pending() || s_x.guest_reported) return;
    if (savestate_take_save_failed() || s_x.save_refused || savestate_last_save_pc() == 0) {
      tnet_session_state_probe_reply(g_np, 0);
      say("kelvantor: netplay guest save slot=%u — local write failed (no safe resume PC) — aborting", slot);
      set_state(NP_XFER_IDLE);
      return;
    }
    if (tnet_session_state_probe_reply(g_np, 1) == 0) {
      s_x.guest_reported = 1;
      say("kelvantor: netplay guest save slot=%u — local write done @ target sim pc=0x%08X (frozen until hash "
          "probe)",
          slot, savestate_last_save_pc());
    }
    return;
  }
  uint32_t have_size = 0, have_crc = 0;
  const bool same = np_slot_crc(slot, &have_size, &have_crc) && have_size == size && have_crc == digest;
  if (tnet_session_state_probe_reply(g_np, same ? 1 : 0) != 0) return;
  if (same) {
    say("kelvantor: netplay guest save slot=%u — hashes match, skip transfer", slot);
    set_state(NP_XFER_IDLE);
  } else {
    g_np_xfer_slot = slot;
    set_state(NP_XFER_SAVE_SEND);
  }
}

void guest_load_probe(uint8_t slot, uint32_t size, uint32_t digest) {
  if (size == 0) {
    // The host's ready probe.
    if (digest != kLoadReadyDigest) return;
    step_load_apply();
    if (g_np_xfer_state != NP_XFER_LOAD_READY && !g_np_load_applied) return;
    if (tnet_session_state_probe_reply(g_np, 1) != 0) return;
    np_commit_load_sync();
    if (!g_np_load_acked) {
      g_np_load_acked = 1;
      say("kelvantor: netplay load slot=%u — ready acked, waiting lockstep…", slot);
    }
    return;
  }
  uint32_t have_size = 0, have_crc = 0;
  bool same = np_slot_crc(slot, &have_size, &have_crc) && have_size == size && have_crc == digest;
  if (same) {
    char reason[192] = {};
    if (!savestate_slot_compatible(slot, reason, sizeof reason)) {
      say("kelvantor: netplay guest load slot=%u — hash matched but unloadable (%s); requesting transfer", slot,
          reason[0] ? reason : "incompatible");
      same = false;
    }
  }
  if (tnet_session_state_probe_reply(g_np, same ? 1 : 0) != 0) return;
  if (!same) {
    g_np_xfer_slot = slot;
    set_state(NP_XFER_LOAD_SEND);
    say("kelvantor: netplay guest load slot=%u — hash miss, waiting for transfer…", slot);
    return;
  }
  if (g_np_xfer_state == NP_XFER_LOAD_APPLY || g_np_xfer_state == NP_XFER_LOAD_READY) return;
  request_slot_load(slot);
  s_x.hashed_valid = 1;
  s_x.hashed_slot = slot;
  s_x.hashed_size = size;
  s_x.hashed_crc = digest;
  say("kelvantor: netplay guest load slot=%u — hashes match, applying…", slot);
}

void answer_probe() {
  uint8_t mode = 0, aux = 0;
  uint32_t size = 0, digest = 0;
  if (!tnet_session_state_probe_pending(g_np, &mode, &aux, &size, &digest)) return;
  if (mode != kModeCards && mode != kModeMedia && !savestates_allowed()) {
    tnet_session_state_probe_reply(g_np, 0);
    return;
  }
  switch (mode) {
    case kModeSave:
      if (!slot_in_range(aux, "save")) {
        tnet_session_state_probe_reply(g_np, 0);
        return;
      }
      guest_save_probe(aux, size, digest);
      return;
    case kModeLoad:
      if (!slot_in_range(aux, "load")) {
        tnet_session_state_probe_reply(g_np, 0);
        return;
      }
      guest_load_probe(aux, size, digest);
      return;
    case kModeCards: {
      uint32_t have_size = 0, have_crc = 0;
      const bool same = np_mc_blob_crc(&have_size, &have_crc) && have_size == size && have_crc == digest;
      if (tnet_session_state_probe_reply(g_np, same ? 1 : 0) == 0 && same) g_np_mc_synced = 1;
      return;
    }
    case kModeMedia: {
      // Media keyframes belong to the rollback core.
      const int match = psx_netplay_rb_media_kf_probe_match(size, digest) ? 1 : 0;
      say("kelvantor: netplay MEDIA-KF probe — %s (size=%u crc=%08x)", match ? "match" : "miss", size, digest);
      tnet_session_state_probe_reply(g_np, match);
      return;
    }
    default:
      tnet_session_state_probe_reply(g_np, 0);
      return;
  }
}

// ---- Received transfers --------------------------------------------------

void finish(int32_t seat) { tnet_session_state_finish_from(g_np, seat, 0); }

void guest_take_save(uint8_t slot, const uint8_t *data, size_t size) {
  if (!savestate_write_slot(slot, data, size)) {
    say("kelvantor: netplay guest save slot=%u — write failed", slot);
    return;
  }
  uint32_t have_size = 0, have_crc = 0;
  if (np_slot_crc(slot, &have_size, &have_crc) && have_size == size && have_crc == tnet_checksum(data, size))
    say("kelvantor: netplay guest save slot=%u — synced (%zu bytes)", slot, size);
  else
    say("kelvantor: netplay guest save slot=%u — post-CRC mismatch", slot);
}

void guest_take_load(uint8_t slot, const uint8_t *data, size_t size, int32_t seat) {
  const uint32_t crc = tnet_checksum(data, size);
  if (g_np_load_applied && g_np_xfer_state == NP_XFER_LOAD_READY && s_x.hashed_valid && s_x.hashed_slot == slot &&
      s_x.hashed_size == size && s_x.hashed_crc == crc) {
    say("kelvantor: netplay guest load slot=%u — verified host blob matches completed local apply (size=%u "
        "crc=%08x); skipping duplicate restore",
        slot, static_cast<unsigned>(size), crc);
    if (!savestate_write_slot(slot, data, size))
      say("kelvantor: netplay guest load slot=%u — verified sandbox mirror failed (completed local apply retained)",
          slot);
    finish(seat);
    return;
  }
  if (!np_xfer_stage_load_blob(data, size)) {
    say("kelvantor: netplay guest load slot=%u — blob stage failed (%zu bytes, sandbox='%s')", slot, size,
        savestate_dir() ? savestate_dir() : "");
    finish(seat);
    set_state(NP_XFER_IDLE);
    return;
  }
  if (!savestate_write_slot(slot, data, size))
    say("kelvantor: netplay guest load slot=%u — sandbox mirror failed (in-memory apply continues)", slot);
  finish(seat);
  s_x.load_refused = 0;
  enter_load_apply(slot);
  say("kelvantor: netplay load slot=%u — applying after transfer…", slot);
}

void host_take_upload(int32_t seat, const uint8_t *data, size_t size) {
  if (!g_np_guest_memcard || seat != np_guest_card_slot()) {
    say("kelvantor: netplay ignoring MEMCARD upload from seat %u (guest_memcard=%d)", static_cast<unsigned>(seat),
        g_np_guest_memcard);
    return;
  }
  NpUploadView v{};
  if (!np_upload_parse(data, size, &v)) {
    say("kelvantor: netplay MEMCARD upload refused (%zu bytes); using host cards", size);
  } else if (!v.has_card) {
    say("kelvantor: netplay MEMCARD upload — seat 1 has no card; using host cards");
  } else {
    psx_netplay_bind_guest_saves();
    if (memcard_import_raw(1, v.image) == 0)
      say("kelvantor: netplay MEMCARD upload — seat 1 card installed as slot 2 (%u bytes)",
          static_cast<unsigned>(size));
    else
      say("kelvantor: netplay MEMCARD upload — slot-2 import failed; using host cards");
  }
  g_np_guest_card_settled = 1;
}

void take_received() {
  int32_t seat = -1;
  uint8_t kind = 0, aux = 0;
  uint8_t *data = nullptr;
  size_t size = 0;
  if (!tnet_session_state_take_ready_from(g_np, &seat, &kind, &aux, &data, &size)) return;
  const bool own = seat == g_np_local_slot;
  if (own) {
    // Our outgoing transfer reached every receiver.
    switch (kind) {
      case kKindSave:
        say("kelvantor: netplay save slot=%u — transfer complete", aux);
        finish(seat);
        set_state(NP_XFER_IDLE);
        return;
      case kKindLoad:
        // The host applies its own file once the guests hold the bytes.
        finish(seat);
        request_slot_load(aux);
        say("kelvantor: netplay load slot=%u — applying after transfer…", aux);
        return;
      case kKindCards:
        g_np_mc_synced = 1;
        finish(seat);
        set_state(NP_XFER_IDLE);
        return;
      default:
        finish(seat);
        if (g_np_xfer_state == NP_XFER_MC_UPLOAD) set_state(NP_XFER_IDLE);
        return;
    }
  }
  const bool saves = kind == kKindSave || kind == kKindLoad;
  if (!data || size == 0 || (saves && !savestates_allowed())) {
    finish(seat);
    set_state(NP_XFER_IDLE);
    return;
  }
  switch (kind) {
    case kKindSave:
      if (!is_host() && slot_in_range(aux, "save")) guest_take_save(aux, data, size);
      finish(seat);
      set_state(NP_XFER_IDLE);
      return;
    case kKindLoad:
      if (is_host() || !slot_in_range(aux, "load")) {
        finish(seat);
        set_state(NP_XFER_IDLE);
        return;
      }
      guest_take_load(aux, data, size, seat);
      return;
    case kKindCards:
      if (!is_host()) g_np_mc_synced = np_apply_mc_blob(data, size) ? 1 : 0;
      finish(seat);
      set_state(NP_XFER_IDLE);
      return;
    case kKindUpload:
      if (is_host()) host_take_upload(seat, data, size);
      finish(seat);
      if (g_np_xfer_state == NP_XFER_MC_UPLOAD) set_state(NP_XFER_IDLE);
      return;
    case kKindMedia:
      // Media keyframes go to the rollback core.
      if (!is_host()) (void)psx_netplay_rb_media_kf_on_ready(data, size);
      finish(seat);
      return;
    default:
      finish(seat);
      return;
  }
}

// ---- Host steps -------------------------------------------------------------

// Sends the slot file to the guests as a transfer of `kind`.
bool begin_slot_transfer(uint8_t kind, int slot, size_t *size) {
  uint8_t *data = nullptr;
  const bool ok = savestate_read_slot(slot, &data, size) &&
                  tnet_session_state_begin(g_np, kind, static_cast<uint8_t>(slot), data, *size) == 0;
  std::free(data);
  return ok;
}

void host_save_steps() {
  const int slot = g_np_xfer_slot;
  int32_t all = 0;
  if (g_np_xfer_state == NP_XFER_SAVE_COORD) {
    if (!s_x.save_staged || savestate_pending()) return;
    if (savestate_take_save_failed() || s_x.save_refused) {
      say("kelvantor: netplay save slot=%d — local write failed (no safe resume PC) — aborting", slot);
      tnet_session_state_probe_finish(g_np);
      set_state(NP_XFER_IDLE);
      return;
    }
    const uint32_t pc = savestate_last_save_pc();
    if (!savestate_slot_exists(slot) || pc == 0 || !tnet_session_state_probe_take_reply(g_np, &all)) return;
    tnet_session_state_probe_finish(g_np);
    uint32_t size = 0, crc = 0;
    if (!np_slot_crc(slot, &size, &crc) ||
        tnet_session_state_probe(g_np, kModeSave, static_cast<uint8_t>(slot), size, crc) != 0) {
      say("kelvantor: netplay save slot=%d — hash probe failed", slot);
      set_state(NP_XFER_IDLE);
      return;
    }
    say("kelvantor: netplay save slot=%d — hash probe (%u bytes, pc=0x%08X)", slot, size, pc);
    set_state(NP_XFER_SAVE_PROBE);
    return;
  }
  if (g_np_xfer_state != NP_XFER_SAVE_PROBE || !tnet_session_state_probe_take_reply(g_np, &all)) return;
  tnet_session_state_probe_finish(g_np);
  if (all) {
    say("kelvantor: netplay save slot=%d — hashes match, skip transfer", slot);
    set_state(NP_XFER_IDLE);
    return;
  }
  const uint32_t pc = savestate_last_save_pc();
  if (pc == 0) {
    say("kelvantor: netplay save slot=%d — refusing null-PC transfer", slot);
    set_state(NP_XFER_IDLE);
    return;
  }
  size_t size = 0;
  if (!begin_slot_transfer(kKindSave, slot, &size)) {
    say("kelvantor: netplay save slot=%d — transfer begin failed", slot);
    set_state(NP_XFER_IDLE);
    return;
  }
  say("kelvantor: netplay save slot=%d — transferring %zu bytes to guest (pc=0x%08X)", slot, size, pc);
  set_state(NP_XFER_SAVE_SEND);
}

void host_load_steps() {
  const int slot = g_np_xfer_slot;
  int32_t all = 0;
  if (g_np_xfer_state == NP_XFER_LOAD_PROBE) {
    if (!tnet_session_state_probe_take_reply(g_np, &all)) return;
    tnet_session_state_probe_finish(g_np);
    if (all) {
      request_slot_load(slot);
      say("kelvantor: netplay load slot=%d — hashes match, applying…", slot);
      return;
    }
    size_t size = 0;
    if (!begin_slot_transfer(kKindLoad, slot, &size)) {
      say("kelvantor: netplay load slot=%d — transfer begin failed", slot);
      set_state(NP_XFER_IDLE);
      return;
    }
    g_np_load_applied = g_np_load_committed = 0;
    say("kelvantor: netplay load slot=%d — transferring %zu bytes", slot, size);
    set_state(NP_XFER_LOAD_SEND);
    return;
  }
  if (g_np_xfer_state == NP_XFER_LOAD_READY && !g_np_load_acked && tnet_session_state_probe_take_reply(g_np, &all)) {
    tnet_session_state_probe_finish(g_np);
    np_commit_load_sync();
    g_np_load_acked = 1;
    say("kelvantor: netplay load slot=%d — mutual ready, waiting lockstep…", slot);
  }
}

// A failed card probe or blob never counts as synchronised: machines would
// start with different cards. It is retried each second instead.
void host_card_failed() {
  s_x.mc_retry_at = now_ms() + kCardRetryMs;
  s_x.mc_probe_sent = 0;
  set_state(NP_XFER_MC_PROBE);
}

void host_card_steps() {
  if (g_np_xfer_state == NP_XFER_MC_PROBE && s_x.mc_probe_sent) {
    int32_t all = 0;
    if (!tnet_session_state_probe_take_reply(g_np, &all)) return;
    tnet_session_state_probe_finish(g_np);
    if (all) {
      g_np_mc_synced = 1;
      set_state(NP_XFER_IDLE);
      return;
    }
    std::vector<uint8_t> blob;
    if (!np_build_mc_blob(&blob) || tnet_session_state_begin(g_np, kKindCards, 0, blob.data(), blob.size()) != 0) {
      say("kelvantor: netplay MEMCARD blob send failed; retrying");
      host_card_failed();
      return;
    }
    set_state(NP_XFER_MC_SEND);
    return;
  }
  // The probe, once (or again after a failure).
  if (g_np_mc_synced || !g_np_guest_card_settled || s_x.mc_probe_sent) return;
  const bool retry_wait = g_np_xfer_state == NP_XFER_MC_PROBE;
  if ((g_np_xfer_state != NP_XFER_IDLE && !retry_wait) || tnet_session_state_busy(g_np)) return;
  if (retry_wait && now_ms() < s_x.mc_retry_at) return;
  uint32_t size = 0, crc = 0;
  if (!np_mc_blob_crc(&size, &crc) || tnet_session_state_probe(g_np, kModeCards, 0, size, crc) != 0) {
    say("kelvantor: netplay MEMCARD probe failed; retrying");
    host_card_failed();
    return;
  }
  s_x.mc_probe_sent = 1;
  set_state(NP_XFER_MC_PROBE);
}

void guest_upload() {
  if (!g_np_guest_memcard || g_np_mc_upload_sent || g_np_local_slot != np_guest_card_slot()) return;
  if (g_np_xfer_state != NP_XFER_IDLE || tnet_session_state_busy(g_np)) return;
  std::vector<uint8_t> blob(kNpUploadBytes, 0);
  size_t size = kNpUploadBytes;
  if (memcard_export_raw(0, blob.data() + kNpUploadHeaderBytes) == 0) {
    blob[0] = 1;
  } else {
    say("kelvantor: netplay MEMCARD upload — local slot-1 export failed; telling host to use its own cards");
    size = kNpUploadHeaderBytes;
  }
  if (tnet_session_state_begin(g_np, kKindUpload, static_cast<uint8_t>(g_np_local_slot), blob.data(), size) != 0)
    return;
  g_np_mc_upload_sent = 1;
  set_state(NP_XFER_MC_UPLOAD);
  say("kelvantor: netplay MEMCARD upload — sending local slot-1 card to host (%u bytes)",
      static_cast<unsigned>(size));
}

}  // namespace

// ---- Pure helpers -------------------------------------------------------------

int np_xfer_clamp_slot(int slot) { return slot < 0 ? 0 : slot > kMaxSlot ? kMaxSlot : slot; }

uint32_t np_xfer_save_target(uint32_t tick, int32_t delay) {
  const int32_t d = delay <= 0 ? 2 : delay;
  return tick + static_cast<uint32_t>(d) + 2;
}

bool np_card_blob_parse(const uint8_t *data, size_t size, NpCardBlobView *out) {
  if (!data || !out || size != kNpCardBlobBytes || data[0] > 1 || data[1] > 1 || data[2] || data[3]) return false;
  for (int card = 0; card < 2; ++card) {
    out->present[card] = data[card] == 1;
    out->image[card] = data + 4 + card * kNpCardImageBytes;
  }
  return true;
}

bool np_upload_parse(const uint8_t *data, size_t size, NpUploadView *out) {
  if (!data || !out) return false;
  if (!((size == kNpUploadHeaderBytes && data[0] == 0) || (size == kNpUploadBytes && data[0] == 1))) return false;
  if (data[1] || data[2] || data[3]) return false;
  out->has_card = data[0] == 1;
  out->image = out->has_card ? data + kNpUploadHeaderBytes : nullptr;
  return true;
}

bool np_xfer_label(const NpXferLabelInput &in, char *out, size_t size) {
  if (!out || size == 0) return false;
  const char *reason = in.reason ? in.reason : "";
  auto progress = [&](const char *name) {
    if (in.total) std::snprintf(out, size, "%s_%u/%u", name, in.acked, in.total);
    else std::snprintf(out, size, "%s", name);
  };
  switch (in.state) {
    case NP_XFER_MC_UPLOAD: progress("mc_upload"); return true;
    case NP_XFER_MC_PROBE: std::snprintf(out, size, "mc_probe"); return true;
    case NP_XFER_MC_SEND: progress("mc_xfer"); return true;
    case NP_XFER_SAVE_COORD: std::snprintf(out, size, "save_coord"); return true;
    case NP_XFER_SAVE_PROBE: std::snprintf(out, size, "save_probe"); return true;
    case NP_XFER_SAVE_SEND: progress("save_xfer"); return true;
    case NP_XFER_LOAD_PROBE: std::snprintf(out, size, "load_probe"); return true;
    case NP_XFER_LOAD_SEND: progress("load_xfer"); return true;
    case NP_XFER_LOAD_APPLY:
      if (in.load_pending && in.starving) std::snprintf(out, size, "load_applying+starv_%s", reason);
      else if (in.load_pending) std::snprintf(out, size, "load_applying+%s", reason);
      else std::snprintf(out, size, "load_apply_done+%s", reason);
      return true;
    case NP_XFER_LOAD_READY:
      std::snprintf(out, size, "%s+%s",
                    in.acked_ready ? "load_ready_admit" : in.applied ? "load_ready_wait_peer" : "load_ready", reason);
      return true;
    case NP_XFER_IDLE:
      if (!in.guest_card_wait) return false;
      progress(in.total ? "mc_guest_recv" : "mc_guest_wait");
      return true;
    default:
      return false;
  }
}

bool np_xfer_stage_load_blob(const uint8_t *data, size_t size) {
  uint32_t bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);
  char why[192] = {};
  return data && size && boot_state_check_buffer(data, size, bios, entry, why, sizeof why) &&
         savestate_request_load_blob_protocol(data, size);
}

// ---- The session layer's side -------------------------------------------------

int np_xfer_request_save(int slot) {
  if (!psx_netplay_active() || !savestates_allowed()) return 0;
  if (!is_host() || g_np_xfer_state != NP_XFER_IDLE || !g_np_mc_synced || tnet_session_state_busy(g_np)) return 1;
  slot = np_xfer_clamp_slot(slot);
  const uint32_t now = tnet_session_sim_tick(g_np);
  const uint32_t target = np_xfer_save_target(now, psx_netplay_input_delay());
  if (tnet_session_state_probe(g_np, kModeSave, static_cast<uint8_t>(slot), 0, target) != 0) return 1;
  set_state(NP_XFER_SAVE_COORD);
  g_np_xfer_slot = slot;
  g_np_save_target = static_cast<int32_t>(target);
  s_x.save_staged = s_x.save_refused = s_x.guest_reported = 0;
  say("kelvantor: netplay save slot=%d — coordinating local writes (target sim=%u, now=%u)…", slot, target, now);
  return 1;
}

int np_xfer_request_load(int slot) {
  if (!psx_netplay_active() || !savestates_allowed()) return 0;
  if (!is_host() || g_np_xfer_state != NP_XFER_IDLE || !g_np_mc_synced || tnet_session_state_busy(g_np)) return 1;
  slot = np_xfer_clamp_slot(slot);
  char reason[192] = {};
  if (!savestate_slot_compatible(slot, reason, sizeof reason)) {
    say("kelvantor: netplay load slot=%d refused — %s (resave with this build: Shift+F%d)", slot,
        reason[0] ? reason : "incompatible", slot + 1);
    return 1;
  }
  uint32_t size = 0, crc = 0;
  if (!np_slot_crc(slot, &size, &crc)) return 1;
  if (tnet_session_state_probe(g_np, kModeLoad, static_cast<uint8_t>(slot), size, crc) != 0) return 1;
  set_state(NP_XFER_LOAD_PROBE);
  g_np_xfer_slot = slot;
  g_np_load_applied = g_np_load_apply_failed = 0;
  s_x.load_refused = 0;
  say("kelvantor: netplay load slot=%d — hash probe (%u bytes)", slot, size);
  return 1;
}

void np_xfer_maybe_stage_target_save() {
  if (g_np_xfer_state != NP_XFER_SAVE_COORD || s_x.save_staged || !tnet_session_is_running(g_np)) return;
  const uint32_t tick = tnet_session_sim_tick(g_np);
  const uint32_t target = static_cast<uint32_t>(g_np_save_target);
  if (tick < target) return;
  s_x.save_refused = savestate_request_save_protocol(g_np_xfer_slot) ? 0 : 1;
  s_x.save_staged = 1;
  say("kelvantor: netplay %s save slot=%d — staging @ sim=%u (target=%u)", is_host() ? "host" : "guest",
      g_np_xfer_slot, tick, target);
}

void np_xfer_pump() {
  if (!g_np || !tnet_session_is_running(g_np)) return;
  answer_probe();
  np_xfer_maybe_stage_target_save();
  take_received();
  step_load_apply();
  if (is_host()) {
    host_save_steps();
    host_load_steps();
  }
  if (!is_host() && g_np_xfer_state == NP_XFER_SAVE_COORD && !s_x.save_staged) np_xfer_maybe_stage_target_save();
  guest_upload();
  if (is_host()) host_card_steps();
}

bool np_xfer_admit(int *answer) {
  if (g_np_xfer_state == NP_XFER_LOAD_APPLY) {
    if (!savestate_pending()) {
      *answer = 0;
      return true;
    }
    if (g_np_admitted) {
      *answer = 1;
      return true;
    }
    // The load waits for a safe point inside a tick: run to it in lockstep.
    const uint32_t tick = tnet_session_sim_tick(g_np);
    if (tnet_session_try_admit(g_np, tick)) {
      release_ports();
      g_np_admitted = 1;
      *answer = 1;
    } else {
      force_session_pads_connected();
      *answer = 0;
    }
    return true;
  }
  if (g_np_xfer_state == NP_XFER_LOAD_READY) {
    *answer = 0;
    if (!g_np_load_committed || !g_np_load_acked || g_np_admitted) return true;
    if (tnet_session_try_admit(g_np, tnet_session_sim_tick(g_np))) {
      g_np_admitted = 1;
      const int slot = g_np_xfer_slot;
      set_state(NP_XFER_IDLE);
      clear_load_flags();
      say("kelvantor: netplay load slot=%d — peer ready, resuming lockstep", slot);
      *answer = 1;
    } else {
      force_session_pads_connected();
    }
    return true;
  }
  if (g_np_xfer_state == NP_XFER_SAVE_COORD) {
    np_xfer_maybe_stage_target_save();
    const bool written = s_x.save_staged && !savestate_pending();
    if (written) {
      tnet_session_stats st{};
      tnet_session_get_stats(g_np, &st);
      if (!is_host() || st.remote_lead >= 0) {
        *answer = 0;
        return true;
      }
    }
    const uint32_t tick = tnet_session_sim_tick(g_np);
    if (tnet_session_try_admit(g_np, tick)) {
      g_np_admitted = 1;
      *answer = 1;
    } else {
      force_session_pads_connected();
      *answer = 0;
    }
    return true;
  }
  return false;
}

void np_xfer_match_reset(bool cards) {
  s_x = XferLocal{};
  g_np_mc_synced = cards ? 0 : 1;
}

bool np_xfer_wait_label(const char *reason, char *out, size_t size) {
  NpXferLabelInput in{};
  in.state = g_np_xfer_state;
  in.reason = reason;
  in.load_pending = savestate_pending() != 0;
  in.starving = g_starv.starving != 0;
  in.applied = g_np_load_applied != 0;
  in.acked_ready = g_np_load_acked != 0;
  in.guest_card_wait = g_np_guest_memcard && !g_np_guest_card_settled;
  if (in.state == NP_XFER_MC_UPLOAD || in.state == NP_XFER_MC_SEND || in.state == NP_XFER_SAVE_SEND ||
      in.state == NP_XFER_LOAD_SEND) {
    for (uint32_t seat = 0; seat < 9; ++seat)
      if (tnet_session_state_progress(g_np, seat, &in.acked, &in.total)) break;
  }
  return np_xfer_label(in, out, size);
}

extern "C" {

int psx_netplay_in_load_barrier(void) { return g_np_enabled && g_np_xfer_state != 0 ? 1 : 0; }

int psx_netplay_consume_load_apply_failed(void) {
  const int failed = g_np_load_apply_failed ? 1 : 0;
  g_np_load_apply_failed = 0;
  return failed;
}

int psx_netplay_input_delay(void) {
  if (!psx_netplay_active()) return 0;
  tnet_session_stats st{};
  tnet_session_get_stats(g_np, &st);
  return st.delay ? static_cast<int>(st.delay) : 2;
}

}  // extern "C"
