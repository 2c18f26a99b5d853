#include "tools/mdec/mdec_encoder.h"

#include <algorithm>
#include <cmath>

namespace kelvantor::mdec {

namespace {

constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

double basis(int u, int x) {
  const double k = u == 0 ? std::sqrt(0.5) : 1.0;
  return k * std::cos((2 * x + 1) * u * M_PI / 16.0);
}

// Standard 2-D DCT of 8x8 samples: F(v,u) = 1/4 sum f(y,x) b(v,y) b(u,x).
void forward_dct(const double in[64], double out[64]) {
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s += in[y * 8 + x] * basis(v, y) * basis(u, x);
      out[v * 8 + u] = s / 4.0;
    }
}

uint16_t code(int run, int v) {
  v = std::clamp(v, -512, 511);
  return static_cast<uint16_t>((run << 10) | (v & 0x3FF));
}

// The console's IDCT returns 1/16 of the standard inverse transform of its
// coefficients, so a coefficient must be 16 F. DC = 16 v t0, AC = 2 v t q.
void encode_block(const double samples[64], const uint8_t table[64], int q,
                  std::vector<uint16_t>& out) {
  double f[64];
  forward_dct(samples, f);
  const int dc = table[0] ? static_cast<int>(std::lround(f[0] / table[0]))
                          : static_cast<int>(std::lround(f[0] / 2.0));
  out.push_back(code(q, dc));
  int run = 0;
  bool last_coded = false;
  for (int k = 1; k < 64; ++k) {
    const double c = 16.0 * f[kZigzag[k]];
    const double step = 2.0 * table[k] * q;
    const int v = step > 0 ? static_cast<int>(std::lround(c / step)) : static_cast<int>(std::lround(c / 32.0));
    last_coded = false;
    if (v == 0) {
      ++run;
      continue;
    }
    out.push_back(code(run, v));
    run = 0;
    last_coded = k == 63;
  }
  if (!last_coded) out.push_back(0xFE00);
}

}  // namespace

MdecEncoderTables mdec_encoder_default_tables() {
  MdecEncoderTables t{};
  for (int k = 0; k < 64; ++k) {
    t.luma[k] = static_cast<uint8_t>(k == 0 ? 2 : 8 + k / 4);
    t.chroma[k] = static_cast<uint8_t>(k == 0 ? 2 : 10 + k / 3);
  }
  t.quant_scale = 2;
  return t;
}

std::vector<uint16_t> mdec_encoder_scale_table() {
  std::vector<uint16_t> t(64);
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x)
      t[u * 8 + x] = static_cast<uint16_t>(static_cast<int16_t>(std::lround(32768.0 * basis(u, x))));
  return t;
}

std::vector<uint16_t> mdec_encode_picture(const uint8_t* rgb, int w, int h,
                                          const MdecEncoderTables& tables) {
  std::vector<uint16_t> out;
  std::vector<double> Y(static_cast<size_t>(w) * h), Cb(static_cast<size_t>(w) * h), Cr(static_cast<size_t>(w) * h);
  for (int i = 0; i < w * h; ++i) {
    const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    Y[i] = y - 128.0;
    Cb[i] = (b - y) / 1.772;
    Cr[i] = (r - y) / 1.402;
  }
  double blk[64];
  for (int mx = 0; mx < w / 16; ++mx) {
    for (int my = 0; my < h / 16; ++my) {
      const int x0 = mx * 16, y0 = my * 16;
      for (const std::vector<double>* plane : {&Cr, &Cb}) {
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const int px = x0 + 2 * x, py = y0 + 2 * y;
            const auto at = [&](int dx, int dy) { return (*plane)[static_cast<size_t>(py + dy) * w + px + dx]; };
            blk[y * 8 + x] = (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1)) / 4.0;
          }
        encode_block(blk, tables.chroma, tables.quant_scale, out);
      }
      for (int b = 0; b < 4; ++b) {
        const int bx = x0 + (b & 1) * 8, by = y0 + (b >> 1) * 8;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) blk[y * 8 + x] = Y[static_cast<size_t>(by + y) * w + bx + x];
        encode_block(blk, tables.luma, tables.quant_scale, out);
      }
    }
  }
  return out;
}

std::vector<uint32_t> mdec_encoder_table_commands(const MdecEncoderTables& tables) {
  std::vector<uint32_t> words;
  words.push_back(0x40000001u);
  const auto put_bytes = [&](const uint8_t* b) {
    for (int i = 0; i < 64; i += 4)
      words.push_back(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24);
  };
  put_bytes(tables.luma);
  put_bytes(tables.chroma);
  words.push_back(0x60000000u);
  const std::vector<uint16_t> scale = mdec_encoder_scale_table();
  for (int i = 0; i < 64; i += 2) words.push_back(scale[i] | static_cast<uint32_t>(scale[i + 1]) << 16);
  return words;
}

std::vector<uint32_t> mdec_encoder_decode_command(const std::vector<uint16_t>& stream,
                                                  uint32_t depth_bits, bool signed_output,
                                                  bool set_bit15) {
  const uint32_t count = static_cast<uint32_t>((stream.size() + 1) / 2);
  std::vector<uint32_t> words;
  words.push_back(0x20000000u | (depth_bits & 3) << 27 | (signed_output ? 1u << 26 : 0) |
                  (set_bit15 ? 1u << 25 : 0) | count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t lo = stream[2 * i];
    const uint16_t hi = 2 * i + 1 < stream.size() ? stream[2 * i + 1] : 0xFE00;
    words.push_back(lo | static_cast<uint32_t>(hi) << 16);
  }
  return words;
}

std::vector<uint8_t> mdec_test_picture(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 3];
      int r = x * 255 / (w - 1), g = y * 255 / (h - 1), b = (x + y) * 255 / (w + h - 2);
      if (x >= w / 4 && x < w / 2 && y >= h / 4 && y < h * 3 / 4) {
        const bool border = x < w / 4 + 3 || x >= w / 2 - 3 || y < h / 4 + 3 || y >= h * 3 / 4 - 3;
        r = g = b = border ? 240 : 30;
      } else if (x >= w * 5 / 8 && x < w * 7 / 8 && y >= h / 3 && y < h * 2 / 3) {
        const bool stripe = (x / 6) % 2 == 0;
        r = stripe ? 220 : 40;
        g = stripe ? 200 : 60;
        b = stripe ? 20 : 180;
      }
      px[0] = static_cast<uint8_t>(r);
      px[1] = static_cast<uint8_t>(g);
      px[2] = static_cast<uint8_t>(b);
    }
  return p;
}

double psnr_rgb(const uint8_t* a, const uint8_t* b, size_t bytes) {
  double se = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  if (se == 0) return 99.0;
  const double mse = se / static_cast<double>(bytes);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kelvantor::mdec
