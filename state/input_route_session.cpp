#include "state/input_route_session.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/cycles.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "core/process.h"
#include "devices/sio.h"
#include "state/disc_digest.h"
#include "state/input_route_observer.h"
#include "state/state_util.h"

namespace {

struct Session {
  bool loaded = false, armed = false, owns_ports = false, active = false;
  bool two_port = false, dualshock = false, v3 = false;
  std::unique_ptr<InputRouteRun[]> digital;
  std::unique_ptr<InputRouteDualShockRun[]> ds;
  std::unique_ptr<InputRouteTwoPortRun[]> two;
  uint32_t steps = 0, step_index = 0, remaining = 0, frame_count = 0;
  uint16_t port2_word = 0xFFFF;
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  uint8_t press = 0;
  std::unique_ptr<InputRouteInfo> info;
  std::unique_ptr<InputRouteCheckpoint[]> checkpoints;
  uint32_t route_frame = 0, next_marker = 0, next_event = 0;
  bool all_matched = true, exit_after_markers = false;
  bool capture = false, inside_observer = false;
  uint32_t samples = 0;
  std::string complete_path;
  InputRouteEventExecutor executor = nullptr;
  std::FILE *receipts = nullptr;
};
Session *s_session = nullptr;

Session &ses() {
  if (!s_session) s_session = new Session();
  return *s_session;
}

void release_runs(Session &s) {
  s.digital.reset();
  s.ds.reset();
  s.two.reset();
}

int refuse(Session &s, const char *reason, const char *path) {
  std::fprintf(stderr, "input route rejected: %s (%s)\n", reason, path ? path : "");
  std::fflush(stderr);
  release_runs(s);
  std::memset(input_route_marker_table(), 0, sizeof(InputRouteMarker) * INPUT_ROUTE_MAX_MARKERS);
  s.info.reset();
  return 0;
}

void prepare_pads(bool dualshock) {
  const uint8_t c = 0x80;
  sio_set_multitap(0);
  sio_set_pad_connected(0, 1);
  sio_set_pad_config_capable(0, dualshock ? 1 : 0);
  sio_set_pad_analog(0, 0, c, c, c, c);
  sio_set_pad_state_slot(0, 0xFFFF);
  const bool p2 = dualshock && env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral");
  sio_set_pad_connected(1, p2 ? 1 : 0);
  sio_set_pad_config_capable(1, p2 ? 1 : 0);
  sio_set_pad_analog(1, 0, c, c, c, c);
  sio_set_pad_state_slot(1, 0xFFFF);
}

// Every disc of the route's disc set must be the roster disc of the same
// number, hashed afresh.
const char *check_roster(const InputRouteInfo &info) {
  if (info.console_event_count) {
    if (!ses().executor) return "console event executor not configured";
    for (uint32_t i = 0; i < info.console_event_count; ++i)
      if (info.console_events[i].kind == INPUT_ROUTE_EVENT_RESET) return "console reset event not supported";
  }
  if (!info.console_event_count && !info.disc_count) return nullptr;
  if (uint32_t(input_route_roster_count()) != info.disc_count) return "console event disc roster count";
  for (uint32_t d = 0; d < info.disc_count; ++d) {
    uint32_t kind = 0;
    uint8_t digest[32];
    if (!input_route_session_asset_digest(input_route_roster_path(int(d) + 1), &kind, digest))
      return "console event disc roster unreadable";
    if (kind != info.discs[d].kind || std::memcmp(digest, info.discs[d].digest, 32) != 0)
      return "console event disc roster digest";
  }
  return nullptr;
}

const char *diagnostic_switch() {
  if (std::getenv("PSX_INPUT_ROUTE_WATCH_U16")) return "PSX_INPUT_ROUTE_WATCH_U16";
  if (std::getenv("PSX_INPUT_ROUTE_CARD1_SHA256")) return "PSX_INPUT_ROUTE_CARD1_SHA256";
  for (const char *name : {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "PSX_INPUT_ROUTE_CPU_STATE", "PSX_INPUT_ROUTE_VIDEO_STATE",
                           "PSX_INPUT_ROUTE_TRACE"}) {
    const char *v = std::getenv(name);
    if (v && std::strcmp(v, "0") != 0) return name;
  }
  return nullptr;
}

// 1 ready (or nothing to do), 0 refused (already printed).
int release_capture_setup(Session &s, const char *path, uint32_t frames, bool dualshock) {
  const char *dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (!dir) return 1;
  if (const char *name = diagnostic_switch()) {
    std::fprintf(stderr,
                 "input route rejected: %s needs the diagnostic product; a release product honours "
                 "PSX_INPUT_ROUTE_CAPTURE_DIR and PSX_INPUT_ROUTE_CAPTURE_EVERY only (%s)\n",
                 name, path);
    std::fflush(stderr);
    return 0;
  }
  const std::string complete = std::string(dir) + "/complete.json";
  if (complete.size() >= 4096) return refuse(s, "the capture directory name is too long", path);
  if (*dir && ::access(complete.c_str(), F_OK) == 0)
    return refuse(s, "the capture directory already holds a finished capture", path);
  s.complete_path = complete;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(release_capture_at_exit);
  }
  s.inside_observer = true;
  const bool ok = dualshock ? input_route_observer_dualshock_init(frames) : input_route_observer_init(frames);
  s.inside_observer = false;
  if (!ok) return refuse(s, "the capture directory or interval is not valid", path);
  s.capture = true;
  s.samples = 0;
  std::printf("input_route_capture: product=release frames=%u\n", frames);
  std::fflush(stdout);
  return 1;
}

