// The snapshot format on a booted machine: header fields and write order,
// compression per section, the VRAM mirror, the boot capture, file saves
// that fail cleanly, and the table of refused snapshots (each refused with
// its exact text, false, and the machine's digest unchanged).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/le_bytes.h"
#include "core/mod_arena.h"
#include "gpu/gpu.h"
#include "gpu/vram_dirty.h"
#include "modules/overlay_codegen_hash.h"
#include "net/snap_ring.h"
#include "state/state_machine_support.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;
using le_bytes::get32;
using le_bytes::get64;
using le_bytes::put32;
using le_bytes::put64;
namespace st = kelvantor::test::state;

struct Section {
  uint32_t id, flag;
  uint64_t length;
  size_t header;  // offset of the 16-byte section header
};

std::vector<Section> sections(const std::vector<uint8_t> &s) {
  std::vector<Section> out;
  size_t pos = 36;
  for (uint32_t i = 0; i < get32(s.data() + 28) && pos + 16 <= s.size(); ++i) {
    Section x{get32(s.data() + pos), get32(s.data() + pos + 4), get64(s.data() + pos + 8), pos};
    out.push_back(x);
    pos += 16 + x.length;
  }
  return out;
}

const Section *find(const std::vector<Section> &all, uint32_t id) {
  for (const Section &s : all)
    if (s.id == id) return &s;
  return nullptr;
}
// The answer points into `all`: a list that dies with the statement is refused.
const Section *find(std::vector<Section> &&all, uint32_t id) = delete;

// Equal snapshots; otherwise names the first section that differs and where.
::testing::AssertionResult same_snapshot(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a == b) return ::testing::AssertionSuccess();
  const auto sa = sections(a), sb = sections(b);
  for (size_t i = 0; i < std::min(sa.size(), sb.size()); ++i) {
    const Section &x = sa[i], &y = sb[i];
    if (x.id != y.id || x.length != y.length)
      return ::testing::AssertionFailure() << "section " << i << " is " << x.id << "/" << x.length << " against "
                                           << y.id << "/" << y.length;
    for (uint64_t k = 0; k < x.length; ++k)
      if (a[x.header + 16 + k] != b[y.header + 16 + k])
        return ::testing::AssertionFailure() << "section " << x.id << " differs first at byte " << k;
  }
  return ::testing::AssertionFailure() << "the headers or section counts differ";
}

// A booted machine paused at a safe point, shared by the cases of a process.
class BootStateFormat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine_ = new MachineHarness(test_disc_image(st::kChurnDisc));
    machine_->run_frames(30);
    ASSERT_TRUE(st::run_to_safe_point(*machine_));
  }
  static void TearDownTestSuite() {
    delete machine_;
    machine_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(machine_, nullptr);
    cpu_ = st::at_boundary(*machine_);
  }
  std::vector<uint8_t> raw() {
    uint8_t *data = nullptr;
    size_t size = 0;
    EXPECT_TRUE(boot_state_save_buffer_raw(&cpu_, st::bios_checksum(), st::kEntry, &data, &size));
    return st::adopt(data, size);
  }
  std::vector<uint8_t> compressed() {
    uint8_t *data = nullptr;
    size_t size = 0;
    EXPECT_TRUE(boot_state_save_buffer(&cpu_, st::bios_checksum(), st::kEntry, &data, &size));
    return st::adopt(data, size);
  }
  std::string digest() { return psx_state_digest_hex(&cpu_); }
  // Loads into the test's CPU record; the machine takes it and resumes at
  // its PC when the case ends (after the comparisons).
  int load(const std::vector<uint8_t> &s) {
    const int ok = boot_state_load_buffer_quiet(s.data(), s.size(), st::bios_checksum(), st::kEntry, &cpu_);
    if (ok) loaded_ = true;
    return ok;
  }
  void TearDown() override {
    if (!loaded_ || !machine_) return;
    machine_->cpu() = cpu_;
    st::after_load(*machine_);
  }
  bool loaded_ = false;

  static MachineHarness *machine_;
  CPUState cpu_{};
};
MachineHarness *BootStateFormat::machine_ = nullptr;

