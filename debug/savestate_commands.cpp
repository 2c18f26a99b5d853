// Save-state, rewind and snapshot status commands. The server only asks for
// saves and loads (through netplay's coordinated path during a session) and
// reports; the save-state machinery does the work at its next safe point.
#include <string>

#include "core/irq_delivery.h"
#include "debug/debug_util.h"
#include "debug/server_commands.h"
#include "mods/mod_runtime.h"
#include "netplay/netplay.h"
#include "state/rewind.h"
#include "state/savestate.h"

namespace {
constexpr int kMaxSlot = 11;
}  // namespace

void handle_savestate(const DebugRequest &req) {
  const int64_t slot = json_arg_int(req, "slot", -1);
  if (slot < 0) {
    send_error(req.id, "missing slot");
    return;
  }
  if (slot > kMaxSlot) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", req.id,
                          static_cast<int>(slot > 0x7FFFFFFF ? 0x7FFFFFFF : slot), kMaxSlot);
    return;
  }
  std::string op;
  if (!json_get_str(req, "op", op, 16)) {
    send_error(req.id, "missing op");
    return;
  }
  if (op != "save" && op != "load") {
    send_error(req.id, "op must be save|load");
    return;
  }
  const int s = static_cast<int>(slot);
  const bool save = op == "save";
  int accepted = 0;
  if (psx_netplay_active()) {
    if (!psx_netplay_is_host()) {
      send_error(req.id, "savestate refused (netplay guest; host-only)");
      return;
    }
    accepted = save ? psx_netplay_request_save(s) : psx_netplay_request_load(s);
  } else {
    accepted = save ? savestate_request_save(s) : savestate_request_load(s);
  }
  if (!accepted) {
    send_error(req.id,
               "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", req.id, op.c_str(), s);
}

void handle_savestate_status(const DebugRequest &req) {
  char members[256] = "";
  savestate_status_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", req.id, members);
}

void handle_rewind_status(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}\n",
                        req.id, tf(psx_rewind_enabled() != 0), tf(psx_rewind_is_open() != 0),
                        tf(psx_rewind_title_blocked() != 0), static_cast<unsigned>(psx_rewind_snap_count()));
}

void handle_snapshot_status(const DebugRequest &req) {
  const uint32_t pc = psx_irq_resume_context_snapshot_pc();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
      "\"safe\":%s}",
      req.id, tf(psx_mod_function_entry_active() != 0), psx_snapshot_host_call_depth(),
      static_cast<int>(psx_irq_resume_context_snapshot_site()), pc,
      tf(psx_irq_resume_context_snapshot_safe_at(pc) != 0));
}
