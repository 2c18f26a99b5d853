// Module discovery and loading: the cache scan, the ABI sweep, the export
// checks of each module, pairs, world-writable folders, publication and the
// tier holds of replays and netplay.
#include <dlfcn.h>

#include <cstring>

#include "modules/overlay_abi.h"
#include "modules/overlay_loader_internal.h"
#include "module_fixture.h"

using namespace modtest;

namespace {

// Reads a variable of a loaded stand-in module (the library is already open,
// so this only adds a reference).
template <class T>
T fixture_var(const std::string &path, const char *name) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h) return T{};
  T v = *static_cast<T *>(dlsym(h, name));
  dlclose(h);
  return v;
}

TEST_F(ModuleTest, CacheScanIndexesManifestsWithoutLoading) {
  const std::string path = place("good", good_manifest());
  init_loader();
  EXPECT_EQ(overlay_loader_active(), 1);
  EXPECT_EQ(overlay_loader_cache_entry_count(), 1);
  EXPECT_EQ(overlay_loader_module_count(), 0) << "modules load on demand";
  EXPECT_EQ(overlay_loader_is_candidate(kF1), 1);
  EXPECT_EQ(overlay_loader_is_candidate(kF2), 1);
  EXPECT_EQ(overlay_loader_is_candidate(kF1 + 4), 0);
  EXPECT_TRUE(fs::exists(tag_dir() + "/.abi_00000025.ok")) << "a clean sweep leaves its marker";
  EXPECT_EQ(overlay_loader_load_module(path.c_str(), nullptr), 2);
  EXPECT_STREQ(overlay_loader_last_msg(), ("loaded " + path + " -> 2 manifest candidates").c_str());
  EXPECT_EQ(overlay_loader_registered_count(), 2);
  EXPECT_EQ(fixture_var<int>(path, "fixture_init_calls"), 1);
  EXPECT_EQ(fixture_var<const PSXOverlayCallbacks *>(path, "fixture_table"), overlay_loader_callbacks());
}

TEST_F(ModuleTest, CallbackTableIsOneTableWithSlot7Null) {
  const PSXOverlayCallbacks *t = overlay_loader_callbacks();
  ASSERT_EQ(t, overlay_loader_callbacks());
  void *const *slots = reinterpret_cast<void *const *>(t);
  EXPECT_EQ(slots[7], nullptr);
  EXPECT_EQ(slots[0], reinterpret_cast<void *>(&overlay_dispatch_call_probed));
  EXPECT_EQ(slots[3], reinterpret_cast<void *>(&overlay_cpu_charge));
  EXPECT_EQ(slots[16], reinterpret_cast<void *>(&psx_native_bad_entry));
  EXPECT_NE(slots[43], nullptr) << "the precision hooks table is always there";
  EXPECT_EQ(overlay_loader_abi_tag(), 37u);
  EXPECT_EQ(overlay_loader_codegen_ver(), 19u);
  EXPECT_EQ(overlay_loader_codegen_hash(), 0x976CEF21u);
  // Two modules receive the same table.
  const std::string a = place("good", good_manifest());
  const std::string b = place("pair", "P 1122334455667788\n" + good_manifest(), tag_dir("tcc"));
  init_loader();
  ASSERT_EQ(overlay_loader_load_module(a.c_str(), nullptr), 2);
  ASSERT_EQ(overlay_loader_load_module(b.c_str(), nullptr), 2);
  EXPECT_EQ(fixture_var<const PSXOverlayCallbacks *>(a, "fixture_table"), t);
  EXPECT_EQ(fixture_var<const PSXOverlayCallbacks *>(b, "fixture_table"), t);
}

struct Refusal {
  const char *what;
  const char *variant;
  std::string manifest;  // empty: the good manifest
  std::string message;   // expected start of the last message (%s = path)
  bool sweep_marker;     // pre-write the sweep marker so the module stays indexed
};

