// Scripted pad and host input: the per-port overrides a client stores, the
// accessors compiled code reads them through, and the injection of host key,
// gamepad-button and mouse events, the host pause and the debug toggles.
#include "debug/pad_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_util.h"
#include "debug/server_commands.h"
#include "devices/sio.h"
#include "host/host_pause.h"
#include "host/hotkeys.h"
#include "host/video_settings.h"

DebugPadScript g_debug_pad;

namespace {

DebugPadScript &S = g_debug_pad;

// Scripted axis byte: negative (absent, non-numeric) centres, else capped.
uint8_t scripted_axis(int64_t v) { return v < 0 ? 0x80 : static_cast<uint8_t>(v > 255 ? 255 : v); }
int32_t scripted_trigger(int64_t v) { return v <= 0 ? 0 : static_cast<int32_t>(v > 255 ? 255 : v); }
uint8_t host_axis(int64_t v) { return v < 0 ? 0x80 : static_cast<uint8_t>(v > 255 ? 255 : v); }
uint8_t host_trigger(int64_t v) { return v < 0 ? 0 : static_cast<uint8_t>(v > 255 ? 255 : v); }

const char *const kAxisKeys[4] = {"lx", "ly", "rx", "ry"};

// The port-1 stick bytes and their switch from the request's lx, ly, rx, ry.
void set_scripted_axes(const DebugRequest &req) {
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    const int64_t v = json_arg_int(req, kAxisKeys[i], -1);
    if (v >= 0) any = true;
    S.axis_st[i] = scripted_axis(v);
  }
  S.axis_override = any ? 1 : 0;
}

void set_scripted_triggers(const DebugRequest &req) {
  const int64_t lt = json_arg_int(req, "lt", -1), rt = json_arg_int(req, "rt", -1);
  S.trigger_lt = scripted_trigger(lt);
  S.trigger_rt = scripted_trigger(rt);
  S.trigger_override = (lt >= 0 || rt >= 0) ? 1 : 0;
}

// "connected" present and numeric must be -1, 0 or 1.
bool read_connected(const DebugRequest &req, int32_t &out) {
  const int64_t c = json_arg_int(req, "connected", -1);
  if (c < -1 || c > 1) {
    send_error(req.id, "connected must be -1 (automatic), 0, or 1");
    return false;
  }
  out = static_cast<int32_t>(c);
  return true;
}

bool pad_type_valid(int64_t t) { return t >= -1 && t <= 2; }

void append_slot(std::string &line, const char *name, int port) {
  uint8_t st[4] = {0, 0, 0, 0}, neg[3] = {0, 0, 0};
  sio_get_pad_sticks(port, st);
  sio_get_pad_negcon(port, neg);
  const int mode = sio_get_pad_analog(port);
  char buf[320];
  std::snprintf(buf, sizeof buf,
                ",\"%s\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                name, sio_get_pad_buttons_slot(port), tf(sio_get_pad_connected(port) != 0), tf(mode != 0), mode,
                st[0], st[1], st[2], st[3], neg[0], neg[1], neg[2], tf(sio_get_pad_mode_locked(port) != 0));
  line += buf;
}

}  // namespace

int debug_pad_scripted_read(int port) {
  int32_t &v = port == 2 ? S.input_override_p2 : S.input_override;
  int32_t &n = port == 2 ? S.input_frames_p2 : S.input_frames;
  const int32_t word = v;
  if (word >= 0 && n > 0) {
    if (n == 1) v = -1;
    n -= 1;
  }
  return word;
}

void debug_pad_start_env() {
  const char *text = std::getenv("PSX_DEBUG_INITIAL_PAD_TYPE");
  if (!text || !*text) return;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 0);
  if (end == text || *end != '\0' || static_cast<unsigned long>(v) >= 3) {
    std::fprintf(stderr, "kelvantor: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", text);
    return;
  }
  S.input_override = 0xFFFF;
  S.input_frames = 0;
  S.axis_override = 1;
  for (uint8_t &a : S.axis_st) a = 0x80;
  S.pad_type_override = static_cast<int32_t>(v);
  std::printf("kelvantor: debug cold-boot pad type=%ld\n", v);
  std::fflush(stdout);
}

void debug_pad_reset_for_tests() { S = DebugPadScript{}; }

