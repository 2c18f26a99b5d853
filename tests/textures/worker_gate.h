// Holds a texture-pack worker inside its test hook until the test lets go,
// and logs what the worker reached the hook with, in order. Shared by the
// worker tests of both pack layouts.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace texgate {

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  int inside = 0;
  std::vector<std::string> log;
};
inline Gate g_gate;

// The hook body: logs `what`, counts the worker in and waits while closed.
inline void pass(const std::string& what) {
  std::unique_lock<std::mutex> hold(g_gate.m);
  g_gate.log.push_back(what);
  ++g_gate.inside;
  g_gate.cv.notify_all();
  g_gate.cv.wait(hold, [] { return g_gate.open; });
}
inline void close_gate() {
  std::lock_guard<std::mutex> hold(g_gate.m);
  g_gate.open = false;
  g_gate.inside = 0;
  g_gate.log.clear();
}
inline void open_gate() {
  {
    std::lock_guard<std::mutex> hold(g_gate.m);
    g_gate.open = true;
  }
  g_gate.cv.notify_all();
}
// Waits until the worker has reached the hook `n` times since the gate closed.
inline void wait_inside(int n) {
  std::unique_lock<std::mutex> hold(g_gate.m);
  g_gate.cv.wait(hold, [&] { return g_gate.inside >= n; });
}
inline std::vector<std::string> gate_log() {
  std::lock_guard<std::mutex> hold(g_gate.m);
  return g_gate.log;
}

}  // namespace texgate
