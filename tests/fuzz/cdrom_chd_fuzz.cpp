// CHD images from outside: any bytes written to a ".chd" file either mount
// with a consistent track table or are refused with a reason and the reader
// closed. Each input is also tried with one header field overwritten and cut
// short at a point derived from its bytes, so the header, map and metadata
// checks see damage more often than random mutation alone would give them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cdrom/iso_reader.h"

namespace {

std::string work_file() {
  const char* work = std::getenv("KELVANTOR_FUZZ_WORK");
  return std::string(work && *work ? work : "/tmp") + "/fuzz.chd";
}

uint32_t mix(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; i += 1 + size / 64) h = (h ^ data[i]) * 16777619u;
  return h ^ uint32_t(size);
}

void mount_and_read(const std::string& path, const uint8_t* data, size_t size) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  PS1::ISOReader r;
  if (!r.Open(path)) {
    if (r.IsOpen() || r.GetSectorCount() != 0 || r.TrackCount() != 0 || r.LastOpenError().empty()) std::abort();
    return;
  }
  if (r.TrackCount() == 0 || r.TrackCount() > 99) std::abort();
  uint8_t sector[2352];
  uint8_t q[12];
  bool synthesised = false;
  const uint32_t count = r.GetSectorCount();
  // Every LBA of a small disc; a spread of them for a large claimed one.
  const uint32_t step = count > 512 ? count / 256 : 1;
  for (uint64_t lba = 0; lba < uint64_t(count) + 2; lba += step) {
    r.ReadRawSector(uint32_t(lba), sector);
    r.ReadSector(uint32_t(lba), sector);
    if (!r.ReadSubChannelQ(uint32_t(lba), q, &synthesised)) std::abort();
  }
  r.ReadSector(0xFFFFFFFFu, sector);
  for (int n = 0; n <= 100; ++n) r.TrackStartLBA(n);
  (void)r.GetVolumeID();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = work_file();
  mount_and_read(path, data, size);
  if (size < 16) return 0;
  const uint32_t h = mix(data, size);
  // One header field (or metadata/map word) overwritten with an edge value.
  std::vector<uint8_t> copy(data, data + size);
  static const uint32_t kValues[] = {0, 1, 2448, 2352 * 8, 2448 * 8, 0x7FFFFFFFu, 0xFFFFFFFFu, 124, 5};
  const size_t at = (8 + (h % 120)) & ~size_t(3);
  if (at + 4 <= copy.size()) {
    const uint32_t v = kValues[(h >> 8) % (sizeof kValues / sizeof kValues[0])];
    for (int i = 0; i < 4; ++i) copy[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    mount_and_read(path, copy.data(), copy.size());
  }
  // Cut short.
  mount_and_read(path, data, (h >> 4) % size);
  return 0;
}
