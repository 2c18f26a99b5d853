// The open BIOS's memory-card calls and its pad buffers, run from reset on
// the whole machine with guest programs: each card call's answer, the card
// events it marks in both card classes, the port status, the card file's
// bytes afterwards; and the pad buffers byte for byte for digital, analog
// and missing pads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "support/mailbox.h"
#include "support/openbios_machine.h"
#include "support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::OpenBiosMachine;

class OpenBiosPorts : public ::testing::Test {
 public:
  void SetUp() override {
    std::string name = kelvantor::test::temp_path("kv_openbios_card_XXXXXX");
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    m_.reset();
    memcard_set_file_ops(nullptr);
    memcard_init_slots(nullptr, nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a guest program on a fresh machine; its mailbox's results.
  std::vector<uint32_t> run(const std::string &program, void (*devices)()) {
    m_.reset();
    m_ = std::make_unique<OpenBiosMachine>();
    devices();
    std::string error;
    EXPECT_TRUE(m_->place_program(kelvantor::test::guest_exe_path(program), &error)) << error;
    const OpenBiosMachine::Run r = m_->run();
    EXPECT_TRUE(r.parked) << " at 0x" << std::hex << r.pc << "\n" << m_->tty();
    std::string why;
    const auto box = m_->mailbox(&why);
    EXPECT_TRUE(box) << why << "\n" << m_->tty();
    if (!box) return {};
    EXPECT_EQ(box->status, 0u);
    EXPECT_EQ(m_->tty().find("not provided"), std::string::npos) << m_->tty();
    return box->results;
  }

  // Writes `image` as port 1's card file and binds port 1 to it (port 2
  // empty); whether the card is in.
  bool insert_card(const std::string &path, const std::vector<uint8_t> &image) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
      if (!out.good()) return false;
    }
    MemcardConfig config{};
    config.card[0].enabled = 1;
    memcard_init_slots(dir_.c_str(), &config);
    return memcard_is_present(0) == 1 && !memcard_is_present(1);
  }

  fs::path dir_;
  std::unique_ptr<OpenBiosMachine> m_;
};

// Card events as the program reports them: software class in bits 0-3,
// hardware class in bits 4-7, each as done, error, timeout, new card.
constexpr uint32_t kDone = 0x11, kError = 0x22, kTimeout = 0x44, kNew = 0x88;
constexpr uint32_t kReady = 0x01, kStatusTimeout = 0x11, kStatusError = 0x21;
constexpr uint32_t kSector = 0x123;

int fail_rename(const char *, const char *) { return -1; }

