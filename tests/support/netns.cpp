#include "support/netns.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"

namespace kelvantor::test {

namespace {

namespace fs = std::filesystem;

// The pid of a name "kv<pid>-...", or -1 for any other name.
long netns_prefix_pid(const std::string &name) {
  if (name.size() < 4 || name.compare(0, 2, "kv") != 0) return -1;
  size_t i = 2;
  long pid = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 12) pid = pid * 10 + (name[i++] - '0');
  if (i == 2 || i >= name.size() || name[i] != '-') return -1;
  return pid;
}

bool netns_pid_dead(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

std::string netns_join(const std::vector<std::string> &argv) {
  std::string s;
  for (const std::string &a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Runs argv to its end, both output streams read through pipes. The exit
// status (128 + signal when killed), or -1 when it could not start or did
// not end within the bound (it is then killed).
int netns_run_program(const std::vector<std::string> &argv, std::string *out, std::string *err) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return -1;
  }
  SpawnPlan plan;
  plan.argv = argv;
  plan.env = test_environment();
  plan.out.fd = out_pipe[1];
  plan.err.fd = err_pipe[1];
  const pid_t pid = spawn_child(plan);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string *sinks[2] = {out, err};
  std::string discard;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool timed_out = false;
  while (pid > 0 && (fds[0] >= 0 || fds[1] >= 0)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (::poll(p, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0) {
        (sinks[i] ? sinks[i] : &discard)->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  if (pid <= 0) return -1;
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool netns_quiet(const std::vector<std::string> &argv) { return netns_run_program(argv, nullptr, nullptr) == 0; }

bool netns_write_file(const fs::path &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return static_cast<bool>(f.flush());
}

}  // namespace

std::string netns_root_problem() {
  if (::geteuid() == 0) return {};
  return "network namespace tests need root (euid " + std::to_string(::geteuid()) +
         "): run them as root, as CI does";
}

int netns_sweep_dead_runs() {
  int removed = 0;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/run/netns", ec)) {
    const std::string name = e.path().filename().string();
    if (netns_pid_dead(netns_prefix_pid(name)) && netns_quiet({"ip", "netns", "del", name})) ++removed;
  }
  ec.clear();
  for (const auto &e : fs::directory_iterator("/etc/netns", ec)) {
    const std::string name = e.path().filename().string();
    std::error_code rm;
    if (netns_pid_dead(netns_prefix_pid(name)) && fs::remove_all(e.path(), rm) > 0 && !rm) ++removed;
  }
  return removed;
}

NetnsLab::NetnsLab() : prefix_("kv" + std::to_string(::getpid()) + "-") {
  error_ = netns_root_problem();
  if (ok()) netns_sweep_dead_runs();
}

NetnsLab::~NetnsLab() {
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
    netns_quiet({"ip", "netns", "del", *it});
    std::error_code ec;
    fs::remove_all(fs::path("/etc/netns") / *it, ec);
  }
}

bool NetnsLab::fail(const std::string &what) {
  if (error_.empty()) error_ = what;
  return false;
}

int NetnsLab::run_status(const std::vector<std::string> &argv, std::string *out, std::string *err) {
  return netns_run_program(argv, out, err);
}

bool NetnsLab::run(const std::vector<std::string> &argv, std::string *out) {
  std::string err;
  const int rc = netns_run_program(argv, out, &err);
  if (rc == 0) return true;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  return fail("netns: `" + netns_join(argv) + "` " +
              (rc < 0 ? std::string("did not start or end") : "exited " + std::to_string(rc)) +
              (err.empty() ? "" : ": " + err));
}

std::string NetnsLab::add_namespace(const std::string &name) {
  if (!ok()) return {};
  const std::string full = prefix_ + name;
  if (!run({"ip", "netns", "add", full})) return {};
  namespaces_.push_back(full);
  if (!run({"ip", "-n", full, "link", "set", "lo", "up"})) return {};
  return full;
}

bool NetnsLab::add_veth(const std::string &ns_a, const std::string &if_a, const std::string &ns_b,
                        const std::string &if_b) {
  if (!ok()) return false;
  // Both ends are made inside their namespaces; nothing appears in ours.
  return run({"ip", "link", "add", if_a, "netns", ns_a, "type", "veth", "peer", "name", if_b, "netns", ns_b}) &&
         run({"ip", "-n", ns_a, "link", "set", if_a, "up"}) && run({"ip", "-n", ns_b, "link", "set", if_b, "up"});
}

bool NetnsLab::add_address(const std::string &ns, const std::string &ifname, const std::string &cidr) {
  return ok() && run({"ip", "-n", ns, "addr", "add", cidr, "dev", ifname});
}

bool NetnsLab::add_route(const std::string &ns, const std::string &dest, const std::string &via,
                         const std::string &dev) {
  if (!ok()) return false;
  std::vector<std::string> argv = {"ip", "-n", ns, "route", "add", dest};
  if (!via.empty()) argv.insert(argv.end(), {"via", via});
  if (!dev.empty()) argv.insert(argv.end(), {"dev", dev});
  return run(argv);
}

bool NetnsLab::drop_udp_random(const std::string &ns, int udp_port, int percent) {
  if (!ok()) return false;
  if (udp_port < 1 || udp_port > 65535 || percent < 0 || percent > 100)
    return fail("netns: drop_udp_random wants a port 1..65535 and a percentage 0..100");
  bool have_table = false;
  for (const std::string &t : nft_tables_) have_table = have_table || t == ns;
  if (!have_table) {
    if (!run(exec_argv(ns, {"nft", "add", "table", "inet", "kvlab"})) ||
        !run(exec_argv(ns, {"nft", "add", "chain", "inet", "kvlab", "input", "{", "type", "filter", "hook",
                            "input", "priority", "0", ";", "}"})))
      return false;
    nft_tables_.push_back(ns);
  }
  // Input only (a drop on output would fail the sender's call instead of
  // losing the datagram); one random draw per datagram even when both of
  // its ports are the one named.
  if (percent == 0) return true;
  // "numgen random mod 100" draws 0..99 and nft refuses the bound 100:
  // 100 % drops without a draw.
  std::vector<std::string> draw = {"numgen", "random", "mod", "100", "<", std::to_string(percent)};
  if (percent == 100) draw.clear();
  const std::string port = std::to_string(udp_port);
  std::vector<std::string> to_port = {"nft", "add", "rule", "inet", "kvlab", "input", "udp", "dport", port};
  std::vector<std::string> from_port = {"nft", "add", "rule",  "inet", "kvlab", "input", "udp",
                                        "sport", port,  "udp", "dport", "!=",    port};
  for (auto *rule : {&to_port, &from_port}) {
    rule->insert(rule->end(), draw.begin(), draw.end());
    rule->push_back("drop");
    if (!run(exec_argv(ns, *rule))) return false;
  }
  return true;
}

bool NetnsLab::enable_forwarding(const std::string &ns) {
  return ok() && run(exec_argv(ns, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}));
}

bool NetnsLab::masquerade(const std::string &ns, const std::string &out_if) {
  return enable_forwarding(ns) && run(exec_argv(ns, {"nft", "add", "table", "inet", "kvnat"})) &&
         run(exec_argv(ns, {"nft", "add", "chain", "inet", "kvnat", "postrouting", "{", "type", "nat", "hook",
                            "postrouting", "priority", "100", ";", "policy", "accept", ";", "}"})) &&
         run(exec_argv(ns, {"nft", "add", "rule", "inet", "kvnat", "postrouting", "oifname", out_if, "masquerade"})) &&
         run(exec_argv(ns, {"nft", "add", "chain", "inet", "kvnat", "input", "{", "type", "filter", "hook", "input",
                            "priority", "0", ";", "policy", "accept", ";", "}"})) &&
         run(exec_argv(ns, {"nft", "add", "rule", "inet", "kvnat", "input", "iifname", out_if, "meta", "l4proto",
                            "udp", "ct", "state", "new", "drop"}));
}

bool NetnsLab::write_resolver(const std::string &ns, const std::vector<std::string> &hosts_lines) {
  if (!ok()) return false;
  const fs::path dir = fs::path("/etc/netns") / ns;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("netns: cannot make " + dir.string() + ": " + ec.message());
  std::string hosts = "127.0.0.1 localhost\n";
  for (const std::string &line : hosts_lines) hosts += line + "\n";
  // Names are looked up in these files and then at a name server on the
  // namespace's own loopback where nothing listens: an unknown name is
  // refused at once. nsswitch.conf keeps host-wide resolver daemons out.
  if (!netns_write_file(dir / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n") ||
      !netns_write_file(dir / "hosts", hosts) ||
      !netns_write_file(dir / "nsswitch.conf",
                        "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\nnetworks: files\n"))
    return fail("netns: cannot write the resolver files in " + dir.string());
  return true;
}

bool NetnsLab::run_inside(const std::string &ns, const std::function<void()> &fn) {
  const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("netns: cannot open /run/netns/" + ns + ": " + std::strerror(errno));
  bool entered = false;
  int setns_errno = 0;
  std::thread inside([&] {
    if (::setns(fd, CLONE_NEWNET) != 0) {
      setns_errno = errno;
      return;
    }
    entered = true;
    fn();
  });
  inside.join();
  ::close(fd);
  if (!entered) return fail("netns: cannot enter " + ns + ": " + std::strerror(setns_errno));
  return true;
}

std::vector<std::string> NetnsLab::exec_argv(const std::string &ns, const std::vector<std::string> &argv) {
  std::vector<std::string> full = {"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

}  // namespace kelvantor::test