TEST_F(BootStateFormat, HeaderFieldsWriteOrderAndSectionSizes) {
  const std::vector<uint8_t> s = raw();
  ASSERT_GE(s.size(), 36u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.data()), 4), "BXSP");
  EXPECT_EQ(get32(s.data() + 4), 17u) << "version";
  EXPECT_EQ(get32(s.data() + 8), st::bios_checksum());
  EXPECT_EQ(get32(s.data() + 12), st::kEntry);
  EXPECT_EQ(get32(s.data() + 16), PSX_OVERLAY_CODEGEN_HASH);
  EXPECT_EQ(get32(s.data() + 20), 37u) << "ABI tag";
  EXPECT_EQ(get32(s.data() + 24), 19u) << "code-generation version";
  EXPECT_EQ(get32(s.data() + 28), 22u) << "section count";
  // The two fixed cookie constants are chosen once: pinned here.
  EXPECT_EQ(uint32_t(BOOT_STATE_COOKIE_BASE), 0x4B565331u);
  EXPECT_EQ(uint32_t(BOOT_STATE_COOKIE_RAM_8MB), 0x9E3D52A7u);
  EXPECT_EQ(get32(s.data() + 32), 0x4B565331u) << "2 MiB, no mod layouts, no pad command model";

  std::vector<uint32_t> ids;
  size_t end = 36;
  for (const Section &x : sections(s)) {
    ids.push_back(x.id);
    EXPECT_EQ(x.flag, 0u) << "raw form, section " << x.id;
    end = x.header + 16 + x.length;
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 23, 24, 26, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 31}));
  EXPECT_EQ(end, s.size()) << "the last section ends the snapshot";
  const auto all = sections(s);
  for (auto [id, size] : {std::pair{1u, 592u}, {2u, 2u << 20}, {3u, 1024u}, {4u, 12u}, {5u, 48u}, {6u, 8u},
                          {8u, 1u << 20}, {11u, 23770u}, {16u, 9216u}, {18u, 4u}, {23u, 36u}, {24u, 16u},
                          {26u, 72u}, {31u, 64u}}) {
    ASSERT_NE(find(all, id), nullptr) << id;
    EXPECT_EQ(find(all, id)->length, size) << "section " << id;
  }
}

TEST_F(BootStateFormat, CompressedFormsCompressEverySectionOf256BytesOrMore) {
  const std::vector<uint8_t> raw_form = raw();
  const std::vector<uint8_t> packed = compressed();
  EXPECT_LT(packed.size(), raw_form.size());
  const auto plain = sections(raw_form);
  for (const Section &x : sections(packed)) {
    const uint64_t size = find(plain, x.id)->length;
    const bool header_only = x.id == 4 || x.id == 5 || x.id == 6 || x.id == 18 || x.id == 23 || x.id == 24;
    EXPECT_EQ(x.flag, (size >= 256 && !header_only) ? 1u : 0u) << "section " << x.id << " of " << size << " bytes";
    if (x.flag) {
      EXPECT_EQ(get32(packed.data() + x.header + 16), size) << "stored uncompressed length";
    }
  }
  uint32_t pc = 0, raw_pc = 0;
  ASSERT_TRUE(boot_state_peek_cpu_pc_buffer(packed.data(), packed.size(), &pc));
  ASSERT_TRUE(boot_state_peek_cpu_pc_buffer(raw_form.data(), raw_form.size(), &raw_pc));
  EXPECT_EQ(pc, cpu_.pc);
  EXPECT_EQ(raw_pc, cpu_.pc);
}

TEST_F(BootStateFormat, ARawSaveRightAfterALoadEqualsTheLoadedBytes) {
  const std::vector<uint8_t> first = raw();
  machine_->run_frames(3);
  cpu_ = st::at_boundary(*machine_);
  ASSERT_TRUE(load(first));
  EXPECT_TRUE(same_snapshot(raw(), first));
  // The compressed form loads to the same machine.
  const std::vector<uint8_t> packed = compressed();
  ASSERT_TRUE(load(packed));
  EXPECT_TRUE(same_snapshot(raw(), first));
}