extern "C" {

int debug_server_get_axis_override(uint32_t *out) {
  if (!S.axis_override) return 0;
  if (out) std::memcpy(out, S.axis_st, 4);
  return 1;
}

int debug_server_get_trigger_override(int *lt, int *rt) {
  if (!S.trigger_override) return 0;
  if (lt) *lt = S.trigger_lt;
  if (rt) *rt = S.trigger_rt;
  return 1;
}

int debug_server_get_pad_type_override(void) { return S.pad_type_override; }

int debug_server_get_pad_connected_override(unsigned index) {
  return index < 2 ? S.pad_connected_override[index] : -1;
}

int debug_server_get_host_pad(uint16_t *buttons, uint32_t *axes, uint8_t *lt, uint8_t *rt) {
  if (!S.host_layer) return 0;
  if (buttons) *buttons = S.host_buttons;
  if (axes) std::memcpy(axes, S.host_axes, 4);
  if (lt) *lt = S.host_lt;
  if (rt) *rt = S.host_rt;
  return 1;
}

int debug_server_turbo_enabled(void) { return S.turbo_enabled ? 1 : 0; }

}  // extern "C"

void handle_set_input(const DebugRequest &req) {
  const int64_t pad_type = json_arg_int(req, "pad_type", -1);
  int32_t connected = -1;
  if (!read_connected(req, connected)) return;
  std::string layer;
  if (json_get_str(req, "layer", layer, 16) && layer == "host") {
    uint32_t buttons = 0xFFFF;
    if (!json_arg_hex(req, "buttons", buttons)) buttons = 0xFFFF;
    S.host_buttons = static_cast<uint16_t>(buttons);
    for (int i = 0; i < 4; ++i) S.host_axes[i] = host_axis(json_arg_int(req, kAxisKeys[i], -1));
    S.host_lt = host_trigger(json_arg_int(req, "lt", -1));
    S.host_rt = host_trigger(json_arg_int(req, "rt", -1));
    S.host_layer = 1;
    send_ok(req.id);
    return;
  }
  uint32_t buttons = 0;
  if (!json_arg_hex(req, "buttons", buttons)) {
    send_error(req.id, "missing buttons");
    return;
  }
  if (!pad_type_valid(pad_type)) {
    send_error(req.id, "pad_type must be -1 (automatic), 0, 1, or 2");
    return;
  }
  if (json_arg_int(req, "port", 1) == 2) {
    S.pad_connected_override[1] = connected;
    S.input_override_p2 = static_cast<int32_t>(buttons & 0xFFFF);
    S.input_frames_p2 = 0;
    send_ok(req.id);
    return;
  }
  S.pad_type_override = static_cast<int32_t>(pad_type);
  S.pad_connected_override[0] = connected;
  S.input_override = static_cast<int32_t>(buttons);
  S.input_frames = 0;
  set_scripted_axes(req);
  set_scripted_triggers(req);
  send_ok(req.id);
}

void handle_press(const DebugRequest &req) {
  const int64_t pad_type = json_arg_int(req, "pad_type", -1);
  int32_t connected = -1;
  if (!read_connected(req, connected)) return;
  const int64_t buttons = json_arg_int(req, "buttons", -1);
  if (buttons < 0) {
    send_error(req.id, "missing buttons");
    return;
  }
  if (!pad_type_valid(pad_type)) {
    send_error(req.id, "pad_type must be -1 (automatic), 0, 1, or 2");
    return;
  }
  const int32_t frames = static_cast<int32_t>(json_arg_int(req, "frames", 2));
  if (json_arg_int(req, "port", 1) == 2) {
    S.pad_connected_override[1] = connected;
    S.input_override_p2 = static_cast<int32_t>(buttons & 0xFFFF);
    S.input_frames_p2 = frames;
    send_ok(req.id);
    return;
  }
  S.pad_type_override = static_cast<int32_t>(pad_type);
  S.pad_connected_override[0] = connected;
  S.input_override = static_cast<int32_t>(buttons);
  S.input_frames = frames;
  set_scripted_axes(req);
  send_ok(req.id);
}

