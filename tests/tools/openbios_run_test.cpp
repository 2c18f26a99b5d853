// The open BIOS run from reset in the interpreter on the real devices: it
// installs its kernel, starts a program placed in its start block or named
// by a disc's SYSTEM.CNF, and the program's kernel calls (TTY, memory and
// strings, events, interrupts, pads, files, _exit) behave.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/hash.h"
#include "guest/bios_sort_data.h"
#include "core/memory.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "support/gpu_vram_golden.h"
#include "openbios_fake_cdrom.h"
#include "support/mailbox.h"
#include "support/openbios_machine.h"

namespace {

using kelvantor::test::OpenBiosMachine;
using MachineRun = OpenBiosMachine::Run;

class OpenBiosRun : public ::testing::Test {
 public:
  void SetUp() override { fresh_machine(); }
  // The old machine goes before the new one boots: both share the runtime.
  void fresh_machine() {
    m.reset();
    m = std::make_unique<OpenBiosMachine>();
  }
  void TearDown() override { m.reset(); }

  void place_program(const std::string &name) {
    std::string error;
    ASSERT_TRUE(m->place_program(kelvantor::test::guest_exe_path(name), &error)) << error;
  }
  // The mailbox of a run that must have finished.
  std::vector<uint32_t> results(const MachineRun &r) {
    EXPECT_TRUE(r.parked) << " at 0x" << std::hex << r.pc << "\n" << m->tty();
    std::string why;
    const auto box = m->mailbox(&why);
    EXPECT_TRUE(box) << why << "\n" << m->tty();
    if (!box) return {};
    EXPECT_EQ(box->status, 0u);
    return box->results;
  }
  static void expect_results(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "result " << i;
  }

