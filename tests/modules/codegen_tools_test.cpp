// The translator's products and tools: exports, manifests and their CRCs,
// cache folder layout and names, the broken-module flags, the configuration
// hash against the runtime's, the background compile script's protocol and
// the staged toolchain folder.
#include "tests/modules/codegen_harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>

#include "config/config_hash.h"
#include "config/game_config.h"
#include "core/hash.h"
#include "tests/config/config_fixture.h"

namespace codegen_test {
namespace {

std::set<std::string> dynamic_exports(const std::string &so) {
  std::set<std::string> out;
  Spawned r = spawn_capture({"nm", "-D", "--defined-only", so});
  std::istringstream in(r.output);
  std::string addr, kind, name;
  while (in >> addr >> kind >> name) out.insert(name);
  return out;
}

std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool is_file(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string dirname_of(const std::string &p) { return p.substr(0, p.rfind('/')); }

struct Record {
  uint32_t entry = 0, crc = 0;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

std::vector<Record> parse_manifest(const std::string &text, std::string *pair) {
  std::vector<Record> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "F") {
      std::string e, c;
      f >> e >> c;
      out.push_back(Record{
          static_cast<uint32_t>(std::stoul(e, nullptr, 16)), static_cast<uint32_t>(std::stoul(c, nullptr, 16)), {}});
    } else if (kind == "R" && !out.empty()) {
      std::string s, n;
      f >> s >> n;
      out.back().ranges.emplace_back(std::stoul(s, nullptr, 16), std::stoul(n, nullptr, 16));
    } else if (kind == "P" && pair) {
      f >> *pair;
    }
  }
  return out;
}

// The kernels program's text as loaded: address -> bytes.
struct Program {
  uint32_t load = 0;
  std::vector<uint8_t> bytes;
  uint32_t crc_of(const Record &r) const {
    std::vector<uint8_t> all;
    for (auto [s, n] : r.ranges) {
      const uint32_t off = s - load;
      all.insert(all.end(), bytes.begin() + off, bytes.begin() + off + n);
    }
    return crc32_compute(all.data(), all.size());
  }
};

Program kernels_program() {
  Program p;
  std::string err;
  auto exe = Kelvantor::PS1ExeParser::parse_file(kernels_exe(), err);
  if (exe) {
    p.load = exe->header.load_address;
    p.bytes = exe->program;
  }
  return p;
}

TEST(CodegenModule, ExportsAndManifestFollowTheInterface) {
  const std::string cache = fresh_dir("exports");
  for (const bool paired : {false, true}) {
    SCOPED_TRACE(paired ? "paired" : "unpaired");
    std::string log;
    std::vector<std::string> extra;
    if (paired) extra = {"--pair-id", "0123456789ABCDEF", "--break-crc"};
    const std::string sub = cache + (paired ? "/p" : "/u");
    const std::string so = build_kernels(sub, extra, &log);
    ASSERT_FALSE(so.empty()) << log;

    // <cache>/<game id>/gcc/linux-x64/cg19_976cef21_gc<hash>_f0/<region>_<second>.so
    const std::string folder = sub + "/SLUS_000.01/gcc/linux-x64/cg19_976cef21_gc00000000_f0";
    EXPECT_EQ(dirname_of(so), folder);
    const std::string name = so.substr(so.rfind('/') + 1);
    EXPECT_TRUE(std::regex_match(name, std::regex("00010000_[0-9a-f]{8}\\.so"))) << name;
    // Only the module and its manifest: no temporary file is left behind.
    EXPECT_EQ(list_dir(folder), (std::vector<std::string>{name.substr(0, 17) + ".ranges", name}));

    std::string pair;
    const std::vector<Record> records = parse_manifest(read_file(folder + "/" + name.substr(0, 17) + ".ranges"), &pair);
    ASSERT_EQ(records.size(), 15u);  // the kernels with a k_ name but the refused one
    std::set<std::string> expected = {"overlay_abi", "overlay_init", "overlay_flush_cycles"};
    if (paired) expected.insert("overlay_pair_id");
    const Program prog = kernels_program();
    for (const Record &r : records) {
      char sym[32];
      std::snprintf(sym, sizeof sym, "func_%08X", r.entry);
      expected.insert(sym);
      ASSERT_FALSE(r.ranges.empty());
      ASSERT_LE(r.ranges.size(), 16u);
      bool entry_inside = false;
      for (auto [s, n] : r.ranges) {
        EXPECT_EQ(s & 0xE0000003u, 0x80000000u);
        EXPECT_EQ(n % 4, 0u);
        entry_inside |= r.entry >= s && r.entry < s + n;
      }
      EXPECT_TRUE(entry_inside);
      // The CRC covers the range bytes in manifest order; the broken flag
      // writes a wrong one.
      if (paired) EXPECT_NE(r.crc, prog.crc_of(r));
      else EXPECT_EQ(r.crc, prog.crc_of(r));
    }
    EXPECT_EQ(dynamic_exports(so), expected);
    EXPECT_EQ(pair, paired ? "0123456789ABCDEF" : "");
  }
}

TEST(CodegenModule, BrokenModuleFlags) {
  const std::string cache = fresh_dir("flags");
  std::string log;

  // Wrong ABI tag.
  std::string so = build_kernels(cache + "/abi", {"--break-abi"}, &log);
  ASSERT_FALSE(so.empty()) << log;
  void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(h);
  EXPECT_EQ(reinterpret_cast<uint32_t (*)(void)>(dlsym(h, "overlay_abi"))(), 36u);
  dlclose(h);

  // A manifest function without its export.
  so = build_kernels(cache + "/export", {"--break-export"}, &log);
  ASSERT_FALSE(so.empty()) << log;
  const std::vector<uint32_t> entries = manifest_entries(so);
  ASSERT_FALSE(entries.empty());
  const std::set<std::string> exports = dynamic_exports(so);
  char first[32];
  std::snprintf(first, sizeof first, "func_%08X", entries.front());
  EXPECT_EQ(exports.count(first), 0u);
  EXPECT_EQ(exports.count("overlay_abi"), 1u);
  Module m;
  std::string why;
  EXPECT_FALSE(open_module(so, m, &why));

  // Pair id that differs from the manifest's.
  so = build_kernels(cache + "/pair", {"--pair-id", "42", "--break-pair"}, &log);
  ASSERT_FALSE(so.empty()) << log;
  std::string pair;
  parse_manifest(read_file(so.substr(0, so.size() - 3) + ".ranges"), &pair);
  EXPECT_EQ(pair, "0000000000000042");
  h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(h);
  EXPECT_EQ(reinterpret_cast<uint64_t (*)(void)>(dlsym(h, "overlay_pair_id"))(), 0x43u);
  dlclose(h);

  // A function that stores into its own range (the bytes it writes are its own).
  so = build_kernels(cache + "/self", {"--break-selfwrite"}, &log);
  ASSERT_FALSE(so.empty()) << log;
  Module self;
  ASSERT_TRUE(open_module(so, self, &why)) << why;
  Machine machine;
  ASSERT_TRUE(machine.boot(&why)) << why;
  const uint32_t entry = self.funcs.begin()->first;
  CPUState cpu = machine.start(entry, 1, 2, 3);
  const uint32_t word = psx_read_word(entry);
  static std::vector<uint32_t> stores;
  stores.clear();
  cpu.write_word = [](uint32_t address, uint32_t value) {
    stores.push_back(address);
    psx_write_word(address, value);
  };
  native_call(self, self.funcs.begin()->second, &cpu);
  ASSERT_FALSE(stores.empty());
  EXPECT_EQ(stores.front(), entry);
  EXPECT_EQ(psx_read_word(entry), word);
}

TEST(CodegenModule, BadTranslatorInputIsRefused) {
  const std::string dir = fresh_dir("badinput");
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"--exe", source_dir() + "/README.md", "--seed", "0x80010000"}},            // not a PS-X EXE
      {{"--exe", kernels_exe()}},                                                  // no seed
      {{"--exe", kernels_exe(), "--seed", "zz"}},                                  // not a number
      {{"--ram", kernels_exe(), "--base", "0x80000002", "--seed", "0x80000004"}},  // unaligned base
      {{"--exe", kernels_exe(), "--ram", kernels_exe(), "--seed", "0x80010000"}},  // two images
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv = {"python3",      translator(), "translate",        "--c",
                                     dir + "/out.c", "--manifest", dir + "/out.ranges"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Spawned r = spawn_capture(argv);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_FALSE(is_file(dir + "/out.c"));
    EXPECT_FALSE(is_file(dir + "/out.ranges"));
  }
  // A seed outside the image is a failed function, not a bad command.
  Spawned r = spawn_capture({"python3", translator(), "translate", "--exe", kernels_exe(), "--seed", "0x80300000",
                             "--c", dir + "/out.c", "--manifest", dir + "/out.ranges"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("FUNC 0x80300000 fail [range]"), std::string::npos) << r.output;
}

// ---------------------------------------------------------------------------
// Configuration hash: the script against the runtime.

TEST(CodegenConfigHash, ScriptAgreesWithTheRuntime) {
  const std::string dir = fresh_dir("cfghash");
  const std::string game = kelvantor::test::kMinimalGame;
  const std::string extras[] = {
      "",
      "mod_function_entry_funcs = [\"80012000\", \"0x80011000\", \"80011000\"]\n"
      "mod_instruction_sites = [\"0x80010040\"]\n"
      "load_charge_batch = true\n"
      "hot_funcs = [\"0x80013000\", \"0x80013000\"]\n"
      "[[recompiler.patch]]\n"
      "id = \"a\"\naddress = \"0x80010010\"\nexpected = \"0x00000000\"\nreplacement = \"0x24020001\"\n"
      "[[recompiler.patch]]\n"
      "id = \"b\"\naddress = \"00010008\"\nexpected = \"0x1\"\nreplacement = \"0x2\"\n",
      "load_charge_batch_funcs = [\"0x80014000\", \"0x80014000\", \"0x80010000\"]\n",
      // The widescreen family: every hashed list, record and setting.
      "[widescreen]\nsprite_tag_funcs = [\"0x80012000\", \"0x80011000\"]\nsprite_anchor_addr = \"0x800F0000\"\n"
      "[[widescreen.signed_x_bound]]\naddress = \"0x80013000\"\nexpected = \"0x3C041234\"\n"
      "[widescreen.cull]\nbias_sites = [\"0x80014000\"]\nbias_lower_sites = [\"0x80014004\"]\n"
      "slti_sites = [\"0x80014008\", \"0x80014008\"]\nbgez_sites = [\"0x8001400C\"]\n"
      "clip_edge_x_load_sites = [\"0x80014010\"]\nnclip_keep_sites = [\"0x80014014\"]\n"
      "screen_w_imms = [\"0x200\"]\nscreen_h_imms = []\nguard_pixels = 5\nactivation_guard_pixels = 3\n"
      "auto_screen_x = true\n"
      "[[widescreen.cull.masked_reject]]\naddress = \"0x80015000\"\nexpected = \"0x1480FFF8\"\n"
      "reject_mask = \"0xFF00\"\n"
      "[[widescreen.cull.packed_x]]\naddress = \"0xA0015004\"\nexpected = \"0x0085102B\"\n"
      "[[widescreen.cull.keep]]\naddress = \"0x80015010\"\nexpected = \"0x28820140\"\nresult = 1\n"
      "[[widescreen.cull.keep]]\naddress = \"0x80015008\"\nexpected = \"0x0085102A\"\nresult = 0\n"
      "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [4, 5, 6]\n"
      "fold_addresses = [\"0x80015100\", \"0x80015108\", \"0x80015110\"]\n"
      "fold_expected = [\"0x00871024\", \"0x00451024\", \"0x00C21024\"]\n"
      "consumer_address = \"0x80015114\"\nconsumer_expected = \"0x1040FFE6\"\n"
      "[[widescreen.cull.scale]]\naddress = \"0x80015020\"\nexpected = \"0x0085102B\"\noperand = \"rt\"\n"
      "half_extent = 160\n"
      "[[widescreen.cull.angle]]\naddress = \"0x80015024\"\nexpected = \"0x240403FF\"\n"
      "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800A0000\"\nobject_type_offset = 12\nobject_reg = 16\n"
      "x_reg = 8\nz_reg = 9\ny_reg = 10\nhysteresis_pixels = 20\nqueue_reserve = 2\nforward_offsets = [4, 0, 2]\n"
      "queue_count_addrs = [\"0x800B0000\", \"0x800B0002\", \"0x800B0004\"]\nqueue_capacities = [64, 32, 16]\n"
      "queue_type_masks = [\"0x0F\", \"0xF0\", \"0x100\"]\n"
      "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80015030\"\nexpected = \"0x2882012C\"\n"
      "queue_guard = false\nx_reg = 11\n"
      "[widescreen.bg2d]\ninit_func = \"0x80051000\"\n"
      "[widescreen.backdrop]\nx_sites = [\"0x80016000\"]\nunsquash_funcs = [\"0x80060000\"]\n"
      "[[mod_immediate.sites]]\naddress = \"0x80017000\"\nexpected = \"0x24850000\"\ngroup = 3\n"
      "values = [1, -2, 300]\n",
      // Defaults written out hash like silence; the cone's offsets in order.
      "[widescreen.cull]\nscreen_w_imms = [\"0x140\", \"0x141\"]\n[widescreen.cull.aspect_cone]\n"
      "forward_addr = \"0x800A0000\"\nobject_type_offset = 0\nobject_reg = 1\nx_reg = 2\nz_reg = 3\ny_reg = 4\n"
      "queue_count_addrs = [\"0\", \"2\", \"4\"]\nqueue_capacities = [1, 1, 1]\n"
      "queue_type_masks = [\"1\", \"2\", \"4\"]\nsites = []\n",
  };
  std::set<uint32_t> seen;
  for (const std::string &extra : extras) {
    const std::string path = dir + "/game.toml";
    std::ofstream(path) << game << extra;
    const uint32_t runtime = KelvantorV4::overlay_codegen_config_hash(KelvantorV4::load_game_config(path));
    Spawned r = spawn_capture({"python3", translator(), "config-hash", "--game-toml", path});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(static_cast<uint32_t>(std::stoul(r.output, nullptr, 16)), runtime) << extra;
    seen.insert(runtime);
  }
  EXPECT_EQ(seen.size(), 5u);  // the cases differ, so the comparison has teeth
  // Without a configuration file: the all-empty configuration.
  Spawned r = spawn_capture({"python3", translator(), "config-hash"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(static_cast<uint32_t>(std::stoul(r.output, nullptr, 16)),
            KelvantorV4::overlay_codegen_config_hash(KelvantorV4::GameConfig{}));
}

// ---------------------------------------------------------------------------
// Background compile script.

// One capture record of the kernels program's text with the given seeds.
std::string capture_file(const std::vector<uint32_t> &seeds, const std::vector<uint32_t> &kuseg = {},
                         const std::vector<uint32_t> &kseg1 = {}) {
  const Program p = kernels_program();
  return capture_json(p.load, p.bytes, 0, seeds, kuseg, kseg1);
}

Spawned compile_overlays(const std::string &captures, const std::string &out, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"python3",           source_dir() + "/tools/codegen/compile_overlays.py",
                                   "--captures",        captures,
                                   "--game-toml",       "game.toml",
                                   "--recompiler",      translator(),
                                   "--runtime-include", source_dir(),
                                   "--out-dir",         out,
                                   "--compiler",        "gcc",
                                   "--game-id",         "SLUS_000.01"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return spawn_capture(argv);
}

const char *kTag = "/SLUS_000.01/gcc/linux-x64/cg19_976cef21_gc";

std::string empty_config_tag_dir(const std::string &out) {
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08x", KelvantorV4::overlay_codegen_config_hash(KelvantorV4::GameConfig{}));
  return out + kTag + hash + "_f0";
}

TEST(CodegenCompileOverlays, PublishesModulesAndPrintsOneResultLine) {
  const auto syms = kernel_symbols();
  ASSERT_TRUE(syms.count("k_alu") && syms.count("k_loop")) << syms.size();
  const std::string dir = fresh_dir("compile");
  std::ofstream(dir + "/captures.json") << capture_file({syms.at("k_alu"), syms.at("k_loop")});

  Spawned r = compile_overlays(dir + "/captures.json", dir + "/cache");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "PSX_SHARD_RESULT ok=2 failed=0 skipped=0\n");
  const std::string folder = empty_config_tag_dir(dir + "/cache");
  const std::vector<std::string> files = list_dir(folder);
  ASSERT_EQ(files.size(), 2u) << folder;
  EXPECT_TRUE(std::regex_match(files[1], std::regex("00010000_[0-9a-f]{8}\\.so"))) << files[1];
  std::vector<uint32_t> entries = manifest_entries(folder + "/" + files[1]);
  EXPECT_EQ(entries, (std::vector<uint32_t>{syms.at("k_alu"), syms.at("k_loop")}));

  // The same capture again: nothing new to build.
  r = compile_overlays(dir + "/captures.json", dir + "/cache");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "PSX_SHARD_RESULT ok=0 failed=0 skipped=2\n");

  // The same overlay with one more entry: a second module that holds all three.
  std::ofstream(dir + "/captures.json") << capture_file({syms.at("k_alu"), syms.at("k_loop"), syms.at("k_gte")});
  r = compile_overlays(dir + "/captures.json", dir + "/cache");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "PSX_SHARD_RESULT ok=3 failed=0 skipped=0\n");
  EXPECT_EQ(list_dir(folder).size(), 4u);
}

