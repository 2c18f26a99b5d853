// The whole machine from reset: the open BIOS boots a generated disc
// through the CD-ROM controller, and the program's TTY output, mailbox,
// exit code, file reads and pad polls come back to the host. Discs that
// cannot boot stop in the kernel with a clear message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/hash.h"
#include "devices/sio.h"
#include "support/machine_harness.h"
#include "tools/openbios/cd_limits.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;

// Guest cycles a boot plus a short program may take: about 100 frames.
constexpr uint64_t kRunLimit = 60'000'000;
// A boot that first waits out the drive's whole spin-up bound (a few seconds
// of guest time).
constexpr uint64_t kSpinUpRunLimit = 4 * kRunLimit;

std::vector<uint32_t> finished_results(const MachineHarness &m) {
  std::string why;
  const auto box = m.mailbox(&why);
  EXPECT_TRUE(box) << why << "\n" << m.tty();
  if (!box) return {};
  EXPECT_EQ(box->status, 0u) << "the program's failing check";
  return box->results;
}

bool has_line(const std::vector<std::string> &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

nlohmann::json disc_description(const std::string &name) {
  std::ifstream in(std::string(KELVANTOR_BINARY_DIR) + "/discs/" + name + "/" + name + ".json");
  return nlohmann::json::parse(in);
}

TEST(MachineBoot, HelloDiscGreetsOnTheTtyAndFillsTheMailbox) {
  MachineHarness m(test_disc_image("machine_hello"));
  ASSERT_TRUE(m.has_disc());
  const auto r = m.run_until_end(kRunLimit);
  ASSERT_TRUE(r.ended) << "stopped at 0x" << std::hex << r.pc << "\n" << m.tty();
  EXPECT_FALSE(m.halted_in_kernel()) << m.tty();

  const std::vector<std::string> want = {"Kelvantor open BIOS", "kernel: starting cdrom:\\HELLO.EXE;1",
                                         "Hello from the disc, player 1!"};
  EXPECT_EQ(m.tty_lines(), want);

  // The program's entry lies inside the body the EXE header describes.
  const auto exe = kelvantor::test::read_file(kelvantor::test::guest_exe_path("machine_hello"));
  ASSERT_GE(exe.size(), 2048u);
  uint32_t t_addr, t_size;
  std::memcpy(&t_addr, exe.data() + 0x18, 4);
  std::memcpy(&t_size, exe.data() + 0x1C, 4);
  const auto got = finished_results(m);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], 0x48454C4Fu);
  EXPECT_GE(got[1], t_addr);
  EXPECT_LT(got[1], t_addr + t_size);
  EXPECT_EQ(got[2], 9u);
  // Booting took real guest time: the drive's seeks and reads, frames going by.
  EXPECT_GT(r.frames, 2u);
  EXPECT_EQ(r.frames, m.frames());
}

TEST(MachineBoot, PrintfLinesAndExitCodeThree) {
  MachineHarness m(test_disc_image("machine_exit"));
  const auto r = m.run_until_end(kRunLimit);
  ASSERT_TRUE(r.ended) << m.tty();
  EXPECT_TRUE(m.halted_in_kernel()) << "_exit ends in the kernel's halt loop\n" << m.tty();
  EXPECT_EQ(m.exit_code(), 3);
  const auto lines = m.tty_lines();
  ASSERT_GE(lines.size(), 3u) << m.tty();
  const std::vector<std::string> tail(lines.end() - 3, lines.end());
  const std::vector<std::string> want = {"line 1 of two", "hex c0de, char q, -5%",
                                         "kernel: program exited with code 3"};
  EXPECT_EQ(tail, want) << m.tty();
  EXPECT_EQ(m.tty().find("after exit"), std::string::npos);
  EXPECT_EQ(finished_results(m), std::vector<uint32_t>{7});
}

