// PS-X EXE reading and validation: header checks in order, size handling,
// BSS rules, the analysis-guard marker and the text-size bound.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/ps1_exe.h"
#include "support/mailbox.h"

namespace ps1_exe_test {
namespace {

using Kelvantor::PS1Executable;
using Kelvantor::PS1ExeParser;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

struct Image {
  uint32_t entry = 0x80010000;
  uint32_t load = 0x80010000;
  uint32_t size = 0x800;
  uint32_t bss = 0;
  uint32_t bss_size = 0;
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(2048 + size, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, entry);
    put32(b, 0x18, load);
    put32(b, 0x1C, size);
    put32(b, 0x28, bss);
    put32(b, 0x2C, bss_size);
    for (uint32_t i = 0; i < size; ++i) b[2048 + i] = uint8_t(i * 7 + 1);
    return b;
  }
};

std::optional<PS1Executable> parse(const std::vector<uint8_t>& b, std::string& error) {
  return PS1ExeParser::parse_buffer(b, error);
}

TEST(PS1Exe, ParsesTheCrossCompiledGuestProgram) {
  const auto path = kelvantor::test::guest_exe_path("hello");
  const auto raw = kelvantor::test::read_file(path);
  ASSERT_GE(raw.size(), 2052u);
  std::string error;
  auto exe = PS1ExeParser::parse_file(path, error);
  ASSERT_TRUE(exe) << error;
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(exe->header.load_address, 0x80010000u);
  EXPECT_EQ(exe->header.entry_pc, 0x80010000u);
  EXPECT_EQ(exe->program.size(), raw.size() - 2048);
  EXPECT_EQ(0, std::memcmp(exe->program.data(), raw.data() + 2048, exe->program.size()));
  EXPECT_EQ(exe->header.stack_address, 0x801FFF00u);
  EXPECT_EQ(exe->header.word_at(0x30), 0x801FFF00u);
  EXPECT_EQ(exe->analysis_guard_bytes, 0u);
  // Bytes no field names travel unchanged (the region marker at 0x4C).
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<const uint8_t*>(&exe->header) + 0x4C, raw.data() + 0x4C, 0x40));
}

TEST(PS1Exe, FileSizeLimitsAndOpenFailures) {
  const auto dir = std::filesystem::temp_directory_path() / ("kv_ps1exe_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::vector<uint8_t>& b) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return dir / name;
  };
  std::string error;
  EXPECT_FALSE(PS1ExeParser::parse_file(dir / "missing.exe", error));
  EXPECT_EQ(error, "Failed to open file: " + (dir / "missing.exe").string());

  // A folder is no image; it must not be read as one of unknown size.
  EXPECT_FALSE(PS1ExeParser::parse_file(dir, error));
  EXPECT_EQ(error, "Failed to open file: " + dir.string());

  auto small = Image{.size = 4}.bytes();
  small.pop_back();
  EXPECT_FALSE(PS1ExeParser::parse_file(write("small.exe", small), error));
  EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");

  auto exe = PS1ExeParser::parse_file(write("tiny.exe", Image{.size = 4}.bytes()), error);
  ASSERT_TRUE(exe) << error;
  EXPECT_EQ(exe->program.size(), 4u);

  // A truncated image: the header promises more than the file holds.
  auto cut = Image{.size = 0x1000}.bytes();
  cut.resize(2048 + 0x800);
  EXPECT_FALSE(PS1ExeParser::parse_file(write("cut.exe", cut), error));
  EXPECT_EQ(error, "File size mismatch: header specifies 6144 bytes total (2048 + 4096), got 4096");

  // A FIFO and a device are refused at once (a FIFO with no writer would
  // otherwise block the open forever).
  ASSERT_EQ(::mkfifo((dir / "fifo.exe").c_str(), 0600), 0);
  for (const std::filesystem::path& p : {dir / "fifo.exe", std::filesystem::path("/dev/zero")}) {
    EXPECT_FALSE(PS1ExeParser::parse_file(p, error));
    EXPECT_EQ(error, "Failed to open file: " + p.string());
  }
  std::filesystem::remove_all(dir);
}

