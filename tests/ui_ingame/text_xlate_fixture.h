// Shared set-up of the text translation tests: a temp title folder with its
// "translations" folder, an 8 MiB guest RAM, recorders for the RAM notes and
// a dispatch helper.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "support/saved_env.h"
#include "ui_ingame/text_xlate.h"
#include "ui_ingame/text_xlate_tables.h"

namespace kelvantor::xlatetest {

namespace fs = std::filesystem;

struct Note {
  uint32_t offset, len;
  bool operator==(const Note &o) const { return offset == o.offset && len == o.len; }
};
struct Bless {
  uint32_t address;
  std::vector<uint8_t> bytes;
};
inline std::vector<Note> g_notes;
inline std::vector<Bless> g_blesses;
inline void record_note(uint32_t offset, uint32_t len) { g_notes.push_back({offset, len}); }
inline void record_bless(uint32_t address, const void *bytes, uint32_t len) {
  const auto *b = static_cast<const uint8_t *>(bytes);
  g_blesses.push_back({address, std::vector<uint8_t>(b, b + len)});
}

constexpr uint32_t kSp = 0x801FFF00u;
constexpr uint32_t kScratch = kSp - 0x900u;  // the first scratch area
constexpr uint32_t kRamBytes = 0x800000u;

// Shift-JIS katakana "アイウエ": Japanese-looking enough to be captured.
inline const std::vector<uint8_t> kKana = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47};
inline const std::vector<uint8_t> kKana2 = {0x83, 0x4A, 0x83, 0x4C, 0x83, 0x4E, 0x83, 0x50};

inline std::string hex(const std::vector<uint8_t> &b) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) s += d[v >> 4], s += d[v & 15];
  return s;
}

inline std::vector<uint8_t> cat_bytes(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Full-width Shift-JIS of an ASCII text, high byte first.
inline std::vector<uint8_t> fw(const std::string &ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) {
    const uint16_t code = text_xlate::fw_sjis_for_ascii(static_cast<unsigned char>(c));
    out.push_back(uint8_t(code >> 8));
    out.push_back(uint8_t(code));
  }
  return out;
}
// The same, low byte first (fixed-address patches).
inline std::vector<uint8_t> fw_le(const std::string &ascii) {
  std::vector<uint8_t> out = fw(ascii);
  for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

class XlateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("kv_xlate_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "translations");
    saved_mask_ = g_psx_ram_mask;
    g_psx_ram_mask = kRamBytes - 1;
    ram_ = memory_get_ram_ptr();
    saved_ram_.assign(ram_, ram_ + kRamBytes);
    std::memset(ram_, 0, kRamBytes);
    ::unsetenv("PSX_LANG");
    ::unsetenv("PSX_XLATE_CAPTURE");
    text_xlate::reset_for_tests();
    old_notes_ = text_xlate::set_ram_notes({record_note, record_bless});
    g_notes.clear();
    g_blesses.clear();
  }
  void TearDown() override {
    text_xlate::reset_for_tests();
    text_xlate::set_ram_notes(old_notes_);
    std::memcpy(ram_, saved_ram_.data(), kRamBytes);
    g_psx_ram_mask = saved_mask_;
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path dir() const { return root_ / "translations"; }
  // The end of a death-test child: its own folder goes, then the exit.
  [[noreturn]] void finish(int code) const {
    std::error_code ec;
    fs::remove_all(root_, ec);
    std::_Exit(code);
  }
  void file(const std::string &name, const std::string &text) const {
    std::ofstream(dir() / name, std::ios::binary) << text;
  }
  // text_xlate_init on the title folder; the standard error it wrote.
  std::string init(const char *lang) const {
    ::testing::internal::CaptureStderr();
    text_xlate_init(root_.string().c_str(), lang);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string loaded_line(size_t entries, size_t labels, size_t patches, size_t msgs, size_t files,
                          const std::string &lang, bool apply) const {
    char line[1024];
    std::snprintf(line, sizeof line,
                  "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                  "file(s) in %s (lang=%s apply=%s)\n",
                  entries, labels, patches, msgs, files, dir().string().c_str(), lang.c_str(), apply ? "on" : "off");
    return line;
  }

  // Guest RAM at guest address `a` (KSEG0 or physical).
  uint8_t *at(uint32_t a) const { return ram_ + (a & 0x7FFFFFu); }
  void put(uint32_t a, const std::vector<uint8_t> &bytes) const { std::memcpy(at(a), bytes.data(), bytes.size()); }
  std::vector<uint8_t> get(uint32_t a, size_t n) const { return std::vector<uint8_t>(at(a), at(a) + n); }

  CPUState cpu(uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t sp = kSp) const {
    CPUState c{};
    c.gpr[4] = a0, c.gpr[5] = a1, c.gpr[6] = a2, c.gpr[7] = a3;
    c.gpr[29] = sp;
    c.gpr[31] = 0x80012344u;
    return c;
  }
  static void dispatch(CPUState &c, uint32_t func = 0x80020000u) { text_xlate_on_dispatch(&c, func); }

  static std::string debug(const char *sub, int cap = 1 << 20) {
    std::string out(size_t(cap), '\0');
    const int n = text_xlate_debug_json(sub, out.data(), cap);
    out.resize(size_t(n));
    return out;
  }

  fs::path root_;
  uint8_t *ram_ = nullptr;
  std::vector<uint8_t> saved_ram_;
  uint32_t saved_mask_ = 0;
  text_xlate::RamNotes old_notes_{};
};

}  // namespace kelvantor::xlatetest
