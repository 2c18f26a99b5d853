// The two-machine match probe, preloaded into the real program (LD_PRELOAD).
// Its constructor registers a frame hook; at that one point of every host
// frame of a running match the hook records the session's tick and the
// machine digest (psx_state_digest, every part) taken on the CPU copy the
// session compares between machines. A later record of a tick replaces an
// earlier one (a frame whose tick was not admitted repeats the tick).
//
// KV_NP_PROBE_FILE names the record file (np_probe_file.h), written when the
// process ends however it ends through exit, and when the probe stops it.
// KV_NP_PROBE_STOP=T stops the probe at the first frame whose tick is T + 16
// or later once the session confirmed every tick through T: it writes the
// records and prints its stop line, then records nothing more but keeps the
// match running until the other machine must have stopped as well, and only
// then ends the process with status 0 (or the match ends first, the records
// already written). Leaving at once would strand the other machine: its
// confirmation of T may lack one of this machine's per-tick digests (each
// goes out once; a lost one is only stepped over once it has aged out of the
// tracker's ring), and the inputs it needs to reach T + 16 may be lost on
// the way, and nobody sends either again once this machine is gone. So this
// one plays on until its own tick shows the other has run past
// T + ring + 16 (lockstep keeps it at most the input delay behind): by then
// every digest it lacked has aged out and the gap has healed. A bound on the
// frames played after the stop keeps a match whose ticks no longer advance
// from holding the process.
// KV_NP_PROBE_MARK=M prints "np_probe: tick M" once, at the first frame whose
// tick is M or later (a test acts on the match at a known tick).
//
// The confirmation queries of the frame finish are weak: a build without
// them runs the probe, which then never confirms nor stops.
// Linked to bind every other name at load: the program must export each one.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/file_io.h"
#include "host/host_frame.h"
#include "net/hash_confirm.h"
#include "net/session_internal.h"
#include "netplay/netplay.h"
#include "netplay/netplay_digest.h"
#include "state/state_digest.h"
#include "tests/netplay/np_pair/np_probe_file.h"

extern CPUState *debug_cpu_ptr;
[[noreturn]] void psx_session_exit(int status, const char *origin);

extern "C" {
__attribute__((weak)) int psx_netplay_hash_confirm_through(uint32_t tick);
__attribute__((weak)) uint32_t psx_netplay_resolved_through(void);
}