void advance_run(Session &s) {
  if (s.remaining) --s.remaining;
  if (s.remaining == 0 && s.step_index < s.steps) {
    ++s.step_index;
    if (s.step_index < s.steps) {
      s.remaining = s.two_port    ? s.two[s.step_index].count
                    : s.dualshock ? s.ds[s.step_index].count
                                  : s.digital[s.step_index].count;
    }
  }
}

uint16_t next_word(Session &s) {
  if (s.step_index >= s.steps) {
    s.port2_word = 0xFFFF;
    std::memset(s.sticks, 0x80, 4);
    s.press = 0;
    return 0xFFFF;
  }
  uint16_t word;
  if (s.two_port) {
    word = s.two[s.step_index].port1;
    s.port2_word = s.two[s.step_index].port2;
  } else if (s.dualshock) {
    const InputRouteDualShockRun &r = s.ds[s.step_index];
    word = r.buttons;
    std::memcpy(s.sticks, r.sticks, 4);
    s.press = r.analog_press;
  } else {
    word = s.digital[s.step_index].buttons;
  }
  advance_run(s);
  return word;
}

std::string json_escape(const char *text) {
  std::string out;
  for (const char *p = text ? text : ""; *p; ++p) {
    const uint8_t c = uint8_t(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::FILE *open_receipts() {
  const char *dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (!dir || !*dir) return nullptr;
  const std::string path = std::string(dir) + "/disc-events.jsonl";
  if (path.size() >= 4096) return nullptr;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE *f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}

}  // namespace

std::string input_route_json_escape(const char *text) { return json_escape(text); }

int input_route_marker_report(std::FILE *out, const InputRouteMarker &marker, uint64_t cycle, const uint8_t *ram,
                              const InputRouteCheckpoint *recorded) {
  auto now = std::make_unique<InputRouteCheckpoint>();
  input_route_checkpoint_compute(ram, now.get());
  char hex[65];
  digest_hex(now->ram_sha256, 32, hex);
  int result = -1;
  if (recorded)
    result = std::memcmp(recorded->ram_sha256, now->ram_sha256, 32) == 0 && recorded->cycle == cycle ? 1 : 0;
  std::fprintf(out, "input_route_marker: frame=%u kind=%s cycle=%llu ram_sha256=%s checkpoint=%s\n", marker.frame,
               marker.kind == 1 ? "menu" : "gameplay", static_cast<unsigned long long>(cycle), hex,
               result == 1   ? "match"
               : result == 0 ? "mismatch"
                             : "unrecorded");
  if (result == 0) {
    char rhex[65];
    digest_hex(recorded->ram_sha256, 32, rhex);
    std::string line = "input_route_marker_expected: frame=" + std::to_string(recorded->frame) +
                       " cycle=" + std::to_string(recorded->cycle) + " ram_sha256=" + rhex + " differing_pages=";
    uint32_t differing = 0;
    for (uint32_t p = 0; p < INPUT_ROUTE_PAGES; ++p) {
      if (recorded->page_hash[p] == now->page_hash[p]) continue;
      if (differing < 16) {
        char off[16];
        std::snprintf(off, sizeof off, "%s0x%06X", differing ? "," : "", p * 4096u);
        line += off;
      } else if (differing == 16) {
        line += ",...";
      }
      ++differing;
    }
    line += " (" + std::to_string(differing) + ")\n";
    std::fputs(line.c_str(), out);
  }
  std::fflush(out);
  return result;
}

void input_route_session_set_event_executor(InputRouteEventExecutor executor) { ses().executor = executor; }

int input_route_session_admit(const char *path) {
  Session &s = ses();
  if (s.loaded || s.active) return refuse(s, "a route is already armed", path);
  // Opened like every outside file: a FIFO, a device or a folder in the
  // route's place is refused without blocking.
  std::string why;
  std::FILE *file = path && *path ? KelvantorV4::open_outside_stream(path, 0, &why) : nullptr;
  if (!file) {
    // A missing route is just "cannot open"; anything else there says why.
    struct stat st;
    const bool there = path && *path && ::lstat(path, &st) == 0;
    return refuse(s, there ? ("cannot open: " + why).c_str() : "cannot open", path);
  }
  struct Closer {
    std::FILE *&f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{file};
  char magic[8];
  if (std::fread(magic, 1, 8, file) != 8 || std::fseek(file, 0, SEEK_SET) != 0) return refuse(s, "short header", path);
  const bool v1 = std::memcmp(magic, "PSXRTI1\0", 8) == 0;
  const bool v2 = std::memcmp(magic, "PSXRTI2\0", 8) == 0;
  const bool v3 = std::memcmp(magic, "PSXRTI3\0", 8) == 0;
  if (!v1 && !v2 && !v3) return refuse(s, "unsupported route format", path);

  s.digital.reset(new (std::nothrow) InputRouteRun[INPUT_ROUTE_STEP_CAPACITY_ADMITTED]);
  s.ds.reset(new (std::nothrow) InputRouteDualShockRun[INPUT_ROUTE_STEP_CAPACITY_ADMITTED]);
  s.two.reset(new (std::nothrow) InputRouteTwoPortRun[INPUT_ROUTE_STEP_CAPACITY_ADMITTED]);
  if (!s.digital || !s.ds || !s.two) return refuse(s, "out of memory", path);
  uint32_t steps = 0, frames = 0;
  const char *error = nullptr;
  bool dualshock = false, two = false;
  if (v3) {
    if (!s.checkpoints) s.checkpoints.reset(new (std::nothrow) InputRouteCheckpoint[INPUT_ROUTE_MAX_CHECKPOINTS]);
    s.info.reset(new (std::nothrow) InputRouteInfo());
    if (!s.checkpoints || !s.info) return refuse(s, "out of memory", path);
    error = input_route_v3_read_impl_capacity(file, s.info.get(), s.digital.get(), s.ds.get(), s.two.get(),
                                              s.checkpoints.get());
    if (!error) {
      error = check_roster(*s.info);
      steps = s.info->step_count;
      frames = s.info->frame_count;
      two = s.info->port_count == 2;
      dualshock = (s.info->port_count == 0 && s.info->record_size == 12) ||
                  (s.info->port_count == 1 && s.info->port1_device == 2);
    }
  } else if (v2) {
    error = input_dualshock_route_read(file, s.ds.get(), &steps, &frames);
    dualshock = true;
  } else {
    error = input_route_read(file, s.digital.get(), &steps, &frames);
  }
  const int closed = std::fclose(file);
  file = nullptr;
  if (!error && closed != 0) error = "close error";
  if (!error && dualshock) {
    for (uint32_t i = 0; i < steps; ++i) {
      if (!s.ds[i].analog_press) continue;
      if (!env_is("PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2") &&
          !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0")) {
        error = "physical Analog press is not qualified";
        break;
      }
    }
  }
  if (!error && two && std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR")) error = "two-port release capture is not supported";
  if (error) return refuse(s, error, path);
  if (!release_capture_setup(s, path, frames, dualshock)) {
    release_runs(s);
    std::memset(input_route_marker_table(), 0, sizeof(InputRouteMarker) * INPUT_ROUTE_MAX_MARKERS);
    s.info.reset();
    return 0;
  }

  if (two) {
    s.digital.reset();
    s.ds.reset();
    s.remaining = steps ? s.two[0].count : 0;
  } else if (dualshock) {
    s.digital.reset();
    s.two.reset();
    s.remaining = steps ? s.ds[0].count : 0;
  } else {
    s.ds.reset();
    s.two.reset();
    s.remaining = steps ? s.digital[0].count : 0;
  }
  s.steps = steps;
  s.step_index = 0;
  s.frame_count = frames;
  s.two_port = two;
  s.dualshock = dualshock;
  s.v3 = v3;
  s.loaded = s.armed = true;
  if (dualshock && !two) prepare_pads(true);
  // A digital PSXRTI1 route drives port 1 as a plain digital pad, as every
  // other route kind prepares its pads.
  if (v1) prepare_pads(false);
  std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=%s product=release\n", frames, steps,
              v1   ? "PSXRTI1"
              : v2 ? "PSXRTI2"
                   : "PSXRTI3");
  std::fflush(stdout);
  if (!v3) return 1;
  s.route_frame = s.next_marker = s.next_event = 0;
  s.active = s.info->console_event_count || s.info->marker_count;
  if (!dualshock || two) {
    s.owns_ports = true;
    prepare_pads(false);
    if (two) {
      sio_set_pad_connected(1, 1);
      sio_set_pad_config_capable(1, 0);
    }
  }
  s.exit_after_markers = env_is("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1") && s.info->marker_count;
  std::printf("input_route_extension: identity=%s markers=%u checkpoints=%u\n",
              s.info->identity_present ? "present" : "absent", s.info->marker_count, s.info->checkpoint_count);
  std::fflush(stdout);
  return 1;
}

int input_route_session_verify_identity(int hle, int boot_skip) {
  Session &s = ses();
  if (!s.info || !s.info->identity_present) return 1;
  const InputRouteInfo &r = *s.info;
  std::printf("kelvantor: input route refused: it was recorded on a different product\n");
  auto line = [](const char *what, const char *route, const char *product) {
    std::printf("  %-10s route=%s  product=%s\n", what, route, product);
  };
  line("pin", r.build_pin, "(none: built outside a kelvantor git checkout)");
  const char *serial = input_route_identity_serial();
  if (std::strcmp(r.disc_serial, serial) != 0) line("disc", r.disc_serial, *serial ? serial : "(none)");
  const char *bios = input_route_identity_bios_name();
  if (strcasecmp(r.bios_name, bios) != 0) line("bios", r.bios_name, *bios ? bios : "(none)");
  const char *mode = input_route_boot_mode_text(hle, boot_skip);
  if (std::strcmp(r.boot_mode, mode) != 0) line("boot", r.boot_mode, mode);
  uint32_t kind = 0;
  uint8_t digest[32];
  if (const char *e = input_route_identity_full_digest(&kind, digest)) {
    line("disc hash", "(recorded)", e);
  } else if (kind != r.disc_digest_kind) {
    line("disc image", r.disc_digest_kind == 1 ? "cue" : "file", kind == 1 ? "cue" : "file");
  } else if (std::memcmp(digest, r.disc_digest, 32) != 0) {
    char a[65], b[65];
    digest_hex(r.disc_digest, 32, a);
    digest_hex(digest, 32, b);
    line("disc hash", a, b);
  }
  std::fflush(stdout);
  return 0;
}

int input_route_session_record_begin(const char *path) {
  std::fprintf(stderr, "input route recording refused: recording needs the diagnostic product (%s)\n",
               path ? path : "");
  std::fflush(stderr);
  return 0;
}

int input_route_session_boundary() {
  Session &s = ses();
  if (!s.active || !s.info) return -1;
  const InputRouteInfo &info = *s.info;
  const uint32_t b = s.route_frame++;
  while (s.next_event < info.console_event_count && info.console_events[s.next_event].frame == b) {
    const InputRouteConsoleEvent &e = info.console_events[s.next_event];
    const char *path = e.kind == INPUT_ROUTE_EVENT_SELECT_DISC ? input_route_roster_path(e.disc) : nullptr;
    bool ok = true;
    if (e.kind == INPUT_ROUTE_EVENT_SELECT_DISC) {
      uint32_t kind = 0;
      uint8_t digest[32];
      ok = e.disc >= 1 && e.disc <= info.disc_count && input_route_session_asset_digest(path, &kind, digest) &&
           kind == info.discs[e.disc - 1].kind && std::memcmp(digest, info.discs[e.disc - 1].digest, 32) == 0;
      if (!ok)
        std::printf("input route event failed: frame=%u kind=%u disc=%u reason=disc changed after admission\n", b,
                    unsigned(e.kind), unsigned(e.disc));
    }
    if (ok) {
      char reason[160] = {};
      ok = s.executor && s.executor(e.kind, e.disc, path, reason, sizeof reason);
      reason[sizeof reason - 1] = 0;
      if (!ok)
        std::printf("input route event failed: frame=%u kind=%u disc=%u%s%s\n", b, unsigned(e.kind), unsigned(e.disc),
                    reason[0] ? " reason=" : "", reason);
    }
    if (!ok) {
      std::fflush(stdout);
      s.owns_ports = s.armed = s.active = false;
      return 2;
    }
    ++s.next_event;
  }
  bool consumed_last = false;
  while (s.next_marker < info.marker_count && input_route_marker_table()[s.next_marker].frame == b) {
    const InputRouteMarker &m = input_route_marker_table()[s.next_marker];
    const InputRouteCheckpoint *recorded = nullptr;
    for (uint32_t i = 0; i < info.checkpoint_count && !recorded; ++i)
      if (s.checkpoints[i].frame == m.frame) recorded = &s.checkpoints[i];
    if (input_route_marker_report(stdout, m, psx_cycle_count, memory_get_ram_ptr(), recorded) == 0)
      s.all_matched = false;
    ++s.next_marker;
    consumed_last = s.next_marker == info.marker_count;
  }
  if (consumed_last) {
    std::printf("input_route_markers_complete: markers=%u result=%s\n", info.marker_count,
                s.all_matched ? "match" : "mismatch");
    std::fflush(stdout);
    if (s.exit_after_markers) return s.all_matched ? 0 : 3;
  }
  return -1;
}

int input_route_session_release_override() {
  Session &s = ses();
  if (!s.loaded) return -1;
  if (!s.capture) return next_word(s);
  s.inside_observer = true;
  if (s.samples) {
    if (s.dualshock) {
      const bool want2 = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral");
      bool port2_ok = !sio_get_multitap() && sio_get_pad_connected(0) && (sio_get_pad_connected(1) != 0) == want2;
      if (port2_ok && want2) {
        uint8_t sticks[4];
        sio_get_pad_sticks(1, sticks);
        port2_ok = sio_get_pad_config_capable(1) && sio_get_pad_buttons_slot(1) == 0xFFFF &&
                   !sio_get_pad_mode_button(1) && sticks[0] == 0x80 && sticks[1] == 0x80 && sticks[2] == 0x80 &&
                   sticks[3] == 0x80;
      }
      uint8_t sticks[4];
      sio_get_pad_sticks(0, sticks);
      input_route_observer_dualshock_applied(sio_get_pad_buttons_slot(0), sticks, port2_ok ? 1 : 0,
                                             sio_get_pad_config_capable(0), sio_get_pad_analog(0));
    } else {
      input_route_observer_applied(sio_get_pad_buttons_slot(0), sio_get_pad_connected(0), sio_get_pad_analog(0));
    }
  }
  input_route_observer_boundary(s.samples, s_frame_count);
  if (input_route_observer_terminal_frame()) {
    s.inside_observer = false;
    return sio_get_pad_buttons_slot(0);
  }
  const uint16_t word = next_word(s);
  if (s.dualshock) {
    input_route_observer_source_frame(s.samples + 1);
    input_route_observer_dualshock_input(word, s.sticks, s.press);
  } else {
    input_route_observer_input(word);
  }
  s.inside_observer = false;
  ++s.samples;
  return word;
}

int input_route_session_release_dualshock(uint16_t word) {
  Session &s = ses();
  if (!s.loaded || !s.dualshock) return 0;
  sio_set_pad_state_slot(0, word);
  const uint8_t *f = s.sticks;
  sio_set_pad_sticks(0, input_route_axis_scale(f[1]), input_route_axis_scale(f[0]), input_route_axis_scale(f[3]),
                     input_route_axis_scale(f[2]));
  sio_set_pad_mode_button(0, s.press);
  return 1;
}

int input_route_session_release_port2(uint16_t *word) {
  Session &s = ses();
  if (!s.loaded || !s.two_port || !word) return 0;
  *word = s.port2_word;
  return 1;
}

int input_route_session_owns_ports() { return s_session && s_session->owns_ports; }
int input_route_session_armed() { return s_session && (s_session->owns_ports || s_session->armed); }
int input_route_session_preserves_ports_on_refresh() { return input_route_session_armed(); }
int input_route_session_port_count() {
  return s_session && s_session->armed && s_session->info ? s_session->info->port_count : 0;
}
int input_route_session_recording() { return 0; }
int input_route_session_record_status(char *buffer, size_t size) {
  return std::snprintf(buffer, size, "\"recording\":false");
}
void input_route_session_record_input(uint16_t) {}
int input_route_session_request_marker(uint32_t) { return 0; }

int input_route_session_event_position(uint32_t *frame, uint32_t *ordinal) {
  Session &s = ses();
  if (!s.active || !s.info || s.route_frame == 0 || s.next_event >= s.info->console_event_count) return 0;
  if (frame) *frame = s.route_frame - 1;
  if (ordinal) *ordinal = s.next_event;
  return 1;
}

int input_route_session_event_receipt(int kind, int disc, int result, uint64_t host_frame, uint64_t cycle,
                                      const uint32_t before[4], const uint32_t after[4], const char *image_path,
                                      int source_available, const char *reason) {
  if (!env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1")) return 1;
  Session &s = ses();
  if (!s.active || !s.info || s.route_frame == 0 || s.next_event >= s.info->console_event_count) return 0;
  if (!s.receipts) s.receipts = open_receipts();
  if (!s.receipts) return 0;
  const uint32_t zero[4] = {0, 0, 0, 0};
  if (!before) before = zero;
  if (!after) after = zero;
  char buf[640];
  std::snprintf(buf, sizeof buf,
                "{\"source_input_frame\":%u,\"route_boundary\":%u,\"runtime_frame\":%llu,\"phase\":\"before_next_"
                "input\",\"ordinal\":%u,\"event\":%u,\"disc_index\":%u,\"cycle\":%llu,\"result\":%d,"
                "\"tray_open_before\":%u,\"tray_open_after\":%u,\"media_ready_after\":%u,\"actual_sectors\":%u,"
                "\"actual_tracks\":%u,\"actual_source_available\":%d,",
                s.route_frame, s.route_frame - 1, static_cast<unsigned long long>(host_frame), s.next_event,
                unsigned(kind), unsigned(disc), static_cast<unsigned long long>(cycle), result, before[0], after[0],
                after[1], after[2], after[3], source_available);
  const std::string line = std::string(buf) + "\"actual_bin_path\":\"" + json_escape(image_path) + "\",\"reason\":\"" +
                           json_escape(reason) + "\"}\n";
  if (std::fwrite(line.data(), 1, line.size(), s.receipts) != line.size()) return 0;
  return std::fflush(s.receipts) == 0 ? 1 : 0;
}

int input_route_session_checkpoint_get(InputRouteSessionState *out) {
  Session &s = ses();
  if (s.loaded || !out) return 0;
  *out = InputRouteSessionState{s.active,      s.owns_ports, s.armed,       s.route_frame,
                                s.next_marker, s.next_event, s.all_matched, s.exit_after_markers};
  return 1;
}

int input_route_session_checkpoint_validate(const InputRouteSessionState *st) {
  Session &s = ses();
  if (!st || s.loaded || st->active > 1) return 0;
  const uint32_t frames = s.info ? s.info->frame_count : 0;
  const uint32_t markers = s.info ? s.info->marker_count : 0;
  const uint32_t events = s.info ? s.info->console_event_count : 0;
  return st->owns_ports == uint32_t(s.owns_ports) && st->armed == uint32_t(s.armed) &&
         uint64_t(st->route_frame) <= uint64_t(frames) + 1 && st->next_marker <= markers && st->next_event <= events &&
         st->all_matched <= 1 && st->exit_after_markers == uint32_t(s.exit_after_markers);
}

int input_route_session_checkpoint_flush() {
  Session &s = ses();
  return !s.receipts || std::fflush(s.receipts) == 0;
}

int input_route_session_checkpoint_restore(const InputRouteSessionState *st, const char *receipts, size_t length) {
  Session &s = ses();
  if (!input_route_session_checkpoint_validate(st) || s.receipts) return 0;
  if (receipts && length) {
    if (receipts[length - 1] != '\n') return 0;
    size_t lines = 0;
    for (size_t i = 0; i < length; ++i) lines += receipts[i] == '\n';
    if (lines != st->next_event) return 0;
    s.receipts = open_receipts();
    if (!s.receipts) return 0;
    if (std::fwrite(receipts, 1, length, s.receipts) != length || std::fflush(s.receipts) != 0) return 0;
  } else if (st->next_event != 0) {
    return 0;
  }
  s.active = st->active;
  s.route_frame = st->route_frame;
  s.next_marker = st->next_marker;
  s.next_event = st->next_event;
  s.all_matched = st->all_matched;
  return 1;
}

namespace {
template <typename Run>
const char *preload(std::FILE *file, Run *runs, uint32_t *steps, uint32_t *frames, bool need_two) {
  if (steps) *steps = 0;
  if (frames) *frames = 0;
  Session &s = ses();
  if (!s.checkpoints) return "PSXRTI3 route was not admitted";
  auto info = std::make_unique<InputRouteInfo>();
  InputRouteRun *d = nullptr;
  InputRouteDualShockRun *ds = nullptr;
  InputRouteTwoPortRun *two = nullptr;
  if constexpr (std::is_same_v<Run, InputRouteRun>) d = runs;
  if constexpr (std::is_same_v<Run, InputRouteDualShockRun>) ds = runs;
  if constexpr (std::is_same_v<Run, InputRouteTwoPortRun>) two = runs;
  if (const char *e = input_route_v3_read_impl_capacity(file, info.get(), d, ds, two, s.checkpoints.get())) return e;
  if (need_two && info->port_count != 2) return "route does not declare two digital pads";
  if (steps) *steps = info->step_count;
  if (frames) *frames = info->frame_count;
  return nullptr;
}
}  // namespace

const char *input_route_session_read_v3_two_digital(std::FILE *file, InputRouteTwoPortRun *runs, uint32_t *steps,
                                                    uint32_t *frames) {
  return preload(file, runs, steps, frames, true);
}
const char *input_route_session_read_v3_digital(std::FILE *file, InputRouteRun *runs, uint32_t *steps,
                                                uint32_t *frames) {
  return preload(file, runs, steps, frames, false);
}
const char *input_route_session_read_v3_dualshock(std::FILE *file, InputRouteDualShockRun *runs, uint32_t *steps,
                                                  uint32_t *frames) {
  return preload(file, runs, steps, frames, false);
}

int input_route_session_inside_observer() { return s_session && s_session->inside_observer; }
const char *input_route_session_complete_path() { return s_session ? s_session->complete_path.c_str() : ""; }

int input_route_frame_step() {
  if (!s_session || !s_session->loaded) return -1;
  const int status = input_route_session_boundary();
  if (status >= 0) psx_process_session_exit(status, "input_route");
  const int word = input_route_session_release_override();
  if (word < 0) return word;
  if (!input_route_session_release_dualshock(uint16_t(word))) sio_set_pad_state_slot(0, uint16_t(word));
  uint16_t p2 = 0xFFFF;
  if (input_route_session_release_port2(&p2)) sio_set_pad_state_slot(1, p2);
  return word;
}

void input_route_session_reset_for_tests() {
  if (!s_session) return;
  if (s_session->receipts) std::fclose(s_session->receipts);
  delete s_session;
  s_session = nullptr;
  std::memset(input_route_marker_table(), 0, sizeof(InputRouteMarker) * INPUT_ROUTE_MAX_MARKERS);
}