void handle_clear_input(const DebugRequest &req) {
  const int64_t p = json_arg_int(req, "port", 0);
  debug_route_stop_for_port(static_cast<int>(p));
  if (p == 0 || p == 2) {
    S.pad_connected_override[1] = -1;
    S.input_override_p2 = -1;
    S.input_frames_p2 = 0;
    if (p == 2) {
      send_ok(req.id);
      return;
    }
  }
  S.input_override = -1;
  S.input_frames = 0;
  S.axis_override = 0;
  S.pad_type_override = -1;
  S.pad_connected_override[0] = -1;
  for (uint8_t &a : S.axis_st) a = 0x80;
  S.host_layer = 0;
  S.host_buttons = 0xFFFF;
  for (uint8_t &a : S.host_axes) a = 0x80;
  S.host_lt = S.host_rt = 0;
  send_ok(req.id);
}

void handle_pad_status(const DebugRequest &req) {
  std::string line;
  char buf[512];
  std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\"", req.id, sio_get_pad_buttons_slot(0));
  line += buf;
  append_slot(line, "slot0", 0);
  append_slot(line, "slot1", 1);
  std::snprintf(buf, sizeof buf,
                ",\"override\":%d,\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,"
                "\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,"
                "\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,"
                "\"host_rt\":%u}\n",
                S.input_override, S.input_frames, S.pad_type_override, S.input_override_p2, S.input_frames_p2,
                S.axis_st[0], S.axis_st[1], S.axis_st[2], S.axis_st[3], tf(S.axis_override != 0),
                tf(S.host_layer != 0), S.host_buttons, S.host_axes[0], S.host_axes[1], S.host_axes[2], S.host_axes[3],
                S.host_lt, S.host_rt);
  line += buf;
  debug_server_send_line(line.c_str());
}

void handle_turbo(const DebugRequest &req) {
  int64_t v = json_arg_int(req, "enabled", -1);
  if (v < 0) v = json_arg_int(req, "on", -1);
  if (v < 0) {
    send_error(req.id, "missing enabled");
    return;
  }
  S.turbo_enabled = v != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", req.id, S.turbo_enabled);
}

void handle_turbo_state(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", req.id, S.turbo_enabled);
}

void handle_debug_key(const DebugRequest &req) {
  const int64_t key = json_arg_int(req, "key", -1);
  char name[2] = {0, 0};
  if (key >= 0 && key <= 9) name[0] = static_cast<char>('0' + key);
  else if (key >= 110 && key <= 112) name[0] = static_cast<char>(key - 12);
  char state[256] = "";
  int ok = 0;
  if (name[0]) ok = psx_debug_toggle_key(name, state, sizeof state);
  state[sizeof state - 1] = '\0';
  for (char *c = state; *c; ++c)
    if (*c == '"' || *c == '\\') *c = '\'';
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", req.id, tf(ok != 0), json_escape(state).c_str());
}

void handle_host_pause(const DebugRequest &req) {
  const int64_t on = json_arg_int(req, "on", -1);
  bool ok = true;
  if (on == 0) psx_host_pause_pop();
  else if (on == 1) ok = psx_host_pause_push("debug") != 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", req.id, tf(ok), psx_host_pause_depth());
}

void handle_host_key(const DebugRequest &req) {
  std::string name;
  json_get_str(req, "name", name, 64);
  const int64_t down = json_arg_int(req, "down", -1);
  const int mod = static_cast<int>(json_arg_int(req, "mod", 0) & 0xFFFF);
  bool ok;
  if (down < 0) {
    ok = psx_debug_push_host_key(name.c_str(), 1, mod) != 0;
    ok = ok && psx_debug_push_host_key(name.c_str(), 0, mod) != 0;
  } else {
    ok = psx_debug_push_host_key(name.c_str(), down != 0, mod) != 0;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", req.id, tf(ok));
}

void handle_host_button(const DebugRequest &req) {
  std::string name;
  json_get_str(req, "name", name, 64);
  const int64_t down = json_arg_int(req, "down", -1);
  bool ok;
  if (down < 0) {
    ok = psx_debug_push_host_button(name.c_str(), 1) != 0;
    ok = ok && psx_debug_push_host_button(name.c_str(), 0) != 0;
  } else {
    ok = psx_debug_push_host_button(name.c_str(), down != 0) != 0;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", req.id, tf(ok));
}

void handle_host_mouse(const DebugRequest &req) {
  const int x = static_cast<int>(json_arg_int(req, "x", 0));
  const int y = static_cast<int>(json_arg_int(req, "y", 0));
  const int wheel = static_cast<int>(json_arg_int(req, "wheel", 0));
  const bool ok = psx_debug_push_host_mouse(wheel, x, y) != 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", req.id, tf(ok));
}
