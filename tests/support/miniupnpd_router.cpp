#include "support/miniupnpd_router.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "net/os.h"
#include "support/child_process.h"
#include "support/temp_path.h"

namespace kelvantor::test {

namespace {

// A random version-4 UUID for the device description.
std::string miniupnpd_uuid() {
  unsigned char r[16] = {};
  if (tnet_os_random_bytes(r, sizeof r) != 0) return "";
  r[6] = static_cast<unsigned char>((r[6] & 0x0f) | 0x40);
  r[8] = static_cast<unsigned char>((r[8] & 0x3f) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[r[i] >> 4];
    out += kHex[r[i] & 15];
  }
  return out;
}

}  // namespace

MiniupnpdRouter::MiniupnpdRouter(const MiniupnpdOptions &options) {
  std::string tmpl = temp_path("kv-miniupnpd-XXXXXX");
  const std::string uuid = miniupnpd_uuid();
  if (uuid.empty() || !mkdtemp(tmpl.data())) {
    error_ = "miniupnpd: no random uuid or temporary folder";
    return;
  }
  dir_ = tmpl;
  const std::string conf = dir_ + "/miniupnpd.conf";
  {
    std::ofstream f(conf);
    f << "ext_ifname=" << options.ext_ifname << "\n"
      << "ext_ip=" << options.ext_ip << "\n"
      << "listening_ip=" << options.listening_ifname << "\n"
      << "port=" << options.http_port << "\n"
      << "enable_upnp=" << (options.upnp ? "yes" : "no") << "\n"
      << "enable_natpmp=" << (options.natpmp ? "yes" : "no") << "\n"
      << "secure_mode=yes\n"
      << "system_uptime=no\n"
      << "uuid=" << uuid << "\n"
      << "lease_file=" << dir_ << "/leases\n"
      << "upnp_table_name=" << options.nft_table << "\n"
      << "upnp_nat_table_name=" << options.nft_table << "\n"
      << "upnp_forward_chain=" << kMiniupnpdForwardChain << "\n"
      << "upnp_nat_chain=" << kMiniupnpdPreroutingChain << "\n"
      << "upnp_nat_postrouting_chain=" << kMiniupnpdPostroutingChain << "\n"
      << "allow 1024-65535 " << options.lan_cidr << " 1024-65535\n"
      << "deny 0-65535 0.0.0.0/0 0-65535\n";
    if (!f.flush()) {
      error_ = "miniupnpd: could not write " + conf;
      return;
    }
  }
  std::vector<std::string> argv = options.wrap;
  for (const char *a : {"miniupnpd", "-d", "-4", "-f"}) argv.emplace_back(a);
  argv.push_back(conf);
  argv.emplace_back("-P");
  argv.push_back(dir_ + "/miniupnpd.pid");
  child_ = std::make_unique<ChildProcess>(argv, ChildOptions{});
  if (!child_->started()) {
    error_ = "miniupnpd: did not start";
    return;
  }
  // The NAT-PMP socket opens after the HTTP one.
  const char *ready = options.natpmp ? "Listening for NAT-PMP/PCP traffic on port 5351" : "HTTP listening on port";
  ready_ = child_->wait_for_line(ready, std::chrono::seconds(10));
  if (!ready_) error_ = "miniupnpd: not ready; log:\n" + child_->err();
}

MiniupnpdRouter::~MiniupnpdRouter() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool MiniupnpdRouter::ok() const { return ready_ && child_ && child_->started(); }

pid_t MiniupnpdRouter::pid() const { return child_ ? child_->pid() : -1; }

std::string MiniupnpdRouter::log() const { return child_ ? child_->err() : std::string(); }

void MiniupnpdRouter::stop() {
  // SIGTERM lets it remove its rules; the destructor of the child kills
  // and reaps it by pid should it not end in time.
  if (child_ && child_->started()) child_->stop(SIGTERM, std::chrono::seconds(5));
  ready_ = false;
}

}  // namespace kelvantor::test
