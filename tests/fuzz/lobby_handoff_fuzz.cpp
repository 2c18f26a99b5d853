// Hand-off records of an outside front end: any text replays into a bounded
// record, answers 0 only with an accepted launch, and otherwise gives a
// terminated reason.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/lobby_record_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 60000) return 0;
  std::memset(&g_lc, 0, sizeof g_lc);
  g_lobby_side_traffic_off = 1;  // made-up texts must reach no address they name
  lobby_client_reset_keep_identity();
  g_lobby_handoff_active = 0;
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  char reason[96];
  std::memset(reason, 'Z', sizeof reason);
  const int r = psx_lobby_ingest_record(text.data(), reason, sizeof reason);
  if (!std::memchr(reason, '\0', sizeof reason)) std::abort();
  if (r == 0 && (!psx_lobby_handoff_active() || !psx_lobby_launch_pending() || reason[0])) std::abort();
  if (r != 0 && (r != -1 || psx_lobby_handoff_active() || !reason[0])) std::abort();
  lobby_fuzz::check_record();
  return 0;
}
