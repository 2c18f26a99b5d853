// What the picture tests of the real program share: one-line JSON requests,
// frame waits, PNG files read back as RGB8, and the display's decoding of a
// 15-bit VRAM word.
#pragma once

#include <stb/stb_image.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "debug_client.h"

namespace kelvantor::debugtest {

// Sends one request and parses its one-line reply (null when it is not one
// JSON line).
inline nlohmann::json ask(int port, const std::string &line) {
  const std::string r = debug_send(port, line + "\n");
  if (r.empty() || r.back() != '\n' || r.find('\n') != r.size() - 1) return nlohmann::json();
  return nlohmann::json::parse(r, nullptr, false);
}

inline uint64_t frame_of(int port) {
  const nlohmann::json j = ask(port, "{\"cmd\":\"frame\",\"id\":1}");
  return j.is_object() && j.contains("frame") ? j["frame"].get<uint64_t>() : 0;
}

// Asks for the frame until it is above `after` (bounded).
inline uint64_t frame_after(int port, uint64_t after) {
  uint64_t f = frame_of(port);
  for (int i = 0; i < 200000 && f <= after; ++i) f = frame_of(port);
  return f;
}

// Peeks the VRAM words at (x, y) until they read `hex` (bounded); answers the
// last text read.
inline std::string wait_vram(int port, int x, int y, const std::string &hex) {
  const std::string line = "{\"cmd\":\"vram_peek\",\"id\":2,\"x\":" + std::to_string(x) + ",\"y\":" +
                           std::to_string(y) + ",\"w\":" + std::to_string(hex.size() / 4) + "}";
  std::string got;
  for (int i = 0; i < 200000 && got != hex; ++i) got = ask(port, line).value("hex", "");
  return got;
}

// Waits until the GPU has run GP0 command `op` (e.g. "0x38") at least `n`
// times; false when it never does.
inline bool wait_opcode(int port, const char *op, unsigned n) {
  for (int i = 0; i < 200000; ++i) {
    const nlohmann::json j = ask(port, "{\"cmd\":\"gpu_opcodes\",\"id\":1}");
    if (j.is_object() && j["opcodes"].contains(op) && j["opcodes"][op].get<unsigned>() >= n) return true;
  }
  return false;
}

// An RGB8 picture read back from a PNG file.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  bool load(const std::string &path) {
    int comp = 0;
    unsigned char *px = stbi_load(path.c_str(), &w, &h, &comp, 3);
    if (!px) return false;
    rgb.assign(px, px + size_t(w) * h * 3);
    stbi_image_free(px);
    return true;
  }
  const uint8_t *at(int x, int y) const { return rgb.data() + (size_t(y) * w + x) * 3; }
  // Pixels that differ from the display's decoding of `words` (w x h words,
  // `stride` words a row).
  size_t mismatches(const uint16_t *words, size_t stride) const {
    size_t wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint16_t v = words[size_t(y) * stride + x];
        const uint8_t *p = at(x, y);
        for (int c = 0; c < 3; ++c) {
          const int five = (v >> (5 * c)) & 31;
          if (p[c] != uint8_t(five << 3 | five >> 2)) {
            ++wrong;
            break;
          }
        }
      }
    return wrong;
  }
};

}  // namespace kelvantor::debugtest
