// Figures for the lobby's wire and player services, one core each: the chat
// filter over 255-byte lines with a generated list of 462 words (70 matching
// anywhere, a quarter with letters outside ASCII, as the shipped list of the
// original lobby had), and 65,535-byte masked WebSocket text frames written
// to one end of a socket pair and read back on the other by a second thread;
// and the account sign-in's resume on loopback: a fresh record loads the
// saved secret and proves it to the stand-in lobby server (challenge, HMAC
// proof, session), timed from tnet_account_pump to the signed-in state, the
// median and worst of 20 resumes. Its files live in a temporary folder
// removed at the end.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "net/account.h"
#include "net/account_internal.h"
#include "net/chat_filter.h"
#include "net/websocket.h"
#include "support/lobby_standin_run.h"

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

// Median and worst resumed sign-in in milliseconds; false when the stand-in
// did not start or a resume failed.
bool account_resume_ms(double &median, double &worst) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "kelvantor_bench_account_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "bench_net_services: no temporary folder\n");
    return false;
  }
  const fs::path dir = tmpl;
  bool ok = true;
  {
    const nlohmann::json config = {
        {"accounts", nlohmann::json::array({{{"player_id", "p1"}, {"secret", "bench-secret-0123456789"}}})}};
    kelvantor::test::LobbyStandin server(KELVANTOR_LOBBY_STANDIN, dir, config);
    if (!server.started()) {
      std::fprintf(stderr, "bench_net_services: the stand-in lobby server did not start\n");
      ok = false;
    } else {
      const fs::path secret = dir / "netplay_secret";
      std::vector<double> ms;
      for (int i = 0; i < 20 && ok; ++i) {
        std::ofstream(secret) << "p1 bench-secret-0123456789\n";
        tnet_account_reset();
        tnet_account_set_secret_path(secret.c_str());
        tnet_account_init(server.url().c_str());
        const auto t0 = Clock::now();
        tnet_account_pump();
        while (tnet_account_busy()) std::this_thread::yield();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (tnet_account_state() != TNET_ACCOUNT_SIGNED_IN) {
          std::fprintf(stderr, "bench_net_services: resume failed: %s\n", tnet_account_error());
          ok = false;
        }
      }
      tnet_account_reset();
      if (ok) {
        std::sort(ms.begin(), ms.end());
        median = ms[ms.size() / 2];
        worst = ms.back();
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok;
}

}  // namespace

int main() {
  const double lines = chat_filter_lines_per_second();
  report("chat filter, 255-byte lines, 462 words", lines, "lines/s", 100000);
  const double mbs = ws_frames_megabytes_per_second();
  report("WebSocket text frames of 65,535 bytes, masked, socket pair", mbs, "MB/s", 200);
  double median = 0, worst = 0;
  const bool resumed = account_resume_ms(median, worst);
  if (resumed)
    std::printf("%-58s %12.2f ms (worst %.2f ms)   (target <= 200 ms)\n", "resumed sign-in on loopback, median of 20", median,
                worst);
  return lines > 0 && mbs > 0 && resumed ? 0 : 1;
}
