// A bounded fuzz run of the cue parser and the disc image reader, built with
// AddressSanitizer: random cue sheets (made of cue-like lines and of raw
// noise) over a folder of good, empty, short, odd and non-regular files, and
// random single images. Every input must either mount with a consistent
// table or be refused with the reader closed; no crash, no leak, no hang.
//
// Usage: fuzz_cdrom_disc <iterations> <work folder>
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

int g_failures = 0;

void fail(const char* what, int iteration) {
  std::fprintf(stderr, "fuzz_cdrom_disc: iteration %d: %s\n", iteration, what);
  ++g_failures;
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

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  uint32_t below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }
  bool coin() { return (rng_() & 1) != 0; }

  template <size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }

  std::string number() {
    switch (below(6)) {
      case 0: return std::to_string(below(100));
      case 1: return std::to_string(below(3));
      case 2: return "-" + std::to_string(below(1000));
      case 3: return std::to_string(rng_());
      case 4: return "99999999999999999999";
      default: return std::to_string(below(10));
    }
  }
  std::string time() { return number() + ":" + number() + ":" + number(); }

  std::string cue_line() {
    static const char* const kNames[] = {"good.bin", "cooked.iso", "empty.bin", "tiny.bin", "dir.bin", "pipe.bin",
                                         "rand.bin", "GOOD.BIN",   "missing.bin", "sub\\x.bin", "/dev/zero", ""};
    static const char* const kTypes[] = {"BINARY", "binary", "WAVE", "MOTOROLA", "MP3", "", "BINARYX"};
    static const char* const kModes[] = {"MODE2/2352", "MODE1/2352", "MODE1/2048", "MODE2/2336", "AUDIO",
                                         "MODE1",      "MODE2/",     "MODE2/9999", "CDG",        "MODE2/-1"};
    switch (below(12)) {
      case 0:
      case 1: {
        const std::string name = pick(kNames);
        if (coin()) return "FILE \"" + name + "\" " + pick(kTypes);
        return "FILE " + name + " " + pick(kTypes);
      }
      case 2:
      case 3: return "  TRACK " + number() + " " + pick(kModes);
      case 4:
      case 5:
      case 6: return "    INDEX " + number() + " " + time();
      case 7: return "    PREGAP " + time();
      case 8: return "  POSTGAP " + time();
      case 9: return coin() ? "CDTEXTFILE \"x.cdt\"" : "REM FILE \"good.bin\" BINARY";
      case 10: return "FILE \"unterminated";
      default: {
        std::string noise(below(40), ' ');
        for (char& c : noise) c = char(below(256));
        return noise;
      }
    }
  }

  std::string cue_text() {
    std::string text;
    if (below(8) == 0) {  // pure noise
      text.resize(below(600));
      for (char& c : text) c = char(below(256));
      return text;
    }
    const uint32_t lines = 1 + below(24);
    for (uint32_t i = 0; i < lines; ++i) text += cue_line() + (coin() ? "\r\n" : "\n");
    if (coin() && !text.empty()) text.pop_back();
    return text;
  }

  std::string image() {
    const uint32_t kind = below(4);
    if (kind == 0) return raw_sectors(1 + below(4), true);
    std::string bytes(below(3 * 2352 + 40), '\0');
    for (char& c : bytes) c = char(below(256));
    if (kind == 1 && bytes.size() >= 12) {
      bytes[0] = 0;
      std::memset(&bytes[1], 0xFF, 10);
      bytes[11] = 0;
    }
    return bytes;
  }

 private:
  std::mt19937 rng_;
};

void check_reader(PS1::ISOReader& r, bool opened, Generator& g, int iteration) {
  uint8_t buf[2352];
  uint8_t q[12];
  bool flag = false;
  if (!opened) {
    if (r.IsOpen() || r.GetSectorCount() != 0 || r.TrackCount() != 0 || r.ReadSector(0, buf) ||
        r.ReadRawSector(0, buf) || r.ReadSubChannelQ(0, q, &flag) || !r.GetBinPath().empty())
      fail("a refused image left the reader open", iteration);
    return;
  }
  if (!r.IsOpen() || r.TrackCount() == 0 || r.GetBinPath().empty()) fail("an opened image is inconsistent", iteration);
  const uint32_t count = r.GetSectorCount();
  // Every LBA below the count lies in exactly one span, in order and without gaps.
  uint32_t expected_first = 0;
  for (uint32_t lba = 0; lba < count && lba < 4096; ++lba) {
    const PS1::BinSpan* s = r.SpanForLBA(lba);
    if (s == nullptr) {
      fail("an LBA below the sector count has no span", iteration);
      break;
    }
    if (lba == s->first_lba) {
      if (s->first_lba != expected_first) fail("spans are not contiguous", iteration);
      expected_first = s->first_lba + s->sector_count;
    }
  }
  if (count > 0 && r.SpanForLBA(count) != nullptr) fail("a span reaches past the sector count", iteration);
  for (int i = 0; i < 8; ++i) {
    const uint32_t lba = g.coin() ? g.below(count + 4) : uint32_t(g.below(0xFFFFFFFFu));
    r.ReadSector(lba, buf);
    r.ReadRawSector(lba, buf);
    if (!r.ReadSubChannelQ(lba, q, &flag) || !flag) fail("Q of an open reader failed", iteration);
  }
  for (int n = -1; n < 101; n += 17) {
    r.TrackStartLBA(n);
    r.TrackPregapLBA(n);
    r.TrackIsAudio(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_cdrom_disc <iterations> <work folder>\n");
    return 2;
  }
  const int iterations = std::atoi(argv[1]);
  const fs::path work = argv[2];
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work / "sub");
  fs::create_directories(work / "dir.bin");
  write_file(work / "good.bin", raw_sectors(6, true));
  write_file(work / "sub" / "x.bin", raw_sectors(2, true));
  write_file(work / "cooked.iso", std::string(3 * 2048 + 7, 'c'));
  write_file(work / "empty.bin", "");
  write_file(work / "tiny.bin", "tiny");
  if (::mkfifo((work / "pipe.bin").c_str(), 0600) != 0) {
    std::fprintf(stderr, "fuzz_cdrom_disc: cannot make a FIFO in %s\n", work.c_str());
    return 2;
  }

  Generator g(0x4B56u);
  PS1::ISOReader reader;  // reused, as the controller reuses its mount
  int mounted_cues = 0, mounted_images = 0;
  for (int i = 0; i < iterations; ++i) {
    write_file(work / "rand.bin", g.image());
    const fs::path cue = work / "disc.cue";
    write_file(cue, g.cue_text());
    KelvantorV4::CueSheet sheet = KelvantorV4::parse_cue_sheet(cue.string());
    if (!sheet.parsed) fail("a readable cue sheet was not parsed", i);
    sheet.usable();
    sheet.data_file_index();
    bool raw = false;
    PS1::ISOReader::FirstFileIsRaw(cue.string(), &raw);

    const bool opened = reader.Open(cue.string());
    check_reader(reader, opened, g, i);
    mounted_cues += opened;
    const fs::path image = work / (g.coin() ? "rand.bin" : "pipe.bin");
    const bool opened_image = reader.Open(image.string());
    check_reader(reader, opened_image, g, i);
    mounted_images += opened_image;
    if (i % 2 == 0) reader.Close();
  }
  reader.Close();
  fs::remove_all(work, ec);
  std::printf("fuzz_cdrom_disc: %d inputs, %d cue sheets and %d images mounted, %d failures\n", iterations,
              mounted_cues, mounted_images, g_failures);
  return g_failures == 0 ? 0 : 1;
}
