// Input routes of the debug server: the command-built route, route files
// preloaded before the first frame (PSXRTI1, PSXRTI2, PSXRTI3), their
// delivery through the pad accessors under the input-route observer, and the
// update model that takes over the port-1 poll of a digital file route.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/env.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "core/outside_file.h"
#include "core/process.h"
#include "debug/debug_util.h"
#include "debug/machine_trace_hooks.h"
#include "debug/pad_input.h"
#include "debug/server_commands.h"
#include "debug/watched_writes.h"
#include "devices/sio.h"
#include "state/input_route.h"
#include "state/input_route_observer.h"
#include "state/input_route_session.h"

namespace {

constexpr uint32_t kStepCapacity = 131072;
constexpr uint32_t kCommandSteps = 4096;
constexpr uint32_t kMaxDecisions = 256;

struct Step {
  uint32_t frames;
  uint16_t buttons;
};
struct DualShockStep {
  uint32_t frames;
  uint16_t buttons;
  uint8_t axes[4];
  uint8_t mode_button;
};

struct RouteState {
  // Step arrays, allocated on first use.
  std::vector<Step> steps;
  std::vector<uint16_t> p2;
  std::vector<DualShockStep> ds;
  uint32_t count = 0, index = 0, remaining = 0;
  int32_t active = 0;
  int32_t port = 1;
  uint64_t start_frame = 0;
  int32_t wait_load = 0;
  uint8_t file_mode = 0, two_port = 0, dualshock = 0;
  uint32_t consumed = 0;
  uint8_t delivery_pending = 0;
  uint16_t route_port2 = 0xFFFF;
  uint8_t ds_axes[4] = {0x80, 0x80, 0x80, 0x80};
  uint8_t ds_mode_button = 0;
};

struct UpdateModel {
  uint32_t config[12] = {};
  std::vector<uint16_t> words;
  uint32_t accepted = 0;
  std::vector<uint8_t> contexts;
  uint32_t protected_mask = 0;
  uint8_t protected_on = 0, previous_accept = 0, refresh_guard = 0;
  uint32_t decision_count = 0;
  uint32_t decision_frames[kMaxDecisions] = {};
  uint32_t decision_open[kMaxDecisions] = {};
  uint8_t enabled = 0;
  std::FILE *log = nullptr;
};

RouteState R;
UpdateModel U;

[[noreturn]] void default_exit(int status) { psx_process_session_exit(status, "accepted_update_failed"); }
DebugRouteExit s_exit = nullptr;

void ensure_arrays() {
  if (R.steps.empty()) {
    R.steps.resize(kStepCapacity);
    R.p2.resize(kStepCapacity);
  }
}

// Advances the current step after one delivered sample.
void advance() {
  if (R.remaining == 0) return;
  if (--R.remaining != 0) return;
  ++R.index;
  if (R.index >= R.count) {
    R.active = 0;
    return;
  }
  R.remaining = R.dualshock ? R.ds[R.index].frames : R.steps[R.index].frames;
}

// --- Update model ---

[[noreturn]] void update_fail(const char *reason) {
  if (U.log) {
    std::fprintf(U.log, "{\"kind\":\"failure\",\"frame\":%llu,\"accepted\":%u,\"reason\":\"%s\"}\n",
                 static_cast<unsigned long long>(s_frame_count), U.accepted, reason);
    std::fflush(U.log);
    if (std::FILE *f = input_route_observer_output("update-failure-access.jsonl")) {
      const uint32_t offsets[4] = {U.config[0], U.config[3], U.config[4], U.config[5]};
      debug_server_dump_watched_writes(f, offsets, 4);
      std::fclose(f);
    }
  }
  std::fprintf(stderr, "accepted-update replay failed: %s\n", reason);
  std::fflush(stderr);
  if (s_exit) s_exit(4);
  default_exit(4);
}

// One unsigned field: starts with a digit, base 0, below 2^32.
bool parse_u32(const char *&p, uint32_t &out) {
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(p, &end, 0);
  if (errno || end == p || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  p = end;
  return true;
}

bool parse_clock(const char *text, uint32_t out[12]) {
  const char *p = text;
  for (int i = 0; i < 12; ++i) {
    if (i && *p++ != ',') return false;
    if (!parse_u32(p, out[i])) return false;
  }
  if (*p) return false;
  const auto even_ram = [](uint32_t v) { return (v & 1) == 0 && v <= 0x1FFFFCu; };
  if (!even_ram(out[0]) || (out[1] & 3) || (out[2] & 3)) return false;
  if ((out[3] & 3) || out[3] > 0x1FFFFCu) return false;
  if (!even_ram(out[4]) || !even_ram(out[5])) return false;
  if (out[6] >= 0x10000u) return false;
  if (out[7] < 1 || out[7] > 60000) return false;
  if (out[8] < 1 || out[8] > out[7]) return false;
  if (out[9] > 31) return false;
  return true;
}

bool read_contexts(const char *path, uint32_t frames, std::vector<uint8_t> &out) {
  std::FILE *f = KelvantorV4::open_outside_stream(path, 0, nullptr);
  if (!f) return false;
  uint8_t head[12];
  bool ok = std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "PSXCTX1\0", 8) == 0;
  uint32_t count = 0;
  if (ok) {
    std::memcpy(&count, head + 8, 4);
    ok = count == frames;
  }
  if (ok) {
    out.resize(count);
    ok = std::fread(out.data(), 1, count, f) == count && std::fgetc(f) == EOF && !std::ferror(f);
  }
  for (uint32_t i = 0; ok && i < count; ++i) ok = out[i] <= 1;
  if (ok) ok = count >= 2 && out[0] == 0 && out[1] == 0;
  std::fclose(f);
  if (!ok) out.clear();
  return ok;
}

bool read_decisions(const char *path, uint32_t length) {
  std::FILE *f = KelvantorV4::open_outside_stream(path, 0, nullptr);
  if (!f) return false;
  char line[130];
  bool ok = true;
  int version = 0;
  uint32_t n = 0, last = 0;
  bool first = true;
  while (ok && std::fgets(line, sizeof line, f)) {
    const size_t len = std::strlen(line);
    if (len == 0 || line[len - 1] != '\n' || len > 128) {
      ok = false;
      break;
    }
    line[len - 1] = '\0';
    if (first) {
      first = false;
      if (std::strcmp(line, "PSX-UPDATE-DECISIONS1") == 0) version = 1;
      else if (std::strcmp(line, "PSX-UPDATE-DECISIONS2") == 0) version = 2;
      else ok = false;
      continue;
    }
    const char *p = line;
    uint32_t frame = 0, open = 0;
    const auto number = [&p](uint32_t &v) {
      if (*p < '0' || *p > '9') return false;
      unsigned long long x = 0;
      while (*p >= '0' && *p <= '9') {
        x = x * 10 + static_cast<unsigned>(*p++ - '0');
        if (x > 0xFFFFFFFFull) return false;
      }
      v = static_cast<uint32_t>(x);
      return true;
    };
    if (!number(frame)) {
      ok = false;
      break;
    }
    if (*p != ' ' && *p != '\t') {
      ok = false;
      break;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (!number(open) || *p) {
      ok = false;
      break;
    }
    if (frame == 0 || frame > length || (n && frame <= last)) {
      ok = false;
      break;
    }
    if (open > (version == 1 ? 1u : 3u)) {
      ok = false;
      break;
    }
    if (n == kMaxDecisions) {
      ok = false;
      break;
    }
    U.decision_frames[n] = frame;
    U.decision_open[n] = open;
    last = frame;
    ++n;
  }
  if (ok) ok = !first && !std::ferror(f);
  std::fclose(f);
  U.decision_count = ok ? n : 0;
  return ok;
}

bool decisions_consistent() {
  const uint32_t n = U.decision_count;
  if (!U.refresh_guard) {
    for (uint32_t i = 0; i < n; ++i)
      if (U.decision_open[i] > 1) return false;
    return true;
  }
  if (n && U.decision_open[0] == 3) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (U.decision_open[i] == 2 &&
        (i + 1 >= n || U.decision_open[i + 1] != 3 || U.decision_frames[i + 1] != U.decision_frames[i] + 1))
      return false;
    if (U.decision_open[i] == 3 &&
        (i == 0 || U.decision_open[i - 1] != 2 || U.decision_frames[i - 1] + 1 != U.decision_frames[i]))
      return false;
  }
  return true;
}

// Reads the update-model switches for a digital route of `frames` frames;
// 1 on (or off when unset), 0 refused, silently.
bool configure_update_model(const Step *steps, uint32_t count, uint32_t frames) {
  U = UpdateModel{};
  const char *clock = std::getenv("PSX_INPUT_UPDATE_CLOCK");
  if (!clock) return true;
  if (!parse_clock(clock, U.config)) return false;
  U.words.reserve(frames);
  for (uint32_t i = 0; i < count; ++i) U.words.insert(U.words.end(), steps[i].frames, steps[i].buttons);
  if (U.words.size() < 2 || U.words[0] != 0xFFFF || U.words[1] != 0xFFFF) return false;
  const char *ctx = std::getenv("PSX_INPUT_UPDATE_CONTEXTS");
  if (ctx && !read_contexts(ctx, frames, U.contexts)) return false;
  if (const char *mask = std::getenv("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK")) {
    if (!ctx) return false;
    const char *p = mask;
    uint32_t v = 0;
    if (!parse_u32(p, v) || *p || v < 1 || v > 0xFFFF) return false;
    U.protected_mask = v;
    U.protected_on = 1;
  }
  if (const char *pred = std::getenv("PSX_INPUT_UPDATE_PREDICTOR")) {
    if (std::strcmp(pred, "previous-accept") != 0) return false;
    U.previous_accept = 1;
  }
  if (const char *guard = std::getenv("PSX_INPUT_UPDATE_REFRESH_GUARD")) {
    if (!U.protected_on) return false;
    const char *p = guard;
    uint32_t v[4];
    for (int i = 0; i < 4; ++i) {
      if (i && *p++ != ',') return false;
      if (!parse_u32(p, v[i])) return false;
    }
    if (*p) return false;
    for (int i : {0, 2, 3})
      if ((v[i] & 1) || v[i] > 0x1FFFFEu) return false;
    if (v[1] & 3) return false;
    U.refresh_guard = 1;
  }
  if (const char *dec = std::getenv("PSX_INPUT_UPDATE_DECISIONS")) {
    if (!read_decisions(dec, U.config[7])) return false;
  }
  if (!decisions_consistent()) return false;
  U.enabled = 1;
  return true;
}

// --- Preload ---

bool preload_allowed() { return s_frame_count == 0 && !R.active && R.count == 0; }

void reject(const char *reason) {
  std::fprintf(stderr, "input route rejected: %s\n", reason);
  std::fflush(stderr);
}

void arm_file_route(uint32_t count, uint32_t first_frames) {
  g_debug_pad.input_override = -1;
  g_debug_pad.input_frames = 0;
  g_debug_pad.axis_override = 0;
  R.count = count;
  R.index = 0;
  R.remaining = first_frames;
  R.file_mode = 1;
  R.active = 1;
  R.consumed = 0;
  R.delivery_pending = 0;
}

void cold_dualshock_admission() {
  sio_set_multitap(0);
  sio_connect_pad(0);
  sio_set_pad_connected(0, 1);
  sio_set_pad_config_capable(0, 1);
  sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80);
  sio_set_pad_state_slot(0, 0xFFFF);
  const bool neutral = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral");
  if (neutral) sio_connect_pad(1);
  sio_set_pad_connected(1, neutral ? 1 : 0);
  sio_set_pad_config_capable(1, neutral ? 1 : 0);
  sio_set_pad_type(1, 0, 0x80, 0x80, 0x80, 0x80);
  sio_set_pad_state_slot(1, 0xFFFF);
}