TEST_F(BootStateFormat, VramMirrorCopiesOnlyDirtyRows) {
  ASSERT_TRUE(gpu_vram_dirty_set_tracking(1) || gpu_vram_dirty_tracking());
  boot_state_vram_mirror_reset();
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  uint8_t *buffer = nullptr;
  size_t capacity = 0, size = 0;
  ASSERT_TRUE(boot_state_capture_raw(&cpu_, st::bios_checksum(), st::kEntry, &buffer, &capacity, &size));
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_FALSE(boot_state_last_vram_incremental());
  EXPECT_EQ(capacity % (64 * 1024), 0u);
  const std::vector<uint8_t> first(buffer, buffer + size);
  uint8_t *const same_block = buffer;
  ASSERT_TRUE(boot_state_capture_raw(&cpu_, st::bios_checksum(), st::kEntry, &buffer, &capacity, &size));
  EXPECT_EQ(buffer, same_block) << "the reused buffer is big enough";
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  EXPECT_TRUE(boot_state_last_vram_incremental());
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), first);
  // Three rows written through the GPU: three rows copied, and the section
  // holds them.
  gpu_write_gp0(0x02123456u);
  gpu_write_gp0((100u << 16) | 0u);
  gpu_write_gp0((3u << 16) | 16u);
  ASSERT_TRUE(boot_state_capture_raw(&cpu_, st::bios_checksum(), st::kEntry, &buffer, &capacity, &size));
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 3u);
  EXPECT_TRUE(boot_state_last_vram_incremental());
  const std::vector<uint8_t> after(buffer, buffer + size);
  const std::vector<Section> after_sections = sections(after);
  const Section *vram = find(after_sections, 8);
  ASSERT_NE(vram, nullptr);
  EXPECT_EQ(0, std::memcmp(after.data() + vram->header + 16 + 100 * 2048, gpu_get_vram() + 100 * 1024, 3 * 2048));
  std::free(buffer);
  gpu_vram_dirty_set_tracking(0);
  boot_state_vram_mirror_reset();
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_FALSE(boot_state_last_vram_incremental());
}

TEST_F(BootStateFormat, BootCaptureFiresOnce) {
  st::TempDir dir;
  const std::string path = dir.path + "/boot.bxsp";
  EXPECT_EQ(boot_state_last_capture_result(), -1);
  boot_state_trigger_capture(&cpu_);
  EXPECT_FALSE(std::filesystem::exists(path)) << "not armed";
  ASSERT_TRUE(boot_state_set_capture(path.c_str(), st::bios_checksum(), st::kEntry));
  EXPECT_TRUE(boot_state_capture_armed());
  boot_state_trigger_capture(&cpu_);
  EXPECT_EQ(boot_state_last_capture_result(), 1);
  EXPECT_FALSE(boot_state_capture_armed());
  ASSERT_TRUE(std::filesystem::exists(path));
  const auto first_time = std::filesystem::last_write_time(path);
  std::filesystem::remove(path);
  boot_state_trigger_capture(&cpu_);
  EXPECT_FALSE(std::filesystem::exists(path)) << "fired once only";
  (void)first_time;
}

TEST_F(BootStateFormat, FileSavesReplaceWholeOrLeaveEverythingAsItWas) {
  st::TempDir dir;
  const std::string path = dir.path + "/slot.bxsp";
  {
    std::ofstream(path) << "old contents";
  }
  ASSERT_TRUE(boot_state_save(&cpu_, st::bios_checksum(), st::kEntry, path.c_str()));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  const std::vector<uint8_t> saved = st::read_bytes(path);
  uint32_t pc = 0;
  ASSERT_TRUE(boot_state_peek_cpu_pc(path.c_str(), &pc));
  EXPECT_EQ(pc, cpu_.pc);

  // A target that cannot be replaced (a folder) stays, and no temp is left.
  const std::string folder = dir.path + "/taken";
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/inside") << "x";
  EXPECT_FALSE(boot_state_save(&cpu_, st::bios_checksum(), st::kEntry, folder.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::exists(folder + "/inside"));
  EXPECT_FALSE(std::filesystem::exists(folder + ".tmp"));
  // A path whose temp name does not fit in 1024 bytes is refused outright.
  const std::string long_path = dir.path + "/" + std::string(1100, 'a');
  EXPECT_FALSE(boot_state_save(&cpu_, st::bios_checksum(), st::kEntry, long_path.c_str()));
  EXPECT_EQ(st::read_bytes(path), saved);

  // Loading refusals of the file form.
  const std::string missing = dir.path + "/missing.bxsp";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot_state_load(missing.c_str(), st::bios_checksum(), st::kEntry, &cpu_));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("boot_state: reject — missing " + missing + "\n"),
            std::string::npos);
  const std::string tiny = dir.path + "/tiny.bxsp";
  std::ofstream(tiny) << "0123456789";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot_state_load(tiny.c_str(), st::bios_checksum(), st::kEntry, &cpu_));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("boot_state: reject — bad size 10 for " + tiny + "\n"),
            std::string::npos);
}