TEST(MachineBoot, FileReadCrcMatchesTheGeneratedFile) {
  MachineHarness m(test_disc_image("machine_fileread"));
  ASSERT_TRUE(m.run_until_end(kRunLimit).ended) << m.tty();

  // The generator fills the file with the stamp of each sector's LBA:
  // "LBA:" and the LBA as a little-endian word, repeated.
  uint32_t lba = 0, size = 0;
  const nlohmann::json description = disc_description("machine_fileread");
  for (const auto &f : description.at("iso_files"))
    if (f.at("path") == "DATA/BLOB.BIN") {
      lba = f.at("lba").get<uint32_t>();
      size = f.at("size").get<uint32_t>();
    }
  ASSERT_EQ(size, 5000u);
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t sector_lba = lba + i / 2048, at = (i % 2048) % 8;
    bytes[i] = at < 4 ? uint8_t("LBA:"[at]) : uint8_t(sector_lba >> (8 * (at - 4)));
  }
  const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
  EXPECT_EQ(finished_results(m),
            (std::vector<uint32_t>{1, 3000, 2000, 0, crc, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_TRUE(has_line(m.tty_lines(), "read 5000 bytes")) << m.tty();
}

TEST(MachineBoot, PadPolledThroughTheBiosReportsTheHostButtons) {
  struct Case {
    const char *what;
    bool pad2;
    uint16_t buttons1, buttons2;
    uint32_t word1, word2;  // status, id 0x41, buttons (pressed = 0 bits)
  };
  const Case cases[] = {
      {"start and circle on pad 1, no pad 2", false, 0xDFF7, 0, 0xDFF74100u, 0xFFFFFFFFu},
      {"nothing pressed on pad 1, up on pad 2", true, 0xFFFF, 0xFFEF, 0xFFFF4100u, 0xFFEF4100u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MachineHarness m(test_disc_image("machine_pad"));
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, c.buttons1);
    sio_set_pad_connected(1, c.pad2 ? 1 : 0);
    if (c.pad2) {
      sio_connect_pad(1);
      sio_set_pad_state_slot(1, c.buttons2);
    }
    ASSERT_TRUE(m.run_until_end(kRunLimit).ended) << m.tty();
    EXPECT_EQ(finished_results(m), (std::vector<uint32_t>{0xFFFFFFFFu, c.word1, c.word2}));
  }
}

TEST(MachineBoot, PadButtonsTheHostChangesMidRunReachTheProgram) {
  MachineHarness m(test_disc_image("machine_pad_watch"));
  sio_connect_pad(0);
  sio_set_pad_state_slot(0, 0xFFFF);
  // Boot until the program watches (its mailbox appears).
  ASSERT_FALSE(m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, kRunLimit).ended);
  ASSERT_TRUE(m.mailbox()) << m.tty();
  // Each step: the buttons held, then three frames for the poll to see them.
  const struct {
    uint16_t buttons;
    uint32_t word;
  } steps[] = {{0xFFFF, 0xFFFF4100u}, {0xBFFF, 0xBFFF4100u}, {0xFFFE, 0xFFFE4100u}, {0xFFFF, 0xFFFF4100u}};
  uint32_t last_count = 0;
  for (const auto &step : steps) {
    SCOPED_TRACE(step.buttons);
    sio_set_pad_state_slot(0, step.buttons);
    const auto r = m.run_frames(3);
    ASSERT_FALSE(r.ended) << m.tty();
    ASSERT_EQ(r.frames, 3u);
    const auto box = m.mailbox();
    ASSERT_TRUE(box && box->results.size() == 2);
    EXPECT_GT(box->results[0], last_count) << "the program saw the blanks";
    last_count = box->results[0];
    EXPECT_EQ(box->results[1], step.word);
  }
}

// A copy of a generated single-file disc with `from` replaced by `to`.
std::string patched_disc(const std::string &name, const std::string &from, const std::string &to) {
  const std::string source = test_disc_image(name);
  auto image = kelvantor::test::read_file(source);
  const auto it = std::search(image.begin(), image.end(), from.begin(), from.end());
  if (it == image.end() || from.size() != to.size()) return {};
  std::copy(to.begin(), to.end(), it);
  const std::string path = ::testing::TempDir() + "machine_patched_" + std::to_string(getpid()) + "_" +
                           source.substr(source.rfind('/') + 1);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
  return out ? path : std::string();
}

TEST(MachineBoot, DiscsThatCannotBootHaltWithAClearMessage) {
  struct Case {
    const char *what;
    std::string disc;  // empty: no disc in the drive
    const char *message;
  };
  const Case cases[] = {
      {"no disc", "", "kernel: no disc: the CD-ROM drive has no readable disc; halted"},
      {"no SYSTEM.CNF", patched_disc("machine_missing", "SYSTEM.CNF;1", "SYSTEM.CNX;1"),
       "kernel: no SYSTEM.CNF on the disc; halted"},
      {"boot file missing", test_disc_image("machine_missing"),
       "kernel: boot program cdrom:\\MISSING.EXE;1 is not on the disc; halted"},
      {"no EXE signature", test_disc_image("machine_badexe"),
       "kernel: cdrom:\\BAD.EXE;1 is not a valid PS-X EXE: no PS-X EXE signature; halted"},
  };
  struct RemovePatched {
    std::string path;
    ~RemovePatched() {
      if (!path.empty()) std::remove(path.c_str());
    }
  } remove_patched{cases[1].disc};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) != "no disc") {
      ASSERT_FALSE(c.disc.empty()) << "the disc could not be prepared";
    }
    MachineHarness m(c.disc);
    EXPECT_EQ(m.has_disc(), !c.disc.empty());
    const auto r = m.run_until_end(kSpinUpRunLimit);
    ASSERT_TRUE(r.ended) << "the kernel parks in its halt loop\n" << m.tty();
    EXPECT_TRUE(m.halted_in_kernel()) << m.tty();
    EXPECT_TRUE(has_line(m.tty_lines(), c.message)) << m.tty();
    EXPECT_EQ(m.tty().find("kernel: starting"), std::string::npos) << m.tty();
    EXPECT_FALSE(m.exit_code());
    std::string why;
    EXPECT_FALSE(m.mailbox(&why)) << "no program ran";
  }
}

