// Start-up worker thread with an exception slot.
#include "app/overlay_worker.h"

StartupWorker::~StartupWorker() {
  if (thread_.joinable()) thread_.join();
}

void StartupWorker::start(std::function<void()> work) {
  if (thread_.joinable()) thread_.join();
  error_ = nullptr;
  thread_ = std::thread([this, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      error_ = std::current_exception();
    }
  });
}

void StartupWorker::join() {
  if (thread_.joinable()) thread_.join();
  if (error_) {
    std::exception_ptr e = error_;
    error_ = nullptr;
    std::rethrow_exception(e);
  }
}
