// Input route files: the PSXRTI1, PSXRTI2 and PSXRTI3 readers (the PSXRTI3
// reader once with every run array offered and once with the digital one
// only). A refused file leaves the summary zeroed; an accepted one has runs
// whose counts add up to its frame count, within the step capacity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "state/input_route.h"

namespace fs = std::filesystem;

namespace {

template <typename Run>
void check_runs(const Run *runs, uint32_t steps, uint32_t frames, uint32_t capacity) {
  if (steps > capacity) std::abort();
  uint64_t total = 0;
  for (uint32_t i = 0; i < steps; ++i) total += runs[i].count;
  if (total != frames) std::abort();
}

bool zeroed(const InputRouteInfo &info) {
  const auto *p = reinterpret_cast<const uint8_t *>(&info);
  for (size_t i = 0; i < sizeof info; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fs::path file = [] {
    const char *env = std::getenv("KELVANTOR_FUZZ_WORK");
    const fs::path d = env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_input_route";
    fs::create_directories(d);
    return d / "route.bin";
  }();
  static auto digital = std::make_unique<InputRouteRun[]>(INPUT_ROUTE_STEP_CAPACITY_ADMITTED);
  static auto ds = std::make_unique<InputRouteDualShockRun[]>(INPUT_ROUTE_STEP_CAPACITY_ADMITTED);
  static auto two = std::make_unique<InputRouteTwoPortRun[]>(INPUT_ROUTE_STEP_CAPACITY_ADMITTED);
  static auto checkpoints = std::make_unique<InputRouteCheckpoint[]>(INPUT_ROUTE_MAX_CHECKPOINTS);
  static auto info = std::make_unique<InputRouteInfo>();
  {
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  std::FILE *in = std::fopen(file.c_str(), "rb");
  if (!in) return 0;
  uint32_t steps = 0, frames = 0;
  if (!input_route_read(in, digital.get(), &steps, &frames))
    check_runs(digital.get(), steps, frames, INPUT_ROUTE_STEP_CAPACITY);
  else if (steps || frames)
    std::abort();
  std::rewind(in);
  if (!input_dualshock_route_read(in, ds.get(), &steps, &frames))
    check_runs(ds.get(), steps, frames, INPUT_ROUTE_STEP_CAPACITY);
  for (int pass = 0; pass < 2; ++pass) {
    std::rewind(in);
    const char *e = input_route_v3_read_impl_capacity(in, info.get(), digital.get(), pass ? nullptr : ds.get(),
                                                      pass ? nullptr : two.get(), checkpoints.get());
    if (e) {
      if (!zeroed(*info)) std::abort();
      continue;
    }
    const uint32_t cap = info->capacity_admitted ? INPUT_ROUTE_STEP_CAPACITY_ADMITTED : INPUT_ROUTE_STEP_CAPACITY;
    if (info->marker_count > 256 || info->checkpoint_count > 256 || info->console_event_count > 256 ||
        info->disc_count > 8)
      std::abort();
    if (info->port_count == 2) check_runs(two.get(), info->step_count, info->frame_count, cap);
    else if (info->record_size == 8) check_runs(digital.get(), info->step_count, info->frame_count, cap);
    else check_runs(ds.get(), info->step_count, info->frame_count, cap);
  }
  std::fclose(in);
  return 0;
}
