// The START FROM catalogue's file readers, one file each: a save state's
// header, its thumbnail header, a replay's header and record heads. Each
// refuses (false) what is short, malformed or out of bounds, reads no pixels
// and changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/outside_file.h"

namespace KelvantorV4::start_from {

// Opens a non-empty regular file without blocking and notes its time.
bool open_nonempty(const std::string &path, OutsideFile &f, int64_t *mtime);

// A non-empty file whose first 36 bytes carry the snapshot magic "BXSP";
// the code-generation hash of its writer (byte 16) and the file's time.
bool read_state_header(const std::string &path, uint32_t *codegen, int64_t *mtime);

// A "PSTH" thumbnail of 1..512 on each side whose file holds every pixel.
bool read_state_thumb(const std::string &path, int32_t *width, int32_t *height);

struct ReplayFacts {
  int64_t time = 0;
  uint32_t frames = 0;
  bool from_power_on = false;
  bool has_codegen = false;
  uint32_t codegen = 0;
  std::string name;  // the name record's text, empty without one
  uint32_t thumb_offset = 0;  // the first pixel's offset in the file
  int32_t thumb_width = 0;
  int32_t thumb_height = 0;
};

// A "PSXRTI3" replay of version 3 with 1..1000000 frames whose record area
// (at most 16 MiB, a multiple of 4) holds every record it declares.
bool read_replay(const std::string &path, ReplayFacts *out);

}  // namespace KelvantorV4::start_from
