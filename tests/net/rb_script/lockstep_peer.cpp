// rb_lockstep_peer: one seat of a lockstep match as a program of its own, for
// runs whose peer lives in another network namespace.
//   rb_lockstep_peer --bind H:P --peer H:P --seat N [--seats N] [--delay D]
//                    [--redundancy R] [--session ID] [--ticks N] [--out FILE]
//                    [--max-pumps N]
// Samples the table of lockstep_rows.h, admits --ticks ticks, checks every
// published row against the table, then plays on (so that the other seats
// still get the inputs and confirmations they lack) until a peer says BYE.
// The digest covers the first --ticks rows. Writes the line
// "rows <admitted> mismatches <count> first_bad <tick> digest <hex> desync <0|1>"
// to --out and to standard error. Exit 0 when all ticks were admitted with the table's rows
// and without a desync, 1 otherwise, 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session_harness.h"

namespace {

bool peer_number(const char *text, unsigned long max, unsigned long *out) {
  char *end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end != 0 || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  rb_script::LockstepSeat st;
  st.seat = 1;
  unsigned long seats = 2;
  std::string bind, peer, out_path;
  unsigned long redundancy = 3, session = 0x1234, ticks = 5000, max_pumps = 20000000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char *v = argv[i + 1];
    unsigned long n = 0;
    bool ok = true;
    if (a == "--bind") bind = v;
    else if (a == "--peer") peer = v;
    else if (a == "--out") out_path = v;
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
  if (argc % 2 != 1 || bind.empty() || peer.empty() || st.seat >= seats) {
    std::fprintf(stderr, "rb_lockstep_peer: needs --bind, --peer and a --seat below --seats\n");
    return 2;
  }
  if (!st.create(static_cast<uint32_t>(seats), st.seat, st.delay, static_cast<uint32_t>(redundancy),
                 static_cast<uint32_t>(session), nullptr) ||
      tnet_session_start_lan(st.session, bind.c_str(), peer.c_str()) != 0) {
    std::fprintf(stderr, "rb_lockstep_peer: cannot start on %s toward %s\n", bind.c_str(), peer.c_str());
    return 1;
  }
  st.digest_limit = static_cast<uint32_t>(ticks);
  tnet_session *s = st.session;
  std::fprintf(stderr, "rb_lockstep_peer: started on %s\n", bind.c_str());
  std::fflush(stderr);
  unsigned long pumps = 0;
  for (; pumps < max_pumps; ++pumps) {
    tnet_session_pump(s);
    const uint32_t sim = tnet_session_sim_tick(s);
    if (sim >= ticks && tnet_session_peer_gone_mask(s) != 0) break;
    if (tnet_session_try_admit(s, sim)) {
      tnet_session_advance(s);
      continue;
    }
    tnet_session_wait_recv(s, 2);
  }
  const bool desync = tnet_session_input_desync(s, nullptr, nullptr, nullptr) != 0;
  char line[160];
  std::snprintf(line, sizeof line, "rows %u mismatches %u first_bad %u digest %08x desync %d\n", st.published,
                st.mismatches, st.first_bad, st.row_digest, desync ? 1 : 0);
  std::fputs(line, stderr);
  if (!out_path.empty()) {
    if (FILE *f = std::fopen(out_path.c_str(), "w")) {
      std::fputs(line, f);
      std::fclose(f);
    }
  }
  return st.published >= ticks && st.mismatches == 0 && !desync ? 0 : 1;
}
