// The coordinated save, load and memory-card transfer of a match: the host
// proposes, each guest proves by hash that it holds the bytes or receives
// them, and everyone writes or loads at the same tick. Runs inside the
// session pump and admission; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Transfer states (`g_np_xfer_state`).
enum NpXferState : int32_t {
  NP_XFER_IDLE = 0,
  NP_XFER_MC_UPLOAD = 1,    // guest: sending its own card to the host
  NP_XFER_MC_PROBE = 2,     // host: memory-card hash probe out (or its retry)
  NP_XFER_MC_SEND = 3,      // host: sending the memory-card blob
  NP_XFER_SAVE_COORD = 4,   // waiting for the target tick and the local write
  NP_XFER_SAVE_PROBE = 5,   // host: save hash probe out
  NP_XFER_SAVE_SEND = 6,    // save transfer in flight
  NP_XFER_LOAD_PROBE = 7,   // host: load hash probe out
  NP_XFER_LOAD_SEND = 8,    // load transfer in flight
  NP_XFER_LOAD_APPLY = 9,   // load asked of the save-state service
  NP_XFER_LOAD_READY = 10,  // load applied, waiting for the peer
};

// The memory-card blob: presence of card 1 and card 2, two zero bytes, then
// both raw images (an absent card's bytes are zero).
constexpr size_t kNpCardImageBytes = 131072;
constexpr size_t kNpCardBlobBytes = 4 + 2 * kNpCardImageBytes;  // 262,148
// A guest's own card for the host's slot 2: card present, three zero bytes,
// the image; or the 4-byte header alone without a card.
constexpr size_t kNpUploadHeaderBytes = 4;
constexpr size_t kNpUploadBytes = 4 + kNpCardImageBytes;  // 131,076

// A slot number clamped to the numbered slots 0..11.
int np_xfer_clamp_slot(int slot);
// The tick at which everyone writes a coordinated save: `tick` + max(delay,
// 1) + 2, a delay of 0 counting as 2.
uint32_t np_xfer_save_target(uint32_t tick, int32_t delay);

// A checked memory-card blob: exactly 262,148 bytes, presence bytes 0 or 1,
// the two reserved bytes zero. False changes nothing.
struct NpCardBlobView {
  bool present[2];
  const uint8_t *image[2];
};
bool np_card_blob_parse(const uint8_t *data, size_t size, NpCardBlobView *out);
// A checked guest upload: the 4-byte header with byte 0 = 0, or 131,076
// bytes with byte 0 = 1; bytes 1..3 zero. False changes nothing.
struct NpUploadView {
  bool has_card;
  const uint8_t *image;
};
bool np_upload_parse(const uint8_t *data, size_t size, NpUploadView *out);

// A load blob received from the host, handed to the save-state service for
// an in-memory load only once it passes the snapshot check against this
// machine's BIOS and entry point; false stages nothing.
bool np_xfer_stage_load_blob(const uint8_t *data, size_t size);

// The wait text of a transfer state (admission's wait info): false for
// state 0 without a guest card to wait for. `acked`/`total` are the
// transfer's progress (total 0: unknown); `load_pending`/`starving`, the
// load flags and `reason` feed the load states' texts.
struct NpXferLabelInput {
  int32_t state;
  uint32_t acked, total;
  bool load_pending, starving, applied, acked_ready;
  bool guest_card_wait;  // state 0: the guest-card option is on and unsettled
  const char *reason;
};
bool np_xfer_label(const NpXferLabelInput &in, char *out, size_t size);

// The session layer's side (netplay_xfer.cpp).
int np_xfer_request_save(int slot);
int np_xfer_request_load(int slot);
// Pump step 7: guest probe answers, target-save staging, received
// transfers, the host's transfer steps, the guest upload, the host probe.
void np_xfer_pump();
// Admission for states 4, 9 and 10: true with *answer set when it decided.
bool np_xfer_admit(int *answer);
// Stages the coordinated save when the tick reached its target.
void np_xfer_maybe_stage_target_save();
// Before a match runs: the transfer flags back to their start values;
// `cards` arms the memory-card synchronisation.
void np_xfer_match_reset(bool cards);
// Admission's wait text for the current transfer state; false without one.
bool np_xfer_wait_label(const char *reason, char *out, size_t size);

extern "C" {
// An enabled session whose transfer state is not 0.
int psx_netplay_in_load_barrier(void);
// Returns and clears the apply-failed flag of a coordinated load.
int psx_netplay_consume_load_apply_failed(void);
// The session's input delay (2 when it reports 0; 0 without a session).
int psx_netplay_input_delay(void);
}
