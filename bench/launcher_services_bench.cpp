// The launcher services that run inside its frame loop or on player action:
// launcher_cover_job_poll (target: under 1 us a call, so the cover job never
// blocks a frame); tarvic_emoji_scan over chat-like text (target: at least
// 100 MB/s); squaring a 1024 x 1024 picture into the four icon sizes
// (target: under 50 ms).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/launcher_cover.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_icon.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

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
  return sink == -1 ? 1 : 0;
}
