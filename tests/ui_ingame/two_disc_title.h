// A two-disc title made of generated cue/bin images in a folder of its own:
// each disc is a cue sheet naming one raw Mode 2 track of a few sectors
// whose bytes tell the discs apart. The roster is handed to the CD-ROM layer
// with disc 1 selected.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/disc_access.h"

namespace kelvantor::test::ui {

class TwoDiscTitle {
 public:
  TwoDiscTitle() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv_discs_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    for (int disc = 1; disc <= 2; ++disc) cues_.push_back(write_disc(disc));
  }
  ~TwoDiscTitle() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TwoDiscTitle(const TwoDiscTitle &) = delete;
  TwoDiscTitle &operator=(const TwoDiscTitle &) = delete;

  const std::string &cue(int disc) const { return cues_[size_t(disc - 1)]; }
  std::string bin(int disc) const { return dir_ + "/disc" + std::to_string(disc) + ".bin"; }

  // The roster of both discs, `selected` marked mounted (the drive itself is
  // not touched).
  void set_roster(int selected) const {
    const char *list[] = {cues_[0].c_str(), cues_[1].c_str()};
    cdrom_disc_roster_set(list, 2, selected);
  }
  // Makes a disc's image unopenable (its track file goes).
  void break_disc(int disc) const { std::filesystem::remove(bin(disc)); }

  // The image the drive holds now ("" when none).
  static std::string mounted_image() {
    char path[1024];
    void *h = cdrom_route_media_handle();
    return h && iso_image_path(static_cast<IsoHandle>(h), path, sizeof path) ? std::string(path) : std::string();
  }

 private:
  std::string write_disc(int disc) {
    constexpr int kSectors = 24;
    std::vector<uint8_t> bytes(size_t(kSectors) * 2352, 0);
    for (int s = 0; s < kSectors; ++s) {
      uint8_t *p = bytes.data() + size_t(s) * 2352;
      std::memset(p + 1, 0xFF, 10);
      const int lba = s + 150;
      const int m = lba / 75 / 60, sec = lba / 75 % 60, f = lba % 75;
      p[12] = uint8_t((m / 10) << 4 | m % 10);
      p[13] = uint8_t((sec / 10) << 4 | sec % 10);
      p[14] = uint8_t((f / 10) << 4 | f % 10);
      p[15] = 2;
      std::memset(p + 24, 0x40 + disc, 2048);
    }
    const std::string stem = dir_ + "/disc" + std::to_string(disc);
    std::ofstream(stem + ".bin", std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                         std::streamsize(bytes.size()));
    std::ofstream(stem + ".cue") << "FILE \"disc" << disc << ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    return stem + ".cue";
  }

  std::string dir_;
  std::vector<std::string> cues_;
};

}  // namespace kelvantor::test::ui
