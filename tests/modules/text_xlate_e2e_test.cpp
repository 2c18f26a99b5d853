// Text translation end to end on compiled game code: the text routine
// program is translated by the code generator stand-in, so xl_main's calls
// to xl_print are guest function dispatches. Each dispatch goes through the
// function-entry trace, as the compiled BIOS's run loop sends it, and the
// trace calls the translation hook; xl_print's GP0 uploads reach the GPU,
// which calls the VRAM hook.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codegen_harness.h"
#include "debug/fntrace.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "ui_ingame/text_xlate.h"

namespace codegen_test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kOut = 0x80180000u;
const std::vector<uint8_t> kFirst = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47};
const std::vector<uint8_t> kSecond = {0x83, 0x4A, 0x83, 0x4C, 0x83, 0x4E, 0x83, 0x50};

std::string program() { return binary_dir() + "/guest/xlate_print"; }

// A guest call made by compiled code: through the function-entry trace,
// then run to its return address.
void traced_dispatch_call(CPUState *cpu, uint32_t target, uint32_t return_address) {
  fntrace_record(cpu, target);
  harness_dispatch_call(cpu, target, return_address);
}

std::string hex(const std::vector<uint8_t> &b) {
  std::string s;
  char d[3];
  for (uint8_t v : b) std::snprintf(d, sizeof d, "%02x", v), s += d;
  return s;
}

std::string pixels_hex(uint16_t (*px)(int)) {
  std::vector<uint8_t> b;
  for (int p = 0; p < 64; ++p) b.push_back(uint8_t(px(p))), b.push_back(uint8_t(px(p) >> 8));
  return hex(b);
}
uint16_t uploaded(int p) { return uint16_t(0x400 + p); }
uint16_t replacement(int p) { return uint16_t(0x7C00 | p); }

class XlateEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache() = fresh_dir("xlate_e2e");
    module_path() = build_kernels(cache(), {}, &log(), "xlate_print");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(cache(), ec);
  }
  static std::string &cache() {
    static std::string s;
    return s;
  }
  static std::string &module_path() {
    static std::string s;
    return s;
  }
  static std::string &log() {
    static std::string s;
    return s;
  }

  void SetUp() override {
    ASSERT_FALSE(module_path().empty()) << log();
    title_ = fs::path(cache()) / "title";
    fs::create_directories(title_ / "translations");
    std::ofstream(title_ / "translations" / "test.toml")
        << "[[entry]]\nsrc_hex = \"" << hex(kFirst) << "\"\nen = \"Hello\"\n"
        << "[[vram_patch]]\nx = 16\ny = 16\nw = 8\nh = 8\nsrc_hex = \"" << pixels_hex(uploaded)
        << "\"\nen_hex = \"" << pixels_hex(replacement) << "\"\n";
    std::string why;
    ASSERT_TRUE(machine_.boot(&why, program() + ".exe")) << why;
    ASSERT_TRUE(open_module(module_path(), module_, &why)) << why;
    // The module's guest calls go through the trace.
    static PSXOverlayCallbacks table;
    table = *harness_callbacks();
    table.dispatch_call = traced_dispatch_call;
    auto init = reinterpret_cast<void (*)(const PSXOverlayCallbacks *)>(dlsym(module_.handle, "overlay_init"));
    ASSERT_NE(init, nullptr);
    init(&table);
    current_module() = &module_;
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    gpu_init();
    text_xlate::reset_for_tests();
  }
  void TearDown() override {
    current_module() = nullptr;
    text_xlate::reset_for_tests();
    gpu_init();
    std::error_code ec;
    fs::remove_all(title_, ec);
  }

  // Loads the title's tables in `lang` with capture on, then runs xl_main
  // natively from the program's start state.
  void run(const char *lang) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    ::unsetenv("PSX_LANG");
    ::testing::internal::CaptureStderr();
    text_xlate_init(title_.string().c_str(), lang);
    ::testing::internal::GetCapturedStderr();
    ::unsetenv("PSX_XLATE_CAPTURE");
    const auto syms = elf_symbols(program() + ".elf");
    ASSERT_TRUE(syms.count("xl_main") && syms.count("xl_print"));
    ASSERT_TRUE(module_.funcs.count(syms.at("xl_main"))) << "xl_main is compiled";
    ASSERT_TRUE(module_.funcs.count(syms.at("xl_print"))) << "xl_print is compiled";
    CPUState cpu = machine_.start(syms.at("xl_main"), 0, 0, 0, 0);
    ASSERT_TRUE(run_until(&cpu, kSentinel));
    EXPECT_EQ(cpu.gpr[2], 0u);
  }
  std::vector<uint8_t> buffer(uint32_t slot, size_t n) const {
    const uint8_t *p = memory_get_ram_ptr() + ((kOut + slot * 0x100u) & 0x1FFFFFu);
    return std::vector<uint8_t>(p, p + n);
  }
  static bool vram_holds(int x, uint16_t (*px)(int)) {
    for (int p = 0; p < 64; ++p)
      if (gr_vram_read(x + p % 8, 16 + p / 8) != px(p)) return false;
    return true;
  }
  static nlohmann::json debug(const char *sub) {
    std::string out(1 << 20, '\0');
    out.resize(size_t(text_xlate_debug_json(sub, out.data(), int(out.size()))));
    return nlohmann::json::parse(out);
  }

  fs::path title_;
  Machine machine_;
  Module module_;
};

TEST_F(XlateEndToEnd, TranslatedTextAndGlyphsReachTheGame) {
  run("en");
  std::vector<uint8_t> hello;
  for (char c : std::string("Hello")) {
    const uint16_t code = text_xlate::fw_sjis_for_ascii(static_cast<unsigned char>(c));
    hello.push_back(uint8_t(code >> 8));
    hello.push_back(uint8_t(code));
  }
  hello.push_back(0);
  EXPECT_EQ(buffer(0, hello.size()), hello) << "the routine received the full-width translation";
  std::vector<uint8_t> second = kSecond;
  second.push_back(0);
  EXPECT_EQ(buffer(1, second.size()), second) << "an untranslated string arrives as it was";
  EXPECT_TRUE(vram_holds(16, replacement)) << "the uploaded glyph was replaced";
  EXPECT_TRUE(vram_holds(32, uploaded)) << "the second upload matches no patch";

  // The untranslated string is listed for translators; the translated one
  // is not. (A register still pointing at the first output is seen too.)
  const nlohmann::json todo = debug("todo");
  int second_seen = 0, first_seen = 0;
  for (const auto &r : todo) {
    second_seen += r["hex"] == hex(kSecond) ? 1 : 0;
    first_seen += r["hex"] == hex(kFirst) ? 1 : 0;
  }
  EXPECT_EQ(second_seen, 1) << todo.dump();
  EXPECT_EQ(first_seen, 0) << todo.dump();
  const nlohmann::json stats = debug("stats");
  EXPECT_EQ(stats["hits"], 1);
  EXPECT_EQ(stats["vram_applied"], 1);
}

TEST_F(XlateEndToEnd, LanguageOffLeavesTheGameAsItIs) {
  run("off");
  std::vector<uint8_t> first = kFirst;
  first.push_back(0);
  EXPECT_EQ(buffer(0, first.size()), first);
  EXPECT_TRUE(vram_holds(16, uploaded));
  EXPECT_EQ(debug("stats")["hits"], 0);
}

}  // namespace
}  // namespace codegen_test
