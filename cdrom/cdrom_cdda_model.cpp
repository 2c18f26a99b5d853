// The CD-DA comparison model ("octoshock-2.3", with the source clock): Play
// seeks with the modelled seek time, playback follows the disc's sub-channel
// Q (track changes, lead-out, reports), audio reaches the SPU two sectors
// behind the read position, and the playback's interrupts wait in the model
// until the controller is ready.
#include <cstring>

#include "cdrom/cdrom_clock_tape.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_models.h"
#include "devices/spu.h"

namespace cdrom_internal {

SourceCdda source_cdda;

namespace {

constexpr int kMaxStepsPerService = 64;

uint8_t s_play_debug[80];
uint64_t s_play_debug_cycle = ~uint64_t(0);

bool adr1(const uint8_t *q) { return (q[0] & 0x0F) == 1; }

bool read_subq(int32_t lba, uint8_t q[12]) {
  int synthesised = 0;
  return lba >= 0 && iso_read_cdda_subq(cd.iso_handle, uint32_t(lba), q, 12, &synthesised) && adr1(q);
}

void keep_subq(const uint8_t q[12]) {
  std::memcpy(cd.last_valid_subq, q, 12);
  cd.last_valid_subq_available = 1;
  source_cdda.subq_valid = 1;
}

void queue_irq(uint8_t irq, const uint8_t *bytes, int count) {
  std::memcpy(source_cdda.queued, bytes, size_t(count));
  source_cdda.queued_irq = irq;
  source_cdda.queued_len = count;
  source_cdda_present_queued();
}

void put_i32(int at, int32_t v) { std::memcpy(s_play_debug + at, &v, 4); }

// The end of playback: at the lead-out, or a track change under auto-pause
// (then the INT4's status still shows playing).
void end_playback(bool track_change) {
  const uint8_t status = track_change ? cd.stat_reg : uint8_t(cd.stat_reg & ~0x80);
  cdda.playing = 0;
  cdda.delay = 0;
  cd.source_seek_paused = 1;
  source_cdda.buffer_index = 0;
  source_cdda.played = 0;
  source_cdda.startup = 0;
  source_cdda.starting = 0;
  cd.stat_reg &= uint8_t(~0x80);
  queue_irq(4, &status, 1);
}

uint16_t peak_of(const uint8_t *pcm, int channel) {
  int32_t peak = 0;
  for (int i = 0; i < kCddaFrames; ++i) {
    const uint8_t *p = pcm + 4 * i + 2 * channel;
    int32_t v = int16_t(uint16_t(p[0] | p[1] << 8));
    if (v < 0) v = -v;
    if (v > peak) peak = v;
  }
  return uint16_t(peak > 0x7FFF ? 0x7FFF : peak);
}

void report(const uint8_t *q, const uint8_t *pcm) {
  const int digit = q[9] >> 4;
  if (digit == source_cdda.last_digit) return;
  source_cdda.last_digit = digit;
  const int parity = from_bcd(q[8]) & 1;
  const uint16_t peak = peak_of(pcm, parity);
  uint8_t r[8] = {cd.stat_reg, q[1], q[2], 0, 0, 0, uint8_t(peak), uint8_t((peak >> 8) | (parity << 7))};
  if (digit & 1) {
    r[3] = q[3];
    r[4] = uint8_t(q[4] + 0x80);
    r[5] = q[5];
  } else {
    r[3] = q[7];
    r[4] = q[8];
    r[5] = q[9];
  }
  queue_irq(1, r, 8);
}

void push_sector(const uint8_t *pcm) {
  int16_t frames[kCddaFrames * 2];
  if (cd.cd_muted) {
    std::memset(frames, 0, sizeof frames);
  } else {
    for (int i = 0; i < kCddaFrames * 2; ++i) frames[i] = int16_t(uint16_t(pcm[2 * i] | pcm[2 * i + 1] << 8));
  }
  apply_volume_matrix(frames, kCddaFrames, cd.cd_decode_vol);
  spu_cd_audio_push(frames, kCddaFrames);
}

void playback_step() {
  if (source_cdda.starting) {
    source_cdda.starting = 0;
    source_cdda_search_back(cdda.lba);
    cd.stat_reg = uint8_t((cd.stat_reg & 0x3F) | 0x80);
    cdda.delay += int32_t(kSinglePeriod);
    return;
  }
  const int32_t lba = cdda.lba;
  uint8_t pcm[2352];
  if (lba < 0 || !iso_read_cdda_sector(cd.iso_handle, uint32_t(lba), pcm, sizeof pcm))
    source_refuse("[CDROM] Source CDDA sector read failed\n");
  uint8_t q[12];
  const bool fresh = read_subq(lba, q);
  if (fresh) {
    keep_subq(q);
    if (source_cdda.held_track < 0) source_cdda.held_track = from_bcd(q[1]);
  } else if (!cd.last_valid_subq_available) {
    source_refuse("[CDROM] Source CDDA sector without a sub-channel position\n");
  }
  const uint8_t *sq = cd.last_valid_subq;
  if (sq[1] == 0xAA) {
    end_playback(false);
    return;
  }
  if (source_cdda.held_track >= 0 && (cd.mode_reg & 0x02) && from_bcd(sq[1]) != source_cdda.held_track) {
    end_playback(true);
    return;
  }
  if (fresh && (cd.mode_reg & 0x04)) report(sq, pcm);
  uint8_t *slot = source_cdda.buffers[source_cdda.buffer_index & 1];
  if (source_cdda.startup < 2) ++source_cdda.startup;
  else if (!(sq[0] & 0x40)) push_sector(slot);
  std::memcpy(slot, pcm, sizeof pcm);
  source_cdda.buffer_index ^= 1;
  cdda.track = from_bcd(sq[1]);
  ++source_cdda.played;
  ++cdda.sectors_played;
  trace('d', uint32_t(lba), uint32_t(cdda.track));
  cdda.lba = lba + 1;
  set_read_position_lba(cdda.lba);
  cdda.delay += int32_t(kSinglePeriod);
}

}  // namespace

void source_cdda_reset() {
  std::memset(&source_cdda, 0, sizeof source_cdda);
  source_cdda.held_track = -1;
  source_cdda.last_digit = 0xFF;
  std::memset(s_play_debug, 0, sizeof s_play_debug);
  s_play_debug_cycle = ~uint64_t(0);
}

void source_cdda_clear_fields() {
  source_cdda.starting = 0;
  source_cdda.held_track = -1;
  source_cdda.played = 0;
  source_cdda.startup = 0;
  source_cdda.buffer_index = 0;
  source_cdda.last_digit = 0xFF;
}

void source_cdda_drop_queued() {
  source_cdda.queued_irq = 0;
  source_cdda.queued_len = 0;
}

void source_cdda_present_queued() {
  if (!source_cdda.queued_irq || cd.irq_flag != 0 || !source_ready()) return;
  const uint8_t irq = uint8_t(source_cdda.queued_irq);
  response_clear();
  answer_bytes(source_cdda.queued, source_cdda.queued_len, irq);
  source_cdda_drop_queued();
  present_cdrom_irq();
}

void source_cdda_search_back(int32_t lba) {
  uint8_t q[12];
  for (int32_t at = lba - 1; at >= lba - 16; --at)
    if (read_subq(at, q)) {
      keep_subq(q);
      return;
    }
}

void source_cdda_play(int track_param, bool track_given) {
  const uint8_t s = cd.stat_reg;
  answer_bytes(&s, 1, 3);
  if (cd.reading || double_speed())
    source_refuse("[CDROM] Source CDDA Play during a data read or at double speed is unqualified\n");
  source_cdda_drop_queued();
  drop_held_int1();
  if (cdda.playing && !source_cdda.starting && !track_given && !cd.setloc_pending) return;
  // What the play record keeps of the drive before this Play moved it.
  const int32_t was_paused = cd.source_seek_paused ? 1 : 0, was_playing = cdda.playing ? 1 : 0;
  const int32_t was_seeking = source_cdda.starting ? 1 : 0, setloc_was_pending = cd.setloc_pending ? 1 : 0;
  const uint32_t cursor_before = s_source_clock_tape.cursor, calls_before = s_source_clock_calls;
  const int count = iso_cdda_track_count(cd.iso_handle);
  if (count < 1) source_refuse("[CDROM] Source CDDA Play on a disc without tracks is unqualified\n");
  const int32_t origin = cdda.playing ? cdda.lba : read_position_lba();
  int32_t lba;
  int track;
  if (track_given && track_param > 0) {
    track = track_param < count ? track_param : count;
    lba = int32_t(iso_cdda_track_start_lba(cd.iso_handle, track));
    if (lba < 0) lba = 0;
  } else {
    lba = cd.setloc_pending ? (cd.setloc_lba < 0 ? 0 : cd.setloc_lba) : origin;
    track = cdda_track_containing(lba);
    if (track == 0) source_refuse("[CDROM] Source CDDA Play before the first track is unqualified\n");
  }
  const bool motor = (cd.stat_reg & 0x02) != 0;
  const int64_t d = motor ? int64_t(lba) - origin : lba;
  const uint32_t distance = uint32_t(d < 0 ? -d : d);
  const uint32_t estimate = source_seek_estimate(distance, motor, cd.source_seek_paused != 0, false, s_nymashock_drive);
  const uint32_t jitter = source_clock_draw(CdTapeDraw::SeekJitter);
  const uint64_t delay = uint64_t(estimate) + jitter;
  begin_cdda_stream(track, lba, delay);
  source_cdda_clear_fields();
  source_cdda.starting = 1;
  source_cdda.held_track = track_given && track_param > 0 ? track : -1;
  uint8_t q[12];
  for (int32_t at = lba; at < lba + 32; ++at)
    if (read_subq(at, q)) {
      keep_subq(q);
      break;
    }
  set_read_position_lba(lba);
  cd.setloc_pending = 0;
  cd.source_seek_paused = 0;
  cd.stat_reg = uint8_t((cd.stat_reg & 0x1D) | 0x42);
  std::memset(s_play_debug, 0, sizeof s_play_debug);
  put_i32(0, origin);
  put_i32(4, lba);
  put_i32(8, track);
  put_i32(12, int32_t(distance));
  put_i32(16, int32_t(estimate));
  put_i32(20, int32_t(jitter));
  put_i32(24, cdda.delay);
  put_i32(28, motor ? 1 : 0);
  put_i32(32, track_given ? track_param : -1);
  put_i32(36, 1);
  put_i32(40, was_paused);
  put_i32(44, cd.mode_reg);
  put_i32(48, was_playing);
  put_i32(52, was_seeking);
  put_i32(56, setloc_was_pending);
  put_i32(60, int32_t(cursor_before));
  put_i32(64, int32_t(s_source_clock_tape.cursor));
  put_i32(68, int32_t(calls_before));
  put_i32(72, int32_t(s_source_clock_calls));
  s_play_debug_cycle = now();
}

void source_cdda_step(uint32_t elapsed) {
  source_cdda_present_queued();
  if (cdda.playing) {
    const int64_t left = int64_t(cdda.delay) - int64_t(elapsed);
    cdda.delay = left < INT32_MIN ? INT32_MIN : int32_t(left);
    int steps = 0;
    while (cdda.playing && cdda.delay < 1) {
      if (++steps == kMaxStepsPerService) source_refuse("[CDROM] Source CDDA playback fell 64 steps behind\n");
      playback_step();
    }
  }
  source_cdda_present_queued();
}

const uint8_t *source_cdda_play_debug(uint64_t *cycle) {
  if (cycle) *cycle = s_play_debug_cycle;
  return s_play_debug;
}

}  // namespace cdrom_internal
