// A writable area followed by an inaccessible page: a buffer handed out by
// ending_at_guard(n) ends exactly where the guard begins, so the first byte
// a writer puts past the buffer's end faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace kelvantor::test {

class GuardPage {
 public:
  // Room for buffers of up to `most` bytes.
  explicit GuardPage(size_t most) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usable_ = (most + page_ - 1) / page_ * page_;
    if (usable_ == 0) usable_ = page_;
    void *p = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t *>(p);
    if (mprotect(base_ + usable_, page_, PROT_NONE) != 0) {
      munmap(base_, usable_ + page_);
      base_ = nullptr;
    }
  }
  ~GuardPage() {
    if (base_) munmap(base_, usable_ + page_);
  }
  GuardPage(const GuardPage &) = delete;
  GuardPage &operator=(const GuardPage &) = delete;

  bool ok() const { return base_ != nullptr; }
  size_t most() const { return usable_; }
  // The last n usable bytes; null when n exceeds the room or mapping failed.
  uint8_t *ending_at_guard(size_t n) const { return base_ && n <= usable_ ? base_ + usable_ - n : nullptr; }

 private:
  size_t page_ = 0;
  size_t usable_ = 0;
  uint8_t *base_ = nullptr;
};

}  // namespace kelvantor::test
