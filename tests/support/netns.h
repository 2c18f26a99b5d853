// Network namespaces for tests that need two or more hosts: a lab object
// makes namespaces named with a per-run prefix ("kv<pid>-"), joins them with
// veth pairs, gives them addresses (private and documentation ranges, inside
// the namespaces only), routes, nftables rules and their own resolv.conf and
// hosts files (/etc/netns/<name>/), runs code or programs inside them, and
// removes everything it made when it is destroyed. Creating a lab first
// removes what earlier runs left behind whose pid is no longer alive.
//
// Every `ip` and `nft` call is started from an argument vector; nothing goes
// through a shell. The lab needs root: without it ok() is false and error()
// says so, and the tests using it fail with that line (they never skip).
//
// Running code inside a namespace: run_inside() moves a fresh thread into
// the namespace with setns(2) (only that thread's network namespace
// changes) and runs the function there, so a test can call the library
// directly; exec_argv() wraps an argument vector in `ip netns exec <ns>` for
// programs started through support/child_process.
#ifndef KELVANTOR_TESTS_SUPPORT_NETNS_H
#define KELVANTOR_TESTS_SUPPORT_NETNS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvantor::test {

// Empty when this process may make network namespaces, else the reason
// ("network namespace tests need root (euid 1000)").
std::string netns_root_problem();

// Removes the namespaces and /etc/netns folders whose name starts
// "kv<pid>-" for a pid that no longer runs (veth pairs are made inside the
// namespaces and go with them). The number removed.
int netns_sweep_dead_runs();

class NetnsLab {
 public:
  NetnsLab();   // sweeps dead runs, checks root
  ~NetnsLab();  // removes every namespace, link, nft table and file it made
  NetnsLab(const NetnsLab &) = delete;
  NetnsLab &operator=(const NetnsLab &) = delete;

  bool ok() const { return error_.empty(); }
  // The first failure of the lab (including the command and its output).
  const std::string &error() const { return error_; }
  const std::string &prefix() const { return prefix_; }

  // Makes the namespace prefix + `name` with its loopback up; the full name
  // ("" on failure). `name` is short: namespace names are file names.
  std::string add_namespace(const std::string &name);
  // A veth pair with end `if_a` in namespace `ns_a` and `if_b` in `ns_b`
  // (full names; interface names up to 15 characters), both ends up.
  bool add_veth(const std::string &ns_a, const std::string &if_a, const std::string &ns_b,
                const std::string &if_b);
  // `cidr` such as "10.77.0.1/24" on interface `ifname` of `ns`.
  bool add_address(const std::string &ns, const std::string &ifname, const std::string &cidr);
  // A route in `ns`: `dest` ("default" or a CIDR) via gateway `via` (may be
  // empty) on device `dev` (may be empty when `via` is given).
  bool add_route(const std::string &ns, const std::string &dest, const std::string &via,
                 const std::string &dev);
  // An nftables table "kvlab" in `ns` (made on first use) whose input and
  // output chains drop `percent` % of UDP to or from `udp_port` at random
  // (numgen random mod 100 < percent).
  bool drop_udp_random(const std::string &ns, int udp_port, int percent);
  // Turns IPv4 forwarding on in `ns`.
  bool enable_forwarding(const std::string &ns);
  // Makes `ns` a home router: forwarding on, and an nftables table "kvnat"
  // whose postrouting chain masquerades what leaves by `out_if` and whose
  // input chain drops UDP arriving on `out_if` that belongs to no flow of
  // its own. Without that drop such a datagram's (unanswered) flow would
  // take the tuple a later outgoing flow needs, and masquerade would move
  // that flow to another port, breaking hole punching.
  bool masquerade(const std::string &ns, const std::string &out_if);
  // /etc/netns/<ns>/resolv.conf (nameserver 127.0.0.1, timeout 1, one
  // attempt: nothing listens there, so unknown names fail at once) and
  // /etc/netns/<ns>/hosts with `hosts_lines` ("10.77.0.2 peer") after the
  // loopback lines. Seen by programs started with exec_argv().
  bool write_resolver(const std::string &ns, const std::vector<std::string> &hosts_lines);

  // Runs `fn` on a new thread moved into namespace `ns`; false (and fn not
  // run) when the thread cannot enter it.
  bool run_inside(const std::string &ns, const std::function<void()> &fn);
  // {"ip", "netns", "exec", ns, argv...}.
  static std::vector<std::string> exec_argv(const std::string &ns,
                                            const std::vector<std::string> &argv);
  // Runs `argv` (an `ip`/`nft` call or any program) to its end: its exit
  // status (128 + the signal when one ended it), or -1 when it could not
  // start or did not end within a minute (it is then killed). Standard
  // output and error go to `out` and `err` when given. error() is untouched.
  static int run_status(const std::vector<std::string> &argv, std::string *out = nullptr,
                        std::string *err = nullptr);
  // run_status for a step that must succeed: true on status 0, else the
  // command, its status and its standard error are recorded in error().
  bool run(const std::vector<std::string> &argv, std::string *out = nullptr);

 private:
  bool fail(const std::string &what);
  std::string prefix_;
  std::string error_;
  std::vector<std::string> namespaces_;   // full names, removal in reverse
  std::vector<std::string> nft_tables_;   // namespaces holding table "kvlab"
};

}  // namespace kelvantor::test

#endif
