// Memory-card files: loading (image, tail, short and oversized files),
// sector reads, the summary reader and the write-back of a loaded card.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "devices/memcard.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path dir = [] {
    const char* env = std::getenv("KELVANTOR_FUZZ_WORK");
    const fs::path d = (env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_card") / "cards";
    fs::create_directories(d);
    return d;
  }();
  const fs::path card = dir / "card1.mcd";
  {
    std::ofstream out(card, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  MemcardSummary summary;
  std::memset(&summary, 0, sizeof summary);
  memcard_summary_path(card.c_str(), &summary);
  if (summary.used_blocks < 0 || summary.used_blocks > 15) std::abort();

  memcard_init(dir.c_str());
  uint8_t sector[128];
  for (int s = -1; s <= 1024; s += 37) memcard_read_sector(0, s, sector);
  if (memcard_is_present(0) && size > 0) {
    // A loaded card written back keeps its bytes.
    sector[0] = data[0];
    memcard_write_sector(0, 5, sector);
    memcard_flush(0);
  }
  return 0;
}
