// rb_lockstep_peer: one seat of a lockstep match as a program of its own, for
// runs whose peer lives in another network namespace.
//   rb_lockstep_peer --bind H:P --peer H:P --seat N [--seats N] [--delay D]
//                    [--redundancy R] [--session ID] [--ticks N] [--out FILE]
//                    [--max-pumps N]
// Samples the table of lockstep_rows.h, admits --ticks ticks, checks every
// published row against the table, then plays on (so that the other seats
// still get the inputs and confirmations they lack) until a peer says BYE.
// The digest covers the first --ticks rows. Writes the line
// "rows <admitted> mismatches <count> first_bad <tick> digest <hex> desync <0|1> path <ice path>"
// to --out and to standard error. Exit 0 when all ticks were admitted with the table's rows
// and without a desync, 1 otherwise, 2 for bad arguments.
//
// Over ICE instead of --bind and --peer:
//   --ice controlling|controlled [--ice-bind ADDR] [--stun H:P] [--turn H:P
//   --turn-user U] [--force-relay 0|1]
// with the TURN password in the environment (KV_TURN_PASSWORD), never on
// the command line. The session's ICE signals go to standard output and the
// peer's come from standard input, one line each (tests/support/
// ice_signal_line.h); the line "end", or the end of standard input, ends the
// run (with BYE). Once --ticks rows are in, standard error gets
// "rb_lockstep_peer: done rows <n> path <ice path>" and play goes on until
// the end.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/ice_agent.h"
#include "session_harness.h"
#include "tests/support/ice_signal_line.h"

namespace {

bool peer_number(const char *text, unsigned long max, unsigned long *out) {
  char *end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end != 0 || v > max) return false;
  *out = v;
  return true;
}

// "host:port" split; the port 1..65535.
bool peer_host_port(const std::string &text, std::string *host, uint32_t *port) {
  const size_t colon = text.rfind(':');
  unsigned long p = 0;
  if (colon == std::string::npos || colon == 0 || !peer_number(text.c_str() + colon + 1, 65535, &p) || p == 0)
    return false;
  *host = text.substr(0, colon);
  *port = static_cast<uint32_t>(p);
  return true;
}

void peer_emit_signal(const tnet_ice_signal *sig) {
  const std::string line = kelvantor::test::ice_signal_to_line(*sig) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// Standard input of an ICE run: signals for the session, or the end.
struct PeerInput {
  std::string pending;
  bool ended = false;
  int refused = 0;

  // Waits at most `wait_ms` for input and handles every complete line.
  void read(tnet_session *s, int wait_ms) {
    pollfd p{0, POLLIN, 0};
    if (ended || ::poll(&p, 1, wait_ms) <= 0) return;
    char buf[8192];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      ended = true;
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      const std::string line = pending.substr(start, nl - start);
      start = nl + 1;
      tnet_ice_signal sig;
      if (line == "end") {
        ended = true;
      } else if (kelvantor::test::ice_signal_from_line(line, &sig)) {
        tnet_session_push_signal(s, &sig);
      } else {
        ++refused;
      }
    }
    pending.erase(0, start);
  }
};

std::string peer_ice_path(const tnet_session *s) {
  tnet_session_stats st;
  tnet_session_get_stats(s, &st);
  return st.ice_path;
}

}  // namespace