// --- Refused snapshots ------------------------------------------------------

void set_header(std::vector<uint8_t> &s, int word, uint32_t value) { put32(s.data() + 4 * word, value); }

std::vector<uint8_t> drop_section(const std::vector<uint8_t> &s, uint32_t id) {
  const std::vector<Section> all = sections(s);
  const Section *x = find(all, id);
  std::vector<uint8_t> out(s.begin(), s.begin() + x->header);
  out.insert(out.end(), s.begin() + x->header + 16 + x->length, s.end());
  set_header(out, 7, get32(s.data() + 28) - 1);
  return out;
}

std::vector<uint8_t> add_section(const std::vector<uint8_t> &s, uint32_t id, uint32_t flag,
                                 const std::vector<uint8_t> &payload, uint64_t stated_length = ~0ull) {
  std::vector<uint8_t> out = s;
  uint8_t h[16];
  put32(h, id);
  put32(h + 4, flag);
  put64(h + 8, stated_length == ~0ull ? payload.size() : stated_length);
  out.insert(out.end(), h, h + 16);
  out.insert(out.end(), payload.begin(), payload.end());
  set_header(out, 7, get32(s.data() + 28) + 1);
  return out;
}

std::vector<uint8_t> zlib_section(const std::vector<uint8_t> &plain, uint32_t stated) {
  uLongf bound = compressBound(plain.size());
  std::vector<uint8_t> out(4 + bound);
  compress2(out.data() + 4, &bound, plain.data(), plain.size(), 1);
  out.resize(4 + bound);
  put32(out.data(), stated);
  return out;
}

// The scratchpad section replaced by a compressed one of the given stated size.
std::vector<uint8_t> compressed_scratchpad(const std::vector<uint8_t> &s, uint32_t stated,
                                           const std::vector<uint8_t> &plain) {
  return add_section(drop_section(s, 3), 3, 1, zlib_section(plain, stated));
}

