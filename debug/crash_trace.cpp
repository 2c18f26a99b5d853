// Exit origin and the last-run report. The report carries the reason, the
// exit origin, the build identity and the start-status fragments; the guest
// machine sections join it as the runtime grows.
#include "debug/crash_trace.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/start_status.h"

std::string kelvantor_build_identity();

namespace {

char s_exit_origin[64];
bool s_installed = false;

// Appends a fragment, writing null for an empty one.
void append_fragment(std::string &out, const char *key, size_t (*writer)(char *, size_t)) {
  static char buf[4096];
  const size_t n = writer(buf, sizeof buf);
  out += "  \"";
  out += key;
  out += "\": ";
  out += n ? std::string(buf, n) : std::string("null");
}

// Reason text: quotes and backslashes escaped, control bytes dropped.
std::string escaped(const char *text) {
  std::string out;
  for (const char *p = text ? text : ""; *p && out.size() < 380; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20) continue;
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out.empty() ? "(unknown)" : out;
}

void exit_dump() { psx_crash_trace_write_report("exit"); }

}  // namespace

extern "C" {

void psx_crash_trace_set_exit_origin(const char *origin) {
  if (!origin) return;
  std::strncpy(s_exit_origin, origin, sizeof s_exit_origin - 1);
  s_exit_origin[sizeof s_exit_origin - 1] = '\0';
}

const char *psx_crash_trace_exit_origin(void) { return s_exit_origin; }

int psx_crash_trace_install_handlers(void) {
  if (s_installed) return 0;
  s_installed = true;
  return std::atexit(exit_dump);
}

void psx_crash_trace_write_report(const char *reason) {
  std::string out = "{\n";
  out += "  \"reason\": \"" + escaped(reason) + "\",\n";
  out += "  \"exit_origin\": \"" + escaped(s_exit_origin[0] ? s_exit_origin : "") + "\",\n";
  out += "  \"build\": \"" + kelvantor_build_identity() + "\",\n";
  append_fragment(out, "start_refused", psx_start_refusal_json);
  out += ",\n";
  append_fragment(out, "launcher_status", psx_start_launcher_status_json);
  out += "\n}\n";
  const std::string tmp = "psx_last_run_report.json.tmp" + std::to_string(::getpid());
  FILE *f = std::fopen(tmp.c_str(), "wb");
  if (!f) return;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), "psx_last_run_report.json") != 0)
    std::remove(tmp.c_str());
}

}  // extern "C"
