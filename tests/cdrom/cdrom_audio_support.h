// Test-side helpers for CD audio: a reference XA-ADPCM decoder written from
// the published format description (independent of the controller's), the
// raw sectors of the generated XA disc and a view of the SPU's CD input ring.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/spu.h"
#include "tools/disc_fixture.h"

namespace cdrom_audio_test {

using Frames = std::vector<int16_t>;  // interleaved left/right

// Reference decoder. Each 128-byte sound group: 16 parameter bytes (the
// eight blocks' parameters at 4..11: bits 0-3 shift range, bits 4-5 filter)
// and 112 sample bytes as 28 words of 4 bytes; block b takes the low (even
// b) or high (odd b) nibble of byte b/2 of each word. A sample is
// (nibble << 12) >> range plus (old * pos[f] + older * neg[f] + 32) >> 6,
// clamped to 16 bits.
struct RefXa {
  int32_t old_[2] = {0, 0};
  int32_t older_[2] = {0, 0};

  int16_t sample(int ch, int nibble, int range, int filter) {
    static const int32_t pos[4] = {0, 60, 115, 98};
    static const int32_t neg[4] = {0, 0, -52, -55};
    int32_t t = nibble >= 8 ? nibble - 16 : nibble;
    int32_t s = (t * 4096) >> range;
    s += (old_[ch] * pos[filter] + older_[ch] * neg[filter] + 32) >> 6;
    if (s > 32767) s = 32767;
    if (s < -32768) s = -32768;
    older_[ch] = old_[ch];
    old_[ch] = s;
    return int16_t(s);
  }

  // Source-rate frames of one raw sector (mono samples copied to both sides).
  Frames decode(const uint8_t *raw, bool stereo) {
    Frames out;
    for (int g = 0; g < 18; ++g) {
      const uint8_t *grp = raw + 24 + 128 * g;
      int16_t block[8][28];
      for (int b = 0; b < 8; ++b) {
        const int ch = stereo ? (b & 1) : 0;
        const int range = grp[4 + b] & 0x0F, filter = (grp[4 + b] >> 4) & 3;
        for (int k = 0; k < 28; ++k) {
          const uint8_t byte = grp[16 + 4 * k + b / 2];
          block[b][k] = sample(ch, (b & 1) ? byte >> 4 : byte & 0x0F, range, filter);
        }
      }
      if (stereo) {
        for (int p = 0; p < 4; ++p)
          for (int k = 0; k < 28; ++k) {
            out.push_back(block[2 * p][k]);
            out.push_back(block[2 * p + 1][k]);
          }
      } else {
        for (int b = 0; b < 8; ++b)
          for (int k = 0; k < 28; ++k) {
            out.push_back(block[b][k]);
            out.push_back(block[b][k]);
          }
      }
    }
    return out;
  }
};

// Linear interpolation to 44,100 Hz: output i sits at input position
// i * rate / 44100; the last input is its own successor; at most 9408.
inline Frames ref_resample(const Frames &in, uint32_t rate) {
  const int64_t n = int64_t(in.size() / 2);
  Frames out;
  for (int64_t i = 0; i < 9408; ++i) {
    const int64_t j = i * rate / 44100, frac = i * rate % 44100;
    if (j >= n) break;
    const int64_t k = j + 1 < n ? j + 1 : j;
    for (int c = 0; c < 2; ++c) {
      const int32_t a = in[size_t(2 * j + c)], b = in[size_t(2 * k + c)];
      out.push_back(int16_t(a + int32_t(int64_t(b - a) * frac / 44100)));
    }
  }
  return out;
}

// The CD volume matrix (LL, LR, RL, RR as unsigned bytes, 0x80 = unity).
inline Frames ref_volume(Frames f, int ll, int lr, int rl, int rr) {
  auto clamp = [](int32_t v) { return int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); };
  for (size_t i = 0; i + 1 < f.size(); i += 2) {
    const int32_t l = f[i], r = f[i + 1];
    f[i] = clamp(((ll * l) >> 7) + ((rl * r) >> 7));
    f[i + 1] = clamp(((lr * l) >> 7) + ((rr * r) >> 7));
  }
  return f;
}

// One XA file of the generated disc "cd_xa".
struct XaFile {
  int lba = -1;
  int sectors = 0;
  int coding = 0;
};

inline XaFile xa_file(const std::string &path, const std::string &disc = "cd_xa") {
  const auto desc = kelvantor::test::disc_description(disc);
  for (const auto &f : desc["iso_files"])
    if (f["path"] == path) return {f["lba"].get<int>(), f["sectors"].get<int>(), f["xa"]["coding"].get<int>()};
  ADD_FAILURE() << "no file " << path;
  return {};
}

// A raw 2352-byte sector of the data track of a generated disc.
inline std::vector<uint8_t> raw_sector(int lba, const std::string &disc = "cd_xa") {
  const auto desc = kelvantor::test::disc_description(disc);
  std::ifstream in(kelvantor::test::disc_dir(disc) + desc["files"][0]["path"].get<std::string>(), std::ios::binary);
  std::vector<uint8_t> out(2352);
  in.seekg(std::streamoff(lba) * 2352);
  in.read(reinterpret_cast<char *>(out.data()), 2352);
  EXPECT_TRUE(in.good()) << "sector " << lba;
  return out;
}

// The reference frames of `count` consecutive sectors of one stream from
// `lba` (history carried from sector to sector), resampled.
inline Frames ref_stream(int lba, int count, int coding) {
  RefXa dec;
  Frames all;
  for (int s = 0; s < count; ++s) {
    const auto raw = raw_sector(lba + s);
    const Frames f = ref_resample(dec.decode(raw.data(), coding & 1), (coding & 4) ? 18900 : 37800);
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

// A track of the generated disc "cd_set" (two audio tracks after the data
// track) as its description gives it.
struct TrackInfo {
  int start = 0, pregap = 0, file_first = 0, seed = 0;
};

inline TrackInfo track(int number) {
  const auto desc = kelvantor::test::disc_description("cd_set");
  const auto &t = desc["tracks"][size_t(number - 1)];
  return {t["start_lba"].get<int>(), t["pregap_lba"].get<int>(), t["file_first_lba"].get<int>(),
          t.value("seed", 0)};
}

// Frames of track 2 (or 3) as stored, for the sectors [lba, lba + n).
inline Frames disc_pcm(int number, int lba, int n) {
  const TrackInfo t = track(number);
  Frames out;
  for (int i = 0; i < n; ++i) {
    const auto bytes = kelvantor::test::ramp_sector(uint32_t(t.seed), uint32_t(lba + i - t.file_first));
    for (size_t k = 0; k + 1 < bytes.size(); k += 2) out.push_back(int16_t(bytes[k] | bytes[k + 1] << 8));
  }
  return out;
}

// What the SPU's CD input ring holds, oldest first.
inline Frames cd_ring() {
  std::vector<uint8_t> bytes(spu_cd_snapshot_bytes());
  spu_cd_snapshot_write(bytes.data());
  Frames out;
  for (size_t i = 4; i + 1 < bytes.size(); i += 2) out.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
  return out;
}

// FNV-1a over the frames' little-endian bytes.
inline uint32_t frames_checksum(const Frames &f) {
  uint32_t h = 2166136261u;
  for (int16_t v : f)
    for (int b = 0; b < 2; ++b) h = (h ^ uint8_t(uint16_t(v) >> (8 * b))) * 16777619u;
  return h;
}

}  // namespace cdrom_audio_test