TEST_F(BootStateFormat, RefusedSnapshotsSayWhyAndChangeNothing) {
  const std::vector<uint8_t> good = raw();
  const auto all = sections(good);
  const std::string generic =
      "boot_state: reject - incomplete, duplicate, malformed or unallocatable state (preflight or resume acceptance "
      "failed)\n";
  auto payload_at = [&](uint32_t id) { return find(all, id)->header + 16; };
  char bios_item[96], entry_item[96], hash_item[96];
  std::snprintf(bios_item, sizeof bios_item, "bios=%08X(want %08X)", st::bios_checksum() ^ 1, st::bios_checksum());
  std::snprintf(entry_item, sizeof entry_item, "entry=%08X(want %08X)", 0x80020000u, st::kEntry);
  std::snprintf(hash_item, sizeof hash_item, "codegen_hash=%08X(want %08X)", 0x12345678u, PSX_OVERLAY_CODEGEN_HASH);

  struct Row {
    const char *what;
    std::function<std::vector<uint8_t>()> make;
    std::vector<std::string> lines;  // each must appear on stderr; empty = silent
  };
  const std::vector<Row> rows = {
      {"35 bytes", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 35); },
       {"boot_state: reject — missing_or_truncated\n"}},
      {"magic", [&] { auto s = good; set_header(s, 0, 0xDEADBEEF); set_header(s, 6, 18); return s; },
       {"boot_state: reject — magic=DEADBEEF(want 50535842),codegen_ver=18(want 19)\n"}},
      {"version 16", [&] { auto s = good; set_header(s, 1, 16); return s; },
       {"boot_state: reject — version=16(want 17..18)\n"}},
      {"BIOS and entry", [&] { auto s = good; set_header(s, 2, st::bios_checksum() ^ 1); set_header(s, 3, 0x80020000u); return s; },
       {std::string("boot_state: reject — ") + bios_item + "," + entry_item + "\n"}},
      {"code-generation hash", [&] { auto s = good; set_header(s, 4, 0x12345678u); return s; },
       {std::string("boot_state: reject — ") + hash_item + "\n"}},
      {"ABI tag", [&] { auto s = good; set_header(s, 5, 36); return s; }, {"boot_state: reject — abi_tag=36(want 37)\n"}},
      {"8 MiB snapshot on a 2 MiB machine",
       [&] { auto s = good; set_header(s, 8, get32(s.data() + 32) ^ BOOT_STATE_COOKIE_RAM_8MB); return s; },
       {"boot_state: reject — main_ram=8MiB(want 2MiB)\n"}},
      {"other layout cookie", [&] { auto s = good; set_header(s, 8, 0x1234); return s; },
       {"boot_state: reject — enhancement_memory_layout_or_execution_profile_or_host_provider\n"}},
      {"section count 0", [&] { auto s = good; set_header(s, 7, 0); return s; }, {}},
      {"section count 257", [&] { auto s = good; set_header(s, 7, 257); return s; }, {}},
      {"count runs past the data", [&] { auto s = good; set_header(s, 7, 23); return s; }, {generic}},
      {"trailing byte", [&] { auto s = good; s.push_back(0); return s; }, {generic}},
      {"one section fewer than written", [&] { auto s = good; set_header(s, 7, 21); return s; }, {generic}},
      {"missing interrupt timing", [&] { return drop_section(good, 31); }, {"section 31: missing", generic}},
      {"duplicate scratchpad",
       [&] { return add_section(good, 3, 0, std::vector<uint8_t>(1024)); }, {"section 3: appears twice", generic}},
      {"scratchpad of 1023 bytes",
       [&] { return add_section(drop_section(good, 3), 3, 0, std::vector<uint8_t>(1023)); }, {generic}},
      {"compressed flag 2", [&] { auto s = good; put32(s.data() + find(all, 3)->header + 4, 2); return s; }, {generic}},
      {"payload length past the data", [&] { auto s = good; put64(s.data() + find(all, 31)->header + 8, 1ull << 40); return s; },
       {generic}},
      {"inflated length one too many",
       [&] { return compressed_scratchpad(good, 1025, std::vector<uint8_t>(1024, 7)); }, {generic}},
      {"inflated length one too few",
       [&] { return compressed_scratchpad(good, 1023, std::vector<uint8_t>(1024, 7)); }, {generic}},
      {"zlib bomb: 32 MiB of zeros stated as 1024 bytes",
       [&] { return compressed_scratchpad(good, 1024, std::vector<uint8_t>(32u << 20)); }, {generic}},
      {"inflated total over 64 MiB", [&] { return compressed_scratchpad(good, 0x4000001u, std::vector<uint8_t>(16)); },
       {generic}},
      {"section id 20", [&] { return add_section(good, 20, 0, std::vector<uint8_t>(8)); }, {generic}},
      {"version 18 without mod records", [&] { auto s = good; set_header(s, 1, 18); return s; }, {generic}},
      {"cycle-scale section while the scale is 1",
       [&] { return add_section(good, 19, 0, std::vector<uint8_t>(12)); }, {generic}},
      {"raster section with the raster model off",
       [&] {
         std::vector<uint8_t> rec(240, 0);
         return add_section(good, 27, 0, rec);
       },
       {"boot_state: reject — comparison-profile section presence does not match the active profile (raster=1 "
        "service=0 timers=0 dma_src=0)\n",
        generic}},
      {"pending load flag with register 0",
       [&] { auto s = good; put32(s.data() + payload_at(1) + 580, 0); put32(s.data() + payload_at(1) + 588, 1); return s; },
       {"section 1: its owner refuses its content", generic}},
      {"game-started latch 2", [&] { auto s = good; put32(s.data() + payload_at(18), 2); return s; }, {generic}},
      {"CD-ROM model flags 0x20",
       [&] { auto s = good; put32(s.data() + payload_at(11) + 23765, 0x20); return s; },
       {"section 11: its owner refuses its content", generic}},
      {"CD-ROM parameter count 17",
       [&] { auto s = good; put32(s.data() + payload_at(11) + 37, 17); return s; }, {generic}},
      {"CD-ROM response read past its count",
       [&] { auto s = good; put32(s.data() + payload_at(11) + 57, 17); return s; }, {generic}},
      {"CD-ROM ring slot larger than a sector",
       [&] { auto s = good; put32(s.data() + payload_at(11) + 4955 + 2344, 2341); return s; }, {generic}},
      {"checkpoint flag 2", [&] { auto s = good; put32(s.data() + payload_at(23), 2); return s; }, {generic}},
      {"scheduler reserved word", [&] { auto s = good; put32(s.data() + payload_at(24) + 4, 1); return s; }, {generic}},
  };
  const std::string before = digest();
  const std::vector<uint8_t> before_bytes = raw();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<uint8_t> bad = row.make();
    const CPUState cpu_before = cpu_;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(bad));
    const std::string err = testing::internal::GetCapturedStderr();
    if (row.lines.empty()) {
      EXPECT_EQ(err, "");
    }
    for (const std::string &line : row.lines) EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find("load_timing"), std::string::npos) << "nothing was applied";
    EXPECT_EQ(std::memcmp(&cpu_before, &cpu_, sizeof cpu_), 0);
    EXPECT_EQ(digest(), before);
  }
  EXPECT_TRUE(same_snapshot(raw(), before_bytes));
}

