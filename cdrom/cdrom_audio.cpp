// CD audio of the CD-ROM controller: XA-ADPCM decoding of interleaved audio
// sectors and CD-DA playback, both resampled or passed at 44.1 kHz through
// the volume matrix into the SPU's CD audio input.
#include "cdrom/cdrom_audio.h"

#include <cstring>
#include <initializer_list>

#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_models.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"

namespace cdrom_internal {

XaDecoderState xa;
CddaState cdda;

namespace {

constexpr uint32_t kOutputRate = 44100;
constexpr int kXaGroups = 18;
constexpr int kXaGroupBytes = 128;
constexpr int kWordsPerUnit = 28;
// Source frames of one sector: 2016 stereo frames or 4032 mono samples.
constexpr int kXaMaxSourceFrames = kXaGroups * 8 * kWordsPerUnit / 2 * 2;

// ADPCM prediction filters (k0 for the newest sample, k1 for the older).
constexpr int32_t kFilterK0[4] = {0, 60, 115, 98};
constexpr int32_t kFilterK1[4] = {0, 0, -52, -55};

inline int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// One unit of 28 samples: header byte `param`, nibbles taken from byte
// `byte` of each 4-byte word starting at `words`, high nibble when `high`.
// Writes every `stride`-th int16 of out (and the next one too when `both`).
void decode_unit(const uint8_t *words, int byte, bool high, uint8_t param, int32_t hist[2], int16_t *out,
                 int stride, bool both) {
  const int range = param & 15;
  const int shift = range > 12 ? 0 : 12 - range;
  const int filter = (param >> 4) & 3;
  const int32_t k0 = kFilterK0[filter], k1 = kFilterK1[filter];
  int32_t h0 = hist[0], h1 = hist[1];
  for (int w = 0; w < kWordsPerUnit; ++w) {
    const uint8_t b = words[w * 4 + byte];
    const int32_t nibble = int32_t(int8_t(uint8_t((high ? b : uint8_t(b << 4)) & 0xF0))) >> 4;
    const int32_t s = clamp16((nibble << shift) + ((k0 * h0 + k1 * h1 + 32) >> 6));
    h1 = h0;
    h0 = s;
    out[w * stride] = int16_t(s);
    if (both) out[w * stride + 1] = int16_t(s);
  }
  hist[0] = h0;
  hist[1] = h1;
}

// Runs of more than 63 silent frames go to the audio event ring.
void report_silent_runs(const int16_t *frames, int count, int32_t lba, uint32_t add) {
  int first = -1;
  for (int i = 0; i <= count; ++i) {
    const bool silent = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
    if (silent) {
      if (first < 0) first = i;
      continue;
    }
    if (first >= 0 && i - first > 63) {
      const uint32_t length = uint32_t(i - first) > 0x3FFFu ? 0x3FFFu : uint32_t(i - first);
      audio_trace_event(AUDIO_EV_CD_SECTOR, uint32_t(lba), (length | ((uint32_t(first) << 14) & 0x0FFFC000u)) + add);
    }
    first = -1;
  }
}

void volume_and_push(int16_t *frames, int count) {
  if (cd.cd_decode_vol != kIdentityVolume) apply_volume_matrix(frames, count, cd.cd_decode_vol);
  spu_cd_audio_push(frames, count);
}

// Decodes, resamples and pushes one XA audio sector of the current stream.
void xa_play_sector(const uint8_t *raw, int32_t lba, uint8_t file, uint8_t channel, uint8_t coding) {
  if (!xa.stream_active || file != xa.stream_file || channel != xa.stream_channel || coding != xa.stream_coding) {
    xa_reset();
    xa.stream_file = file;
    xa.stream_channel = channel;
    xa.stream_coding = coding;
  }
  xa.stream_active = 1;
  const bool stereo = (coding & 0x01) != 0;
  const uint32_t rate = (coding & 0x04) ? 18900 : 37800;
  int16_t source[kXaMaxSourceFrames * 2];
  int16_t out[kXaMaxFrames * 2];
  const int n = xa_decode_groups(raw + 24, stereo, xa.hist_l, xa.hist_r, source);
  report_silent_runs(source, n, lba, 0);
  const int frames = xa_resample(source, n, rate, out);
  report_silent_runs(out, frames, lba, 0x10000000u);
  volume_and_push(out, frames);
  trace('A', uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 | (uint32_t(frames / 32) & 0xFF),
        0);
}

// INT4 with [status] once the guest has acknowledged the previous interrupt.
bool raise_data_end(int32_t &pending) {
  if (!pending || cd.irq_flag != 0) return false;
  pending = 0;
  response_clear();
  response_push(cd.stat_reg);
  set_irq(4);
  return true;
}

bool cdda_track_ended(int32_t lba, int track) {
  const int count = iso_cdda_track_count(cd.iso_handle);
  if (track < count) {
    const uint32_t next = iso_cdda_track_pregap_lba(cd.iso_handle, track + 1);
    return next != 0 && lba >= 0 && uint32_t(lba) >= next;
  }
  const uint32_t total = iso_cdda_sector_count(cd.iso_handle);
  return total != 0 && lba >= 0 && uint32_t(lba) >= total;
}

// The position report of a CD-DA sector (mode bit 0x04).
void cdda_report(int32_t lba, const uint8_t *pcm) {
  const uint32_t abs = uint32_t(lba + 150);
  const uint32_t sector = abs % 75;
  if (sector % 10 != 0 || cd.irq_flag != 0) return;
  int32_t peak = 0;
  for (int i = 0; i < kCddaFrames; ++i) {
    int32_t v = int16_t(uint16_t(pcm[4 * i] | pcm[4 * i + 1] << 8));
    if (v < 0) v = -v;
    if (v > peak) peak = v;
  }
  if (peak > 0x7FFF) peak = 0x7FFF;
  const int32_t start = int32_t(iso_cdda_track_start_lba(cd.iso_handle, cdda.track));
  uint8_t t[3];
  if ((sector / 10) % 2 == 0) {
    t[0] = to_bcd(abs / 4500);
    t[1] = to_bcd(abs / 75 % 60);
    t[2] = to_bcd(sector);
  } else {
    const uint32_t rel = uint32_t(lba >= start ? lba - start : start - lba);
    t[0] = to_bcd(rel / 4500);
    t[1] = uint8_t(to_bcd(rel / 75 % 60) + 0x80);
    t[2] = to_bcd(rel % 75);
  }
  response_clear();
  for (uint8_t b : {cd.stat_reg, to_bcd(uint32_t(cdda.track)), uint8_t(lba >= start ? 1 : 0), t[0], t[1], t[2],
                    uint8_t(peak), uint8_t(peak >> 8)})
    response_push(b);
  set_irq(1);
}

void cdda_play_sector() {
  const int32_t lba = cdda.lba;
  uint8_t pcm[kCddaFrames * 4];
  if (lba < 0 || !iso_read_cdda_sector(cd.iso_handle, uint32_t(lba), pcm, sizeof pcm)) std::memset(pcm, 0, sizeof pcm);
  if (cd.mode_reg & 0x04) cdda_report(lba, pcm);
  int16_t frames[kCddaFrames * 2];
  if (cd.cd_muted) {
    std::memset(frames, 0, sizeof frames);
  } else {
    for (int i = 0; i < kCddaFrames * 2; ++i) frames[i] = int16_t(uint16_t(pcm[2 * i] | pcm[2 * i + 1] << 8));
  }
  volume_and_push(frames, kCddaFrames);
  ++cdda.sectors_played;
  trace('d', uint32_t(lba), uint32_t(cdda.track));
  cdda.lba = lba + 1;
  cdda.delay += int32_t(kSinglePeriod);
  if (!cdda_track_ended(cdda.lba, cdda.track)) return;
  const int next = cdda.track + 1;
  if (!(cd.mode_reg & 0x02) && next <= iso_cdda_track_count(cd.iso_handle) &&
      iso_cdda_track_is_audio(cd.iso_handle, next)) {
    cdda.track = next;
    return;
  }
  const uint64_t played = cdda.sectors_played;
  stop_cdda_playback();
  cdda.sectors_played = played;
  cdda.data_end_pending = 1;
  deliver_cdda_data_end();
}

}  // namespace

int xa_decode_groups(const uint8_t *groups, bool stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t *out) {
  int frames = 0;
  for (int g = 0; g < kXaGroups; ++g) {
    const uint8_t *group = groups + g * kXaGroupBytes;
    const uint8_t *words = group + 16;
    if (stereo) {
      for (int pair = 0; pair < 4; ++pair) {
        int16_t *dst = out + 2 * (frames + pair * kWordsPerUnit);
        const int ul = 2 * pair, ur = 2 * pair + 1;
        decode_unit(words, ul / 2, false, group[4 + ul], hist_l, dst, 2, false);
        decode_unit(words, ur / 2, true, group[4 + ur], hist_r, dst + 1, 2, false);
      }
      frames += 4 * kWordsPerUnit;
    } else {
      for (int u = 0; u < 8; ++u)
        decode_unit(words, u / 2, (u & 1) != 0, group[4 + u], hist_l, out + 2 * (frames + u * kWordsPerUnit), 2,
                    true);
      frames += 8 * kWordsPerUnit;
    }
  }
  if (!stereo) {
    hist_r[0] = hist_l[0];
    hist_r[1] = hist_l[1];
  }
  return frames;
}

namespace {

// Linear interpolation with the phase counted in units of gcd(rate, 44100):
// the phase is `step` units per output and wraps at `den` units, so
// delta * phase / 44100 becomes delta * units / den with the same truncation.
// Starts at output `produced` with input `j` and phase `phase`.
template <typename Wide>
int resample_from(const int16_t *in, int count, int16_t *out, uint32_t step, uint32_t den, int produced, int j,
                  uint32_t phase) {
  while (j < count && produced < kXaMaxFrames) {
    const int k = j + 1 < count ? j + 1 : j;
    for (int c = 0; c < 2; ++c) {
      const int32_t a = in[2 * j + c], b = in[2 * k + c];
      out[2 * produced + c] = int16_t(a + int32_t(Wide(b - a) * Wide(phase) / Wide(den)));
    }
    ++produced;
    phase += step;
    while (phase >= den) {
      ++j;
      phase -= den;
    }
  }
  return produced;
}

// The two XA rates reduce to 6/7 and 3/7: every 7 outputs take Step inputs
// with the same pattern of offsets and phases, which the compiler unrolls;
// the last period (where the successor may be missing) goes the general way.
template <uint32_t Step>
int resample_sevenths(const int16_t *in, int count, int16_t *out) {
  constexpr uint32_t kDen = 7;
  int produced = 0;
  int base = 0;
  while (base + int(Step) < count && produced + int(kDen) <= kXaMaxFrames) {
#pragma GCC unroll 7
    for (uint32_t o = 0; o < kDen; ++o) {
      const uint32_t units = o * Step;
      const int j = base + int(units / kDen);
      const int32_t phase = int32_t(units % kDen);
      for (int c = 0; c < 2; ++c) {
        const int32_t a = in[2 * j + c], b = in[2 * j + 2 + c];
        out[2 * (produced + int(o)) + c] = int16_t(a + (b - a) * phase / int32_t(kDen));
      }
    }
    produced += int(kDen);
    base += int(Step);
  }
  return resample_from<int32_t>(in, count, out, Step, kDen, produced, base, 0);
}

}  // namespace

int xa_resample(const int16_t *in, int count, uint32_t rate, int16_t *out) {
  if (rate == 37800) return resample_sevenths<6>(in, count, out);
  if (rate == 18900) return resample_sevenths<3>(in, count, out);
  return resample_from<int64_t>(in, count, out, rate, kOutputRate, 0, 0, 0);
}

void apply_volume_matrix(int16_t *frames, int count, uint32_t matrix) {
  const int32_t ll = int32_t(matrix & 0xFF), lr = int32_t((matrix >> 8) & 0xFF);
  const int32_t rl = int32_t((matrix >> 16) & 0xFF), rr = int32_t(matrix >> 24);
  for (int i = 0; i < count; ++i) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1];
    frames[2 * i] = clamp16(((ll * l) >> 7) + ((rl * r) >> 7));
    frames[2 * i + 1] = clamp16(((lr * l) >> 7) + ((rr * r) >> 7));
  }
}