int preload_two_pad(std::FILE *f, const char *path) {
  (void)path;
  auto runs = std::make_unique<InputRouteTwoPortRun[]>(kStepCapacity);
  uint32_t steps = 0, frames = 0;
  const char *e = input_route_session_read_v3_two_digital(f, runs.get(), &steps, &frames);
  if (std::fclose(f) != 0 && !e) e = "close error";
  if (!e && std::getenv("PSX_INPUT_UPDATE_CLOCK")) e = "two-pad routes do not admit input retiming";
  if (e) {
    reject(e);
    return 0;
  }
  if (steps == 0 || !input_route_observer_two_digital_init(frames) || !input_instruction_histogram_configure())
    return 0;
  ensure_arrays();
  for (uint32_t i = 0; i < steps; ++i) {
    R.steps[i] = Step{runs[i].count, runs[i].port1};
    R.p2[i] = runs[i].port2;
  }
  arm_file_route(steps, R.steps[0].frames);
  R.two_port = 1;
  R.route_port2 = 0xFFFF;
  std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI3 ports=two-digital\n", frames,
              steps);
  std::fflush(stdout);
  return 1;
}

int preload_dualshock(std::FILE *f, bool v3) {
  auto runs = std::make_unique<InputRouteDualShockRun[]>(kStepCapacity);
  uint32_t steps = 0, frames = 0;
  const char *e = v3 ? input_route_session_read_v3_dualshock(f, runs.get(), &steps, &frames)
                     : input_dualshock_route_read(f, runs.get(), &steps, &frames);
  const bool close_failed = std::fclose(f) != 0;
  const char *reason = nullptr;
  if (env_is("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad"))
    reason = "2.8 plain-gamepad ACK profile cannot qualify a DualShock route";
  else if (env_is("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital"))
    reason = "digital Octoshock ACK profile cannot qualify a Nymashock DualShock";
  else if (std::getenv("PSX_INPUT_UPDATE_CLOCK")) reason = "DualShock does not admit input retiming";
  else if (e) reason = e;
  else if (close_failed) reason = "close error";
  if (!reason) {
    bool pressed = false;
    for (uint32_t i = 0; i < steps; ++i) pressed = pressed || runs[i].analog_press;
    if (pressed && !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2") &&
        !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0"))
      reason = "physical Analog press is not qualified";
  }
  if (reason) {
    reject(reason);
    return 0;
  }
  if (steps == 0 || !input_route_observer_dualshock_init(frames) || !input_instruction_histogram_configure()) return 0;
  ensure_arrays();
  R.ds.resize(kStepCapacity);
  for (uint32_t i = 0; i < steps; ++i) {
    DualShockStep &s = R.ds[i];
    s.frames = runs[i].count;
    s.buttons = runs[i].buttons;
    std::memcpy(s.axes, runs[i].sticks, 4);
    s.mode_button = runs[i].analog_press;
  }
  cold_dualshock_admission();
  arm_file_route(steps, R.ds[0].frames);
  R.dualshock = 1;
  std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI2 physical_analog=neutral_only\n",
              frames, steps);
  std::fflush(stdout);
  return 1;
}