TEST_F(BootStateFormat, UnknownSectionsAboveTheCatalogueAreSkipped) {
  const std::vector<uint8_t> good = raw();
  const std::vector<uint8_t> extra = add_section(good, 40, 0, std::vector<uint8_t>(100, 1));
  EXPECT_TRUE(load(extra));
  EXPECT_TRUE(same_snapshot(raw(), good));
}

TEST_F(BootStateFormat, AResumeCheckThatRefusesLeavesTheLoadedState) {
  const std::vector<uint8_t> target = raw();
  const std::string target_digest = digest();
  machine_->run_frames(2);
  cpu_ = st::at_boundary(*machine_);
  ASSERT_NE(digest(), target_digest);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot_state_load_buffer_checked(target.data(), target.size(), st::bios_checksum(), st::kEntry, &cpu_,
                                              [](uint32_t) { return 0; }));
  loaded_ = true;
  const std::string err = testing::internal::GetCapturedStderr();
  char line[96];
  std::snprintf(line, sizeof line, "boot_state: reject restored resume pc=0x%08X\n", cpu_.pc);
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(digest(), target_digest) << "the machine holds the applied state";
  EXPECT_TRUE(boot_state_load_buffer_checked(target.data(), target.size(), st::bios_checksum(), st::kEntry, &cpu_,
                                             [](uint32_t pc) { return pc != 0 ? 1 : 0; }));
}

}  // namespace