// A drive slow to become ready: the kernel waits for the motor and tries
// refused reads again, up to its own bounds, and then boots the demo disc as
// usual; one wait or one refusal more and it halts with its "no disc"
// message.
TEST(MachineBoot, SlowDriveBootsWithinTheKernelsBoundsAndHaltsBeyond) {
  struct HealthyAfter {
    ~HealthyAfter() { cdrom_test_slow_drive(0, 0); }
  } healthy_after;
  struct Case {
    const char *what;
    uint32_t refused_reads, motor_off_polls;
    bool boots;
  };
  const Case cases[] = {
      {"healthy drive", 0, 0, true},
      {"reads refused up to the retry bound", KV_CD_READ_RETRIES, 0, true},
      {"motor off up to the spin-up bound", 0, KV_CD_SPINUP_WAITS, true},
      // A drive model four times slower to spin up than the old bound of 64
      // polls allowed.
      {"slow spin-up, 256 polls", 0, 256, true},
      {"both at their bounds", KV_CD_READ_RETRIES, KV_CD_SPINUP_WAITS, true},
      {"one refused read too many", KV_CD_READ_RETRIES + 1, 0, false},
      {"motor off one poll too long", 0, KV_CD_SPINUP_WAITS + 1, false},
  };
  const std::string demo = std::string(KELVANTOR_BINARY_DIR) + "/demo/demo.cue";
  uint64_t healthy_start = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MachineHarness m(demo);
    ASSERT_TRUE(m.has_disc());
    cdrom_test_slow_drive(c.refused_reads, c.motor_off_polls);
    if (!c.boots) {
      const auto r = m.run_until_end(kSpinUpRunLimit);
      ASSERT_TRUE(r.ended) << m.tty();
      EXPECT_TRUE(m.halted_in_kernel()) << m.tty();
      EXPECT_TRUE(has_line(m.tty_lines(), "kernel: no disc: the CD-ROM drive has no readable disc; halted")) << m.tty();
      EXPECT_EQ(m.tty().find("kernel: starting"), std::string::npos) << m.tty();
      continue;
    }
    // The TTY is looked at once per frame.
    uint64_t seen = 0;
    auto printed = [&seen](const char *text) {
      return [&seen, text](const MachineHarness &h) {
        if (h.frames() == seen) return false;
        seen = h.frames();
        return h.tty().find(text) != std::string::npos;
      };
    };
    const auto start = m.run_until(printed("kernel: starting"), kSpinUpRunLimit);
    ASSERT_FALSE(start.ended) << m.tty();
    const auto greet = m.run_until(printed("vblanks 60\n"), 2 * kRunLimit);
    ASSERT_FALSE(greet.ended) << m.tty();
    const auto lines = m.tty_lines();
    EXPECT_TRUE(has_line(lines, "kernel: starting cdrom:\\SLUS_900.01;1")) << m.tty();
    EXPECT_TRUE(has_line(lines, "Hello from the Kelvantor demo disc")) << m.tty();
    EXPECT_TRUE(has_line(lines, "vblanks 60")) << m.tty();
    EXPECT_EQ(m.tty().find("no disc"), std::string::npos) << m.tty();
    if (c.refused_reads == 0 && c.motor_off_polls == 0) {
      healthy_start = start.cycles;
    } else {
      EXPECT_GT(start.cycles, healthy_start) << "the kernel paused between its tries";
    }
  }
}

}  // namespace
