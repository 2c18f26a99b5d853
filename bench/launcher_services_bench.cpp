// The launcher services that run inside its frame loop or on player action:
// launcher_cover_job_poll (target: under 1 us a call, so the cover job never
// blocks a frame); tarvic_emoji_scan over chat-like text (target: at least
// 100 MB/s); squaring a 1024 x 1024 picture into the four icon sizes
// (target: under 50 ms); the launcher's digests on one core (targets: CRC-32
// at least 400 MB/s, SHA-1 300 MB/s, SHA-256 150 MB/s); a 1-MiB BPS patch
// over a 32-MiB source (target: within 200 ms).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_cover.h"
#include "launcher/launcher_digests.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_icon.h"
#include "launcher/rom_patch.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// BPS numbers in the format's variable-length form.
void bps_number(std::vector<uint8_t> &out, uint64_t v) {
  for (;;) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (!v) {
      out.push_back(x | 0x80);
      return;
    }
    out.push_back(x);
    --v;
  }
}

void bps_le32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 32-MiB target from a 32-MiB source: 32 KiB read from the source, then
// 1 KiB of new bytes, repeated, with a source copy from elsewhere now and
// then; the patch is about 1 MiB.
std::vector<uint8_t> make_bps(const std::vector<uint8_t> &source, std::vector<uint8_t> *target) {
  std::vector<uint8_t> p = {'B', 'P', 'S', '1'};
  bps_number(p, source.size());
  bps_number(p, source.size());
  bps_number(p, 0);
  target->clear();
  int64_t src_cursor = 0;
  uint32_t seed = 12345;
  while (target->size() < source.size()) {
    const size_t out = target->size();
    const size_t left = source.size() - out;
    if ((out / 33792) % 7 == 3 && left >= 32768) {
      // Source copy of 32 KiB from the far half of the source.
      const int64_t from = static_cast<int64_t>((out + source.size() / 2) % (source.size() - 32768));
      const int64_t d = from - src_cursor;
      bps_number(p, ((32768 - 1) << 2) | 2);
      bps_number(p, (static_cast<uint64_t>(d < 0 ? -d : d) << 1) | (d < 0 ? 1 : 0));
      target->insert(target->end(), source.begin() + from, source.begin() + from + 32768);
      src_cursor = from + 32768;
    } else {
      const size_t n = left < 32768 ? left : 32768;
      bps_number(p, ((n - 1) << 2) | 0);
      target->insert(target->end(), source.begin() + out, source.begin() + out + n);
    }
    const size_t now = target->size();
    const size_t fresh = source.size() - now < 1024 ? source.size() - now : 1024;
    if (!fresh) break;
    bps_number(p, ((fresh - 1) << 2) | 1);
    for (size_t i = 0; i < fresh; ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint8_t b = static_cast<uint8_t>(seed >> 16);
      p.push_back(b);
      target->push_back(b);
    }
  }
  bps_le32(p, tarvicui_crc32_compute(source.data(), source.size()));
  bps_le32(p, tarvicui_crc32_compute(target->data(), target->size()));
  bps_le32(p, tarvicui_crc32_compute(p.data(), p.size()));
  return p;
}

}  // namespace

