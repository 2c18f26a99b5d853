#include "ui_ingame/host_volume.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> s_volume{100};
}

extern "C" {
int host_volume_get(void) { return s_volume.load(std::memory_order_relaxed); }
void host_volume_set(int volume) { s_volume.store(std::clamp(volume, 0, 100), std::memory_order_relaxed); }
}
