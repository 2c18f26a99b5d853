// The background worker thread of start-up: started once, joined before the
// disc is resolved and before every exit that follows; an exception it stored
// is rethrown on the main thread when it is joined.
#pragma once

#include <exception>
#include <functional>
#include <thread>

class StartupWorker {
 public:
  StartupWorker() = default;
  ~StartupWorker();  // joins; a stored exception is dropped
  StartupWorker(const StartupWorker &) = delete;
  StartupWorker &operator=(const StartupWorker &) = delete;

  void start(std::function<void()> work);
  bool started() const { return thread_.joinable(); }
  // Joins the thread (nothing when not running) and rethrows its exception.
  void join();

 private:
  std::thread thread_;
  std::exception_ptr error_;
};