int main() {
  // Poll of an idle or finished job.
  char result[16];
  const int polls = 2000000;
  auto t0 = Clock::now();
  int sink = 0;
  for (int i = 0; i < polls; ++i) sink += launcher_cover_job_poll(result);
  const double poll_ns = seconds_since(t0) * 1e9 / polls;
  std::printf("launcher_cover_job_poll: %.1f ns per call (target < 1000)\n", poll_ns);

  // Chat-like text: mostly ASCII words with an emoji now and then.
  std::string chat;
  const char *lines[] = {"gg everyone, that was close ", "brb getting coffee \xE2\x98\x95 ",
                         "lol \xF0\x9F\x98\x82\xF0\x9F\x98\x82 nice save ", "rematch? 1\xEF\xB8\x8F\xE2\x83\xA3 more ",
                         "from \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA with love \xE2\x9D\xA4\xEF\xB8\x8F "};
  while (chat.size() < (size_t{64} << 20)) chat += lines[chat.size() % 5];
  t0 = Clock::now();
  size_t pos = 0, found = 0;
  for (;;) {
    size_t st = 0, len = 0;
    if (!tarvic_emoji_scan(chat.data(), chat.size(), pos, &st, &len)) break;
    pos = st + len;
    ++found;
  }
  const double scan_s = seconds_since(t0);
  std::printf("tarvic_emoji_scan: %.0f MB/s over %zu MB, %zu sequences (target >= 100)\n",
              chat.size() / scan_s / 1e6, chat.size() >> 20, found);

  // Squaring into the icon file's sizes.
  std::vector<uint8_t> picture(size_t{1024} * 1024 * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  std::vector<uint8_t> out(size_t{256} * 256 * 4);
  t0 = Clock::now();
  const int rounds = 5;
  for (int r = 0; r < rounds; ++r)
    for (int edge : {16, 32, 48, 256}) launcher_icon_square(picture.data(), 1024, 1024, edge, 0, out.data());
  std::printf("square 1024x1024 to 16/32/48/256: %.1f ms (target < 50)\n", seconds_since(t0) * 1000 / rounds);

  // Digests over 64 MiB of varied bytes; the best of three runs.
  std::vector<uint8_t> bytes(size_t{64} << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  auto best_mbs = [&](auto &&run) {
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
      const auto t = Clock::now();
      run();
      const double s = seconds_since(t);
      if (s < best) best = s;
    }
    return bytes.size() / best / 1e6;
  };
  uint32_t crc = 0;
  uint8_t digest[32];
  const double crc_mbs = best_mbs([&] { crc ^= tarvicui_crc32_compute(bytes.data(), bytes.size()); });
  const double sha1_mbs = best_mbs([&] { tarvicui_sha1_compute(bytes.data(), bytes.size(), digest); });
  sink += digest[0];
  const double sha256_mbs = best_mbs([&] { tarvicui_sha256_compute(bytes.data(), bytes.size(), digest); });
  sink += digest[0] + static_cast<int>(crc & 1);
  std::printf("tarvicui_crc32_compute: %.0f MB/s (target >= 400)\n", crc_mbs);
  std::printf("tarvicui_sha1_compute: %.0f MB/s (target >= 300)\n", sha1_mbs);
  std::printf("tarvicui_sha256_compute: %.0f MB/s (target >= 150)\n", sha256_mbs);

  // A BPS patch of about 1 MiB over a 32-MiB source, checks included.
  std::vector<uint8_t> source(bytes.begin(), bytes.begin() + (size_t{32} << 20));
  std::vector<uint8_t> target;
  const std::vector<uint8_t> patch = make_bps(source, &target);
  double best = 1e30, first = 0.0;
  for (int r = 0; r < 3; ++r) {
    uint8_t *result = nullptr;
    size_t result_size = 0;
    const auto t = Clock::now();
    const int ok = rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &result, &result_size);
    const double s = seconds_since(t);
    if (!ok || result_size != target.size() || std::memcmp(result, target.data(), target.size()) != 0) {
      std::printf("rom_patch_apply: the BPS patch did not give its target\n");
      std::free(result);
      return 1;
    }
    std::free(result);
    if (r == 0) first = s;
    if (s < best) best = s;
  }
  // The first run also pays for the result's first-touch page faults, which
  // on some virtual machines cost more than the decoding.
  std::printf("rom_patch_apply: %.2f MiB BPS over 32 MiB in %.1f ms, best of 3 (target <= 200); first run %.1f ms\n",
              patch.size() / 1048576.0, best * 1000, first * 1000);
  return sink == -1 ? 1 : 0;
}