int preload_digital(std::FILE *f, bool v3) {
  auto runs = std::make_unique<InputRouteRun[]>(kStepCapacity);
  uint32_t steps = 0, frames = 0;
  const char *e = v3 ? input_route_session_read_v3_digital(f, runs.get(), &steps, &frames)
                     : input_route_read(f, runs.get(), &steps, &frames);
  if (std::fclose(f) != 0 && !e) e = "close error";
  if (e) {
    reject(e);
    return 0;
  }
  if (steps == 0) return 0;
  std::vector<Step> copy(steps);
  for (uint32_t i = 0; i < steps; ++i) copy[i] = Step{runs[i].count, runs[i].buttons};
  if (!configure_update_model(copy.data(), steps, frames)) {
    U = UpdateModel{};
    return 0;
  }
  if (!input_route_observer_init(U.enabled ? U.config[7] : frames) || !input_instruction_histogram_configure()) {
    U = UpdateModel{};
    return 0;
  }
  if (U.enabled) U.log = input_route_observer_output("update-clock.jsonl");
  ensure_arrays();
  std::copy(copy.begin(), copy.end(), R.steps.begin());
  arm_file_route(steps, R.steps[0].frames);
  std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u\n", frames, steps);
  std::fflush(stdout);
  return 1;
}