void xa_reset() {
  xa.hist_l[0] = xa.hist_l[1] = 0;
  xa.hist_r[0] = xa.hist_r[1] = 0;
  xa.stream_file = xa.stream_channel = xa.stream_coding = 0xFF;
  xa.stream_active = 0;
}

void xa_reset_and_flush() {
  xa_reset();
  spu_cd_audio_reset();
}

void audio_state_reset() {
  xa_reset();
  xa.data_end_pending = 0;
  cdda = CddaState{};
}

bool xa_take_sector(const uint8_t *raw, int32_t lba) {
  if (!raw || raw[15] != 2) return false;
  const uint8_t file = raw[16], channel = raw[17], submode = raw[18], coding = raw[19];
  const bool filter_on = (cd.mode_reg & 0x08) != 0;
  const bool matches = file == cd.filter_file && channel == cd.filter_channel;
  bool taken = false;
  if ((submode & 0x04) && (submode & 0x40)) {
    const uint32_t tag = uint32_t(file) << 16 | uint32_t(channel) << 8 | coding;
    if ((cd.mode_reg & 0x40) && !cd.cd_muted) {
      if (filter_on && !matches) {
        trace('a', tag, 0);
      } else if (coding & 0x38) {
        trace('X', tag, 0);
      } else {
        xa_play_sector(raw, lba, file, channel, coding);
        taken = true;
      }
    }
    // Audio that is not played is skipped under the filter and otherwise
    // reaches the data path.
    taken = taken || filter_on;
  }
  if (!s_source_xa_eof_model && (submode & 0x84) == 0x84 && (!filter_on || matches)) {
    xa.data_end_pending = 1;
    if (cd.mode_reg & 0x02) {
      stop_read_stream();
      cd.stat_reg &= uint8_t(~0x20);
    }
  }
  return taken;
}