  std::unique_ptr<OpenBiosMachine> m;
};

// What the services program leaves behind: its TTY lines, its exit code
// and its mailbox, with an event table of the given size.
void expect_services_run(OpenBiosRun &t, const MachineRun &r, uint32_t table_bytes) {
  const std::string text = t.m->tty();
  EXPECT_TRUE(t.m->halted_in_kernel()) << "ends in the kernel's halt loop after _exit\n" << text;
  EXPECT_EQ(text.rfind("Kelvantor open BIOS\n", 0), 0u) << text;
  EXPECT_NE(text.find("hello 42 openbios beef|  -17|ab |Z%\n"), std::string::npos) << text;
  EXPECT_NE(text.find("puts line\np\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bye\nkernel: program exited with code 3\n"), std::string::npos) << text;
  EXPECT_EQ(t.m->exit_code(), 3);
  t.expect_results(t.results(r), {9, 1, 1, uint32_t('k') | uint32_t('v') << 8 | uint32_t('x') << 16,
                                  0xF1000000u, 0x1000, 0, 1, 0x4000, 1, 0, 0, 0x2000, 1, 1, 0x1000,
                                  2, 1, 1, 0, 0xF1000000u, 0, 0xFFFFFFFFu, table_bytes});
}

TEST_F(OpenBiosRun, ProgramUsesKernelServicesAndExitsWithItsCode) {
  place_program("bios_services");
  ::testing::internal::CaptureStderr();
  const MachineRun r = m->run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  expect_services_run(*this, r, 16 * 28);
  // The runtime's log shows the program's lines as TTY lines.
  EXPECT_NE(log.find("tty: hello 42 openbios beef|  -17|ab |Z%\n"), std::string::npos) << log;
  EXPECT_NE(log.find("tty: kernel: program exited with code 3\n"), std::string::npos) << log;

  // The kernel's tables as the runtime finds them.
  EXPECT_EQ(m->ram_word(0x80000124u), 16u * 28u);
  const uint32_t tcb_cell = m->ram_word(0x80000108u);
  const uint32_t tcb_base = m->ram_word(0x80000110u);
  EXPECT_EQ(m->ram_word(tcb_cell), tcb_base) << "thread 0 is current";
  EXPECT_EQ(m->ram_word(tcb_base), 0x4000u);
  EXPECT_EQ(m->ram_word(0x80000114u), 4u * 192u);
  EXPECT_EQ(m->ram_word(tcb_base + 192), 0x1000u);
}

TEST_F(OpenBiosRun, HeapNumberAndStringCalls) {
  place_program("bios_libc");
  expect_results(results(m->run()), {1, 1, 1, 1, 1, 1, uint32_t(-31), 1, 511, 1234, 3, 5, 10, 1, 17, 1, 1});
  EXPECT_EQ(m->tty().find("not provided"), std::string::npos) << m->tty();
}

// qsort, lsearch and bsearch with the program's comparators: the sorted
// arrays against the host's own sort of the same data, the searches against
// the positions in it.
TEST_F(OpenBiosRun, SortsAndSearchesWithTheProgramsComparators) {
  std::vector<int32_t> ints;
  for (uint32_t i = 0; i < SORT_INTS; ++i) ints.push_back(sort_int(i));
  using Record = std::array<uint8_t, SORT_RECORD_WIDTH>;
  std::vector<Record> records(SORT_RECORDS);
  for (uint32_t i = 0; i < SORT_RECORDS; ++i) sort_record(i, records[i].data());
  std::vector<std::string> strings;
  for (uint32_t i = 0; i < SORT_STRINGS; ++i) {
    char text[SORT_STRING_MAX];
    sort_string(i, text);
    strings.emplace_back(text);
  }
  const int32_t find_int = ints[SORT_FIND_INT];
  const Record find_record = records[SORT_FIND_RECORD];
  const std::string find_string = strings[SORT_FIND_STRING];
  ASSERT_EQ(std::count(ints.begin(), ints.end(), int32_t(SORT_ABSENT_INT)), 0);

  std::sort(ints.begin(), ints.end());
  std::sort(records.begin(), records.end(),
            [](const Record &a, const Record &b) { return std::memcmp(a.data(), b.data(), 3) < 0; });
  std::sort(strings.begin(), strings.end());
  std::vector<uint8_t> record_bytes, joined;
  for (const Record &r : records) record_bytes.insert(record_bytes.end(), r.begin(), r.end());
  for (const std::string &t : strings) joined.insert(joined.end(), t.c_str(), t.c_str() + t.size() + 1);
  auto position = [](const auto &v, const auto &x) { return uint32_t(std::find(v.begin(), v.end(), x) - v.begin()); };
  const uint32_t int_at = position(ints, find_int), record_at = position(records, find_record);
  const uint32_t string_at = position(strings, find_string);
  ASSERT_LT(int_at, SORT_INTS);
  ASSERT_LT(record_at, SORT_RECORDS);
  ASSERT_LT(string_at, SORT_STRINGS);

  place_program("bios_sort");
  expect_results(results(m->run()),
                 {1, crc32_compute(ints.data(), ints.size() * 4), crc32_compute(record_bytes.data(), record_bytes.size()),
                  crc32_compute(joined.data(), joined.size()), int_at, 1, int_at, 1, record_at, string_at, record_at,
                  1, 1, 0, 1});
  EXPECT_EQ(m->tty().find("not provided"), std::string::npos) << m->tty();
}

// Programs start as a console's shell leaves them: coprocessor 2 usable
// (SR bit 30) on top of the state they started in before, whether the
// kernel starts them or another program does through Exec. The program
// reads SR as its first instruction at both starts; before the second it
// turns coprocessor 2 off and sets an interrupt mask bit.
TEST_F(OpenBiosRun, ProgramsStartWithCoprocessorTwoUsable) {
  constexpr uint32_t kCop2Usable = 1u << 30;
  constexpr uint32_t kKernelStart = 0x00000400u;  // what programs found before
  place_program("bios_start_sr");
  const MachineRun r = m->run();
  expect_results(results(r), {2, kKernelStart | kCop2Usable, kKernelStart | 0x100u | kCop2Usable});
}

TEST_F(OpenBiosRun, RefusesABadPlacedProgramWithAMessage) {
  place_program("bios_services");
  // Entry point outside the program.
  psx_host_write_word(kelvantor::test::openbios_layout().start_block + 0x10, 0x80001000u);
  const MachineRun r = m->run();
  ASSERT_TRUE(r.parked);
  EXPECT_TRUE(m->halted_in_kernel());
  EXPECT_NE(m->tty().find("kernel: the placed program is not a valid PS-X EXE: entry point outside the program; "
                          "halted\n"),
            std::string::npos)
      << m->tty();
  EXPECT_FALSE(m->exit_code());
}

TEST_F(OpenBiosRun, VerticalBlanksReachEventsAndInterruptChains) {
  place_program("bios_vsync");
  const MachineRun r = m->run();
  const auto got = results(r);
  ASSERT_EQ(got.size(), 9u);
  expect_results({got.begin(), got.begin() + 8}, {1, 1, 4, 1, 1, 1, 1, 0});
  // Five blanks took at least four frames of guest time (NTSC: 564480
  // cycles a frame).
  EXPECT_GE(got[8], 5u);
  EXPECT_LE(got[8], 6u);
  EXPECT_GE(r.cycles, 4u * 564480u);
  EXPECT_EQ(m->tty().find("not provided"), std::string::npos) << m->tty();
}

TEST_F(OpenBiosRun, RootCounterTwoRaisesItsEvent) {
  place_program("bios_rcnt");
  const MachineRun r = m->run();
  // Mode: reset at target, interrupt at target, repeat, system clock / 8.
  expect_results(results(r), {1, 0x258, 1, 3, 1, 0});
  EXPECT_GE(r.cycles, 3u * 8u * 0x1000u) << "three targets at system clock / 8";
  EXPECT_EQ(m->tty().find("not provided"), std::string::npos) << m->tty();
}

TEST_F(OpenBiosRun, ExceptionExitHookAndThreadTable) {
  place_program("bios_hooks");
  expect_results(results(m->run()),
                 {1, 1, 1, 1, 0xFF000001u, 0x4000, 1, 0x801F0000u, 0x80012345u, 1, 0x1000, 0xFF000001u, 0});
  const std::string text = m->tty();
  const std::string a0 = "kernel: A0:03 is not provided\n", b0 = "kernel: B0:5A is not provided\n";
  ASSERT_NE(text.find(a0), std::string::npos) << text;
  EXPECT_EQ(text.find(a0, text.find(a0) + 1), std::string::npos) << "reported once";
  EXPECT_NE(text.find(b0), std::string::npos) << text;
}

// The A0 table lives in RAM at 0x200 and both the A0 vector and the
// kernel's exception handler call through it: a program's own A0:40 gets a
// direct call and the misaligned loads and store nothing else claims, and
// the program goes on behind each. ChangeClearPad (B0:5B)
// decides whether the pad poll acknowledges the vertical blank; StartPad
// turns it on. Restored, the kernel's own A0:40 halts with a message.
TEST_F(OpenBiosRun, ProgramsPatchTheA0TableAndChooseThePadAcknowledge) {
  place_program("bios_kernel_table");
  const MachineRun r = m->run();
  expect_results(results(r), {1, 1, 1, 3, 4, 1, 5, 1, 4, 1, 1, 0, 1, 3, 0});
  const std::string text = m->tty();
  EXPECT_EQ(text.find("not provided"), std::string::npos) << text;
  EXPECT_TRUE(m->halted_in_kernel()) << text;
  const size_t at = text.find("kernel: unexpected exception 4 at ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("kernel: unexpected exception", at + 1), std::string::npos) << "only the last one\n" << text;
}

TEST_F(OpenBiosRun, PadBuffersCarryTheButtonsTheHostSet) {
  struct Case {
    const char *what;
    bool port2;
    uint16_t buttons1, buttons2;
    uint32_t word1, word2;
  };
  // Buffer bytes: status (0 answered, 0xFF none), id 0x41, buttons low and
  // high with pressed buttons as 0 bits.
  const Case cases[] = {
      {"cross on pad 1, no pad 2", false, 0xFFBF, 0, 0xFFBF4100u, 0xFFFFFFFFu},
      {"both pads", true, 0x7FFE, 0xEFF7, 0x7FFE4100u, 0xEFF74100u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine();
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, c.buttons1);
    sio_set_pad_connected(1, c.port2 ? 1 : 0);
    if (c.port2) {
      sio_connect_pad(1);
      sio_set_pad_state_slot(1, c.buttons2);
    }
    place_program("bios_pad");
    expect_results(results(m->run()), {0xFFFFFFFFu, c.word1, c.word2});
  }
}

// --- Booting from the disc ---

struct Disc {
  std::string dir, name;
  std::vector<uint8_t> image;  // the data track's image file
  nlohmann::json layout;

  explicit Disc(const std::string &disc_name)
      : dir(std::string(KELVANTOR_BINARY_DIR) + "/discs/" + disc_name + "/"), name(disc_name) {
    std::ifstream in(dir + name + ".json");
    layout = nlohmann::json::parse(in);
    image = kelvantor::test::read_file(dir + layout.at("files").at(0).at("path").get<std::string>());
  }
  std::string cue() const { return dir + name + ".cue"; }
  // The 2048 user bytes of each sector from lba on, `size` bytes in all.
  std::vector<uint8_t> user_bytes(uint32_t lba, uint32_t size) const {
    const auto &f = layout.at("files").at(0);
    const uint32_t sector = f.at("sector_size").get<uint32_t>();
    const uint32_t skip = f.at("raw").get<bool>() ? (layout.at("data_mode") == "mode1" ? 16u : 24u) : 0u;
    std::vector<uint8_t> out;
    for (uint32_t at = 0; at < size; at += 2048) {
      const size_t from = size_t(lba + at / 2048) * sector + skip;
      const uint32_t n = std::min<uint32_t>(2048, size - at);
      if (from + n > image.size()) break;
      out.insert(out.end(), image.begin() + from, image.begin() + from + n);
    }
    return out;
  }
  // LBA and size of a file of the ISO file system.
  std::pair<uint32_t, uint32_t> file(const std::string &path) const {
    for (const auto &f : layout.at("iso_files"))
      if (f.at("path") == path) return {f.at("lba").get<uint32_t>(), f.at("size").get<uint32_t>()};
    ADD_FAILURE() << path << " is not on the disc";
    return {0, 0};
  }
  void replace(const std::string &from, const std::string &to) {
    ASSERT_EQ(from.size(), to.size());
    auto it = std::search(image.begin(), image.end(), from.begin(), from.end());
    ASSERT_NE(it, image.end()) << from;
    std::copy(to.begin(), to.end(), it);
  }
  void put_word(uint32_t offset, uint32_t value) {
    ASSERT_LE(offset + 4, image.size());
    std::memcpy(image.data() + offset, &value, 4);
  }
};

TEST_F(OpenBiosRun, BootsTheProgramSystemCnfNames) {
  // SYSTEM.CNF as the generator writes it, and with the key in lower case
  // and tabs around the '='.
  for (const int variant : {0, 1}) {
    SCOPED_TRACE(variant == 1 ? "lower-case key, tabs" : "as generated");
    fresh_machine();
    Disc disc("openbios_services");
    if (variant == 1) disc.replace("BOOT = cdrom:", "boot\t=\tcdrom:");
    openbios_test::FakeCdrom cd;
    cd.image = disc.image;
    openbios_test::FakeCdromInstall install(&cd);
    // EVENT = 20 and TCB = 10 are hexadecimal: 32 events, 16 threads.
    expect_services_run(*this, m->run(), 0x20 * 28);
    EXPECT_EQ(m->ram_word(0x80000114u), 0x10u * 192u);
    EXPECT_NE(m->tty().find("kernel: starting cdrom:\\SERVICES.EXE;1\n"), std::string::npos) << m->tty();
    EXPECT_GT(cd.sectors_read, 3u);
  }
}

TEST_F(OpenBiosRun, ProgramReadsADiscFileThroughTheFileCalls) {
  const Disc disc("openbios_fileread");
  openbios_test::FakeCdrom cd;
  cd.image = disc.image;
  openbios_test::FakeCdromInstall install(&cd);
  const auto got = results(m->run());
  const auto [lba, size] = disc.file("DATA/BLOB.BIN");
  ASSERT_EQ(size, 5000u);
  const auto bytes = disc.user_bytes(lba, size);
  ASSERT_EQ(bytes.size(), size);
  expect_results(got, {1, 3000, 2000, 0, crc32_compute(bytes.data(), size), 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
  EXPECT_NE(m->tty().find("read 5000 bytes\n"), std::string::npos) << m->tty();
}

// _96_remove (A0:72): the kernel reads the disc's files before it and leaves
// the drive alone after it: its file calls on the disc fail (the drive,
// healthy throughout, would have served them).
TEST_F(OpenBiosRun, CdRemoveHandsTheDriveToTheProgram) {
  const Disc disc("openbios_cd_remove");
  openbios_test::FakeCdrom cd;
  cd.image = disc.image;
  openbios_test::FakeCdromInstall install(&cd);
  const MachineRun r = m->run();
  expect_results(results(r), {1, 100, 0xFFFFFFFFu, 0xFFFFFFFFu, 19, 1});
  EXPECT_EQ(m->tty().find("not provided"), std::string::npos) << m->tty();
}

// The same through the CD-ROM controller itself, from raw discs with cue
// sheets.
TEST_F(OpenBiosRun, BootsAndReadsFilesThroughTheCdromController) {
  ASSERT_TRUE(m->insert_disc(Disc("openbios_boot_cd").cue()));
  expect_services_run(*this, m->run(), 0x20 * 28);
  EXPECT_EQ(m->ram_word(0x80000114u), 0x10u * 192u);

  fresh_machine();
  const Disc disc("openbios_fileread_cd");
  ASSERT_TRUE(m->insert_disc(disc.cue()));
  const auto got = results(m->run());
  const auto [lba, size] = disc.file("DATA/BLOB.BIN");
  const auto bytes = disc.user_bytes(lba, size);
  ASSERT_EQ(bytes.size(), 5000u);
  expect_results(got, {1, 3000, 2000, 0, crc32_compute(bytes.data(), size), 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});

  fresh_machine();
  EXPECT_FALSE(m->insert_disc(""));
  ASSERT_TRUE(m->run().parked);
  EXPECT_TRUE(m->halted_in_kernel());
  EXPECT_NE(m->tty().find("kernel: no disc: the CD-ROM drive has no readable disc; halted\n"), std::string::npos)
      << m->tty();
}

// A program booted from a disc draws one ordering table per vertical blank,
// waiting for each blank through the BIOS event.
TEST_F(OpenBiosRun, DiscProgramDrawsOneFramePerVerticalBlank) {
  ASSERT_TRUE(m->insert_disc(Disc("openbios_draw_cd").cue()));
  const MachineRun r = m->run();
  expect_results(results(r), {4, 4});
  EXPECT_GE(r.cycles, 3u * 564480u) << "four blanks waited for";
  const uint16_t *vram = gpu_get_vram();
  // Frame f: a 30x30 rectangle at (20 + 40f, 20), red 0x30(f + 1) in 5 bits.
  for (uint32_t f = 0; f < 4; ++f) {
    SCOPED_TRACE(f);
    const uint16_t red = static_cast<uint16_t>((0x30u * (f + 1)) >> 3);
    EXPECT_EQ(gpu_vram_peek(20 + 40 * f, 20) & 0x7FFF, red);
    EXPECT_EQ(gpu_vram_peek(20 + 40 * f + 29, 49) & 0x7FFF, red);
    EXPECT_EQ(gpu_vram_peek(20 + 40 * f + 30, 20) & 0x7FFF, 0u);
  }
  EXPECT_EQ(gpu_vram_peek(20 + 40 * 4, 20) & 0x7FFF, 0u) << "no fifth frame";
  EXPECT_TRUE(kelvantor::test::vram_matches_golden("openbios_draw", vram, 0, 0, 320, 240, 0x48C051656831401Aull));
}

TEST_F(OpenBiosRun, DiscsThatCannotBootStopWithAClearMessage) {
  struct Case {
    const char *what;
    const char *disc;  // null: no disc in the drive
    void (*patch)(Disc &);
    const char *message;
  };
  const Case cases[] = {
      {"no disc", nullptr, nullptr, "kernel: no disc: the CD-ROM drive has no readable disc; halted\n"},
      {"no SYSTEM.CNF", "openbios_missing", [](Disc &d) { d.replace("SYSTEM.CNF;1", "SYSTEM.CNX;1"); },
       "kernel: no SYSTEM.CNF on the disc; halted\n"},
      {"no ISO 9660 volume", "openbios_missing", [](Disc &d) { d.replace("CD001", "CD999"); },
       "kernel: no disc: the CD-ROM drive has no readable disc; halted\n"},
      {"broken root directory record", "openbios_missing",
       [](Disc &d) {
         uint32_t root = 0;
         std::memcpy(&root, d.image.data() + 16 * 2048 + 156 + 2, 4);
         ASSERT_LT(root * 2048u, d.image.size());
         d.image[root * 2048u] = 10;  // shorter than any record
       },
       "kernel: no SYSTEM.CNF on the disc; halted\n"},
      {"boot file missing", "openbios_missing", nullptr,
       "kernel: boot program cdrom:\\MISSING.EXE;1 is not on the disc; halted\n"},
      {"no EXE signature", "openbios_badexe", nullptr,
       "kernel: cdrom:\\BAD.EXE;1 is not a valid PS-X EXE: no PS-X EXE signature; halted\n"},
      {"file shorter than its header", "openbios_services",
       [](Disc &d) { d.put_word(d.file("SERVICES.EXE").first * 2048u + 0x1C, 0x10000u); },
       "kernel: cdrom:\\SERVICES.EXE;1 is not a valid PS-X EXE: file shorter than its header says; halted\n"},
      {"program over the kernel", "openbios_services",
       [](Disc &d) { d.put_word(d.file("SERVICES.EXE").first * 2048u + 0x18, 0x80008000u); },
       "kernel: cdrom:\\SERVICES.EXE;1 is not a valid PS-X EXE: program outside usable RAM; halted\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine();
    openbios_test::FakeCdrom cd;
    if (c.disc) {
      Disc disc(c.disc);
      if (c.patch) c.patch(disc);
      cd.image = disc.image;
    }
    openbios_test::FakeCdromInstall install(&cd);
    const MachineRun r = m->run();
    ASSERT_TRUE(r.parked);
    EXPECT_TRUE(m->halted_in_kernel());
    EXPECT_NE(m->tty().find(c.message), std::string::npos) << m->tty();
    EXPECT_EQ(m->tty().find("kernel: starting"), std::string::npos) << m->tty();
    EXPECT_FALSE(m->exit_code());
  }
}

}  // namespace