// --- Delivery ---

void report_pending() {
  if (!R.delivery_pending) return;
  R.delivery_pending = 0;
  if (R.two_port) {
    input_route_observer_port2_applied(sio_get_pad_buttons_slot(1), sio_get_pad_connected(1), sio_get_pad_analog(1));
  }
  if (R.dualshock) {
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    int second_ok = 0;
    if (!sio_get_multitap() && sio_get_pad_connected(0)) {
      const bool neutral = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral");
      if (neutral) {
        uint8_t st2[4];
        sio_get_pad_sticks(1, st2);
        second_ok = sio_get_pad_connected(1) && sio_get_pad_config_capable(1) &&
                    sio_get_pad_buttons_slot(1) == 0xFFFF && !sio_get_pad_mode_button(1) && st2[0] == 0x80 &&
                    st2[1] == 0x80 && st2[2] == 0x80 && st2[3] == 0x80;
      } else {
        second_ok = !sio_get_pad_connected(1);
      }
    }
    input_route_observer_dualshock_applied(sio_get_pad_buttons_slot(0), sticks, second_ok,
                                           sio_get_pad_config_capable(0), sio_get_pad_analog(0));
  } else {
    input_route_observer_applied(sio_get_pad_buttons_slot(0), sio_get_pad_connected(0), sio_get_pad_analog(0));
  }
}