namespace {

std::vector<uint8_t> payload(const std::vector<uint8_t> &s, uint32_t id) {
  const std::vector<Section> all = sections(s);
  const Section *x = find(all, id);
  return std::vector<uint8_t>(s.begin() + x->header + 16, s.begin() + x->header + 16 + x->length);
}

std::vector<uint8_t> with_payload(const std::vector<uint8_t> &s, uint32_t id, const std::vector<uint8_t> &p) {
  return add_section(drop_section(s, id), id, 0, p);
}

TEST_F(BootStateFormat, OlderSectionShapesLoadWithTheirDefaults) {
  const std::vector<uint8_t> good = raw();
  struct Row {
    const char *what;
    uint32_t id;
    size_t keep;  // bytes of the current payload that the older shape had
  };
  const size_t sio = payload(good, 13).size();
  const Row rows[] = {
      {"8-byte interrupt section", 4, 8},     {"4096-byte cache section", 16, 4096},
      {"SIO 4 bytes shorter", 13, sio - 4},   {"SIO 8 bytes shorter", 13, sio - 8},
      {"SIO 24 bytes shorter", 13, sio - 24}, {"CD-ROM layout 0", 11, 4935},
      {"CD-ROM layout 1", 11, 23739},         {"CD-ROM layout 2", 11, 23744},
      {"CD-ROM layout 3", 11, 23749},         {"CD-ROM layout 4", 11, 23761},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> p = payload(good, r.id);
    p.resize(r.keep);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load(with_payload(good, r.id, p)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: load_timing read=0.0 inflate="), std::string::npos) << err;
    if (r.id == 4) {
      EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u) << "the older form has no VBlank phase";
    }
  }
  ASSERT_TRUE(load(good));
  EXPECT_TRUE(same_snapshot(raw(), good));
}

}  // namespace

namespace {

TEST_F(BootStateFormat, RingCapturesAreRawSnapshotsThatLoad) {
  rbe_snap_ring *ring = rbe_snap_ring_create(2);
  ASSERT_TRUE(psx_capture_ring_save(ring, 10, &cpu_, st::bios_checksum(), st::kEntry));
  ASSERT_TRUE(psx_capture_ring_save(ring, 11, &cpu_, st::bios_checksum(), st::kEntry));
  uint64_t size = 0;
  const auto *data = static_cast<const uint8_t *>(rbe_snap_ring_peek(ring, 10, &size));
  ASSERT_NE(data, nullptr);
  const std::vector<uint8_t> stored(data, data + size);
  EXPECT_TRUE(same_snapshot(stored, raw()));
  EXPECT_TRUE(load(stored));
  EXPECT_FALSE(psx_capture_ring_save(nullptr, 12, &cpu_, st::bios_checksum(), st::kEntry));
  rbe_snap_ring_destroy(ring);
}

}  // namespace