TEST(CodegenCompileOverlays, EntriesThroughOtherSegmentsGetTheirOwnModules) {
  const auto syms = kernel_symbols();
  const std::string dir = fresh_dir("segments");
  const uint32_t alu = syms.at("k_alu"), loop = syms.at("k_loop");
  std::ofstream(dir + "/captures.json") << capture_file({alu}, {loop & 0x1FFFFFFFu},
                                                        {0xA0000000u | (alu & 0x1FFFFFFFu)});
  Spawned r = compile_overlays(dir + "/captures.json", dir + "/cache");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "PSX_SHARD_RESULT ok=3 failed=0 skipped=0\n");
  const std::string folder = empty_config_tag_dir(dir + "/cache");
  struct Case {
    const char *sub;
    const char *segment_record;
    uint32_t entry;
  };
  const Case cases[] = {{"", nullptr, alu},
                        {"/seg-kuseg", "00000000", loop & 0x1FFFFFFFu},
                        {"/seg-kseg1", "A0000000", 0xA0000000u | (alu & 0x1FFFFFFFu)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sub);
    std::vector<std::string> files;
    for (const std::string &f : list_dir(folder + c.sub))
      if (f.size() > 3 && f.compare(f.size() - 3, 3, ".so") == 0) files.push_back(f);
    ASSERT_EQ(files.size(), 1u);
    const std::string so = folder + c.sub + "/" + files[0];
    EXPECT_EQ(manifest_entries(so), (std::vector<uint32_t>{c.entry}));
    const std::vector<std::string> s = lines_with(read_file(so.substr(0, so.size() - 3) + ".ranges"), "S ");
    EXPECT_EQ(s, c.segment_record ? std::vector<std::string>{c.segment_record} : std::vector<std::string>{});
  }
}