// Parses `path` with the address space capped at 2 GB; exits 0 when the
// small image it holds was read.
[[noreturn]] void parse_with_capped_memory(const std::filesystem::path& path) {
#if !defined(__SANITIZE_ADDRESS__)
  const rlimit cap{2ull << 30, 2ull << 30};
  ::setrlimit(RLIMIT_AS, &cap);
#endif
  ::close(2);  // the trailing-bytes note is not under test here
  std::string why;
  const auto exe = PS1ExeParser::parse_file(path, why);
  std::_Exit(exe && exe->program.size() == 0x800 && exe->program[1] == 8 ? 0 : 1);
}

// A 3 GB (sparse) file holding a small image: only the header and the
// declared program are read. The child runs with its address space capped
// far below the file's size, so reading the file whole cannot succeed.
TEST(PS1Exe, HugeFileIsReadOnlyAsFarAsTheHeaderDeclares) {
  const auto path = std::filesystem::temp_directory_path() / ("kv_ps1exe_huge_" + std::to_string(::getpid()) + ".exe");
  {
    const auto image = Image{.size = 0x800}.bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    std::filesystem::resize_file(path, 3ull << 30);
  }
  EXPECT_EXIT(parse_with_capped_memory(path), ::testing::ExitedWithCode(0), "");
  std::filesystem::remove(path);
}

