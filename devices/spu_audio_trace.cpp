// Audio trace: tap statistics, the audio event ring and pump counters.
//
// Taps are fed from the emulation thread, except tap 2, which the host may
// feed from its audio device callback; every counter is therefore atomic.
// Writers reserve their event slot with one fetch-add on the head so that
// the two threads never share an entry; readers take the head first.
#include "devices/spu_audio_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

struct AudioTap {
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> nonsilent{0};
  std::atomic<uint64_t> audible{0};
  std::atomic<uint32_t> peak{0};
};

AudioTap s_taps[4];
std::atomic<uint32_t> s_tap_rate[4] = {44100, 44100, 44100, 44100};
std::atomic<AudioTraceEvent*> s_audio_events{nullptr};  // allocated on first event
std::atomic<uint64_t> s_event_head{0};
std::atomic<uint64_t> s_events_written{0};
std::atomic<uint32_t> s_noted_frame{0};
std::atomic<uint64_t> s_pump_calls{0}, s_pump_skips{0}, s_underruns{0};
std::atomic<uint64_t> s_mute_events{0}, s_unmute_events{0};
std::atomic<uint32_t> s_queue_hiwater{0};
std::atomic<uint32_t> s_queue_lowater{0xFFFFFFFFu};
std::atomic<int> s_sync_enabled{0};