TEST_F(OpenBiosPorts, SectorCallsReportThroughEventsStatusAndTheCardFile) {
  struct Case {
    const char *what;
    bool file_fails;      // the card cannot publish its file: it answers 'N'
    uint32_t write_events, write_status;
  };
  const Case cases[] = {
      {"the card file takes the write", false, kDone, kReady},
      {"the card file cannot be written", true, kError, kStatusError},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Port 1 holds a freshly formatted card, port 2 none.
    MemcardConfig config{};
    config.card[0].enabled = 1;
    config.card[1].enabled = 0;
    memcard_set_file_ops(nullptr);
    memcard_init_slots(dir_.c_str(), &config);
    ASSERT_TRUE(memcard_is_present(0));
    ASSERT_FALSE(memcard_is_present(1));
    const std::string card = (dir_ / "card1.mcd").string();
    const std::vector<uint8_t> blank = kelvantor::test::read_file(card);
    ASSERT_EQ(blank.size(), size_t{MEMCARD_IMAGE_BYTES});
    static bool fails;
    fails = c.file_fails;
    const auto got = run("bios_card", [] {
      if (!fails) return;
      MemcardFileOps ops = memcard_default_file_ops();
      ops.rename = fail_rename;
      memcard_set_file_ops(&ops);
    });
    // Per step: answer, events marked, the step's own word (see the program).
    const std::vector<uint32_t> want = {
        0, kError, kReady,                 // refused before StartCard
        1, kNew, kReady,                   // a card never written says so
        1, 0x10, 1,                        // allowed: done; WaitEvent took the software one
        1, c.write_events, c.write_status,  // the write
        1, kDone, 0,                       // read back: no byte differs
        0, kError, kStatusError,           // sector 1024 refused
        1, kTimeout, kStatusTimeout,       // no card in port 2
        0, kError, kStatusError,           // multitap slot refused; port 1 keeps its status
        1, kDone, kReady,                  // the directory checks out
        0, kError, kReady,                 // refused after StopCard
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(got[i], want[i]) << "step " << i / 3 << " word " << i % 3 << std::hex << " got 0x" << got[i];

    // The file: the written sector when the card took it, nothing else.
    std::vector<uint8_t> expect = blank;
    if (!c.file_fails)
      for (uint32_t i = 0; i < 128; ++i) expect[kSector * 128 + i] = static_cast<uint8_t>((i * 29u + 0x5Au) ^ 0x33u);
    const std::vector<uint8_t> now = kelvantor::test::read_file(card);
    ASSERT_EQ(now.size(), expect.size());
    size_t first_diff = now.size();
    for (size_t i = 0; i < now.size() && first_diff == now.size(); ++i)
      if (now[i] != expect[i]) first_diff = i;
    EXPECT_EQ(first_diff, now.size()) << "first differing byte, sector " << first_diff / 128;
    m_.reset();
    memcard_set_file_ops(nullptr);
    memcard_init_slots(nullptr, nullptr);
    fs::remove(card);
  }
}

// A port without a card at all: every transfer times out, and the card load
// of the directory reports the timeout too.
TEST_F(OpenBiosPorts, NoCardAnywhereTimesOut) {
  memcard_init_slots(nullptr, nullptr);
  ASSERT_FALSE(memcard_is_present(0));
  const auto got = run("bios_card", [] {});
  ASSERT_EQ(got.size(), 30u);
  for (size_t step : {1u, 2u, 3u, 4u, 6u, 8u}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(got[step * 3], 1u) << "the call started";
  }
  EXPECT_EQ(got[1 * 3 + 1], kTimeout);
  EXPECT_EQ(got[1 * 3 + 2], kStatusTimeout);
  EXPECT_EQ(got[2 * 3 + 1], 0x40u) << "WaitEvent took the software timeout";
  EXPECT_EQ(got[2 * 3 + 2], 1u);
  EXPECT_EQ(got[3 * 3 + 1], kTimeout) << "the write";
  EXPECT_EQ(got[4 * 3 + 1], kTimeout) << "the read";
  EXPECT_EQ(got[8 * 3 + 1], kTimeout) << "the card load";
  EXPECT_EQ(got[8 * 3 + 2], kStatusTimeout);
}

// A card whose header or directory is damaged: _card_info checks the "MC"
// header, _card_load every directory frame's checksum too.
TEST_F(OpenBiosPorts, DamagedCardsFailTheInfoOrTheLoad) {
  struct Case {
    const char *what;
    uint32_t offset;  // byte of the card file turned over
    uint32_t info_events, info_status;
  };
  const Case cases[] = {
      {"directory frame 3's checksum", 3 * 128 + 127, kNew, kReady},
      {"no MC header", 1, kError, kStatusError},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string card = (dir_ / "card1.mcd").string();
    std::vector<uint8_t> image(MEMCARD_IMAGE_BYTES);
    memcard_format(image.data());
    image[c.offset] ^= 0x40;
    ASSERT_TRUE(insert_card(card, image));
    const auto got = run("bios_card", [] {});
    ASSERT_EQ(got.size(), 30u);
    EXPECT_EQ(got[1 * 3 + 1], c.info_events) << "card info";
    EXPECT_EQ(got[1 * 3 + 2], c.info_status);
    EXPECT_EQ(got[4 * 3 + 2], 0u) << "sectors still read and write";
    EXPECT_EQ(got[8 * 3 + 0], 1u);
    EXPECT_EQ(got[8 * 3 + 1], kError) << "card load";
    EXPECT_EQ(got[8 * 3 + 2], kStatusError);
    m_.reset();
    memcard_init_slots(nullptr, nullptr);
  }
}

// The demo title's save through these calls: a console save the card
// tools list (directory entry, "SC" title frame, icon, data frame) in the
// first free block, and the block read back.
TEST_F(OpenBiosPorts, TheGamesSaveIsAConsoleSaveInTheFirstFreeBlock) {
  struct Case {
    const char *what;
    bool block1_taken;  // another game's save holds block 1
    int block;          // where the save must land
  };
  const Case cases[] = {{"blank card", false, 1}, {"block 1 taken", true, 2}};
  const std::string name = "BASLUS-90010KVDEMO";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string card = (dir_ / "card1.mcd").string();
    std::vector<uint8_t> before(MEMCARD_IMAGE_BYTES);
    memcard_format(before.data());
    if (c.block1_taken) {
      uint8_t *f = before.data() + 128;
      f[0] = 0x51;
      f[5] = 0x20;
      std::memcpy(f + 10, "BASLUS-00001OTHER", 17);
      f[127] = 0;
      for (int i = 0; i < 127; ++i) f[127] ^= f[i];
      std::memset(before.data() + 8192, 0x3C, 8192);
    }
    ASSERT_TRUE(insert_card(card, before));
    const auto got = run("demo_card", [] {});
    const uint32_t refused = 0xFFFFFFFFu;
    const std::vector<uint32_t> want = {refused, 0, 0, 0, 0, 0, 0, refused, refused};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "result " << i;

    const std::vector<uint8_t> now = kelvantor::test::read_file(card);
    ASSERT_EQ(now.size(), before.size());
    const uint8_t *dir = now.data() + 128 * c.block;
    EXPECT_EQ(dir[0], 0x51);
    EXPECT_EQ(dir[4] | dir[5] << 8 | dir[6] << 16 | dir[7] << 24, 8192);
    EXPECT_EQ(dir[8] | dir[9] << 8, 0xFFFF) << "no next block";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(dir + 10)), name);
    uint8_t x = 0;
    for (int i = 0; i < 128; ++i) x ^= dir[i];
    EXPECT_EQ(x, 0) << "directory checksum";
    const uint8_t *save = now.data() + 8192 * c.block;
    EXPECT_EQ(save[0], 'S');
    EXPECT_EQ(save[1], 'C');
    EXPECT_EQ(save[2], 0x11) << "one static icon frame";
    EXPECT_EQ(save[3], 1) << "one block";
    EXPECT_EQ(save[4], 0x82) << "the title in full-width Shift-JIS";
    EXPECT_EQ(save[5], 0x60 + 'K' - 'A');
    EXPECT_EQ(save[0x60] | save[0x61] << 8, 0) << "colour 0 clear";
    int used = 0;
    for (int i = 0; i < 128; ++i) used |= 1 << (save[128 + i] & 15) | 1 << (save[128 + i] >> 4);
    EXPECT_GE(__builtin_popcount(used), 8) << "the icon uses its colours";
    for (int i = 0; i < 128; ++i) {
      const uint8_t want_byte = i < 100 ? static_cast<uint8_t>(0xA5 ^ i) : 0;
      ASSERT_EQ(save[256 + i], want_byte) << "data byte " << i;
    }
    // Nothing else on the card changed.
    for (size_t i = 0; i < now.size(); ++i) {
      const bool ours = (i >= 128u * c.block && i < 128u * (c.block + 1)) ||
                        (i >= 8192u * c.block && i < 8192u * c.block + 384);
      if (!ours) {
        ASSERT_EQ(now[i], before[i]) << "byte " << i;
      }
    }
    MemcardSummary summary{};
    ASSERT_EQ(memcard_summary_path(card.c_str(), &summary), 0);
    EXPECT_EQ(summary.used_blocks, c.block1_taken ? 2 : 1);
    EXPECT_TRUE(summary.block_used[c.block - 1]);
    m_.reset();
    memcard_init_slots(nullptr, nullptr);
  }
}