TEST(CodegenCompileOverlays, UntranslatableFunctionStaysInterpreted) {
  const auto syms = kernel_symbols();
  const std::string dir = fresh_dir("unsupported");
  std::ofstream(dir + "/captures.json") << capture_file({syms.at("k_alu"), syms.at("k_refused")});
  Spawned r = compile_overlays(dir + "/captures.json", dir + "/cache");
  EXPECT_EQ(r.status, 1);
  char line[96];
  std::snprintf(line, sizeof line, "SHARD FAIL [unsupported] 0x%08X: ", syms.at("k_refused"));
  EXPECT_EQ(lines_with(r.output, line).size(), 1u) << r.output;
  EXPECT_EQ(lines_with(r.output, "PSX_SHARD_RESULT ").back(), "ok=1 failed=1 skipped=0");
  const std::string folder = empty_config_tag_dir(dir + "/cache");
  const std::vector<std::string> files = list_dir(folder);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(manifest_entries(folder + "/" + files[1]), (std::vector<uint32_t>{syms.at("k_alu")}));
}

TEST(CodegenCompileOverlays, CompilerFailurePublishesNothing) {
  const auto syms = kernel_symbols();
  const std::string dir = fresh_dir("ccfail");
  std::ofstream(dir + "/captures.json") << capture_file({syms.at("k_alu")});
  Spawned r = compile_overlays(dir + "/captures.json", dir + "/cache", {"--gcc", "false"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(lines_with(r.output, "COMPILE ERROR").empty()) << r.output;
  EXPECT_EQ(lines_with(r.output, "SHARD FAIL [compile] ").size(), 1u) << r.output;
  EXPECT_EQ(lines_with(r.output, "PSX_SHARD_RESULT ").back(), "ok=0 failed=1 skipped=0");
  EXPECT_TRUE(list_dir(empty_config_tag_dir(dir + "/cache")).empty());
}

TEST(CodegenCompileOverlays, MalformedCaptureGivesOneErrorLine) {
  const auto syms = kernel_symbols();
  const std::string good = capture_file({syms.at("k_alu")});
  auto replace = [&](const std::string &from, const std::string &to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string cases[] = {
      "not json",
      "{}",
      replace("capture v3", "capture v2"),
      replace("\"bytes_b64\": \"", "\"bytes_b64\": \"!!"),
      replace("\"guard_bytes\": 0", "\"guard_bytes\": 3"),
      replace("\"load_addr\": \"0x80010000\"", "\"load_addr\": \"0x80010004\""),
      replace("\"seeds\": [", "\"seeds\": [12, "),
      replace("\"size\": ", "\"size\": 1"),
  };
  const std::string dir = fresh_dir("malformed");
  for (const std::string &text : cases) {
    std::ofstream(dir + "/captures.json") << text;
    Spawned r = compile_overlays(dir + "/captures.json", dir + "/cache");
    EXPECT_EQ(r.status, 2) << text.substr(0, 80);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(r.output.rfind("kelvantor-codegen: malformed capture file ", 0), 0u) << r.output;
    EXPECT_TRUE(list_dir(dir + "/cache").empty());
  }
}

// ---------------------------------------------------------------------------
// Staged toolchain folder.

TEST(CodegenToolchain, StagedFolderHasTheExpectedLayoutAndWorks) {
  const std::string dir = fresh_dir("toolchain");
  const std::string t = dir + "/overlay_toolchain";
  Spawned r =
      spawn_capture({"python3", source_dir() + "/tools/codegen/stage_toolchain.py", t, "--compiler", "/usr/bin/gcc"});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char *f :
       {"/python/bin/python3", "/compile_overlays.py", "/kelvantor-game", "/include/overlay_codegen_hash.h",
        "/include/modules/overlay_abi.h", "/include/core/cpu_state.h", "/compiler.txt"})
    EXPECT_TRUE(is_file(t + f)) << f;
  EXPECT_EQ(access((t + "/kelvantor-game").c_str(), X_OK), 0);
  EXPECT_EQ(read_file(t + "/compiler.txt"), "/usr/bin/gcc\n");
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"overlay_toolchain"}));

  // The hash check of the background compiler reads the number after the name.
  const std::string header = read_file(t + "/include/overlay_codegen_hash.h");
  const size_t at = header.find("PSX_OVERLAY_CODEGEN_HASH");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(std::strtoul(header.c_str() + at + 24, nullptr, 0), overlay_loader_codegen_hash());

  // The staged pieces compile a capture on their own.
  const auto syms = kernel_symbols();
  std::ofstream(dir + "/captures.json") << capture_file({syms.at("k_memory")});
  r = spawn_capture({t + "/python/bin/python3", t + "/compile_overlays.py", "--captures", dir + "/captures.json",
                     "--recompiler", t + "/kelvantor-game", "--runtime-include", t + "/include", "--project-root", t,
                     "--out-dir", dir + "/cache", "--compiler", "gcc", "--gcc", "gcc", "--game-id", "SLUS_000.01"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n");

  // Staging again replaces the folder whole.
  r = spawn_capture({"python3", source_dir() + "/tools/codegen/stage_toolchain.py", t});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(is_file(t + "/compiler.txt"));
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"cache", "captures.json", "overlay_toolchain"}));
}

}  // namespace
}  // namespace codegen_test
