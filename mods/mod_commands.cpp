// Plugin commands registered by name, guarded by the commands lock; the
// handler itself runs outside the lock, so a handler may register commands.
#include "mods/mod_commands.h"

#include <cstring>
#include <mutex>

namespace KelvantorV4 {

namespace {

constexpr size_t kMaxCommands = 16;
constexpr size_t kMaxName = 63;

struct Command {
  char name[kMaxName + 1];
  PsxModCommandFn handler;
};

struct Table {
  std::mutex lock;
  Command rows[kMaxCommands];
  size_t count = 0;
};

Table &table() {
  static Table t;
  return t;
}

}  // namespace

int32_t mod_run_command(const char *name, const char *args, char *reply, uint32_t reply_size) {
  if (reply_size > 0x7FFFFFFFu) reply_size = 0x7FFFFFFFu;
  return psx_mod_run_command(name, args, reply, int32_t(reply_size));
}

void mod_commands_clear_for_tests() {
  Table &t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.count = 0;
}

}  // namespace KelvantorV4

extern "C" int32_t psx_mod_register_command(const char *name, PsxModCommandFn handler) {
  if (!name || !handler) return 0;
  const size_t len = std::strlen(name);
  if (len == 0 || len > KelvantorV4::kMaxName) return 0;
  KelvantorV4::Table &t = KelvantorV4::table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (size_t i = 0; i < t.count; ++i)
    if (std::strcmp(t.rows[i].name, name) == 0) {
      t.rows[i].handler = handler;
      return 1;
    }
  if (t.count >= KelvantorV4::kMaxCommands) return 0;
  KelvantorV4::Command &row = t.rows[t.count++];
  std::memcpy(row.name, name, len + 1);
  row.handler = handler;
  return 1;
}

extern "C" int32_t psx_mod_run_command(const char *name, const char *args, char *reply, int32_t reply_capacity) {
  if (!reply || reply_capacity <= 0) return -1;
  PsxModCommandFn handler = nullptr;
  {
    KelvantorV4::Table &t = KelvantorV4::table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (name)
      for (size_t i = 0; i < t.count && !handler; ++i)
        if (std::strcmp(t.rows[i].name, name) == 0) handler = t.rows[i].handler;
  }
  reply[0] = 0;
  if (!handler) return -1;
  const int32_t result = handler(args ? args : "", reply, uint32_t(reply_capacity));
  reply[reply_capacity - 1] = 0;
  return result;
}
