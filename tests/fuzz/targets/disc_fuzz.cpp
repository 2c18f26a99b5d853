// The cue parser and the disc image reader: cue sheets over a folder of good,
// empty, short, odd and non-regular files, and single images. Every input
// must either mount with a consistent table or be refused with the reader
// closed; no crash, no leak, no hang.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cdrom/cue_sheet.h"
#include "cdrom/iso_reader.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_disc: %s\n", what);
  std::abort();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string raw_sectors(unsigned n, bool sync) {
  std::string s(size_t(n) * 2352, '\x11');
  for (unsigned i = 0; i < n && sync; ++i) {
    char* p = &s[size_t(i) * 2352];
    p[0] = 0;
    std::memset(p + 1, 0xFF, 10);
    p[11] = 0;
    p[15] = char(1 + i % 2);
  }
  return s;
}

// Random numbers derived from the input, so a run depends on nothing else.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}
  uint32_t below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }
  bool coin() { return (rng_() & 1) != 0; }

 private:
  std::mt19937_64 rng_;
};

uint64_t fnv1a(const uint8_t* data, size_t size) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  return h;
}

// The fixed neighbours a cue sheet may name: good, empty, short, odd and
// non-regular files.
const fs::path& work_folder() {
  static const fs::path work = [] {
    const char* env = std::getenv("KELVANTOR_FUZZ_WORK");
    fs::path w = env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_disc";
    w /= "disc";
    std::error_code ec;
    fs::remove_all(w, ec);
    fs::create_directories(w / "sub");
    fs::create_directories(w / "dir.bin");
    write_file(w / "good.bin", raw_sectors(6, true));
    write_file(w / "GOOD.BIN", raw_sectors(3, true));
    write_file(w / "sub" / "x.bin", raw_sectors(2, true));
    write_file(w / "cooked.iso", std::string(3 * 2048 + 7, 'c'));
    write_file(w / "empty.bin", "");
    write_file(w / "tiny.bin", "tiny");
    if (::mkfifo((w / "pipe.bin").c_str(), 0600) != 0) {
      std::fprintf(stderr, "fuzz_disc: cannot make a FIFO in %s\n", w.c_str());
      std::abort();
    }
    return w;
  }();
  return work;
}

void check_reader(PS1::ISOReader& r, bool opened, Generator& g) {
  uint8_t buf[2352];
  uint8_t q[12];
  bool flag = false;
  if (!opened) {
    if (r.IsOpen() || r.GetSectorCount() != 0 || r.TrackCount() != 0 || r.ReadSector(0, buf) ||
        r.ReadRawSector(0, buf) || r.ReadSubChannelQ(0, q, &flag) || !r.GetBinPath().empty())
      fail("a refused image left the reader open");
    return;
  }
  if (!r.IsOpen() || r.TrackCount() == 0 || r.GetBinPath().empty()) fail("an opened image is inconsistent");
  const uint32_t count = r.GetSectorCount();
  // Every LBA below the count lies in exactly one span, in order and without gaps.
  uint32_t expected_first = 0;
  for (uint32_t lba = 0; lba < count && lba < 4096; ++lba) {
    const PS1::BinSpan* s = r.SpanForLBA(lba);
    if (s == nullptr) {
      fail("an LBA below the sector count has no span");
      break;
    }
    if (lba == s->first_lba) {
      if (s->first_lba != expected_first) fail("spans are not contiguous");
      expected_first = s->first_lba + s->sector_count;
    }
  }
  if (count > 0 && r.SpanForLBA(count) != nullptr) fail("a span reaches past the sector count");
  for (int i = 0; i < 8; ++i) {
    const uint32_t lba = g.coin() ? g.below(count + 4) : uint32_t(g.below(0xFFFFFFFFu));
    r.ReadSector(lba, buf);
    r.ReadRawSector(lba, buf);
    if (!r.ReadSubChannelQ(lba, q, &flag) || !flag) fail("Q of an open reader failed");
  }
  for (int n = -1; n < 101; n += 17) {
    r.TrackStartLBA(n);
    r.TrackPregapLBA(n);
    r.TrackIsAudio(n);
  }
}

}  // namespace

// The input is a cue sheet, then (after the first NUL byte, if any) the
// bytes of "rand.bin", an image the sheet may name or that is opened alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& work = work_folder();
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t cue_size = nul ? size_t(nul - data) : size;
  const std::string cue_text(reinterpret_cast<const char*>(data), cue_size);
  const std::string image = nul ? std::string(reinterpret_cast<const char*>(nul + 1), size - cue_size - 1) : "";
  write_file(work / "rand.bin", image);
  const fs::path cue = work / "disc.cue";
  write_file(cue, cue_text);
  Generator g(fnv1a(data, size));

  KelvantorV4::CueSheet sheet = KelvantorV4::parse_cue_sheet(cue.string());
  if (!sheet.parsed) fail("a readable cue sheet was not parsed");
  sheet.usable();
  sheet.data_file_index();
  bool raw = false;
  PS1::ISOReader::FirstFileIsRaw(cue.string(), &raw);

  static PS1::ISOReader reader;  // reused, as the controller reuses its mount
  check_reader(reader, reader.Open(cue.string()), g);
  const fs::path alone = work / (g.coin() ? "rand.bin" : "pipe.bin");
  check_reader(reader, reader.Open(alone.string()), g);
  if (g.coin()) reader.Close();
  return 0;
}
