// Small helpers the debug folder's sources share: the printf operand type of
// 64-bit counts, the physical-address mask, the deleter of calloc'd rings and
// the short replies several command families send.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "debug/server_request.h"
#include "debug/server_transport.h"

// The operand of %llu / %llx: ull(v) or static_cast<ull>(v).
using ull = unsigned long long;

// The physical address of a KUSEG, KSEG0 or KSEG1 address.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// Frees a block taken from malloc or calloc.
struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};

// A JSON boolean.
inline const char *tf(bool b) { return b ? "true" : "false"; }

// Sends a reply built in a string, unchanged.
inline void send_reply(const std::string &text) { debug_server_send_text(text.data(), text.size()); }

// The reply of a command that could not allocate its reply buffer.
inline void send_oom(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", req.id);
}
