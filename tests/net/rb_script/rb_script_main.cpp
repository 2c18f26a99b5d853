// rb_script: the scripted match peer as a program.
//   rb_script [--bind host:port] [--peer host:port] [--poll-ms N] SCRIPT
// Binds (default 127.0.0.1:0), prints "rb_script: bound <host>:<port>" on
// standard error, then follows the script file; each receive poll waits up
// to N ms (default 10) for the socket. Exit 0 when every line held, 1 with
// the first unmet expectation printed, 2 for bad arguments or a bad script.
#include <arpa/inet.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "net/os.h"
#include "rb_script.h"

namespace {

class PollHost : public rb_script::Host {
 public:
  explicit PollHost(int wait_ms) : wait_ms_(wait_ms) {}
  void poll(int fd) override {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, wait_ms_);
  }

 private:
  int wait_ms_;
};

int usage() {
  std::fprintf(stderr, "usage: rb_script [--bind host:port] [--peer host:port] [--poll-ms N] SCRIPT\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string bind = "127.0.0.1:0";
  std::string peer;
  std::string path;
  int poll_ms = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--bind" || a == "--peer" || a == "--poll-ms") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--bind") bind = v;
      else if (a == "--peer") peer = v;
      else {
        poll_ms = std::atoi(v.c_str());
        if (poll_ms < 0 || poll_ms > 10000) return usage();
      }
    } else if (path.empty() && !a.empty() && a[0] != '-') {
      path = a;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "rb_script: cannot read %s\n", path.c_str());
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  rb_script::Runner runner(bind);
  if (!runner.ok()) {
    std::fprintf(stderr, "rb_script: cannot bind %s\n", bind.c_str());
    return 2;
  }
  if (!peer.empty()) {
    char name[64];
    uint16_t port = 0;
    sockaddr_in addr{};
    if (tnet_os_parse_hostport(peer.c_str(), name, sizeof name, &port) != 0 ||
        tnet_os_resolve_sockaddr(name, port, &addr) != 0) {
      std::fprintf(stderr, "rb_script: cannot resolve %s\n", peer.c_str());
      return 2;
    }
    runner.set_peer(addr);
  }
  if (!runner.load(text.str())) {
    std::fprintf(stderr, "%s (in %s)\n", runner.error().c_str(), path.c_str());
    return 2;
  }
  const size_t colon = bind.rfind(':');
  std::fprintf(stderr, "rb_script: bound %s:%u\n", bind.substr(0, colon).c_str(), unsigned(runner.port()));
  std::fflush(stderr);
  PollHost host(poll_ms);
  if (!runner.run(host)) {
    std::fprintf(stderr, "%s\n", runner.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "rb_script: done, sent %llu, received %llu\n", static_cast<unsigned long long>(runner.sent()),
               static_cast<unsigned long long>(runner.received()));
  return 0;
}
