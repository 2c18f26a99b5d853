// Test-side helpers for the comparison drive models: clock tapes written in
// a temporary folder and the PSX_CD_* switches set for one fixture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cdrom/cdrom_snapshot.h"
#include "cdrom_harness.h"

namespace cdrom_test {

// A clock tape file: the magic, the word count and the words.
inline void write_tape(const std::string &path, const std::vector<uint32_t> &words) {
  std::vector<uint8_t> b = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0};
  const uint32_t n = uint32_t(words.size());
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(n >> (8 * i)));
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// A snapshot section the controller refuses, to validation and to reading,
// leaving its own section as it was.
inline void expect_section_refused(const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> before(cdrom_snapshot_bytes()), after(cdrom_snapshot_bytes());
  cdrom_snapshot_write(before.data());
  EXPECT_EQ(cdrom_snapshot_validate(bytes.data(), uint32_t(bytes.size()), nullptr), 0);
  EXPECT_EQ(cdrom_snapshot_read(bytes.data(), uint32_t(bytes.size())), 0);
  cdrom_snapshot_write(after.data());
  EXPECT_EQ(before, after);
}

using ModelEnv = std::vector<std::pair<const char *, std::string>>;

// Two runs from one restored snapshot raised the same interrupts at the same
// cycles with the same answers.
inline void expect_same_raises(const std::vector<Raise> &first, const std::vector<Raise> &second) {
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(second[i].at, first[i].at);
    EXPECT_EQ(second[i].flag, first[i].flag);
    EXPECT_EQ(second[i].response, first[i].response);
  }
}

// A controller reset under comparison models: the switches are set before
// each mount and cleared (with the tape folder) when the test ends, so the
// harness's final reset runs the default timing again.
class CdromModelHarness : public CdromHarness {
 public:
  std::filesystem::path dir;

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("kv_cd_models_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    CdromHarness::SetUp();
  }
  void TearDown() override {
    clear_switches();
    CdromHarness::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static void clear_switches() {
    for (const char *s : {"PSX_CD_FIRMWARE_MODEL", "PSX_CD_XA_EOF_MODEL", "PSX_CD_COLD_STATUS_MODEL",
                          "PSX_CD_TOC_SEEK_MODEL", "PSX_CD_EXPLICIT_SEEK_MODEL", "PSX_CD_READ_START_MODEL",
                          "PSX_CD_SOURCE_CLOCK_TAPE", "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "PSX_CD_DRIVE_MODEL",
                          "PSX_CD_INIT_DRAW_ORDER", "PSX_CD_CDDA_MODEL", "PSX_CD_DMA_MODEL", "PSX_CD_TRAY_MODEL"})
      ::unsetenv(s);
  }
  // The switches of the source clock with a tape of these words.
  ModelEnv clock_env(const std::vector<uint32_t> &words, const std::string &name = "tape.bin") {
    const std::string path = (dir / name).string();
    write_tape(path, words);
    return {{"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"},
            {"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2"},
            {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"},
            {"PSX_CD_SOURCE_CLOCK_TAPE", path}};
  }
  // Resets the controller with the disc under exactly these switches.
  void mount_with(const std::string &disc, const ModelEnv &env) {
    clear_switches();
    for (const auto &[k, v] : env) ::setenv(k, v.c_str(), 1);
    mount(disc);
  }
};

}  // namespace cdrom_test
