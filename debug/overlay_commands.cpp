// Debug commands of overlay capture and background compilation.
#include <cstdio>
#include <string>

#include "debug/server_commands.h"
#include "debug/server_transport.h"
#include "modules/autocompile.h"
#include "modules/overlay_autocapture.h"
#include "modules/overlay_capture.h"

void handle_overlay_capture_dump(const DebugRequest &req) {
  overlay_capture_write_json();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", req.id, overlay_capture_count());
}

void handle_autocompile_run(const DebugRequest &req) {
  const PSXCodeProvider *p = code_provider_active();
  const int started = (p && p->request) ? p->request() : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", req.id, started,
                        p && p->name ? p->name : "");
}

void handle_autocompile_status(const DebugRequest &req) {
  int enabled = 0, triggers = 0;
  uint64_t pressure = 0;
  uint32_t backoff = 0, futile = 0;
  uint32_t active = 0, write_state = 0, job = 0, job_attempts = 0, pending = 0, attempts = 0;
  overlay_autocapture_get_status(&enabled, &triggers, &pressure);
  overlay_autocapture_get_futility(&backoff, &futile);
  overlay_autocapture_get_gates(&active, &write_state, &job, &job_attempts, &pending, &attempts);
  const uint64_t since = overlay_autocapture_ms_since_sample();
  std::string compile(4096, '\0');
  const int n = autocompile_status_json(compile.data(), static_cast<int>(compile.size()));
  compile.resize(n > 0 && static_cast<size_t>(n) < compile.size() ? static_cast<size_t>(n) : 0);
  if (compile.empty()) compile = "{}";
  std::string reply;
  char head[1024];
  const int h = std::snprintf(
      head, sizeof head,
      "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
      "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
      "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
      "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":",
      req.id, enabled, static_cast<unsigned>(triggers), futile, backoff, static_cast<unsigned long long>(pressure),
      static_cast<unsigned long long>(overlay_autocapture_last_insns_delta()), (enabled && since > 30000) ? 1 : 0,
      overlay_autocapture_gate_name(), static_cast<unsigned long long>(since), static_cast<int>(active),
      static_cast<int>(write_state), static_cast<int>(job), job_attempts, static_cast<int>(pending), attempts);
  reply.assign(head, h > 0 ? static_cast<size_t>(h) : 0);
  reply += compile;
  reply += "}";
  debug_server_send_text(reply.c_str(), reply.size());
}
