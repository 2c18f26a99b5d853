// Host work per guest instruction without callgrind: the host's retired
// instruction counter of this thread where the kernel offers one
// (perf_event_open), otherwise elapsed host time at the CPU's clock, which
// counts host cycles rather than instructions and is printed as such.
#pragma once

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

class HostWorkCount {
 public:
  HostWorkCount() {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (fd_ >= 0) {
      ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
      ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    t0_ = std::chrono::steady_clock::now();
  }
  ~HostWorkCount() {
    if (fd_ >= 0) close(fd_);
  }
  HostWorkCount(const HostWorkCount &) = delete;
  HostWorkCount &operator=(const HostWorkCount &) = delete;

  // Prints host work per guest instruction since construction.
  void print(const char *label, uint64_t guest_insns) {
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    if (guest_insns == 0) {
      std::printf("%s: no guest instructions counted\n", label);
      return;
    }
    uint64_t host = 0;
    if (fd_ >= 0 && read(fd_, &host, sizeof host) == static_cast<ssize_t>(sizeof host) && host) {
      std::printf("%s: %.0f host instructions per guest instruction (%llu guest instructions)\n", label,
                  double(host) / double(guest_insns), static_cast<unsigned long long>(guest_insns));
      return;
    }
    const double hz = clock_hz();
    std::printf("%s: about %.0f host cycles per guest instruction (%.1f ns each at %.0f MHz; no instruction "
                "counter on this host, so cycles stand in for instructions; %llu guest instructions)\n",
                label, secs * hz / double(guest_insns), secs * 1e9 / double(guest_insns), hz / 1e6,
                static_cast<unsigned long long>(guest_insns));
  }

 private:
  static double clock_hz() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("cpu MHz", 0) == 0) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos) return std::strtod(line.c_str() + colon + 1, nullptr) * 1e6;
      }
    return 1e9;
  }

  int fd_ = -1;
  std::chrono::steady_clock::time_point t0_;
};
