// A home router's port-forwarding service for reachability tests: Debian's
// miniupnpd (nftables build) started in the foreground as a child process
// from an argument vector, usually inside a test namespace, with a config
// file, pid file and lease file in a temporary folder of its own. UPnP and
// NAT-PMP are each switchable. Its rules go to the nftables table the test
// names, which the test makes beforehand (table, forward chain and the two
// NAT chains miniupnpd fills). Stopped by its pid (SIGTERM, then SIGKILL)
// when stop() is called or the object goes away; the folder is removed then.
#ifndef KELVANTOR_TESTS_SUPPORT_MINIUPNPD_ROUTER_H
#define KELVANTOR_TESTS_SUPPORT_MINIUPNPD_ROUTER_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvantor::test {

class ChildProcess;

struct MiniupnpdOptions {
  std::string ext_ifname;       // the outside interface
  std::string ext_ip;           // its address (miniupnpd refuses private ones)
  std::string listening_ifname; // the LAN interface it serves
  std::string lan_cidr;         // clients allowed to map ports, e.g. "10.0.1.0/24"
  int http_port = 5000;
  bool upnp = true;
  bool natpmp = true;
  std::string nft_table = "kvupnp";  // inet table holding its chains
  // Put before the miniupnpd argument vector, e.g. {"ip", "netns", "exec",
  // "<namespace>"} (support/netns.h).
  std::vector<std::string> wrap;
};

// The chains miniupnpd's nftables backend expects in its table.
constexpr const char *kMiniupnpdForwardChain = "miniupnpd";
constexpr const char *kMiniupnpdPreroutingChain = "prerouting_miniupnpd";
constexpr const char *kMiniupnpdPostroutingChain = "postrouting_miniupnpd";

class MiniupnpdRouter {
 public:
  explicit MiniupnpdRouter(const MiniupnpdOptions &options);
  ~MiniupnpdRouter();
  MiniupnpdRouter(const MiniupnpdRouter &) = delete;
  MiniupnpdRouter &operator=(const MiniupnpdRouter &) = delete;

  // True once miniupnpd reported its enabled services listening.
  bool ok() const;
  // Why it did not start (its log included).
  const std::string &error() const { return error_; }
  pid_t pid() const;
  // What it wrote on standard error so far.
  std::string log() const;

  // Stops it by its pid and reaps it; safe to call twice.
  void stop();

 private:
  std::unique_ptr<ChildProcess> child_;
  std::string dir_;
  std::string error_;
  bool ready_ = false;
};

}  // namespace kelvantor::test

#endif