template <typename T>
void atomic_max(std::atomic<T>& a, T v) {
  T cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

template <typename T>
void atomic_min(std::atomic<T>& a, T v) {
  T cur = a.load(std::memory_order_relaxed);
  while (v < cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

AudioTraceEvent* event_ring() {
  AudioTraceEvent* r = s_audio_events.load(std::memory_order_acquire);
  if (r) return r;
  auto* fresh = static_cast<AudioTraceEvent*>(
      std::calloc(AUDIO_TRACE_EVENT_CAPACITY, sizeof(AudioTraceEvent)));
  if (!fresh) return nullptr;
  AudioTraceEvent* expected = nullptr;
  if (!s_audio_events.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    std::free(fresh);
    return expected;
  }
  return fresh;
}

}  // namespace

extern "C" void audio_trace_init(void) {
  for (auto& t : s_taps) {
    t.total.store(0, std::memory_order_release);
    t.nonsilent.store(0, std::memory_order_relaxed);
    t.audible.store(0, std::memory_order_relaxed);
    t.peak.store(0, std::memory_order_relaxed);
  }
  s_event_head.store(0, std::memory_order_release);
  s_events_written.store(0, std::memory_order_release);
  s_noted_frame.store(0, std::memory_order_release);
  s_pump_calls = 0;
  s_pump_skips = 0;
  s_underruns = 0;
  s_mute_events = 0;
  s_unmute_events = 0;
  s_queue_hiwater = 0;
  s_queue_lowater = 0xFFFFFFFFu;
}

extern "C" void audio_trace_set_tap_rate(int tap, uint32_t rate) {
  if (tap < 0 || tap > 3 || rate == 0) return;
  s_tap_rate[tap].store(rate, std::memory_order_relaxed);
}

extern "C" uint32_t audio_trace_tap_rate(int tap) {
  if (tap < 0 || tap > 3) return 44100;
  return s_tap_rate[tap].load(std::memory_order_relaxed);
}

extern "C" void audio_trace_note_frame(uint32_t frame) {
  s_noted_frame.store(frame, std::memory_order_release);
}

extern "C" void audio_trace_pcm(int tap, const int16_t* frames, int count) {
  if (tap < 0 || tap > 3 || !frames || count <= 0) return;
  AudioTap& t = s_taps[tap];
  uint64_t nonsilent = 0, audible = 0;
  uint32_t peak = 0;
  for (int i = 0; i < count; ++i) {
    int32_t l = frames[2 * i], r = frames[2 * i + 1];
    uint32_t m = static_cast<uint32_t>(std::max(l < 0 ? -l : l, r < 0 ? -r : r));
    if (m != 0) ++nonsilent;
    if (m > 256) ++audible;
    peak = std::max(peak, m);
  }
  t.nonsilent.fetch_add(nonsilent, std::memory_order_relaxed);
  t.audible.fetch_add(audible, std::memory_order_relaxed);
  atomic_max(t.peak, peak);
  t.total.fetch_add(static_cast<uint64_t>(count), std::memory_order_release);
}

extern "C" void audio_trace_event(uint16_t type, uint32_t value, uint32_t level) {
  AudioTraceEvent* ring = event_ring();
  uint64_t seq = s_event_head.fetch_add(1, std::memory_order_acq_rel);
  if (ring) {
    AudioTraceEvent& e = ring[seq & (AUDIO_TRACE_EVENT_CAPACITY - 1)];
    e.seq = seq;
    e.tap0_total = s_taps[0].total.load(std::memory_order_acquire);
    e.frame = s_noted_frame.load(std::memory_order_acquire);
    e.type = type;
    e.reserved = 0;
    e.value = value;
    e.level = level;
  }
  s_events_written.fetch_add(1, std::memory_order_release);
  switch (type) {
    case AUDIO_EV_PUMP:
      s_pump_calls.fetch_add(1, std::memory_order_relaxed);
      atomic_max(s_queue_hiwater, level);
      atomic_min(s_queue_lowater, level);
      break;
    case AUDIO_EV_PUMP_SKIP: s_pump_skips.fetch_add(1, std::memory_order_relaxed); break;
    case AUDIO_EV_UNDERRUN: s_underruns.fetch_add(1, std::memory_order_relaxed); break;
    case AUDIO_EV_MUTE: s_mute_events.fetch_add(1, std::memory_order_relaxed); break;
    case AUDIO_EV_UNMUTE: s_unmute_events.fetch_add(1, std::memory_order_relaxed); break;
    default: break;
  }
}

extern "C" void audio_trace_get_stats(AudioTraceStats* record) {
  if (!record) return;
  *record = AudioTraceStats{};
  for (int i = 0; i < 4; ++i) {
    record->total[i] = s_taps[i].total.load(std::memory_order_acquire);
    record->nonsilent[i] = s_taps[i].nonsilent.load(std::memory_order_relaxed);
    record->audible[i] = s_taps[i].audible.load(std::memory_order_relaxed);
    record->peak[i] = s_taps[i].peak.load(std::memory_order_relaxed);
  }
  record->pump_calls = s_pump_calls.load(std::memory_order_relaxed);
  record->pump_skips = s_pump_skips.load(std::memory_order_relaxed);
  record->underruns = s_underruns.load(std::memory_order_relaxed);
  record->queue_hiwater = s_queue_hiwater.load(std::memory_order_relaxed);
  uint32_t low = s_queue_lowater.load(std::memory_order_relaxed);
  record->queue_lowater = low == 0xFFFFFFFFu ? 0 : low;
  record->mute_events = s_mute_events.load(std::memory_order_relaxed);
  record->unmute_events = s_unmute_events.load(std::memory_order_relaxed);
  record->events_total = audio_trace_events_total();
}

extern "C" uint64_t audio_trace_tap_total(int tap) {
  if (tap < 0 || tap > 3) return 0;
  return s_taps[tap].total.load(std::memory_order_acquire);
}

extern "C" uint64_t audio_trace_events_total(void) {
  return s_events_written.load(std::memory_order_acquire);
}

extern "C" uint32_t audio_trace_events_get(AudioTraceEvent* buffer, uint32_t n) {
  AudioTraceEvent* ring = s_audio_events.load(std::memory_order_acquire);
  if (!buffer || n == 0 || !ring) return 0;
  uint64_t total = audio_trace_events_total();
  uint64_t take = std::min<uint64_t>({n, total, AUDIO_TRACE_EVENT_CAPACITY});
  uint64_t first = total - take;
  for (uint64_t i = 0; i < take; ++i)
    buffer[i] = ring[(first + i) & (AUDIO_TRACE_EVENT_CAPACITY - 1)];
  return static_cast<uint32_t>(take);
}

extern "C" int audio_trace_dump_wav(int tap) {
  (void)tap;
  return -1;
}

extern "C" void psx_audio_sync_set_enabled(int on) {
  s_sync_enabled.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

extern "C" int psx_audio_sync_enabled(void) {
  return s_sync_enabled.load(std::memory_order_relaxed);
}

extern "C" int psx_audio_sync_target(int milliseconds) {
  return psx_audio_sync_enabled() ? 80 : milliseconds;
}