class RefusalTable : public ModuleTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTable, RefusedWithMessageInterpretedAndFilesUntouched) {
  const Refusal &r = GetParam();
  const std::string manifest = r.manifest.empty() ? good_manifest() : r.manifest;
  const std::string path = place(r.variant, manifest);
  if (r.sweep_marker) write_file(tag_dir() + "/.abi_00000025.ok", "");
  init_loader();
  const auto before = tree(root);
  std::string expect = r.message;
  const size_t at = expect.find("%s");
  if (at != std::string::npos) expect.replace(at, 2, path);
  const int got = overlay_loader_load_module(path.c_str(), nullptr);
  EXPECT_EQ(got, 0) << r.what;
  EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind(expect, 0), 0u)
      << r.what << "\n  got: " << overlay_loader_last_msg() << "\n want: " << expect;
  EXPECT_EQ(overlay_loader_candidate_count(), 0);
  EXPECT_EQ(overlay_loader_module_count(), 0);
  cpu.gpr[4] = 1;
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0) << "the code stays with the interpreter";
  EXPECT_EQ(overlay_loader_native_dispatches(), 0u);
  EXPECT_EQ(tree(root), before) << "the loader never changes the cache";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusalTable,
    ::testing::Values(
        Refusal{"wrong ABI", "wrong_abi", "", "ABI/flavor mismatch: dll=0x24 runtime=0x25", true},
        Refusal{"no overlay_abi", "no_abi", "", "ABI/flavor mismatch: dll=0x0 runtime=0x25", true},
        Refusal{"no overlay_init", "no_init", "", "no overlay_init in %s", false},
        Refusal{"no overlay_flush_cycles", "no_flush", "", "no ABI-v11 cycle flush export in %s", false},
        Refusal{"a func_ missing", "no_second", "",
                "manifest/export mismatch in %s: missing func_800A0100 -- rejecting whole DLL", false},
        Refusal{"pair id without a P record", "pair", "", "DLL/manifest pair mismatch in %s", false},
        Refusal{"P record without a pair id", "good", "P 1122334455667788\nF 800A0000 0\nR 800A0000 C\n",
                "DLL/manifest pair mismatch in %s", false},
        Refusal{"P record of another id", "pair", "P 1122334455667789\nF 800A0000 0\nR 800A0000 C\n",
                "DLL/manifest pair mismatch in %s", false},
        Refusal{"manifest grammar error", "good", "F 800A0000 1 2\nR 800A0000 C\n", "no/empty manifest ", false},
        Refusal{"manifest S after F", "good", "F 800A0000 1\nR 800A0000 C\nS 80000000\n", "no/empty manifest ",
                false},
        Refusal{"segment mismatch", "good", "S A0000000\nF A00A0000 1\nR 800A0000 C\n",
                "manifest ", false}));

TEST_F(ModuleTest, SegmentMismatchNamesBothSegments) {
  const std::string path = place("good", "S A0000000\nF A00A0000 1\nR 800A0000 C\n");
  init_loader();
  EXPECT_EQ(overlay_loader_load_module(path.c_str(), nullptr), 0);
  EXPECT_NE(std::string(overlay_loader_last_msg()).find("names segment 0xA0000000, not its directory's 0x80000000"),
            std::string::npos)
      << overlay_loader_last_msg();
}

TEST_F(ModuleTest, AbiSweepDropsStaleModulesFromTheIndexOnly) {
  const std::string stale = place("wrong_abi", good_manifest());
  const std::string good = place("good", good_manifest(), tag_dir(), "000A0000_00000000.so");
  const auto before = tree(root);
  init_loader();
  EXPECT_EQ(overlay_loader_cache_entry_count(), 1);
  EXPECT_EQ(overlay_loader_abi_rejected(), 1u);
  EXPECT_NE(std::string(overlay_loader_stale_cache_msg()).find("ABI/flavor mismatch: runtime=0x25 dll=0x24"),
            std::string::npos);
  EXPECT_STREQ(overlay_loader_last_msg(), ("abi preflight: rejected 1 stale DLL(s), kept 1 in " + tag_dir()).c_str());
  EXPECT_EQ(tree(root), before) << "no marker after a rejection, no file deleted";
  EXPECT_TRUE(fs::exists(stale));
}

