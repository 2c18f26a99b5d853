// BIOS modules: identification, the cache path, loading with its checks,
// and acquisition through the builder (a double that records its argument
// vector and prints the builder's progress lines).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core_test_util.h"
#include "support/guest_runner.h"
#include "support/interp_backend.h"
#include "kelvantor_openbios.h"

namespace fs = std::filesystem;

namespace {

std::string standin(const char *variant) { return std::string(KV_BIOS_STANDIN_DIR) + "/bios_standin_" + variant + ".so"; }

void nop_dispatch(CPUState *, uint32_t) {}
uint32_t nop_call(CPUState *, uint32_t, uint32_t) { return 0; }
const BiosBackend kBundled = {&kBundledImage, nop_dispatch, nop_call, nullptr, 0, nullptr, 0, nullptr};

struct ProgressLine {
  float fraction;
  std::string text;
};

void record_progress(void *ctx, float fraction, const char *text) {
  static_cast<std::vector<ProgressLine> *>(ctx)->push_back({fraction, text});
}

class BiosModule : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_bios_registry_reset_for_tests();
    ASSERT_EQ(psx_bios_register(&kBundled), 1);
    root_ = fs::path(::testing::TempDir()) / ("bios_module_" + std::to_string(getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    psx_bios_module_set_progress(record_progress, &progress_);
    unsetenv("FAKE_BIOS_MODULE");
    unsetenv("FAKE_BIOS_EXIT");
  }
  void TearDown() override {
    psx_bios_module_set_progress(nullptr, nullptr);
    psx_bios_registry_reset_for_tests();
    unsetenv("FAKE_BIOS_MODULE");
    unsetenv("FAKE_BIOS_EXIT");
    fs::remove_all(root_);
  }
  // The toolchain folder beside an executable in root_: Python, the builder
  // (the double), the marker file.
  void install_toolchain(const char *builder = KV_BIOS_FAKE_BUILDER) {
    const fs::path tc = root_ / "overlay_toolchain";
    fs::create_directories(tc / "python" / "bin");
    fs::create_symlink("/usr/bin/python3", tc / "python" / "bin" / "python3");
    fs::copy_file(builder, tc / "bios_module_build.py");
    std::ofstream(tc / "kelvantor-bios") << "";
  }
  std::string exe_dir() const { return root_.string(); }
  std::string cache_path(const char *id, uint32_t crc) const {
    char buf[2048];
    EXPECT_EQ(psx_bios_module_cache_path(exe_dir().c_str(), id, crc, buf, sizeof buf), 1);
    return buf;
  }
  std::string openbios_cache() const { return cache_path(KV_OPENBIOS_IMAGE_ID, KV_OPENBIOS_CRC32); }
  const BiosBackend *acquire(const std::string &bios, int build_allowed) {
    message_[0] = '\0';
    return psx_bios_module_acquire(bios.c_str(), exe_dir().c_str(), build_allowed, message_, sizeof message_);
  }
  std::vector<std::string> builder_argv() const {
    std::ifstream f(fs::path(openbios_cache()).parent_path() / "builder_argv.json");
    return nlohmann::json::parse(f).get<std::vector<std::string>>();
  }

  fs::path root_;
  std::vector<ProgressLine> progress_;
  char message_[512] = "";
};

TEST_F(BiosModule, CachePathNamesAbiHashFlavorImageAndCrc) {
  char buf[256];
  ASSERT_EQ(psx_bios_module_cache_path("/opt/kv", "SCPH1001", 0x37157331u, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/opt/kv/cache/bios/linux-x64/bm2_976cef21_f0/SCPH1001_37157331.so");
  const size_t len = std::strlen(buf);
  EXPECT_EQ(psx_bios_module_cache_path("/opt/kv", "SCPH1001", 0x37157331u, buf, len + 1), 1);
  EXPECT_EQ(psx_bios_module_cache_path("/opt/kv", "SCPH1001", 0x37157331u, buf, len), 0);
  EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH1001", 1, buf, sizeof buf), 0);
  EXPECT_EQ(psx_bios_module_cache_path("/opt/kv", nullptr, 1, buf, sizeof buf), 0);
  EXPECT_EQ(psx_bios_module_cache_path("/opt/kv", "SCPH1001", 1, nullptr, 10), 0);
  EXPECT_EQ(psx_bios_module_cache_path("/opt/kv", "SCPH1001", 1, buf, 0), 0);
}

TEST_F(BiosModule, IdentityRowsAreTheRetailImagesAndTheOpenBios) {
  EXPECT_STREQ(psx_bios_module_identity(0x37157331u, 524288)->id, "SCPH1001");
  EXPECT_STREQ(psx_bios_module_identity(0xD786F0B9u, 524288)->id, "SCPH5552");
  EXPECT_STREQ(psx_bios_module_identity(KV_OPENBIOS_CRC32, 524288)->id, "openbios");
  EXPECT_EQ(psx_bios_module_identity(KV_OPENBIOS_CRC32, 524287), nullptr);
  EXPECT_EQ(psx_bios_module_identity(0x12345678u, 524288), nullptr);
}

TEST_F(BiosModule, LoadChecksEveryExportAndTheDescriptor) {
  struct Case {
    const char *variant;
    const char *message;
  } cases[] = {
      {"abi", "ABI tag 00000003 != host 00000002"},
      {"hash", "codegen hash 12345678 != host 976cef21"},
      // A module of an older builder (no stamp) is refused, so the cache
      // rebuilds it.
      {"stamp", "builder stamp 0 != host 2"},
      {"noexport", "not a BIOS module (exports missing)"},
      {"refuses", "module init refused the callback tables"},
      {"nocall", "module descriptor incomplete"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variant);
    char msg[256] = "";
    EXPECT_EQ(psx_bios_module_load(standin(c.variant).c_str(), msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, c.message);
    EXPECT_EQ(::dlopen(standin(c.variant).c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was closed";
  }
  char msg[256] = "";
  EXPECT_EQ(psx_bios_module_load((root_ / "none.so").c_str(), msg, sizeof msg), nullptr);
  EXPECT_STREQ(msg, "module file missing");
  std::ofstream(root_ / "junk.so") << "not a library";
  EXPECT_EQ(psx_bios_module_load((root_ / "junk.so").c_str(), msg, sizeof msg), nullptr);
  EXPECT_NE(std::string(msg).find("junk.so"), std::string::npos) << "the loader's own error: " << msg;
  EXPECT_EQ(psx_bios_registry_count, 1u) << "nothing refused was registered";
}

TEST_F(BiosModule, LoadedModuleGetsTheHostTableAndIsRegistered) {
  char msg[256] = "";
  testing::internal::CaptureStdout();
  const BiosBackend *b = psx_bios_module_load(standin("good").c_str(), msg, sizeof msg);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(b, nullptr) << msg;
  EXPECT_STREQ(b->image->image_id, "standin");
  EXPECT_EQ(psx_bios_find("standin"), b);
  EXPECT_EQ(psx_bios_has_selectable(), 1);
  const std::string expected = "loaded " + standin("good") + " (standin, CRC 00000000)";
  EXPECT_EQ(out, "psx_bios_module: " + expected + "\n");
  EXPECT_EQ(psx_bios_module_last_message(), expected);

  void *lib = ::dlopen(standin("good").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr) << "stays loaded";
  auto host = *static_cast<const BiosModuleHostTable *const *>(::dlsym(lib, "standin_host_table"));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->size, 192u);
  EXPECT_EQ(host->kernel_bless_dispatchable, reinterpret_cast<void *>(&psx_kernel_bless_dispatchable));
  EXPECT_NE(host->bios_hle_hook, nullptr);
  EXPECT_NE(host->mod_dispatch_guest_function, nullptr);
  ::dlclose(lib);
}

TEST_F(BiosModule, AcquireRefusals) {
  std::ofstream(root_ / "unknown.bin", std::ios::binary) << std::string(524288, '\x5A');
  std::ofstream(root_ / "short.bin", std::ios::binary) << std::string(1000, '\x5A');
  EXPECT_EQ(acquire((root_ / "unknown.bin").string(), 1), nullptr);
  EXPECT_STREQ(message_, "no shipped profile matches this image (size/CRC)");
  EXPECT_EQ(acquire((root_ / "short.bin").string(), 1), nullptr);
  EXPECT_STREQ(message_, "no shipped profile matches this image (size/CRC)");
  EXPECT_EQ(acquire((root_ / "missing.bin").string(), 1), nullptr);
  EXPECT_STREQ(message_, "cannot read the BIOS file");

  EXPECT_EQ(acquire(KV_OPENBIOS_IMAGE_PATH, 0), nullptr);
  EXPECT_STREQ(message_, "not built yet");
  EXPECT_EQ(acquire(KV_OPENBIOS_IMAGE_PATH, 1), nullptr);
  EXPECT_STREQ(message_, "no overlay toolchain beside the executable (or no compiler)");
  EXPECT_EQ(psx_bios_module_supported(exe_dir().c_str()), 0);
  char small[8];
  EXPECT_EQ(psx_bios_module_acquire(KV_OPENBIOS_IMAGE_PATH, exe_dir().c_str(), 0, small, sizeof small), nullptr);
  EXPECT_STREQ(small, "not bui") << "truncated to the buffer";

  psx_bios_registry_reset_for_tests();
  EXPECT_EQ(acquire(KV_OPENBIOS_IMAGE_PATH, 1), nullptr);
  EXPECT_STREQ(message_, "no bundled backend (setup host)");
  EXPECT_TRUE(progress_.empty());
}

TEST_F(BiosModule, BuildReportsProgressThenCachedLoadsNeedNoToolchain) {
  install_toolchain();
  EXPECT_EQ(psx_bios_module_supported(exe_dir().c_str()), 1);
  EXPECT_EQ(psx_bios_module_is_cached(KV_OPENBIOS_IMAGE_PATH, exe_dir().c_str()), 0);
  setenv("FAKE_BIOS_MODULE", standin("openbios").c_str(), 1);
  testing::internal::CaptureStdout();
  const BiosBackend *b = acquire(KV_OPENBIOS_IMAGE_PATH, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(b, nullptr) << message_ << "\n" << out;
  EXPECT_EQ(b->image->crc32, KV_OPENBIOS_CRC32);
  EXPECT_NE(out.find("psx_bios_module: building openbios backend from " KV_OPENBIOS_IMAGE_PATH
                     " with gcc (one-time; this can take a while)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("self-check: exports\n"), std::string::npos) << "builder lines are echoed";

  const std::vector<std::pair<float, std::string>> expected = {
      {0.02f, "Starting the BIOS build\u2026"},
      {0.05f, "dump: read " KV_OPENBIOS_IMAGE_PATH},
      {0.15f, "Recompiling your BIOS image\u2026"},
      {0.30f, "Compiling the BIOS backend (this is the long step)\u2026"},
      {-1.0f, "a plain note"},
      {0.90f, "Checking the built backend\u2026"},
      {1.0f, "BIOS backend ready."},
  };
  ASSERT_EQ(progress_.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(progress_[i].fraction, expected[i].first) << i;
    EXPECT_EQ(progress_[i].text, expected[i].second) << i;
  }
  const std::vector<std::string> argv = builder_argv();
  const std::vector<std::string> want = {"--dump",     KV_OPENBIOS_IMAGE_PATH, "--toolchain",
                                         exe_dir() + "/overlay_toolchain", "--stem", "openbios",
                                         "--out",      openbios_cache(), "--flavor", "0", "--arch-abi", "linux-x64",
                                         "--compiler", "gcc"};
  EXPECT_EQ(argv, want);

  // Once built, later runs load the cache without the toolchain.
  EXPECT_EQ(psx_bios_module_is_cached(KV_OPENBIOS_IMAGE_PATH, exe_dir().c_str()), 1);
  psx_bios_registry_reset_for_tests();
  ASSERT_EQ(psx_bios_register(&kBundled), 1);
  fs::remove_all(root_ / "overlay_toolchain");
  progress_.clear();
  EXPECT_EQ(acquire(KV_OPENBIOS_IMAGE_PATH, 0), b) << message_;
  EXPECT_TRUE(progress_.empty());
  // A registered backend for the image is answered at once.
  fs::remove(openbios_cache());
  EXPECT_EQ(acquire(KV_OPENBIOS_IMAGE_PATH, 0), b);
}

TEST_F(BiosModule, CachedModuleOfAnotherGeneratorIsRemovedAndRebuilt) {
  install_toolchain();
  fs::create_directories(fs::path(openbios_cache()).parent_path());
  fs::copy_file(standin("hash"), openbios_cache());
  setenv("FAKE_BIOS_MODULE", standin("openbios").c_str(), 1);
  testing::internal::CaptureStdout();
  const BiosBackend *b = acquire(KV_OPENBIOS_IMAGE_PATH, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(b, nullptr) << message_;
  EXPECT_NE(out.find("psx_bios_module: cached module " + openbios_cache() +
                     " rejected: codegen hash 12345678 != host 976cef21 (rebuilding)\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(progress_.empty()) << "it was built again";
  EXPECT_EQ(b->image->crc32, KV_OPENBIOS_CRC32);
}

TEST_F(BiosModule, BuilderFailuresAreReported) {
  install_toolchain();
  struct Case {
    const char *module;  // null: nothing written
    const char *exit_code;
    std::string message;
  } cases[] = {
      {nullptr, "0", "builder reported success but wrote no module"},
      {nullptr, "3", "bios_module_build.py exited 3 (see log above)"},
      {"abi", "0", "freshly built module rejected: ABI tag 00000003 != host 00000002"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    if (c.module)
      setenv("FAKE_BIOS_MODULE", standin(c.module).c_str(), 1);
    else
      unsetenv("FAKE_BIOS_MODULE");
    setenv("FAKE_BIOS_EXIT", c.exit_code, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(acquire(KV_OPENBIOS_IMAGE_PATH, 1), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(message_, c.message);
    fs::remove(openbios_cache());
  }
}

TEST_F(BiosModule, BiosPathReachesTheBuilderAsOneArgument) {
  install_toolchain();
  // Quotes, command substitution and backticks are plain characters of a
  // file name: the builder gets the name unchanged and nothing runs.
  const fs::path odd = root_ / "my \"bios\" $(touch pwned) `touch pwned2`; rm -rf x '.bin";
  fs::copy_file(KV_OPENBIOS_IMAGE_PATH, odd);
  setenv("FAKE_BIOS_MODULE", standin("openbios").c_str(), 1);
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  testing::internal::CaptureStdout();
  const BiosBackend *b = acquire(odd.string(), 1);
  testing::internal::GetCapturedStdout();
  fs::current_path(cwd);
  ASSERT_NE(b, nullptr) << message_;
  const std::vector<std::string> argv = builder_argv();
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[1], odd.string());
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_FALSE(fs::exists(root_ / "pwned2"));
}

TEST_F(BiosModule, CompilerNamedInTheToolchainIsPassedOn) {
  install_toolchain();
  std::ofstream(root_ / "overlay_toolchain" / "compiler.txt") << "/usr/bin/gcc \r\n";
  BiosToolchainProbe probe;
  ASSERT_EQ(psx_bios_module_probe_toolchain(exe_dir().c_str(), &probe), 1);
  EXPECT_STREQ(probe.compiler, "/usr/bin/gcc");
  EXPECT_EQ(probe.use_gcc, 1);
  EXPECT_EQ(probe.has_tcc, 0);
  setenv("FAKE_BIOS_MODULE", standin("openbios").c_str(), 1);
  testing::internal::CaptureStdout();
  ASSERT_NE(acquire(KV_OPENBIOS_IMAGE_PATH, 1), nullptr) << message_;
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> argv = builder_argv();
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()), (std::vector<std::string>{"--gcc", "/usr/bin/gcc"}));

  // A named compiler that does not exist is ignored; without the marker
  // file there is no toolchain.
  std::ofstream(root_ / "overlay_toolchain" / "compiler.txt") << "/no/such/cc\n";
  ASSERT_EQ(psx_bios_module_probe_toolchain(exe_dir().c_str(), &probe), 1);
  EXPECT_STREQ(probe.compiler, "");
  fs::remove(root_ / "overlay_toolchain" / "kelvantor-bios");
  EXPECT_EQ(psx_bios_module_probe_toolchain(exe_dir().c_str(), &probe), 0);
}

// The builder itself: the module it builds for the open BIOS describes the
// image and its profile, and its dispatch answers kernel calls through the
// runtime's hook.
TEST_F(BiosModule, BuilderPublishesAModuleOfTheImageAndItsProfile) {
  install_toolchain(KELVANTOR_SOURCE_DIR "/tools/codegen/bios_module_build.py");
  const fs::path profiles = root_ / "overlay_toolchain" / "bios_profiles";
  fs::create_directories(profiles);
  const uint32_t lo = KV_OPENBIOS_KBLESS_RAM_LO, hi = KV_OPENBIOS_KBLESS_RAM_HI;
  nlohmann::json profile = {{"kbless_ram_lo", lo},
                            {"kbless_ram_hi", hi},
                            {"kbless_rom_off", KV_OPENBIOS_KBLESS_ROM_OFF},
                            {"deliver_event_ret", KV_OPENBIOS_DELIVER_EVENT_RET},
                            {"kernel_bodies", {{lo + 0x10, lo + 0x10, lo + 0x20}, {lo, lo, lo + 0x10}}},
                            {"patch_ranges", {{lo + 0x18, lo + 0x1C}}}};
  std::ofstream(profiles / "openbios.json") << profile.dump();

  testing::internal::CaptureStdout();
  const BiosBackend *b = acquire(KV_OPENBIOS_IMAGE_PATH, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(b, nullptr) << message_ << "\n" << out;
  ASSERT_EQ(progress_.size(), 6u) << out;
  EXPECT_EQ(progress_[1].text.rfind("dump: openbios ", 0), 0u);
  EXPECT_EQ(progress_.back().text, "BIOS backend ready.");
  EXPECT_FALSE(fs::exists(openbios_cache() + ".build.so")) << "no temporary file left";

  const BiosImageInfo &img = *b->image;
  EXPECT_STREQ(img.image_id, "openbios");
  EXPECT_EQ(img.size, 524288u);
  EXPECT_EQ(img.crc32, KV_OPENBIOS_CRC32);
  EXPECT_EQ(img.image_wordsum, KV_OPENBIOS_WORDSUM);
  EXPECT_STREQ(img.sha256, KV_OPENBIOS_SHA256);
  EXPECT_EQ(img.kbless_ram_lo, lo);
  EXPECT_EQ(img.kbless_ram_hi, hi);
  EXPECT_EQ(img.kbless_rom_off, KV_OPENBIOS_KBLESS_ROM_OFF);
  EXPECT_EQ(img.deliver_event_ret, KV_OPENBIOS_DELIVER_EVENT_RET);
  EXPECT_EQ(img.shell_entry_phys, 0u);
  EXPECT_EQ(img.builtin, 0u);
  ASSERT_EQ(b->kernel_body_count, 2u);
  const auto *bodies = static_cast<const uint32_t(*)[3]>(b->kernel_bodies);
  EXPECT_EQ(bodies[0][0], lo) << "sorted by entry";
  EXPECT_EQ(bodies[1][2], lo + 0x20);
  ASSERT_EQ(b->kernel_patch_range_count, 1u);

  // A B0 call entered through the module's dispatch is answered by the
  // kernel-call hook: test event on a fired block.
  kelvantor::test::boot_machine_with_bios(KV_OPENBIOS_IMAGE_PATH);
  CPUState cpu{};
  kelvantor::test::prepare_guest_cpu(cpu);
  psx_host_write_word(0x80000120u, 0x80010000u);
  psx_host_write_word(0x80000124u, 28u * 4u);
  psx_host_write_word(0x80010004u, 0x4000u);
  ASSERT_EQ(psx_bios_activate(b), 1);
  psx_bios_hle_configure(1, 0);
  cpu.gpr[9] = 11;
  cpu.gpr[4] = 0xF1000000u;
  cpu.gpr[31] = 0x80030000u;
  cpu.pc = 0xDEADu;
  psx_dispatch(&cpu, 0xB0);
  EXPECT_EQ(cpu.pc, 0u) << "returned to the caller";
  EXPECT_EQ(cpu.gpr[2], 1u);
  EXPECT_EQ(psx_read_word(0x80010004u), 0x2000u);
  psx_bios_hle_reset_for_tests();
  memory_set_sr_ptr(nullptr);
}

TEST_F(BiosModule, BuilderRefusesAMalformedProfile) {
  install_toolchain(KELVANTOR_SOURCE_DIR "/tools/codegen/bios_module_build.py");
  const fs::path profiles = root_ / "overlay_toolchain" / "bios_profiles";
  fs::create_directories(profiles);
  for (const char *text : {R"({"kernel_bodies": [[1, 2]]})", "{not json", R"({"vector_stubs": [[144, 8192]]})",
                           R"({"vector_stubs": [[160]]})", R"({"rom_functions": 5})", R"({"tty_function": "x"})",
                           R"({"rom_functions": [[1]]})"}) {
    SCOPED_TRACE(text);
    std::ofstream(profiles / "openbios.json") << text;
    testing::internal::CaptureStdout();
    EXPECT_EQ(acquire(KV_OPENBIOS_IMAGE_PATH, 1), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(message_, "bios_module_build.py exited 1 (see log above)");
    EXPECT_NE(out.find("error: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(openbios_cache()));
  }
}

}  // namespace
