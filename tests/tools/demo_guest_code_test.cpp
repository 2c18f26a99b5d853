// The demo title's own guest code on the open BIOS with the machine's
// devices: the guest library's memory helpers and CRC-32 (tools/guest/kvlib.c)
// against the host's own, and the game's pad reader (tools/demo/game/pad.c)
// on the kernel's pad service: held buttons from the active-low bytes, the
// press edge on the first read only, and the analog sticks centred in the
// kernel buffer's order (rx, ry, lx, ly).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/hash.h"
#include "devices/sio.h"
#include "guest/kvlib_cases.h"
#include "support/mailbox.h"
#include "support/openbios_machine.h"

namespace {

using kelvantor::test::OpenBiosMachine;

// Runs guest program `name` to its end on `m`; its mailbox's results.
std::vector<uint32_t> run_program(OpenBiosMachine &m, const char *name) {
  std::string error;
  EXPECT_TRUE(m.place_program(kelvantor::test::guest_exe_path(name), &error)) << error;
  const auto run = m.run();
  EXPECT_TRUE(run.parked) << m.tty();
  const auto box = m.mailbox(&error);
  EXPECT_TRUE(box) << error << "\n" << m.tty();
  if (!box) return {};
  EXPECT_EQ(box->status, 0u);
  return box->results;
}

int sign(int v) { return v < 0 ? -1 : v > 0; }

// What the guest program should report for one case.
uint32_t expected_result(const kvlib_case &c) {
  unsigned char arena[KVLIB_ARENA];
  kvlib_arena_fill(arena);
  unsigned char *d = arena + c.dst;
  switch (c.op) {
    case KVLIB_COPY:
    case KVLIB_MOVE: std::memmove(d, arena + c.src, c.len); break;
    case KVLIB_SET: std::memset(d, c.src, c.len); break;
    case KVLIB_CMP: return uint32_t(sign(std::memcmp(d, arena + c.src, c.len)));
  }
  return crc32_compute(arena, KVLIB_ARENA);
}

TEST(KvlibRun, MemoryHelpersAndCrcMatchTheHost) {
  auto m = std::make_unique<OpenBiosMachine>();
  const std::vector<uint32_t> got = run_program(*m, "kvlib_ops");
  ASSERT_EQ(got.size(), KVLIB_CASES + 4);

  for (size_t i = 0; i < KVLIB_CASES; ++i) {
    const kvlib_case &c = kvlib_cases[i];
    EXPECT_EQ(got[i], expected_result(c))
        << "case " << i << ": op " << int(c.op) << " dst " << int(c.dst) << " src " << c.src << " len " << int(c.len);
  }
  const std::string text = KVLIB_CRC_TEXT;
  const uint32_t crc = crc32_compute(text.data(), text.size());
  ASSERT_EQ(crc, 0xCBF43926u);  // the check value of this CRC-32
  EXPECT_EQ(got[KVLIB_CASES + 0], crc);
  EXPECT_EQ(got[KVLIB_CASES + 1], crc) << "continued after a split";
  EXPECT_EQ(got[KVLIB_CASES + 2], 0u) << "empty input";
  EXPECT_EQ(got[KVLIB_CASES + 3], 1u) << "memcpy/memmove/memset return their destination";
}

struct Pad {
  int kind;          // 0 none, 1 digital, 2 analog
  uint16_t buttons;  // as the pad sends them: a clear bit is held
  uint8_t lx, ly, rx, ry;
};

struct Want {
  uint32_t connected, id, held;
  int8_t lx, ly, rx, ry;
};

struct Case {
  const char *what;
  Pad pad[2];
  Want want[2];
};

uint32_t sticks(const Want &w) {
  return uint32_t(uint8_t(w.lx)) | uint32_t(uint8_t(w.ly)) << 8 | uint32_t(uint8_t(w.rx)) << 16 |
         uint32_t(uint8_t(w.ry)) << 24;
}

TEST(DemoPadRun, DecodesButtonsEdgesAndSticks) {
  const Case cases[] = {
      {"digital pad 1 holding Cross and Left, no pad 2",
       {{1, 0xBF7F, 0, 0, 0, 0}, {0, 0xFFFF, 0, 0, 0, 0}},
       {{1, 0x41, 0x4080, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}},
      {"analog pad 1 at the sticks' ends holding Start, idle digital pad 2",
       {{2, 0xFFF7, 0x00, 0xFF, 0x80, 0x7F}, {1, 0xFFFF, 0, 0, 0, 0}},
       {{1, 0x73, 0x0008, -128, 127, 0, -1}, {1, 0x41, 0, 0, 0, 0, 0}}},
      {"analog pad 2 holding Square and R1, no pad 1",
       {{0, 0xFFFF, 0, 0, 0, 0}, {2, 0x77FF, 0x90, 0x70, 0x81, 0x7E}},
       {{0, 0, 0, 0, 0, 0, 0}, {1, 0x73, 0x8800, 16, -16, 1, -2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto m = std::make_unique<OpenBiosMachine>();
    for (int port = 0; port < 2; ++port) {
      const Pad &p = c.pad[port];
      sio_set_pad_connected(port, p.kind ? 1 : 0);
      if (!p.kind) continue;
      sio_connect_pad(port);
      sio_set_pad_state_slot(port, p.buttons);
      sio_set_pad_analog(port, p.kind == 2, p.lx, p.ly, p.rx, p.ry);
    }
    const std::vector<uint32_t> got = run_program(*m, "pad_decode");
    ASSERT_EQ(got.size(), 8u);
    for (int port = 0; port < 2; ++port) {
      SCOPED_TRACE("port " + std::to_string(port + 1));
      const Want &w = c.want[port];
      const uint32_t first = got[size_t(2 * port)];
      EXPECT_EQ(first & 0xFF, w.connected);
      EXPECT_EQ((first >> 8) & 0xFF, w.id);
      EXPECT_EQ(first >> 16, w.held);
      EXPECT_EQ(got[size_t(2 * port + 1)], w.held) << "first read: held buttons count as pressed";
      EXPECT_EQ(got[size_t(4 + 2 * port)], 0u) << "second read: nothing new pressed or released";
      EXPECT_EQ(got[size_t(5 + 2 * port)], sticks(w));
    }
    m.reset();
  }
}

}  // namespace
