// The real program refusing a match before any guest runs: each netplay gate
// ends the start with exit status 1, its refusal code and its line. The disc
// gate reads the title's netplay fingerprints from game.toml.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "cdrom/disc_identity.h"

namespace kelvantor::apptest {
namespace {

// A UDP socket on a loopback port the system picked; closed with the object.
struct HeldPort {
  int fd = -1;
  uint16_t port = 0;
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
};

class NetplayGatesProcess : public TempTree {
 protected:
  RunResult run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {}) {
    std::map<std::string, std::string> vars = env;
    for (const char *name : {"PSX_NETPLAY", "PSX_NET_BIND", "PSX_NET_PEER", "PSX_NET_SLOT", "PSX_NET_DELAY",
                             "PSX_NET_TEST_INPUT_SEED", "PSX_NET_TEST_CORRUPT"})
      vars.emplace(name, "\x01");
    return run_kelvantor(exe(), args, root(), vars);
  }
  // A title on the SLUS test disc; `netplay` is the [netplay] table's body.
  void title(const std::string &netplay = "", const std::string &settings = "") {
    write_image("bios/openbios.bin", 524288, 0xA5A5A5A5);
    std::string tables = netplay.empty() ? "" : "[netplay]\n" + netplay;
    write("game.toml", game_toml("id = \"SLUS-12345\"\ndisc = \"" + slus_disc().string() + "\"\ndiscs = [\"" +
                                     slus_disc().string() + "\"]\n",
                                 tables));
    write("settings.toml", settings);
  }
};

void expect_refused(const RunResult &r, const std::string &code, const std::string &line) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("kelvantor: start refused (" + code + ")\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("kelvantor runtime: executing from PC"), std::string::npos) << "no guest runs";
  EXPECT_EQ(r.out.find("lockstep armed"), std::string::npos);
}

TEST_F(NetplayGatesProcess, EachGateRefusesWithItsCode) {
  const std::string fp = KelvantorV4::identify_disc(slus_disc().string()).toc_fingerprint;
  ASSERT_EQ(fp.size(), 64u);
  const std::string other(64, '0');
  HeldPort held;
  ASSERT_NE(held.port, 0);
  const std::string held_bind = "127.0.0.1:" + std::to_string(held.port);
  struct Row {
    const char *what;
    std::string netplay, settings;
    std::vector<std::string> args;
    const char *code;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"a disc other than the title's fingerprint", "required_disc_fp = \"" + other + "\"\n", "",
       {"--net-bind", "127.0.0.1:0"}, "netplay_disc", "kelvantor: netplay refused — disc mount not valid for online ("},
      {"a disc other than its per-disc fingerprint", "required_disc_fp = \"" + fp + "\"\nrequired_disc_fps = [\"" +
                                                         other + "\"]\n",
       "", {"--net-bind", "127.0.0.1:0"}, "netplay_disc",
       "kelvantor: netplay refused — disc mount not valid for online ("},
      {"no listen address", "required_disc_fps = [\"" + fp + "\"]\n", "", {"--net-bind", ""}, "netplay_address",
       "kelvantor: netplay refused — empty bind (bind='' peer='' session=1)\n"},
      {"a mouse on the seat", "", "[controller]\np1_device = \"mouse\"\n", {"--net-bind", "127.0.0.1:0"},
       "netplay_seat", "kelvantor: netplay refused — Netplay needs a pad or the keyboard: port 1 is set to a PS1 Mouse."},
      {"a port another program holds", "", "", {"--net-bind", held_bind, "--net-peer", "127.0.0.1:9"},
       "netplay_start", "Another program or the operating system holds that port."},
      {"a malformed peer", "", "", {"--net-bind", "127.0.0.1:0", "--net-peer", "127.0.0.1:x9"}, "netplay_start",
       "kelvantor: netplay start failed ("},
      {"a bind of 64 characters", "", "", {"--net-bind", "127.0.0.1:" + std::string(54, '7')}, "netplay_start",
       "kelvantor: netplay start failed ("},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    title(r.netplay, r.settings);
    std::vector<std::string> args = {"--headless", "--netplay", "--net-slot", "0"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    expect_refused(run(args), r.code, r.line);
  }
}

}  // namespace
}  // namespace kelvantor::apptest