int file_route_port1() {
  report_pending();
  if (U.enabled && U.accepted < U.words.size() && (s_frame_count > U.config[7] || s_frame_count > U.config[8]))
    update_fail("accepted-update watchdog");
  input_instruction_histogram_boundary(static_cast<int>(s_frame_count));
  input_route_observer_boundary(R.consumed, s_frame_count);
  if (input_route_observer_terminal_frame()) return sio_get_pad_buttons_slot(0);
  R.delivery_pending = 1;
  if (R.dualshock) {
    uint16_t buttons = 0xFFFF;
    uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t mode = 0;
    if (R.active && R.index < R.count) {
      const DualShockStep &s = R.ds[R.index];
      buttons = s.buttons;
      std::memcpy(axes, s.axes, 4);
      mode = s.mode_button;
      advance();
    }
    std::memcpy(R.ds_axes, axes, 4);
    R.ds_mode_button = mode;
    input_route_observer_source_frame(R.consumed + 1);
    input_route_observer_dualshock_input(buttons, axes, mode);
    ++R.consumed;
    return buttons;
  }
  if (U.enabled) {
    input_route_observer_input(0xFFFF);
    ++R.consumed;
    return 0xFFFF;
  }
  if (R.active && R.index < R.count) {
    const uint32_t i = R.index;
    const uint16_t word = R.steps[i].buttons;
    input_route_observer_input(word);
    if (R.two_port) {
      R.route_port2 = R.p2[i];
      input_route_observer_port2_input(R.route_port2);
    }
    ++R.consumed;
    advance();
    return word;
  }
  input_route_observer_input(0xFFFF);
  if (R.two_port) {
    R.route_port2 = 0xFFFF;
    input_route_observer_port2_input(0xFFFF);
  }
  ++R.consumed;
  return 0xFFFF;
}

// The command-built route's sample for port p, or -1 when it does not deliver.
int command_route(int p) {
  if (R.port != p || !R.active || R.index >= R.count || R.wait_load || s_frame_count < R.start_frame) return -1;
  const uint16_t word = R.steps[R.index].buttons;
  advance();
  return word;
}

}  // namespace

uint8_t debug_route_axis_rescale(uint8_t v) { return static_cast<uint8_t>((v * 65280u + 32767u) / 65535u); }

void debug_route_stop_for_port(int port) {
  if (port != 0 && port != R.port) return;
  R.active = 0;
  R.wait_load = 0;
  R.index = 0;
  R.remaining = 0;
}

void debug_routes_reset_for_tests() {
  if (U.log) std::fclose(U.log);
  U = UpdateModel{};
  R = RouteState{};
}