TEST_F(ModuleTest, SweepMarkerSkipsTheSweepAndLoadRefusesInstead) {
  place("wrong_abi", good_manifest());
  write_file(tag_dir() + "/.abi_00000025.ok", "");
  init_loader();
  EXPECT_EQ(overlay_loader_cache_entry_count(), 1);
  EXPECT_EQ(overlay_loader_abi_rejected(), 0u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(overlay_loader_abi_rejected(), 1u) << "refused when the lazy load tried it";
}

TEST_F(ModuleTest, WorldWritableFolderIsRefused) {
  const std::string path = place("good", good_manifest());
  write_file(tag_dir() + "/.abi_00000025.ok", "");
  ::chmod(tag_dir().c_str(), 0777);
  const auto before = tree(root);
  init_loader();
  EXPECT_EQ(overlay_loader_load_module(path.c_str(), nullptr), 0);
  EXPECT_NE(std::string(overlay_loader_last_msg()).find("is writable by other users"), std::string::npos)
      << overlay_loader_last_msg();
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(overlay_loader_native_dispatches(), 0u);
  EXPECT_EQ(tree(root), before);
  ::chmod(tag_dir().c_str(), 0755);
  // So is a module below a world-writable cache root.
  ::chmod(root.c_str(), 0777);
  EXPECT_EQ(overlay_loader_load_module(path.c_str(), nullptr), 0);
  EXPECT_NE(std::string(overlay_loader_last_msg()).find("is writable by other users"), std::string::npos);
  ::chmod(root.c_str(), 0755);
  // A world-writable library file is refused the same way.
  ::chmod(path.c_str(), 0666);
  char err[256] = {};
  EXPECT_EQ(psx_overlay_posix_library_open(path.c_str(), err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("writable by other users"), std::string::npos);
}

TEST_F(ModuleTest, CacheTagMismatchIsReported) {
  place("good", good_manifest(), tag_dir("gcc", 0x1234));
  init_loader(0);
  EXPECT_EQ(overlay_loader_cache_entry_count(), 0);
  const std::string want = "*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg19_976cef21_gc00000000_f0 but "
                           "shards exist under gcc/cg19_976cef21_gc00001234_f0.";
  EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind(want, 0), 0u) << overlay_loader_last_msg();
  EXPECT_EQ(std::string(overlay_loader_stale_cache_msg()).rfind(want, 0), 0u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
}

TEST_F(ModuleTest, DuplicatePairIsAliasedAndNeverLoadedAgain) {
  const std::string m = "P 1122334455667788\n" + good_manifest();
  const std::string a = place("pair", m);
  const std::string b = place("pair", m, tag_dir(), "00098000_00000001.so");
  init_loader();
  ASSERT_EQ(overlay_loader_load_module(a.c_str(), nullptr), 2);
  EXPECT_EQ(overlay_loader_load_module(b.c_str(), nullptr), -1);
  EXPECT_STREQ(overlay_loader_last_msg(),
               ("validated duplicate overlay pair in " + b + " -- reusing canonical candidate bundle").c_str());
  EXPECT_EQ(overlay_loader_candidate_count(), 2);
  EXPECT_EQ(overlay_loader_module_count(), 1);
  // An orphan provenance under the same id is another pair: it loads.
  const std::string c = place("pair", "P 1122334455667788\n# kelvantor overlay provenance orphan-v1\nF " + hex8(kF1) +
                                          " " + hex8(ram_crc(kF1, 12)) + "\nR " + hex8(kF1) + " C\n",
                              tag_dir(), "00098000_00000002.so");
  EXPECT_EQ(overlay_loader_load_module(c.c_str(), nullptr), 1);
}

TEST_F(ModuleTest, TierHoldRefusesLoadsAndNativeRunsUntilRelease) {
  const std::string path = place("good", good_manifest());
  init_loader();
  EXPECT_EQ(overlay_loader_tier_hold(2), 0) << "only replay and netplay hold";
  ASSERT_EQ(overlay_loader_tier_hold(0), 1);
  ASSERT_EQ(overlay_loader_tier_hold(1), 1);
  EXPECT_EQ(overlay_loader_get_native_exec(), 0);
  EXPECT_EQ(overlay_loads_allowed(), 0);
  EXPECT_EQ(overlay_loader_load_frozen(), 1);
  EXPECT_EQ(overlay_loader_load_module(path.c_str(), nullptr), 0);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(misses(5), 1u);
  EXPECT_EQ(overlay_loader_set_native_exec(1), 0) << "turning native on during a hold is refused";
  OverlayTierWitness w{};
  overlay_loader_tier_witness(&w);
  EXPECT_EQ(w.holders[0], 1u);
  EXPECT_EQ(w.holders[1], 1u);
  EXPECT_EQ(w.candidates, 0u);
  EXPECT_EQ(w.violations, 0u) << "nothing loaded, nothing ran natively";
  EXPECT_EQ(w.blocked_flag_changes, 1u);
  EXPECT_GE(w.blocked_admissions, 1u);
  EXPECT_EQ(w.blocked_dispatches, 1u);
  EXPECT_EQ(w.intervals, 1u);
  overlay_loader_tier_release(0);
  EXPECT_EQ(overlay_loader_get_native_exec(), 0) << "netplay still holds";
  overlay_loader_tier_release(1);
  overlay_loader_tier_release(1);  // no hold left: nothing happens
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
  EXPECT_EQ(overlay_loads_allowed(), 1);
  cpu.gpr[4] = 5;
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 1) << "released: loads and runs natively";
  EXPECT_EQ(cpu.gpr[2], 5u + 0x1234u);
}

TEST_F(ModuleTest, TierReleaseRestoresNativeOffWhenItWasOff) {
  init_loader();
  overlay_loader_set_native_exec(0);
  ASSERT_EQ(overlay_loader_tier_hold(0), 1);
  overlay_loader_tier_release(0);
  EXPECT_EQ(overlay_loader_get_native_exec(), 0);
  EXPECT_EQ(overlay_loader_set_native_exec(1), 1);
}

TEST_F(ModuleTest, TierWitnessJson) {
  init_loader();
  setenv("PSX_TIER_WITNESS_ID", "run-1.a:b_c", 1);
  overlay_loader_tier_hold(1);
  char buf[2048];
  const int n = overlay_loader_tier_witness_json(buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(int(std::strlen(buf)), n);
  const std::string j = buf;
  EXPECT_EQ(j.rfind("{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"\",\"tree\":\"\",\"measurement\":\"run-1.a:b_c\","
                    "\"holders\":{\"replay\":0,\"netplay\":1},\"native_exec\":0,\"load_frozen\":1,",
                    0),
            0u)
      << j;
  EXPECT_NE(j.find("\"violations\":0,\"first_violation\":{\"frame\":0,\"cycle\":0,\"pc\":0},\"overflow\":0}"),
            std::string::npos)
      << j;
  setenv("PSX_TIER_WITNESS_ID", "bad id!", 1);
  overlay_loader_tier_witness_json(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"measurement\":\"\""), std::string::npos);
  unsetenv("PSX_TIER_WITNESS_ID");
  EXPECT_EQ(overlay_loader_tier_witness_json(buf, 40), 0) << "does not fit";
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(overlay_loader_tier_witness_json(nullptr, 100), 0);
  overlay_loader_tier_release(1);
}

TEST_F(ModuleTest, PublicationOnlyAcceptsModulesUnderTheCacheRoot) {
  const std::string inside = place("good", good_manifest());
  init_loader();
  const std::string outside_dir = root + "_outside";
  fs::create_directories(outside_dir);
  ::chmod(outside_dir.c_str(), 0755);
  const std::string outside = outside_dir + "/" + kName;
  fs::copy_file(fixture_path("good"), outside, fs::copy_options::overwrite_existing);
  EXPECT_EQ(overlay_loader_prepare_published(outside.c_str()), nullptr);
  EXPECT_EQ(overlay_loader_prepare_published((root + "/../" + fs::path(root).filename().string() + "_outside/" + kName).c_str()),
            nullptr);
  EXPECT_EQ(overlay_loader_prepare_published((tag_dir() + "/notamodule.so").c_str()), nullptr);
  OverlayPublished *p = overlay_loader_prepare_published(inside.c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(overlay_loader_commit_published(p), 2);
  OverlayPublished *again = overlay_loader_prepare_published(inside.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(overlay_loader_commit_published(again), 0) << "never loaded twice";
  EXPECT_EQ(overlay_loader_module_count(), 1);
  fs::remove_all(outside_dir);
}

TEST_F(ModuleTest, StartUpSwitches) {
  setenv("PSX_NATIVE_BLOCK", "0x800A0000, 0xA00A0000 0x80010000", 1);
  setenv("PSX_OVERLAY_IRQ_RATELIMIT", "0", 1);
  init_loader();
  uint32_t list[8] = {};
  EXPECT_EQ(overlay_loader_native_block_list(list, 8), 2) << "a repeated address is seeded once";
  EXPECT_EQ(list[0], 0x000A0000u);
  EXPECT_EQ(list[1], 0x00010000u);
  int on = 0;
  uint32_t rate = 0;
  overlay_loader_get_irq_suppress(&on, &rate, nullptr);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(rate, 1u) << "a rate limit of 0 means every call";
  EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)");
  unsetenv("PSX_NATIVE_BLOCK");
  unsetenv("PSX_OVERLAY_IRQ_RATELIMIT");
  overlay_loader_reset_for_tests();
  setenv("PSX_NATIVE_BLOCK", "0x80010000", 1);
  init_loader();
  EXPECT_STREQ(overlay_loader_last_msg(), "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80010000'");
  unsetenv("PSX_NATIVE_BLOCK");
}

}  // namespace

namespace {

// Fills the candidate table with plain registrations up to `count`.
void fill_candidates(int count) {
  for (int i = overlay_loader_candidate_count(); i < count; ++i) {
    OverlayManifestEntry e{};
    e.entry = 0x80200000u + 8u * uint32_t(i);
    e.present = 1;
    e.range_count = 1;
    e.range_start[0] = e.entry;
    e.range_len[0] = 4;
    ASSERT_TRUE(ovl::register_candidate(e, nullptr, 0, 1));
  }
}

TEST_F(ModuleTest, CandidateShortfallSuppressesTheWholeModule) {
  const std::string path = place("good", good_manifest());
  init_loader();
  fill_candidates(32767);
  EXPECT_EQ(overlay_loader_load_module(path.c_str(), nullptr), 0);
  const std::string want = "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + path +
                           " (2 manifest candidates, 1 slots remain)";
  EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind(want, 0), 0u) << overlay_loader_last_msg();
  EXPECT_EQ(overlay_loader_candidate_count(), 32767) << "refused whole, not in part";
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(overlay_loader_module_count(), 0) << "a suppressed entry stays refused";
}

TEST_F(ModuleTest, ModuleThatFitsTheLastSlotsLoads) {
  const std::string path = place("good", good_manifest());
  init_loader();
  fill_candidates(32766);
  EXPECT_EQ(overlay_loader_load_module(path.c_str(), nullptr), 2);
  EXPECT_EQ(overlay_loader_candidate_count(), 32768);
}

TEST_F(ModuleTest, FullTableSuppressesByTheIndexedCount) {
  const std::string path = place("good", good_manifest());
  init_loader();
  fill_candidates(32768);
  EXPECT_EQ(overlay_loader_load_module(path.c_str(), nullptr), 0);
  EXPECT_NE(std::string(overlay_loader_last_msg()).find("(2 manifest candidates, 0 slots remain)"), std::string::npos)
      << overlay_loader_last_msg();
}

TEST_F(ModuleTest, SweepRefusesModulesInAWorldWritableFolder) {
  const std::string path = place("good", good_manifest());
  ::chmod(tag_dir().c_str(), 0777);
  init_loader();
  EXPECT_EQ(overlay_loader_cache_entry_count(), 0);
  EXPECT_FALSE(fs::exists(tag_dir() + "/.abi_00000025.ok"));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(overlay_loader_native_dispatches(), 0u);
  ::chmod(tag_dir().c_str(), 0755);
}

}  // namespace

namespace {

TEST_F(ModuleTest, SegmentDirectoryModuleServesOnlyItsSegment) {
  const std::string m = "S A0000000\nF A00A0000 " + hex8(ram_crc(kF1, 12)) + "\nR 800A0000 C\n";
  place("kseg1", m, tag_dir() + "/seg-kseg1");
  init_loader();
  EXPECT_EQ(overlay_loader_cache_entry_count(), 1);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0) << "KSEG0 is another segment";
  cpu.gpr[4] = 3;
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xA00A0000u), 1);
  EXPECT_EQ(cpu.gpr[2], 3u + 0x1234u);
}

TEST_F(ModuleTest, CacheInventoryListsIndexedModules) {
  const std::string path = place("good", good_manifest());
  write_file(path.substr(0, path.size() - 3) + ".resident", "kelvantor bios resident shard v1");
  setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
  ::testing::internal::CaptureStderr();
  init_loader();
  const std::string out = ::testing::internal::GetCapturedStderr();
  unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
  EXPECT_NE(out.find("overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("  [0] 00098000_00000000.so (region=0x00098000, functions=2, BIOS-resident)\n"),
            std::string::npos)
      << out;
}

}  // namespace