bool deliver_xa_data_end() { return raise_data_end(xa.data_end_pending); }

int cdda_track_containing(int32_t lba) {
  const int count = iso_cdda_track_count(cd.iso_handle);
  if (count < 1 || lba < 0 || uint32_t(lba) < iso_cdda_track_pregap_lba(cd.iso_handle, 1)) return 0;
  int track = 1;
  for (int t = 2; t <= count; ++t)
    if (iso_cdda_track_pregap_lba(cd.iso_handle, t) <= uint32_t(lba)) track = t;
  return track;
}

void begin_cdda_stream(int track, int32_t lba, uint64_t delay) {
  stop_read_stream();
  spu_cd_audio_reset();
  cdda.data_end_pending = 0;
  cdda.playing = 1;
  cdda.track = track;
  cdda.lba = lba;
  cdda.delay = delay > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(delay);
}

int start_cdda_playback(int track) {
  if (!disc_present()) return 0;
  const int count = iso_cdda_track_count(cd.iso_handle);
  int32_t start;
  if (track <= 0) {
    start = cd.setloc_lba >= 0 ? cd.setloc_lba : read_position_lba();
    if (start < 0) start = 0;
    track = cdda_track_containing(start);
    if (track == 0) return 0;
  } else {
    if (track > count) return 0;
    start = int32_t(iso_cdda_track_start_lba(cd.iso_handle, track));
  }
  if (track > count || !iso_cdda_track_is_audio(cd.iso_handle, track)) return 0;
  begin_cdda_stream(track, start, kSinglePeriod);
  cd.stat_reg = uint8_t((cd.stat_reg & 0x1D) | 0x82);
  return 1;
}

void stop_cdda_playback() {
  cdda.playing = 0;
  cdda.track = 0;
  cdda.delay = 0;
  cdda.data_end_pending = 0;
  cd.stat_reg &= uint8_t(~0x80);
  if (s_source_cdda_model) source_cdda_clear_fields();
}

void deliver_cdda_data_end() { raise_data_end(cdda.data_end_pending); }

void cdda_step(uint32_t elapsed) {
  if (cdda.playing) {
    const int64_t left = int64_t(cdda.delay) - int64_t(elapsed);
    cdda.delay = left < INT32_MIN ? INT32_MIN : int32_t(left);
    int played = 0;
    while (cdda.playing && cdda.delay < 1) {
      if (played == 16) {
        // A backlog beyond 16 sectors is dropped.
        cdda.delay = int32_t(kSinglePeriod);
        break;
      }
      cdda_play_sector();
      ++played;
    }
  }
  deliver_cdda_data_end();
}

}  // namespace cdrom_internal