void debug_routes_set_exit_for_tests(DebugRouteExit fn) { s_exit = fn; }

extern "C" {

int debug_server_get_input_override(void) {
  if (R.file_mode) return file_route_port1();
  const int w = command_route(1);
  if (w >= 0) return w;
  return debug_pad_scripted_read(1);
}

int debug_server_get_input_override_port2(void) {
  if (R.file_mode) return R.two_port ? R.route_port2 : -1;
  const int w = command_route(2);
  if (w >= 0) return w;
  return debug_pad_scripted_read(2);
}

int debug_server_update_poll_mode(int port, int word, int mode) {
  if (port != 0 || !U.enabled) return word;
  if (mode != 0) update_fail("non-digital P1 poll");
  const uint8_t *ram = memory_get_ram_ptr();
  uint32_t gate = 0;
  if (ram) std::memcpy(&gate, ram + (U.config[3] & 0x1FFFFCu), 4);
  const uint64_t f = s_frame_count;
  uint32_t open = gate == 0 ? 1 : 0;
  bool measured = false;
  for (uint32_t i = 0; i < U.decision_count; ++i)
    if (U.decision_frames[i] == f) {
      open = U.decision_open[i];
      measured = true;
      break;
    }
  if (open == 2 || open == 3) update_fail("poll/acceptance phase mismatch");
  if (U.log) {
    std::fprintf(U.log, "{\"kind\":\"poll\",\"frame\":%llu,\"accepted\":%u,\"gate\":%u,\"word\":%u}\n",
                 static_cast<unsigned long long>(f), U.accepted, gate, 65535u);
    if (measured)
      std::fprintf(U.log, "{\"kind\":\"measured_decision\",\"frame\":%llu,\"open\":%d}\n",
                   static_cast<unsigned long long>(f), static_cast<int>(open));
    if (std::fflush(U.log) != 0) update_fail("log flush");
  }
  return 0xFFFF;
}

int debug_server_preload_input_route(const char *path) {
  if (!path || !preload_allowed()) return 0;
  // A missing route stays silent; anything else that cannot be opened as a
  // regular file (a FIFO, a device, a folder, a link loop) is refused by name
  // without blocking.
  struct stat st {};
  if (::lstat(path, &st) != 0 && errno == ENOENT) return 0;
  std::string why;
  std::FILE *f = KelvantorV4::open_outside_stream(path, 0, &why);
  if (!f) {
    std::fprintf(stderr, "input route rejected: %s: %s\n", path, why.c_str());
    std::fflush(stderr);
    return 0;
  }
  uint8_t head[16] = {};
  if (std::fread(head, 1, 8, f) != 8) {
    std::fclose(f);
    return 0;
  }
  const bool v3 = std::memcmp(head, "PSXRTI3\0", 8) == 0;
  uint32_t record_size = 0;
  if (v3 && std::fread(head + 8, 1, 8, f) == 8) std::memcpy(&record_size, head + 12, 4);
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return 0;
  }
  if (v3 && input_route_session_port_count() == 2) return preload_two_pad(f, path);
  if (std::memcmp(head, "PSXRTI2\0", 8) == 0 || (v3 && record_size == 12)) return preload_dualshock(f, v3);
  return preload_digital(f, v3);
}

int debug_server_apply_dualshock_input(int word) {
  if (!R.dualshock) return 0;
  sio_set_pad_state_slot(0, static_cast<uint16_t>(word));
  const bool raw = env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte");
  const auto v = [raw](uint8_t b) { return raw ? b : debug_route_axis_rescale(b); };
  sio_set_pad_sticks(0, v(R.ds_axes[1]), v(R.ds_axes[0]), v(R.ds_axes[3]), v(R.ds_axes[2]));
  sio_set_pad_mode_button(0, R.ds_mode_button);
  return 1;
}

int debug_server_route_port2(uint16_t *out) {
  if (!R.two_port || !out) return 0;
  *out = R.route_port2;
  return 1;
}

uint32_t debug_input_route_consumed(void) { return R.consumed; }

