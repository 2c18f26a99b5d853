// Input route readers: one row per refusal of the PSXRTI3 reader on files
// made by the test-side writer (the summary stays zeroed), the accepted
// edge cases (markers at frame 0, optional tags skipped, 4,000,000 identical
// frames as one run, capacity admission), and the PSXRTI1 / PSXRTI2 readers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state/input_route.h"
#include "state/route_writer.h"

namespace {

namespace fs = std::filesystem;
namespace rw = kelvantor::test::route;

struct Arrays {
  std::unique_ptr<InputRouteRun[]> digital{new InputRouteRun[INPUT_ROUTE_STEP_CAPACITY_ADMITTED]};
  std::unique_ptr<InputRouteDualShockRun[]> ds{new InputRouteDualShockRun[INPUT_ROUTE_STEP_CAPACITY_ADMITTED]};
  std::unique_ptr<InputRouteTwoPortRun[]> two{new InputRouteTwoPortRun[INPUT_ROUTE_STEP_CAPACITY_ADMITTED]};
  std::unique_ptr<InputRouteCheckpoint[]> checkpoints{new InputRouteCheckpoint[INPUT_ROUTE_MAX_CHECKPOINTS]};
};

// One folder per test process, removed when the process ends.
struct RouteTempDir {
  fs::path dir = fs::temp_directory_path() / ("kv_route_reader_" + std::to_string(::getpid()));
  RouteTempDir() { fs::create_directories(dir); }
  ~RouteTempDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::string temp_path(const char *name) {
  static RouteTempDir tmp;
  return (tmp.dir / name).string();
}

struct Read {
  const char *error;
  InputRouteInfo info;
};

// Reads `path` with every run array offered unless told otherwise.
Read read_v3(const std::string &path, Arrays &a, bool digital = true, bool ds = true, bool two = true) {
  auto info = std::make_unique<InputRouteInfo>();
  std::memset(info.get(), 0x5A, sizeof *info);
  std::FILE *f = std::fopen(path.c_str(), "rb");
  const char *e = input_route_v3_read_impl_capacity(f, info.get(), digital ? a.digital.get() : nullptr,
                                                     ds ? a.ds.get() : nullptr, two ? a.two.get() : nullptr,
                                                     a.checkpoints.get());
  if (f) std::fclose(f);
  return {e, *info};
}

bool zeroed(const InputRouteInfo &info) {
  const auto *p = reinterpret_cast<const uint8_t *>(&info);
  for (size_t i = 0; i < sizeof info; ++i)
    if (p[i]) return false;
  return true;
}

rw::V3 words(size_t n, uint16_t w = 0xFFFF) {
  rw::V3 v;
  v.words.assign(n, w);
  return v;
}

InputRouteCheckpoint cp(uint32_t frame) {
  InputRouteCheckpoint c{};
  c.frame = frame;
  return c;
}

rw::Entry raw(uint32_t tag, std::vector<uint8_t> data) { return {tag, std::move(data)}; }

TEST(InputRouteReader, EveryRefusalOfThePsxrti3ReaderLeavesTheSummaryZeroed) {
  struct Case {
    const char *name;
    std::function<void(rw::V3 &)> make;
    const char *error;
  };
  const InputRouteDiscEntry disc{2, {1}};
  const std::vector<Case> cases = {
      {"frame count 0", [](rw::V3 &v) { v.words.clear(); }, "frame count"},
      {"flags", [](rw::V3 &v) { v.flags = 1; }, "flags"},
      {"extension size not a multiple of 4", [](rw::V3 &v) { v.ext_size = 6; v.raw_ext.assign(6, 0); },
       "extension size"},
      {"extension size too large", [](rw::V3 &v) { v.ext_size = 16777220; }, "extension size"},
      {"one byte longer", [](rw::V3 &v) { v.tail = {0}; }, "file size"},
      {"one record short", [](rw::V3 &v) { v.words.pop_back(); v.frames = 5; }, "file size"},
      {"4 zero bytes of extension", [](rw::V3 &v) { v.raw_ext.assign(4, 0); }, "short extension entry"},
      {"entry longer than the block", [](rw::V3 &v) { v.raw_ext = {0x01, 0x02, 0, 0x80, 9, 0, 0, 0, 0, 0, 0, 0}; },
       "extension length"},
      // 0xFFFFFFFD pads to 0x100000000: the padded length must not wrap to 0.
      {"entry length 0xFFFFFFFD", [](rw::V3 &v) { v.raw_ext = {0x00, 0x04, 0, 0x80, 0xFD, 0xFF, 0xFF, 0xFF}; },
       "extension length"},
      {"nonzero padding", [](rw::V3 &v) { v.raw_ext = {0x00, 0x04, 0, 0x80, 5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 7, 0}; },
       "extension padding"},
      {"duplicate port layout", [](rw::V3 &v) { v.entries = {rw::ports(1, 1), rw::ports(1, 1)}; },
       "duplicate port layout"},
      {"port layout length", [](rw::V3 &v) { v.entries = {raw(0x201, {1, 0, 0, 0, 1, 0, 0})}; },
       "port layout length"},
      {"port layout count/length mismatch", [](rw::V3 &v) { v.entries = {raw(0x201, {1, 0, 0, 0, 1, 1})}; },
       "port layout"},
      {"port layout reserved", [](rw::V3 &v) { v.entries = {raw(0x201, {1, 0, 1, 0, 1})}; }, "port layout"},
      {"port device 3", [](rw::V3 &v) { v.entries = {rw::ports(1, 3)}; }, "port device"},
      {"port record size", [](rw::V3 &v) { v.entries = {rw::ports(1, 2)}; }, "port record size"},
      {"duplicate console events",
       [&](rw::V3 &v) { v.entries = {rw::discs({disc}), rw::events({}), rw::events({})}; },
       "duplicate console events"},
      {"console events count/length",
       [](rw::V3 &v) {
         rw::Entry e = rw::events({{1, 2, 0}});
         e.data[0] = 2;
         v.entries = {e};
       },
       "console events length"},
      {"console events too many",
       [](rw::V3 &v) {
         std::vector<uint8_t> d;
         rw::put32(d, 257);
         d.resize(4 + 8 * 257);
         v.entries = {raw(0x202, d)};
       },
       "console events length"},
      {"console event past the end", [](rw::V3 &v) { v.entries = {rw::events({{6, 2, 0}})}; },
       "console event frame/reserved/order"},
      {"console events out of order", [](rw::V3 &v) { v.entries = {rw::events({{3, 2, 0}, {2, 2, 0}})}; },
       "console event frame/reserved/order"},
      {"console event kind 5", [](rw::V3 &v) { v.entries = {rw::events({{1, 5, 0}})}; }, "console event kind"},
      {"tray open with a disc", [](rw::V3 &v) { v.entries = {rw::events({{1, 2, 1}})}; }, "console event disc"},
      {"select without a disc", [](rw::V3 &v) { v.entries = {rw::events({{1, 4, 0}})}; }, "console event disc"},
      {"duplicate disc set", [&](rw::V3 &v) { v.entries = {rw::discs({disc}), rw::discs({disc})}; },
       "duplicate disc set"},
      {"empty disc set", [](rw::V3 &v) { v.entries = {rw::discs({})}; }, "disc set length"},
      {"nine discs", [&](rw::V3 &v) { v.entries = {rw::discs(std::vector<InputRouteDiscEntry>(9, disc))}; },
       "disc set length"},
      {"disc set kind 3", [](rw::V3 &v) { v.entries = {rw::discs({InputRouteDiscEntry{3, {}}})}; },
       "disc set kind/reserved"},
      {"duplicate capacity admission", [](rw::V3 &v) { v.entries = {rw::capacity(), rw::capacity()}; },
       "duplicate capacity admission"},
      {"capacity admission words", [](rw::V3 &v) { v.entries = {raw(0x204, {1, 0, 0, 0, 0, 0, 0, 0})}; },
       "capacity admission"},
      {"pin of 39 digits", [](rw::V3 &v) { v.entries = rw::identity(std::string(39, '0')); }, "pin length"},
      {"pin with an upper-case letter", [](rw::V3 &v) { v.entries = rw::identity("A" + std::string(39, '0')); },
       "pin hex"},
      {"boot mode HLE", [](rw::V3 &v) { v.entries = rw::identity(std::string(40, '0'), "HLE"); }, "boot mode"},
      {"duplicate serial",
       [](rw::V3 &v) { v.entries = {rw::text(0x80000102, "A"), rw::text(0x80000102, "B")}; },
       "duplicate identity tag"},
      {"empty serial", [](rw::V3 &v) { v.entries = {rw::text(0x80000102, "")}; }, "identity text length"},
      {"128-byte serial", [](rw::V3 &v) { v.entries = {rw::text(0x80000102, std::string(128, 'S'))}; },
       "identity text length"},
      {"serial with DEL", [](rw::V3 &v) { v.entries = {rw::text(0x80000102, "SL\x7F")}; }, "identity text byte"},
      {"duplicate disc digest",
       [](rw::V3 &v) {
         const rw::Entry d = rw::identity()[2];
         v.entries = {d, d};
       },
       "duplicate identity tag"},
      {"disc digest length", [](rw::V3 &v) { v.entries = {raw(0x80000103, std::vector<uint8_t>(35, 0))}; },
       "disc digest length"},
      {"disc digest kind 3",
       [](rw::V3 &v) {
         std::vector<uint8_t> d(36, 0);
         d[0] = 3;
         v.entries = {raw(0x80000103, d)};
       },
       "disc digest kind"},
      {"marker length", [](rw::V3 &v) { v.entries = {raw(0x80000110, {1, 0, 0, 0})}; }, "marker length"},
      {"marker kind 3", [](rw::V3 &v) { v.entries = {rw::marker(1, 3)}; }, "marker kind"},
      {"marker past the end", [](rw::V3 &v) { v.entries = {rw::marker(6)}; }, "marker frame"},
      {"two markers at one frame", [](rw::V3 &v) { v.entries = {rw::marker(0), rw::marker(0)}; }, "marker order"},
      {"257 markers",
       [](rw::V3 &v) {
         v.words.assign(300, 0xFFFF);
         for (uint32_t f = 0; f < 257; ++f) v.entries.push_back(rw::marker(f));
       },
       "marker capacity"},
      {"257 checkpoints",
       [](rw::V3 &v) {
         v.words.assign(300, 0xFFFF);
         for (uint32_t f = 0; f < 257; ++f) v.entries.push_back(rw::checkpoint(cp(f)));
       },
       "checkpoint capacity"},
      {"checkpoint length", [](rw::V3 &v) { v.entries = {raw(0x80000111, std::vector<uint8_t>(4140, 0))}; },
       "checkpoint length"},
      {"checkpoint reserved",
       [](rw::V3 &v) {
         InputRouteCheckpoint c = cp(1);
         c.reserved = 1;
         v.entries = {rw::marker(1), rw::checkpoint(c)};
       },
       "checkpoint reserved"},
      {"checkpoint past the end", [](rw::V3 &v) { v.entries = {rw::checkpoint(cp(6))}; }, "checkpoint frame"},
      {"checkpoints out of order",
       [](rw::V3 &v) { v.entries = {rw::marker(2), rw::checkpoint(cp(2)), rw::checkpoint(cp(2))}; },
       "checkpoint order"},
      {"checkpoint without marker",
       [](rw::V3 &v) { v.entries = {rw::marker(1), rw::checkpoint(cp(1)), rw::checkpoint(cp(3))}; },
       "checkpoint without marker"},
      {"optional tag 0x106", [](rw::V3 &v) { v.entries = {raw(0x80000106, {1})}; },
       "unsupported identity/marker tag"},
      {"replay anchor 0x301", [](rw::V3 &v) { v.entries = {raw(0x301, {1, 2, 3, 4})}; },
       "unsupported mandatory extension tag"},
      {"record size 16",
       [](rw::V3 &v) {
         v.record_size = 16;
         v.words.clear();
         v.frames = 2;
         v.tail.assign(32, 0);
       },
       "record size"},
      {"one port of no device",
       [](rw::V3 &v) {
         v.record_size = 4;
         v.words.clear();
         v.frames = 2;
         v.tail.assign(8, 0);
         v.entries = {rw::ports(1, 0)};
       },
       "declared port layout not supported"},
      {"events without a disc set", [](rw::V3 &v) { v.entries = {rw::events({{1, 2, 0}})}; },
       "console events require disc set"},
      {"event disc past the set", [&](rw::V3 &v) { v.entries = {rw::discs({disc}), rw::events({{1, 4, 2}})}; },
       "console event disc index"},
      {"serial and BIOS name only",
       [](rw::V3 &v) { v.entries = {rw::text(0x80000102, "SLUS"), rw::text(0x80000104, "openbios")}; },
       "partial identity"},
      {"digital record out of sequence",
       [](rw::V3 &v) {
         v.words.clear();
         v.frames = 1;
         v.tail = {2, 0, 0, 0, 0xFF, 0xFF, 0, 0};
       },
       "record sequence/reserved"},
      {"DualShock press byte 2",
       [](rw::V3 &v) {
         v.words.clear();
         v.record_size = 12;
         v.ds = {{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 2}};
       },
       "record sequence/button/reserved"},
      {"two-port sequence",
       [](rw::V3 &v) {
         v.words.clear();
         v.record_size = 12;
         v.entries = {rw::ports(2, 1, 1)};
         v.frames = 1;
         v.tail = {3, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
       },
       "two-port record sequence"},
      {"two-port reserved",
       [](rw::V3 &v) {
         v.words.clear();
         v.record_size = 12;
         v.entries = {rw::ports(2, 1, 1)};
         v.frames = 1;
         v.tail = {1, 0, 0, 0, 0xFF, 0xFF, 1, 0, 0xFF, 0xFF, 0, 0};
       },
       "two-port record reserved"},
      {"65,537 alternating samples",
       [](rw::V3 &v) {
         v.words.resize(65537);
         for (size_t i = 0; i < v.words.size(); ++i) v.words[i] = i % 2 ? 0xFFFF : 0xFFBF;
       },
       "step capacity"},
  };
  Arrays a;
  const std::string path = temp_path("case.route");
  for (const Case &c : cases) {
    rw::V3 v = words(5);
    c.make(v);
    ASSERT_TRUE(v.write(path)) << c.name;
    const Read r = read_v3(path, a);
    ASSERT_NE(r.error, nullptr) << c.name;
    EXPECT_STREQ(r.error, c.error) << c.name;
    EXPECT_TRUE(zeroed(r.info)) << c.name;
  }
}

TEST(InputRouteReader, HeaderRefusalsAndMissingArrays) {
  Arrays a;
  const std::string path = temp_path("header.route");
  {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite("PSXRTI3\0\3\0", 1, 10, f);
    std::fclose(f);
    EXPECT_STREQ(read_v3(path, a).error, "short header");
  }
  {
    rw::V3 v = words(3);
    ASSERT_TRUE(v.write(path));
    std::FILE *f = std::fopen(path.c_str(), "r+b");
    std::fputc('4', f);  // "4SXRTI3"
    std::fclose(f);
    EXPECT_STREQ(read_v3(path, a).error, "header identity");
  }
  InputRouteInfo info{};
  EXPECT_STREQ(input_route_v3_read_impl_capacity(nullptr, &info, a.digital.get(), nullptr, nullptr, nullptr),
               "unseekable route");
  ASSERT_TRUE(words(3).write(path));
  EXPECT_STREQ(read_v3(path, a, false).error, "digital records not admitted");
  rw::V3 ds;
  ds.record_size = 12;
  ds.ds.assign(3, rw::Ds{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0});
  ASSERT_TRUE(ds.write(path));
  EXPECT_STREQ(read_v3(path, a, true, false).error, "DualShock records not admitted");
  rw::V3 two;
  two.record_size = 12;
  two.entries = {rw::ports(2, 1, 1)};
  two.two = {{0xFFFF, 0xFFFE}};
  ASSERT_TRUE(two.write(path));
  EXPECT_STREQ(read_v3(path, a, true, true, false).error, "declared port layout not supported");
  const Read r = read_v3(path, a);
  ASSERT_EQ(r.error, nullptr);
  EXPECT_EQ(r.info.port_count, 2);
  EXPECT_EQ(a.two[0].port2, 0xFFFE);
}

TEST(InputRouteReader, AcceptedRoutesFillTheSummaryAndMergeRuns) {
  Arrays a;
  const std::string path = temp_path("ok.route");
  rw::V3 v;
  v.words = {0xFFFF, 0xFFFF, 0xFFBF, 0xFFBF, 0xFFBF, 0xFFFF};
  const InputRouteDiscEntry disc{1, {7}};
  v.entries = rw::identity();
  v.entries.push_back(rw::marker(0, 1));
  v.entries.push_back(rw::marker(6));
  v.entries.push_back(rw::checkpoint(cp(6)));
  v.entries.push_back(raw(0x80000400, {9, 9, 9}));  // optional, unknown: skipped
  v.entries.push_back(rw::discs({disc}));
  v.entries.push_back(rw::events({{2, 2, 0}, {3, 3, 1}}));
  ASSERT_TRUE(v.write(path));
  const Read r = read_v3(path, a);
  ASSERT_EQ(r.error, nullptr);
  EXPECT_EQ(r.info.frame_count, 6u);
  EXPECT_EQ(r.info.step_count, 3u);
  EXPECT_EQ(r.info.identity_present, 1u);
  EXPECT_STREQ(r.info.build_pin, std::string(40, '0').c_str());
  EXPECT_STREQ(r.info.boot_mode, "lle");
  EXPECT_EQ(r.info.marker_count, 2u);
  EXPECT_EQ(r.info.checkpoint_count, 1u);
  EXPECT_EQ(r.info.console_event_count, 2u);
  EXPECT_EQ(r.info.console_events[1].disc, 1);
  EXPECT_EQ(r.info.disc_count, 1u);
  EXPECT_EQ(r.info.discs[0].digest[0], 7);
  EXPECT_EQ(input_route_marker_table()[0].frame, 0u);
  EXPECT_EQ(input_route_marker_table()[1].kind, 2u);
  EXPECT_EQ(a.digital[0].count, 2u);
  EXPECT_EQ(a.digital[1].buttons, 0xFFBF);
  EXPECT_EQ(a.digital[1].count, 3u);
  EXPECT_EQ(a.digital[2].count, 1u);
}

TEST(InputRouteReader, LongRoutesNeedCapacityAdmission) {
  Arrays a;
  const std::string path = temp_path("long.route");
  rw::V3 v = words(1000001);
  ASSERT_TRUE(v.write(path));
  EXPECT_STREQ(read_v3(path, a).error, "long route lacks capacity admission");
  v.entries = {rw::capacity()};
  ASSERT_TRUE(v.write(path));
  EXPECT_EQ(read_v3(path, a).error, nullptr);

  rw::V3 alt;
  alt.words.resize(65537);
  for (size_t i = 0; i < alt.words.size(); ++i) alt.words[i] = i % 2 ? 0xFFFF : 0xFFBF;
  alt.entries = {rw::capacity()};
  ASSERT_TRUE(alt.write(path));
  const Read r = read_v3(path, a);
  ASSERT_EQ(r.error, nullptr);
  EXPECT_EQ(r.info.step_count, 65537u);
  EXPECT_EQ(r.info.capacity_admitted, 1u);

  rw::V3 same = words(4000000, 0xFFFE);
  same.entries = {rw::capacity()};
  ASSERT_TRUE(same.write(path));
  const Read s = read_v3(path, a);
  ASSERT_EQ(s.error, nullptr);
  EXPECT_EQ(s.info.step_count, 1u);
  EXPECT_EQ(a.digital[0].count, 4000000u);
  same.words.push_back(0xFFFE);
  ASSERT_TRUE(same.write(path));
  EXPECT_STREQ(read_v3(path, a).error, "frame count");
  fs::remove(path);
}

TEST(InputRouteReader, OlderGenerations) {
  const std::string path = temp_path("old.route");
  std::unique_ptr<InputRouteRun[]> runs(new InputRouteRun[INPUT_ROUTE_STEP_CAPACITY]);
  std::unique_ptr<InputRouteDualShockRun[]> ds(new InputRouteDualShockRun[INPUT_ROUTE_STEP_CAPACITY]);
  auto v1 = [&](const char *expect) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    uint32_t steps = 7, frames = 7;
    const char *e = input_route_read(f, runs.get(), &steps, &frames);
    std::fclose(f);
    if (expect) {
      EXPECT_STREQ(e, expect);
      EXPECT_EQ(steps, 0u);
      EXPECT_EQ(frames, 0u);
    }
    return e;
  };
  ASSERT_TRUE(rw::write_v1(path, {0xFFFF, 0xFFFF, 0xFFEF}));
  EXPECT_EQ(v1(nullptr), nullptr);
  EXPECT_EQ(runs[0].count, 2u);
  EXPECT_EQ(runs[1].buttons, 0xFFEF);
  ASSERT_TRUE(rw::write_v1(path, {}, 0));
  v1("frame count");
  ASSERT_TRUE(rw::write_v1(path, {0xFFFF}, 1000001));
  v1("frame count");
  ASSERT_TRUE(rw::write_v1(path, {0xFFFF}, 2));
  v1("short record");
  ASSERT_TRUE(rw::write_v1(path, {0xFFFF}, 1, {0}));
  v1("trailing bytes/read error");
  std::vector<uint16_t> alt(65537);
  for (size_t i = 0; i < alt.size(); ++i) alt[i] = i % 2 ? 0xFFFF : 0xFFBF;
  ASSERT_TRUE(rw::write_v1(path, alt));
  v1("step capacity");
  {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite("PSXRTI1\0", 1, 8, f);
    std::fclose(f);
  }
  v1("short header");
  ASSERT_TRUE(rw::write_v2(path, {{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0}}));
  v1("header identity");

  auto v2 = [&]() {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    uint32_t steps = 0, frames = 0;
    const char *e = input_dualshock_route_read(f, ds.get(), &steps, &frames);
    std::fclose(f);
    return e;
  };
  ASSERT_TRUE(rw::write_v2(path, {{0xFFFF, {1, 2, 3, 4}, 0}, {0xFFFF, {1, 2, 3, 4}, 0}, {0xFFFF, {1, 2, 3, 4}, 1}}));
  EXPECT_EQ(v2(), nullptr);
  EXPECT_EQ(ds[0].count, 2u);
  EXPECT_EQ(ds[0].sticks[3], 4);
  EXPECT_EQ(ds[1].analog_press, 1);
  ASSERT_TRUE(rw::write_v2(path, {}, 0));
  EXPECT_STREQ(v2(), "frame count/reserved");
  ASSERT_TRUE(rw::write_v2(path, {{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 2}}));
  EXPECT_STREQ(v2(), "record sequence/button/reserved");
}

TEST(InputRouteReader, EntryWriterPadsAndReportsShortWrites) {
  const std::string path = temp_path("entry.bin");
  std::FILE *f = std::fopen(path.c_str(), "wb");
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(input_route_v3_put_entry(f, 0x80000400, five, 5));
  ASSERT_TRUE(input_route_v3_put_entry(f, 0x80000401, nullptr, 0));
  std::fclose(f);
  std::FILE *r = std::fopen(path.c_str(), "rb");
  uint8_t bytes[32] = {};
  const size_t n = std::fread(bytes, 1, sizeof bytes, r);
  std::fclose(r);
  ASSERT_EQ(n, 24u);
  const uint8_t expect[24] = {0x00, 0x04, 0, 0x80, 5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0,
                              0x01, 0x04, 0, 0x80, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expect, 24), 0);
  std::FILE *full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_FALSE(input_route_v3_put_entry(full, 0x80000400, five, 5));
  std::fclose(full);
}

}  // namespace