namespace {

// --- Mod memory arenas (section 17) -----------------------------------------

// Both arenas in use for one case, emptied again however the case ends.
struct ArenasInUse {
  ArenasInUse() {
    psx_mod_memory_reset_session();
    mod_address = psx_mod_memory_alloc(24, 4);
    dma_address = psx_mod_gpu_dma_memory_alloc(40, 4);
    fill(0x10);
  }
  ~ArenasInUse() { psx_mod_memory_reset_session(); }
  void fill(uint8_t seed) {
    for (uint32_t i = 0; i < mod_memory_used; ++i) mod_memory[i] = uint8_t(seed + i);
    for (uint32_t i = 0; i < mod_gpu_dma_memory_used; ++i) mod_gpu_dma_memory[i] = uint8_t(seed ^ (3 * i));
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(mod_memory, mod_memory + mod_memory_used);
    out.insert(out.end(), mod_gpu_dma_memory, mod_gpu_dma_memory + mod_gpu_dma_memory_used);
    return out;
  }
  uint32_t mod_address = 0, dma_address = 0;
};

TEST_F(BootStateFormat, ArenasInUseAreWrittenAfterTheScratchpadAndRestored) {
  ArenasInUse arenas;
  ASSERT_NE(arenas.mod_address, 0u);
  ASSERT_NE(arenas.dma_address, 0u);
  const std::vector<uint8_t> saved_arenas = arenas.bytes();
  const std::vector<uint8_t> s = raw();
  const std::vector<uint8_t> packed = compressed();
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(packed.empty());

  // Header: the arena layout takes part in the cookie; section 17 sits
  // between the scratchpad and the interrupt controller.
  EXPECT_EQ(get32(s.data() + 28), 23u) << "section count";
  EXPECT_EQ(get32(s.data() + 32), 0x4B565331u ^ psx_mod_memory_layout_cookie());
  EXPECT_NE(psx_mod_memory_layout_cookie(), 0u);
  std::vector<uint32_t> ids;
  for (const Section &x : sections(s)) ids.push_back(x.id);
  EXPECT_EQ(ids,
            (std::vector<uint32_t>{1, 2, 23, 24, 26, 3, 17, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 31}));
  const std::vector<uint8_t> section = payload(s, 17);
  ASSERT_EQ(section.size(), 16u + 24u + 40u);
  EXPECT_EQ(get32(section.data() + 8), 24u) << "mod arena used size";
  EXPECT_EQ(get32(section.data() + 12), 40u) << "GPU-DMA arena used size";
  EXPECT_EQ(std::vector<uint8_t>(section.begin() + 16, section.end()), saved_arenas);
  const std::vector<Section> packed_sections = sections(packed);
  EXPECT_EQ(find(packed_sections, 17)->flag, 0u) << "80 bytes stay plain";

  // Both forms put the arenas back, and a raw save right after a load gives
  // the loaded bytes.
  for (const std::vector<uint8_t> *form : {&s, &packed}) {
    arenas.fill(0xA0);
    ASSERT_NE(arenas.bytes(), saved_arenas);
    ASSERT_TRUE(load(*form));
    EXPECT_EQ(arenas.bytes(), saved_arenas);
    EXPECT_TRUE(same_snapshot(raw(), s));
  }
}

TEST_F(BootStateFormat, RefusedArenaSectionsChangeNothing) {
  std::vector<uint8_t> without_arenas = raw();
  ArenasInUse arenas;
  const std::vector<uint8_t> good = raw();
  const std::string generic =
      "boot_state: reject - incomplete, duplicate, malformed or unallocatable state (preflight or resume acceptance "
      "failed)\n";
  const std::string other_layout =
      "boot_state: reject — enhancement_memory_layout_or_execution_profile_or_host_provider\n";
  auto edited = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> p = payload(good, 17);
    put32(p.data() + offset, value);
    return with_payload(good, 17, p);
  };
  struct Row {
    const char *what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> lines;
  };
  std::vector<uint8_t> short_section = payload(good, 17);
  short_section.pop_back();
  const std::vector<Row> rows = {
      {"section 17 missing", drop_section(good, 17), {"section 17: missing while mod memory arenas are in use", generic}},
      {"section 17 one byte short", with_payload(good, 17, short_section),
       {"section 17: 79 bytes is not its size", generic}},
      {"section 17 of another format version", edited(0, 0xFFFFFFFFu),
       {"section 17: its owner refuses its content", generic}},
      {"section 17 at another GPU-DMA base", edited(4, 0x00900000u),
       {"section 17: its owner refuses its content", generic}},
      {"section 17 with used sizes swapped within the same length",
       [&] {
         std::vector<uint8_t> p = payload(good, 17);
         put32(p.data() + 8, 40);
         put32(p.data() + 12, 24);
         return with_payload(good, 17, p);
       }(),
       {"section 17: its owner refuses its content", generic}},
      {"a snapshot without arenas while arenas are in use", without_arenas, {other_layout}},
      {"section 17 added to a snapshot whose cookie has no arena layout",
       add_section(without_arenas, 17, 0, payload(good, 17)), {other_layout}},
  };
  arenas.fill(0x55);
  const std::vector<uint8_t> live_arenas = arenas.bytes();
  const std::string before = digest();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const CPUState cpu_before = cpu_;
    testing::internal::CaptureStderr();
    const int ok = load(row.bytes);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    for (const std::string &line : row.lines) EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(std::memcmp(&cpu_before, &cpu_, sizeof cpu_), 0);
    EXPECT_EQ(digest(), before);
    EXPECT_EQ(arenas.bytes(), live_arenas);
  }
  // Without arenas a snapshot that carries them is refused by its cookie.
  psx_mod_memory_reset_session();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load(good));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(other_layout), std::string::npos);
  // With the cookie made to match, section 17 itself is refused: no arena
  // is in use to take it.
  std::vector<uint8_t> matched = good;
  put32(matched.data() + 32, get32(without_arenas.data() + 32));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load(matched));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("section 17: 80 bytes is not its size"), std::string::npos) << err;
  EXPECT_EQ(digest(), before);
  EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
}

}  // namespace