int main(int argc, char **argv) {
  rb_script::LockstepSeat st;
  st.seat = 1;
  unsigned long seats = 2;
  std::string bind, peer, out_path, ice, ice_bind, stun, turn, turn_user;
  unsigned long force_relay = 0;
  unsigned long redundancy = 3, session = 0x1234, ticks = 5000, max_pumps = 20000000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char *v = argv[i + 1];
    unsigned long n = 0;
    bool ok = true;
    if (a == "--bind") bind = v;
    else if (a == "--peer") peer = v;
    else if (a == "--out") out_path = v;
    else if (a == "--ice" && (ok = std::string(v) == "controlling" || std::string(v) == "controlled")) ice = v;
    else if (a == "--ice-bind") ice_bind = v;
    else if (a == "--stun") stun = v;
    else if (a == "--turn") turn = v;
    else if (a == "--turn-user") turn_user = v;
    else if (a == "--force-relay") ok = peer_number(v, 1, &force_relay);
    else if (a == "--seat" && (ok = peer_number(v, 7, &n))) st.seat = static_cast<uint32_t>(n);
    else if (a == "--seats") ok = peer_number(v, 8, &seats);
    else if (a == "--delay" && (ok = peer_number(v, 20, &n))) st.delay = static_cast<uint32_t>(n);
    else if (a == "--redundancy") ok = peer_number(v, 20, &redundancy);
    else if (a == "--session") ok = peer_number(v, 0xFFFFFFFFul, &session);
    else if (a == "--ticks") ok = peer_number(v, 1000000, &ticks);
    else if (a == "--max-pumps") ok = peer_number(v, 0xFFFFFFFFul, &max_pumps);
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "rb_lockstep_peer: bad argument %s %s\n", a.c_str(), v);
      return 2;
    }
  }
  const bool over_ice = !ice.empty();
  if (argc % 2 != 1 || (!over_ice && (bind.empty() || peer.empty())) || st.seat >= seats) {
    std::fprintf(stderr, "rb_lockstep_peer: needs --bind and --peer or --ice, and a --seat below --seats\n");
    return 2;
  }
  TNetIceConfig cfg{};
  std::string stun_host, turn_host;
  const char *turn_pass = std::getenv("KV_TURN_PASSWORD");
  if (over_ice) {
    if ((!stun.empty() && !peer_host_port(stun, &stun_host, &cfg.stun_port)) ||
        (!turn.empty() && (!peer_host_port(turn, &turn_host, &cfg.turn_port) || turn_user.empty() || !turn_pass))) {
      std::fprintf(stderr, "rb_lockstep_peer: --stun and --turn take host:port; --turn needs --turn-user and "
                           "KV_TURN_PASSWORD\n");
      return 2;
    }
    cfg.stun_host = stun_host.c_str();
    cfg.turn_host = turn_host.c_str();
    cfg.turn_user = turn_user.c_str();
    cfg.turn_pass = turn.empty() ? nullptr : turn_pass;
    cfg.bind_address = ice_bind.c_str();
    cfg.controlling = ice == "controlling" ? 1 : 0;
    cfg.force_relay = static_cast<uint8_t>(force_relay);
    st.on_signal = peer_emit_signal;
  }
  if (!st.create(static_cast<uint32_t>(seats), st.seat, st.delay, static_cast<uint32_t>(redundancy),
                 static_cast<uint32_t>(session), nullptr) ||
      (over_ice ? tnet_session_start_ice(st.session, &cfg) : tnet_session_start_lan(st.session, bind.c_str(),
                                                                                     peer.c_str())) != 0) {
    std::fprintf(stderr, "rb_lockstep_peer: cannot start on %s toward %s\n", over_ice ? ice.c_str() : bind.c_str(),
                 peer.c_str());
    return 1;
  }
  st.digest_limit = static_cast<uint32_t>(ticks);
  tnet_session *s = st.session;
  std::fprintf(stderr, "rb_lockstep_peer: started on %s\n", over_ice ? ice.c_str() : bind.c_str());
  std::fflush(stderr);
  unsigned long pumps = 0;
  PeerInput input;
  bool done_told = false;
  for (; pumps < max_pumps; ++pumps) {
    if (over_ice) {
      input.read(s, 0);
      if (input.ended) break;
    }
    tnet_session_pump(s);
    const uint32_t sim = tnet_session_sim_tick(s);
    if (over_ice && !done_told && st.published >= ticks) {
      std::fprintf(stderr, "rb_lockstep_peer: done rows %u path %s\n", st.published, peer_ice_path(s).c_str());
      std::fflush(stderr);
      done_told = true;
    }
    if (!over_ice && sim >= ticks && tnet_session_peer_gone_mask(s) != 0) break;
    if (tnet_session_try_admit(s, sim)) {
      tnet_session_advance(s);
      continue;
    }
    if (over_ice)
      input.read(s, 1);
    else
      tnet_session_wait_recv(s, 2);
  }
  if (over_ice) tnet_session_send_bye(s);
  const bool desync = tnet_session_input_desync(s, nullptr, nullptr, nullptr) != 0;
  char line[200];
  std::snprintf(line, sizeof line, "rows %u mismatches %u first_bad %u digest %08x desync %d path %s\n",
                st.published, st.mismatches, st.first_bad, st.row_digest, desync ? 1 : 0, peer_ice_path(s).c_str());
  std::fputs(line, stderr);
  if (!out_path.empty()) {
    if (FILE *f = std::fopen(out_path.c_str(), "w")) {
      std::fputs(line, f);
      std::fclose(f);
    }
  }
  return st.published >= ticks && st.mismatches == 0 && !desync ? 0 : 1;
}