int debug_server_seek_input_route(unsigned consumed) {
  if (!R.active || R.two_port) return 0;
  uint32_t rest = consumed;
  uint32_t i = 0;
  for (; i < R.count; ++i) {
    const uint32_t frames = R.dualshock ? R.ds[i].frames : R.steps[i].frames;
    if (rest < frames) break;
    rest -= frames;
  }
  if (i >= R.count) {
    R.index = R.count;
    R.active = 0;
    R.remaining = 0;
  } else {
    R.index = i;
    R.remaining = (R.dualshock ? R.ds[i].frames : R.steps[i].frames) - rest;
  }
  R.consumed = consumed;
  R.delivery_pending = 0;
  input_route_observer_resume(consumed);
  return 1;
}

void debug_server_note_savestate_loaded(void) {
  if (R.active && R.wait_load && R.count) {
    R.wait_load = 0;
    R.index = 0;
    R.remaining = R.steps[0].frames;
    R.start_frame = 0;
  }
  frame_fingerprint_note_load();
}

}  // extern "C"

void handle_input_route_clear(const DebugRequest &req) {
  R.active = 0;
  R.wait_load = 0;
  R.count = 0;
  R.index = 0;
  R.remaining = 0;
  send_ok(req.id);
}

void handle_input_route_append(const DebugRequest &req) {
  const int64_t frames = json_arg_int(req, "frames", -1);
  const int64_t buttons = json_arg_int(req, "buttons", -1);
  const char *e = nullptr;
  if (R.active) e = "input route is active";
  else if (frames < 1) e = "frames must be positive";
  else if (buttons < 0 || buttons > 0xFFFF) e = "buttons must be a 16-bit pad word";
  else if (R.count >= kCommandSteps) e = "input route is full";
  if (e) {
    send_error(req.id, e);
    return;
  }
  ensure_arrays();
  R.steps[R.count++] =
      Step{static_cast<uint32_t>(frames > 0xFFFFFFFFll ? 0xFFFFFFFFu : frames), static_cast<uint16_t>(buttons)};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", req.id, R.count);
}

void handle_input_route_start(const DebugRequest &req) {
  if (R.count == 0) {
    send_error(req.id, "input route is empty");
    return;
  }
  const int64_t port = json_arg_int(req, "port", 1);
  const int64_t at_frame = json_arg_int(req, "at_frame", 0);
  const int64_t after_load = json_arg_int(req, "after_load", 0);
  if (port != 1 && port != 2) {
    send_error(req.id, "port must be 1 or 2");
    return;
  }
  if ((after_load != 0 && after_load != 1) || (after_load == 1 && at_frame > 0)) {
    send_error(req.id, "after_load must be 0 or 1 and cannot combine with at_frame");
    return;
  }
  R.port = static_cast<int32_t>(port);
  if (port == 2) {
    g_debug_pad.input_override_p2 = -1;
    g_debug_pad.input_frames_p2 = 0;
  } else {
    g_debug_pad.input_override = -1;
    g_debug_pad.input_frames = 0;
    g_debug_pad.axis_override = 0;
    g_debug_pad.pad_type_override = -1;
  }
  g_debug_pad.pad_connected_override[port - 1] = -1;
  R.index = 0;
  R.remaining = R.steps[0].frames;
  const bool set = at_frame > 0 && s_frame_count < static_cast<uint64_t>(at_frame);
  R.start_frame = set ? static_cast<uint64_t>(at_frame) : 0;
  R.wait_load = static_cast<int32_t>(after_load);
  R.active = 1;
  const unsigned long long shown = R.wait_load ? 0ull : set ? R.start_frame : s_frame_count;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"start_frame\":%llu}\n", req.id,
      R.count, static_cast<unsigned>(R.port), tf(R.wait_load != 0), shown);
}

void handle_input_route_stop(const DebugRequest &req) {
  R.active = 0;
  R.wait_load = 0;
  R.remaining = 0;
  send_ok(req.id);
}

void handle_input_route_status(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"index\":%u,"
      "\"remaining\":%u}\n",
      req.id, tf(R.active != 0), R.count, static_cast<unsigned>(R.port), tf(R.wait_load != 0), R.index, R.remaining);
}
