// Diagnostic record of the audio path: four taps (0 SPU output, 1 CD input,
// 2 host output, 3 SPU voice-only mix), a ring of audio events and the host
// pump counters; plus the audio-sync option for game plugins.
#pragma once

#include <cstdint>

extern "C" {

struct AudioTraceEvent {
  uint64_t seq;
  uint64_t tap0_total;
  uint32_t frame;
  uint16_t type;
  uint16_t reserved;
  uint32_t value;
  uint32_t level;
};

struct AudioTraceStats {
  uint64_t total[4];
  uint64_t nonsilent[4];
  uint64_t audible[4];
  uint32_t peak[4];
  uint64_t pump_calls;
  uint64_t pump_skips;
  uint64_t underruns;
  uint32_t queue_hiwater;
  uint32_t queue_lowater;
  uint64_t mute_events;
  uint64_t unmute_events;
  uint64_t events_total;
};

// Event types.
enum AudioTraceEventType : uint16_t {
  AUDIO_EV_SPU_REG = 1,
  AUDIO_EV_PUMP = 2,
  AUDIO_EV_PUMP_SKIP = 3,
  AUDIO_EV_UNDERRUN = 4,
  AUDIO_EV_MUTE = 5,
  AUDIO_EV_UNMUTE = 6,
  AUDIO_EV_CD_PUSH = 7,
  AUDIO_EV_SPU_DMA_WRITE = 8,
  AUDIO_EV_CD_SECTOR = 9,
  AUDIO_EV_PUMP_DISCARD = 10,
  AUDIO_EV_SPU_DMA_READ = 11,
};

constexpr uint32_t AUDIO_TRACE_EVENT_CAPACITY = 0x80000;

void audio_trace_init(void);
void audio_trace_set_tap_rate(int tap, uint32_t rate);
uint32_t audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
// frames: interleaved signed 16-bit left/right. Callable from the host
// audio thread for tap 2.
void audio_trace_pcm(int tap, const int16_t* frames, int count);
void audio_trace_event(uint16_t type, uint32_t value, uint32_t level);
void audio_trace_get_stats(AudioTraceStats* record);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total(void);
uint32_t audio_trace_events_get(AudioTraceEvent* buffer, uint32_t n);
// Tap recordings are not written as files.
int audio_trace_dump_wav(int tap);

void psx_audio_sync_set_enabled(int on);
int psx_audio_sync_enabled(void);
int psx_audio_sync_target(int milliseconds);

}  // extern "C"
