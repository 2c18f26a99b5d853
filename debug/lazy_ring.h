// Diagnostic rings are allocated on first use: a run that never records into
// one never pays for its storage. The pointer is published once with a
// compare-and-swap, so concurrent first users agree on one block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace kelvantor::debug {

// The ring's zeroed storage of `count` records, allocating it on the first
// call; null when the memory cannot be had (the caller drops its record).
template <class T>
T *lazy_ring(std::atomic<T *> &slot, size_t count) {
  T *p = slot.load(std::memory_order_acquire);
  if (p) return p;
  T *fresh = static_cast<T *>(std::calloc(count, sizeof(T)));
  if (!fresh) return nullptr;
  if (slot.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return fresh;
  std::free(fresh);
  return p;
}

}  // namespace kelvantor::debug