// The kernel's pad buffers: status, id, then the pad's bytes (buttons, and
// for an analog pad rx, ry, lx, ly) within the size the program gave; port
// 1's buffer is 12 bytes, port 2's 6 (bytes after it stay 0xEE).
TEST_F(OpenBiosPorts, PadBuffersHoldThePadsWholeReply) {
  struct Pad {
    int kind;  // 0 none, 1 digital, 2 analog
    uint16_t buttons;
    uint8_t lx, ly, rx, ry;
  };
  struct Case {
    const char *what;
    Pad pad[2];
    uint8_t buf1[12], buf2[12];
  };
  const Case cases[] = {
      {"digital pad 1, analog pad 2 cut at six bytes",
       {{1, 0xFFBF, 0, 0, 0, 0}, {2, 0x7FFE, 0x10, 0x20, 0x30, 0x40}},
       {0x00, 0x41, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x73, 0xFE, 0x7F, 0x30, 0x40, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"analog pad 1 at the sticks' ends, no pad 2",
       {{2, 0xEFF7, 0x00, 0xFF, 0x80, 0x7F}, {0, 0, 0, 0, 0, 0}},
       {0x00, 0x73, 0xF7, 0xEF, 0x80, 0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    static const Case *now;
    now = &c;
    const auto got = run("bios_pad_bytes", [] {
      for (int port = 0; port < 2; ++port) {
        const Pad &p = now->pad[port];
        sio_set_pad_connected(port, p.kind ? 1 : 0);
        if (!p.kind) continue;
        sio_connect_pad(port);
        sio_set_pad_state_slot(port, p.buttons);
        sio_set_pad_analog(port, p.kind == 2, p.lx, p.ly, p.rx, p.ry);
      }
    });
    ASSERT_EQ(got.size(), 6u);
    for (int i = 0; i < 24; ++i) {
      const uint8_t byte = static_cast<uint8_t>(got[i / 4] >> (8 * (i % 4)));
      const uint8_t want = i < 12 ? c.buf1[i] : c.buf2[i - 12];
      EXPECT_EQ(byte, want) << "port " << (i / 12 + 1) << " byte " << i % 12;
    }
  }
}

}  // namespace

// The kernel's pad poll at a vertical blank, called on its own after a
// program's run with each case's pads in the ports: the buffers it fills and
// the guest cycles it takes. A port with nothing in it answers the first
// byte and then never acknowledges; the poll gives it the protocol's time
// for an acknowledge (about 100 us after the byte) and no more: not the
// thousands of device reads a poll without a bound would spend there.
TEST_F(OpenBiosPorts, APollGivesUpOnAnEmptyPortWithinAFewScanlines) {
  // A scanline at 59.94 Hz, 263 lines a field, in guest cycles; a byte at
  // the poll's rate; 100 us. A pad's byte is bounded by the byte, its
  // acknowledge and the poll's own work, well under 1,000 cycles.
  constexpr uint64_t kScanline = 2148, kByte = 1088, kAckWindow = 3387, kPadByte = kByte + 1000;
  struct Case {
    const char *what;
    int kind[2];  // 0 none, 1 digital (5 bytes exchanged), 2 analog (9 bytes)
  };
  const Case cases[] = {
      {"no pads", {0, 0}},
      {"digital pad 1, no pad 2", {1, 0}},
      {"no pad 1, analog pad 2", {0, 2}},
      {"digital pads in both ports", {1, 1}},
  };
  using kelvantor::test::openbios_symbol;
  constexpr uint32_t kBuf[2] = {0x80180000u, 0x80180040u};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    static const Case *now;
    now = &c;
    run("bios_pad_bytes", [] {
      for (int port = 0; port < 2; ++port) {
        sio_set_pad_connected(port, now->kind[port] ? 1 : 0);
        if (!now->kind[port]) continue;
        sio_connect_pad(port);
        sio_set_pad_state_slot(port, 0xFFBF);
        sio_set_pad_analog(port, now->kind[port] == 2, 0x10, 0x20, 0x30, 0x40);
      }
    });
    ASSERT_TRUE(m_->ended());
    ASSERT_TRUE(m_->call(openbios_symbol("kv_init_pad"), {kBuf[0], 8, kBuf[1], 8}).returned);
    ASSERT_TRUE(m_->call(openbios_symbol("kv_start_pad"), {}).returned);
    const OpenBiosMachine::Call poll = m_->call(openbios_symbol("kv_pad_vblank"), {});
    ASSERT_TRUE(poll.returned) << m_->tty();
    uint64_t empty = 0, pad_bytes = 0;
    for (int port = 0; port < 2; ++port) {
      const uint32_t head = m_->ram_word(kBuf[port]);
      if (!c.kind[port]) {
        ++empty;
        EXPECT_EQ(head, 0xFFFFFFFFu) << "port " << port + 1;
      } else {
        pad_bytes += c.kind[port] == 2 ? 9 : 5;
        EXPECT_EQ(head, (c.kind[port] == 2 ? 0xBF73u : 0xBF41u) << 8 | 0xFF000000u) << "port " << port + 1;
      }
    }
    // An empty port still had its acknowledge window, so a pad answering
    // late within the protocol's time would have been heard; and no more
    // than three scanlines.
    EXPECT_GE(poll.cycles, empty * (kByte + kAckWindow));
    EXPECT_LE(poll.cycles, empty * 3 * kScanline + pad_bytes * kPadByte);
  }
}