TEST(PS1Exe, BufferTooSmall) {
  std::string error;
  EXPECT_FALSE(parse(std::vector<uint8_t>(2051, 0), error));
  EXPECT_EQ(error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");
}

TEST(PS1Exe, HeaderChecksInOrder) {
  struct Case {
    const char* what;
    Image image;
    const char* magic;
    std::string message;  // empty = accepted without a warning
  };
  const std::vector<Case> cases = {
      {"bad magic", {}, "PS-X EXF", "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
      {"bad magic wins over bad load address", {.load = 0x1F000000}, "CPE\0\0\0\0\0",
       "Invalid magic identifier. Expected 'PS-X EXE', got 'CPE'"},
      {"load past 8 MiB", {.entry = 0x80800000, .load = 0x80800000}, nullptr,
       "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
       "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"load in KSEG2", {.entry = 0xC0000000, .load = 0xC0000000}, nullptr,
       "Invalid load address 0xC0000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
       "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"KSEG1 base", {.entry = 0xA0000000, .load = 0xA0000000}, nullptr, ""},
      {"KUSEG base", {.entry = 0x00000000, .load = 0x00000000}, nullptr, ""},
      {"ends exactly at 8 MiB", {.entry = 0x80010000, .load = 0x80010000, .size = 0x7F0000}, nullptr, ""},
      {"four bytes past 8 MiB", {.entry = 0x80010000, .load = 0x80010000, .size = 0x7F0004}, nullptr,
       "Load region overflows RAM: 0x80010000-0x80800004 (beyond 0x80800000)"},
      {"KUSEG overflow names its own limit", {.entry = 0x00700000, .load = 0x00700000, .size = 0x100004}, nullptr,
       "Load region overflows RAM: 0x00700000-0x00800004 (beyond 0x00800000)"},
      {"entry outside RAM", {.entry = 0x1FC00000}, nullptr,
       "Invalid entry point 0x1FC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
      {"different segments", {.entry = 0x80010000, .load = 0xA0010000}, nullptr,
       "Entry point 0x80010000 (KSEG0) and load address 0xA0010000 (KSEG1) are in different segments; an image "
       "has one link segment"},
      {"entry past program", {.entry = 0x80010800}, nullptr,
       "Warning: Entry point 0x80010800 is outside loaded range [0x80010000, 0x80010800). This may indicate "
       "overlay-based loading."},
      {"entry below program", {.entry = 0x8000FFFC}, nullptr,
       "Warning: Entry point 0x8000FFFC is outside loaded range [0x80010000, 0x80010800). This may indicate "
       "overlay-based loading."},
  };
  for (const auto& c : cases) {
    auto bytes = c.image.bytes();
    if (c.magic) std::memcpy(bytes.data(), c.magic, 8);
    std::string error;
    auto exe = parse(bytes, error);
    const bool warning = c.message.rfind("Warning:", 0) == 0;
    EXPECT_EQ(bool(exe), c.message.empty() || warning) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
  }
}

TEST(PS1Exe, ProgramSizeZeroAndHuge) {
  // Built by hand: the image builder cannot make these sizes.
  for (auto [size, message] : {std::pair<uint32_t, std::string>{0, "Invalid file size: 0 bytes"},
                               {0x800001, "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)"}}) {
    auto b = Image{.size = 4}.bytes();
    put32(b, 0x1C, size);
    std::string error;
    EXPECT_FALSE(parse(b, error));
    EXPECT_EQ(error, message);
  }
}

TEST(PS1Exe, SurplusBytesAreIgnoredWithOneNotice) {
  auto b = Image{.size = 8}.bytes();
  b.insert(b.end(), {0xAA, 0xBB, 0xCC});
  std::string error;
  testing::internal::CaptureStderr();
  auto exe = parse(b, error);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(exe) << error;
  EXPECT_EQ(exe->program.size(), 8u);
  EXPECT_EQ(exe->program.back(), uint8_t(7 * 7 + 1));
  EXPECT_EQ(err,
            "kelvantor: PS-X EXE is 2059 bytes on disc; header declares 2056 (2048 + 8). Using the header-declared "
            "program length and ignoring 3 trailing bytes.\n");
}

TEST(PS1Exe, BssRules) {
  struct Case {
    uint32_t bss, bss_size;
    bool zero_tail;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0x80010000, 0, false, ""},                   // no BSS at all
      {0x80010800, 0x100, false, ""},               // right behind the program
      {0x00010900, 0x100, false, ""},               // behind it, KUSEG alias
      {0x80010700, 0x200, true, ""},                // over trailing zero bytes
      {0xA0010700, 0x200, true, ""},                // the same through KSEG1
      {0x80010700, 0x200, false,
       "BSS section [0x80010700, 0x80010900) overlaps non-zero code/data [0x80010000, 0x80010800)"},
      {0x8000F000, 0x100, false,
       "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80010800)"},
  };
  for (const auto& c : cases) {
    Image image{.bss = c.bss, .bss_size = c.bss_size};
    auto b = image.bytes();
    if (c.zero_tail) std::fill(b.begin() + 2048 + 0x700, b.end(), 0);
    std::string error;
    auto exe = parse(b, error);
    EXPECT_EQ(bool(exe), c.message.empty()) << std::hex << c.bss;
    EXPECT_EQ(error, c.message) << std::hex << c.bss;
  }
  // One non-zero byte in the zeroed tail is enough to refuse.
  auto b = Image{.bss = 0x80010700, .bss_size = 0x200}.bytes();
  std::fill(b.begin() + 2048 + 0x700, b.end(), 0);
  b.back() = 1;
  std::string error;
  EXPECT_FALSE(parse(b, error));
}

TEST(PS1Exe, ValidateChecksTheProgramLength) {
  std::string error;
  auto exe = parse(Image{}.bytes(), error);
  ASSERT_TRUE(exe);
  exe->program.pop_back();
  EXPECT_FALSE(exe->validate(error));
  EXPECT_EQ(error, "Code data size mismatch: header specifies 2048 bytes, got 2047");
}

TEST(PS1Exe, AnalysisGuardDecoding) {
  struct Case {
    const char* marker;
    uint32_t count, program_size, expected;
  };
  const std::vector<Case> cases = {
      {"KLVNGRD1", 4096, 4100, 4096}, {"KLVNGRD1", 4096, 4099, 0}, {"KLVNGRD1", 6, 4100, 0},
      {"KLVNGRD1", 0, 4100, 0},       {"KLVNGRD1", 4100, 8192, 0}, {"KLVNGRD1", 4, 8, 4},
      {"KLVNGRD2", 8, 4100, 0},
  };
  for (const auto& c : cases) {
    Kelvantor::PS1ExeHeader h{};
    std::memcpy(h.analysis_guard_marker, c.marker, 8);
    h.analysis_guard_count = c.count;
    EXPECT_EQ(Kelvantor::decode_analysis_guard_bytes(h, c.program_size), c.expected)
        << c.marker << " " << c.count << " " << c.program_size;
  }
  // The parser fills the count from the header at 0x7E0/0x7E8.
  auto b = Image{.size = 0x1004}.bytes();
  std::memcpy(b.data() + 0x7E0, "KLVNGRD1", 8);
  put32(b, 0x7E8, 0x1000);
  std::string error;
  auto exe = parse(b, error);
  ASSERT_TRUE(exe) << error;
  EXPECT_EQ(exe->analysis_guard_bytes, 0x1000u);
}

TEST(PS1Exe, StaticAnalysisBound) {
  struct Case {
    uint32_t text_size;
    bool ok;
    uint32_t size_after;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0x2000, true, 0x1234, ""},
      {0x1234, true, 0x1234, ""},
      {0x1000, true, 0x1000, ""},
      {0x3000, false, 0x1234,
       "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation"},
      {0x1200, false, 0x1234, "truncated game.text_size 0x1200 must be 4 KiB page-aligned"},
      {0, false, 0x1234, "game.text_size must be nonzero"},
      {0x1002, false, 0x1234, "game.text_size 0x1002 is not instruction-aligned"},
      {0x7F1000, false, 0x1234, "game.text_size 0x7F1000 extends past PS1 RAM"},
  };
  for (const auto& c : cases) {
    auto b = Image{.size = 0x1234}.bytes();
    std::memcpy(b.data() + 0x7E0, "KLVNGRD1", 8);
    put32(b, 0x7E8, 0x100);
    std::string error = "untouched";
    auto exe = parse(b, error);
    ASSERT_TRUE(exe) << error;
    ASSERT_EQ(exe->analysis_guard_bytes, 0x100u);
    EXPECT_EQ(Kelvantor::apply_static_analysis_bound(*exe, c.text_size, error), c.ok) << std::hex << c.text_size;
    EXPECT_EQ(error, c.ok ? "untouched" : c.message) << std::hex << c.text_size;
    EXPECT_EQ(exe->header.program_size, c.size_after);
    EXPECT_EQ(exe->program.size(), c.size_after);
    EXPECT_EQ(exe->analysis_guard_bytes, c.size_after == 0x1234 ? 0x100u : 0u);
  }
}

TEST(PS1Exe, StaticAnalysisBoundKeepsTheEntryInside) {
  std::string error;
  auto exe = parse(Image{.entry = 0x80011800, .size = 0x2000}.bytes(), error);
  ASSERT_TRUE(exe) << error;
  EXPECT_FALSE(Kelvantor::apply_static_analysis_bound(*exe, 0x1000, error));
  EXPECT_EQ(error, "game.text_size 0x1000 excludes entry_pc 0x80011800");
  EXPECT_EQ(exe->program.size(), 0x2000u);

  exe = parse(Image{.size = 0x2000}.bytes(), error);
  ASSERT_TRUE(exe) << error;
  exe->program.pop_back();  // a payload that no longer matches its header
  EXPECT_FALSE(Kelvantor::apply_static_analysis_bound(*exe, 0x1000, error));
  EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 8191 bytes, header is 8192");
}

}  // namespace

}  // namespace ps1_exe_test