namespace {

using Digest = std::array<uint8_t, 32>;

const char *s_path = nullptr;
uint32_t s_stop = 0;
constexpr uint32_t kStopMargin = 16;
// The tick the other machine must have run past before this one leaves, and
// the most frames played after the stop.
constexpr uint32_t kPeerDoneAfterStop = TNET_HC_RING + kStopMargin;
constexpr uint32_t kLeaveFrameBound = 4 * TNET_HC_RING;
uint32_t s_mark = 0;
// The records by tick. Never freed: the exit handler that writes them runs
// after the library's own objects were destroyed.
struct Records {
  std::vector<Digest> digest;
  std::vector<uint8_t> seen;
};
Records *s_rec = nullptr;
uint32_t s_confirmed = 0;
bool s_written = false;
bool s_stopped = false;
uint32_t s_frames_after_stop = 0;

// The highest tick the session confirmed on every machine, as far as this
// build can tell (0: none, or no way to ask).
uint32_t confirmed_through(uint32_t tick) {
  if (psx_netplay_resolved_through) return psx_netplay_resolved_through();
  if (psx_netplay_hash_confirm_through && psx_netplay_hash_confirm_through(tick) != 0) return tick;
  return 0;
}

bool confirmed(uint32_t tick) {
  if (psx_netplay_hash_confirm_through) return psx_netplay_hash_confirm_through(tick) != 0;
  return psx_netplay_resolved_through && psx_netplay_resolved_through() >= tick;
}

void write_records() {
  if (!s_rec || s_written) return;
  s_written = true;
  std::string text = kelvantor::test::np_probe_header();
  for (size_t tick = 0; tick < s_rec->seen.size(); ++tick)
    if (s_rec->seen[tick]) text += kelvantor::test::np_probe_record_line(uint32_t(tick), s_rec->digest[tick].data());
  text += kelvantor::test::np_probe_footer(s_confirmed);
  std::string error;
  if (!file_replace(s_path, text, &error)) std::fprintf(stderr, "np_probe: cannot write %s: %s\n", s_path, error.c_str());
}

// After the stop: leaves once this machine's tick shows the other one ran
// past the stop tick plus the tracker's ring and the margin (it is at most
// the largest input delay, plus the tick in flight, behind), or once the
// frame bound is reached.
void play_on_after_stop(uint32_t tick) {
  const uint64_t leave = uint64_t(s_stop) + kPeerDoneAfterStop + TNET_SESS_DELAY_MAX + 1;
  ++s_frames_after_stop;
  if (tick < leave && s_frames_after_stop < kLeaveFrameBound) return;
  if (tick >= leave) std::fprintf(stderr, "np_probe: leaving at tick %u\n", tick);
  else
    std::fprintf(stderr, "np_probe: leaving at tick %u after %u frames without reaching tick %llu\n", tick,
                 s_frames_after_stop, static_cast<unsigned long long>(leave));
  std::fflush(stderr);
  psx_session_exit(0, "np_probe");
}

void frame_hook() {
  CPUState *cpu = debug_cpu_ptr;
  if (!cpu || !s_rec || !psx_netplay_active()) return;
  const uint32_t tick = psx_netplay_sim_tick();
  if (s_stopped) {
    play_on_after_stop(tick);
    return;
  }
  if (tick >= kelvantor::test::kNpProbeTickLimit) return;
  // The copy machines compare: the resume PC, which may differ, zeroed.
  CPUState copy;
  psx_netplay_rb_cpu_for_present_digest(&copy, cpu);
  Digest d{};
  if (!psx_state_digest(&copy, PSX_DIGEST_MACHINE, d.data())) return;
  if (tick >= s_rec->seen.size()) {
    s_rec->seen.resize(size_t(tick) + 1024, 0);
    s_rec->digest.resize(s_rec->seen.size());
  }
  s_rec->seen[tick] = 1;
  s_rec->digest[tick] = d;
  if (s_mark && tick >= s_mark) {
    std::fprintf(stderr, "np_probe: tick %u\n", s_mark);
    std::fflush(stderr);
    s_mark = 0;
  }
  const uint32_t c = confirmed_through(tick);
  if (c > s_confirmed) s_confirmed = c;
  if (s_stop && tick >= s_stop + kStopMargin && confirmed(s_stop)) {
    s_stopped = true;
    if (s_confirmed < s_stop) s_confirmed = s_stop;
    std::fprintf(stderr, "np_probe: stop at tick %u (confirmed through %u)\n", tick, s_confirmed);
    std::fflush(stderr);
    write_records();
  }
}

__attribute__((constructor)) void np_probe_load() {
  s_path = std::getenv("KV_NP_PROBE_FILE");
  if (const char *stop = std::getenv("KV_NP_PROBE_STOP")) s_stop = uint32_t(std::strtoul(stop, nullptr, 10));
  if (const char *mark = std::getenv("KV_NP_PROBE_MARK")) s_mark = uint32_t(std::strtoul(mark, nullptr, 10));
  if (!s_path || !*s_path) {
    std::fprintf(stderr, "np_probe: KV_NP_PROBE_FILE is not set; nothing is recorded\n");
    return;
  }
  s_rec = new Records;
  mod_register_frame_hook(frame_hook);
  std::atexit(write_records);
  std::fprintf(stderr, "np_probe: loaded (stop %u, confirmation %s)\n", s_stop,
               psx_netplay_hash_confirm_through || psx_netplay_resolved_through ? "on" : "off");
  std::fflush(stderr);
}

}  // namespace
