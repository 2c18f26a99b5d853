// Figures for the lobby's wire and player services, one core each: the chat
// filter over 255-byte lines with a generated list of 462 words (70 matching
// anywhere, a quarter with letters outside ASCII, as the shipped list of the
// original lobby had), and 65,535-byte masked WebSocket text frames written
// to one end of a socket pair and read back on the other by a second thread.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/chat_filter.h"
#include "net/websocket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSliceSeconds = 0.5;

void report(const char *what, double value, const char *unit, double target) {
  std::printf("%-58s %12.1f %s   (target >= %.0f %s)\n", what, value, unit, target, unit);
}

// Letters the generated words draw from: ASCII, Latin accents, Cyrillic.
const char *const kBenchAscii = "abcdefghijklmnopqrstuvwxyz";
const char *const kBenchWide[] = {"é", "ö", "ñ", "ç", "å", "п", "л", "о", "х", "й", "ж", "ш"};

std::string bench_word(std::mt19937 &rng, bool wide) {
  const int letters = 3 + static_cast<int>(rng() % 8);
  std::string w;
  for (int i = 0; i < letters; ++i) {
    if (wide && rng() % 3 == 0) w += kBenchWide[rng() % 12];
    else w += kBenchAscii[rng() % 26];
  }
  return w;
}

double chat_filter_lines_per_second() {
  std::mt19937 rng(4620);
  std::vector<std::string> words;
  std::string list;
  for (int i = 0; i < 462; ++i) {
    words.push_back(bench_word(rng, i % 4 == 0));
    list += (i % 7 == 0 && i / 7 < 70 ? "~" : "") + words.back() + "\n";
  }
  if (tnet_chat_filter_use_words_for_test(list.data(), list.size()) != 462) {
    std::fprintf(stderr, "net_services_bench: the generated list did not load\n");
    return 0;
  }
  // 64 lines of 255 bytes: mostly ordinary words, now and then a listed one.
  std::vector<std::string> lines;
  for (int l = 0; l < 64; ++l) {
    std::string line;
    while (line.size() < 255) {
      line += rng() % 10 == 0 ? words[rng() % words.size()] : bench_word(rng, rng() % 5 == 0);
      line += rng() % 6 == 0 ? ", " : " ";
    }
    // Cut at a character boundary at or below 255 bytes.
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    lines.push_back(line.substr(0, cut));
  }
  char buf[256];
  uint64_t done = 0, masked = 0;
  const auto t0 = Clock::now();
  double elapsed = 0;
  do {
    for (const std::string &line : lines) {
      std::memcpy(buf, line.c_str(), line.size() + 1);
      masked += static_cast<uint64_t>(tnet_chat_filter_apply(buf, sizeof buf));
    }
    done += lines.size();
    elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (elapsed < kSliceSeconds);
  std::printf("(%llu matches masked in %llu lines)\n", static_cast<unsigned long long>(masked),
              static_cast<unsigned long long>(done));
  return double(done) / elapsed;
}

double ws_frames_megabytes_per_second() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const std::string text(65535, 'w');
  constexpr int kFrames = 4000;
  int read_ok = 0;
  std::thread reader([&] {
    std::vector<char> buf(65536);
    for (int i = 0; i < kFrames; ++i) {
      if (tnet_ws_read_text(fds[1], buf.data(), buf.size(), nullptr) != 65535) break;
      ++read_ok;
    }
  });
  const auto t0 = Clock::now();
  int written = 0;
  for (int i = 0; i < kFrames; ++i) {
    if (tnet_ws_write_text(fds[0], text.c_str(), 1) != 0) break;
    ++written;
  }
  if (written < kFrames) ::shutdown(fds[0], SHUT_WR);
  reader.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fds[0]);
  ::close(fds[1]);
  if (written != kFrames || read_ok != kFrames) {
    std::fprintf(stderr, "net_services_bench: %d frames written, %d read of %d\n", written, read_ok, kFrames);
    return 0;
  }
  return double(kFrames) * 65535.0 / elapsed / 1e6;
}

}  // namespace

int main() {
  const double lines = chat_filter_lines_per_second();
  report("chat filter, 255-byte lines, 462 words", lines, "lines/s", 100000);
  const double mbs = ws_frames_megabytes_per_second();
  report("WebSocket text frames of 65,535 bytes, masked, socket pair", mbs, "MB/s", 200);
  return lines > 0 && mbs > 0 ? 0 : 1;
}
