// Sound processing unit of the guest console: register window, 512 KiB of
// sound RAM, 24 voices (plus 24 private voices owned by mods), reverb, CD
// audio input, the transfer port and the lazily rendered output ring.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---------------------------------------------------------------------------
// Records read by the debug server.

struct SpuVoiceState {
  uint32_t active;
  uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi;
  uint16_t repeat;
  uint32_t cur_addr;
  uint32_t loop_addr;
  uint8_t flags;
  uint8_t sample_idx;
  uint16_t phase;
  uint16_t env;
  uint8_t env_phase;
  int16_t vol_cur_l, vol_cur_r;
};

struct SpuGlobalState {
  uint16_t ctrl, main_l, main_r;
  uint32_t kon, koff;
  uint32_t pmon, non, eon;
  uint32_t endx;
  uint32_t active_mask;
  uint16_t irq_flag;
  uint16_t reverb_on;
  uint32_t irq_addr;
  uint32_t reverb_mbase;
  uint32_t reverb_cur;
  uint32_t capture_pos;
  uint16_t noise_lfsr;
  uint16_t reserved;
  uint32_t sweep_l_mask, sweep_r_mask;
  uint32_t sweep_main;
};

struct SpuDebugInfo {
  uint32_t ctrl;
  uint8_t active_mask[3];
  int16_t main_l, main_r;
  int16_t cd_l, cd_r;
  uint32_t key_on_count;
  uint64_t render_frames, nonzero_frames;
  uint32_t last_peak, peak;
  uint32_t cd_frames;
  uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};

enum SpuEventKind : uint8_t {
  SPU_EVENT_KEYON = 1,
  SPU_EVENT_KEYOFF = 2,
  SPU_EVENT_END_STOP = 3,
  SPU_EVENT_END_LOOP = 4,
  SPU_EVENT_IRQ = 5,
};

struct SpuEvent {
  uint64_t seq;
  uint32_t frame;
  uint8_t kind;
  uint8_t v;
  uint16_t pitch;
  uint32_t addr;
  uint16_t adsr_lo, adsr_hi, vol_l, vol_r;
};

// ---------------------------------------------------------------------------
// Lifecycle and guest access.

// Resets the whole SPU (called at each machine boot).
void spu_init(void);

// Guest register access (0x1F801C00-0x1F801DFF, current volumes at
// 0x1F801E00-0x1F801E5F). Reads outside the windows give 0; stores outside
// the register window are ignored.
uint16_t spu_read(uint32_t address);
// 1 when `behind` cycles of device progress without an event leave a
// register read as it is (the read sync of the I/O window).
int spu_read_quiet_for(uint32_t address, uint64_t behind);
void spu_write(uint32_t address, uint16_t value);

// The control register as stored, without bringing the SPU up to date.
uint16_t spu_ctrl_read(void);

// DMA channel 4, one word at a time in either direction.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);

// ---------------------------------------------------------------------------
// Sample clock and output ring (44,100 stereo frames per second of guest
// time; one frame is a 32-bit word, left sample low, right sample high).

void spu_catch_up(void);
uint32_t spu_output_available(void);
uint32_t spu_output_pop(uint32_t* buffer, uint32_t count);
void spu_output_drop(uint32_t count);
void spu_output_flush(void);
uint64_t spu_output_overflow_drops(void);
// Gate asked once per catch-up; while it returns true the rendered frames
// are discarded instead of queued. Null removes it.
void spu_set_output_gate(bool (*gate)(void));

// ---------------------------------------------------------------------------
// Sound RAM and state views.

uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
size_t spu_ram_peek(uint32_t offset, void* buffer, size_t length);
void spu_get_voice_state(int voice, SpuVoiceState* record);
void spu_get_global_state(SpuGlobalState* record);
void spu_debug_info(SpuDebugInfo* record);

uint64_t spu_event_total(void);
uint32_t spu_event_get(SpuEvent* buffer, uint32_t n);
void spu_event_reset(void);

// ---------------------------------------------------------------------------
// CD audio input (frames are interleaved signed 16-bit left/right).

void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset(void);
uint32_t spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(uint8_t* buffer);
int spu_cd_snapshot_validate(const uint8_t* buffer, size_t length);
int spu_cd_snapshot_read(const uint8_t* buffer, size_t length);
// Set to 1 when a CD audio section is restored; the netplay loader clears it.
extern uint32_t g_spu_cd_restored;

// ---------------------------------------------------------------------------
// Mod sample banks, private voices and the PCM overlay.

uint32_t spu_sample_bank_epoch(void);
int spu_register_sample_bank(int index, const void* data, uint32_t length);
int spu_bind_next_voice_bank(int voice, int bank);
// registers: left volume, right volume, pitch, start, ADSR low, ADSR high,
// a spare word, repeat address. mode bit 0 plays noise, bit 1 sends to reverb.
int spu_private_voice_play(int voice, int bank, const uint16_t* registers, int mode);
void spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(int voice, uint16_t left, uint16_t right);
uint32_t spu_private_voice_active(void);
typedef void (*SpuPcmOverlay)(int16_t* frames, uint32_t count);
void spu_set_pcm_overlay(SpuPcmOverlay callback);

// ---------------------------------------------------------------------------
// Snapshot section (sound RAM and the CD ring are separate sections).

uint32_t spu_snapshot_bytes(void);
int spu_snapshot_write(uint8_t* buffer);
int spu_snapshot_len_ok(size_t length);
int spu_snapshot_validate(const uint8_t* buffer, size_t length);
int spu_snapshot_read(const uint8_t* buffer, size_t length);
void spu_snapshot_part_digests(uint32_t out[3]);

}  // extern "C"
